#pragma once
// Who holds the socket of a peer on this computer. A TCP or UDP peer on loopback (or on any
// address of this computer) is another process here; the kernel's socket tables say which user
// owns its socket. Used by the manager's control protocols: a peer of another user is not
// taken for the user the manager runs as.
//
// Linux: /proc/net/{tcp,tcp6,udp,udp6} of the caller's network namespace. No Qt; any thread.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// The owners of the sockets here that can be the peer's end of a conversation with self:
// for TCP the one connection from peer to self; for UDP every socket bound to the peer's port
// on its address or the wildcard, unconnected or connected to self. Sockets that are closing
// (no longer held by a process) count as none. Empty: no such socket here.
std::vector<uid_t> owners(Transport transport, const Endpoint& peer, const Endpoint& self);
// The same over the text of socket tables in the kernel's format (both families may follow
// one another, each with its heading line).
std::vector<uid_t> ownersIn(std::string_view tables, Transport transport, const Endpoint& peer, const Endpoint& self);

// The same-user rule of the control protocols.
class LocalPeerRule
{
public:
    enum class Verdict {
        Remote, // no socket of it here: a peer on another computer
        Admitted, // the same user, or one of the allowed users
        OtherUser, // a socket of another user
        Unknown, // on loopback, but its socket is gone: it cannot be told
    };
    struct Result {
        Verdict verdict = Verdict::Remote;
        uid_t user = uid_t(-1); // the first user found that is not admitted, else the first found
    };
    using Lookup = std::function<std::vector<uid_t>(Transport, const Endpoint& peer, const Endpoint& self)>;

    // Admits the effective user of this process; the lookup reads the kernel's tables.
    LocalPeerRule();

    void setAllowedUsers(std::vector<uid_t> users) { allowed_ = std::move(users); }
    const std::vector<uid_t>& allowedUsers() const { return allowed_; }
    void setOwnUser(uid_t user) { own_ = user; }
    void setLookup(Lookup lookup) { lookup_ = std::move(lookup); }

    Result check(Transport transport, const Endpoint& peer, const Endpoint& self) const;
    bool admits(uid_t user) const;

private:
    uid_t own_;
    std::vector<uid_t> allowed_;
    Lookup lookup_;
};

// User names or decimal user ids to user ids; the entries that name no user go to unknown.
std::vector<uid_t> usersNamed(const std::vector<std::string>& entries, std::vector<std::string>* unknown = nullptr);
// A user id as its name, or the number when it has none.
std::string userName(uid_t user);

} // namespace peerowner
