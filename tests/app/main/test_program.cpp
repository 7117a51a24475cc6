// The program itself, started as a user starts it: offscreen, in a home folder of its own.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace
{

class Program
{
public:
    explicit Program(const QString& home)
        : m_home(home)
    {
    }
    QString dataFolder() const { return m_home + "/data/Quendal/Brenva/"; }
    QString logFile(const QString& base) const { return m_home + "/Documents/Brenva-Logs/" + base + "/log.csv"; }

    // The environment of a user whose home is this folder.
    static QProcessEnvironment environment(const QString& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    void start(const QStringList& args = {})
    {
        m_process.setProcessEnvironment(environment(m_home));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(qEnvironmentVariable("BRENVA_BINARY"), args);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }
    // Waits for text in the log file; false after timeoutMs.
    bool waitLog(const QString& base, const QByteArray& text, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QFile f(logFile(base));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }
    // SIGTERM; the exit code, -1 when it did not end in time or crashed.
    int terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray output() { return m_process.readAll(); }
    qint64 pid() const { return m_process.processId(); }
    // Waits for an end the program comes to by itself; its exit code, -1 when it did not.
    int finish()
    {
        if (!m_process.waitForFinished(20000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QString m_home;
    QProcess m_process;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Logging on from the first start, so that the run can be followed in its log.
void prepareSettings(const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings s(file, QSettings::IniFormat);
    s.setValue("Options/LoggingLevel", 1);
}

TEST(Program, FirstStartCreatesDefaultsAndEndsCleanlyOnSigterm)
{
    QTemporaryDir home;
    Program p(home.path());
    prepareSettings(p.dataFolder() + "BRENVA.brup");
    p.start();
    ASSERT_TRUE(p.waitLog("BRENVA", "stations in the local book")) << p.output().constData();
    EXPECT_TRUE(readAll(p.logFile("BRENVA")).contains("window shown, 3 books, 7 stations in the local book"));
    EXPECT_EQ(p.terminate(), 0) << p.output().constData();
    EXPECT_TRUE(readAll(p.logFile("BRENVA")).contains("|Exit| settings saved"));

    QFile settings(p.dataFolder() + "BRENVA.brup");
    EXPECT_EQ(settings.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    QSettings back(settings.fileName(), QSettings::IniFormat);
    EXPECT_TRUE(back.contains("Geometry/MainWindow"));
    const QByteArray book = readAll(p.dataFolder() + "Phonebooks/local.csv");
    EXPECT_FALSE(book.isEmpty());

    // The second start reads the book as the user left it: one station fewer.
    QList<QByteArray> lines = book.split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    lines.removeLast();
    QFile edit(p.dataFolder() + "Phonebooks/local.csv");
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edit.write(lines.join('\n') + '\n');
    edit.close();

    QFile::remove(p.logFile("BRENVA"));
    Program again(home.path());
    again.start();
    ASSERT_TRUE(again.waitLog("BRENVA", "stations in the local book")) << again.output().constData();
    EXPECT_TRUE(readAll(again.logFile("BRENVA")).contains("6 stations in the local book"));
    EXPECT_EQ(again.terminate(), 0);
}

TEST(Program, SettingsFileOnTheCommandLineMakesAnInstance)
{
    QTemporaryDir home;
    Program p(home.path());
    const QString instance = home.path() + "/instances/studio 2.brup";
    prepareSettings(instance);
    p.start({ QString::fromLatin1(QUrl::toPercentEncoding(instance, "/")) });
    ASSERT_TRUE(p.waitLog("studio 2", "stations in the local book")) << p.output().constData();
    EXPECT_EQ(p.terminate(), 0);
    EXPECT_TRUE(QFile::exists(home.path() + "/instances/Phonebooks/local.csv"))
        << "the books lie beside the settings file in use";
    EXPECT_FALSE(QFile::exists(p.dataFolder() + "BRENVA.brup"));
}

bool waitForFile(const QString& path, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < ms)
        QThread::msleep(50);
    return QFile::exists(path);
}

// A settings file named on the command line that does not exist yet is a new instance, made
// with its books beside it; a name that cannot be made is refused with a message.
TEST(Program, NewSettingsFileOnTheCommandLineStartsANewInstance)
{
    QTemporaryDir home;
    Program p(home.path());
    const QString instance = home.path() + "/studio2/studio2.brup";
    p.start({ instance });
    ASSERT_TRUE(waitForFile(home.path() + "/studio2/Phonebooks/local.csv")) << p.output().constData();
    EXPECT_EQ(p.terminate(), 0);
    EXPECT_TRUE(QFile::exists(instance));
    EXPECT_FALSE(QFile::exists(p.dataFolder() + "BRENVA.brup")) << "the default instance is left alone";
    EXPECT_EQ(QFile(instance).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    QFile blocker(home.path() + "/afile");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Program refused(home.path());
    refused.start({ home.path() + "/afile/studio3.brup" });
    EXPECT_EQ(refused.finish(), 1);
    EXPECT_TRUE(refused.output().contains("studio3.brup cannot be created"));
    EXPECT_FALSE(QFile::exists(p.dataFolder() + "BRENVA.brup"));
}

// A damaged settings file is set aside under a name with the time, never overwritten.
TEST(Program, DamagedSettingsFileIsKeptAside)
{
    QTemporaryDir home;
    Program p(home.path());
    QDir().mkpath(p.dataFolder());
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919 + 13) % 251));
    {
        QFile f(p.dataFolder() + "BRENVA.brup");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    p.start();
    ASSERT_TRUE(waitForFile(p.dataFolder() + "Phonebooks/local.csv")) << p.output().constData();
    EXPECT_EQ(p.terminate(), 0);
    const QStringList aside = QDir(p.dataFolder()).entryList({ "BRENVA.brup.*.unreadable" }, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << QDir(p.dataFolder()).entryList().join(' ').toStdString();
    EXPECT_EQ(readAll(p.dataFolder() + aside.first()), garbage);
    QSettings fresh(p.dataFolder() + "BRENVA.brup", QSettings::IniFormat);
    EXPECT_EQ(fresh.status(), QSettings::NoError);
}

// The desktop's link hand-over: xdg-open finds the program through its desktop entry, the new
// start gives the URI to the running program and ends, and the running one asks before calling.
TEST(Program, LinkOpenedOnTheDesktopReachesTheRunningProgram)
{
    QTemporaryDir home;
    Program p(home.path());
    prepareSettings(p.dataFolder() + "BRENVA.brup");
    p.start();
    ASSERT_TRUE(p.waitLog("BRENVA", "stations in the local book")) << p.output().constData();

    const QString apps = home.path() + "/data/applications";
    QDir().mkpath(apps);
    QFile entry(apps + "/brenva-test.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Brenva test\nExec=" + qgetenv("BRENVA_BINARY")
        + " %u\nMimeType=x-scheme-handler/qira;x-scheme-handler/qirast;\n");
    entry.close();
    QProcessEnvironment env = Program::environment(home.path());
    // xdg-open wants some display before it looks at scheme handlers; the program runs offscreen.
    env.insert("WAYLAND_DISPLAY", "brenva-test-no-display");
    env.remove("DISPLAY");
    env.remove("BROWSER");
    for (const char* scheme : { "x-scheme-handler/qira", "x-scheme-handler/qirast" }) {
        QProcess mime;
        mime.setProcessEnvironment(env);
        mime.start("xdg-mime", { "default", "brenva-test.desktop", scheme });
        ASSERT_TRUE(mime.waitForFinished(10000));
        ASSERT_EQ(mime.exitCode(), 0) << mime.readAllStandardError().constData();
    }

    // The running program takes hand-overs once its pipe is up, a moment after the start.
    QThread::msleep(1000);
    QProcess open;
    open.setProcessEnvironment(env);
    open.setProcessChannelMode(QProcess::MergedChannels);
    // In a process group of its own, so that a start that did not end goes with it.
    open.setChildProcessModifier([] { ::setpgid(0, 0); });
    open.start("xdg-open", { "qira://203.0.113.9:5004?Name=Desk%20Link&Connect=1&Password=hidden1" });
    const bool ended = open.waitForFinished(20000);
    if (!ended) {
        ::kill(-pid_t(open.processId()), SIGKILL);
        open.waitForFinished(3000);
    }
    ASSERT_TRUE(ended) << "the second start must hand over and end";
    const QByteArray secondStart = open.readAll();
    EXPECT_EQ(open.exitCode(), 0) << secondStart.constData();
    // What a start prints lands in the desktop's journal: never the link's password.
    EXPECT_FALSE(secondStart.contains("hidden1")) << secondStart.constData();

    ASSERT_TRUE(p.waitLog("BRENVA", "station Desk Link added from a link; asking before calling"))
        << readAll(p.logFile("BRENVA")).constData();
    const QByteArray log = readAll(p.logFile("BRENVA"));
    EXPECT_FALSE(log.contains("hidden1")) << "passwords never reach the log";
    EXPECT_FALSE(p.output().contains("hidden1"));
    // Asking to connect only asks: nothing was dialled.
    EXPECT_FALSE(log.contains("|Connect|"));
    EXPECT_EQ(p.terminate(), 0);
    const QByteArray uriBook = readAll(p.dataFolder() + "Phonebooks/URI.csv");
    EXPECT_TRUE(uriBook.contains("Desk Link"));
    EXPECT_TRUE(uriBook.contains("203.0.113.9:5004"));
}

// Links handed from a second start to the running program: the password and seed of one
// never reach the log nor what either start prints, and a name with a line break cannot plant
// a line of its own in the log.
TEST(Program, HostileLinksLeaveTheLogClean)
{
    QTemporaryDir home;
    Program p(home.path());
    prepareSettings(p.dataFolder() + "BRENVA.brup");
    p.start();
    ASSERT_TRUE(p.waitLog("BRENVA", "stations in the local book")) << p.output().constData();
    const char* links[] = { "qira://reporter:PASSW0RD-1@cred.example:5010?Seed=SEED-2&Name=Field",
        "qira://lb.example?Name=Evil%0A0|2026-01-01T00:00:00|Warning| planted" };
    QByteArray printed;
    for (const char* link : links) {
        // The running program takes hand-overs once its pipe is up: a start that found none
        // runs on as a program of its own, and is ended here.
        bool handed = false;
        for (int attempt = 0; attempt < 20 && !handed; ++attempt) {
            QProcess second;
            second.setProcessEnvironment(Program::environment(home.path()));
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(qEnvironmentVariable("BRENVA_BINARY"), { QString::fromLatin1(link) });
            handed = second.waitForFinished(5000) && second.exitCode() == 0;
            if (!handed) {
                second.kill();
                second.waitForFinished(3000);
            }
            printed += second.readAll();
        }
        ASSERT_TRUE(handed) << link;
    }
    ASSERT_TRUE(p.waitLog("BRENVA", "station Evil")) << readAll(p.logFile("BRENVA")).constData();
    ASSERT_TRUE(p.waitLog("BRENVA", "station Field added from a link"));
    EXPECT_EQ(p.terminate(), 0);
    const QByteArray log = readAll(p.logFile("BRENVA"));
    printed += p.output();
    for (const char* secret : { "PASSW0RD-1", "SEED-2" }) {
        EXPECT_FALSE(log.contains(secret)) << secret;
        EXPECT_FALSE(printed.contains(secret)) << secret << " printed: " << printed.constData();
    }
    for (const QByteArray& line : log.split('\n'))
        EXPECT_FALSE(line.startsWith("0|2026-01-01T00:00:00|Warning|")) << "a planted line: " << line.constData();
}

// A program started with a link, as the desktop starts it for a clicked link: the link's user,
// password and seed are not readable in its arguments (every local user may read those) while
// it runs, and the link still made its station.
TEST(Program, LinkCredentialsLeaveTheProcessArguments)
{
    QTemporaryDir home;
    Program p(home.path());
    prepareSettings(p.dataFolder() + "BRENVA.brup");
    p.start({ "qirast://reporter:PASSW0RD-3@cred.example:5010?Seed=SEED-4&Name=Field%202&Password=PW-5" });
    ASSERT_TRUE(p.waitLog("BRENVA", "station Field 2 added from a link"))
        << readAll(p.logFile("BRENVA")).constData() << p.output().constData();
    const QString proc = QStringLiteral("/proc/%1/").arg(p.pid());
    const QByteArray cmdline = readAll(proc + "cmdline");
    ASSERT_FALSE(cmdline.isEmpty());
    EXPECT_TRUE(cmdline.startsWith(qgetenv("BRENVA_BINARY"))) << "argument 0 stays";
    EXPECT_TRUE(cmdline.contains("qirast:")) << cmdline.constData();
    for (const char* secret : { "reporter", "PASSW0RD-3", "SEED-4", "PW-5", "cred.example" }) {
        EXPECT_FALSE(cmdline.contains(secret)) << secret << " in " << cmdline.constData();
        EXPECT_FALSE(readAll(proc + "environ").contains(secret)) << secret;
    }
    EXPECT_EQ(p.terminate(), 0);
    const QByteArray uriBook = readAll(p.dataFolder() + "Phonebooks/URI.csv");
    EXPECT_TRUE(uriBook.contains("Field 2"));
    EXPECT_TRUE(uriBook.contains("cred.example:5010"));
}

// Two programs on one phonebook folder: a save in one makes the other reload.
TEST(Program, LocalBookSavedElsewhereIsReloaded)
{
    QTemporaryDir home;
    Program p(home.path());
    prepareSettings(p.dataFolder() + "BRENVA.brup");
    {
        QSettings s(p.dataFolder() + "BRENVA.brup", QSettings::IniFormat);
        s.setValue("Options/LoggingLevel", 2);
    }
    p.start();
    ASSERT_TRUE(p.waitLog("BRENVA", "stations in the local book")) << p.output().constData();

    QProcess peer;
    peer.setProcessEnvironment(Program::environment(home.path()));
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(qEnvironmentVariable("STORE_PEER"), { p.dataFolder() + "peer.brup", "From the peer" });
    ASSERT_TRUE(peer.waitForFinished(20000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAll().constData();

    // The reload is logged; the line reaches the file when the program ends.
    QThread::msleep(500);
    EXPECT_EQ(p.terminate(), 0);
    EXPECT_TRUE(readAll(p.logFile("BRENVA")).contains("Reloading Phonebook on change from"))
        << readAll(p.logFile("BRENVA")).constData();
    // The program saved its books on exit with the peer's station in them.
    EXPECT_TRUE(readAll(p.dataFolder() + "Phonebooks/local.csv").contains("From the peer"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("BRENVA_BINARY")) {
        fprintf(stderr, "BRENVA_BINARY is not set\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
