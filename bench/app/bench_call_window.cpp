// What the live window costs on a running call. Two programs call each other as the two-program
// test sets them up (stereo Opus over plain RTP in a network namespace of the benchmark's own,
// each program on a JACK dummy server of its own with a tone client): the caller's window is on
// an X server (Xvfb) with its meters moving, then the same call goes on with that window
// unmapped. Counters: the caller's CPU in percent of one core in both states, and their ratio
// (shown over hidden; the hidden state is the audio alone). Needs root (the namespace), Xvfb,
// xdotool, jackd.

#include "app/programpair.h"
#include "bench/common/proccpu.h"
#include "controller/netns.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace
{

using namespace programpair;
using peerharness::WorkDir;

constexpr const char* kAddress = "10.77.0.1";
constexpr int kPortA = 5010, kPortB = 5004; // inside the namespace, where nothing else runs

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// [%] of one core the process used over ms.
double cpuPercent(pid_t pid, int ms)
{
    const double before = processCpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    sleepMs(ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * (processCpuSeconds(pid) - before) / seconds;
}

class CallScene
{
public:
    // Empty when the call runs; else why not.
    std::string start()
    {
        if (geteuid() != 0)
            return "needs root for a network namespace";
        for (const char* tool : { "Xvfb", "xdotool", "jackd", "jack_lsp" })
            if (toolMissing(tool))
                return std::string(tool) + " is not installed";
        if (ns_.name().empty() || !ns_.addInterface(std::string(kAddress) + "/24"))
            return "no network namespace";
        if (!startX())
            return "Xvfb did not start";
        const std::string runtime = dir_.file("rt");
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        a_ = std::make_unique<Program>(dir_, "a", kToneA, runtime, JACKTONE);
        b_ = std::make_unique<Program>(dir_, "b", kToneB, runtime, JACKTONE);
        if (!a_->startJack() || !b_->startJack())
            return "jackd did not start";
        const auto autoConnect = [](QSettings& s) { writeOption("Options/AutoConnectAtStartup", true, s); };
        if (!a_->prepare(
                station("To B", std::string(kAddress) + ":" + std::to_string(kPortB), CONN_RTP), kPortA, autoConnect)
            || !b_->prepare(station("From A", ":" + std::to_string(kPortB), CONN_RTP), kPortB, autoConnect))
            return "settings refused";
        const std::vector<std::string> inNs = { "ip", "netns", "exec", ns_.name() };
        if (!b_->start(BRENVA_BINARY, 0, inNs) || !testpeer::waitFor([&] { return b_->linked(); }, 15000))
            return "B did not bring its audio up: " + b_->output();
        if (!a_->start(BRENVA_BINARY, 0, inNs, { "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_ })
            || !testpeer::waitFor([&] { return a_->linked(); }, 15000))
            return "A did not bring its audio up: " + a_->output();
        if (!testpeer::waitFor(
                [&] { return std::abs(a_->heard().first - kToneB) < 2 && std::abs(b_->heard().first - kToneA) < 2; },
                15000))
            return "the tones did not arrive";
        return {};
    }

    pid_t caller() const { return a_->pid(); }

    // The caller's visible top-level windows mapped or unmapped; false when none was found.
    bool showCaller(bool show)
    {
        if (windows_.empty()) {
            const std::string out = dir_.file("windows.txt");
            xdo({ "search", "--onlyvisible", "--pid", std::to_string(a_->pid()) }, out);
            std::istringstream in(peerharness::readFile(out));
            for (std::string id; in >> id;)
                windows_.push_back(id);
        }
        for (const std::string& w : windows_)
            xdo({ show ? "windowmap" : "windowunmap", w });
        return !windows_.empty();
    }

    ~CallScene()
    {
        a_.reset();
        b_.reset();
        x_.stop();
    }

private:
    bool startX()
    {
        for (int n = 90; n < 130; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
            if (!x_.start({ "Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset" },
                    dir_.file("xvfb.log"), dir_.file("xvfb.log"), 300))
                return false;
            return testpeer::waitFor([&] { return std::filesystem::exists(socket); }, 5000);
        }
        return false;
    }
    int xdo(std::vector<std::string> args, const std::string& out = {})
    {
        args.insert(args.begin(), { "env", "DISPLAY=" + display_, "xdotool" });
        return testpeer::run(args, 5, out);
    }

    WorkDir dir_ { "benchcall" };
    testns::NetNs ns_ { "bc" };
    peerharness::Process x_;
    std::string display_;
    std::vector<std::string> windows_;
    std::unique_ptr<Program> a_, b_;
};

void BM_CallCpuWindowShownAndHidden(benchmark::State& state)
{
    CallScene scene;
    const std::string why = scene.start();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double shown = 0, hidden = 0;
    for (auto _ : state) {
        sleepMs(1000); // past the call's first second
        shown = cpuPercent(scene.caller(), 5000);
        if (!scene.showCaller(false)) {
            state.SkipWithError("the caller's window was not found");
            return;
        }
        sleepMs(1000);
        hidden = cpuPercent(scene.caller(), 5000);
        scene.showCaller(true);
    }
    state.counters["cpu_window_shown_percent"] = shown;
    state.counters["cpu_window_hidden_percent"] = hidden;
    state.counters["shown_over_hidden"] = hidden > 0 ? shown / hidden : 0;
}
BENCHMARK(BM_CallCpuWindowShownAndHidden)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the settings writer wants one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
