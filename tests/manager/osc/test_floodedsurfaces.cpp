// A refused flood on one surface stalls none: another user floods the OSC bridge with commands
// from one socket while many UDP sockets are open (each look-up of the kernel's whole tables then
// costs more than a datagram's interval), and the manager's own user's OSC command (through
// liblo) and an Ember+ directory request are answered all the while, the flood never obeyed. A
// bridge that read until nothing is left stayed in its loop for the whole flood, past the
// deadlines here and the namespace's time limit.
#include "common/foreignpeer.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/ember/emberserver.h"
#include "manager/osc/oscbridge.h"
#include "tests/controller/netns.h"
#include "tests/manager/ember/emberconsumer.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <sys/resource.h>

#include <atomic>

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

} // namespace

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
    quint16 emberPort = 0;
    for (int attempt = 0; attempt < 20 && !emberPort; ++attempt) {
        const int p = testsupport::freePort(SOCK_STREAM);
        ember.emberSocketInit(p);
        if (ember.isListening())
            emberPort = quint16(p);
    }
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

TEST(FloodedSurfacesNamespace, OwnUsersOscAndEmberAreAnswered)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    EXPECT_TRUE(testns::runWithAddress("fld", "192.0.2.1/24", "FloodedSurfaces.InNs*", transcript)) << transcript;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
