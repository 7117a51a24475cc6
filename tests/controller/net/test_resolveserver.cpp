// Server texts turned into addresses and ports: literal forms as a table, names and "SRV:"
// service look-ups against dnsmasq inside a network namespace this test makes.

#include "controller/net/resolveserver.h"
#include "controller/netns.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace
{

// One row of the literal table. Both address families are given in each row, so a row that expects
// an IPv4 address also proves that the IPv6 field stays null, and the other way round.
struct LiteralCase {
    const char* text;
    const char* ipv4; // "" = null
    const char* ipv6;
    int port;
};

TEST(ResolveServer, LiteralTextsAndPortRules)
{
    const LiteralCase cases[] = {
        { "192.0.2.10:6000", "192.0.2.10", "", 6000 },
        { "192.0.2.10", "192.0.2.10", "", 5004 },
        { "192.0.2.10:abc", "192.0.2.10", "", 0 },
        { "192.0.2.10:6000:7", "192.0.2.10", "", 5004 },
        { "[2001:db8::5]:7000", "", "2001:db8::5", 7000 },
        { "[2001:db8::5]", "", "2001:db8::5", 5004 },
        { "[2001:db8::5]:x", "", "2001:db8::5", 0 },
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ResolvedServer r = resolveServer(QString::fromLatin1(c.text), nullptr);
        EXPECT_EQ(r.port, c.port);
        // The dereference looks at the first character: an empty text selects the null
        // QHostAddress.
        EXPECT_EQ(r.ipv4, *c.ipv4 ? QHostAddress(QString::fromLatin1(c.ipv4)) : QHostAddress());
        EXPECT_EQ(r.ipv6, *c.ipv6 ? QHostAddress(QString::fromLatin1(c.ipv6)) : QHostAddress());
    }
}

// The list holds the pieces of an already split server text, host first. Exactly two pieces make
// the second one the port, with 0 when it is no number; one or three pieces give 5004.
TEST(ResolveServer, PortRuleTable)
{
    EXPECT_EQ(serverPort({ "h" }), 5004);
    EXPECT_EQ(serverPort({ "h", "5060" }), 5060);
    EXPECT_EQ(serverPort({ "h", "letters" }), 0);
    EXPECT_EQ(serverPort({ "h", "" }), 0);
    EXPECT_EQ(serverPort({ "h", "1", "2" }), 5004);
}

TEST(ResolveServer, LastAddressOfEachFamilyWins)
{
    ResolvedServer r;
    takeHostAddresses({ QHostAddress("192.0.2.1"), QHostAddress("2001:db8::1"), QHostAddress("192.0.2.2"),
                          QHostAddress("2001:db8::2") },
        r);
    EXPECT_EQ(r.ipv4, QHostAddress("192.0.2.2"));
    EXPECT_EQ(r.ipv6, QHostAddress("2001:db8::2"));
}

// Runs only inside the namespace (started by DnsInNamespace below).
TEST(ResolveInNs, NamesAndServices)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    const QHostAddress v4("192.0.2.50"), v6("2001:db8::50"), v4b("192.0.2.60");

    // The priority 20 record is listed first in the dnsmasq options, so 5060 shows that the
    // priority is compared and not just the first record taken.
    ResolvedServer r = resolveServer("SRV:_sip._udp.example.test", nullptr);
    EXPECT_EQ(r.port, 5060); // priority 10 beats priority 20
    EXPECT_EQ(r.ipv4, v4);
    EXPECT_EQ(r.ipv6, v6);

    r = resolveServer("SRV:_sips._tcp.example.test", nullptr);
    EXPECT_EQ(r.port, 5071);
    EXPECT_EQ(r.ipv4, v4b);
    // sip2 has only an IPv4 host record, so the IPv6 side must be null and not left over from the
    // look-up before.
    EXPECT_TRUE(r.ipv6.isNull());

    // No such service: the server cannot be found.
    r = resolveServer("SRV:_none._udp.example.test", nullptr);
    // A failed service look-up is told apart by -1; a failed host look-up keeps its port, as the
    // nohost case below shows.
    EXPECT_EQ(r.port, -1);
    EXPECT_TRUE(r.ipv4.isNull());
    EXPECT_TRUE(r.ipv6.isNull());

    // Nothing after the prefix: no look-up, the empty text fails as a host name.
    r = resolveServer("SRV:", nullptr);
    EXPECT_EQ(r.port, 5004);
    EXPECT_TRUE(r.ipv4.isNull());

    r = resolveServer("sip1.example.test:7000", nullptr);
    EXPECT_EQ(r.port, 7000);
    EXPECT_EQ(r.ipv4, v4);
    EXPECT_EQ(r.ipv6, v6);

    r = resolveServer("sip1.example.test:abc", nullptr);
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.ipv4, v4);

    r = resolveServer("nohost.example.test", nullptr);
    EXPECT_EQ(r.port, 5004);
    EXPECT_TRUE(r.ipv4.isNull());
    EXPECT_TRUE(r.ipv6.isNull());

    // An IPv6 address without brackets splits at every colon: its first group is taken as a
    // host name, which does not resolve here.
    r = resolveServer("2001:db8::5", nullptr);
    EXPECT_EQ(r.port, 5004);
    EXPECT_TRUE(r.ipv6.isNull());
}

// The outer half: it makes the namespace, starts dnsmasq in it and runs this same program again
// there with only ResolveInNs selected.
TEST(ResolveServer, DnsInNamespace)
{
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("dns");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root and network namespaces";
    if (testpeer::run({ "sh", "-c", "command -v dnsmasq >/dev/null || test -x /usr/sbin/dnsmasq" }) != 0)
        GTEST_SKIP() << "dnsmasq is not installed";
    // One attempt of one second keeps look-ups that fail from holding up the test.
    ns.setResolvConf("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    testpeer::Peer dns;
    // With --no-resolv there is no upstream server, and --local=/test/ makes dnsmasq answer
    // unknown names under "test" itself. The fields after each service name are target, port,
    // priority and weight.
    ASSERT_TRUE(ns.start(dns,
        { "dnsmasq", "-k", "-C", "/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=127.0.0.1", "--port=53", "--pid-file=", "--user=root", "--local=/test/",
            "--srv-host=_sip._udp.example.test,sip2.example.test,5070,20,10",
            "--srv-host=_sip._udp.example.test,sip1.example.test,5060,10,10",
            "--srv-host=_sips._tcp.example.test,sip2.example.test,5071,0,0",
            "--host-record=sip1.example.test,192.0.2.50,2001:db8::50", "--host-record=sip2.example.test,192.0.2.60" },
        "/tmp/" + ns.name() + "-dnsmasq.log"));
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            // The space after 53 ends the port number, so a listener on 5353 does not match.
            return ns.exec({ "sh", "-c", "ss -uln | grep -q '127.0.0.1:53 '" }) == 0;
        },
        5000))
        << "dnsmasq did not start";
    EXPECT_EQ(ns.runSelf("ResolveInNs.*"), 0);
    dns.stop();
    std::remove(("/tmp/" + ns.name() + "-dnsmasq.log").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
