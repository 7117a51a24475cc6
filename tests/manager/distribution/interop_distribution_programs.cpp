// Two real Brenva programs behind the manager, watched and driven through the distribution:
// a liblo sender sets the input level of one and of every instance and oscdump sees the level come
// back in their status; snmpget reads an instance's name, snmpset reaches it, snmptrapd catches
// the traps of their status changes.
#include "common/keptmessages.h"
#include "common/looptool.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "ipc/secrets.h"
#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/osc/oscbridge.h"
#include "manager/snmp/snmpagent.h"
#include "tests/manager/osc/osctree.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <fstream>

using testsupport::runLoopTool;
using testsupport::waitUntil;

namespace
{

QString g_binary;

// The programs' home, data and configuration folders and key store all in home.
void useHome(const QString& home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    setKeyStoreFile(home + "/installation.key");
}

// snmptrapd logging the traps that come to trapPort in home/traps.log, once it listens.
::testing::AssertionResult startTrapd(testsupport::ChildProcess& trapd, const QString& home, int trapPort)
{
    {
        std::ofstream conf((home + "/snmptrapd.conf").toStdString());
        conf << "authCommunity log vornix\n";
    }
    testsupport::ChildProcess::Launch l;
    l.outPath = (home + "/traps.log").toStdString();
    l.limitSec = 240;
    l.env = { "SNMP_PERSISTENT_DIR=" + home.toStdString() + "/persist", "MIBS=" };
    if (!trapd.launch({ "snmptrapd", "-f", "-Lo", "-C", "-c", (home + "/snmptrapd.conf").toStdString(), "-On",
                          "udp:127.0.0.1:" + std::to_string(trapPort) },
            l))
        return ::testing::AssertionFailure() << "snmptrapd did not start";
    if (!testsupport::waitPort("127.0.0.1", trapPort, 15000))
        return ::testing::AssertionFailure() << trapd.log();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(DistributionPrograms, OscAndSnmpDriveAndWatchTwoInstances)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    useHome(home);

    const int oscPort = testsupport::freePort(SOCK_DGRAM);
    const int dumpPort = testsupport::freePort(SOCK_DGRAM);
    const int snmpPort = testsupport::freePort(SOCK_DGRAM);
    const int trapPort = testsupport::freePort(SOCK_DGRAM);
    const int emberA = testsupport::freePort(SOCK_STREAM);
    const int emberB = testsupport::freePort(SOCK_STREAM);
    ASSERT_TRUE(oscPort && dumpPort && snmpPort && trapPort && emberA && emberB);

    testsupport::ChildProcess dump, trapd;
    ASSERT_TRUE(dump.start({ "oscdump", "-L", std::to_string(dumpPort) }, (home + "/dump.txt").toStdString(), 240));
    ASSERT_TRUE(startTrapd(trapd, home, trapPort));
    ASSERT_TRUE(testsupport::waitPort("0.0.0.0", dumpPort, 15000)) << dump.log();

    const QString a = makeSettings(home, "A");
    const QString b = makeSettings(home, "B");
    const QString file = home + "/studio.brma";
    {
        QSettings c(file, QSettings::IniFormat);
        const std::pair<QString, int> entries[] = { { a, emberA }, { b, emberB } };
        for (int i = 0; i < 2; ++i)
            writeInstance(c, i, entries[i].first, g_binary, entries[i].second, 60);
        c.setValue("OSC/ReceivePort", oscPort);
        c.setValue("OSC/ListenAddress", "127.0.0.1");
        c.setValue("OSC/AllowedSenders", "127.0.0.1");
        c.setValue("OSC/TargetIP", "127.0.0.1");
        c.setValue("OSC/TargetPort", dumpPort);
        c.setValue("SNMP/ReceivePort", snmpPort);
        c.setValue("SNMP/TrapSendPort", trapPort);
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/eReadCommunity", encryptSecretString("brenva-read"));
        c.setValue("SNMP/eWriteCommunity", encryptSecretString("brenva-write"));
    }

    QSettings global(home + "/BrenvaManager.ini", QSettings::IniFormat);
    Manager::Options o;
    o.global = &global;
    o.ownExecutable = home + "/brenva-manager-service";
    auto manager = std::make_unique<Manager>(o);
    auto distribution = std::make_unique<ParameterDistribution>(*manager, [](OSC& osc) { registerTestTree(osc); });
    manager->openConfiguration(file);
    ASSERT_NE(distribution->osc(), nullptr);
    ASSERT_EQ(distribution->osc()->receivePort(), oscPort);
    ASSERT_NE(distribution->snmp(), nullptr);
    ASSERT_EQ(distribution->snmp()->receivePort(), snmpPort);

    const InstanceKey ka = Manager::instanceKey(a), kb = Manager::instanceKey(b);
    const auto linked = [&](InstanceKey k) {
        const ManagedInstance* i = manager->findInstance(k);
        return i && i->pipeId != 0 && i->inactivityCounter >= 0 && i->cache.statusCode != -4;
    };
    ASSERT_TRUE(waitUntil([&] { return linked(ka) && linked(kb); }, 90000));
    ASSERT_EQ(manager->findInstance(kb)->InstanceNumber, 1);

    // One instance: its level changes and comes back to the OSC target.
    // liblo's sender keeps its socket while the bridge reads: a loopback peer is admitted only
    // while its socket's owner can be told (oscsend's is gone by then).
    lo_address sender = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());
    ASSERT_TRUE(sender);
    const auto oscFree = qScopeGuard([&] { lo_address_free(sender); });
    ASSERT_GT(lo_send(sender, "/br/1/AudioIO/InputLevel", "i", -6), 0);
    EXPECT_TRUE(waitUntil([&] { return manager->findInstance(kb)->cache.inputLevel == -6; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return dump.log().find("/br/1/AudioIO/InputLevel i -6") != std::string::npos; }, 20000))
        << dump.log();
    EXPECT_NE(manager->findInstance(ka)->cache.inputLevel, -6);
    // Every instance.
    ASSERT_GT(lo_send(sender, "/br/*/AudioIO/InputLevel", "i", -9), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string log = dump.log();
            return log.find("/br/0/AudioIO/InputLevel i -9") != std::string::npos
                && log.find("/br/1/AudioIO/InputLevel i -9") != std::string::npos;
        },
        20000))
        << dump.log();

    // SNMP: the name of instance 1, a write with the right community, none with a wrong one.
    const QString agent = "127.0.0.1:" + QString::number(snmpPort);
    auto [rc, out] = runLoopTool("snmpget",
        { "-v1", "-c", "brenva-read", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.1.5" }, home);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("= STRING: \"Studio B\"")) << out.toStdString();
    std::tie(rc, out) = runLoopTool("snmpset",
        { "-v1", "-c", "brenva-write", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.1.6", "i", "0" },
        home);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("= INTEGER: 0")) << out.toStdString();
    std::tie(rc, out) = runLoopTool(
        "snmpget", { "-v1", "-c", "public", "-On", "-t", "1", "-r", "0", agent, ".1.3.6.1.4.1.39517.32.1.5" }, home);
    EXPECT_NE(rc, 0) << out.toStdString();

    // The traps of their status changes reached snmptrapd.
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string log = trapd.log();
            return log.find(".1.3.6.1.4.1.39517.32.0.5 = STRING: \"Studio A\"") != std::string::npos
                && log.find(".1.3.6.1.4.1.39517.32.1.5 = STRING: \"Studio B\"") != std::string::npos;
        },
        20000))
        << trapd.log();

    distribution.reset();
    manager.reset();
}

// A program that ends at once, queued before a real one: the real one runs; the other is tried
// again and again and reported down on its row, in its SNMP status and row text, by trap and in
// the log.
TEST(DistributionPrograms, ProgramThatEndsAtStartIsReportedAndBlocksNobody)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    useHome(home);

    const int snmpPort = testsupport::freePort(SOCK_DGRAM);
    const int trapPort = testsupport::freePort(SOCK_DGRAM);
    const int emberA = testsupport::freePort(SOCK_STREAM);
    const int emberB = testsupport::freePort(SOCK_STREAM);
    ASSERT_TRUE(snmpPort && trapPort && emberA && emberB);
    testsupport::ChildProcess trapd;
    ASSERT_TRUE(startTrapd(trapd, home, trapPort));

    const QString a = makeSettings(home, "A");
    const QString b = makeSettings(home, "B");
    const QString file = home + "/studio.brma";
    {
        QSettings c(file, QSettings::IniFormat);
        writeInstance(c, 0, a, "/bin/false", emberA, 3);
        writeInstance(c, 1, b, g_binary, emberB, 60);
        c.setValue("SNMP/ReceivePort", snmpPort);
        c.setValue("SNMP/TrapSendPort", trapPort);
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/eReadCommunity", encryptSecretString("brenva-read"));
    }
    QSettings global(home + "/BrenvaManager.ini", QSettings::IniFormat);
    Manager::Options o;
    o.global = &global;
    o.ownExecutable = home + "/brenva-manager-service";
    KeptMessages warnings(QtWarningMsg);
    auto manager = std::make_unique<Manager>(o);
    auto distribution = std::make_unique<ParameterDistribution>(*manager, [](OSC& osc) { registerTestTree(osc); });
    QSignalSpy rows(manager.get(), &Manager::StatusUpdate);
    QSignalSpy messages(manager.get(), &Manager::StatusMessage);
    manager->openConfiguration(file);

    const InstanceKey ka = Manager::instanceKey(a), kb = Manager::instanceKey(b);
    ASSERT_TRUE(waitUntil(
        [&] {
            const ManagedInstance* i = manager->findInstance(kb);
            return i && i->pipeId != 0 && i->inactivityCounter >= 0 && i->cache.statusCode != -4;
        },
        90000));
    // Tried again.
    const auto starts = [&] {
        int n = 0;
        for (const auto& m : messages)
            n += m.at(0).toString() == "processStarted: " + a;
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return starts() >= 2; }, 30000)) << starts();
    EXPECT_EQ(manager->findInstance(ka)->inactivityCounter, -1);
    // Its row.
    bool downRow = false;
    for (const auto& r : rows)
        downRow |= r.at(0).toInt() == 0 && r.at(1).toString().contains(":;Down...:;Start again in ");
    EXPECT_TRUE(downRow);
    // Its SNMP status and row text, read by snmpget.
    const QString agent = "127.0.0.1:" + QString::number(snmpPort);
    auto [rc, out] = runLoopTool("snmpget",
        { "-v1", "-c", "brenva-read", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.0.2",
            ".1.3.6.1.4.1.39517.32.0.3" },
        home);
    EXPECT_EQ(rc, 0) << out.toStdString();
    // "Not Ready" (net-snmp prints the agent's type as it sees it).
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\.1\.3\.6\.1\.4\.1\.39517\.32\.0\.2 = (INTEGER: )?0\n)")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(".1.3.6.1.4.1.39517.32.0.3 = STRING: \"Down\"")) << out.toStdString();
    // The trap.
    EXPECT_TRUE(waitUntil(
        [&] { return trapd.log().find(".1.3.6.1.4.1.39517.32.0.3 = STRING: \"Down\"") != std::string::npos; }, 20000))
        << trapd.log();
    // The log.
    EXPECT_TRUE(warnings.texts.join('\n').contains("0|Instance is down (exit code 1)"))
        << warnings.texts.join('\n').toStdString();

    distribution.reset();
    manager.reset();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
