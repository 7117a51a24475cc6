// The service framework over systemd without a running systemd: notifications to a socket the
// test holds, the unit file (checked by systemd-analyze), the controller against a stand-in
// systemctl, and the service program itself: its loop, its stop and its single-instance lock.

#include "common/buildenv.h"
#include "common/qtwait.h"
#include "manager/service/sdnotify.h"
#include "manager/service/servicecontroller.h"
#include "manager/service/unitfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using testsupport::waitUntil;

namespace
{

// A wait that runs the event loop lets QProcess see the end first; then
// waitForFinished answers false although the process is gone.
bool ended(QProcess* p, int ms)
{
    return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
}

// Set once in main before the tests run, so nothing that runs during static initialisation may
// read it.
QString g_service; // the service program

// Signals the program a test started; never a process group (kill(0, ...) would end the test
// run itself when the program did not start).
bool signalProgram(QProcess* p, int sig)
{
    // processId() is 0 for a program that never started or has already ended, so those cases
    // answer false just like a null pointer, and kill is not called.
    const qint64 pid = p ? p->processId() : 0;
    return pid > 0 && ::kill(pid_t(pid), sig) == 0;
}

// A datagram socket that plays the service manager's notification socket.
class NotifySocket
{
public:
    explicit NotifySocket(const QByteArray& name)
        : m_name(name)
    {
        // Non-blocking, so that received() can drain the queue and return when it is empty;
        // close-on-exec, so that the programs a test starts do not inherit the descriptor.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // No terminator is copied: the zeroed address supplies it, so a path has to be shorter
        // than sun_path.
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        socklen_t len = sizeof addr;
        if (name.startsWith('@')) {
            addr.sun_path[0] = '\0';
            // In an abstract address each byte up to the given length belongs to the name,
            // trailing zeros included, so the length must be exact. "@brenva-test-42" has 15
            // bytes, the '@' becoming the leading zero byte, so len is the offset of sun_path plus
            // 15.
            len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        }
        // A constructor cannot use the ASSERT macros, so the result is kept for the test to check
        // through bound().
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        // A path socket leaves its file behind after close; an abstract name disappears with its
        // last descriptor and has nothing to unlink.
        if (!m_name.startsWith('@'))
            ::unlink(m_name.constData());
    }
    bool bound() const { return m_bound; }
    // Everything received so far, one datagram a line.
    QByteArrayList received()
    {
        char buf[4096];
        ssize_t n;
        // Ends at -1 once the queue is empty. What was read is added to m_got, so each call
        // returns the whole history since the socket was bound and not just the news.
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            m_got << QByteArray(buf, int(n));
        return m_got;
    }
    bool got(const QByteArray& line, int ms = 10000)
    {
        // Each poll drains the socket again and compares whole lines, so "READY=1" is found in the
        // datagram "READY=1\nSTATUS=x" but not in "READY=10". A line that came before the call
        // counts too: use a fresh socket to wait for a second occurrence.
        return waitUntil(
            [&] {
                for (const QByteArray& d : received())
                    if (d.split('\n').contains(line))
                        return true;
                return false;
            },
            ms);
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_bound = false;
    QByteArrayList m_got;
};

// A file that is missing or cannot be opened reads like an empty one, so a check that some text is
// absent does not prove that the file exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SdNotify, ReachesPathAndAbstractSocketsOnly)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    NotifySocket bySocket(path);
    ASSERT_TRUE(bySocket.bound());
    EXPECT_TRUE(sdNotifyTo(path, "READY=1\nSTATUS=x"));
    EXPECT_TRUE(bySocket.got("READY=1"));
    // Both lines travelled in one datagram, which the check before has already taken off the
    // socket; it is found in the kept history.
    EXPECT_TRUE(bySocket.got("STATUS=x"));

    // Abstract names have no folder to keep them apart, so the process id separates test runs that
    // go on at the same time.
    const QByteArray abstract = "@brenva-test-" + QByteArray::number(qint64(::getpid()));
    NotifySocket byName(abstract);
    ASSERT_TRUE(byName.bound());
    EXPECT_TRUE(sdNotifyTo(abstract, "WATCHDOG=1"));
    EXPECT_TRUE(byName.got("WATCHDOG=1"));

    struct Row {
        QByteArray name;
        const char* why;
    };
    // Each row fails for a reason of its own: the long name has 201 bytes with its slash, more
    // than the 108 that sun_path holds on Linux, and the last one lies in an existing folder but
    // has no socket.
    const Row refused[] = { { "", "unset" }, { "relative/notify", "relative path" },
        { QByteArray(200, 'x').prepend('/'), "too long" }, { path + "-none", "nobody listens" } };
    for (const Row& r : refused)
        EXPECT_FALSE(sdNotifyTo(r.name, "READY=1")) << r.why;
}

// A third of the service manager's time: a ping late by half its period still comes in time.
TEST(SdNotify, WatchdogIntervalIsAThirdOfTheAskedOneForThisProcessOnly)
{
    qputenv("WATCHDOG_USEC", "2000000");
    qunsetenv("WATCHDOG_PID");
    // 2000000 microseconds are 2000 ms; a third is 666.67, cut to 666.
    EXPECT_EQ(sdWatchdogPingMs(), 666);
    qputenv("WATCHDOG_PID", QByteArray::number(qint64(::getpid())));
    EXPECT_EQ(sdWatchdogPingMs(), 666);
    // Process 1 is not this test, so the watchdog request is meant for another process and the
    // answer is 0, which stands for no pings.
    qputenv("WATCHDOG_PID", "1");
    EXPECT_EQ(sdWatchdogPingMs(), 0);
    qputenv("WATCHDOG_USEC", "nonsense");
    // Without this the 0 could still come from the foreign process id instead of the unreadable
    // time.
    qunsetenv("WATCHDOG_PID");
    EXPECT_EQ(sdWatchdogPingMs(), 0);
    // Both variables end up unset, which later tests rely on: ServiceProgram::start copies this
    // process's environment and does not remove them itself.
    qunsetenv("WATCHDOG_USEC");
    EXPECT_EQ(sdWatchdogPingMs(), 0);
}

TEST(ManagerUnit, RefusesUnsafeInput)
{
    struct Row {
        ManagerUnit unit;
        const char* why;
    };
    const Row rows[] = {
        { { "relative/brenva-manager-service", "BrenvaManager", "" }, "relative program" },
        { { "/opt/b\nExecStartPre=/bin/sh", "BrenvaManager", "" }, "a line break in the path" },
        { { "/opt/brenva-manager-service", "BrenvaManager", "root" }, "root" },
        { { "/opt/brenva-manager-service", "BrenvaManager", "ops;rm" }, "not an account name" },
    };
    for (const Row& r : rows) {
        QString why;
        // A refusal shows in two ways that must go together: an empty unit text and a reason in
        // the second argument.
        EXPECT_TRUE(managerUnitText(r.unit, &why).isEmpty()) << r.why;
        EXPECT_FALSE(why.isEmpty()) << r.why;
    }
    // systemd expands specifiers that begin with a percent sign, so a literal one is doubled. The
    // quotes around the word hold the blank together, and quotes inside it get a backslash.
    EXPECT_EQ(unitExecWord("/opt/50% \"x\"/a b"), R"("/opt/50%% \"x\"/a b")");
}

TEST(ManagerUnit, BothUnitsKeepFilesPrivateAndAllowManyConsumers)
{
    // No account gives the user unit, a named account the system unit; both have to carry the same
    // limits.
    for (const QString& account : { QString(), QStringLiteral("brenvamgr") }) {
        ManagerUnit unit;
        unit.executable = "/opt/brenva/brenva-manager-service";
        unit.account = account;
        const QString text = managerUnitText(unit);
        // The line breaks on both sides make this match a whole line, so a longer value that
        // merely begins with 0077 would not pass.
        EXPECT_TRUE(text.contains("\nUMask=0077\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nLimitNOFILE=65536\n")) << text.toStdString();
    }
}

TEST(ManagerUnit, PassesSystemdAnalyzeVerify)
{
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup.sh installs it)";
    QTemporaryDir dir;
    // The unit's program with a blank and a percent sign in its path, to see the quoting hold.
    const QString folder = dir.filePath("opt 100%");
    QDir().mkpath(folder);
    const QString exe = folder + "/brenva-manager-service";
    // The verifier also looks for the program named in ExecStart, so a real executable has to lie
    // at the awkward path.
    ASSERT_TRUE(QFile::copy(g_service, exe));
    // An account of its own: systemd rightly warns about sharing "nobody".
    for (const QString& account : { QString(), QStringLiteral("brenvamgr") }) {
        ManagerUnit unit;
        unit.executable = exe;
        unit.account = account;
        const QString text = managerUnitText(unit);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.contains("Type=notify\n"));
        EXPECT_TRUE(text.contains("WatchdogSec="));
        EXPECT_TRUE(text.contains("NoNewPrivileges=yes\n"));
        EXPECT_FALSE(text.contains("Password"));
        // Checks both directions: the system unit must name its account and the user unit must not
        // have that line.
        EXPECT_EQ(text.contains("User=brenvamgr\n"), !account.isEmpty());
        // systemd takes a unit's type from its file name, so the real unit name is needed here.
        // The second round overwrites the file of the first.
        const QString file = dir.filePath(managerUnitName());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
        // Closing writes out the buffer; systemd-analyze would otherwise read an incomplete file.
        out.close();
        QProcess verify;
        // Warnings arrive on standard error, and the checks below read both channels with one
        // readAll().
        verify.setProcessChannelMode(QProcess::MergedChannels);
        // The user manager's paths come from the runtime folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(dir.filePath("run"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        verify.setProcessEnvironment(env);
        QStringList args;
        if (account.isEmpty())
            args << "--user";
        args << "verify" << file;
        verify.start("systemd-analyze", args);
        ASSERT_TRUE(verify.waitForFinished(60000));
        const QByteArray said = verify.readAll();
        EXPECT_EQ(verify.exitCode(), 0) << (account.isEmpty() ? "user unit: " : "system unit: ") << said.constData()
                                        << text.toStdString();
        // The verifier can warn and still end with 0, so output that mentions this unit fails the
        // test as well. Remarks about other units of the machine are let through.
        EXPECT_FALSE(said.contains(managerUnitName().toUtf8())) << said.constData();
    }
}

// systemctl stood in for by a script that notes its arguments and answers as told.
class Controller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Moves the user unit folder into the temporary folder, so that install and uninstall
        // never touch the units of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        calls = dir.filePath("calls");
        script = dir.filePath("systemctl");
        // Needs calls and script to be set already, since it writes to the one path and puts the
        // other into the text.
        writeScript("echo active");
        QtServiceController::setSystemctl(script, 5000);
    }
    // The setting is static and outlives the fixture, so the ordinary command is put back for
    // whatever runs next.
    void TearDown() override { QtServiceController::setSystemctl("systemctl"); }
    void writeScript(const QString& body)
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each call appends its arguments as one line, for example "--user daemon-reload", and
        // then runs the body, which decides output and exit code. Both values go into one arg()
        // call, so a percent sequence inside the path or the body is not replaced in turn.
        f.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n%2\n").arg(calls, body).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir dir;
    QString calls, script;
};

TEST_F(Controller, InstallWritesTheUserUnitAndUninstallRemovesIt)
{
    QtServiceController c("BrenvaManager service");
    EXPECT_FALSE(c.isInstalled());
    EXPECT_EQ(c.unitPath(), dir.filePath("config/systemd/user/brenva-manager.service"));
    ASSERT_TRUE(c.install(g_service, QString())) << c.lastError().toStdString();
    EXPECT_TRUE(c.isInstalled());
    const QByteArray unit = readFile(c.unitPath());
    EXPECT_TRUE(unit.contains("ExecStart=\"" + QFileInfo(g_service).absoluteFilePath().toUtf8() + "\"\n"));
    // Compares the whole log, so order and number of calls count: systemd must reload before it
    // can enable a unit file that is new to it. The isInstalled() calls made so far must not have
    // run systemctl either.
    EXPECT_EQ(readFile(calls), "--user daemon-reload\n--user enable brenva-manager.service\n");
    EXPECT_TRUE(c.isRunning());

    // Starts the log afresh, so that the next comparison sees the calls from uninstall on.
    QFile::remove(calls);
    ASSERT_TRUE(c.uninstall()) << c.lastError().toStdString();
    EXPECT_FALSE(c.isInstalled());
    EXPECT_EQ(readFile(calls), "--user disable --now brenva-manager.service\n--user daemon-reload\n");
    EXPECT_FALSE(c.uninstall());

    // A user unit takes no account, a system unit needs one.
    EXPECT_FALSE(c.install(g_service, "nobody"));
    // A system unit only for an unprivileged account that exists (refused before anything is written).
    QtServiceController system("BrenvaManager service", QtServiceController::Scope::System);
    EXPECT_FALSE(system.install(g_service, QString()));
    EXPECT_FALSE(system.install(g_service, "brenva-no-such-account"));
    EXPECT_TRUE(system.lastError().contains("does not exist")) << system.lastError().toStdString();
    EXPECT_FALSE(system.install(g_service, "root"));
    EXPECT_TRUE(system.lastError().contains("root")) << system.lastError().toStdString();
    // The log still holds the calls of uninstall, and "disable" does not contain "enable", so a
    // match could only come from one of the refused installs.
    EXPECT_FALSE(readFile(calls).contains("enable"));
}

TEST_F(Controller, FailuresAndHangsOfSystemctlAreReported)
{
    QtServiceController c("BrenvaManager service");
    ASSERT_TRUE(c.install(g_service, QString()));
    // Replaced only after the install, which needs a systemctl that succeeds. The controller keeps
    // using the same path and gets the new body.
    writeScript("echo 'Failed to connect to bus' >&2; exit 1");
    EXPECT_FALSE(c.start());
    EXPECT_TRUE(c.lastError().contains("Failed to connect to bus")) << c.lastError().toStdString();
    EXPECT_FALSE(c.isRunning());
    // exec puts sleep in the place of the shell, so ending the process that was started ends the
    // sleep too and leaves no child holding the output open.
    writeScript("exec sleep 30");
    QtServiceController::setSystemctl(script, 500);
    EXPECT_FALSE(c.stop());
    EXPECT_TRUE(c.lastError().contains("did not answer")) << c.lastError().toStdString();
}

// The service program in a home of its own.
class ServiceProgram : public ::testing::Test
{
protected:
    QProcess* start(const QStringList& args, const QByteArray& notify = {})
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        // systemd sets these for the programs it starts. A test run that is itself under a unit
        // would otherwise hand its own values on, and the program could report to the wrong
        // socket.
        env.remove("INVOCATION_ID");
        env.remove("STATE_DIRECTORY");
        env.remove("NOTIFY_SOCKET");
        if (!notify.isEmpty()) {
            env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(notify));
            // 300000 microseconds are 300 ms, so pings are due about every 100 ms and a test sees
            // several of them quickly.
            env.insert("WATCHDOG_USEC", "300000");
        }
        QDir().mkpath(dir.filePath("run"));
        // Comes last, so that a test can override any of the variables set above.
        for (const auto& [name, value] : extraEnv)
            env.insert(name, value);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        // A lax mask, as from a desktop session: the program sets its own.
        const mode_t mask = ::umask(022);
        // The child inherits the mask in force when it is started, so the lax one is set just
        // around the start and then taken back for the test itself.
        p->start(g_service, args);
        p->waitForStarted(5000);
        ::umask(mask);
        // The fixture owns the process; the pointer returned is borrowed and valid until the
        // fixture is destroyed.
        processes.emplace_back(p);
        return p;
    }
    void TearDown() override
    {
        // Catches programs left over when an ASSERT ended a test early. Waiting for the end
        // matters because the temporary folder they write to is removed right afterwards.
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                ended(p.get(), 5000);
            }
        }
    }
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<std::pair<QString, QString>> extraEnv;
};

TEST_F(ServiceProgram, ServiceLoopAnswersTheNotificationSocket)
{
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    NotifySocket notify(path);
    ASSERT_TRUE(notify.bound());
    QProcess* p = start({}, path);
    EXPECT_TRUE(notify.got("READY=1")) << p->readAllStandardError().constData();
    EXPECT_TRUE(notify.got("MAINPID=" + QByteArray::number(p->processId())));
    // Pings at a third of the watchdog time, from the running loop.
    const auto pings = [&] {
        int n = 0;
        // Counts datagrams that consist of the ping alone. As received() returns the full history,
        // the number only grows from poll to poll.
        for (const QByteArray& d : notify.received())
            n += d == "WATCHDOG=1";
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return pings() >= 3; }));
    EXPECT_TRUE(QFile::exists(dir.filePath("data/Quendal/BrenvaManager/BrenvaManager.ini"))
        || QFile::exists(dir.filePath("data/Quendal/BrenvaManager/brenvamanager.lock")));

    ASSERT_TRUE(signalProgram(p, SIGTERM));
    EXPECT_TRUE(notify.got("STOPPING=1"));
    ASSERT_TRUE(ended(p, 20000));
    // A program that SIGTERM had simply killed would show as CrashExit, so this proves that the
    // signal was handled and the loop left in order.
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    // The prefix <5> is the priority mark that the journal reads from standard error, here for a
    // notice. The output is still unread at this point, because the message of the READY check is
    // evaluated only on failure.
    EXPECT_TRUE(p->readAllStandardError().contains("<5>Started BR Manager service"));
    // The global settings file remembers the paths.
    EXPECT_TRUE(readFile(dir.filePath("data/Quendal/BrenvaManager/BrenvaManager.ini")).contains("Path_To_BRMA"));
    // What it made is its user's only.
    const QFileDevice::Permissions file
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    const QFileDevice::Permissions folder = file | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(dir.filePath("data/Quendal/BrenvaManager/BrenvaManager.ini")), file);
    EXPECT_EQ(QFile::permissions(dir.filePath("data/Quendal/BrenvaManager")), folder);
    EXPECT_EQ(QFile::permissions(dir.filePath("data/Quendal")), folder);
}

TEST_F(ServiceProgram, LockFileIsPrivate)
{
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    NotifySocket notify(path);
    QProcess* p = start({ "-e" }, path);
    ASSERT_TRUE(notify.got("READY=1")) << p->readAllStandardError().constData();
    // Looked at between READY=1 and the stop, while the program is running and holds its lock.
    EXPECT_EQ(QFile::permissions(dir.filePath("data/Quendal/BrenvaManager/brenvamanager.lock")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    ASSERT_TRUE(signalProgram(p, SIGTERM));
    EXPECT_TRUE(ended(p, 20000));
}

TEST_F(ServiceProgram, InstallNamesItselfWithoutWarnings)
{
    // A systemctl that fails: the install ends there, after the program named itself.
    QDir().mkpath(dir.filePath("bin"));
    QFile fake(dir.filePath("bin/systemctl"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\necho 'no bus' >&2\nexit 1\n");
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    extraEnv.push_back({ "PATH", dir.filePath("bin") + ":" + qEnvironmentVariable("PATH") });
    QProcess* p = start({ "-i" });
    ASSERT_TRUE(ended(p, 30000));
    const QByteArray err = p->readAllStandardError();
    const QByteArray out = p->readAllStandardOutput();
    // Qt's own warnings about a missing or misused application object name this class, so neither
    // channel may mention it.
    EXPECT_FALSE(err.contains("QCoreApplication")) << err.constData();
    EXPECT_FALSE(out.contains("QCoreApplication")) << out.constData();
    QFile::remove(dir.filePath("config/systemd/user/brenva-manager.service"));
}

TEST_F(ServiceProgram, SecondManagerEndsWhileTheFirstRunsAndStartsAfterItWasKilled)
{
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    NotifySocket notify(path);
    QProcess* first = start({ "-e" }, path);
    ASSERT_TRUE(notify.got("READY=1")) << first->readAllStandardError().constData();

    // Shares the home of the first and thus its lock. It gets no notification socket, so that its
    // messages cannot mix with those of the first.
    QProcess* second = start({ "-e" });
    ASSERT_TRUE(ended(second, 15000));
    // Finding another manager at work is not treated as an error.
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().contains(
        "Another manager (process " + QByteArray::number(first->processId()) + ")"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // A manager that crashed leaves no lock that holds.
    ASSERT_TRUE(signalProgram(first, SIGKILL));
    ASSERT_TRUE(ended(first, 5000));
    // A new socket, because the history of the first already contains READY=1 and got() would
    // answer true before the third program is up.
    const QByteArray path2 = QFile::encodeName(dir.filePath("notify2"));
    NotifySocket notify2(path2);
    QProcess* third = start({ "-e" }, path2);
    EXPECT_TRUE(notify2.got("READY=1")) << third->readAllStandardError().constData();
    EXPECT_EQ(third->state(), QProcess::Running);
    ASSERT_TRUE(signalProgram(third, SIGTERM));
    EXPECT_TRUE(ended(third, 20000));
}

TEST_F(ServiceProgram, CommandLineOptions)
{
    struct Row {
        QStringList args;
        int code;
        const char* out;
        const char* err;
    };
    // The texts are fragments to be found in the output. "-u" ends with 0 although nothing is
    // installed, while uninstall() itself returns false in that case. The last row is the start
    // that works in ServiceLoopAnswersTheNotificationSocket, here without a notification socket.
    const Row rows[] = {
        { { "-h" }, 0, "-i(nstall) [account]", "" },
        { { "-v" }, 0, "is not installed and not running", "" },
        { { "-i", "ops", "secret" }, 255, "", "A password is not taken on the command line" },
        { { "-u" }, 0, "", "The service BrenvaManager service is not installed" },
        { { "-p" }, 255, "", "systemd has no pause, resume or user commands" },
        { { "-c", "5" }, 255, "", "systemd has no pause, resume or user commands" },
        { {}, 252, "", "The service BrenvaManager service could not start" },
    };
    for (const Row& r : rows) {
        QProcess* p = start(r.args);
        // The rows share one home, so each program has to be gone before the next one starts.
        ASSERT_TRUE(ended(p, 15000)) << r.args.join(' ').toStdString();
        EXPECT_EQ(p->exitCode(), r.code) << r.args.join(' ').toStdString();
        EXPECT_TRUE(p->readAllStandardOutput().contains(r.out)) << r.args.join(' ').toStdString();
        EXPECT_TRUE(p->readAllStandardError().contains(r.err)) << r.args.join(' ').toStdString();
    }
    // Holds for the whole table: not even the refused "-i" may leave a unit file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("config/systemd/user/brenva-manager.service")));
}

int main(int argc, char** argv)
{
    // Comes first and lives until the tests are done, since waits that run the event loop need an
    // application object.
    QCoreApplication app(argc, argv);
    testsupport::applyBuildEnvironment();
    // Must be read before RUN_ALL_TESTS; if the variable is not set, the path stays empty and the
    // tests that start the program fail.
    g_service = qEnvironmentVariable("BRENVA_MANAGER_SERVICE");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
