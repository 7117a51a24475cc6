// The agent against net-snmp's tools: snmpget and snmpset ask it over loopback, snmptrapd
// catches its traps. A stand-in for the manager holds two instances.
#include "manager/snmp/snmpagent.h"
#include "tests/common/qtwait.h"
#include "tests/common/testsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace
{

struct StandInManager {
    std::map<uint, QByteArray> names { { 0, "Studio A" }, { 1, "Studio B" } };
    std::vector<std::pair<uint, uint>> calls; // instance, value written to variable 6
};

class SnmpPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::tempDir("brenva-snmp");
        ASSERT_FALSE(dir.empty());
        port = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(port, 0);
        for (uint id : { 2u, 3u, 4u, 5u, 7u })
            agent.addVariable(id, true);
        agent.addVariable(6, false);
        agent.setVB(SNMP::kVarDescription, "BrenvaManager");
        agent.setCommunities("brenva-read", "brenva-write");
        QObject::connect(&agent, &SNMP::getValue, [this](uint n, uint id) {
            if (id == 5)
                agent.setVB(5, manager.names.count(n) ? manager.names[n].constData() : "");
        });
        QObject::connect(&agent, &SNMP::setValue, [this](uint n, uint id, uint value) {
            if (id == 6 && manager.names.count(n)) {
                manager.calls.emplace_back(n, value);
                agent.setVB(6, int(value));
            }
        });
        agent.setReceivePort(port);
        ASSERT_EQ(agent.receivePort(), port);
    }

    // Runs a net-snmp tool while the agent's event loop goes on; its exit code and output.
    std::pair<int, QString> tool(const QString& program, const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SNMP_PERSISTENT_DIR", QString::fromStdString(dir + "/persist"));
        env.insert("MIBS", "");
        env.insert("HOME", QString::fromStdString(dir));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return { -1, "not started" };
        testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
            return { -1, "hung" };
        }
        return { p.exitCode(), QString::fromLocal8Bit(p.readAll()) };
    }

    QStringList common(const char* community) const
    {
        return { "-v1", "-c", community, "-On", "-t", "1", "-r", "1", QStringLiteral("127.0.0.1:%1").arg(port) };
    }

    std::string dir;
    int port = 0;
    SNMP agent;
    StandInManager manager;
};

TEST_F(SnmpPeers, SnmpgetReadsOneInstanceAndTheSystemDescription)
{
    auto [rc, out] = tool("snmpget",
        common("brenva-read") << ".1.3.6.1.4.1.39517.32.1.5"
                              << ".1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(".1.3.6.1.4.1.39517.32.1.5 = STRING: \"Studio B\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("= STRING: \"BrenvaManager\"")) << out.toStdString();
}

TEST_F(SnmpPeers, SnmpsetAcceptsAndEndsACallOnOneInstance)
{
    auto [rc, out] = tool("snmpset",
        common("brenva-write") << ".1.3.6.1.4.1.39517.32.0.6"
                               << "i"
                               << "1");
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(".1.3.6.1.4.1.39517.32.0.6 = INTEGER: 1")) << out.toStdString();
    std::tie(rc, out) = tool("snmpset",
        common("brenva-write") << ".1.3.6.1.4.1.39517.32.0.6"
                               << "i"
                               << "0");
    EXPECT_EQ(rc, 0) << out.toStdString();
    ASSERT_EQ(manager.calls.size(), 2u);
    EXPECT_EQ(manager.calls[0], std::make_pair(0u, 1u));
    EXPECT_EQ(manager.calls[1], std::make_pair(0u, 0u));
    // The value written is read back.
    std::tie(rc, out) = tool("snmpget", common("brenva-read") << ".1.3.6.1.4.1.39517.32.0.6");
    EXPECT_TRUE(out.contains("= INTEGER: 0")) << out.toStdString();
}

TEST_F(SnmpPeers, WrongCommunitiesGetNoAnswer)
{
    auto [rc, out] = tool("snmpget", common("public") << ".1.3.6.1.2.1.1.1.0");
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("Timeout")) << out.toStdString();
    // The read community may not write.
    std::tie(rc, out) = tool("snmpset",
        common("brenva-read") << ".1.3.6.1.4.1.39517.32.0.6"
                              << "i"
                              << "1");
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(manager.calls.empty());
}

TEST_F(SnmpPeers, SnmptrapdCatchesATrap)
{
    const int trapPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(trapPort, 0);
    {
        std::ofstream conf(dir + "/snmptrapd.conf");
        conf << "authCommunity log vornix\n";
    }
    testsupport::ChildProcess trapd;
    testsupport::ChildProcess::Launch l;
    l.outPath = dir + "/traps.log";
    l.limitSec = 60;
    l.env = { "SNMP_PERSISTENT_DIR=" + dir + "/persist", "MIBS=", "HOME=" + dir };
    ASSERT_TRUE(trapd.launch({ "snmptrapd", "-f", "-Lo", "-C", "-c", dir + "/snmptrapd.conf", "-On",
                                 "udp:127.0.0.1:" + std::to_string(trapPort) },
        l));
    ASSERT_TRUE(testsupport::waitPort("127.0.0.1", trapPort, 15000)) << trapd.log();
    agent.setTrapTarget(-1, "127.0.0.1");
    agent.setTrapPort(trapPort);
    agent.setInstanceNumber(1);
    agent.setVB(SNMP::kVarUpTime, 4321);
    agent.setVB(SNMP::kVarAgentAddress, int(0x7F000001));
    agent.setVB(2, 0);
    agent.setVB(3, "Stand by");
    agent.setVB(5, "Studio B");
    // snmptrapd may still be reading its set-up when the port opens: send until it logs.
    const bool caught = testsupport::waitUntil(
        [&] {
            if (trapd.log().find("Studio B") != std::string::npos)
                return true;
            agent.sendTrap();
            testsupport::pump(100);
            return false;
        },
        20000);
    const std::string log = trapd.log();
    ASSERT_TRUE(caught) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.39517.32.1"), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.39517.32.1.3 = STRING: \"Stand by\""), std::string::npos) << log;
    EXPECT_NE(log.find("Enterprise Specific Trap (1)"), std::string::npos) << log;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
