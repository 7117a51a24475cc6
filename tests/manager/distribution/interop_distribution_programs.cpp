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
#include "manager/core/processtools.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/osc/oscbridge.h"
#include "manager/snmp/snmpagent.h"
#include "tests/manager/osc/osctree.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>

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

// A program that ends at once, or hangs at its start (a stand-in that only sleeps, as a program
// stuck on its sound device does), queued before a real one: the real one runs; the other is
// ended when it hangs, tried again and again, and reported down on its row, in its SNMP status
// and row text, by trap and in the log.
TEST(DistributionPrograms, ProgramThatEndsOrHangsAtStartIsReportedAndBlocksNobody)
{
    struct Row {
        const char* what;
        QByteArray script; // the program's one line
        const char* logged;
    };
    const Row rows[] = {
        { "ends at once", "exit 1", "0|Instance is down (exit code 1)" },
        { "hangs", "exec sleep 900", "0|Instance is down (no status within 10 s of its start)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString home = dir.path();
        useHome(home);
        const QString program = home + "/stand-in.sh";
        {
            QFile f(program);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n" + row.script + "\n");
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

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
            writeInstance(c, 0, a, program, emberA, 3);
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
        const bool hangs = row.script.startsWith("exec sleep");
        ASSERT_TRUE(!hangs || waitUntil([&] { return manager->findInstance(ka)->processId != 0; }, 30000));
        const qint64 first = manager->findInstance(ka)->processId;
        ASSERT_TRUE(waitUntil(
            [&] {
                const ManagedInstance* i = manager->findInstance(kb);
                return i && i->pipeId != 0 && i->inactivityCounter >= 0 && i->cache.statusCode != -4;
            },
            90000));
        // Tried again, the hung one ended first.
        const auto starts = [&] {
            int n = 0;
            for (const auto& m : messages)
                n += m.at(0).toString() == "processStarted: " + a;
            return n;
        };
        EXPECT_TRUE(waitUntil([&] { return starts() >= 2; }, 30000)) << starts();
        if (hangs)
            EXPECT_EQ(processStartTime(first), 0u) << "the hung process was ended";
        EXPECT_EQ(manager->findInstance(ka)->inactivityCounter, -1);
        // Its row.
        bool downRow = false;
        for (const auto& r : rows)
            downRow |= r.at(0).toInt() == 0 && r.at(1).toString().contains(":;Down...:;Start again in ");
        EXPECT_TRUE(downRow);
        // Its SNMP status and row text, read by snmpget while it is down (a hung one starts again
        // in between).
        const QString agent = "127.0.0.1:" + QString::number(snmpPort);
        QString out;
        EXPECT_TRUE(waitUntil(
            [&] {
                out = runLoopTool("snmpget",
                    { "-v1", "-c", "brenva-read", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.0.2",
                        ".1.3.6.1.4.1.39517.32.0.3" },
                    home)
                          .second;
                return out.contains(".1.3.6.1.4.1.39517.32.0.3 = STRING: \"Down\"");
            },
            60000))
            << out.toStdString();
        // "Not Ready" (net-snmp prints the agent's type as it sees it).
        EXPECT_TRUE(out.contains(QRegularExpression(R"(\.1\.3\.6\.1\.4\.1\.39517\.32\.0\.2 = (INTEGER: )?0\n)")))
            << out.toStdString();
        // The trap.
        EXPECT_TRUE(waitUntil(
            [&] { return trapd.log().find(".1.3.6.1.4.1.39517.32.0.3 = STRING: \"Down\"") != std::string::npos; },
            20000))
            << trapd.log();
        // The log.
        EXPECT_TRUE(warnings.texts.join('\n').contains(row.logged)) << warnings.texts.join('\n').toStdString();

        distribution.reset();
        manager.reset();
    }
}

// SNMP's and OSC's ports held by another program when the manager starts: both are reported,
// stay in the configuration through a save, are taken once they are free, and are there at the
// next start.
TEST(DistributionPrograms, BusyPortsAreKeptReportedAndTakenWhenFree)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    useHome(home);
    const int snmpPort = testsupport::freePort(SOCK_DGRAM);
    const int oscPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_TRUE(snmpPort && oscPort);
    auto snmpHolder = std::make_unique<QUdpSocket>();
    auto oscHolder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(snmpHolder->bind(QHostAddress::LocalHost, quint16(snmpPort)));
    ASSERT_TRUE(oscHolder->bind(QHostAddress::LocalHost, quint16(oscPort)));

    const QString a = makeSettings(home, "A");
    const QString file = home + "/studio.brma";
    {
        QSettings c(file, QSettings::IniFormat);
        writeInstance(c, 0, a, "/bin/true", testsupport::freePort(SOCK_STREAM), 0); // listed, not started
        c.setValue("SNMP/ReceivePort", snmpPort);
        c.setValue("SNMP/eReadCommunity", encryptSecretString("brenva-read"));
        c.setValue("OSC/ReceivePort", oscPort);
    }
    QSettings global(home + "/BrenvaManager.ini", QSettings::IniFormat);
    Manager::Options o;
    o.global = &global;
    o.ownExecutable = home + "/brenva-manager-service";
    std::unique_ptr<Manager> manager;
    std::unique_ptr<ParameterDistribution> distribution;
    const auto start = [&] {
        distribution.reset();
        manager.reset();
        manager = std::make_unique<Manager>(o);
        distribution = std::make_unique<ParameterDistribution>(*manager, [](OSC& osc) { registerTestTree(osc); });
        manager->openConfiguration(file);
    };
    const QString agent = "127.0.0.1:" + QString::number(snmpPort);
    const auto snmpAnswers = [&] {
        auto [rc, out] = runLoopTool("snmpget",
            { "-v1", "-c", "brenva-read", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.0.5" }, home);
        return rc == 0 && out.contains("= STRING: \"start: A\"");
    };
    // A liblo sender keeps its socket while the bridge reads it.
    lo_address sender = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());
    ASSERT_TRUE(sender);
    const auto oscFree = qScopeGuard([&] { lo_address_free(sender); });
    const auto oscObeys = [&] {
        QSignalSpy commands(distribution->osc(), &OSC::oscSendToInstance);
        return lo_send(sender, "/br/0/AudioIO/InputLevel", "i", -6) > 0
            && waitUntil([&] { return !commands.isEmpty(); }, 20000);
    };

    KeptMessages warnings(QtWarningMsg);
    start();
    ASSERT_NE(distribution->snmp(), nullptr);
    ASSERT_NE(distribution->osc(), nullptr);
    EXPECT_FALSE(distribution->osc()->isActive());
    const QString log = warnings.texts.join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("SNMP listen error")) && log.contains(QStringLiteral("OSC listen error")))
        << log.toStdString();
    manager->saveSettings();
    {
        QSettings raw(file, QSettings::IniFormat);
        EXPECT_EQ(raw.value("SNMP/ReceivePort").toInt(), snmpPort);
        EXPECT_EQ(raw.value("OSC/ReceivePort").toInt(), oscPort);
    }

    // Free: taken while running.
    snmpHolder.reset();
    oscHolder.reset();
    EXPECT_TRUE(waitUntil([&] { return distribution->osc()->isActive() && snmpAnswers(); }, 60000));
    EXPECT_TRUE(oscObeys());

    // And at the next start.
    start();
    ASSERT_NE(distribution->snmp(), nullptr);
    ASSERT_NE(distribution->osc(), nullptr);
    EXPECT_TRUE(distribution->osc()->isActive());
    EXPECT_TRUE(snmpAnswers());
    EXPECT_TRUE(oscObeys());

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
