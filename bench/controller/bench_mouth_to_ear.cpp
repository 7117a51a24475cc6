// Mouth-to-ear latency of our programs beside GStreamer's, in one JACK graph. One JACK dummy
// server (a name of its own, 128-frame periods) carries both paths at once:
//   - ours: two controller peer programs, the caller's capture ports fed by this benchmark's
//     JACK client, the listener's playback port recorded by it; RTP on loopback;
//   - GStreamer's: jackaudiosrc ! encoder ! payloader ! udpsink, and udpsrc ! rtpjitterbuffer !
//     depayloader ! decoder ! jackaudiosink, the same signal in and recorded the same way.
// The signal is a chirp every 400 ms; each one is found in the recordings by cross-correlation,
// so the latency is counted in frames of the one graph clock, with no time stamps involved.
// MouthToEarStarved runs both paths while sixteen busy loops, each in a session of its own, take
// the processors for a while (the scheduler shares them between sessions first, as beside another
// user's build), and measures how soon each path is back once the loops stop, for every codec
// family, over enough runs to catch a latency that stays up in a third of them.
#include <benchmark/benchmark.h>

#include <jack/jack.h>

#include "bench/common/bench_main.h"
#include "bench/common/processes.h"
#include "engine/tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using namespace benchproc;

constexpr int kRate = 48000; // [Hz]
constexpr int kPeriod = 128; // [frames] of the JACK cycle
constexpr int kRunSeconds = 9; // [s] the probe plays
// Starved runs: quiet from the settling to kLoadFrom, busy loops until kLoadTo, quiet again.
constexpr int kStarvedSeconds = 24; // [s]
constexpr int kLoadFrom = 6, kLoadTo = 18; // [s] of the probe's recording
constexpr int kBackAfter = 3; // [s] after the loops stop, the latency is back
constexpr int kBusyLoops = 16;
constexpr int kSettleFrames = 3 * kRate; // chirps in the first 3 s are left out
constexpr int kChirpEvery = kRate * 400 / 1000; // [frames]
constexpr int kChirpLength = kRate * 50 / 1000; // [frames]
constexpr int kMaxLag = kRate * 200 / 1000; // [frames] searched

struct Codec {
    const char* name;
    int codec; // CodecId
    int channels;
    int bitrate; // [bit/s]
    int ptime; // [ms], 0: the codec's own packet
    double goalMs; // the most our path may take
    // GStreamer's sender after jackaudiosrc and its receiver before jackaudiosink; empty: none.
    const char* gstSend;
    const char* gstCaps;
    const char* gstReceive;
};

const Codec kCodecs[] = {
    { "Opus 5 ms", CODEC_OPUS_LOW_DELAY, 1, 64000, 5, 22.0,
        "audioconvert ! opusenc frame-size=5 bitrate=64000 audio-type=restricted-lowdelay ! rtpopuspay",
        "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96",
        "rtpopusdepay ! opusdec ! audioconvert" },
    { "AAC-ELD", CODEC_AAC_ELD, 2, 128000, 0, 33.0, "", "", "" }, // Debian's GStreamer has no AAC-ELD
    { "L24 4 ms", CODEC_L24, 2, 2304000, 0, 11.0,
        "audioconvert ! audio/x-raw,format=S24BE ! rtpL24pay min-ptime=4000000 max-ptime=4000000",
        "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,payload=96",
        "rtpL24depay ! audioconvert" },
    // The starved runs only: every other codec family (Debian's GStreamer has no AAC decoder
    // that its payloaders pair with here, and no G.722 coder).
    { "AAC-LC", CODEC_AAC_LC, 2, 128000, 0, NAN, "", "", "" },
    { "MP2", CODEC_MP2, 2, 256000, 0, NAN, "audioconvert ! twolamemp2enc bitrate=256 ! rtpmpapay",
        "application/x-rtp,media=audio,clock-rate=90000,encoding-name=MPA,payload=96",
        "rtpmpadepay ! mpg123audiodec ! audioconvert" },
    { "G.722", CODEC_G722, 1, 64000, 0, NAN, "", "", "" },
};
constexpr int kQuietCodecs = 3; // the first ones, with a goal
constexpr int kGstJitterMs = 10; // [ms] rtpjitterbuffer latency: low, but GStreamer plays steadily

// ---- the probe: plays the chirp, records what comes back ----------------------------------

float chirp(int i)
{
    // 300 Hz to 6 kHz, Hann-windowed: every codec here passes it, and its correlation peak is
    // narrow.
    const double t = double(i) / kRate, T = double(kChirpLength) / kRate;
    const double f0 = 300, f1 = 6000;
    const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * T));
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / kChirpLength);
    return float(0.4 * w * std::sin(phase));
}

struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in[2] = {}; // ours, GStreamer's
    std::vector<float> heard[2];
    std::atomic<size_t> frames { 0 };
    std::atomic<bool> recording { false };

    bool open(const std::string& server, int seconds)
    {
        const size_t total = size_t(seconds + 2) * kRate;
        heard[0].assign(total, 0.f);
        heard[1].assign(total, 0.f);
        jack_status_t status;
        client = jack_client_open("m2e", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "chirp", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in[0] = jack_port_register(client, "ours", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = jack_port_register(client, "gstreamer", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return out && in[0] && in[1] && jack_activate(client) == 0;
    }
    ~Probe()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self->out, n));
        if (!self->recording.load(std::memory_order_acquire)) {
            std::memset(o, 0, n * sizeof(float));
            return 0;
        }
        const size_t at = self->frames.load(std::memory_order_relaxed);
        const size_t room = self->heard[0].size();
        for (jack_nframes_t f = 0; f < n; ++f) {
            const size_t i = at + f;
            const int k = int(i % kChirpEvery);
            o[f] = k < kChirpLength && i + kMaxLag + kChirpLength < room ? chirp(k) : 0.f;
        }
        for (int p = 0; p < 2; ++p) {
            const auto* x = static_cast<const float*>(jack_port_get_buffer(self->in[p], n));
            for (jack_nframes_t f = 0; f < n && at + f < room; ++f)
                self->heard[p][at + f] = x[f];
        }
        self->frames.store(at + n, std::memory_order_release);
        return 0;
    }
    // The ports of client whose names start with prefix.
    std::vector<std::string> ports(const std::string& client_name, const char* prefix)
    {
        std::vector<std::string> v;
        if (const char** all = jack_get_ports(client, (client_name + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0)) {
            for (const char** q = all; *q; ++q)
                if (std::string(*q).rfind(client_name + ":" + prefix, 0) == 0)
                    v.push_back(*q);
            jack_free(all);
        }
        return v;
    }
    // The chirp into every capture port of a program. True once it has some.
    bool feed(const std::string& client_name)
    {
        const auto v = ports(client_name, "in_");
        for (const std::string& q : v)
            if (!jack_port_connected_to(out, q.c_str()))
                jack_connect(client, jack_port_name(out), q.c_str());
        return !v.empty();
    }
    // A program's first playback port into input p. True once it is there.
    bool record(const std::string& client_name, int p)
    {
        const auto v = ports(client_name, "out_");
        if (v.empty())
            return false;
        std::vector<std::string> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        if (!jack_port_connected_to(in[p], sorted.front().c_str()))
            jack_connect(client, sorted.front().c_str(), jack_port_name(in[p]));
        return true;
    }
};

// One chirp: when it was played [s of the recording] and what it took [ms]; NaN when it was not
// found within kMaxLag (too late, or garbled).
struct Chirp {
    double at_s;
    double ms;
};

// Per chirp after the settling, what input p heard, by the cross-correlation peak.
std::vector<Chirp> chirps(const Probe& probe, int p)
{
    std::vector<float> ref(kChirpLength);
    double ref_energy = 0;
    for (int i = 0; i < kChirpLength; ++i) {
        ref[i] = chirp(i);
        ref_energy += double(ref[i]) * ref[i];
    }
    const std::vector<float>& x = probe.heard[p];
    const size_t end = probe.frames.load();
    std::vector<Chirp> v;
    for (size_t start = kSettleFrames - kSettleFrames % kChirpEvery; start + kMaxLag + kChirpLength < end;
         start += kChirpEvery) {
        double best = 0;
        int at = -1;
        for (int lag = 0; lag < kMaxLag; ++lag) {
            const float* y = x.data() + start + lag;
            double c = 0, e = 0;
            for (int i = 0; i < kChirpLength; ++i) {
                c += double(ref[i]) * y[i];
                e += double(y[i]) * y[i];
            }
            // Normalised, so that a loud stretch elsewhere does not win.
            const double r = e > 0 ? c / std::sqrt(e * ref_energy) : 0;
            if (r > best) {
                best = r;
                at = lag;
            }
        }
        v.push_back({ double(start) / kRate, at >= 0 && best > 0.5 ? at * 1000.0 / kRate : NAN });
    }
    return v;
}

// [ms] of the chirps found.
std::vector<double> latencies(const Probe& probe, int p)
{
    std::vector<double> v;
    for (const Chirp& c : chirps(probe, p))
        if (!std::isnan(c.ms))
            v.push_back(c.ms);
    return v;
}

struct Result {
    std::vector<double> ours, gst;
    std::vector<Chirp> oursChirps, gstChirps;
    // [s] of the recording at which the busy loops started and stopped: a starved JACK server
    // runs fewer cycles than the wall clock, and the recording falls behind it.
    double loadFromS = NAN, loadToS = NAN;
    std::string error;
};

// Busy loops, each in a session of its own, from seconds load_from to load_to of the recording
// (none when equal).
struct Load {
    int seconds = kRunSeconds;
    int from = 0, to = 0;
};

Result measure(const Codec& c, Load load = {})
{
    Result r;
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
        / ("brenva-m2e-" + std::to_string(getpid()) + "-" + std::to_string(c.codec));
    std::filesystem::create_directories(dir);
    auto file = [&](const char* name) { return (dir / name).string(); };
    const std::string jack = "brenva-m2e" + std::to_string(getpid());
    setenv("JACK_NO_START_SERVER", "1", 1);
    const int limit = load.seconds + 40;
    const pid_t server = startJackDummy(jack, kRate, kPeriod, limit, dir.string());
    std::vector<pid_t> programs;
    const int port = freePort(), gstPort = freePort() + 10;
    Probe probe;
    if (server < 0) {
        r.error = "jackd did not come up";
    } else if (port < 0) {
        r.error = "no free port";
    } else if (!probe.open(jack, load.seconds)) {
        r.error = "the probe's JACK client did not open";
    } else {
        // BENCH_CONTROLLER_PEER: another build's program, for figures before a change in the same run.
        const char* other = std::getenv("BENCH_CONTROLLER_PEER");
        const std::string peer = other && *other ? other : BRENVA_CONTROLLER_PEER;
        auto args = [&](const std::string& dest, const char* client) {
            return std::vector<std::string> { peer, "--jack", jack, "--type", std::to_string(CONN_RTP), "--codec",
                std::to_string(c.codec), "--channels", std::to_string(c.channels), "--rate", std::to_string(kRate),
                "--bitrate", std::to_string(c.bitrate), "--ptime", std::to_string(c.ptime), "--dest", dest, "--click",
                "0", "--link-only", client, "--seconds", std::to_string(load.seconds + 8), "--live" };
        };
        const pid_t listener
            = spawn(args(":" + std::to_string(port), "brenva"), limit, file("listener.out"), file("listener.err"));
        programs.push_back(listener);
        if (!waitForLine(file("listener.out"), "linked brenva:out_", 10000, listener)) {
            r.error = "the listener did not come up (see " + dir.string() + ")";
        } else {
            programs.push_back(spawn(
                args("127.0.0.1:" + std::to_string(port), "brenva-01"), limit, file("caller.out"), file("caller.err")));
        }
        const bool gst = *c.gstSend;
        if (gst && r.error.empty()) {
            const std::string chans = std::to_string(c.channels);
            const std::string rx = "udpsrc port=" + std::to_string(gstPort) + " caps=\"" + c.gstCaps
                + "\" ! rtpjitterbuffer latency=" + std::to_string(kGstJitterMs) + " ! " + c.gstReceive
                + " ! jackaudiosink server=" + jack + " client-name=gstrx connect=none low-latency=true";
            const std::string tx = "jackaudiosrc server=" + jack
                + " client-name=gsttx connect=none low-latency=true ! audio/x-raw,channels=" + chans + " ! " + c.gstSend
                + " ! udpsink host=127.0.0.1 port=" + std::to_string(gstPort) + " sync=false";
            programs.push_back(
                spawn({ "sh", "-c", "exec gst-launch-1.0 -q " + rx }, limit, file("gst-rx.out"), file("gst-rx.err")));
            programs.push_back(
                spawn({ "sh", "-c", "exec gst-launch-1.0 -q " + tx }, limit, file("gst-tx.out"), file("gst-tx.err")));
        }
        // Link the probe as the programs' ports come up.
        bool linked = false;
        for (int i = 0; i < 150 && r.error.empty() && !linked; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const bool ours = probe.feed("brenva-01") && probe.record("brenva", 0);
            const bool theirs = !gst || (probe.feed("gsttx") && probe.record("gstrx", 1));
            linked = ours && theirs;
        }
        if (!linked && r.error.empty())
            r.error = "the programs' JACK ports did not come up (see " + dir.string() + ")";
        if (r.error.empty()) {
            probe.recording.store(true);
            const auto t0 = std::chrono::steady_clock::now();
            auto recorded_s = [&] { return double(probe.frames.load()) / kRate; };
            if (load.to > load.from) {
                std::this_thread::sleep_until(t0 + std::chrono::seconds(load.from));
                r.loadFromS = recorded_s();
                std::vector<pid_t> loops;
                for (int i = 0; i < kBusyLoops; ++i)
                    loops.push_back(
                        spawn({ "setsid", "sh", "-c", "while :; do :; done" }, limit, "/dev/null", "/dev/null"));
                std::this_thread::sleep_until(t0 + std::chrono::seconds(load.to));
                for (pid_t p : loops)
                    finish(p, 0);
                r.loadToS = recorded_s();
            }
            std::this_thread::sleep_until(t0 + std::chrono::seconds(load.seconds));
            // The time after the loads as recorded, as far as the programs still run.
            if (load.to > load.from)
                while (recorded_s() < r.loadToS + (load.seconds - load.to)
                    && std::chrono::steady_clock::now() < t0 + std::chrono::seconds(load.seconds + 6))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            probe.recording.store(false);
            r.ours = latencies(probe, 0);
            r.oursChirps = chirps(probe, 0);
            if (gst) {
                r.gst = latencies(probe, 1);
                r.gstChirps = chirps(probe, 1);
            }
            if (r.ours.empty())
                r.error = "no chirp came through our programs (see " + dir.string() + ")";
        }
    }
    for (pid_t p : programs)
        finish(p, 0);
    finish(server, 0);
    if (r.error.empty())
        std::filesystem::remove_all(dir);
    return r;
}

struct Stats {
    double median = NAN, min = NAN, max = NAN;
    size_t n = 0;
};
Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.min = v.front();
    s.max = v.back();
    s.median = s.n % 2 ? v[s.n / 2] : (v[s.n / 2 - 1] + v[s.n / 2]) / 2;
    return s;
}

// One path over the runs: the median of the runs' medians, their range, and the best chirp of
// all runs. A run's median is what a listener hears once the first hiccup is past; the best
// chirp only shows what the path can do.
struct Summary {
    double median = NAN, low = NAN, high = NAN, best = NAN;
    size_t chirps = 0;
};
Summary summary(const std::vector<Stats>& runs)
{
    Summary s;
    std::vector<double> medians;
    for (const Stats& r : runs)
        if (r.n) {
            medians.push_back(r.median);
            s.best = std::isnan(s.best) ? r.min : std::min(s.best, r.min);
            s.chirps += r.n;
        }
    const Stats m = stats(medians);
    s.median = m.median;
    s.low = m.min;
    s.high = m.max;
    return s;
}

constexpr int kRuns = 3; // of each path, each with its own programs and JACK server
// Starved runs: a latency stuck after the load showed in 2 runs of 6.
constexpr int kStarvedRuns = 6;
constexpr double kBackWithinMs = 5.0; // [ms] of the quiet figure, from kBackAfter on

struct Row {
    const Codec* codec;
    Summary ours, gst;
    std::string error;
};
std::vector<Row> g_rows;

void MouthToEar(benchmark::State& state)
{
    const Codec& c = kCodecs[state.range(0)];
    state.SetLabel(c.name);
    Row row { &c, {}, {}, {} };
    for (auto _ : state) {
        std::vector<Stats> ours, gst;
        for (int run = 0; run < kRuns && row.error.empty(); ++run) {
            // A loaded machine may make JACK drop a client for good (xruns); once more then.
            Result r = measure(c);
            if (!r.error.empty())
                r = measure(c);
            if (!r.error.empty()) {
                row.error = r.error;
                break;
            }
            ours.push_back(stats(r.ours));
            gst.push_back(stats(r.gst));
        }
        if (!row.error.empty()) {
            state.SkipWithError(row.error.c_str());
            break;
        }
        row.ours = summary(ours);
        row.gst = summary(gst);
        state.SetIterationTime(row.ours.median / 1000.0);
    }
    if (row.error.empty()) {
        state.counters["ours_ms"] = row.ours.median;
        state.counters["ours_best_ms"] = row.ours.best;
        state.counters["goal_ratio"] = row.ours.median / c.goalMs;
        if (row.gst.chirps) {
            state.counters["gstreamer_ms"] = row.gst.median;
            state.counters["gstreamer_ratio"] = row.ours.median / row.gst.median;
        }
    }
    g_rows.push_back(row);
}
BENCHMARK(MouthToEar)->DenseRange(0, kQuietCodecs - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- starved: busy loops in other sessions ---------------------------------------------------

// The median of the chirps played from from_s to to_s; one not found counts as later than all.
double median_between(const std::vector<Chirp>& v, double from_s, double to_s)
{
    std::vector<double> ms;
    for (const Chirp& c : v)
        if (c.at_s >= from_s && c.at_s < to_s)
            ms.push_back(std::isnan(c.ms) ? INFINITY : c.ms);
    return stats(ms).median;
}

struct Phases {
    double quiet = NAN, busy = NAN, back = NAN, worstBack = NAN;
};
// from_s, to_s: where the loads started and stopped in the recording.
Phases phases(const std::vector<Chirp>& v, double from_s, double to_s)
{
    Phases p;
    p.quiet = median_between(v, 0, from_s);
    p.busy = median_between(v, from_s, to_s);
    p.back = median_between(v, to_s + kBackAfter, to_s + kStarvedSeconds - kLoadTo);
    for (const Chirp& c : v)
        if (c.at_s >= to_s + kBackAfter && c.at_s < to_s + kStarvedSeconds - kLoadTo)
            p.worstBack = std::isnan(p.worstBack) ? (std::isnan(c.ms) ? INFINITY : c.ms)
                                                  : std::max(p.worstBack, std::isnan(c.ms) ? INFINITY : c.ms);
    return p;
}

// Runs whose latency from kBackAfter on is not within kBackWithinMs of the quiet figure.
int not_back(const std::vector<Phases>& runs)
{
    int n = 0;
    for (const Phases& p : runs)
        n += !(std::abs(p.back - p.quiet) <= kBackWithinMs);
    return n;
}

struct StarvedRow {
    const Codec* codec;
    std::vector<Phases> ours, gst;
    std::string error;
};
std::vector<StarvedRow> g_starved;

// The median over the runs of one phase.
double over_runs(const std::vector<Phases>& runs, double Phases::*field)
{
    std::vector<double> v;
    for (const Phases& p : runs)
        v.push_back(p.*field);
    return stats(v).median;
}

void MouthToEarStarved(benchmark::State& state)
{
    const Codec& c = kCodecs[state.range(0)];
    state.SetLabel(c.name);
    StarvedRow row { &c, {}, {}, {} };
    const Load load { kStarvedSeconds, kLoadFrom, kLoadTo };
    for (auto _ : state) {
        for (int run = 0; run < kStarvedRuns && row.error.empty(); ++run) {
            Result r = measure(c, load);
            if (!r.error.empty())
                r = measure(c, load);
            if (!r.error.empty()) {
                row.error = r.error;
                break;
            }
            row.ours.push_back(phases(r.oursChirps, r.loadFromS, r.loadToS));
            if (!r.gstChirps.empty())
                row.gst.push_back(phases(r.gstChirps, r.loadFromS, r.loadToS));
            // As it goes, with the machine's load: the runs take minutes on a shared machine.
            const Phases& p = row.ours.back();
            char load[64] = "";
            if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                if (!std::fgets(load, sizeof load, f))
                    load[0] = 0;
                std::fclose(f);
            }
            std::fprintf(stderr, "%s run %d: quiet %.1f busy %.1f back %.1f ms; load %.14s\n", c.name, run + 1, p.quiet,
                p.busy, p.back, load);
        }
        if (!row.error.empty()) {
            state.SkipWithError(row.error.c_str());
            break;
        }
        state.SetIterationTime(over_runs(row.ours, &Phases::busy) / 1000.0);
    }
    if (row.error.empty()) {
        state.counters["ours_busy_ms"] = over_runs(row.ours, &Phases::busy);
        state.counters["ours_back_ms"] = over_runs(row.ours, &Phases::back) - over_runs(row.ours, &Phases::quiet);
        state.counters["runs_not_back"] = double(not_back(row.ours));
        if (!row.gst.empty())
            state.counters["busy_ratio"] = over_runs(row.ours, &Phases::busy) / over_runs(row.gst, &Phases::busy);
    }
    g_starved.push_back(row);
}
BENCHMARK(MouthToEarStarved)
    ->DenseRange(0, int(std::size(kCodecs)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string shown(const Summary& s)
{
    char t[64];
    std::snprintf(t, sizeof t, "%.1f (%.1f-%.1f) %.1f", s.median, s.low, s.high, s.best);
    return t;
}

void printTable()
{
    if (g_rows.empty())
        return;
    std::printf("\nMouth-to-ear [ms], one JACK dummy graph at %d Hz with %d-frame periods, RTP on loopback,\n"
                "a chirp every %d ms found by cross-correlation, %d runs; both paths in the same runs.\n"
                "median (runs): the median of the runs' medians (their range); best: the best chirp of all runs.\n\n",
        kRate, kPeriod, kChirpEvery * 1000 / kRate, kRuns);
    std::printf("%-10s %26s %6s %7s %26s %8s %9s\n", "codec", "ours: median (runs) best", "goal", "/goal",
        "GStreamer: median (runs) best", "/GStr.", "chirps");
    for (const Row& r : g_rows) {
        if (!r.error.empty()) {
            std::printf("%-10s   %s\n", r.codec->name, r.error.c_str());
            continue;
        }
        std::string gst = "n/a";
        char ratio[16] = "";
        if (r.gst.chirps) {
            gst = shown(r.gst);
            std::snprintf(ratio, sizeof ratio, "%.2fx", r.ours.median / r.gst.median);
        }
        std::printf("%-10s %26s %6.0f %6.2fx %26s %8s %4zu/%zu\n", r.codec->name, shown(r.ours).c_str(),
            r.codec->goalMs, r.ours.median / r.codec->goalMs, gst.c_str(), ratio, r.ours.chirps, r.gst.chirps);
    }
    std::printf("\nGStreamer: jackaudiosrc/jackaudiosink low-latency, rtpjitterbuffer latency=%d ms\n", kGstJitterMs);
}

std::string phase_runs(const std::vector<Phases>& runs, double Phases::*field)
{
    std::string t;
    for (const Phases& p : runs) {
        char one[24];
        std::snprintf(one, sizeof one, "%s%.1f", t.empty() ? "" : "/", p.*field);
        t += one;
    }
    return t;
}

void printStarved()
{
    if (g_starved.empty())
        return;
    std::printf("\nStarved [ms]: %d busy loops in sessions of their own from %d s to %d s of a %d s recording;\n"
                "median of each phase's chirps (one not found within %d ms counts as later), per run;\n"
                "back: from %d s after the loops stopped.\n\n",
        kBusyLoops, kLoadFrom, kLoadTo, kStarvedSeconds, kMaxLag * 1000 / kRate, kBackAfter);
    std::printf("%-10s %-6s %-36s %-36s %-36s %-36s\n", "codec", "path", "quiet", "busy", "back", "worst back");
    for (const StarvedRow& r : g_starved) {
        if (!r.error.empty()) {
            std::printf("%-10s   %s\n", r.codec->name, r.error.c_str());
            continue;
        }
        auto line = [&](const char* path, const std::vector<Phases>& runs) {
            std::printf("%-10s %-6s %-36s %-36s %-36s %-36s\n", r.codec->name, path,
                phase_runs(runs, &Phases::quiet).c_str(), phase_runs(runs, &Phases::busy).c_str(),
                phase_runs(runs, &Phases::back).c_str(), phase_runs(runs, &Phases::worstBack).c_str());
        };
        line("ours", r.ours);
        if (!r.gst.empty())
            line("GStr.", r.gst);
        std::printf("%-10s median of runs: busy ours %.1f", r.codec->name, over_runs(r.ours, &Phases::busy));
        if (!r.gst.empty())
            std::printf(" / GStreamer %.1f (%.2fx)", over_runs(r.gst, &Phases::busy),
                over_runs(r.ours, &Phases::busy) / over_runs(r.gst, &Phases::busy));
        std::printf(", back - quiet %+.1f; back within %.0f ms in %zu of %zu runs%s\n",
            over_runs(r.ours, &Phases::back) - over_runs(r.ours, &Phases::quiet), kBackWithinMs,
            r.ours.size() - size_t(not_back(r.ours)), r.ours.size(), not_back(r.ours) ? "  NOT BACK" : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!runBenchmarks(argc, argv))
        return 1;
    printTable();
    printStarved();
    return 0;
}
