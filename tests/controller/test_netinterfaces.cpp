// Local ports, media lists and SIP media targets as tables; the interface scan, the default
// interface and the media lists against real interfaces inside a network namespace with veth
// pairs carrying public, private and IPv6 addresses and default routes of different metrics.

#include "controller/netinterfaces.h"
#include "controller/netlinkinfo.h"
#include "controller/netns.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace
{

// address points into the list or literal it was taken from, so a Stream must not outlive that.
struct Stream {
    int port;
    const char* address;
};

// Reads a list the way its users do: the first zero port ends it, and whatever stands behind that
// entry is not returned. The addresses stay in l, which must live as long as the result.
std::vector<Stream> streams(const MediaStreamList& l)
{
    std::vector<Stream> out;
    for (const MediaStream& s : l.streams) {
        if (s.port == 0)
            break;
        out.push_back({ s.port, s.address });
    }
    return out;
}

// Compares count, order, ports and addresses. The addresses are turned into std::string because
// comparing char pointers would compare places in memory, not text.
void expectStreams(const MediaStreamList& l, const std::vector<std::pair<int, std::string>>& want)
{
    const std::vector<Stream> got = streams(l);
    // Leaves only this helper when the counts differ, which keeps the loop from indexing past got;
    // the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].port, want[i].first) << i;
        EXPECT_EQ(std::string(got[i].address), want[i].second) << i;
    }
}

// The list starts zeroed, so the entry after the last one copied has port 0 and ends it. Callers
// keep to the number of entries and the address length that MediaStreamList has room for.
MediaStreamList peerOf(std::initializer_list<Stream> s)
{
    MediaStreamList l {};
    int i = 0;
    for (const Stream& x : s) {
        l.streams[i].port = x.port;
        std::strcpy(l.streams[i].address, x.address);
        ++i;
    }
    return l;
}

TEST(LocalPorts, ParseTable)
{
    struct Case {
        const char* text;
        std::vector<std::pair<int, QString>> want;
    };
    // "word" and 0 give no port, so the default 5004 stands in, as it does for empty text. In the
    // fourth row the empty part and 70000, above the port range, are dropped, while 6004 with two
    // @ signs keeps its port and loses its interface name.
    const Case cases[] = {
        { "5004@eth1;5010", { { 5004, "eth1" }, { 5010, "" } } },
        { "word;0", { { 5004, "" } } },
        { "", { { 5004, "" } } },
        { "6000;;6004@a@b;70000", { { 6000, "" }, { 6004, "" } } },
        { "6000@lan;6004@wan", { { 6000, "lan" }, { 6004, "wan" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QList<LocalPort> got = parseLocalPorts(QString::fromLatin1(c.text));
        ASSERT_EQ(got.size(), static_cast<qsizetype>(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(got[i].port, c.want[i].first);
            EXPECT_EQ(got[i].address, c.want[i].second);
        }
    }
}

// b0 leads the IPv4 list and is also the bind address, the order a scan gives when b0 is chosen.
// Only a0 has an IPv6 address, so the two lists differ in length.
NetworkSelection threeInterfaces()
{
    NetworkSelection n;
    n.ipv4Bind = QHostAddress("198.51.100.10");
    n.ipv4List = { { "b0", QHostAddress("198.51.100.10") }, { "a0", QHostAddress("203.0.113.10") },
        { "c0", QHostAddress("10.20.0.10") } };
    n.ipv6List = { { "a0", QHostAddress("2001:db8:a::11") } };
    return n;
}

TEST(LocalMediaList, ScSipSpreadsOnePortOverEveryInterface)
{
    MediaStreamList out {};
    // Type 44 gives each interface its own stream, with the port going up by 4: 6000, 6004, 6008.
    buildLocalMediaList(out, parseLocalPorts("6000"), threeInterfaces(), false, 44, false, MediaStreamList {});
    expectStreams(out, { { 6000, "198.51.100.10" }, { 6004, "203.0.113.10" }, { 6008, "10.20.0.10" } });

    // Plain SIP keeps the one port.
    buildLocalMediaList(out, parseLocalPorts("6000"), threeInterfaces(), false, 34, false, MediaStreamList {});
    // out still held three streams from the call before, so this also shows that a shorter result
    // hides the older entries.
    expectStreams(out, { { 6000, "198.51.100.10" } });
}

// The name matches whatever its case, so C0 finds c0 and 5004 moves to the front. The unnamed 5010
// is then second and takes the second address of the list, that of a0, although it was written
// first.
TEST(LocalMediaList, NamedInterfacesFirstThenByPosition)
{
    MediaStreamList out {};
    buildLocalMediaList(out, parseLocalPorts("5010;5004@C0"), threeInterfaces(), false, 34, false, MediaStreamList {});
    expectStreams(out, { { 5004, "10.20.0.10" }, { 5010, "203.0.113.10" } });
}

TEST(LocalMediaList, MatchesThePeersStreams)
{
    NetworkSelection one;
    one.ipv4List = { { "eth0", QHostAddress("192.0.2.9") } };
    MediaStreamList out {};
    const MediaStreamList peer = peerOf({ { 7000, "192.0.2.1" }, { 7002, "192.0.2.1" }, { 7004, "192.0.2.1" } });
    // With the flag before peer set, the list grows to the peer's three streams even on a single
    // interface. The ports count up by 4 from the local 5004; the peer's own steps of 2 play no
    // part.
    buildLocalMediaList(out, parseLocalPorts("5004"), one, false, 34, true, peer);
    expectStreams(out, { { 5004, "192.0.2.9" }, { 5008, "192.0.2.9" }, { 5012, "192.0.2.9" } });
    buildLocalMediaList(out, parseLocalPorts("5004"), one, false, 34, false, peer);
    expectStreams(out, { { 5004, "192.0.2.9" } });
}

TEST(LocalMediaList, PeerOverIpv6UsesTheIpv6ListOrTheBindAddress)
{
    NetworkSelection n = threeInterfaces();
    MediaStreamList out {};
    buildLocalMediaList(out, parseLocalPorts("5004"), n, true, 34, false, MediaStreamList {});
    expectStreams(out, { { 5004, "2001:db8:a::11" } });
    // Without an IPv6 interface address the bind address is used, which nothing here has set, so
    // the any-address "::" appears.
    n.ipv6List.clear();
    buildLocalMediaList(out, parseLocalPorts("5004"), n, true, 34, false, MediaStreamList {});
    expectStreams(out, { { 5004, "::" } });
}

TEST(LocalMediaList, AtMostEightEntries)
{
    MediaStreamList out {};
    buildLocalMediaList(
        out, parseLocalPorts("1;2;3;4;5;6;7;8;9;10"), threeInterfaces(), false, 34, false, MediaStreamList {});
    EXPECT_EQ(streams(out).size(), 8u);
    // The first eight ports are kept in the order given; 9 and 10 are dropped.
    EXPECT_EQ(out.streams[7].port, 8);
}

TEST(SipMediaTargets, UpToTheFirstZeroPort)
{
    // The third entry has an address but port 0, so it must not become a target.
    const MediaStreamList peer = peerOf({ { 7000, "192.0.2.1" }, { 7002, "2001:db8::1" }, { 0, "192.0.2.3" } });
    const QList<SipMediaTarget> t = buildSipMediaTargets(peer);
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(t[1].address, QHostAddress("2001:db8::1"));
    EXPECT_EQ(t[1].port, 7002);
    EXPECT_TRUE(buildSipMediaTargets(MediaStreamList {}).isEmpty());
}

TEST(Ipv6Rule, LinkAndUniqueLocalNeverUsable)
{
    EXPECT_FALSE(usableIpv6(QHostAddress("fe80::1"), false));
    EXPECT_FALSE(usableIpv6(QHostAddress("fd00::1"), false));
    // The flag alone rules out an address that is accepted without it in the next line.
    EXPECT_FALSE(usableIpv6(QHostAddress("2001:db8::1"), true));
    EXPECT_TRUE(usableIpv6(QHostAddress("2001:db8::1"), false));
}

TEST(Ipv6Offer, Table)
{
    NetworkSelection n = threeInterfaces(); // three IPv4, one IPv6 interface address
    n.ipv6Text = "2001:db8:a::11";
    EXPECT_TRUE(offerIpv6(1, n, 34));
    EXPECT_FALSE(offerIpv6(0, n, 34));
    EXPECT_FALSE(offerIpv6(1, n, 44)) << "sc-sip: one IPv6 address for three streams";
    // A second IPv6 address is enough for type 44 although there are three IPv4 interfaces: the
    // lists need not be equally long.
    n.ipv6List.append({ "c0", QHostAddress("2001:db8:c::10") });
    EXPECT_TRUE(offerIpv6(1, n, 44));
    // One IPv6 address also suffices once there is only one IPv4 interface.
    n.ipv4List.resize(1);
    n.ipv6List.resize(1);
    EXPECT_TRUE(offerIpv6(1, n, 44));
    // The list still holds an address, but without a chosen IPv6 text nothing is offered.
    n.ipv6Text.clear();
    EXPECT_FALSE(offerIpv6(1, n, 34));
}

// Writes each entry as "name=address", so that one comparison covers order, names and addresses
// and a failure is readable.
QList<QString> names(const QList<InterfaceAddress>& l)
{
    QList<QString> out;
    for (const InterfaceAddress& a : l)
        out << a.name + "=" + a.address.toString();
    return out;
}

// Runs only inside the namespace (started by InterfacesInNamespace below).
TEST(ScanInNs, ChoosesAndOrders)
{
    // The test deletes default routes and takes links down, so it must not run on the host's own
    // network.
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";

    // Keyed by interface index. An interface without a default route has no entry at all, hence
    // contains() for c0: value() would give 0, which looks like the best metric.
    const QHash<int, quint32> metrics = defaultRouteMetrics();
    const int a0 = QNetworkInterface::interfaceIndexFromName("a0");
    const int b0 = QNetworkInterface::interfaceIndexFromName("b0");
    const int c0 = QNetworkInterface::interfaceIndexFromName("c0");
    EXPECT_EQ(metrics.value(a0), 300u);
    EXPECT_EQ(metrics.value(b0), 100u);
    EXPECT_FALSE(metrics.contains(c0));
    // The lower metric wins: b0 with 100 before a0 with 300. Of b0's two addresses the first one
    // added is expected.
    EXPECT_EQ(ownIpv4Address(), "198.51.100.10");

    // The deprecated global address is not DNS-eligible; the permanent one is.
    const Ipv6Eligibility dns;
    EXPECT_TRUE(dns.eligible(QHostAddress("2001:db8:a::10")));
    EXPECT_FALSE(dns.eligible(QHostAddress("2001:db8:a::11")));

    // Automatic: the interface with the best default route; one without a default route
    // never beats it.
    NetworkSelection n;
    n.scan();
    EXPECT_EQ(n.ipv4Text, "198.51.100.10");
    EXPECT_EQ(n.ipv4Bind, QHostAddress("198.51.100.10"));
    EXPECT_EQ(n.selected.name(), "b0");
    EXPECT_EQ(n.ipv6Bind, QHostAddress(QHostAddress::AnyIPv6)) << "b0 has no usable IPv6 address";
    EXPECT_TRUE(n.ipv6Text.isEmpty());
    EXPECT_EQ(names(n.ipv4List), (QList<QString> { "b0=198.51.100.10", "a0=203.0.113.10", "c0=10.20.0.10" }));
    // a0 is listed with the address that eligible() refused above, not with 2001:db8:a::10, and
    // its fd00: address is left out.
    EXPECT_EQ(names(n.ipv6List), (QList<QString> { "a0=2001:db8:a::11", "c0=2001:db8:c::10" }));

    MediaStreamList out {};
    buildLocalMediaList(out, parseLocalPorts("6000"), n, false, 44, false, MediaStreamList {});
    expectStreams(out, { { 6000, "198.51.100.10" }, { 6004, "203.0.113.10" }, { 6008, "10.20.0.10" } });

    // A chosen interface: its addresses lead both lists.
    n.selectedIndex = c0;
    n.scan();
    EXPECT_EQ(n.ipv4Bind, QHostAddress("10.20.0.10"));
    EXPECT_EQ(n.ipv6Bind, QHostAddress("2001:db8:c::10"));
    EXPECT_EQ(n.ipv6Text, "2001:db8:c::10");
    EXPECT_EQ(names(n.ipv4List).first(), "c0=10.20.0.10");
    EXPECT_EQ(names(n.ipv6List).first(), "c0=2001:db8:c::10");

    // No default route at all: the first usable interface stands in.
    ASSERT_EQ(testpeer::run({ "ip", "route", "del", "default", "dev", "a0" }), 0);
    ASSERT_EQ(testpeer::run({ "ip", "route", "del", "default", "dev", "b0" }), 0);
    EXPECT_TRUE(ownIpv4Address().isEmpty());
    // Back to automatic choice; otherwise c0 would stay selected from the step before.
    n.selectedIndex = -1;
    n.scan();
    EXPECT_EQ(n.ipv4Text, "203.0.113.10");
    EXPECT_EQ(n.selected.name(), "a0");
    EXPECT_EQ(n.ipv6Bind, QHostAddress("2001:db8:a::11"));

    // Every interface down: any-addresses, empty lists.
    for (const char* i : { "a0", "b0", "c0" })
        testpeer::run({ "ip", "link", "set", i, "down" });
    n.scan();
    EXPECT_TRUE(n.ipv4List.isEmpty());
    EXPECT_EQ(n.ipv4Bind, QHostAddress(QHostAddress::AnyIPv4));
    // With no interface left the port is still offered, on the bind address.
    buildLocalMediaList(out, parseLocalPorts("5004"), n, false, 34, false, MediaStreamList {});
    expectStreams(out, { { 5004, "0.0.0.0" } });
}

TEST(Interfaces, InNamespace)
{
    // Keeps a child process from building a namespace and starting children of its own.
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("nic");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root and network namespaces";
    // a0 is created first, and ScanInNs expects a0 once no default route is left.
    for (const char* p : { "a", "b", "c" }) {
        const std::string end0 = std::string(p) + "0", end1 = std::string(p) + "1";
        ASSERT_EQ(ns.ip({ "link", "add", end0, "type", "veth", "peer", "name", end1 }), 0);
        // Without a generated link-local address the far ends carry no address, so they stay out
        // of the scanned lists.
        ns.ip({ "link", "set", end1, "addrgenmode", "none" });
    }
    ASSERT_EQ(ns.ip({ "addr", "add", "203.0.113.10/24", "dev", "a0" }), 0);
    ASSERT_EQ(ns.ip({ "addr", "add", "198.51.100.10/24", "dev", "b0" }), 0);
    ASSERT_EQ(ns.ip({ "addr", "add", "198.51.100.11/24", "dev", "b0" }), 0);
    ASSERT_EQ(ns.ip({ "addr", "add", "10.20.0.10/24", "dev", "c0" }), 0);
    // nodad skips duplicate address detection, so the address is usable at once instead of
    // tentative for a while.
    ASSERT_EQ(ns.ip({ "-6", "addr", "add", "2001:db8:a::10/64", "dev", "a0", "nodad" }), 0);
    // A preferred lifetime of 0 makes the address deprecated from the start, while it stays valid
    // forever.
    ASSERT_EQ(ns.ip({ "-6", "addr", "add", "2001:db8:a::11/64", "dev", "a0", "nodad", "valid_lft", "forever",
                  "preferred_lft", "0" }),
        0);
    // Same lifetimes as the address before, so only its unique local range can keep it off the
    // list.
    ASSERT_EQ(ns.ip({ "-6", "addr", "add", "fd00:a::10/64", "dev", "a0", "nodad", "valid_lft", "forever",
                  "preferred_lft", "0" }),
        0);
    ASSERT_EQ(ns.ip({ "-6", "addr", "add", "2001:db8:c::10/64", "dev", "c0", "nodad", "valid_lft", "forever",
                  "preferred_lft", "0" }),
        0);
    // Both ends must be up, since a veth has no carrier while its peer is down.
    for (const char* i : { "a0", "a1", "b0", "b1", "c0", "c1" })
        ASSERT_EQ(ns.ip({ "link", "set", i, "up" }), 0);
    // Routes come after the links are up, because the kernel refuses a gateway it cannot reach.
    // a0's route is added first but has the worse metric, so order of creation cannot pass for the
    // right choice.
    ASSERT_EQ(ns.ip({ "route", "add", "default", "via", "203.0.113.1", "dev", "a0", "metric", "300" }), 0);
    ASSERT_EQ(ns.ip({ "route", "add", "default", "via", "198.51.100.1", "dev", "b0", "metric", "100" }), 0);
    // The checks happen in the child process; here a failure among them shows only as a nonzero
    // result.
    EXPECT_EQ(ns.runSelf("ScanInNs.*"), 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
