// A refused flood on one surface stalls none: another user floods the OSC bridge with commands
// from one socket, or from ports it keeps changing, while many UDP sockets are open, and the
// manager's own user's OSC command (through liblo) and an Ember+ directory request are answered
// all the while, the flood never obeyed. A bridge that read until nothing is left stayed in its
// loop for the whole flood, past the deadlines here and the namespace's time limit; one whose
// refusals cost too much let the kernel drop the own user's commands with the flood's.
#include "common/foreignpeer.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/ember/emberserver.h"
#include "manager/osc/oscbridge.h"
#include "platform/peers/peerowner.h"
#include "tests/controller/netns.h"
#include "tests/manager/ember/emberconsumer.h"
#include "tests/manager/ember/emberlisten.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <sys/resource.h>

#include <QUdpSocket>

#include <atomic>
#include <set>

namespace
{

constexpr int kDeadlineMs = 20000; // the flood lasts longer
std::atomic<bool> g_refused { false };

// count UDP sockets bound on loopback, closed with it.
struct ManySockets {
    std::vector<int> fds;
    explicit ManySockets(int count)
    {
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < count; ++i) {
            uint16_t port = 0;
            const int s = testsupport::boundUdp(false, false, false, port);
            if (s < 0)
                break;
            fds.push_back(s);
        }
    }
    ~ManySockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

std::string serialised(const char* path, int value)
{
    lo_message m = lo_message_new();
    lo_message_add_int32(m, value);
    size_t size = 0;
    void* bytes = lo_message_serialise(m, path, nullptr, &size);
    std::string out(static_cast<const char*>(bytes), size);
    free(bytes);
    lo_message_free(m);
    return out;
}

// What the bridge asked the kernel: the real look-up, counted.
struct CountedLookups {
    int asked = 0;
    std::set<uint16_t> ports;
    explicit CountedLookups(OSC& osc)
    {
        osc.peerRule().setLookup(
            [this](peerowner::Transport t, const peerowner::Endpoint& peer, const peerowner::Endpoint& self) {
                ++asked;
                ports.insert(peer.port);
                return peerowner::senders(t, peer, self);
            });
    }
};

} // namespace

// Another user's flood waits in the bridge's queue, from sockets taken in turn or a fresh socket
// for each datagram, and the own user's command behind it. One turn of the bridge reads one batch
// and asks the kernel once for each sender of it, however many of its datagrams came from that
// sender; the own user's command is obeyed once the flood before it is read, the flood never.
TEST(FloodedSurfaces, QueuedFloodFromRotatingPortsIsReadABatchAtATime)
{
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    struct Case {
        const char* what;
        int sockets; // 0: a fresh one for each datagram
        int firstAsked; // look-ups of the first turn
    };
    const Case cases[] = {
        { "4 sockets in turn", 4, 4 },
        { "a fresh socket for each datagram", 0, OSC::kLookUpBudget },
    };
    for (const Case& c : cases) {
        OSC osc;
        registerTestTree(osc);
        osc.setListenAddress(QHostAddress::LocalHost);
        std::vector<int> values;
        QObject::connect(
            &osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) { values.push_back(v); });
        const int oscPort = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(oscPort, 0);
        osc.setReceivePort(oscPort);
        CountedLookups lookups(osc);

        constexpr int kFlood = 160;
        testsupport::ForeignPeer flood;
        flood.setRotation(0, c.sockets, kFlood);
        ASSERT_TRUE(flood.start(testsupport::ForeignPeer::Kind::UdpRotating, quint16(oscPort),
            serialised("/br/1/AudioIO/InputLevel", -9), &nobody))
            << c.what;
        ASSERT_TRUE(flood.waitFor('f')) << c.what << flood.reports();
        QUdpSocket own;
        ASSERT_TRUE(own.bind(QHostAddress::LocalHost, 0));
        const std::string set = serialised("/br/1/AudioIO/InputLevel", 5);
        ASSERT_EQ(own.writeDatagram(set.data(), qint64(set.size()), QHostAddress::LocalHost, quint16(oscPort)),
            qint64(set.size()));

        // No event loop has run: all of it waits in the queue.
        osc.readPendingDatagrams();
        EXPECT_EQ(lookups.asked, c.firstAsked) << c.what;
        EXPECT_TRUE(values.empty()) << c.what << ": the own command read in the first turn, behind the flood";
        int turns = 1;
        while (values.empty() && turns < 2 * kFlood) {
            osc.readPendingDatagrams();
            ++turns;
        }
        EXPECT_EQ(values, std::vector<int> { 5 }) << c.what;
        // Each turn reads a batch at most, and asks once for each of its senders.
        EXPECT_GE(turns, (kFlood + 1 + OSC::kReadBatch - 1) / OSC::kReadBatch) << c.what;
        EXPECT_LE(lookups.asked, turns * OSC::kLookUpBudget) << c.what;
        if (c.sockets > 0) {
            EXPECT_LE(lookups.asked, turns * (c.sockets + 1)) << c.what;
        }
        flood.finish();
    }
}

// Runs inside the namespace of FloodedSurfacesNamespace.OwnUsersOscAndEmberAreAnswered, so that
// its many sockets take no port from anybody else.
TEST(FloodedSurfaces, InNsOwnUsersOscAndEmberAreAnsweredDuringAnotherUsersFlood)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    testsupport::UserIds nobody;
    ASSERT_TRUE(testsupport::otherUser(nobody));
    ManySockets open(16000);
    if (open.fds.size() < 8000u)
        GTEST_SKIP() << "only " << open.fds.size() << " sockets could be opened";

    OSC osc;
    registerTestTree(osc);
    osc.setListenAddress(QHostAddress::LocalHost);
    std::vector<int> values;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) { values.push_back(v); });
    const int oscPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(oscPort, 0);
    osc.setReceivePort(oscPort);

    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer::setAllowedPeers({});
    EmberServer ember;
    const quint16 emberPort = listenOnFreePort(ember);
    ASSERT_NE(emberPort, 0);
    EmberConsumer consumer;
    ASSERT_TRUE(consumer.connectTo(emberPort));

    testsupport::ForeignPeer flood;
    ASSERT_TRUE(flood.start(testsupport::ForeignPeer::Kind::UdpFlood, quint16(oscPort),
        serialised("/br/1/AudioIO/InputLevel", -9), &nobody));
    ASSERT_TRUE(flood.waitFor('c'));
    // The flood is under way once the bridge has refused some of it. A bridge that reads until
    // nothing is left stays in its loop until the flood ends, long after the deadline.
    QElapsedTimer took;
    took.start();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains(QLatin1String("of user nobody")))
            g_refused = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([] { return g_refused.load(); }, kDeadlineMs));
    qInstallMessageHandler(nullptr);
    EXPECT_LT(took.elapsed(), kDeadlineMs) << "the flood refused";

    lo_address own = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());
    for (int round = 0; round < 3; ++round) {
        // The own user's command: sent again now and then, as a datagram can be lost beside a
        // flood that keeps the receive buffer full. A bridge that never leaves its read loop
        // answers only once the flood is over, long after the deadline.
        values.clear();
        int waited = 0;
        took.restart();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                if (waited++ % 40 == 0)
                    lo_send(own, "/br/1/AudioIO/InputLevel", "i", -6 - round);
                return std::find(values.begin(), values.end(), -6 - round) != values.end();
            },
            kDeadlineMs));
        EXPECT_LT(took.elapsed(), kDeadlineMs) << "OSC, round " << round;
        consumer.clear();
        took.restart();
        consumer.getDirectory({});
        EXPECT_TRUE(consumer.waitElements(1, kDeadlineMs)) << "round " << round;
        EXPECT_LT(took.elapsed(), kDeadlineMs) << "Ember+, round " << round;
    }
    lo_address_free(own);
    EXPECT_TRUE(flood.reports().find('x') == std::string::npos);
    flood.finish();
    EXPECT_EQ(std::count(values.begin(), values.end(), -9), 0) << "the flood was obeyed";
}

// Another user floods the bridge at 5,000 datagrams a second from ever other ports, from loopback
// and from another address of this computer, while 16,000 UDP sockets are open; the own user
// sends 20 commands, each once, from a socket it keeps open.
// At least 19 are obeyed (the kernel drops what finds the bridge's queue full, the own user's
// with the flood's), the flood never; Ember+ answers meanwhile. Which of the own user's commands
// were read is known once the flood has stopped and one more command of its own is obeyed.
TEST(FloodedSurfaces, InNsOwnUsersOscIsObeyedDuringAFloodFromRotatingPorts)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    testsupport::UserIds nobody;
    ASSERT_TRUE(testsupport::otherUser(nobody));
    ManySockets open(16000);
    if (open.fds.size() < 8000u)
        GTEST_SKIP() << "only " << open.fds.size() << " sockets could be opened";
    OSC osc;
    registerTestTree(osc);
    osc.setListenAddress(QHostAddress::LocalHost);
    std::vector<int> values;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) { values.push_back(v); });
    const int oscPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(oscPort, 0);
    osc.setReceivePort(oscPort);
    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer::setAllowedPeers({});
    EmberServer ember;
    const quint16 emberPort = listenOnFreePort(ember);
    ASSERT_NE(emberPort, 0);
    EmberConsumer consumer;
    ASSERT_TRUE(consumer.connectTo(emberPort));

    struct Case {
        const char* what;
        int sockets;
        uint32_t from;
    };
    const Case cases[] = {
        { "a fresh socket for each datagram", 0, INADDR_LOOPBACK },
        { "4,096 sockets in turn", 4096, INADDR_LOOPBACK },
        { "a fresh socket for each datagram from 192.0.2.1", 0, 0xC0000201 },
        { "4,096 sockets in turn from 192.0.2.1", 4096, 0xC0000201 },
    };
    constexpr int kCommands = 20;
    constexpr int kRate = 5000;
    lo_address own = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());
    for (const Case& c : cases) {
        testsupport::ForeignPeer flood;
        flood.setRotation(kRate, c.sockets);
        const testsupport::Source from { c.from };
        ASSERT_TRUE(flood.start(testsupport::ForeignPeer::Kind::UdpRotating, quint16(oscPort),
            serialised("/br/1/AudioIO/InputLevel", -9), &nobody, &from))
            << c.what;
        ASSERT_TRUE(flood.waitFor('c')) << c.what;
        ASSERT_TRUE(testsupport::waitUntil([&] { return flood.sent() >= kRate; }, kDeadlineMs)) << c.what;
        values.clear();
        const long sentBefore = flood.sent();
        QElapsedTimer took;
        took.start();
        for (int k = 1; k <= kCommands; ++k) {
            lo_send(own, "/br/1/AudioIO/InputLevel", "i", k);
            testsupport::pump(50);
        }
        consumer.clear();
        consumer.getDirectory({});
        EXPECT_TRUE(consumer.waitElements(1, kDeadlineMs)) << c.what;
        const long floodSent = flood.sent() - sentBefore;
        const qint64 floodMs = took.elapsed();
        EXPECT_TRUE(flood.reports().find('x') == std::string::npos) << c.what;
        flood.finish();
        // The marker: sent again until obeyed, as the queue may still be full when it comes.
        int waited = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (waited++ % 40 == 0)
                    lo_send(own, "/br/1/AudioIO/InputLevel", "i", 1000);
                return std::find(values.begin(), values.end(), 1000) != values.end();
            },
            kDeadlineMs))
            << c.what;
        int obeyed = 0;
        for (int k = 1; k <= kCommands; ++k)
            obeyed += std::count(values.begin(), values.end(), k) > 0 ? 1 : 0;
        EXPECT_GE(obeyed, kCommands - 1) << c.what << ": the flood sent about " << floodSent << " datagrams in "
                                         << floodMs << " ms";
        EXPECT_EQ(std::count(values.begin(), values.end(), -9), 0) << c.what << ": the flood was obeyed";
    }
    lo_address_free(own);
}

TEST(FloodedSurfacesNamespace, OwnUsersOscAndEmberAreAnswered)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    EXPECT_TRUE(testns::runWithAddress(
        "fld", "192.0.2.1/24", "FloodedSurfaces.InNsOwnUsersOscAndEmberAreAnswered*", transcript))
        << transcript;
}

TEST(FloodedSurfacesNamespace, OwnUsersOscIsObeyedDuringAFloodFromRotatingPorts)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    EXPECT_TRUE(testns::runWithAddress(
        "flr", "192.0.2.1/24", "FloodedSurfaces.InNsOwnUsersOscIsObeyedDuringAFloodFromRotatingPorts", transcript))
        << transcript;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
