// The service manager killed (kill -9) while real programs run under it, one behind a wrapper
// script, and started again as systemd restarts it: the programs that survived are taken over,
// none is started beside them, one that is gone is started, a second program on a settings file
// is ended, and the quit ends them all.

#include "common/qtwait.h"
#include "manager/core/processtools.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <memory>
#include <vector>

using testsupport::waitUntil;

namespace
{

QString g_binary; // the program
QString g_service; // the manager's service program

// The processes that run the program itself on file (a wrapper script aside).
std::vector<qint64> programsOn(const QString& file)
{
    std::vector<qint64> out;
    const QString program = QFileInfo(g_binary).canonicalFilePath();
    for (qint64 pid : processesNaming(file))
        if (processExecutable(pid) == program)
            out.push_back(pid);
    return out;
}

// Whether pid has ended: gone, or a zombie nobody has reaped yet.
bool ended(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// One run of the service manager in the console, its output in a file of its own.
class ServiceRun
{
public:
    ServiceRun(const QString& home, const QString& log)
        : m_log(log)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATE_DIRECTORY", home + "/state");
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.setStandardOutputFile(log);
        m_p.start(g_service, { "-e" });
        m_p.waitForStarted(10000);
    }
    ~ServiceRun()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(10000);
        }
    }
    QString log() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool logged(const QString& text) const { return log().contains(text); }
    void crash()
    {
        ::kill(pid_t(m_p.processId()), SIGKILL);
        m_p.waitForFinished(10000);
    }
    bool quit()
    {
        m_p.terminate();
        return m_p.waitForFinished(60000);
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QString m_log;
    QProcess m_p;
};

struct Instance {
    QString settings;
    bool wrapped;
};

class ManagerCrash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = dir.path();
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
        QDir().mkpath(home + "/state");
    }
    void TearDown() override
    {
        // Whatever a failed run left behind.
        for (const Instance& i : instances)
            for (qint64 pid : processesNaming(i.settings))
                ::kill(pid_t(pid), SIGKILL);
    }

    // A configuration of watched instances, the last one behind a wrapper script that does not
    // "exec" the program, opened by the service manager at its start.
    void configure(const std::vector<QString>& names)
    {
        const QString wrapper = home + "/brenva-wrapper.sh";
        {
            QFile w(wrapper);
            ASSERT_TRUE(w.open(QIODevice::WriteOnly));
            w.write("#!/bin/sh\n\"" + QFile::encodeName(g_binary) + "\" \"$@\"\nexit $?\n");
        }
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString brma = home + "/studio.brma";
        {
            QSettings c(brma, QSettings::IniFormat);
            for (size_t k = 0; k < names.size(); ++k) {
                const bool wrapped = k + 1 == names.size();
                const QString settings = makeSettings(home, names[k]);
                writeInstance(c, int(k), settings, wrapped ? wrapper : g_binary, 9401 + int(k), 60);
                instances.push_back({ settings, wrapped });
            }
        }
        QSettings g(home + "/state/BrenvaManager.ini", QSettings::IniFormat);
        g.setValue("Path_To_BRMA", brma);
        g.setValue("Path_To_Exe", g_binary);
    }

    // Every settings file run by exactly one program.
    bool oneEach() const
    {
        for (const Instance& i : instances)
            if (programsOn(i.settings).size() != 1)
                return false;
        return true;
    }

    QTemporaryDir dir;
    QString home;
    std::vector<Instance> instances;
};

} // namespace

TEST_F(ManagerCrash, ProgramsThatSurviveAreTakenOverNeverRunTwice)
{
    const struct {
        const char* what;
        bool oneGone; // the first program ends with the manager
    } rows[] = { { "all programs survive", false }, { "one program ended with the manager", true } };
    configure({ "A", "B", "C" });
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The first manager starts the programs (in the second row, the one that was started
        // before).
        auto first = std::make_unique<ServiceRun>(home, home + QStringLiteral("/manager%1.log").arg(++run));
        ASSERT_TRUE(waitUntil(
            [&] { return oneEach() && first->log().count("Starting Data exchange") >= int(instances.size()); }, 120000))
            << first->log().toStdString();
        std::map<QString, qint64> before;
        for (const Instance& i : instances)
            before[i.settings] = programsOn(i.settings).front();

        first->crash();
        if (row.oneGone) {
            ::kill(pid_t(before[instances[0].settings]), SIGKILL);
            ASSERT_TRUE(waitUntil([&] { return programsOn(instances[0].settings).empty(); }, 10000));
        }
        ASSERT_TRUE(oneEach() || row.oneGone) << "the programs outlive a killed manager";

        ServiceRun second(home, home + QStringLiteral("/manager%1.log").arg(++run));
        // Each survivor is taken over by name, the one that is gone started, nothing else.
        const auto takenOver = [&](const Instance& i) {
            return second.logged(
                QStringLiteral("Taken over: process %1 runs %2").arg(before[i.settings]).arg(i.settings));
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                for (size_t k = 0; k < instances.size(); ++k) {
                    const Instance& i = instances[k];
                    const bool done = row.oneGone && k == 0
                        ? second.log().contains(
                              QRegularExpression("Started process \\d+ on " + QRegularExpression::escape(i.settings)))
                            && programsOn(i.settings).size() == 1
                        : takenOver(i);
                    if (!done)
                        return false;
                }
                return true;
            },
            120000))
            << second.log().toStdString();
        // For the next 40 s every settings file has its one program; the survivors keep theirs.
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 40000) {
            for (size_t k = 0; k < instances.size(); ++k) {
                const std::vector<qint64> now = programsOn(instances[k].settings);
                ASSERT_EQ(now.size(), 1u) << instances[k].settings.toStdString() << "\n" << second.log().toStdString();
                if (!(row.oneGone && k == 0)) {
                    ASSERT_EQ(now.front(), before[instances[k].settings]);
                }
            }
            QThread::msleep(500);
        }
        EXPECT_EQ(second.log().count("Started process"), row.oneGone ? 1 : 0) << second.log().toStdString();

        if (!row.oneGone) {
            // A second program started by hand on a settings file the manager runs is ended.
            const Instance& a = instances[1];
            QProcess extra;
            extra.setProcessChannelMode(QProcess::ForwardedChannels);
            extra.start(g_binary, { a.settings });
            ASSERT_TRUE(extra.waitForStarted(10000));
            const qint64 extraPid = extra.processId();
            EXPECT_TRUE(extra.waitForFinished(120000)) << second.log().toStdString();
            EXPECT_TRUE(waitUntil(
                [&] {
                    return second.logged(
                        QStringLiteral("process %1, a second program on %2, ended").arg(extraPid).arg(a.settings));
                },
                30000))
                << second.log().toStdString();
            EXPECT_EQ(programsOn(a.settings), std::vector<qint64> { before[a.settings] });
        }

        // The quit ends every program, the wrapper with its own.
        std::vector<qint64> running;
        for (const Instance& i : instances)
            for (qint64 pid : processesNaming(i.settings))
                running.push_back(pid);
        ASSERT_TRUE(second.quit());
        for (qint64 pid : running)
            EXPECT_TRUE(waitUntil([&] { return ended(pid); }, 15000)) << pid;
        for (const Instance& i : instances)
            EXPECT_TRUE(processesNaming(i.settings).empty()) << i.settings.toStdString();
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    g_service = qEnvironmentVariable("BRENVA_MANAGER_SERVICE");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
