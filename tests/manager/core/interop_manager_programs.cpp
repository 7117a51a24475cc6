// The manager with real Brenva programs, started headless on settings files of their own: the
// link, the status blocks, a command to one of them, peers that lie, and the watchdog.

#include "common/keptmessages.h"
#include "manager/core/processtools.h"
#include "managertest.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using managertest::Fixture;
using testsupport::waitUntil;
namespace sb = statusblock;

namespace
{

QString g_binary; // the program
QString g_peer; // a pipe participant driven over its standard input

// A configuration of guarded instances: settings file, Ember+ port, inactivity limit [s].
struct Entry {
    QString settings;
    int port;
    int limit;
};

QString makeConfiguration(const QString& home, const std::vector<Entry>& entries)
{
    const QString file = home + QStringLiteral("/studio.brma");
    QSettings c(file, QSettings::IniFormat);
    c.beginGroup("Instances");
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString k = QStringLiteral("Instance%1").arg(i);
        c.setValue(k, entries[i].settings);
        c.setValue(k + "_exe", g_binary);
        c.setValue(k + "_emberport", entries[i].port);
        c.setValue(k + "_inactivitytime", entries[i].limit);
    }
    c.endGroup();
    c.sync();
    return file;
}

// A participant of the link in a process of its own, as a forger would run one.
class Peer
{
public:
    Peer()
    {
        m_p.setProcessChannelMode(QProcess::SeparateChannels);
        m_p.start(g_peer, { "BRMANAGERQT", "3" });
    }
    ~Peer()
    {
        m_p.write("quit\n");
        if (!m_p.waitForFinished(3000)) {
            m_p.kill();
            m_p.waitForFinished(3000);
        }
    }
    bool joined()
    {
        return waitUntil([&] {
            m_out += m_p.readAllStandardOutput();
            return m_out.contains("id ");
        });
    }
    void send(const QByteArray& text)
    {
        m_p.write("send " + text + '\n');
        m_p.waitForBytesWritten(1000);
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
    QByteArray m_out;
};

bool linked(const Manager& m, InstanceKey key)
{
    const ManagedInstance* i = m.findInstance(key);
    return i && i->pipeId != 0 && i->inactivityCounter >= 0 && i->cache.statusCode != sb::kConnecting;
}

qint64 childPid(const Manager& m, InstanceKey key)
{
    const ManagedInstance* i = m.findInstance(key);
    return i && i->process ? i->process->processId() : 0;
}

class ManagerPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = f.dir.path();
        // The programs inherit this process's environment: their home and pipes are the test's.
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    }

    Fixture f;
    QString home;
};

} // namespace

TEST_F(ManagerPrograms, TwoProgramsLinkReportAndObey)
{
    const QString a = makeSettings(home, "A");
    const QString b = makeSettings(home, "B");
    KeptMessages warnings(QtWarningMsg);
    Manager& m = *f.manager;
    m.openConfiguration(makeConfiguration(home, { { a, 9301, 60 }, { b, 9302, 60 } }));
    const InstanceKey ka = Manager::instanceKey(a), kb = Manager::instanceKey(b);
    ASSERT_EQ(m.instances().size(), 2u);

    // Started one after the other, both announce themselves and report.
    ASSERT_TRUE(waitUntil([&] { return linked(m, ka) && linked(m, kb); }, 60000));
    EXPECT_EQ(m.findInstance(ka)->cache.name, "Studio A");
    EXPECT_EQ(m.findInstance(kb)->cache.name, "Studio B");
    EXPECT_EQ(m.findInstance(ka)->processId, childPid(m, ka));
    EXPECT_EQ(m.findInstance(kb)->processId, childPid(m, kb));
    EXPECT_NE(childPid(m, ka), childPid(m, kb));
    EXPECT_EQ(m.findInstance(ka)->emberPort(), 9301) << "the port comes from the command line and back";
    EXPECT_FALSE(m.findInstance(ka)->cache.versionText.trimmed().isEmpty());

    // A parameter reaches the right instance and shows in its next status.
    m.instanceDataSend(kb, 0x500, 0, "Desk 9");
    EXPECT_TRUE(waitUntil([&] { return m.findInstance(kb)->cache.name == "Desk 9"; }, 10000));
    bool published = false;
    for (const auto& p : f.kept.of(0x500))
        published |= p.key == kb && p.data == "Desk 9";
    EXPECT_TRUE(published);
    EXPECT_EQ(m.findInstance(ka)->cache.name, "Studio A");

    // A forger names A's settings file: refused, A stays bound to its own process.
    const quint16 pipeA = m.findInstance(ka)->pipeId;
    const qint64 pidA = m.findInstance(ka)->processId;
    Peer forger;
    ASSERT_TRUE(forger.joined());
    forger.send("syncset" + a.toLocal8Bit());
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& w : warnings.texts)
            if (w.contains("syncset from pipe id") && w.contains("refused"))
                return true;
        return false;
    }));
    EXPECT_EQ(m.findInstance(ka)->pipeId, pipeA);
    EXPECT_EQ(m.findInstance(ka)->processId, pidA);
    EXPECT_EQ(m.instances().size(), 2u);

    // Adopted under a file of its own, it still cannot name another process as its own.
    const QString own = home + "/forged.brup";
    forger.send("syncset" + own.toLocal8Bit());
    const InstanceKey kf = Manager::instanceKey(own);
    ASSERT_TRUE(waitUntil([&] { return m.findInstance(kf) && m.findInstance(kf)->pipeId != 0; }));
    forger.send("BRPID" + QByteArray::number(pidA));
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& w : warnings.texts)
            if (w.contains(QStringLiteral("BRPID %1").arg(pidA)) && w.contains("ignored"))
                return true;
        return false;
    }));
    EXPECT_EQ(m.findInstance(kf)->processId, forger.pid());
    EXPECT_FALSE(m.findInstance(kf)->guarded());
    EXPECT_EQ(m.findInstance(kf)->emberPort(), 0);

    // Ending the manager ends the programs it started.
    f.manager.reset();
    EXPECT_TRUE(waitUntil([&] { return processStartTime(pidA) == 0; }, 15000));
}

TEST_F(ManagerPrograms, WatchdogRestartsKilledAndHungButNotStopped)
{
    const QString a = makeSettings(home, "W");
    Manager& m = *f.manager;
    m.openConfiguration(makeConfiguration(home, { { a, 9311, 3 } }));
    const InstanceKey key = Manager::instanceKey(a);
    ASSERT_TRUE(waitUntil([&] { return linked(m, key); }, 60000));

    // Killed: restarted within the limit and a few ticks, and linked again.
    const qint64 first = childPid(m, key);
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return childPid(m, key) != 0 && childPid(m, key) != first && linked(m, key); }, 60000));

    // Stopped (hung): seen as non-responsive, killed and started anew.
    const qint64 second = childPid(m, key);
    QSignalSpy rows(&m, &Manager::StatusUpdate);
    ::kill(pid_t(second), SIGSTOP);
    ASSERT_TRUE(
        waitUntil([&] { return childPid(m, key) != 0 && childPid(m, key) != second && linked(m, key); }, 60000));
    bool shownHung = false;
    for (const auto& r : rows)
        shownHung |= r.at(1).toString().contains("Non-responsive...");
    EXPECT_TRUE(shownHung);
    EXPECT_EQ(processStartTime(second), 0u) << "the hung process is gone";

    // Stopped by the manager (the instance removed): it stays down.
    const qint64 third = childPid(m, key);
    m.removeInstance(key, true);
    EXPECT_EQ(processStartTime(third), 0u);
    testsupport::pump(4000);
    EXPECT_EQ(m.findInstance(key), nullptr);
    EXPECT_EQ(processStartTime(third), 0u);
}

// Whether pid has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// A program started through a wrapper script that does not "exec" it: the program's link is
// accepted as the instance's, its row reads as running, and a restart and the manager's end take
// the program down with its wrapper.
TEST_F(ManagerPrograms, ProgramBehindAWrapperScriptIsTheInstance)
{
    const QString a = makeSettings(home, "R");
    const QString wrapper = home + "/brenva-wrapper.sh";
    {
        QFile w(wrapper);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly));
        w.write("#!/bin/sh\nexport BRENVA_SITE=studio\n\"" + QFile::encodeName(g_binary) + "\" \"$@\"\nexit $?\n");
    }
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    KeptMessages warnings(QtWarningMsg);
    Manager& m = *f.manager;
    QSignalSpy rows(&m, &Manager::StatusUpdate);
    const QString file = makeConfiguration(home, { { a, 9331, 60 } });
    {
        QSettings c(file, QSettings::IniFormat);
        c.setValue("Instances/Instance0_exe", wrapper);
    }
    m.openConfiguration(file);
    const InstanceKey key = Manager::instanceKey(a);
    ASSERT_TRUE(waitUntil([&] { return linked(m, key); }, 60000)) << warnings.texts.join('\n').toStdString();
    EXPECT_FALSE(warnings.texts.join('\n').contains("refused")) << warnings.texts.join('\n').toStdString();
    const qint64 shell = childPid(m, key), program = m.findInstance(key)->processId;
    EXPECT_NE(program, shell) << "the program, not its wrapper, speaks for the instance";
    EXPECT_EQ(processGroupOf(program), shell);
    // Its row reads as running: its own state, not down, not silent.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : rows)
            if (r.at(0).toInt() == 0 && r.at(1).toString().contains("Studio R"))
                return true;
        return false;
    }));
    const QString row = rows.last().at(1).toString();
    for (const char* wrong : { "Down...", "Non-responsive...", "Not found !", "connecting..." })
        EXPECT_FALSE(row.contains(wrong)) << row.toStdString();

    // A restart ends both and starts both anew.
    m.restartInstance(key);
    m.restartInstance(key);
    EXPECT_TRUE(waitUntil([&] { return ended(program) && ended(shell); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return linked(m, key) && m.findInstance(key)->processId != program; }, 60000));
    const qint64 again = m.findInstance(key)->processId;

    // The manager's end takes the program with it.
    f.manager.reset();
    EXPECT_TRUE(waitUntil([&] { return ended(again); }, 15000));
}

// "BRPATH" names the program an adopted instance is restarted with, but only the program its
// process really runs.
TEST_F(ManagerPrograms, ProgramPathIsTakenOnlyWhenItIsThePeersOwn)
{
    KeptMessages warnings(QtWarningMsg);
    Manager& m = *f.manager;
    Peer peer;
    ASSERT_TRUE(peer.joined());
    const QString own = home + "/adopted.brup";
    peer.send("syncset" + own.toLocal8Bit());
    const InstanceKey key = Manager::instanceKey(own);
    ASSERT_TRUE(waitUntil([&] { return m.findInstance(key) && m.findInstance(key)->pipeId != 0; }));
    const QString before = m.findInstance(key)->executable;
    peer.send("BRPATH/bin/sh");
    EXPECT_TRUE(waitUntil([&] { return warnings.texts.join('\n').contains("BRPATH /bin/sh from pipe id"); }));
    EXPECT_EQ(m.findInstance(key)->executable, before);
    const QString program = QFileInfo(g_peer).canonicalFilePath();
    peer.send("BRPATH" + program.toLocal8Bit());
    EXPECT_TRUE(waitUntil([&] { return m.findInstance(key)->executable == program; }));
}

namespace
{

// Takes every file descriptor this process may still open, and keeps taking those that are
// freed, until released: the descriptor limit is lowered to a little above those in use.
class DescriptorStarvation
{
public:
    DescriptorStarvation()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const QString& name : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            highest = std::max(highest, name.toInt());
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(highest + 32);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        fill();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fill(); });
        m_timer.start(5);
    }
    ~DescriptorStarvation() { release(); }
    bool lowered() const { return m_lowered; }
    bool full() const { return m_full; }
    void release()
    {
        m_timer.stop();
        for (int fd : m_taken)
            ::close(fd);
        m_taken.clear();
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        m_lowered = false;
    }

private:
    void fill()
    {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_full = errno == EMFILE;
                return;
            }
            m_taken.push_back(fd);
        }
    }
    rlimit m_saved {};
    bool m_lowered = false;
    bool m_full = false;
    std::vector<int> m_taken;
    QTimer m_timer;
};

} // namespace

// A restart that fails for want of descriptors is tried again, and succeeds once they are back.
TEST_F(ManagerPrograms, RestartStarvedOfDescriptorsRecoversWhenTheyAreBack)
{
    const QString a = makeSettings(home, "D");
    Manager& m = *f.manager;
    QSignalSpy messages(&m, &Manager::StatusMessage);
    m.openConfiguration(makeConfiguration(home, { { a, 9321, 3 } }));
    const InstanceKey key = Manager::instanceKey(a);
    ASSERT_TRUE(waitUntil([&] { return linked(m, key); }, 60000));
    const qint64 first = childPid(m, key);
    ASSERT_GT(first, 0);

    const auto failedStarts = [&] {
        int n = 0;
        for (const auto& s : messages)
            n += s.at(0).toString().startsWith("processError = 0 : ");
        return n;
    };
    {
        DescriptorStarvation starve;
        ASSERT_TRUE(starve.lowered());
        ASSERT_TRUE(starve.full());
        ::kill(pid_t(first), SIGKILL);
        // The timeout's restart cannot start the program, nor can the next attempt.
        ASSERT_TRUE(waitUntil([&] { return failedStarts() >= 2; }, 60000)) << failedStarts();
        EXPECT_TRUE(m.findInstance(key)->down);
    }
    // Descriptors are back: the next attempt runs it, and it reports again.
    ASSERT_TRUE(waitUntil([&] { return childPid(m, key) != 0 && childPid(m, key) != first && linked(m, key); }, 90000));
    EXPECT_FALSE(m.findInstance(key)->down);
    EXPECT_EQ(m.findInstance(key)->retryPause, 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    g_peer = qEnvironmentVariable("PIPE_PEER");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
