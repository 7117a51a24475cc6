// The program as a user meets it: time from the process start to the shown main window (its
// second start-up phase done), and the CPU it takes while it idles with no call. The ratio
// against a bare process start of /bin/true in the same run shows what is ours.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include "bench/common/proccpu.h"

#include <csignal>
#include <unistd.h>

namespace
{

QProcessEnvironment homeEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

bool waitShown(const QString& log, QProcess& p, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs && p.state() != QProcess::NotRunning) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("window shown"))
            return true;
        QThread::usleep(500);
    }
    return false;
}

void stop(QProcess& p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

void BM_BareProcessStart(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess p;
        p.start("/bin/true", {});
        p.waitForFinished(5000);
    }
}
BENCHMARK(BM_BareProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartToShownWindow(benchmark::State& state)
{
    QTemporaryDir home;
    const QString data = home.path() + "/data/Quendal/Brenva/";
    QDir().mkpath(data);
    QSettings(data + "BRENVA.brup", QSettings::IniFormat).setValue("Options/LoggingLevel", 1);
    const QString log = home.path() + "/Documents/Brenva-Logs/BRENVA/log.csv";
    for (auto _ : state) {
        QFile::remove(log);
        QProcess p;
        p.setProcessEnvironment(homeEnv(home.path()));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(BRENVA_BINARY, {});
        if (!waitShown(log, p, 10000)) {
            state.SkipWithError("the window did not show");
            stop(p);
            break;
        }
        state.PauseTiming();
        stop(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToShownWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Reports idle CPU in percent of one core, and the wake-ups of all its threads, over 10 s after
// the window is up (the CPU figure moves in clock ticks: 0.1 % over 10 s).
void BM_IdleCpu(benchmark::State& state)
{
    QTemporaryDir home;
    const QString data = home.path() + "/data/Quendal/Brenva/";
    QDir().mkpath(data);
    QSettings(data + "BRENVA.brup", QSettings::IniFormat).setValue("Options/LoggingLevel", 1);
    const QString log = home.path() + "/Documents/Brenva-Logs/BRENVA/log.csv";
    double percent = 0, wakeups = 0;
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(homeEnv(home.path()));
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(BRENVA_BINARY, {});
        if (!waitShown(log, p, 10000)) {
            state.SkipWithError("the window did not show");
            stop(p);
            break;
        }
        QThread::msleep(500); // past the start-up work
        const double before = processCpuSeconds(pid_t(p.processId()));
        const long long wokeBefore = processWakeups(pid_t(p.processId()));
        QElapsedTimer t;
        t.start();
        QThread::sleep(10);
        const double seconds = double(t.elapsed()) / 1000.0;
        percent = 100.0 * (processCpuSeconds(pid_t(p.processId())) - before) / seconds;
        wakeups = double(processWakeups(pid_t(p.processId())) - wokeBefore) / seconds;
        stop(p);
    }
    state.counters["idle_cpu_percent"] = percent;
    state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
