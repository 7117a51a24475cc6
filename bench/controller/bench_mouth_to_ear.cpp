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
// family, over enough runs to catch a latency that stays up in a third of them. "Back" is measured
// only once the JACK server has run 3 s without missing a cycle: until then a path that lags
// behind a server still short of time says nothing of the program.
// BENCH_BEFORE_PEER names another build's controller peer program (an earlier version): it runs
// as a third path in the same graph and the same runs, so that both versions and GStreamer meet
// the same load at the same moments.
#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <jack/statistics.h>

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
constexpr int kLoadFrom = 6, kLoadTo = 18; // [s] of the probe's recording
constexpr int kBackAfter = 3; // [s] after the loops stop, the latency is back
constexpr int kQuietServer = 3; // [s] the server ran without an xrun before "back" starts
constexpr int kBackSeconds = 3; // [s] of chirps in the "back" phase
constexpr int kQuietWait = 15; // [s] after the loops stop, at most, for the server to be quiet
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
    // rtpmpapay sends MPEG audio's static payload type, and mpg123audiodec takes parsed frames only.
    { "MP2", CODEC_MP2, 2, 256000, 0, NAN, "audioconvert ! twolamemp2enc bitrate=256 ! rtpmpapay",
        "application/x-rtp,media=audio,clock-rate=90000,encoding-name=MPA,payload=14",
        "rtpmpadepay ! mpegaudioparse ! mpg123audiodec ! audioconvert" },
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

// The paths through the graph: this build's programs, another build's (BENCH_BEFORE_PEER), and
// GStreamer's.
enum Path { kOurs, kBefore, kGst, kPaths };
const char* const kPathNames[kPaths] = { "ours", "before", "GStr." };

struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in[kPaths] = {};
    std::vector<float> heard[kPaths];
    std::atomic<size_t> frames { 0 };
    std::atomic<bool> recording { false };
    // Where in the recording the server told of missed cycles (its notification thread writes).
    static constexpr int kMaxXruns = 8192;
    size_t xrunAt[kMaxXruns] = {};
    std::atomic<int> xruns { 0 };

    bool open(const std::string& server, int seconds)
    {
        const size_t total = size_t(seconds + 2) * kRate;
        for (auto& h : heard)
            h.assign(total, 0.f);
        jack_status_t status;
        client = jack_client_open("m2e", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "chirp", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in[kOurs] = jack_port_register(client, "ours", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[kBefore] = jack_port_register(client, "before", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[kGst] = jack_port_register(client, "gstreamer", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        jack_set_xrun_callback(client, xrun, this);
        return out && in[kOurs] && in[kBefore] && in[kGst] && jack_activate(client) == 0;
    }
    std::atomic<int> timerXruns { 0 }; // of the xruns told of, the driver's timer late by a little
    float lastDelay = -1; // [us] the server's delay of the last xrun it told of
    static int xrun(void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        // The dummy driver's timer waking a few microseconds late counts as an xrun too, about
        // once a second on a busy machine even with no client: it misses nothing. Such an xrun
        // carries a new delay; a client that did not finish its cycle leaves the delay as it was.
        const float delay = jack_get_xrun_delayed_usecs(self->client);
        const bool timer = delay != self->lastDelay && delay < 0.5e6f * kPeriod / kRate;
        self->lastDelay = delay;
        if (timer) {
            self->timerXruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        const int n = self->xruns.load(std::memory_order_relaxed);
        if (n < kMaxXruns) {
            self->xrunAt[n] = self->frames.load(std::memory_order_acquire);
            self->xruns.store(n + 1, std::memory_order_release);
        }
        return 0;
    }
    // [s of the recording] the first moment from from_s on before which the server ran
    // kQuietServer s without an xrun.
    double quietFrom(double from_s) const
    {
        double t = from_s;
        const int n = xruns.load(std::memory_order_acquire);
        for (int k = 0; k < n; ++k) {
            const double x = double(xrunAt[k]) / kRate;
            if (x > t)
                break;
            if (x >= t - kQuietServer)
                t = x + kQuietServer;
        }
        return t;
    }
    // Missed cycles from from_s to to_s of the recording.
    int xrunsBetween(double from_s, double to_s) const
    {
        int c = 0;
        const int n = xruns.load(std::memory_order_acquire);
        for (int k = 0; k < n; ++k) {
            const double x = double(xrunAt[k]) / kRate;
            c += x >= from_s && x < to_s;
        }
        return c;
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
        for (int p = 0; p < kPaths; ++p) {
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
    // Per path: the chirps found [ms], and every chirp with where it was played; a path that did
    // not run has none.
    std::vector<double> ms[kPaths];
    std::vector<Chirp> chirps[kPaths];
    // [s] of the recording at which the busy loops started and stopped: a starved JACK server
    // runs fewer cycles than the wall clock, and the recording falls behind it.
    double loadFromS = NAN, loadToS = NAN;
    // [s] of the recording from which the latency should be back: kBackAfter after the loops
    // stopped, and the server kQuietServer s without an xrun; NaN when it never was.
    double backFromS = NAN;
    int xrunsAfter = 0; // missed cycles the server told of from the loops' end to backFromS
    int xrunsBefore = 0, xrunsBusy = 0; // and before the loops, and while they ran
    std::string error;
};

// Busy loops, each in a session of its own, from seconds load_from to load_to of the recording
// (none when equal).
struct Load {
    int seconds = kRunSeconds; // of a run without loops
    int from = 0, to = 0;
};

// Another build's controller peer program, for a path beside ours; empty: none.
std::string beforePeer()
{
    const char* p = std::getenv("BENCH_BEFORE_PEER");
    return p && *p ? p : "";
}

Result measure(const Codec& c, Load load = {})
{
    Result r;
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
        / ("brenva-m2e-" + std::to_string(getpid()) + "-" + std::to_string(c.codec));
    std::filesystem::create_directories(dir);
    auto file = [&](const std::string& name) { return (dir / name).string(); };
    const std::string jack = "brenva-m2e" + std::to_string(getpid());
    setenv("JACK_NO_START_SERVER", "1", 1);
    const bool loaded = load.to > load.from;
    // A loaded run waits for the server to be quiet after the loops, and records "back" then.
    const int recordSeconds = loaded ? load.to + kBackAfter + kQuietWait + kBackSeconds + 2 : load.seconds;
    const int limit = recordSeconds + 40;
    const pid_t server = startJackDummy(jack, kRate, kPeriod, limit, dir.string());
    std::vector<pid_t> programs;
    const int port = freePort(), gstPort = freePort() + 10, beforePort = freePort() + 20;
    Probe probe;
    // BENCH_CONTROLLER_PEER: another build's program in place of ours.
    const char* other = std::getenv("BENCH_CONTROLLER_PEER");
    const std::string peers[2] = { other && *other ? other : BRENVA_CONTROLLER_PEER, beforePeer() };
    // JACK names the engines' clients in the order they open: brenva, brenva-01, ...
    const std::string clients[2][2] = { { "brenva", "brenva-01" }, { "brenva-02", "brenva-03" } };
    const bool gst = *c.gstSend;
    bool runs[kPaths] = { true, !peers[1].empty(), gst };
    if (server < 0) {
        r.error = "jackd did not come up";
    } else if (port < 0) {
        r.error = "no free port";
    } else if (!probe.open(jack, recordSeconds)) {
        r.error = "the probe's JACK client did not open";
    } else {
        auto args = [&](const std::string& peer, const std::string& dest, const std::string& client) {
            return std::vector<std::string> { peer, "--jack", jack, "--type", std::to_string(CONN_RTP), "--codec",
                std::to_string(c.codec), "--channels", std::to_string(c.channels), "--rate", std::to_string(kRate),
                "--bitrate", std::to_string(c.bitrate), "--ptime", std::to_string(c.ptime), "--dest", dest, "--click",
                "0", "--link-only", client, "--seconds", std::to_string(recordSeconds + 8), "--live" };
        };
        // One engine at a time, so that each gets the client name its peer links to.
        for (int v = 0; v < 2 && r.error.empty(); ++v) {
            if (peers[v].empty())
                continue;
            const int p = v == 0 ? port : beforePort;
            const std::string tag = v == 0 ? "" : "before-";
            const pid_t listener = spawn(args(peers[v], ":" + std::to_string(p), clients[v][0]), limit,
                file(tag + "listener.out"), file(tag + "listener.err"));
            programs.push_back(listener);
            if (!waitForLine(file(tag + "listener.out"), "linked " + clients[v][0] + ":out_", 15000, listener)) {
                r.error = "the " + tag + "listener did not come up (see " + dir.string() + ")";
                break;
            }
            const pid_t caller = spawn(args(peers[v], "127.0.0.1:" + std::to_string(p), clients[v][1]), limit,
                file(tag + "caller.out"), file(tag + "caller.err"));
            programs.push_back(caller);
            if (!waitForLine(file(tag + "caller.out"), "linked " + clients[v][1] + ":in_", 15000, caller))
                r.error = "the " + tag + "caller did not come up (see " + dir.string() + ")";
        }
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
            linked = probe.feed(clients[0][1]) && probe.record(clients[0][0], kOurs);
            if (runs[kBefore])
                linked = probe.feed(clients[1][1]) && probe.record(clients[1][0], kBefore) && linked;
            if (gst)
                linked = probe.feed("gsttx") && probe.record("gstrx", kGst) && linked;
        }
        if (!linked && r.error.empty())
            r.error = "the programs' JACK ports did not come up (see " + dir.string() + ")";
        if (r.error.empty()) {
            probe.recording.store(true);
            const auto t0 = std::chrono::steady_clock::now();
            auto recorded_s = [&] { return double(probe.frames.load()) / kRate; };
            if (loaded) {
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
                // Until the server has been quiet long enough and the phase after it is
                // recorded, as far as the programs still run.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kQuietWait);
                const double room_s = double(probe.heard[0].size() - kMaxLag - kChirpLength) / kRate - 1;
                for (;;) {
                    const double now_s = recorded_s();
                    const double back = probe.quietFrom(r.loadToS + kBackAfter);
                    if (now_s >= back + kBackSeconds + 0.5) {
                        r.backFromS = back;
                        break;
                    }
                    if (std::chrono::steady_clock::now() >= until || now_s >= room_s)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                r.xrunsAfter = probe.xrunsBetween(r.loadToS, std::isnan(r.backFromS) ? recorded_s() : r.backFromS);
                r.xrunsBefore = probe.xrunsBetween(0, r.loadFromS);
                r.xrunsBusy = probe.xrunsBetween(r.loadFromS, r.loadToS);
            } else {
                std::this_thread::sleep_until(t0 + std::chrono::seconds(load.seconds));
            }
            probe.recording.store(false);
            for (int p = 0; p < kPaths; ++p) {
                if (!runs[p])
                    continue;
                r.ms[p] = latencies(probe, p);
                r.chirps[p] = chirps(probe, p);
            }
            if (r.ms[kOurs].empty())
                r.error = "no chirp came through our programs (see " + dir.string() + ")";
            else if (runs[kBefore] && r.ms[kBefore].empty())
                r.error = "no chirp came through the programs before (see " + dir.string() + ")";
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
    Summary paths[kPaths];
    std::string error;
};
std::vector<Row> g_rows;

void MouthToEar(benchmark::State& state)
{
    const Codec& c = kCodecs[state.range(0)];
    state.SetLabel(c.name);
    Row row { &c, {}, {} };
    for (auto _ : state) {
        std::vector<Stats> runs[kPaths];
        for (int run = 0; run < kRuns && row.error.empty(); ++run) {
            // A loaded machine may make JACK drop a client for good (xruns); once more then.
            Result r = measure(c);
            if (!r.error.empty())
                r = measure(c);
            if (!r.error.empty()) {
                row.error = r.error;
                break;
            }
            for (int p = 0; p < kPaths; ++p)
                runs[p].push_back(stats(r.ms[p]));
        }
        if (!row.error.empty()) {
            state.SkipWithError(row.error.c_str());
            break;
        }
        for (int p = 0; p < kPaths; ++p)
            row.paths[p] = summary(runs[p]);
        state.SetIterationTime(row.paths[kOurs].median / 1000.0);
    }
    if (row.error.empty()) {
        const Summary& ours = row.paths[kOurs];
        state.counters["ours_ms"] = ours.median;
        state.counters["ours_best_ms"] = ours.best;
        state.counters["goal_ratio"] = ours.median / c.goalMs;
        if (row.paths[kBefore].chirps)
            state.counters["before_ms"] = row.paths[kBefore].median;
        if (row.paths[kGst].chirps) {
            state.counters["gstreamer_ms"] = row.paths[kGst].median;
            state.counters["gstreamer_ratio"] = ours.median / row.paths[kGst].median;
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
    // From kBackAfter after the loops, whether the server was quiet or not: on a machine busy
    // besides the loops it may never be, and the versions still compare at the same moments.
    double backAnyway = NAN;
};
// From the recording of one run: the quiet phase before the loops, the busy one, and "back"
// from where the server had been quiet long enough (NaN when it never was).
Phases phases(const std::vector<Chirp>& v, const Result& r)
{
    Phases p;
    p.quiet = median_between(v, 0, r.loadFromS);
    p.busy = median_between(v, r.loadFromS, r.loadToS);
    p.backAnyway = median_between(v, r.loadToS + kBackAfter, r.loadToS + kBackAfter + kBackSeconds);
    if (std::isnan(r.backFromS))
        return p;
    const double from = r.backFromS, to = r.backFromS + kBackSeconds;
    p.back = median_between(v, from, to);
    for (const Chirp& c : v)
        if (c.at_s >= from && c.at_s < to) {
            const double ms = std::isnan(c.ms) ? INFINITY : c.ms;
            p.worstBack = std::isnan(p.worstBack) ? ms : std::max(p.worstBack, ms);
        }
    return p;
}

// Runs whose latency once the server was quiet is not within kBackWithinMs of the quiet figure.
int not_back(const std::vector<Phases>& runs)
{
    int n = 0;
    for (const Phases& p : runs)
        n += !std::isnan(p.back) && !(std::abs(p.back - p.quiet) <= kBackWithinMs);
    return n;
}
// Runs in which "back" was measured.
int measured_back(const std::vector<Phases>& runs)
{
    return int(std::count_if(runs.begin(), runs.end(), [](const Phases& p) { return !std::isnan(p.back); }));
}

struct StarvedRow {
    const Codec* codec;
    std::vector<Phases> paths[kPaths];
    std::vector<double> quietAfterS; // [s] from the loops' end until "back" started; NaN never
    std::vector<int> xruns; // the server's missed cycles from the loops' end until then
    std::string error;
};
std::vector<StarvedRow> g_starved;

// The median over the runs of one phase, of those measured.
double over_runs(const std::vector<Phases>& runs, double Phases::*field)
{
    std::vector<double> v;
    for (const Phases& p : runs)
        if (!std::isnan(p.*field))
            v.push_back(p.*field);
    return stats(v).median;
}
// The median over the runs of back - quiet.
double back_over_runs(const std::vector<Phases>& runs)
{
    std::vector<double> v;
    for (const Phases& p : runs)
        if (!std::isnan(p.back))
            v.push_back(p.back - p.quiet);
    return stats(v).median;
}

void MouthToEarStarved(benchmark::State& state)
{
    const Codec& c = kCodecs[state.range(0)];
    state.SetLabel(c.name);
    StarvedRow row { &c, {}, {}, {}, {} };
    const Load load { 0, kLoadFrom, kLoadTo };
    for (auto _ : state) {
        for (int run = 0; run < kStarvedRuns && row.error.empty(); ++run) {
            Result r = measure(c, load);
            if (!r.error.empty())
                r = measure(c, load);
            if (!r.error.empty()) {
                row.error = r.error;
                break;
            }
            for (int p = 0; p < kPaths; ++p)
                if (!r.chirps[p].empty())
                    row.paths[p].push_back(phases(r.chirps[p], r));
            row.quietAfterS.push_back(r.backFromS - r.loadToS);
            row.xruns.push_back(r.xrunsAfter);
            // As it goes, with the machine's load: the runs take minutes on a shared machine.
            char load[64] = "";
            if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                if (!std::fgets(load, sizeof load, f))
                    load[0] = 0;
                std::fclose(f);
            }
            std::fprintf(stderr, "%s run %d: xruns %d quiet, %d busy; back from %.1f s after the loops (%d xruns);",
                c.name, run + 1, r.xrunsBefore, r.xrunsBusy, r.backFromS - r.loadToS, r.xrunsAfter);
            for (int p = 0; p < kPaths; ++p)
                if (!row.paths[p].empty() && !r.chirps[p].empty()) {
                    const Phases& f = row.paths[p].back();
                    std::fprintf(stderr, " %s quiet %.1f busy %.1f back %.1f (from %d s: %.1f) ms;", kPathNames[p],
                        f.quiet, f.busy, f.back, kBackAfter, f.backAnyway);
                }
            std::fprintf(stderr, " load %.14s\n", load);
        }
        if (!row.error.empty()) {
            state.SkipWithError(row.error.c_str());
            break;
        }
        state.SetIterationTime(over_runs(row.paths[kOurs], &Phases::busy) / 1000.0);
    }
    if (row.error.empty()) {
        static const char* const kKeys[kPaths] = { "ours", "before", "gstreamer" };
        for (int p = 0; p < kPaths; ++p) {
            const std::vector<Phases>& runs = row.paths[p];
            if (runs.empty())
                continue;
            const std::string k = kKeys[p];
            state.counters[k + "_busy_ms"] = over_runs(runs, &Phases::busy);
            state.counters[k + "_back_ms"] = back_over_runs(runs);
            state.counters[k + "_runs_not_back"] = double(not_back(runs));
            state.counters[k + "_back_anyway_ms"]
                = over_runs(runs, &Phases::backAnyway) - over_runs(runs, &Phases::quiet);
        }
        state.counters["runs_server_never_quiet"] = double(
            std::count_if(row.quietAfterS.begin(), row.quietAfterS.end(), [](double s) { return std::isnan(s); }));
        if (!row.paths[kGst].empty())
            state.counters["busy_ratio"]
                = over_runs(row.paths[kOurs], &Phases::busy) / over_runs(row.paths[kGst], &Phases::busy);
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
                "a chirp every %d ms found by cross-correlation, %d runs; all paths in the same runs.\n"
                "median (runs): the median of the runs' medians (their range); best: the best chirp of all runs.\n\n",
        kRate, kPeriod, kChirpEvery * 1000 / kRate, kRuns);
    std::printf("%-10s %-6s %26s %6s %7s %8s %7s\n", "codec", "path", "median (runs) best", "goal", "/goal", "/GStr.",
        "chirps");
    for (const Row& r : g_rows) {
        if (!r.error.empty()) {
            std::printf("%-10s   %s\n", r.codec->name, r.error.c_str());
            continue;
        }
        const Summary& gst = r.paths[kGst];
        for (int p = 0; p < kPaths; ++p) {
            const Summary& s = r.paths[p];
            if (!s.chirps) {
                if (p == kGst)
                    std::printf("%-10s %-6s %26s\n", r.codec->name, kPathNames[p], "n/a");
                continue;
            }
            char ratio[16] = "", goal[16] = "";
            if (gst.chirps && p != kGst)
                std::snprintf(ratio, sizeof ratio, "%.2fx", s.median / gst.median);
            if (p != kGst)
                std::snprintf(goal, sizeof goal, "%.2fx", s.median / r.codec->goalMs);
            std::printf("%-10s %-6s %26s %6.0f %7s %8s %7zu\n", r.codec->name, kPathNames[p], shown(s).c_str(),
                r.codec->goalMs, goal, ratio, s.chirps);
        }
    }
    std::printf("\nGStreamer: jackaudiosrc/jackaudiosink low-latency, rtpjitterbuffer latency=%d ms\n", kGstJitterMs);
}

// One field per run, separated by /; with quiet, the field less the run's quiet figure.
std::string phase_runs(const std::vector<Phases>& runs, double Phases::*field, bool less_quiet = false)
{
    std::string t;
    for (const Phases& p : runs) {
        char one[24];
        const double v = p.*field;
        if (std::isnan(v) && less_quiet)
            std::snprintf(one, sizeof one, "%s-", t.empty() ? "" : "/");
        else
            std::snprintf(
                one, sizeof one, less_quiet ? "%s%+.1f" : "%s%.1f", t.empty() ? "" : "/", less_quiet ? v - p.quiet : v);
        t += one;
    }
    return t;
}

void printStarved()
{
    if (g_starved.empty())
        return;
    std::printf("\nStarved [ms]: %d busy loops in sessions of their own from %d s to %d s of the recording;\n"
                "median of each phase's chirps (one not found within %d ms counts as later), per run;\n"
                "back: %d s of chirps from %d s after the loops stopped, and once the JACK server has run\n"
                "%d s without an xrun (-: it never did within %d s); before: BENCH_BEFORE_PEER's program,\n"
                "in the same runs.\n\n",
        kBusyLoops, kLoadFrom, kLoadTo, kMaxLag * 1000 / kRate, kBackSeconds, kBackAfter, kQuietServer, kQuietWait);
    std::printf("%-10s %-6s %-36s %-36s %-40s %-40s %-40s\n", "codec", "path", "quiet", "busy", "back - quiet",
        "worst back - quiet", "from 3 s, quiet server or not - quiet");
    for (const StarvedRow& r : g_starved) {
        if (!r.error.empty()) {
            std::printf("%-10s   %s\n", r.codec->name, r.error.c_str());
            continue;
        }
        for (int p = 0; p < kPaths; ++p) {
            const std::vector<Phases>& runs = r.paths[p];
            if (runs.empty())
                continue;
            std::printf("%-10s %-6s %-36s %-36s %-40s %-40s %-40s\n", r.codec->name, kPathNames[p],
                phase_runs(runs, &Phases::quiet).c_str(), phase_runs(runs, &Phases::busy).c_str(),
                phase_runs(runs, &Phases::back, true).c_str(), phase_runs(runs, &Phases::worstBack, true).c_str(),
                phase_runs(runs, &Phases::backAnyway, true).c_str());
        }
        std::string after;
        for (size_t k = 0; k < r.quietAfterS.size(); ++k) {
            char one[32];
            if (std::isnan(r.quietAfterS[k]))
                std::snprintf(one, sizeof one, "%snever (%d)", after.empty() ? "" : " / ", r.xruns[k]);
            else
                std::snprintf(
                    one, sizeof one, "%s%.1f s (%d)", after.empty() ? "" : " / ", r.quietAfterS[k], r.xruns[k]);
            after += one;
        }
        std::printf("%-10s back from, after the loops (xruns till then): %s\n", r.codec->name, after.c_str());
        for (int p = 0; p < kPaths; ++p) {
            const std::vector<Phases>& runs = r.paths[p];
            if (runs.empty())
                continue;
            std::printf("%-10s %-6s median of runs: quiet %.1f, busy %.1f", r.codec->name, kPathNames[p],
                over_runs(runs, &Phases::quiet), over_runs(runs, &Phases::busy));
            if (p != kGst && !r.paths[kGst].empty())
                std::printf(
                    " (%.2fx GStreamer's)", over_runs(runs, &Phases::busy) / over_runs(r.paths[kGst], &Phases::busy));
            std::printf(
                ", back - quiet %+.1f; back within %.0f ms in %d of %d runs measured%s; from %d s whether quiet "
                "or not: %+.1f\n",
                back_over_runs(runs), kBackWithinMs, measured_back(runs) - not_back(runs), measured_back(runs),
                not_back(runs) ? "  NOT BACK" : "", kBackAfter,
                over_runs(runs, &Phases::backAnyway) - over_runs(runs, &Phases::quiet));
        }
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
