#pragma once
// Who holds the socket of a peer on this computer. A TCP or UDP peer on loopback, or on any
// other address of this computer, is another process here; the kernel's socket tables say which
// user owns its socket. Used by the manager's control protocols: a peer of another user is not
// taken for the user the manager runs as, and a local peer whose user cannot be told is refused.
//
// Linux: the kernel's socket diagnostics (netlink sock_diag) of the caller's network namespace,
// asked for the one socket that can have sent (or, for the tables of a port, only the sockets on
// that port); the addresses of this computer from its interfaces, asked at each check. No Qt;
// any thread.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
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
// Loopback, or an address of one of this computer's interfaces (up or not).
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

    using Clock = std::function<int64_t()>; // [ms], steady

    // A refusal is remembered this long for its peer (address and port), so that a flood from
    // one socket costs one look-up; admissions are never remembered.
    static constexpr int64_t kRefusalMemoryMs = 2000;
    static constexpr size_t kMaxRemembered = 4096;

    // Admits the effective user of this process; the lookup reads the kernel's tables.
    LocalPeerRule();

    void setAllowedUsers(std::vector<uid_t> users);
    const std::vector<uid_t>& allowedUsers() const { return allowed_; }
    void setOwnUser(uid_t user);
    void setLookup(Lookup lookup);
    void setIsLocal(IsLocal isLocal);
    void setClock(Clock clock);

    // A peer with no address (the wildcard) or no port is Unknown: a connection reset before it
    // was accepted has none, and must not pass for a remote one.
    Result check(Transport transport, const Endpoint& peer, const Endpoint& self) const;
    bool admits(uid_t user) const;

private:
    Result lookUp(Transport transport, const Endpoint& peer, const Endpoint& self) const;
    void forget();

    uid_t own_;
    std::vector<uid_t> allowed_;
    Lookup lookup_;
    IsLocal isLocal_;
    Clock clock_;
    struct Remembered {
        Result result;
        int64_t until = 0; // [ms] on the clock
    };
    using Key = std::tuple<int, Address, uint16_t>; // transport, peer address, peer port
    mutable std::mutex lock_;
    mutable std::map<Key, Remembered> refusals_;
};

// User names or decimal user ids to user ids; the entries that name no user go to unknown.
std::vector<uid_t> usersNamed(const std::vector<std::string>& entries, std::vector<std::string>* unknown = nullptr);
// A user id as its name, or the number when it has none.
std::string userName(uid_t user);

} // namespace peerowner
