// Who holds a local peer's socket: the kernel's tables read as text, the same-user rule, and
// real sockets of this user and of another one.
#include "common/foreignpeer.h"
#include "platform/peers/peerowner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace peerowner;

namespace
{

Endpoint v4(uint32_t a, uint16_t port)
{
    return { fromIPv4(a), port };
}

constexpr uint32_t kLoopback = 0x7F000001;

// The tables as the kernel writes them: 127.0.0.1 prints as 0100007F on this (little-endian)
// machine, each 32-bit word being printed as the number its bytes make in memory.
const char* const kTcp
    = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0\n"
      "   1: 0100007F:9C40 0100007F:2328 01 00000000:00000000 00:00000000 00000000 65534        0 2002 1 0\n"
      "   2: 0100007F:2328 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2003 1 0\n"
      "   3: 0100007F:9C41 0100007F:2328 06 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n"
      "   4: 0100007F:9C42 0100007F:2329 01 00000000:00000000 00:00000000 00000000  1000        0 2004 1 0\n"
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:9C43 0000000000000000FFFF00000100007F:2328 01 "
      "00000000:00000000 00:00000000 00000000  1000        0 3001 1 0\n"
      "   1: 00000000000000000000000001000000:9C44 00000000000000000000000001000000:2328 01 "
      "00000000:00000000 00:00000000 00000000  1001        0 3002 1 0\n";

const char* const kUdp
    = "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
      "pointer drops\n"
      "  100: 0100007F:1E61 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 5001 2 0 0\n"
      "  101: 00000000:9C40 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534        0 5002 2 0 0\n"
      "  102: 0100007F:9C41 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 5003 2 0 0\n"
      "  103: 0100007F:9C41 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534        0 5004 2 0 0\n"
      "  104: 0100007F:9C42 0100007F:1E62 01 00000000:00000000 00:00000000 00000000  1000        0 5005 2 0 0\n"
      "  105: 0200007F:9C43 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 5006 2 0 0\n"
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  200: 00000000000000000000000000000000:9C44 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000  1002        0 6001 2 0 0\n";

} // namespace

TEST(PeerOwner, ReadsTheOwnersFromTheTables)
{
    const Endpoint self = v4(kLoopback, 9000);
    Endpoint v6peer;
    v6peer.address[15] = 1;
    v6peer.port = 0x9C44;
    Endpoint v6self = v6peer;
    v6self.port = 9000;
    struct Case {
        const char* what;
        const char* tables;
        Transport transport;
        Endpoint peer, self;
        std::vector<uid_t> owners;
    };
    const Case cases[] = {
        { "tcp connection of another user", kTcp, Transport::Tcp, v4(kLoopback, 0x9C40), self, { 65534 } },
        { "tcp: a listening socket is no peer", kTcp, Transport::Tcp, v4(kLoopback, 9000), v4(kLoopback, 0x9C4F), {} },
        { "tcp closing socket (no inode)", kTcp, Transport::Tcp, v4(kLoopback, 0x9C41), self, {} },
        { "tcp connection to another port", kTcp, Transport::Tcp, v4(kLoopback, 0x9C42), self, {} },
        { "tcp from an IPv6 socket", kTcp, Transport::Tcp, v4(kLoopback, 0x9C43), self, { 1000 } },
        { "tcp over ::1", kTcp, Transport::Tcp, v6peer, v6self, { 1001 } },
        { "tcp peer elsewhere", kTcp, Transport::Tcp, v4(0xC0000201, 0x9C40), self, {} },
        { "udp sender bound to every address", kUdp, Transport::Udp, v4(kLoopback, 0x9C40), v4(kLoopback, 7777),
            { 65534 } },
        { "udp port shared by two users", kUdp, Transport::Udp, v4(kLoopback, 0x9C41), v4(kLoopback, 7777),
            { 1000, 65534 } },
        { "udp socket connected elsewhere", kUdp, Transport::Udp, v4(kLoopback, 0x9C42), v4(kLoopback, 7777), {} },
        { "udp socket connected to us", kUdp, Transport::Udp, v4(kLoopback, 0x9C42), v4(kLoopback, 0x1E62), { 1000 } },
        { "udp bound to another address", kUdp, Transport::Udp, v4(kLoopback, 0x9C43), v4(kLoopback, 7777), {} },
        { "udp dual-stack socket", kUdp, Transport::Udp, v4(kLoopback, 0x9C44), v4(kLoopback, 7777), { 1002 } },
        { "udp nobody there", kUdp, Transport::Udp, v4(kLoopback, 0x9C45), v4(kLoopback, 7777), {} },
        { "garbage", "x\n:\n 1: zz:1 yy:2 01 0 0 0 a 0 b\n", Transport::Tcp, v4(kLoopback, 1), self, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ownersIn(c.tables, c.transport, c.peer, c.self), c.owners) << c.what;
}

TEST(PeerOwner, SameUserRule)
{
    LocalPeerRule rule;
    rule.setOwnUser(1000);
    rule.setAllowedUsers({ 1001 });
    std::vector<uid_t> found;
    rule.setLookup([&](Transport, const Endpoint&, const Endpoint&) { return found; });
    using V = LocalPeerRule::Verdict;
    struct Case {
        std::vector<uid_t> found;
        Endpoint peer;
        V verdict;
        uid_t user;
    };
    const Case cases[] = {
        { { 1000 }, v4(kLoopback, 1), V::Admitted, 1000 },
        { { 1001 }, v4(kLoopback, 1), V::Admitted, 1001 },
        { { 65534 }, v4(kLoopback, 1), V::OtherUser, 65534 },
        { { 1000, 65534 }, v4(kLoopback, 1), V::OtherUser, 65534 },
        { { 0 }, v4(kLoopback, 1), V::OtherUser, 0 },
        { {}, v4(kLoopback, 1), V::Unknown, uid_t(-1) },
        { {}, v4(0x7F000102, 1), V::Unknown, uid_t(-1) },
        { {}, v4(0xC0000201, 1), V::Remote, uid_t(-1) },
        // a socket here on another address of this computer
        { { 65534 }, v4(0xC0000201, 1), V::OtherUser, 65534 },
    };
    for (const Case& c : cases) {
        found = c.found;
        const auto r = rule.check(Transport::Tcp, c.peer, v4(kLoopback, 9000));
        EXPECT_EQ(r.verdict, c.verdict) << ::testing::PrintToString(c.found);
        EXPECT_EQ(r.user, c.user) << ::testing::PrintToString(c.found);
    }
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
            EXPECT_EQ(owners(t, from, self), std::vector<uid_t> { expected }) << type << asOther;
            LocalPeerRule rule;
            EXPECT_EQ(rule.check(t, from, self).verdict,
                asOther ? LocalPeerRule::Verdict::OtherUser : LocalPeerRule::Verdict::Admitted);
            // Once the peer has gone, nothing speaks for it.
            peer.finish();
            for (int i = 0; i < 500 && !owners(t, from, self).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(rule.check(t, from, self).verdict, LocalPeerRule::Verdict::Unknown);
        }
        for (int fd : listener.held)
            ::close(fd);
    }
    if (!other)
        GTEST_SKIP() << "not root: no other user to be";
}
