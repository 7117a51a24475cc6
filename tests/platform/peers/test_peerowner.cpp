// Who holds a local peer's socket: the kernel's tables read as text, the same-user rule, and
// real sockets of this user and of another one.
#include "common/foreignpeer.h"
#include "platform/peers/peerowner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sched.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

using namespace peerowner;

namespace
{

Endpoint v4(uint32_t a, uint16_t port)
{
    return { fromIPv4(a), port };
}

constexpr uint32_t kLoopback = 0x7F000001;

Address v6(uint8_t last)
{
    Address a {};
    a[15] = last;
    return a;
}

Socket sock(Endpoint local, Endpoint remote, uid_t uid, bool ipv6 = false, bool v6only = true, int device = 0)
{
    Socket s;
    s.local = local;
    s.remote = remote;
    s.uid = uid;
    s.inode = 1000 + uid;
    s.ipv6 = ipv6;
    s.v6only = ipv6 && v6only;
    s.device = device;
    return s;
}

} // namespace

TEST(PeerOwner, TellsWhichSocketsCanHaveSent)
{
    const Endpoint self = v4(kLoopback, 9000);
    const Endpoint none {};
    const Endpoint anyV4 = v4(0, 40000), anyV6 { {}, 40000 };
    const Endpoint peer = v4(kLoopback, 40000);
    Socket closing = sock(peer, self, 7);
    closing.inode = 0;
    struct Case {
        const char* what;
        Transport transport;
        Socket socket;
        Endpoint peer;
        bool sender;
        Endpoint to = v4(kLoopback, 9000);
    };
    const Case cases[] = {
        { "tcp connection from peer to self", Transport::Tcp, sock(peer, self, 1), peer, true },
        { "tcp connection to another port", Transport::Tcp, sock(peer, v4(kLoopback, 9001), 1), peer, false },
        { "tcp: a listening socket is no peer", Transport::Tcp, sock(peer, none, 1), peer, false },
        { "tcp from an IPv6 socket", Transport::Tcp, sock({ fromIPv4(kLoopback), 40000 }, self, 1, true, false), peer,
            true },
        { "tcp closing socket (no inode)", Transport::Tcp, closing, peer, false },
        { "tcp over ::1", Transport::Tcp, sock({ v6(1), 40000 }, { v6(1), 9000 }, 1, true), { v6(1), 40000 }, true,
            { v6(1), 9000 } },
        { "udp bound to the peer's address", Transport::Udp, sock(peer, none, 1), peer, true },
        { "udp bound to every IPv4 address", Transport::Udp, sock(anyV4, none, 1), peer, true },
        { "udp bound to another address", Transport::Udp, sock(v4(0x7F000002, 40000), none, 1), peer, false },
        { "udp on another port", Transport::Udp, sock(v4(kLoopback, 40001), none, 1), peer, false },
        { "udp connected to self", Transport::Udp, sock(peer, self, 1), peer, true },
        { "udp connected elsewhere", Transport::Udp, sock(peer, v4(kLoopback, 9001), 1), peer, false },
        { "udp dual-stack socket", Transport::Udp, sock(anyV6, none, 1, true, false), peer, true },
        { "udp IPv6-only socket sends no IPv4", Transport::Udp, sock(anyV6, none, 1, true, true), peer, false },
        { "udp IPv6 socket bound to the mapped address", Transport::Udp,
            sock({ fromIPv4(kLoopback), 40000 }, none, 1, true, false), peer, true },
        { "udp IPv4 socket sends no IPv6", Transport::Udp, sock(anyV4, none, 1), { v6(1), 40000 }, false },
        { "udp IPv6-only socket of an IPv6 peer", Transport::Udp, sock(anyV6, none, 1, true, true), { v6(1), 40000 },
            true },
        { "udp closing socket (no inode)", Transport::Udp, closing, peer, false },
    };
    for (const Case& c : cases) {
        const auto found = possibleSenders({ c.socket }, c.transport, c.peer, c.to);
        EXPECT_EQ(found.size(), c.sender ? 1u : 0u) << c.what;
    }
}

// Sockets of this user that could not have sent a datagram, or whose port another user may share,
// do not speak for it.
TEST(PeerOwner, RealSocketsThatCannotCoverAnotherUser)
{
    const Endpoint self = v4(kLoopback, 9);
    struct Case {
        const char* what;
        bool ipv6, v6only, reuse;
        bool found, shared;
    };
    const Case cases[] = {
        { "IPv4 socket on loopback", false, false, false, true, false },
        { "IPv4 socket with address reuse", false, false, true, true, true },
        { "IPv6-only socket on every address", true, true, false, false, false },
        { "dual-stack socket on every address", true, false, false, true, false },
    };
    for (const Case& c : cases) {
        uint16_t port = 0;
        const int s = testsupport::boundUdp(c.ipv6, c.v6only, c.reuse, port);
        ASSERT_GE(s, 0) << c.what;
        const Senders found = senders(Transport::Udp, v4(kLoopback, port), self);
        EXPECT_EQ(found.users, c.found ? std::vector<uid_t> { ::geteuid() } : std::vector<uid_t> {}) << c.what;
        EXPECT_EQ(found.shared, c.shared) << c.what;
        ::close(s);
    }
}

TEST(PeerOwner, SameUserRule)
{
    LocalPeerRule rule;
    rule.setOwnUser(1000);
    rule.setAllowedUsers({ 1001 });
    Senders found;
    rule.setLookup([&](Transport, const Endpoint&, const Endpoint&) { return found; });
    // 192.0.2.1 stands for another address of this computer.
    rule.setIsLocal([](const Address& a) { return isLoopback(a) || a == fromIPv4(0xC0000201); });
    using V = LocalPeerRule::Verdict;
    struct Case {
        std::vector<uid_t> users;
        bool shared;
        Endpoint peer;
        V verdict;
        uid_t user;
    };
    const Case cases[] = {
        { { 1000 }, false, v4(kLoopback, 1), V::Admitted, 1000 },
        { { 1001 }, false, v4(kLoopback, 1), V::Admitted, 1001 },
        { { 65534 }, false, v4(kLoopback, 1), V::OtherUser, 65534 },
        { { 1000, 65534 }, false, v4(kLoopback, 1), V::OtherUser, 65534 },
        { { 0 }, false, v4(kLoopback, 1), V::OtherUser, 0 },
        // A port that another user may share cannot speak for the manager's user.
        { { 1000 }, true, v4(kLoopback, 1), V::Unknown, 1000 },
        { { 65534 }, true, v4(kLoopback, 1), V::OtherUser, 65534 },
        { {}, false, v4(kLoopback, 1), V::Unknown, uid_t(-1) },
        { {}, false, v4(0x7F000102, 1), V::Unknown, uid_t(-1) },
        { {}, false, { v6(1), 1 }, V::Unknown, uid_t(-1) },
        // Another address of this computer counts as loopback does.
        { {}, false, v4(0xC0000201, 1), V::Unknown, uid_t(-1) },
        { {}, false, v4(0xC0000202, 1), V::Remote, uid_t(-1) },
        { { 65534 }, false, v4(0xC0000201, 1), V::OtherUser, 65534 },
        { { 1000 }, false, v4(0xC0000201, 1), V::Admitted, 1000 },
        // No address or no port (a connection reset before it was accepted): nobody known, and
        // never a remote peer, whatever a lookup would say.
        { {}, false, v4(0, 1), V::Unknown, uid_t(-1) },
        { {}, false, { {}, 1 }, V::Unknown, uid_t(-1) },
        { { 1000 }, false, { {}, 0 }, V::Unknown, uid_t(-1) },
        { { 1000 }, false, v4(kLoopback, 0), V::Unknown, uid_t(-1) },
        { {}, false, v4(0xC0000202, 0), V::Unknown, uid_t(-1) },
    };
    for (const Case& c : cases) {
        found = { c.users, c.shared };
        const auto r = rule.check(Transport::Tcp, c.peer, v4(kLoopback, 9000));
        EXPECT_EQ(r.verdict, c.verdict) << ::testing::PrintToString(c.users) << c.shared;
        EXPECT_EQ(r.user, c.user) << ::testing::PrintToString(c.users) << c.shared;
    }
}

// A check asks the kernel every time: a port passes to another socket, of whatever user, the
// moment it is closed. Within one read, each sender is asked about once, whatever the number of
// its datagrams, and nothing of it is left for the next read.
TEST(PeerOwner, AsksForEveryPeerAndOnceForEachSenderOfARead)
{
    LocalPeerRule rule;
    rule.setOwnUser(1000);
    int asked = 0;
    std::map<uint16_t, uid_t> owners { { 40000, 65534 }, { 40001, 65534 }, { 40002, 1000 } };
    rule.setLookup([&](Transport, const Endpoint& peer, const Endpoint&) {
        ++asked;
        return Senders { { owners[peer.port] }, false };
    });
    const Endpoint self = v4(kLoopback, 9000);
    using V = LocalPeerRule::Verdict;
    for (const Transport t : { Transport::Udp, Transport::Tcp }) {
        asked = 0;
        owners[40000] = 65534;
        EXPECT_EQ(rule.check(t, v4(kLoopback, 40000), self).verdict, V::OtherUser);
        // The port passes to the own user at once: obeyed.
        owners[40000] = 1000;
        EXPECT_EQ(rule.check(t, v4(kLoopback, 40000), self).verdict, V::Admitted);
        EXPECT_EQ(asked, 2);
    }
    // One read: 64 datagrams from three senders, the kernel asked three times.
    owners[40000] = 65534;
    asked = 0;
    {
        LocalPeerRule::Read read(rule);
        for (int i = 0; i < 64; ++i) {
            const uint16_t port = uint16_t(40000 + i % 3);
            EXPECT_EQ(read.check(Transport::Udp, v4(kLoopback, port), self).verdict,
                port == 40002 ? V::Admitted : V::OtherUser);
        }
        // The same port to another address of the bridge's, another transport: other senders.
        read.check(Transport::Udp, v4(kLoopback, 40000), v4(kLoopback, 9001));
        read.check(Transport::Tcp, v4(kLoopback, 40000), self);
        read.check(Transport::Udp, v4(0x7F000002, 40000), self);
        EXPECT_EQ(asked, 6);
        EXPECT_EQ(read.lookUps(), 6u);
    }
    // The next read asks again: the port has passed to the own user meanwhile.
    owners[40000] = 1000;
    LocalPeerRule::Read next(rule);
    EXPECT_EQ(next.check(Transport::Udp, v4(kLoopback, 40000), self).verdict, V::Admitted);
    EXPECT_EQ(asked, 7);
    // A change of the allowed users holds at once.
    owners[40001] = 65534;
    rule.setAllowedUsers({ 65534 });
    EXPECT_EQ(rule.check(Transport::Udp, v4(kLoopback, 40001), self).verdict, V::Admitted);
}

// The kernel's answers read as it sends them, and as something playing it might: a message whose
// length is not padded to four bytes ends the reading at what is left, never past it.
TEST(PeerOwner, ReadsTheKernelsAnswersWithinTheirLength)
{
    constexpr size_t kMessage = NLMSG_LENGTH(sizeof(inet_diag_msg));
    const auto message
        = [](std::vector<unsigned char>& out, uint32_t length, uint16_t type, uint16_t flags, uint16_t port) {
              nlmsghdr h {};
              h.nlmsg_len = length;
              h.nlmsg_type = type;
              h.nlmsg_flags = flags;
              inet_diag_msg m {};
              m.idiag_family = AF_INET;
              m.id.idiag_sport = htons(port);
              m.idiag_inode = 7;
              const size_t at = out.size();
              const size_t size = std::max<size_t>(NLMSG_ALIGN(length), NLMSG_HDRLEN);
              out.resize(at + size, 0);
              std::memcpy(out.data() + at, &h, sizeof h);
              if (size >= NLMSG_HDRLEN + sizeof m)
                  std::memcpy(out.data() + at + NLMSG_HDRLEN, &m, sizeof m);
          };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        size_t length; // what the kernel's answer holds of the bytes
        DiagRead read;
        size_t sockets;
    };
    std::vector<Case> cases;
    {
        Case c { "two sockets and the end", {}, 0, DiagRead::Done, 2 };
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 1);
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 2);
        message(c.bytes, NLMSG_HDRLEN + 4, NLMSG_DONE, NLM_F_MULTI, 0);
        c.length = NLMSG_ALIGN(kMessage) * 2 + NLMSG_HDRLEN + 4;
        cases.push_back(c);
    }
    {
        Case c { "two sockets, more to come", {}, 0, DiagRead::More, 2 };
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 1);
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 2);
        c.length = NLMSG_ALIGN(kMessage) * 2;
        cases.push_back(c);
    }
    {
        // The last message's length is one byte short of its padding and ends the answer; a
        // socket lies in the bytes after the answer, where nothing may be read.
        Case c { "unpadded last message", {}, 0, DiagRead::More, 1 };
        message(c.bytes, kMessage + 1, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 1);
        c.length = kMessage + 1;
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 9);
        cases.push_back(c);
    }
    {
        Case c { "length past the answer", {}, 0, DiagRead::Failed, 0 };
        message(c.bytes, kMessage + 64, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 1);
        c.length = kMessage;
        cases.push_back(c);
    }
    {
        Case c { "length short of a header", {}, 0, DiagRead::Failed, 0 };
        message(c.bytes, 3, SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 1);
        c.length = c.bytes.size();
        cases.push_back(c);
    }
    {
        Case c { "a single answer", {}, 0, DiagRead::Done, 1 };
        message(c.bytes, kMessage, SOCK_DIAG_BY_FAMILY, 0, 1);
        c.length = kMessage;
        cases.push_back(c);
    }
    {
        Case c { "no such socket", {}, 0, DiagRead::NotFound, 0 };
        std::vector<unsigned char> error(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
        nlmsghdr h {};
        h.nlmsg_len = uint32_t(error.size());
        h.nlmsg_type = NLMSG_ERROR;
        nlmsgerr e {};
        e.error = -ENOENT;
        std::memcpy(error.data(), &h, sizeof h);
        std::memcpy(error.data() + NLMSG_HDRLEN, &e, sizeof e);
        c.bytes = error;
        c.length = error.size();
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        std::vector<Socket> out;
        EXPECT_EQ(readDiagAnswer(c.bytes.data(), c.length, out), c.read) << c.what;
        EXPECT_EQ(out.size(), c.sockets) << c.what;
        for (const Socket& s : out)
            EXPECT_NE(s.local.port, 9) << c.what << ": read past the answer";
    }
}

TEST(PeerOwner, KnowsTheAddressesOfThisComputer)
{
    EXPECT_TRUE(isLocalAddress(fromIPv4(kLoopback)));
    EXPECT_TRUE(isLocalAddress(v6(1)));
    // TEST-NET-2 is never given to an interface here.
    EXPECT_FALSE(isLocalAddress(fromIPv4(0xC6336401)));
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        EXPECT_TRUE(isLocalAddress(fromIPv4(own))) << i->ifa_name;
    }
    ::freeifaddrs(list);
}

// The list of this computer's addresses is kept, and read again as soon as one is added or taken
// away: a peer from an address just given to an interface is never taken for a remote one. Runs
// in a copy of this program in a network namespace of its own (as root).
TEST(PeerOwner, AnAddressIsThisComputersFromTheMomentItIsGiven)
{
    const Address test = fromIPv4(0xC0000207); // 192.0.2.7
    if (std::getenv("BRENVA_PEEROWNER_NS")) {
        EXPECT_FALSE(isLocalAddress(test));
        ASSERT_EQ(std::system("ip addr add 192.0.2.7/32 dev lo"), 0);
        EXPECT_TRUE(isLocalAddress(test)) << "added";
        ASSERT_EQ(std::system("ip addr del 192.0.2.7/32 dev lo"), 0);
        EXPECT_FALSE(isLocalAddress(test)) << "taken away";
        ASSERT_EQ(std::system("ip addr add 192.0.2.7/32 dev lo"), 0);
        EXPECT_TRUE(isLocalAddress(test)) << "added again";
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no network namespace of its own";
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("BRENVA_PEEROWNER_NS", "1", 1);
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(3);
        const char* argv[]
            = { "/proc/self/exe", "--gtest_filter=PeerOwner.AnAddressIsThisComputersFromTheMomentItIsGiven", nullptr };
        ::execv(argv[0], const_cast<char**>(argv));
        ::_exit(4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
}

TEST(PeerOwner, NamesUsers)
{
    std::vector<std::string> unknown;
    EXPECT_EQ(usersNamed({ "root", " 1234 ", "", "no-such-user-here" }, &unknown), (std::vector<uid_t> { 0, 1234 }));
    EXPECT_EQ(unknown, std::vector<std::string> { "no-such-user-here" });
    EXPECT_EQ(userName(0), "root");
}

namespace
{

// A listener on loopback with the peers it accepted.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener(int type)
    {
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || (type == SOCK_STREAM && ::listen(fd, 4) != 0)
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The sender of the next connection or datagram, within a few seconds.
    bool next(Endpoint& peer)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) != 1)
            return false;
        sockaddr_in a {};
        socklen_t n = sizeof a;
        char byte[64];
        int accepted = -1;
        if (::recvfrom(fd, byte, sizeof byte, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &n) < 0) {
            n = sizeof a;
            accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&a), &n);
            if (accepted < 0)
                return false;
            held.push_back(accepted);
        }
        peer = v4(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
        return true;
    }
    std::vector<int> held;
};

} // namespace

TEST(PeerOwner, FindsRealSocketsOfThisUserAndOfAnother)
{
    testsupport::UserIds nobody;
    const bool other = testsupport::otherUser(nobody);
    for (const int type : { SOCK_STREAM, SOCK_DGRAM }) {
        const Transport t = type == SOCK_STREAM ? Transport::Tcp : Transport::Udp;
        const auto kind
            = type == SOCK_STREAM ? testsupport::ForeignPeer::Kind::Tcp : testsupport::ForeignPeer::Kind::Udp;
        Listener listener(type);
        ASSERT_NE(listener.port, 0);
        const Endpoint self = v4(kLoopback, listener.port);
        for (const bool asOther : { false, true }) {
            if (asOther && !other)
                continue;
            testsupport::ForeignPeer peer;
            ASSERT_TRUE(peer.start(kind, listener.port, "x", asOther ? &nobody : nullptr));
            Endpoint from;
            ASSERT_TRUE(listener.next(from));
            const uid_t expected = asOther ? nobody.uid : ::geteuid();
            EXPECT_EQ(senders(t, from, self).users, std::vector<uid_t> { expected }) << type << asOther;
            EXPECT_EQ(LocalPeerRule().check(t, from, self).verdict,
                asOther ? LocalPeerRule::Verdict::OtherUser : LocalPeerRule::Verdict::Admitted);
            // Once the peer has gone, nothing speaks for it.
            peer.finish();
            for (int i = 0; i < 500 && !senders(t, from, self).users.empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(LocalPeerRule().check(t, from, self).verdict, LocalPeerRule::Verdict::Unknown);
        }
        for (int fd : listener.held)
            ::close(fd);
    }
    if (!other)
        GTEST_SKIP() << "not root: no other user to be";
}
