// What the manager costs while nothing happens: the real brenva-manager (headless, its own state
// folder and configuration in a temporary home) with two real idle programs under its watchdog,
// once both report, over 30 s: the manager's CPU and wake-ups, and each program's wake-ups, beside
// one program alone (a home and link of its own) measured over the same 30 s. Wake-ups are the
// threads' voluntary and involuntary context switches from /proc.

#include "bench/common/bench_main.h"
#include "bench/common/proccpu.h"
#include "bench/common/processes.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kIdleSeconds = 30;
constexpr int kLimitSeconds = 240; // every process ends by then whatever happens here

// A settings file for a program in a folder of its own; its log is
// home/Documents/Brenva-Logs/<name>/log.csv.
std::string makeSettings(const QString& home, const QString& name)
{
    const QString folder = home + '/' + name;
    QDir().mkpath(folder);
    const QString file = folder + '/' + name + ".brup";
    QSettings s(file, QSettings::IniFormat);
    s.setValue("Options/LoggingLevel", 1);
    s.setValue("Options/AutoCheckUpdates", false);
    s.setValue("Options/EnableUPNP", false);
    s.setValue("Options/Ember/Name", "Studio " + name);
    s.sync();
    return file.toStdString();
}

// A TCP port on loopback that is free now.
int freeTcpPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The environment the programs inherit: home, settings, state and link sockets under home.
void useHome(const QString& home)
{
    QDir().mkpath(home + "/run");
    ::chmod((home + "/run").toLocal8Bit().constData(), 0700);
    const std::pair<const char*, QString> vars[] = { { "HOME", home }, { "XDG_DATA_HOME", home + "/data" },
        { "XDG_CONFIG_HOME", home + "/config" }, { "XDG_STATE_HOME", home + "/state" },
        { "XDG_RUNTIME_DIR", home + "/run" }, { "STATE_DIRECTORY", home + "/state" } };
    for (const auto& [name, value] : vars)
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

std::string readAll(const std::string& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The child processes of pid (all its threads').
std::vector<pid_t> children(pid_t pid)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(readAll((t.path() / "children").string()));
        for (pid_t c = 0; in >> c;)
            found.push_back(c);
    }
    return found;
}

// The process under timeout(1) that runs program.
pid_t underTimeout(pid_t timeoutPid, const std::string& program)
{
    for (pid_t c : children(timeoutPid))
        if (readAll("/proc/" + std::to_string(c) + "/cmdline").rfind(program, 0) == 0)
            return c;
    return 0;
}

// Whether a line of the file holds both texts.
bool fileHasLine(const std::string& file, const std::string& one, const std::string& other)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(one) != std::string::npos && line.find(other) != std::string::npos)
            return true;
    return false;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// [s] a thread ran so far, to the nanosecond (/proc's stat moves in 10 ms ticks: 0.03 % over
// 30 s, a tenth of the goal).
double threadRunSeconds(pid_t pid, long tid)
{
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat"));
    double ns = 0;
    in >> ns;
    return ns * 1e-9;
}

// A process's figures so far per thread; the CPU from the scheduler's own count.
struct Sample {
    std::map<long, ThreadFigures> threads;
};
Sample sample(pid_t pid)
{
    Sample s { threadFigures(pid) };
    for (auto& [tid, f] : s.threads)
        f.cpu = threadRunSeconds(pid, tid);
    return s;
}

struct Rates {
    double cpuPercent = 0;
    double wakeups = 0; // per second, voluntary and involuntary
};
Rates rates(const Sample& before, const Sample& after, double seconds)
{
    // Summed over the threads there at both ends: one that ended takes its counts with it.
    long long switches = 0;
    double cpu = 0;
    for (const auto& [tid, a] : after.threads)
        if (auto b = before.threads.find(tid); b != before.threads.end()) {
            switches += a.wakeups + a.preempted - b->second.wakeups - b->second.preempted;
            cpu += a.cpu - b->second.cpu;
        }
    return { 100.0 * cpu / seconds, double(switches) / seconds };
}

struct Run {
    pid_t pid = -1; // timeout(1)'s
    ~Run()
    {
        // The manager ends its programs on SIGTERM (timeout(1) passes it on).
        if (pid > 0)
            ::kill(pid, SIGTERM);
        benchproc::finish(pid, 15000);
    }
};

void BM_ManagerIdle(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString managed = dir.path() + "/managed", alone = dir.path() + "/alone";
    const std::string out = dir.path().toStdString();
    const int portA = freeTcpPort(), portB = freeTcpPort();
    const std::string a = makeSettings(managed, "A"), b = makeSettings(managed, "B");
    const std::string c = makeSettings(alone, "C");
    const QString brma = managed + "/studio.brma";
    {
        QSettings conf(brma, QSettings::IniFormat);
        const std::pair<std::string, int> entries[] = { { a, portA }, { b, portB } };
        for (int i = 0; i < 2; ++i) {
            const QString k = QStringLiteral("Instances/Instance%1").arg(i);
            conf.setValue(k, QString::fromStdString(entries[i].first));
            conf.setValue(k + "_exe", BRENVA_BINARY);
            conf.setValue(k + "_emberport", entries[i].second);
            conf.setValue(k + "_inactivitytime", 60); // no restart however busy the machine is
        }
        QDir().mkpath(managed + "/state");
        QSettings g(managed + "/state/BrenvaManager.ini", QSettings::IniFormat);
        g.setValue("Path_To_Exe", BRENVA_BINARY);
        g.setValue("Path_To_Log", managed + "/logs");
        g.setValue("HideWindow", state.range(0) == 0);
    }
    QDir().mkpath(managed + "/logs");

    for (auto _ : state) {
        useHome(managed);
        Run manager { benchproc::spawn({ MANAGER_BINARY, "-brma", brma.toStdString() }, kLimitSeconds,
            out + "/manager.out", out + "/manager.log") }; // its lines go to stderr
        useHome(alone);
        Run single { benchproc::spawn({ BRENVA_BINARY, c }, kLimitSeconds, out + "/alone.out", out + "/alone.err") };
        // Both programs report to the manager (their rows leave "connecting" for "Stand by"),
        // the one alone shows its window.
        const std::string managerLog = out + "/manager.log";
        const bool up = waitFor(
            [&] {
                return fileHasLine(managerLog, "A.brup - Studio A", "Stand by")
                    && fileHasLine(managerLog, "B.brup - Studio B", "Stand by")
                    && fileHasLine(alone.toStdString() + "/Documents/Brenva-Logs/C/log.csv", "window shown", "");
            },
            120000);
        const pid_t mgr = underTimeout(manager.pid, MANAGER_BINARY);
        const pid_t one = underTimeout(single.pid, BRENVA_BINARY);
        std::vector<pid_t> programs;
        for (pid_t p : children(mgr))
            if (readAll("/proc/" + std::to_string(p) + "/cmdline").rfind(BRENVA_BINARY, 0) == 0)
                programs.push_back(p);
        if (!up || mgr <= 0 || one <= 0 || programs.size() != 2) {
            std::fprintf(stderr, "%s\n", readAll(managerLog).c_str());
            state.SkipWithError("the manager's programs or the one alone did not come up");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3)); // past the start-up work
        const Sample m0 = sample(mgr), p0 = sample(programs[0]), q0 = sample(programs[1]), o0 = sample(one);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const Sample m1 = sample(mgr), p1 = sample(programs[0]), q1 = sample(programs[1]), o1 = sample(one);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (children(mgr) != programs) {
            state.SkipWithError("the watchdog started a program again while measuring");
            break;
        }
        const Rates m = rates(m0, m1, seconds), p = rates(p0, p1, seconds), q = rates(q0, q1, seconds);
        const Rates o = rates(o0, o1, seconds);
        state.counters["manager_cpu_percent"] = m.cpuPercent;
        state.counters["manager_wakeups_per_s"] = m.wakeups;
        state.counters["managed_wakeups_per_s_1"] = p.wakeups;
        state.counters["managed_wakeups_per_s_2"] = q.wakeups;
        state.counters["alone_wakeups_per_s"] = o.wakeups;
        state.counters["managed_over_alone"] = (p.wakeups + q.wakeups) / 2 / o.wakeups;
        std::printf("\nOver %.1f s: manager %.3f %% of a core, %.2f wake-ups/s; programs under it %.2f and "
                    "%.2f wake-ups/s (%.3f %%, %.3f %%); one alone %.2f wake-ups/s (%.3f %%)\n",
            seconds, m.cpuPercent, m.wakeups, p.wakeups, q.wakeups, p.cpuPercent, q.cpuPercent, o.wakeups,
            o.cpuPercent);
        std::printf("%-20s %14s %12s\n", "manager thread", "wake-ups [1/s]", "% of a core");
        for (const auto& [tid, after] : m1.threads)
            if (auto b = m0.threads.find(tid); b != m0.threads.end())
                std::printf("%-20s %14.2f %12.3f\n", after.name.c_str(),
                    double(after.wakeups + after.preempted - b->second.wakeups - b->second.preempted) / seconds,
                    100.0 * (after.cpu - b->second.cpu) / seconds);
    }
}
// Argument: 0 the manager's window hidden, 1 shown (offscreen).
BENCHMARK(BM_ManagerIdle)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->ArgName("window")->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv) ? 0 : 1;
}
