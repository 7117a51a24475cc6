// The agent against net-snmp's tools: snmpget and snmpset ask it over loopback, snmptrapd
// catches its traps. A stand-in for the manager holds two instances.
#include "controller/netns.h"
#include "manager/snmp/snmpagent.h"
#include "tests/common/looptool.h"
#include "tests/common/qtwait.h"
#include "tests/common/testsupport.h"
#include "tests/manager/snmp/ber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace
{

QElapsedTimer started()
{
    QElapsedTimer t;
    t.start();
    return t;
}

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
        return testsupport::runLoopTool(program, args, QString::fromStdString(dir));
    }

    QStringList common(const char* community, const char* version = "-v1") const
    {
        return { version, "-c", community, "-On", "-t", "1", "-r", "1", QStringLiteral("127.0.0.1:%1").arg(port) };
    }

    std::string dir;
    int port = 0;
    QElapsedTimer beforeAgent = started();
    SNMP agent;
    QElapsedTimer afterAgent = started();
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

// What the agent does not serve or cannot write is answered with an error, so that every tool
// ends at once with the reason instead of waiting out its retries.
TEST_F(SnmpPeers, ToolsEndAtOnceWithTheReasonOfARefusal)
{
    struct Case {
        const char* what;
        QString program;
        QStringList args;
        const char* reason;
    };
    const QString unknown = ".1.3.6.1.2.1.2.1.0";
    const QString call = ".1.3.6.1.4.1.39517.32.0.6";
    const Case cases[] = {
        { "set of an unknown object", "snmpset",
            common("brenva-write") << unknown << "i"
                                   << "1",
            "(noSuchName)" },
        { "set of a text", "snmpset",
            common("brenva-write") << call << "s"
                                   << "1",
            "(badValue)" },
        { "walk", "snmpwalk", common("brenva-read") << ".1.3.6.1.4.1.39517.32", "(genError)" },
        { "v2c get", "snmpget", common("brenva-read", "-v2c") << ".1.3.6.1.2.1.1.1.0", "(genError)" },
        { "v2c walk", "snmpwalk", common("brenva-read", "-v2c") << ".1.3.6.1.4.1.39517.32", "(genError)" },
        { "v2c bulk walk", "snmpbulkwalk", common("brenva-read", "-v2c") << ".1.3.6.1.4.1.39517.32", "(genError)" },
    };
    for (const Case& c : cases) {
        auto [rc, out] = tool(c.program, c.args);
        EXPECT_NE(rc, 0) << c.what << ": " << out.toStdString();
        EXPECT_TRUE(out.contains(c.reason)) << c.what << ": " << out.toStdString();
        EXPECT_FALSE(out.contains("Timeout")) << c.what << ": " << out.toStdString();
    }
    EXPECT_TRUE(manager.calls.empty());
}

TEST_F(SnmpPeers, SysUpTimeIsTheTimeSinceTheAgentStarted)
{
    // Some time passes, whatever the clock of the day says.
    testsupport::waitUntil([&] { return afterAgent.elapsed() >= 200; }, 10000);
    const qint64 low = afterAgent.elapsed() / 10;
    auto [rc, out] = tool("snmpget", common("brenva-read") << ".1.3.6.1.2.1.1.3.0");
    const qint64 high = beforeAgent.elapsed() / 10 + 1; // hundredths of a second
    ASSERT_EQ(rc, 0) << out.toStdString();
    const QRegularExpressionMatch m = QRegularExpression("Timeticks: \\((\\d+)\\)").match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_GE(m.captured(1).toLongLong(), low) << out.toStdString();
    EXPECT_LE(m.captured(1).toLongLong(), high) << out.toStdString();
}

namespace
{

std::atomic<int> g_messages { 0 };
void countMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
    ++g_messages;
}

// Points this process's stderr at a file while it lives.
struct StderrToFile {
    explicit StderrToFile(const std::string& path)
    {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
    int saved = -1;
};

} // namespace

// Anyone who reaches the receive port may send anything: none of it reaches stderr or the log.
TEST_F(SnmpPeers, MalformedDatagramsReachNeitherStderrNorTheLog)
{
    const auto binding = [](const QByteArray& value) {
        return ber::tlv(0x30, ber::oid({ 1, 3, 6, 1, 2, 1, 1, 1, 0 }) + value);
    };
    const auto withBindings = [](const QByteArray& community, const QByteArray& list) {
        const QByteArray pdu
            = ber::tlv(0xA0, ber::integer(1) + ber::integer(0) + ber::integer(0) + ber::tlv(0x30, list));
        return ber::tlv(0x30, ber::integer(0) + ber::tlv(0x04, community) + pdu);
    };
    // Values of types no SNMP message has, broken lengths, and noise; without a community and
    // with the one the agent knows.
    std::vector<QByteArray> hostile;
    std::mt19937 random(1157);
    for (int i = 0; hostile.size() < 1000; ++i) {
        const QByteArray community = i % 2 ? "brenva-read" : "guess";
        switch (i % 5) {
        case 0:
            hostile.push_back(withBindings(community, binding(ber::tlv(uint8_t(0x48 + i % 40), "x"))));
            break;
        case 1:
            hostile.push_back(withBindings(community, binding(QByteArray("\x02\x09", 2) + QByteArray(9, '\x7F'))));
            break;
        case 2:
            hostile.push_back(withBindings(community, binding(QByteArray("\x06\x03\x2B\xFF\xFF", 5))));
            break;
        case 3:
            hostile.push_back(withBindings(community, QByteArray("\x30\x84\x7F\xFF\xFF\xFF", 6)));
            break;
        default: {
            QByteArray noise(int(random() % 200) + 1, '\0');
            for (char& c : noise)
                c = char(random());
            hostile.push_back(noise);
            break;
        }
        }
    }
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    // A good request after each batch: once it is answered, the batch before it was read.
    const QByteArray good = withBindings("brenva-read", binding(ber::null()));
    int answered = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countMessage);
    g_messages = 0;
    {
        StderrToFile redirect(dir + "/stderr.txt");
        for (size_t i = 0; i < hostile.size(); i += 100) {
            for (size_t j = i; j < i + 100 && j < hostile.size(); ++j)
                peer.writeDatagram(hostile[j], QHostAddress::LocalHost, quint16(port));
            peer.writeDatagram(good, QHostAddress::LocalHost, quint16(port));
            const bool back = testsupport::waitUntil([&] { return peer.hasPendingDatagrams(); }, 10000);
            while (peer.hasPendingDatagrams()) {
                peer.receiveDatagram();
                ++answered;
            }
            if (!back)
                break;
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(answered, 10);
    std::ifstream written(dir + "/stderr.txt");
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "");
    EXPECT_EQ(g_messages.load(), 0);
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

// A trap receiver on another computer: the agent's computer and the receiver's are two network
// namespaces joined by a veth pair. The agent listens on loopback, as it does by default; its
// traps still leave, from the address of the route to the receiver.
TEST(SnmpTrapsAcrossComputers, ReachAReceiverOnAnotherComputerFromALoopbackAgent)
{
    constexpr const char* kTrapLogEnv = "BRENVA_TEST_TRAP_LOG";
    constexpr int kTrapPort = 16162;
    if (testns::inChild()) {
        // The agent's computer.
        const char* trapLog = std::getenv(kTrapLogEnv);
        if (!trapLog)
            return;
        SNMP agent;
        for (uint id : { 2u, 3u, 4u, 5u, 7u })
            agent.addVariable(id, true);
        ASSERT_EQ(agent.listenAddress(), QHostAddress(QHostAddress::LocalHost));
        agent.setTrapTarget(-1, "10.77.0.2");
        agent.setTrapPort(kTrapPort);
        agent.setInstanceNumber(1);
        agent.setVB(5, "Studio B");
        const auto caught = [&] {
            std::ifstream in(trapLog);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("Studio B") != std::string::npos;
        };
        // snmptrapd may still be reading its set-up: send until it logs.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                if (caught())
                    return true;
                agent.sendTrap();
                testsupport::pump(100);
                return false;
            },
            15000));
        return;
    }
    testns::NetNs agentSide("sa"), receiverSide("sr");
    if (agentSide.name().empty() || receiverSide.name().empty())
        GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_EQ(testpeer::run({ "ip", "link", "add", "vsa", "netns", agentSide.name(), "type", "veth", "peer", "name",
                  "vsr", "netns", receiverSide.name() }),
        0);
    ASSERT_EQ(agentSide.ip({ "addr", "add", "10.77.0.1/30", "dev", "vsa" }), 0);
    ASSERT_EQ(receiverSide.ip({ "addr", "add", "10.77.0.2/30", "dev", "vsr" }), 0);
    ASSERT_EQ(agentSide.ip({ "link", "set", "vsa", "up" }), 0);
    ASSERT_EQ(receiverSide.ip({ "link", "set", "vsr", "up" }), 0);

    const std::string dir = testpeer::tempDir("brenva-traps");
    std::ofstream(dir + "/snmptrapd.conf") << "authCommunity log vornix\n";
    const std::string log = dir + "/traps.log";
    testpeer::Peer trapd;
    ASSERT_TRUE(receiverSide.start(trapd,
        { "env", "SNMP_PERSISTENT_DIR=" + dir + "/persist", "MIBS=", "HOME=" + dir, "snmptrapd", "-f", "-Lo", "-C",
            "-c", dir + "/snmptrapd.conf", "-On", "udp:10.77.0.2:" + std::to_string(kTrapPort) },
        log));
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            return receiverSide.exec(
                       { "sh", "-c", "ss -Hlun 'sport = :" + std::to_string(kTrapPort) + "' | grep -q ." })
                == 0;
        },
        15000))
        << trapd.log();

    setenv(kTrapLogEnv, log.c_str(), 1);
    std::string text;
    const int rc = agentSide.runSelf("SnmpTrapsAcrossComputers.*", 40, &text);
    unsetenv(kTrapLogEnv);
    const std::string traps = trapd.log();
    EXPECT_EQ(rc, 0) << text << traps;
    EXPECT_NE(traps.find(".1.3.6.1.4.1.39517.32.1.5 = STRING: \"Studio B\""), std::string::npos) << traps;
    // From the agent computer's address on the link, not from its loopback.
    EXPECT_NE(traps.find("[10.77.0.1]"), std::string::npos) << traps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
