// STUN client against real servers: stund (classic, two addresses) and coturn (RFC 5389).
#include "engine/sip/stun.h"
#include "peer.h"

#include <gtest/gtest.h>

namespace
{

TEST(StunInterop, StundOnTwoAddressesIsOpenInternet)
{
    // Two ports in a row are needed because the server takes port as its main port and port + 1 as
    // its alternate.
    const int port = free_port_block("127.0.0.1", 2);
    ASSERT_GT(port, 0);
    ASSERT_FALSE(port_in_use("127.0.0.2", port));
    const std::string dir = temp_dir();
    TestPeer stund;
    // timeout ends the server after 30 seconds and kills it 2 seconds later if it is still
    // running, so a hung test leaves none behind.
    ASSERT_TRUE(stund.start({ "timeout", "-k", "2", "30", "stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                                std::to_string(port), "-o", std::to_string(port + 1) },
        dir + "/stund.log"));
    ASSERT_TRUE(wait_port("127.0.0.2", port + 1, 15000));
    StunAddress server { uint16_t(port), 0x7F000001u };
    bool preserve = false, hairpin = false;
    StunAddress src;
    EXPECT_EQ(stun_nat_type(server, &preserve, &hairpin, 0, &src), StunOpen);
    EXPECT_EQ(src.addr, 0x7F000001u);
    EXPECT_TRUE(preserve);

    StunAddress mapped, changed;
    ASSERT_EQ(stun_map_port(server, 1, {}, &mapped, &changed), 0);
    EXPECT_EQ(mapped.addr, 0x7F000001u);
    EXPECT_EQ(changed.addr, 0x7F000002u);
    EXPECT_EQ(changed.port, port + 1);
}

TEST(StunInterop, CoturnAnswersWithXorMappedAddress)
{
    const int port = free_port_block("127.0.0.1", 2);
    ASSERT_GT(port, 0);
    const std::string dir = temp_dir();
    TestPeer turn;
    ASSERT_TRUE(turn.start({ "timeout", "-k", "2", "30", "turnserver", "-n", "--stun-only", "--listening-ip=127.0.0.1",
                               "--listening-port=" + std::to_string(port), "--no-cli", "--no-tls", "--no-dtls",
                               "--log-file=stdout", "--simple-log", "--pidfile=" + dir + "/t.pid" },
        dir + "/turn.log"));
    ASSERT_TRUE(wait_port("127.0.0.1", port, 5000));
    StunAddress server { uint16_t(port), 0x7F000001u };
    // The test brings its own socket so that getsockname can tell the local port to compare with
    // the mapped one.
    const int sock = stun_open_socket(0);
    sockaddr_in sa {};
    socklen_t l = sizeof sa;
    getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &l);
    StunAddress mapped, changed;
    int r = -1;
    for (int i = 0; i < 5 && r != 0; ++i) // the server may need a moment after binding
        r = stun_map_port(server, 1, {}, &mapped, &changed, sock);
    // Closed before the assertion, which returns from the test on failure and would leak the
    // descriptor.
    close(sock);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(mapped.addr, 0x7F000001u);
    // Loopback has no address translation, so the server must see the socket's own port.
    EXPECT_EQ(mapped.port, ntohs(sa.sin_port));
}

} // namespace
