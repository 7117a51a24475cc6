// The bridge against liblo's tools: oscsend commands instances over loopback, oscdump receives
// what the bridge sends to its targets.
#include "manager/osc/oscbridge.h"
#include "tests/common/qtwait.h"
#include "tests/common/testsupport.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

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

    // oscsend to the bridge, its event loop running meanwhile.
    bool oscsend(const QStringList& message)
    {
        QProcess p;
        p.start("oscsend", QStringList { "osc.udp://127.0.0.1:" + QString::number(port) } + message);
        if (!p.waitForStarted(10000))
            return false;
        return testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000) && p.exitCode() == 0;
    }

    std::string dir;
    int port = 0;
    OSC osc;
    std::vector<Command> commands;
};

TEST_F(OscPeers, OscsendSetsInputLevelOnOneAndOnEveryInstance)
{
    ASSERT_TRUE(oscsend({ "/br/1/AudioIO/InputLevel", "i", "-6" }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 1; }, 10000));
    EXPECT_EQ(commands[0].instance, 1);
    EXPECT_EQ(commands[0].qirapar, 0x40300);
    EXPECT_EQ(commands[0].value, -6);
    ASSERT_TRUE(oscsend({ "/br/*/AudioIO/InputLevel", "f", "-12.5" }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 2; }, 10000));
    EXPECT_EQ(commands[1].instance, -1);
    EXPECT_EQ(commands[1].value, -12);
    // Refused: a negative instance, a read-only element.
    ASSERT_TRUE(oscsend({ "/br/-1/AudioIO/InputLevel", "i", "3" }));
    ASSERT_TRUE(oscsend({ "/br/1/ConnectionInfo/Status", "i", "3" }));
    ASSERT_TRUE(oscsend({ "/br/0/Commands/Record", "T" }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands.size() == 3; }, 10000));
    EXPECT_EQ(commands[2].qirapar, 0x10500);
    EXPECT_EQ(commands[2].value, 1);
}

TEST_F(OscPeers, UnlistedSendersAreIgnored)
{
    osc.setAllowedSenders({ QHostAddress("192.0.2.1") });
    ASSERT_TRUE(oscsend({ "/br/1/AudioIO/InputLevel", "i", "-6" }));
    osc.setAllowedSenders({ QHostAddress::LocalHost });
    ASSERT_TRUE(oscsend({ "/br/1/AudioIO/InputLevel", "i", "-7" }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !commands.empty(); }, 10000));
    testsupport::pump(200);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, -7);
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
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
