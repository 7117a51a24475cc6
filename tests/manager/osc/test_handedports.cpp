// A port passes from another user to the manager's own user: the other user's datagram to the OSC
// bridge, or connection to an Ember+ provider, is refused; once its socket is closed, the own user
// takes the very same port and is obeyed, every time. A refusal kept for the port's address and
// number, and not for the socket it was about, refused the own user for its while (a UDP port is
// anybody's once closed, and Linux hands the next outgoing TCP port to whichever user connects).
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

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <algorithm>
#include <set>

namespace
{

constexpr int kRounds = 5;
constexpr int kDeadlineMs = 20000;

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

// Runs inside the namespace of HandedPortsNamespace.OwnUserObeyedOnAPortAnotherUserHeldBefore:
// the ports chosen are nobody else's there.
TEST(HandedPorts, InNsOwnUserObeyedOnAPortAnotherUserHeldBefore)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    testsupport::UserIds nobody;
    ASSERT_TRUE(testsupport::otherUser(nobody));

    // UDP: the OSC bridge. The kernel's answers are the real ones, watched for the other user's.
    OSC osc;
    registerTestTree(osc);
    osc.setListenAddress(QHostAddress::LocalHost);
    std::vector<int> values;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) { values.push_back(v); });
    const int oscPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(oscPort, 0);
    osc.setReceivePort(oscPort);
    std::set<uint16_t> seenOfNobody;
    osc.peerRule().setLookup(
        [&](peerowner::Transport t, const peerowner::Endpoint& peer, const peerowner::Endpoint& self) {
            const peerowner::Senders s = peerowner::senders(t, peer, self);
            if (std::find(s.users.begin(), s.users.end(), nobody.uid) != s.users.end())
                seenOfNobody.insert(peer.port);
            return s;
        });
    for (int round = 1; round <= kRounds; ++round) {
        const int port = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(port, 0);
        const testsupport::Source from { INADDR_LOOPBACK, uint16_t(port) };
        {
            testsupport::ForeignPeer other;
            ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Udp, quint16(oscPort),
                serialised("/br/1/AudioIO/InputLevel", -9), &nobody, &from));
            ASSERT_TRUE(other.waitFor('c')) << other.reports();
            ASSERT_TRUE(testsupport::waitUntil([&] { return seenOfNobody.count(uint16_t(port)) > 0; }, kDeadlineMs))
                << "UDP round " << round;
        }
        // Closed: the port is free for anybody, and the own user takes it.
        testsupport::ForeignPeer own;
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Udp, quint16(oscPort),
            serialised("/br/1/AudioIO/InputLevel", round), nullptr, &from));
        ASSERT_TRUE(own.waitFor('c')) << "UDP round " << round << ": " << own.reports();
        const bool obeyed = testsupport::waitUntil(
            [&] { return std::find(values.begin(), values.end(), round) != values.end(); }, kDeadlineMs);
        EXPECT_TRUE(obeyed) << "UDP round " << round << ": the own user on the port nobody held before was not obeyed";
        if (!obeyed)
            break; // the rounds left would fail alike, each after its deadline
    }
    EXPECT_EQ(std::count(values.begin(), values.end(), -9), 0) << "the other user was obeyed";

    // TCP: an Ember+ provider. Each refused connection is reset, so that the port is free at once.
    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer::setAllowedPeers({});
    EmberServer ember;
    const quint16 emberPort = listenOnFreePort(ember);
    ASSERT_NE(emberPort, 0);
    const ember::Bytes askRoot = g::singleMessage([&](ember::ber::Writer& w) {
        g::writeCommand(w, g::Command { g::CommandGetDirectory, g::MaskAll, std::nullopt });
    });
    const std::string ask(askRoot.begin(), askRoot.end());
    for (int round = 1; round <= kRounds; ++round) {
        const int port = testsupport::freePort(SOCK_STREAM);
        ASSERT_GT(port, 0);
        // Address reuse lets the own user bind over what the other's closed connection may leave.
        const testsupport::Source from { INADDR_LOOPBACK, uint16_t(port), true };
        {
            testsupport::ForeignPeer other;
            ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Tcp, emberPort, ask, &nobody, &from));
            ASSERT_TRUE(testsupport::waitUntil([&] { return other.reported('e') || other.reported('x'); }, kDeadlineMs))
                << other.reports();
            EXPECT_EQ(other.reports(), "ce") << "TCP round " << round << ": connected, then closed without an answer";
        }
        testsupport::ForeignPeer own;
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Tcp, emberPort, ask, nullptr, &from));
        EXPECT_TRUE(testsupport::waitUntil([&] { return own.reported('d') || own.reported('e'); }, kDeadlineMs))
            << own.reports();
        EXPECT_EQ(own.reports(), "cd") << "TCP round " << round
                                       << ": the own user on the port nobody held before was not answered";
        if (own.reports() != "cd")
            break;
    }
}

TEST(HandedPortsNamespace, OwnUserObeyedOnAPortAnotherUserHeldBefore)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    EXPECT_TRUE(testns::runWithAddress("hnd", "192.0.2.1/24", "HandedPorts.InNs*", transcript)) << transcript;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
