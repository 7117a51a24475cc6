// The program as a user meets it: time from the process start to the shown main window (its
// second start-up phase done), and the CPU and wake-ups it takes while it idles with no call. The ratio
// against a bare process start of /bin/true in the same run shows what is ours.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include "bench/common/bench_main.h"
#include "bench/common/proccpu.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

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

// Reports idle CPU in percent of one core, and the wake-ups of all its threads, over 30 s after
// the window is up (the CPU figure moves in clock ticks: 0.03 % over 30 s), and after the run
// the threads that woke, each with its wake-ups per second and CPU.
constexpr int kIdleSeconds = 30;
std::vector<std::pair<ThreadFigures, double>> g_idleThreads; // figures per second, seconds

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
        QThread::msleep(2000); // past the start-up work
        const pid_t pid = pid_t(p.processId());
        const double before = processCpuSeconds(pid);
        const auto threadsBefore = threadFigures(pid);
        QElapsedTimer t;
        t.start();
        QThread::sleep(kIdleSeconds);
        const double seconds = double(t.elapsed()) / 1000.0;
        percent = 100.0 * (processCpuSeconds(pid) - before) / seconds;
        // Summed over the threads, not the process's total: a thread that ended meanwhile
        // takes its count with it.
        long long woke = 0;
        g_idleThreads.clear();
        for (const auto& [tid, after] : threadFigures(pid)) {
            ThreadFigures d = after;
            if (auto b = threadsBefore.find(tid); b != threadsBefore.end()) {
                d.wakeups -= b->second.wakeups;
                d.cpu -= b->second.cpu;
            }
            woke += d.wakeups;
            if (d.wakeups > 0 || d.cpu > 0)
                g_idleThreads.push_back({ d, seconds });
        }
        wakeups = double(woke) / seconds;
        stop(p);
    }
    state.counters["idle_cpu_percent"] = percent;
    state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void printIdleThreads()
{
    if (g_idleThreads.empty())
        return;
    std::printf("\nIdle program, threads that woke over %d s:\n%-20s %14s %12s\n", kIdleSeconds, "thread",
        "wake-ups [1/s]", "% of a core");
    for (const auto& [f, seconds] : g_idleThreads)
        std::printf("%-20s %14.2f %12.3f\n", f.name.c_str(), double(f.wakeups) / seconds, 100.0 * f.cpu / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    if (!runBenchmarks(argc, argv))
        return 1;
    printIdleThreads();
    return 0;
}
