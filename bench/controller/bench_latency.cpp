// Mouth-to-ear latency through two controllers on loopback. Each controller runs in a process of
// its own (the engine's send callback is process-wide); both share one JACK dummy server, so
// their audio runs on one clock as in a studio locked to house sync (two dummy servers drift
// apart under load, and the jitter buffer then measures the drift). The caller's peer program
// puts a click into its capture ports every few hundred ms, the listener's peer program
// time-stamps each click that comes out of its playback port. Both stamp on the monotonic clock,
// so the difference is the latency. The jitter buffer is at its minimum (no extra, no dynamic
// part).
//
// The floor to compare with is the codec's own delay (from the codec library itself where it
// says so, measured on an impulse for G.722) plus one packet. What the measurement adds on top
// is the device periods at both ends (JACK periods of --jack_period frames), the engine's blocks and
// the jitter buffer.
#include <benchmark/benchmark.h>

#include <fdk-aac/aacenc_lib.h>
#include <opus/opus.h>
extern "C" {
#include <spandsp.h>
}

#include "bench/common/bench_main.h"
#include "bench/common/processes.h"
#include "engine/tables.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using namespace benchproc;

constexpr int kRate = 48000; // [Hz] of both JACK servers
// [frames] of a JACK cycle (--jack_period=N): small, so the devices add little, but not so small
// that a loaded machine misses cycles (the jitter buffer then grows and the figures wander).
int g_period = 128;
constexpr int kClickEveryMs = 250; // [ms]; longer than any latency measured here
constexpr int kRunSeconds = 6; // [s] the caller clicks
constexpr int64_t kSettleUs = 1000000; // [us] of clicks left out while the stream settles

struct Codec {
    const char* name;
    int codec; // CodecId
    int channels;
    int bitrate; // [bit/s]
    int ptime; // [ms], 0: the codec's own packet
    double packetMs; // [ms] of audio in one packet
};

// G.722 and Opus Low delay are mono codecs; L24 stereo at 48 kHz goes in 4 ms packets (384
// samples), AAC-ELD in 512-sample frames.
const Codec kCodecs[] = {
    { "L24 4 ms", CODEC_L24, 2, 2304000, 0, 4.0 },
    { "Opus 5 ms", CODEC_OPUS_LOW_DELAY, 1, 64000, 5, 5.0 },
    { "Opus 20 ms", CODEC_OPUS_LOW_DELAY, 1, 64000, 20, 20.0 },
    { "AAC-ELD", CODEC_AAC_ELD, 2, 128000, 0, 512.0 * 1000 / kRate },
    { "G.722", CODEC_G722, 1, 64000, 0, 20.0 },
};

// ---- the codecs' own delays [ms] --------------------------------------------------------

double opusDelayMs()
{
    int err = 0;
    OpusEncoder* e = opus_encoder_create(kRate, 1, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (!e)
        return NAN;
    opus_int32 lookahead = 0;
    opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(e);
    return lookahead * 1000.0 / kRate;
}

double aacEldDelayMs()
{
    HANDLE_AACENCODER e = nullptr;
    if (aacEncOpen(&e, 0, 2) != AACENC_OK)
        return NAN;
    aacEncoder_SetParam(e, AACENC_AOT, AOT_ER_AAC_ELD);
    aacEncoder_SetParam(e, AACENC_SAMPLERATE, kRate);
    aacEncoder_SetParam(e, AACENC_GRANULE_LENGTH, 512);
    aacEncoder_SetParam(e, AACENC_CHANNELMODE, MODE_2);
    aacEncoder_SetParam(e, AACENC_BITRATE, 128000);
    aacEncoder_SetParam(e, AACENC_TRANSMUX, TT_MP4_LOAS);
    AACENC_InfoStruct info {};
    double ms = NAN;
    if (aacEncEncode(e, nullptr, nullptr, nullptr, nullptr) == AACENC_OK && aacEncInfo(e, &info) == AACENC_OK)
        ms = info.nDelay * 1000.0 / kRate; // encoder and decoder, without the framing
    aacEncClose(&e);
    return ms;
}

// The QMF pair of G.722 at 16 kHz: where an impulse comes out strongest.
double g722DelayMs()
{
    constexpr int n = 512, at = 64;
    std::vector<int16_t> in(n, 0), out(n, 0);
    in[at] = 16000;
    std::vector<uint8_t> code(n);
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
    const int bytes = g722_encode(e, code.data(), in.data(), n);
    const int samples = g722_decode(d, out.data(), code.data(), bytes);
    g722_encode_free(e);
    g722_decode_free(d);
    int best = 0;
    for (int i = 1; i < samples; ++i)
        if (std::abs(out[i]) > std::abs(out[best]))
            best = i;
    return (best - at) * 1000.0 / 16000;
}

double codecDelayMs(int codec)
{
    switch (codec) {
    case CODEC_OPUS_LOW_DELAY:
        return opusDelayMs();
    case CODEC_AAC_ELD:
        return aacEldDelayMs();
    case CODEC_G722:
        return g722DelayMs();
    default:
        return 0; // linear PCM
    }
}

std::vector<int64_t> stamps(const std::string& file, const std::string& kind)
{
    std::vector<int64_t> v;
    std::ifstream in(file);
    long long t = 0;
    std::string line;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "%*s %lld", &t) == 1 && line.rfind(kind + " ", 0) == 0)
            v.push_back(t);
    return v;
}

struct Measured {
    std::vector<double> latencies; // [ms], one per click heard
    std::string error;
};

Measured measure(const Codec& c)
{
    Measured m;
    const std::string peer = BRENVA_CONTROLLER_PEER;
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
        / ("brenva-latency-" + std::to_string(getpid()) + "-" + std::to_string(c.codec) + "-"
            + std::to_string(c.ptime));
    std::filesystem::create_directories(dir);
    auto file = [&](const char* name) { return (dir / name).string(); };
    const std::string jack = "brenva-lat" + std::to_string(getpid());
    setenv("JACK_NO_START_SERVER", "1", 1);

    const int limit = kRunSeconds + 40;
    const pid_t server = startJackDummy(jack, kRate, g_period, limit, dir.string());
    pid_t listener = -1, caller = -1;
    const int port = freePort();
    if (server < 0) {
        m.error = "jackd did not come up";
    } else if (port < 0) {
        m.error = "no free port";
    } else {
        // The controllers' JACK clients are both called "brenva": the second one to come gets
        // "brenva-01", so the caller starts once the listener's controller is linked.
        auto args = [&](const std::string& dest, int click, int seconds, const char* client) {
            return std::vector<std::string> { peer, "--jack", jack, "--type", std::to_string(CONN_RTP), "--codec",
                std::to_string(c.codec), "--channels", std::to_string(c.channels), "--rate", std::to_string(kRate),
                "--bitrate", std::to_string(c.bitrate), "--ptime", std::to_string(c.ptime), "--dest", dest, "--click",
                std::to_string(click), "--link-only", client, "--seconds", std::to_string(seconds), "--live" };
        };
        listener = spawn(args(":" + std::to_string(port), 0, kRunSeconds + 12, "brenva"), limit, file("listener.out"),
            file("listener.err"));
        if (!waitForLine(file("listener.out"), "linked brenva:out_", 10000, listener)) {
            m.error = "the listener did not come up (see " + dir.string() + ")";
        } else {
            caller = spawn(args("127.0.0.1:" + std::to_string(port), kClickEveryMs, kRunSeconds, "brenva-01"), limit,
                file("caller.out"), file("caller.err"));
            finish(caller, (kRunSeconds + 15) * 1000);
        }
        finish(listener, 0);

        const std::vector<int64_t> clicks = stamps(file("caller.out"), "click");
        const std::vector<int64_t> heard = stamps(file("listener.out"), "heard");
        for (int64_t h : heard) {
            // The click it belongs to: the last one before it, not older than the click period.
            auto it = std::upper_bound(clicks.begin(), clicks.end(), h);
            if (it == clicks.begin())
                continue;
            const int64_t c0 = *(it - 1);
            if (!clicks.empty() && c0 - clicks.front() >= kSettleUs && h - c0 < kClickEveryMs * 1000LL)
                m.latencies.push_back(double(h - c0) / 1000.0);
        }
        if (m.latencies.empty() && m.error.empty())
            m.error = clicks.empty() ? "the caller sent no click (see " + dir.string() + ")"
                                     : "no click came through (see " + dir.string() + ")";
    }
    finish(listener, 0);
    finish(caller, 0);
    finish(server, 0);
    if (m.error.empty())
        std::filesystem::remove_all(dir);
    return m;
}

struct Row {
    std::string name;
    double floorMs = NAN, medianMs = NAN, minMs = NAN, maxMs = NAN;
    size_t clicks = 0;
    std::string error;
};
std::vector<Row> g_rows;

void MouthToEar(benchmark::State& state)
{
    const Codec& c = kCodecs[state.range(0)];
    state.SetLabel(c.name);
    Row row;
    row.name = c.name;
    row.floorMs = codecDelayMs(c.codec) + c.packetMs;
    for (auto _ : state) {
        Measured m = measure(c);
        if (!m.error.empty()) {
            row.error = m.error;
            state.SkipWithError(m.error.c_str());
            break;
        }
        std::sort(m.latencies.begin(), m.latencies.end());
        row.clicks = m.latencies.size();
        row.minMs = m.latencies.front();
        row.maxMs = m.latencies.back();
        const size_t n = m.latencies.size();
        row.medianMs = n % 2 ? m.latencies[n / 2] : (m.latencies[n / 2 - 1] + m.latencies[n / 2]) / 2;
        state.SetIterationTime(row.medianMs / 1000.0);
    }
    if (row.error.empty()) {
        state.counters["latency_ms"] = row.medianMs;
        state.counters["min_ms"] = row.minMs;
        state.counters["max_ms"] = row.maxMs;
        state.counters["floor_ms"] = row.floorMs;
        state.counters["over_floor_ms"] = row.medianMs - row.floorMs;
        state.counters["clicks"] = double(row.clicks);
    }
    g_rows.push_back(row);
}

BENCHMARK(MouthToEar)
    ->DenseRange(0, int(std::size(kCodecs)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void printTable()
{
    if (g_rows.empty())
        return;
    std::printf("\nMouth-to-ear latency, two controllers on loopback, jitter buffer at its minimum,\n"
                "one JACK dummy server at %d Hz with %d-frame periods [ms]:\n\n",
        kRate, g_period);
    std::printf("%-12s %8s %8s %8s %8s %8s %7s\n", "codec", "floor", "median", "min", "max", "+floor", "clicks");
    for (const Row& r : g_rows) {
        if (!r.error.empty()) {
            std::printf("%-12s %8.2f   %s\n", r.name.c_str(), r.floorMs, r.error.c_str());
            continue;
        }
        std::printf("%-12s %8.2f %8.2f %8.2f %8.2f %8.2f %7zu\n", r.name.c_str(), r.floorMs, r.medianMs, r.minMs,
            r.maxMs, r.medianMs - r.floorMs, r.clicks);
    }
    std::printf("\nfloor = the codec's own delay + one packet\n");
}

} // namespace

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--jack_period=", 14) == 0)
            g_period = std::max(16, std::atoi(argv[i] + 14));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (!runBenchmarks(argc, argv))
        return 1;
    printTable();
    return 0;
}
