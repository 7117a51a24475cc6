// The UPnP client against miniupnpd, the router, in network namespaces this test makes: a LAN
// where the client runs, the router with a LAN and a WAN side, and a WAN with the IP-echo
// server. upnpc (miniupnpc) gives the second opinion on what was mapped.

#include "controller/net/upnpio.h"
#include "controller/netns.h"
#include "fakehttp.h"
#include "tests/common/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace
{

// Tests the UPnP client against a real router daemon by running this program in two roles. The
// outer test joins three network namespaces with two veth pairs, starts miniupnpd and the echo
// server, waits until both listen, then runs this binary again inside the LAN namespace, passing
// the interface name in BRENVA_UPNP_LAN_IF. The inner test drives the client through discovery,
// mapping, echo, port test and removal, and its exit status becomes the outer test's verdict. Each
// test skips itself in the other's role.
QString upncList()
{
    QProcess p;
    p.start(QStringLiteral("upnpc"), { QStringLiteral("-l") });
    if (!p.waitForFinished(8000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Picks the entry by its description, the mark that tells the mapping for port 5004 from other
// entries; null until the client's view of the table holds it.
const UPnPForward* ours(const UPnPRouter* r)
{
    for (const UPnPForward& f : r->table())
        if (f.description == QLatin1String("qira5004u"))
            return &f;
    return nullptr;
}

} // namespace

TEST(UpnpInLan, DiscoverMapEchoTestAndRemove)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the LAN namespace only";
    const QNetworkInterface lan = QNetworkInterface::interfaceFromName(qEnvironmentVariable("BRENVA_UPNP_LAN_IF"));
    ASSERT_TRUE(lan.isValid());
    UPnPRouter::setQuiet(true);
    auto client = std::make_unique<UPnPio>(lan, nullptr);
    ASSERT_TRUE(client->hasAddress());
    client->setEchoService(QStringLiteral("11.1.1.1"));
    // The spy has to be connected before discover(), or an early report would go uncounted.
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);

    // Discovery by multicast, then the description, the WAN address and the (empty) table.
    client->discover(QStringLiteral("239.255.255.250"));
    ASSERT_TRUE(waitFor([&] { return reports.count() > 0; }, 10000)) << client->status().toStdString();
    ASSERT_EQ(client->routerList().size(), 1);
    // Borrowed from the client, so it must not be used after client.reset() below.
    const UPnPRouter* r = client->routerList().first();
    EXPECT_EQ(r->host(), QStringLiteral("192.168.77.1"));
    EXPECT_EQ(r->service(), QStringLiteral("WANIPConnection"));
    EXPECT_EQ(r->local(), QHostAddress(QStringLiteral("192.168.77.10")));
    EXPECT_EQ(r->mask(), QHostAddress(QStringLiteral("255.255.255.0")));
    EXPECT_EQ(r->wan(), QHostAddress(QStringLiteral("11.1.1.5")));
    EXPECT_EQ(client->externalAddress(false), QStringLiteral("11.1.1.5"));

    // A mapping with a finite lease, read back from the router's table.
    client->addForwarding(5004, false);
    ASSERT_TRUE(waitFor([&] { return ours(r) != nullptr; }, 10000));
    // The checks use a copy, so they do not depend on the pointer staying valid once the event
    // loop turns again.
    const UPnPForward f = *ours(r);
    EXPECT_EQ(f.protocol, QStringLiteral("UDP"));
    EXPECT_EQ(f.internalClient, QStringLiteral("192.168.77.10"));
    // The router may report the time left rather than the time asked for, so a range is checked;
    // zero would mean a lease without end.
    EXPECT_GT(f.leaseDuration.toInt(), 0);
    EXPECT_LE(f.leaseDuration.toInt(), UPnPio::kLeaseSeconds);
    EXPECT_EQ(client->forwardedPort(5004), 5004);
    EXPECT_EQ(client->mappingsMade(), QStringList { "UDP 192.168.77.1:5004 -> 192.168.77.10:5004" });
    const QString listed = upncList();
    EXPECT_TRUE(listed.contains(QLatin1String("UDP  5004->192.168.77.10:5004  'qira5004u'"))) << listed.toStdString();

    // The same mapping again (a renewal) keeps one entry.
    client->addForwarding(5004, false);
    // The condition never holds, so this simply turns the event loop for half a second to let the
    // renewal's answer arrive; the false result is expected.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(client->mappingsMade().size(), 1);

    // The IP-echo server on the WAN sees the router's address.
    client->requestWanAddress();
    ASSERT_TRUE(waitFor([&] { return !client->echo().isNull(); }, 8000));
    EXPECT_EQ(client->echo(), QHostAddress(QStringLiteral("11.1.1.5")));
    EXPECT_EQ(client->networkRoute(), QStringLiteral("192.168.77.10 -> 192.168.77.1 -> 11.1.1.5"));

    // A TCP port nobody forwards does not come back; the test ends by its time-out.
    QSignalSpy result(client.get(), &UPnPio::portTestresult);
    client->testPort(QHostAddress(QStringLiteral("192.168.77.10")), 5010, true);
    ASSERT_TRUE(waitFor([&] { return result.count() == 1; }, 2000));
    EXPECT_EQ(result.first(), (QList<QVariant> { false, 5010, false }));
    EXPECT_EQ(client->pendingTestCount(), 0);

    // The client goes, and its mapping with it.
    client.reset();
    // No event loop turns between the reset and this listing, so the mapping's removal has to be
    // finished by the client's destructor.
    const QString after = upncList();
    EXPECT_FALSE(after.contains(QLatin1String("qira5004u"))) << after.toStdString();
}

TEST(UpnpMiniupnpd, InNamespaces)
{
    if (testns::inChild())
        GTEST_SKIP();
    for (const char* tool : { "miniupnpd", "upnpc", "nft" })
        if (testpeer::run(
                { "sh", "-c", std::string("command -v ") + tool + " >/dev/null || test -x /usr/sbin/" + tool })
            != 0)
            GTEST_SKIP() << tool << " is not installed";
    testns::NetNs lanNs("ul"), rtrNs("ur"), wanNs("uw");
    if (lanNs.name().empty() || rtrNs.name().empty() || wanNs.name().empty())
        GTEST_SKIP() << "needs root and network namespaces";
    // Linux allows 15 characters in an interface name. Five digits of the pid at most keep the
    // longest, such as "url99999", well below that, and tell concurrent runs apart.
    const std::string id = std::to_string(getpid() % 100000);
    const std::string lanIf = "ul" + id, rtrLan = "url" + id, rtrWan = "urw" + id, wanIf = "uw" + id;
    // Both ends are created in the current namespace and then moved. Addresses are set only
    // afterwards, because a move to another namespace drops them.
    auto veth = [&](const std::string& a, testns::NetNs& na, const std::string& b, testns::NetNs& nb) {
        return testpeer::run({ "ip", "link", "add", a, "type", "veth", "peer", "name", b }) == 0
            && testpeer::run({ "ip", "link", "set", a, "netns", na.name() }) == 0
            && testpeer::run({ "ip", "link", "set", b, "netns", nb.name() }) == 0;
    };
    ASSERT_TRUE(veth(lanIf, lanNs, rtrLan, rtrNs));
    ASSERT_TRUE(veth(rtrWan, rtrNs, wanIf, wanNs));
    lanNs.ip({ "addr", "add", "192.168.77.10/24", "dev", lanIf });
    lanNs.ip({ "link", "set", lanIf, "up" });
    // Must follow the address and the link coming up; before that the kernel refuses the gateway
    // as unreachable.
    lanNs.ip({ "route", "add", "default", "via", "192.168.77.1" });
    rtrNs.ip({ "addr", "add", "192.168.77.1/24", "dev", rtrLan });
    rtrNs.ip({ "addr", "add", "11.1.1.5/24", "dev", rtrWan });
    rtrNs.ip({ "link", "set", rtrLan, "up" });
    rtrNs.ip({ "link", "set", rtrWan, "up" });
    wanNs.ip({ "addr", "add", "11.1.1.1/24", "dev", wanIf });
    wanNs.ip({ "link", "set", wanIf, "up" });
    // Without forwarding the router's namespace would drop packets passing from LAN to WAN.
    ASSERT_EQ(rtrNs.exec({ "sysctl", "-q", "-w", "net.ipv4.ip_forward=1" }), 0);

    const std::string dir = testsupport::tempDir("brenva-upnp");
    ASSERT_FALSE(dir.empty());
    // The chains miniupnpd fills, and the router's own address translation to the WAN.
    std::ofstream(dir + "/rules.nft")
        << "table inet filter {\n"
           "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
           "  chain miniupnpd { }\n"
           "  chain prerouting_miniupnpd { type nat hook prerouting priority -100; policy accept; }\n"
           "  chain postrouting_miniupnpd { type nat hook postrouting priority 100; policy accept; }\n"
           "}\n"
           "table ip natout {\n"
           "  chain post { type nat hook postrouting priority 110; oifname \""
            + rtrWan + "\" masquerade; }\n}\n";
    // The temporary stream above closes at the end of its statement, so the rules are fully on
    // disk before nft reads them.
    ASSERT_EQ(rtrNs.exec({ "nft", "-f", dir + "/rules.nft" }), 0);
    // The table and chain names must match rules.nft, and port 5555 is the one awaited below.
    // secure_mode lets a client map ports only to its own address, and the allow line covers 5004.
    std::ofstream(dir + "/miniupnpd.conf")
        << "ext_ifname=" << rtrWan << "\nlistening_ip=" << rtrLan
        << "\nport=5555\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\n"
           "system_uptime=yes\nuuid=3c0f43a4-3c5e-4d7e-9d1b-6a1d2e3f4a5b\n"
           "upnp_table_name=filter\nupnp_nat_table_name=filter\n"
           "upnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
           "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
           "allow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    testpeer::Peer router, echo;
    // With -d the daemon stays in the foreground, so the started process is the one that
    // router.stop() ends.
    ASSERT_TRUE(rtrNs.start(router,
        { "/usr/sbin/miniupnpd", "-d", "-f", dir + "/miniupnpd.conf", "-P", dir + "/miniupnpd.pid" },
        dir + "/miniupnpd.log"));
    std::ofstream(dir + "/echo.py") << "import http.server\n"
                                       "class H(http.server.BaseHTTPRequestHandler):\n"
                                       "    def do_GET(self):\n"
                                       "        b = (self.client_address[0] + '\\r\\n').encode()\n"
                                       "        self.send_response(200)\n"
                                       "        self.send_header('Content-Length', str(len(b)))\n"
                                       "        self.end_headers()\n"
                                       "        self.wfile.write(b)\n"
                                       "    def log_message(self, *a):\n"
                                       "        pass\n"
                                       "http.server.HTTPServer(('11.1.1.1', 80), H).serve_forever()\n";
    ASSERT_TRUE(wanNs.start(echo, { "python3", dir + "/echo.py" }, dir + "/echo.log"));
    // A started process is not yet a listening one; discovery could otherwise run before the
    // router can answer.
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            return rtrNs.exec({ "sh", "-c", "ss -tln | grep -q ':5555 '" }) == 0;
        },
        5000))
        << "miniupnpd did not start";
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            return wanNs.exec({ "sh", "-c", "ss -tln | grep -q '11.1.1.1:80 '" }) == 0;
        },
        5000))
        << "the echo server did not start";
    // Set before the inner run, which inherits it through the environment.
    setenv("BRENVA_UPNP_LAN_IF", lanIf.c_str(), 1);
    // EXPECT instead of ASSERT, so the two stops below run even when the inner test fails.
    EXPECT_EQ(lanNs.runSelf("UpnpInLan.*", 60), 0);
    router.stop();
    echo.stop();
}

int main(int argc, char** argv)
{
    // Must exist before the tests run, since their sockets, processes and waits rely on Qt's event
    // loop.
    QCoreApplication app(argc, argv);
    qRegisterMetaType<UPnPForward>();
    qRegisterMetaType<QList<UPnPForward>>();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
