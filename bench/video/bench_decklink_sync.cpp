// The DeckLink output as a frame synchroniser, on the simulated card's manual clock: a card a
// little fast or slow against the stream, and stalls of the decoder. For each case, per 10 s of
// the stream after its event: the pictures the card showed (lowest and mean) against what the
// slower clock allows, and the delay from a picture's hand-over to its showing (highest) against
// the output's bound. The same run gives the same numbers; the time reported is the run's own.
//
//   bench_decklink_sync --benchmark_counters_tabular=true

#include "bench/common/bench_main.h"
#include "platform/decklink/decklinkapi.h"
#include "video/cardclock.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using brenva::decklink::fourcc;

constexpr int khp60 = int(fourcc('h', 'p', '6', '0'));

const cardclock::Row kRows[] = {
    { "card 0.5 % fast", khp60, 30, 1, 0.005, 0, 0, 120 },
    { "card 1 % slow", khp60, 30, 1, -0.01, 0, 0, 120 },
    { "card 50 ppm fast, 1 h", khp60, 30, 1, 50e-6, 0, 0, 3600 },
    { "card 50 ppm slow, 1 h", khp60, 30, 1, -50e-6, 0, 0, 3600 },
    { "stall 0.5 s", khp60, 30, 1, 0, 20, 0.5, 60 },
    { "stall 1.3 s", khp60, 30, 1, 0, 20, 1.3, 60 },
    { "stall 3 s", khp60, 30, 1, 0, 20, 3, 60 },
};

struct Line {
    std::string name, error;
    int lowest = 0, allowed = 0;
    double mean = 0, delayMs = 0, boundMs = 0;
    int hold = 0;
};
std::vector<Line> g_lines;

FakeDeckLinkControls& card()
{
    static FakeDeckLinkControls c {};
    static const bool resolved = [] {
        setenv("BRENVA_DECKLINK_DIR", BRENVA_FAKE_DECKLINK_DIR, 1);
        return resolveFakeDeckLink(std::string(BRENVA_FAKE_DECKLINK_DIR) + "/libDeckLinkAPI.so", c);
    }();
    (void)resolved;
    return c;
}

void Sync(benchmark::State& state)
{
    const cardclock::Row& row = kRows[state.range(0)];
    Line line;
    line.name = row.what;
    state.SetLabel(row.what);
    if (!card().reset) {
        state.SkipWithError("the simulated card could not be loaded");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const cardclock::Result r = cardclock::run(card(), row, QStringLiteral("DeckLink Sim One"));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!r.started || !r.failure.empty()) {
            line.error = r.failure.empty() ? "the card never started" : r.failure;
            state.SkipWithError(line.error.c_str());
            break;
        }
        line.lowest = 1 << 30;
        int windows = 0, total = 0;
        for (const cardclock::Window& w : r.windows) {
            if (w.from < row.stallAt + row.stall)
                continue;
            ++windows;
            total += w.shown;
            line.lowest = std::min(line.lowest, w.shown);
            line.allowed = w.allowed;
            line.delayMs = std::max(line.delayMs, w.maxDelay * 1000);
            line.hold = std::max(line.hold, w.longestHold);
        }
        line.mean = windows ? double(total) / windows : 0;
        line.boundMs = double(r.prerollCount + r.holdCount + 3) * r.cardPeriod * 1000;
    }
    if (line.error.empty()) {
        state.counters["shown_per_10s_min"] = line.lowest;
        state.counters["shown_per_10s_mean"] = line.mean;
        state.counters["allowed_per_10s"] = line.allowed;
        state.counters["delay_max_ms"] = line.delayMs;
        state.counters["delay_bound_ms"] = line.boundMs;
        state.counters["longest_hold_frames"] = line.hold;
    }
    g_lines.push_back(line);
}

BENCHMARK(Sync)->DenseRange(0, int(std::size(kRows)) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void printTable()
{
    if (g_lines.empty())
        return;
    std::printf("\n30 pictures/s on 720p60, per 10 s after the event:\n\n");
    std::printf(
        "%-24s %8s %8s %8s %10s %10s %6s\n", "case", "lowest", "mean", "allowed", "delay ms", "bound ms", "hold");
    for (const Line& l : g_lines) {
        if (!l.error.empty()) {
            std::printf("%-24s %s\n", l.name.c_str(), l.error.c_str());
            continue;
        }
        std::printf("%-24s %8d %8.1f %8d %10.1f %10.1f %6d\n", l.name.c_str(), l.lowest, l.mean, l.allowed, l.delayMs,
            l.boundMs, l.hold);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The output's information lines (devices listed, each stop) would bury the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    });
    if (!runBenchmarks(argc, argv))
        return 1;
    printTable();
    return 0;
}
