#pragma once
// Who holds the socket of a peer on this computer. A TCP or UDP peer on loopback, or on any
// other address of this computer, is another process here; the kernel's socket tables say which
// user owns its socket. Used by the manager's control protocols: a peer of another user is not
// taken for the user the manager runs as, and a local peer whose user cannot be told is refused.
//
// Linux: the kernel's socket diagnostics (netlink sock_diag) of the caller's network namespace,
// asked for the one socket that can have sent (or, for the tables of a port, only the sockets on
// that port); the addresses of this computer from its interfaces, kept until the kernel says they
// changed. No Qt; any thread.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peerowner
{

// An IPv6 address; IPv4 as ::ffff:a.b.c.d.
using Address = std::array<uint8_t, 16>;

struct Endpoint {
    Address address {};
    uint16_t port = 0;
};

enum class Transport { Tcp, Udp };

Address fromIPv4(uint32_t hostOrder);
bool isLoopback(const Address& a);
// Loopback, or an address of one of this computer's interfaces (up or not). The list is read
// again whenever the kernel has announced a change of addresses since it was last read.
bool isLocalAddress(const Address& a);

// One socket of the kernel's tables.
struct Socket {
    Endpoint local;
    Endpoint remote; // port 0: not connected
    bool ipv6 = false; // of the IPv6 family (addresses of IPv4 peers then as ::ffff:a.b.c.d)
    bool v6only = true; // IPv6 only; taken as such when the kernel does not say
    int device = 0; // the interface it is bound to; 0: none
    uid_t uid = 0;
    unsigned long inode = 0; // 0: held by no process any more
};

// The sockets here on a port (TCP: with the given remote port too). False when the kernel's
// tables cannot be read.
bool socketsOnPort(Transport transport, uint16_t localPort, uint16_t remotePort, std::vector<Socket>& out);
// The one socket here that the kernel would pair with peer when self talks to it (for TCP the
// connection from peer to self, for UDP the socket a datagram from self to peer would reach):
// one look-up, whatever the number of sockets. Nothing found is not a failure; false when the
// kernel cannot be asked.
bool socketFor(Transport transport, const Endpoint& peer, const Endpoint& self, std::vector<Socket>& out);

// Reads one answer of the kernel's socket diagnostics (as many messages as length holds) into
// out: Done at the end of a dump, More when more messages follow, NotFound when the kernel has no
// such socket, Failed on another error or a message that does not fit.
enum class DiagRead { More, Done, Failed, NotFound };
DiagRead readDiagAnswer(const unsigned char* bytes, size_t length, std::vector<Socket>& out);

// The two ends of a connected socket; false when it is no longer connected (or never was).
bool connectedEndpoints(int fd, Endpoint& peer, Endpoint& self);

// Of the sockets, those that can have sent to self as the peer: for TCP the one connection from
// peer to self; for UDP the sockets on the peer's port of its family (an IPv6 socket sends IPv4
// only when it is not IPv6-only) bound to its address or to the wildcard, unconnected or
// connected to self. Sockets that no process holds count as none.
std::vector<Socket> possibleSenders(
    const std::vector<Socket>& sockets, Transport transport, const Endpoint& peer, const Endpoint& self);

// What the tables say of a peer.
struct Senders {
    std::vector<uid_t> users; // the owners of its possible sockets; empty: no such socket here
    // UDP: the port of those sockets can be shared with another user's socket (address reuse, a
    // socket bound to an interface), so the datagram may be that socket's, gone since.
    bool shared = false;
};
Senders senders(Transport transport, const Endpoint& peer, const Endpoint& self);
// The same; whether the port can be shared is only asked when every user found is admitted (it
// cannot turn another user's socket into an admitted one).
Senders sendersFor(
    Transport transport, const Endpoint& peer, const Endpoint& self, const std::function<bool(uid_t)>& admitted);

// The same-user rule of the control protocols.
class LocalPeerRule
{
public:
    enum class Verdict {
        Remote, // not from an address of this computer, and no socket of it here
        Admitted, // the same user, or one of the allowed users
        OtherUser, // a socket of another user
        // From this computer, but its socket is gone or its port can be shared; or its address or
        // port cannot be read: it cannot be told
        Unknown,
    };
    struct Result {
        Verdict verdict = Verdict::Remote;
        uid_t user = uid_t(-1); // the first user found that is not admitted, else the first found
    };
    using Lookup = std::function<Senders(Transport, const Endpoint& peer, const Endpoint& self)>;
    using IsLocal = std::function<bool(const Address&)>;

    // Admits the effective user of this process; the lookup reads the kernel's tables.
    LocalPeerRule();
    LocalPeerRule(const LocalPeerRule&) = delete;
    LocalPeerRule& operator=(const LocalPeerRule&) = delete;

    void setAllowedUsers(std::vector<uid_t> users);
    const std::vector<uid_t>& allowedUsers() const { return allowed_; }
    void setOwnUser(uid_t user);
    void setLookup(Lookup lookup);
    void setIsLocal(IsLocal isLocal);

    // A peer with no address (the wildcard) or no port is Unknown: a connection reset before it
    // was accepted has none, and must not pass for a remote one. The kernel is asked each time:
    // nothing is remembered of a peer, as its port may pass to another user's socket the moment
    // it is closed.
    Result check(Transport transport, const Endpoint& peer, const Endpoint& self) const;
    bool admits(uid_t user) const;

    // The datagrams of one read, checked only once all of them were read: each is judged by what
    // the kernel names after it came, as a check of its own would be, but a sender is asked about
    // once, whatever the number of its datagrams, so that a flood from one socket costs one
    // look-up a read. The answers go with the read: none outlives the sockets it was about.
    class Read
    {
    public:
        explicit Read(const LocalPeerRule& rule)
            : rule_(rule)
        {
        }
        Result check(Transport transport, const Endpoint& peer, const Endpoint& self);
        // The senders asked about.
        size_t lookUps() const { return answers_.size(); }

    private:
        struct Answer {
            Transport transport;
            Endpoint peer, self;
            Result result;
        };
        const LocalPeerRule& rule_;
        std::vector<Answer> answers_; // a read's senders: a few dozen at most
    };

private:
    Result lookUp(Transport transport, const Endpoint& peer, const Endpoint& self) const;

    uid_t own_;
    std::vector<uid_t> allowed_;
    Lookup lookup_;
    IsLocal isLocal_;
};

// User names or decimal user ids to user ids; the entries that name no user go to unknown.
std::vector<uid_t> usersNamed(const std::vector<std::string>& entries, std::vector<std::string>* unknown = nullptr);
// A user id as its name, or the number when it has none.
std::string userName(uid_t user);

} // namespace peerowner
