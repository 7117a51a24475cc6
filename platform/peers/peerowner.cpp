#include "platform/peers/peerowner.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace peerowner
{
namespace
{

bool isMapped(const Address& a)
{
    for (size_t i = 0; i < 10; ++i)
        if (a[i] != 0)
            return false;
    return a[10] == 0xFF && a[11] == 0xFF;
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isWildcard(const Address& a)
{
    static const Address none {};
    static const Address mappedNone = fromIPv4(0);
    return a == none || a == mappedNone;
}

// A netlink socket of the socket-diagnostics family, closed with it.
struct DiagSocket {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    DiagSocket()
    {
        // The kernel answers at once; a bound wait keeps a broken answer from hanging the caller.
        const timeval limit { 2, 0 };
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~DiagSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
};

// A port comparison of the kernel's filter: on a match the next operation, else rejected.
// remaining: the length of the program from this operation on.
void portOp(std::vector<inet_diag_bc_op>& program, unsigned char code, uint16_t port, unsigned short remaining)
{
    program.push_back({ code, 8, static_cast<unsigned short>(remaining + 4) });
    program.push_back({ 0, 0, port });
}

Socket socketOf(const inet_diag_msg& m, const unsigned char* attributes, size_t length)
{
    Socket s;
    s.ipv6 = m.idiag_family == AF_INET6;
    const auto address = [&](const __be32* words, Address& out) {
        if (s.ipv6) {
            std::memcpy(out.data(), words, 16);
        } else {
            out = fromIPv4(0);
            std::memcpy(out.data() + 12, words, 4);
        }
    };
    address(m.id.idiag_src, s.local.address);
    address(m.id.idiag_dst, s.remote.address);
    s.local.port = ntohs(m.id.idiag_sport);
    s.remote.port = ntohs(m.id.idiag_dport);
    s.device = int(m.id.idiag_if);
    s.uid = m.idiag_uid;
    s.inode = m.idiag_inode;
    // The kernel tells IPv6-only for sockets that are not connected; a connected one's remote
    // address says what it sends.
    s.v6only = s.ipv6;
    for (size_t at = 0; at + sizeof(nlattr) <= length;) {
        nlattr a;
        std::memcpy(&a, attributes + at, sizeof a);
        if (a.nla_len < sizeof a || at + a.nla_len > length)
            break;
        if ((a.nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY && a.nla_len >= sizeof a + 1)
            s.v6only = attributes[at + sizeof a] != 0;
        at += NLA_ALIGN(a.nla_len);
    }
    if (s.ipv6 && s.remote.port != 0)
        s.v6only = !isMapped(s.remote.address);
    return s;
}

// Sends one request to the kernel's socket diagnostics.
bool ask(const DiagSocket& diag, const inet_diag_req_v2& request, uint16_t flags,
    const std::vector<inet_diag_bc_op>& program, uint32_t sequence = 0)
{
    const size_t programBytes = program.size() * sizeof(inet_diag_bc_op);
    nlattr filter {};
    filter.nla_len = uint16_t(NLA_HDRLEN + programBytes);
    filter.nla_type = INET_DIAG_REQ_BYTECODE;
    nlmsghdr header {};
    header.nlmsg_len = uint32_t(NLMSG_LENGTH(sizeof request) + (program.empty() ? 0 : NLA_ALIGN(filter.nla_len)));
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::vector<unsigned char> message(header.nlmsg_len, 0);
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, &request, sizeof request);
    if (!program.empty()) {
        unsigned char* attribute = message.data() + NLMSG_LENGTH(sizeof request);
        std::memcpy(attribute, &filter, sizeof filter);
        std::memcpy(attribute + NLA_HDRLEN, program.data(), programBytes);
    }
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(diag.fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == ssize_t(message.size());
}

bool dump(int family, Transport transport, uint16_t localPort, uint16_t remotePort, std::vector<Socket>& out)
{
    DiagSocket diag;
    if (diag.fd < 0)
        return false;
    std::vector<inet_diag_bc_op> program;
    const bool tcp = transport == Transport::Tcp;
    // Each comparison takes two operations (8 bytes): for TCP both ports, for UDP the local one.
    portOp(program, INET_DIAG_BC_S_EQ, localPort, tcp ? 16 : 8);
    if (tcp)
        portOp(program, INET_DIAG_BC_D_EQ, remotePort, 8);

    inet_diag_req_v2 request {};
    request.sdiag_family = uint8_t(family);
    request.sdiag_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    request.idiag_states = ~0u;
    if (!ask(diag, request, NLM_F_REQUEST | NLM_F_DUMP, program))
        return false;

    alignas(nlmsghdr) unsigned char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(diag.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        switch (readDiagAnswer(buffer, size_t(got), out)) {
        case DiagRead::More:
            continue;
        case DiagRead::Done:
            return true;
        case DiagRead::NotFound:
        case DiagRead::Failed:
            return false;
        }
    }
}

// Whether another socket, of any user, could be bound now beside the sender's on its address
// and port: address reuse lets any user share a UDP port with a socket that asked for it.
bool portShareable(const Endpoint& peer)
{
    const bool v4 = isMapped(peer.address);
    const int s = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return true;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (v4) {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_addr, peer.address.data() + 12, 4);
        a.sin_port = htons(peer.port);
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, peer.address.data(), 16);
        a.sin6_port = htons(peer.port);
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const int error = errno;
    ::close(s);
    // In use: nobody can bind beside it. A port below the unprivileged range is closed to other
    // users as much as to this one.
    return !(rc != 0 && (error == EADDRINUSE || error == EACCES));
}

// Each thread's socket for single look-ups, kept: opening one costs about as much as the look-up.
// Questions carry a number, so that a late answer to an earlier one is never taken for the next.
struct KeptDiag {
    std::unique_ptr<DiagSocket> socket;
    uint32_t sequence = 0;
};
thread_local KeptDiag t_diag;

// The addresses of this computer's interfaces, read again when the kernel has announced a change
// of addresses (on a route socket that listens for them) since they were last read.
class LocalAddresses
{
public:
    ~LocalAddresses()
    {
        if (watch_ >= 0)
            ::close(watch_);
    }
    bool contains(const Address& a)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (changed())
            reload();
        // Without the list nothing can be told: taken as this computer's, so the peer is refused.
        return !readable_ || std::find(list_.begin(), list_.end(), a) != list_.end();
    }

private:
    bool changed()
    {
        if (watch_ < 0) {
            watch_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
            sockaddr_nl groups {};
            groups.nl_family = AF_NETLINK;
            groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            if (watch_ >= 0 && ::bind(watch_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
                ::close(watch_);
                watch_ = -1;
            }
            // Not watched: read every time.
            return true;
        }
        // Drained before the list is read: a change while it is read shows the next time.
        bool any = !readable_;
        alignas(nlmsghdr) unsigned char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(watch_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && errno == ENOBUFS)) { // ENOBUFS: announcements were lost
                any = true;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0 && errno == EINTR)
                continue;
            ::close(watch_);
            watch_ = -1;
            return true;
        }
        return any;
    }
    void reload()
    {
        list_.clear();
        ifaddrs* all = nullptr;
        readable_ = ::getifaddrs(&all) == 0;
        for (const ifaddrs* i = readable_ ? all : nullptr; i; i = i->ifa_next) {
            if (!i->ifa_addr)
                continue;
            Address own {};
            if (i->ifa_addr->sa_family == AF_INET) {
                own = fromIPv4(0);
                std::memcpy(own.data() + 12, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                std::memcpy(own.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
            } else {
                continue;
            }
            list_.push_back(own);
        }
        if (all)
            ::freeifaddrs(all);
    }

    std::mutex lock_;
    int watch_ = -1;
    bool readable_ = false;
    std::vector<Address> list_;
};

} // namespace

Address fromIPv4(uint32_t hostOrder)
{
    Address a {};
    a[10] = a[11] = 0xFF;
    a[12] = uint8_t(hostOrder >> 24);
    a[13] = uint8_t(hostOrder >> 16);
    a[14] = uint8_t(hostOrder >> 8);
    a[15] = uint8_t(hostOrder);
    return a;
}

bool isLoopback(const Address& a)
{
    if (isMapped(a))
        return a[12] == 127;
    for (size_t i = 0; i < 15; ++i)
        if (a[i] != 0)
            return false;
    return a[15] == 1;
}

bool isLocalAddress(const Address& a)
{
    if (isLoopback(a))
        return true;
    static LocalAddresses addresses;
    return addresses.contains(a);
}

bool socketsOnPort(Transport transport, uint16_t localPort, uint16_t remotePort, std::vector<Socket>& out)
{
    out.clear();
    return dump(AF_INET, transport, localPort, remotePort, out)
        && dump(AF_INET6, transport, localPort, remotePort, out);
}

bool socketFor(Transport transport, const Endpoint& peer, const Endpoint& self, std::vector<Socket>& out)
{
    out.clear();
    if (!t_diag.socket || t_diag.socket->fd < 0)
        t_diag.socket = std::make_unique<DiagSocket>();
    const DiagSocket& diag = *t_diag.socket;
    if (diag.fd < 0)
        return false;
    // An IPv4 peer (mapped): the kernel's IPv4 tables, which hold the dual-stack sockets' IPv4
    // traffic too.
    const bool v4 = isMapped(peer.address) && (isMapped(self.address) || isWildcard(self.address));
    const bool tcp = transport == Transport::Tcp;
    inet_diag_req_v2 request {};
    request.sdiag_family = uint8_t(v4 ? AF_INET : AF_INET6);
    request.sdiag_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const auto put
        = [v4](const Address& a, __be32* words) { std::memcpy(words, v4 ? a.data() + 12 : a.data(), v4 ? 4 : 16); };
    // TCP takes the socket's own end as source; UDP the other way round (as the kernel has it).
    const Endpoint& source = tcp ? peer : self;
    const Endpoint& destination = tcp ? self : peer;
    put(source.address, request.id.idiag_src);
    put(destination.address, request.id.idiag_dst);
    request.id.idiag_sport = htons(source.port);
    request.id.idiag_dport = htons(destination.port);
    const uint32_t sequence = ++t_diag.sequence;
    if (!ask(diag, request, NLM_F_REQUEST, {}, sequence)) {
        t_diag.socket.reset();
        return false;
    }
    alignas(nlmsghdr) unsigned char buffer[8192];
    // Each answer comes as a datagram of its own; one to an earlier question (whose wait ran
    // out) is passed over.
    for (int late = 0; late < 16; ++late) {
        const ssize_t got = ::recv(diag.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        nlmsghdr first {};
        if (size_t(got) >= sizeof first)
            std::memcpy(&first, buffer, sizeof first);
        if (first.nlmsg_seq != sequence)
            continue;
        switch (readDiagAnswer(buffer, size_t(got), out)) {
        case DiagRead::More:
        case DiagRead::Done:
        case DiagRead::NotFound:
            return true;
        case DiagRead::Failed:
            return false;
        }
    }
    // No answer: a fresh socket next time, with nothing of this one's left to read.
    t_diag.socket.reset();
    return false;
}

DiagRead readDiagAnswer(const unsigned char* bytes, size_t length, std::vector<Socket>& out)
{
    size_t at = 0;
    while (length - at >= NLMSG_HDRLEN) {
        nlmsghdr h;
        std::memcpy(&h, bytes + at, sizeof h);
        // A length short of a header, or one whose padded size passes what is left, ends the
        // reading: the kernel pads every message, a player of it may not.
        if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > length - at)
            return DiagRead::Failed;
        if (h.nlmsg_type == NLMSG_DONE)
            return DiagRead::Done;
        if (h.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr e {};
            if (h.nlmsg_len >= NLMSG_LENGTH(sizeof e))
                std::memcpy(&e, bytes + at + NLMSG_HDRLEN, sizeof e);
            return e.error == -ENOENT ? DiagRead::NotFound : DiagRead::Failed;
        }
        if (h.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return DiagRead::Failed;
        inet_diag_msg m;
        std::memcpy(&m, bytes + at + NLMSG_HDRLEN, sizeof m);
        const size_t offset = NLMSG_LENGTH(NLMSG_ALIGN(sizeof m));
        const size_t attributes = h.nlmsg_len > offset ? h.nlmsg_len - offset : 0;
        out.push_back(socketOf(m, bytes + at + offset, attributes));
        // A single answer (no dump) ends with its one message.
        if (!(h.nlmsg_flags & NLM_F_MULTI))
            return DiagRead::Done;
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step > length - at)
            return length - at == h.nlmsg_len ? DiagRead::More : DiagRead::Failed;
        at += step;
    }
    return at == length ? DiagRead::More : DiagRead::Failed;
}

bool connectedEndpoints(int fd, Endpoint& peer, Endpoint& self)
{
    const auto read = [fd](bool remote, Endpoint& out) {
        sockaddr_storage a {};
        socklen_t n = sizeof a;
        if ((remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                    : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n))
            != 0)
            return false;
        if (a.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
            out.address = fromIPv4(ntohl(in->sin_addr.s_addr));
            out.port = ntohs(in->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
            std::memcpy(out.address.data(), &in->sin6_addr, 16);
            out.port = ntohs(in->sin6_port);
        } else {
            return false;
        }
        return !isWildcard(out.address) && out.port != 0;
    };
    return fd >= 0 && read(true, peer) && read(false, self);
}

std::vector<Socket> possibleSenders(
    const std::vector<Socket>& sockets, Transport transport, const Endpoint& peer, const Endpoint& self)
{
    const bool v4 = isMapped(peer.address);
    std::vector<Socket> found;
    for (const Socket& s : sockets) {
        // A socket that no process holds any more (closed, in time-wait, a half-open request)
        // speaks for nobody.
        if (s.inode == 0 || s.local.port != peer.port)
            continue;
        if (transport == Transport::Tcp) {
            if (s.local.address == peer.address && s.remote.port == self.port && s.remote.address == self.address)
                found.push_back(s);
            continue;
        }
        // An IPv4 datagram comes from an IPv4 socket or from an IPv6 one that is not IPv6-only.
        if (!v4 && !s.ipv6)
            continue;
        if (v4 && s.ipv6 && s.v6only)
            continue;
        if (s.local.address != peer.address && !isWildcard(s.local.address))
            continue;
        if (s.remote.port != 0
            && (s.remote.port != self.port || !(isWildcard(self.address) || s.remote.address == self.address)))
            continue;
        found.push_back(s);
    }
    return found;
}

Senders senders(Transport transport, const Endpoint& peer, const Endpoint& self)
{
    return sendersFor(transport, peer, self, {});
}

Senders sendersFor(
    Transport transport, const Endpoint& peer, const Endpoint& self, const std::function<bool(uid_t)>& admitted)
{
    Senders out;
    std::vector<Socket> sockets;
    if (!socketFor(transport, peer, self, sockets))
        return out;
    const std::vector<Socket> possible = possibleSenders(sockets, transport, peer, self);
    bool allAdmitted = true;
    for (const Socket& s : possible) {
        if (std::find(out.users.begin(), out.users.end(), s.uid) == out.users.end())
            out.users.push_back(s.uid);
        allAdmitted = allAdmitted && (!admitted || admitted(s.uid));
        // Bound to an interface, a socket leaves the same port on another interface to others.
        if (transport == Transport::Udp && s.device != 0)
            out.shared = true;
    }
    // The kernel names the one socket it would pair; any other that could share its port (of
    // another user among them) shows in whether one more could be bound beside it.
    if (transport == Transport::Udp && !possible.empty() && !out.shared && allAdmitted)
        out.shared = portShareable(peer);
    return out;
}

LocalPeerRule::LocalPeerRule()
    : own_(::geteuid())
    , lookup_([this](Transport transport, const Endpoint& peer, const Endpoint& self) {
        return sendersFor(transport, peer, self, [this](uid_t user) { return admits(user); });
    })
    , isLocal_(isLocalAddress)
{
}

void LocalPeerRule::setAllowedUsers(std::vector<uid_t> users)
{
    allowed_ = std::move(users);
}

void LocalPeerRule::setOwnUser(uid_t user)
{
    own_ = user;
}

void LocalPeerRule::setLookup(Lookup lookup)
{
    lookup_ = std::move(lookup);
}

void LocalPeerRule::setIsLocal(IsLocal isLocal)
{
    isLocal_ = std::move(isLocal);
}

bool LocalPeerRule::admits(uid_t user) const
{
    return user == own_ || std::find(allowed_.begin(), allowed_.end(), user) != allowed_.end();
}

LocalPeerRule::Result LocalPeerRule::check(Transport transport, const Endpoint& peer, const Endpoint& self) const
{
    // Without its address or port a peer is nobody known: never taken for a remote one.
    if (isWildcard(peer.address) || peer.port == 0)
        return { Verdict::Unknown, uid_t(-1) };
    return lookUp(transport, peer, self);
}

LocalPeerRule::Result LocalPeerRule::Read::check(Transport transport, const Endpoint& peer, const Endpoint& self)
{
    for (const Answer& a : answers_)
        if (a.transport == transport && a.peer.port == peer.port && a.peer.address == peer.address
            && a.self.port == self.port && a.self.address == self.address)
            return a.result;
    const Result r = rule_.check(transport, peer, self);
    answers_.push_back({ transport, peer, self, r });
    return r;
}

LocalPeerRule::Result LocalPeerRule::lookUp(Transport transport, const Endpoint& peer, const Endpoint& self) const
{
    const Senders found = lookup_ ? lookup_(transport, peer, self) : Senders {};
    if (found.users.empty()) {
        const bool local = isLocal_ ? isLocal_(peer.address) : isLoopback(peer.address);
        return { local ? Verdict::Unknown : Verdict::Remote, uid_t(-1) };
    }
    // Sockets that share the port (address reuse) must all be admitted.
    for (uid_t u : found.users)
        if (!admits(u))
            return { Verdict::OtherUser, u };
    // Another user's socket may have sent it and be gone.
    if (found.shared)
        return { Verdict::Unknown, found.users.front() };
    return { Verdict::Admitted, found.users.front() };
}

std::vector<uid_t> usersNamed(const std::vector<std::string>& entries, std::vector<std::string>* unknown)
{
    std::vector<uid_t> users;
    for (const std::string& raw : entries) {
        const size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const std::string entry = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
        unsigned long number = 0;
        const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
        if (ec == std::errc() && end == entry.data() + entry.size() && number < uid_t(-1)) {
            users.push_back(uid_t(number));
            continue;
        }
        passwd pw {};
        passwd* result = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(entry.c_str(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
            users.push_back(result->pw_uid);
        else if (unknown)
            unknown->push_back(entry);
    }
    return users;
}

std::string userName(uid_t user)
{
    // Refusals name the user for every datagram of a flood: the user database is read once a
    // minute for each.
    static std::mutex lock;
    static std::map<uid_t, std::pair<std::string, int64_t>> known;
    const int64_t now = steadyMs();
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = known.find(user);
        if (it != known.end() && now < it->second.second)
            return it->second.first;
    }
    passwd pw {};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    const std::string name = ::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &result) == 0 && result
        ? std::string(result->pw_name)
        : std::to_string(user);
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() >= 256)
        known.clear();
    known[user] = { name, now + 60000 };
    return name;
}

} // namespace peerowner
