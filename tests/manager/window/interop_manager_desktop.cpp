// The manager end to end as a user starts it: the desktop program brenva-manager, headless, on
// a configuration named with "-brma", starts two real Brenva programs on their own settings
// files, and a second start of the manager ends at once. An Ember+ consumer from npm sets one
// instance's Input Level and a liblo sender the other's, and both come back (to the consumer and to
// oscdump); snmpset writes an instance's call control and snmpget reads it and the names back.
// One program is killed and the watchdog starts it again on its own settings file and Ember+
// port; SIGTERM ends the manager, which stops both programs. Everything on loopback, every wait
// bounded, every process ended.

#include "common/buildenv.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "ipc/secrets.h"
#include "tests/manager/ember/consumersteps.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <signal.h>
#include <sys/stat.h>
#include <vector>

using testsupport::waitUntil;

namespace
{

QString g_binary, g_manager, g_modules;

// The processes that run words[0] with every other one of words among their arguments.
std::map<qint64, QStringList> processesWith(const QStringList& words)
{
    std::map<qint64, QStringList> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f("/proc/" + entry + "/cmdline");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        QStringList args;
        for (const QByteArray& a : raw.split('\0'))
            if (!a.isEmpty())
                args << QString::fromLocal8Bit(a);
        bool all = !args.isEmpty() && args.first() == words.first();
        for (const QString& w : words)
            all = all && args.contains(w);
        if (all)
            found[pid] = args;
    }
    return found;
}

// Whether pid's environment holds entry ("NAME=value"): another test's manager runs beside.
bool hasEnvironment(qint64 pid, const QByteArray& entry)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    return f.open(QIODevice::ReadOnly) && f.readAll().split('\0').contains(entry);
}

bool alive(qint64 pid)
{
    // A zombie has ended too.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// Runs a tool to its end, bounded.
std::pair<int, QString> tool(const QString& program, const QStringList& args, const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SNMP_PERSISTENT_DIR", home + "/persist");
    env.insert("MIBS", "");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return { -1, "not started" };
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(3000);
        return { -1, "hung" };
    }
    return { p.exitCode(), QString::fromLocal8Bit(p.readAll()) };
}

} // namespace

TEST(ManagerDesktop, ControlSystemsDriveTwoProgramsAndTheWatchdogRestartsOne)
{
    ASSERT_FALSE(g_modules.isEmpty());
    QTemporaryDir dir;
    const QString home = dir.path();
    // The manager and its programs live in this home; the sealed communities are sealed with
    // the installation key the manager finds there.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + "/state").toLocal8Bit());
    QDir().mkpath(home + "/run");
    ::chmod((home + "/run").toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", (home + "/run").toLocal8Bit());
    setKeyStoreFile(QString());

    const int emberA = testsupport::freePort(SOCK_STREAM), emberB = testsupport::freePort(SOCK_STREAM);
    const int oscPort = testsupport::freePort(SOCK_DGRAM), dumpPort = testsupport::freePort(SOCK_DGRAM);
    const int snmpPort = testsupport::freePort(SOCK_DGRAM);
    ASSERT_TRUE(emberA && emberB && oscPort && dumpPort && snmpPort && emberA != emberB);

    const QString a = makeSettings(home, "A"), b = makeSettings(home, "B");
    const QString brma = home + "/studio.brma";
    {
        QSettings c(brma, QSettings::IniFormat);
        const std::pair<QString, int> entries[] = { { a, emberA }, { b, emberB } };
        for (int i = 0; i < 2; ++i)
            writeInstance(c, i, entries[i].first, g_binary, entries[i].second, 10);
        c.setValue("OSC/ReceivePort", oscPort);
        c.setValue("OSC/ListenAddress", "127.0.0.1");
        c.setValue("OSC/AllowedSenders", "127.0.0.1");
        c.setValue("OSC/TargetIP", "127.0.0.1");
        c.setValue("OSC/TargetPort", dumpPort);
        c.setValue("SNMP/ReceivePort", snmpPort);
        c.setValue("SNMP/eReadCommunity", encryptSecretString("brenva-read"));
        c.setValue("SNMP/eWriteCommunity", encryptSecretString("brenva-write"));
        c.sync();
        ASSERT_FALSE(c.value("SNMP/eReadCommunity").toString().isEmpty());
    }
    // Where the program lies and where the manager logs: the global settings in its folder.
    {
        const QString folder = home + "/data/Quendal/BrenvaManager";
        QDir().mkpath(folder);
        QDir().mkpath(home + "/logs");
        QSettings g(folder + "/BrenvaManager.ini", QSettings::IniFormat);
        g.setValue("Path_To_Exe", g_binary);
        g.setValue("Path_To_Log", home + "/logs");
        g.setValue("HideWindow", true);
    }

    testsupport::ChildProcess dump;
    ASSERT_TRUE(dump.start({ "oscdump", "-L", std::to_string(dumpPort) }, (home + "/dump.txt").toStdString(), 280));
    ASSERT_TRUE(testsupport::waitPort("0.0.0.0", dumpPort, 15000)) << dump.log();

    testsupport::ChildProcess manager;
    testsupport::ChildProcess::Launch l;
    l.outPath = (home + "/manager.log").toStdString();
    l.limitSec = 280;
    l.env = { "QT_QPA_PLATFORM=offscreen", "JACK_NO_START_SERVER=1" };
    // Started with a lax mask, as from a desktop session: the manager sets its own.
    const mode_t mask = ::umask(022);
    const bool launched = manager.launch({ g_manager.toStdString(), "-brma", brma.toStdString() }, l);
    ::umask(mask);
    ASSERT_TRUE(launched);
    const auto managerLog = [&] { return manager.log(); };

    // Both programs run on their own settings files and Ember+ ports, and report their names.
    const QString agent = "127.0.0.1:" + QString::number(snmpPort);
    const auto name = [&](int n) {
        auto [rc, out] = tool("snmpget",
            { "-v1", "-c", "brenva-read", "-On", "-t", "1", "-r", "0", agent,
                QStringLiteral(".1.3.6.1.4.1.39517.32.%1.5").arg(n) },
            home);
        return rc == 0 ? out : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return name(0).contains("\"Studio A\"") && name(1).contains("\"Studio B\""); }, 120000))
        << managerLog();
    const auto programsOf = [&](const QString& settings, int port) {
        return processesWith({ g_binary, QStringLiteral("-emberport=%1").arg(port), settings });
    };
    ASSERT_EQ(programsOf(a, emberA).size(), 1u);
    // What it made is its user's only.
    EXPECT_EQ(QFile::permissions(home + "/data/Quendal/BrenvaManager/brenvamanager.lock"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const auto before = programsOf(b, emberB);
    ASSERT_EQ(before.size(), 1u);

    // A second start ends at once and silently; the first goes on.
    {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(g_manager, { "-brma", brma });
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(manager.running());
        EXPECT_EQ(programsOf(a, emberA).size(), 1u);
    }

    // Ember+: the consumer sets A's level and sees it come back; OSC sees it too.
    testsupport::ChildProcess consumer;
    const std::string script = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_consumer.js";
    ASSERT_TRUE(consumer.start({ "node", script, g_modules.toStdString(), std::to_string(emberA), "-6", "1", "no" },
        (home + "/consumer.log").toStdString(), 90));
    ASSERT_TRUE(waitUntil([&] { return !consumer.running(); }, 100000));
    EXPECT_EQ(consumer.exitStatus(), 0) << consumer.log();
    EXPECT_TRUE(consumerSteps(consumer.log()).count("level")) << consumer.log();
    EXPECT_TRUE(waitUntil([&] { return dump.log().find("/br/0/AudioIO/InputLevel i -6") != std::string::npos; }, 20000))
        << dump.log();

    // OSC: a liblo sender sets B's level; it comes back from the program to the OSC target. The
    // sender keeps its socket until then: the bridge admits a loopback peer only while it can
    // tell the socket's owner (oscsend's is gone before the bridge reads).
    lo_address sender = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());
    ASSERT_TRUE(sender);
    ASSERT_GT(lo_send(sender, "/br/1/AudioIO/InputLevel", "i", -9), 0);
    EXPECT_TRUE(waitUntil([&] { return dump.log().find("/br/1/AudioIO/InputLevel i -9") != std::string::npos; }, 20000))
        << dump.log();
    lo_address_free(sender);

    // SNMP: the agent has no Input Level; its one writable value is the call control.
    auto [rc, out] = tool("snmpset",
        { "-v1", "-c", "brenva-write", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.1.6", "i", "1" },
        home);
    EXPECT_EQ(rc, 0) << out.toStdString();
    std::tie(rc, out) = tool("snmpget",
        { "-v1", "-c", "brenva-read", "-On", "-t", "2", "-r", "1", agent, ".1.3.6.1.4.1.39517.32.1.6" }, home);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.trimmed().endsWith(": 1")) << out.toStdString();
    // A wrong community writes nothing.
    std::tie(rc, out) = tool("snmpset",
        { "-v1", "-c", "public", "-On", "-t", "1", "-r", "0", agent, ".1.3.6.1.4.1.39517.32.1.6", "i", "0" }, home);
    EXPECT_NE(rc, 0) << out.toStdString();

    // B is killed: the watchdog starts it again, on its settings file and its Ember+ port, and
    // it reports its name again.
    const qint64 killed = before.begin()->first;
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto now = programsOf(b, emberB);
            return now.size() == 1 && now.begin()->first != killed && alive(now.begin()->first);
        },
        60000))
        << managerLog();
    EXPECT_TRUE(waitUntil([&] { return name(1).contains("\"Studio B\""); }, 60000)) << managerLog();
    EXPECT_EQ(programsOf(a, emberA).size(), 1u);

    // SIGTERM ends the manager as Quit does: both programs are stopped, and it exits cleanly.
    std::vector<qint64> programs;
    for (const auto& [pid, args] : programsOf(a, emberA))
        programs.push_back(pid);
    for (const auto& [pid, args] : programsOf(b, emberB))
        programs.push_back(pid);
    ASSERT_EQ(programs.size(), 2u);
    const auto managers = processesWith({ g_manager, "-brma", brma });
    ASSERT_EQ(managers.size(), 1u);
    ASSERT_EQ(::kill(pid_t(managers.begin()->first), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !manager.running(); }, 60000)) << managerLog();
    EXPECT_EQ(manager.exitStatus(), 0) << managerLog();
    for (qint64 pid : programs)
        EXPECT_FALSE(alive(pid)) << pid;
}

TEST(ManagerDesktop, EndsOnSigtermWhileTheFirstStartWizardIsOpen)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    QDir().mkpath(home + "/run");
    ::chmod((home + "/run").toLocal8Bit().constData(), 0700);
    testsupport::ChildProcess manager;
    testsupport::ChildProcess::Launch l;
    l.outPath = (home + "/manager.log").toStdString();
    l.limitSec = 120;
    l.env
        = { "QT_QPA_PLATFORM=offscreen", "HOME=" + home.toStdString(), "XDG_DATA_HOME=" + home.toStdString() + "/data",
              "XDG_CONFIG_HOME=" + home.toStdString() + "/config", "XDG_RUNTIME_DIR=" + home.toStdString() + "/run" };
    // No configuration yet: the instances wizard is open when the signal comes.
    ASSERT_TRUE(manager.launch({ g_manager.toStdString() }, l));
    ASSERT_TRUE(waitUntil([&] { return manager.log().find("Manager window running") != std::string::npos; }, 60000))
        << manager.log();
    std::vector<qint64> managers;
    for (const auto& [pid, args] : processesWith({ g_manager }))
        if (hasEnvironment(pid, "HOME=" + home.toLocal8Bit()))
            managers.push_back(pid);
    ASSERT_EQ(managers.size(), 1u);
    ASSERT_EQ(::kill(pid_t(managers.front()), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !manager.running(); }, 30000)) << manager.log();
    EXPECT_EQ(manager.exitStatus(), 0) << manager.log();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::applyBuildEnvironment();
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    g_manager = qEnvironmentVariable("BRENVA_MANAGER");
    g_modules = qEnvironmentVariable("BRENVA_EMBER_NPM");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
