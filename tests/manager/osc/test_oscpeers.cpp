// The bridge against liblo: a liblo sender commands instances over loopback (its socket stays
// open until the bridge has read it, so the bridge can tell whose it is), a sender of another
// user is not obeyed, and oscdump receives what the bridge sends to its targets.
#include "manager/osc/oscbridge.h"
#include "platform/peers/peerowner.h"
#include "tests/common/foreignpeer.h"
#include "tests/common/keptmessages.h"
#include "tests/common/qtwait.h"
#include "tests/common/testsupport.h"
#include "tests/controller/netns.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <lo/lo.h>

namespace
{

struct Command {
    int instance, qirapar, value;
    QByteArray data;
};

class OscPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::tempDir("brenva-osc");
        ASSERT_FALSE(dir.empty());
        registerTestTree(osc);
        osc.setListenAddress(QHostAddress::LocalHost);
        QObject::connect(&osc, &OSC::oscSendToInstance, [this](int n, int q, int v, const QByteArray& d) {
            commands.push_back({ n, q, v, d });
        });
        port = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(port, 0);
        osc.setReceivePort(port);
        ASSERT_EQ(osc.receivePort(), port);
    }

    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        g_warnings = nullptr;
        if (sender)
            lo_address_free(sender);
    }

    // The bridge's warnings from now on.
    void captureWarnings()
    {
        g_warnings = &warnings;
        qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& text) {
            if (t == QtWarningMsg && g_warnings)
                g_warnings->push_back(text);
        });
    }
    bool warned(const char* part)
    {
        return testsupport::waitUntil(
            [&] {
                for (const QString& w : warnings)
                    if (w.contains(part))
                        return true;
                return false;
            },
            10000);
    }
    std::vector<QString> warnings;
    static inline std::vector<QString>* g_warnings = nullptr;

    // One message through liblo from the one sender the test keeps.
    bool send(const char* path, const char* types, const char* arg = nullptr)
    {
        if (!sender)
            sender = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        lo_message m = lo_message_new();
        if (types[0] == 'i')
            lo_message_add_int32(m, std::atoi(arg));
        else if (types[0] == 'f')
            lo_message_add_float(m, float(std::atof(arg)));
        else if (types[0] == 's')
            lo_message_add_string(m, arg);
        else if (types[0] == 'T')
            lo_message_add_true(m);
        const int sent = lo_send_message(sender, path, m);
        lo_message_free(m);
        return sent > 0;
    }

    // The bytes liblo sends for a message of one int.
    static std::string serialised(const char* path, int value)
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

    lo_address sender = nullptr;

    std::string dir;
    int port = 0;
    OSC osc;
    std::vector<Command> commands;
};

TEST_F(OscPeers, LibloSenderSetsInputLevelOnOneAndOnEveryInstance)
{
    ASSERT_TRUE(send("/br/1/AudioIO/InputLevel", "i", "-6"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 1; }, 10000));
    EXPECT_EQ(commands[0].instance, 1);
    EXPECT_EQ(commands[0].qirapar, 0x40300);
    EXPECT_EQ(commands[0].value, -6);
    ASSERT_TRUE(send("/br/*/AudioIO/InputLevel", "f", "-12.5"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 2; }, 10000));
    EXPECT_EQ(commands[1].instance, -1);
    EXPECT_EQ(commands[1].value, -12);
    // Refused: a negative instance, a read-only element.
    ASSERT_TRUE(send("/br/-1/AudioIO/InputLevel", "i", "3"));
    ASSERT_TRUE(send("/br/1/ConnectionInfo/Status", "i", "3"));
    ASSERT_TRUE(send("/br/0/Commands/Record", "T"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 3; }, 10000));
    EXPECT_EQ(commands[2].qirapar, 0x10500);
    EXPECT_EQ(commands[2].value, 1);
}

TEST_F(OscPeers, UnlistedSendersAreIgnored)
{
    captureWarnings();
    osc.setAllowedSenders({ QHostAddress("192.0.2.1") });
    ASSERT_TRUE(send("/br/1/AudioIO/InputLevel", "i", "-6"));
    ASSERT_TRUE(warned("not allowed"));
    osc.setAllowedSenders({ QHostAddress::LocalHost });
    ASSERT_TRUE(send("/br/1/AudioIO/InputLevel", "i", "-7"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !commands.empty(); }, 10000));
    testsupport::pump(200);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, -7);
}

// A sender on loopback is a program of some user of this computer: only the manager's own user
// (and the allowed users) may command the instances.
TEST_F(OscPeers, SenderOfAnotherUserIsNotObeyed)
{
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    captureWarnings();
    {
        testsupport::ForeignPeer other;
        ASSERT_TRUE(other.start(
            testsupport::ForeignPeer::Kind::Udp, quint16(port), serialised("/br/1/AudioIO/InputLevel", -9), &nobody));
        EXPECT_TRUE(warned("of user nobody"));
    }
    EXPECT_TRUE(commands.empty());
    // Listed, the same user's sender is obeyed.
    osc.setAllowedUsers({ nobody.uid });
    {
        testsupport::ForeignPeer allowed;
        ASSERT_TRUE(allowed.start(
            testsupport::ForeignPeer::Kind::Udp, quint16(port), serialised("/br/1/AudioIO/InputLevel", -8), &nobody));
        ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 1; }, 10000));
        EXPECT_EQ(commands[0].value, -8);
    }
    osc.setAllowedUsers({});
    // A sender on loopback whose socket is gone cannot be told: not obeyed.
    osc.peerRule().setLookup([](auto, auto&, auto&) { return peerowner::Senders {}; });
    ASSERT_TRUE(send("/br/1/AudioIO/InputLevel", "i", "-7"));
    EXPECT_TRUE(warned("its user cannot be told"));
    EXPECT_EQ(commands.size(), 1u);
}

// A socket of the manager's user on the sender's port that could not have sent the datagram
// (IPv6-only: it sends no IPv4), or beside which another user can bind (address reuse), does not
// speak for the sender: another user's datagram from that port, its socket gone before the bridge
// reads, is not obeyed. The manager's own user still is.
TEST_F(OscPeers, SocketOfThisUserOnTheSendersPortCoversNobody)
{
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    const struct {
        const char* what;
        bool ipv6, reuse;
    } cases[] = { { "IPv6-only socket", true, false }, { "socket with address reuse", false, true } };
    for (const auto& c : cases) {
        commands.clear();
        uint16_t coverPort = 0;
        const int cover = testsupport::boundUdp(c.ipv6, true, c.reuse, coverPort);
        ASSERT_GE(cover, 0) << c.what;
        {
            testsupport::ForeignPeer other;
            const testsupport::Source from { INADDR_LOOPBACK, coverPort, c.reuse };
            ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Udp, quint16(port),
                serialised("/br/1/AudioIO/InputLevel", -9), &nobody, &from));
            ASSERT_TRUE(other.waitReport()) << c.what;
            ASSERT_EQ(other.reports(), "c") << c.what;
        }
        // The bridge reads in order: once the own user's command is there, the other's datagram
        // has been judged.
        {
            testsupport::ForeignPeer own;
            ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Udp, quint16(port),
                serialised("/br/1/AudioIO/InputLevel", -8), nullptr));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !commands.empty(); }, 10000)) << c.what;
        }
        ASSERT_EQ(commands.size(), 1u) << c.what;
        EXPECT_EQ(commands[0].value, -8) << c.what;
        ::close(cover);
    }
}

// Runs inside the namespace of OscPeersNamespace.SenderOnAnotherAddressOfThisComputer, where
// 192.0.2.1 is an address of this computer: a sender from there is a local program too. Another
// user's datagram from there, its socket gone before the bridge reads, is not obeyed; the
// manager's own user's is.
TEST_F(OscPeers, InNsSenderOnAnotherAddressOfThisComputer)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    testsupport::UserIds nobody;
    ASSERT_TRUE(testsupport::otherUser(nobody));
    captureWarnings();
    const testsupport::Source lan { 0xC0000201 };
    {
        testsupport::ForeignPeer other;
        ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Udp, quint16(port),
            serialised("/br/1/AudioIO/InputLevel", -9), &nobody, &lan));
        ASSERT_TRUE(other.waitReport());
        ASSERT_EQ(other.reports(), "c");
    }
    {
        testsupport::ForeignPeer own;
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Udp, quint16(port),
            serialised("/br/1/AudioIO/InputLevel", -8), nullptr, &lan));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !commands.empty(); }, 10000));
    }
    // Read in order: the other user's datagram came first and was not obeyed.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, -8);
    EXPECT_TRUE(warned("its user cannot be told"));
}

TEST(OscPeersNamespace, SenderOnAnotherAddressOfThisComputer)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    EXPECT_TRUE(testns::runWithAddress("osc", "192.0.2.1/24", "OscPeers.InNs*", transcript)) << transcript;
}

// Runs inside the namespace of OscPeersNamespace.SendSocketTakesALateListenAddress: the listen
// address is not up when the bridge starts (a service before the network), and comes up later.
// Nothing is sent from another address meanwhile; once it is up, the send socket is bound to it.
TEST(OscLateAddress, InNsSendSocketTakesTheListenAddressWhenItComesUp)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    const QHostAddress late("192.0.2.9");
    OSC osc;
    registerTestTree(osc);
    osc.setListenAddress(late);
    osc.setTarget(-1, "192.0.2.9", 9);
    osc.sendParameter(1, 0x40300, -6, nullptr);
    testsupport::pump(100);
    const auto boundTo = [&](const QHostAddress& a) {
        for (const QUdpSocket* s : osc.findChildren<QUdpSocket*>())
            if (s->state() == QAbstractSocket::BoundState && s->localAddress() == a)
                return true;
        return false;
    };
    EXPECT_FALSE(boundTo(QHostAddress::AnyIPv4)) << "sent from every address";
    EXPECT_FALSE(boundTo(QHostAddress::Any)) << "sent from every address";
    ASSERT_EQ(testpeer::run({ "ip", "addr", "add", "192.0.2.9/32", "dev", "lo" }), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return boundTo(late); }, 3 * OSC::kBindRetryMs + 5000));
    quint16 sendPort = 0;
    for (const QUdpSocket* s : osc.findChildren<QUdpSocket*>())
        sendPort = s->localPort();
    // What it sends comes from there.
    QUdpSocket target;
    ASSERT_TRUE(target.bind(late, 0));
    osc.setTarget(0, late.toString(), target.localPort());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            osc.sendParameter(1, 0x40300, -6, nullptr);
            testsupport::pump(50);
            return target.hasPendingDatagrams();
        },
        10000));
    EXPECT_EQ(target.receiveDatagram().senderAddress(), late);
    // As ss shows it.
    const std::string listing = "/tmp/osc-late-ss-" + std::to_string(getpid()) + ".txt";
    testpeer::run({ "ss", "-Hnua" }, 5, listing);
    std::ifstream in(listing);
    const std::string sockets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(listing.c_str());
    std::istringstream rows(sockets);
    std::string state, recvQ, sendQ, local, peer;
    std::vector<std::string> locals;
    while (rows >> state >> recvQ >> sendQ >> local >> peer)
        locals.push_back(local);
    EXPECT_NE(std::find(locals.begin(), locals.end(), "192.0.2.9:" + std::to_string(sendPort)), locals.end())
        << sockets;
    for (const std::string& l : locals)
        EXPECT_EQ(l.rfind("192.0.2.9:", 0), 0u) << "a socket on another address: " << sockets;
}

TEST(OscPeersNamespace, SendSocketTakesALateListenAddress)
{
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("osl");
    if (ns.name().empty())
        GTEST_SKIP() << "no network namespace can be made here (not root)";
    std::string transcript;
    EXPECT_EQ(ns.runSelf("OscLateAddress.InNs*", 60, &transcript), 0) << transcript;
    EXPECT_NE(transcript.find("[       OK ]"), std::string::npos) << transcript;
}

// Runs inside the namespace of OscPeersNamespace.SendFailureIsLogged: the listen address goes
// away after the send socket was bound to it, and what cannot be sent any more is logged.
TEST(OscGoneAddress, InNsSendFromAnAddressThatWentAwayIsLogged)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    const QHostAddress address("192.0.2.9");
    ASSERT_EQ(testpeer::run({ "ip", "addr", "add", "192.0.2.9/32", "dev", "lo" }), 0);
    OSC osc;
    registerTestTree(osc);
    osc.setListenAddress(address);
    QUdpSocket target;
    ASSERT_TRUE(target.bind(address, 0));
    osc.setTarget(-1, address.toString(), target.localPort());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            osc.sendParameter(1, 0x40300, -6, nullptr);
            testsupport::pump(50);
            return target.hasPendingDatagrams();
        },
        10000));
    KeptMessages warnings(QtWarningMsg);
    ASSERT_EQ(testpeer::run({ "ip", "addr", "del", "192.0.2.9/32", "dev", "lo" }), 0);
    osc.sendParameter(1, 0x40300, -7, nullptr);
    const QString line = QStringLiteral("OSC send to 192.0.2.9 %1 from 192.0.2.9 failed").arg(target.localPort());
    EXPECT_TRUE(warnings.texts.join('\n').contains(line)) << warnings.texts.join('\n').toStdString();
}

TEST(OscPeersNamespace, SendFailureIsLogged)
{
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("osg");
    if (ns.name().empty())
        GTEST_SKIP() << "no network namespace can be made here (not root)";
    std::string transcript;
    EXPECT_EQ(ns.runSelf("OscGoneAddress.InNs*", 60, &transcript), 0) << transcript;
    EXPECT_NE(transcript.find("[       OK ]"), std::string::npos) << transcript;
}

TEST_F(OscPeers, OscdumpReceivesChangedValues)
{
    const int dumpPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(dumpPort, 0);
    testsupport::ChildProcess dump;
    ASSERT_TRUE(dump.start({ "oscdump", "-L", std::to_string(dumpPort) }, dir + "/dump.txt", 60));
    ASSERT_TRUE(testsupport::waitPort("0.0.0.0", dumpPort, 15000)) << dump.log();
    osc.setTarget(-1, "localhost", dumpPort);
    const char meters[8] = { 10, 20, 30, 40, 50, 60, 0, 0 };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            osc.sendParameter(2, 0x40300, -6, nullptr);
            osc.sendParameter(2, 0x500, 0, "Studio B");
            osc.sendParameter(2, 0x20800, 8, meters);
            osc.sendParameter(2, 0x10000, 0, nullptr); // a command: never sent
            testsupport::pump(100);
            const std::string log = dump.log();
            return log.find("/br/2/AudioIO/InputLevel i -6") != std::string::npos
                && log.find("/br/2/identity/name s \"Studio B\"") != std::string::npos
                && log.find("/br/2/ConnectionInfo/LiveVuvalues b") != std::string::npos;
        },
        20000))
        << dump.log();
    EXPECT_EQ(dump.log().find("Commands"), std::string::npos);
    // Sent from the listen address, not from every address of the computer.
    const auto sockets = osc.findChildren<QUdpSocket*>();
    ASSERT_EQ(sockets.size(), 2);
    for (const QUdpSocket* s : sockets)
        EXPECT_EQ(s->localAddress(), QHostAddress(QHostAddress::LocalHost));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
