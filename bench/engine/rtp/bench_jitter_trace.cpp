// The jitter buffer on two 60 s packet traces at settings from 0 to 80 ms: settled latency,
// arrived packets dropped (late or skipped), re-buffers and concealed blocks, with the output
// fed by the engine's pull thread and fed directly, beside GStreamer's rtpjitterbuffer at the
// same setting; then the lowest setting where ours and GStreamer both play every arrived packet,
// and the least latency at which each does. Then the cost of the output entry point per
// 32-frame block with the pull thread feeding it, against the block period.
//
// Traces: L16 stereo in 20 ms packets. (a) delay 40 ms + N(0, 10 ms), 2 % loss in bursts of 3
// on average, sender clock 100 ppm fast; (b) delay 40 ms + uniform 0-30 ms, 5 % loss in bursts
// of 5. Our output side plays 128-frame device blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>

#include "engine/audio.h"
#include "engine/initlive.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/rtp/receiver.h"
#include "engine/tables.h"

namespace
{

constexpr int kFrames = 960; // 20 ms at 48 kHz
constexpr uint64_t kPacketUs = 20000;

struct Arrival {
    int seq;
    uint64_t sent_us; // on the receiver's clock
    uint64_t at_us;
};

struct TraceSpec {
    const char* name;
    unsigned seed;
    bool gaussian; // else uniform
    double jitter_ms; // sigma, or the uniform range
    double loss; // fraction of packets lost
    double burst; // mean burst length
    int ppm; // sender clock against ours
};

std::vector<Arrival> make_trace(const TraceSpec& t, int seconds, unsigned seed = 11)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0, t.jitter_ms);
    std::uniform_real_distribution<double> u(0, 1);
    const int count = seconds * 1000000 / int(kPacketUs);
    // Bursts start with probability p and last geometrically with mean burst.
    const double p = t.loss / (t.burst * (1 - t.loss));
    std::vector<Arrival> a;
    for (int i = 0; i < count;) {
        if (u(rng) < p) {
            int n = 1;
            while (u(rng) > 1.0 / t.burst)
                ++n;
            i += n;
            continue;
        }
        const double sent = 1e6 + i * double(kPacketUs) * (1.0 - t.ppm * 1e-6);
        const double extra = t.gaussian ? normal(rng) : u(rng) * t.jitter_ms;
        const double at = sent + (40.0 + std::max(extra, -40.0)) * 1000.0;
        a.push_back({ i, uint64_t(sent), uint64_t(at) });
        ++i;
    }
    std::stable_sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) { return x.at_us < y.at_us; });
    return a;
}

// A frame's number 0..32767 as the 16-bit sample that carries it, and back: an odd multiplier
// modulo 32768 is a one-to-one map.
constexpr int kSpread = 12345, kUnspread = 15881; // 12345 x 15881 = 1 modulo 32768
int spread_frame(int i)
{
    return (i * kSpread & 0x7FFF) - 16384;
}
int unspread_frame(int v)
{
    return (v + 16384) * kUnspread & 0x7FFF;
}

std::vector<uint8_t> datagram(int seq, int pt, bool format_byte)
{
    std::vector<uint8_t> d(12 + (format_byte ? 1 : 0) + size_t(kFrames) * 4, 0);
    d[0] = 0x80;
    d[1] = uint8_t(pt);
    d[2] = uint8_t(seq >> 8);
    d[3] = uint8_t(seq);
    const uint32_t ts = uint32_t(seq) * kFrames;
    d[4] = uint8_t(ts >> 24);
    d[5] = uint8_t(ts >> 16);
    d[6] = uint8_t(ts >> 8);
    d[7] = uint8_t(ts);
    d[8] = 0x11;
    size_t o = 12;
    if (format_byte)
        d[o++] = 0xC9; // L16, 2 channels, 48 kHz
    // Every frame carries the packet's number on the left and its own on the right, so that a
    // played block names its packet and each frame heard its send time. The frame's number is
    // spread over the whole range, so that the right channel sounds like noise: a plain count
    // would be a 50 Hz sawtooth, which play-out may shorten only by whole packets.
    for (int i = 0; i < kFrames; ++i, o += 4) {
        const int v = spread_frame(i);
        d[o] = uint8_t((seq & 0x7FFF) >> 8);
        d[o + 1] = uint8_t(seq);
        d[o + 2] = uint8_t(v >> 8);
        d[o + 3] = uint8_t(v);
    }
    return d;
}

struct Outcome {
    double latency_ms = 0; // mean over the second half, play time - send time
    int dropped = 0; // arrived but never played
    int rebuffers = 0;
    int concealed = 0;
    int late = 0; // of dropped: came after their turn
    int rewinds = 0; // play-out fell back to a packet just after its turn
    int skipped = 0; // of dropped: skipped to move play-out ahead
    int moves = 0; // play-out moved back (placeholders) or ahead (skips)
    double shortened_ms = 0; // taken out of played blocks to move play-out ahead
    double looks = 0; // [1/s] the pull thread looked
    std::vector<std::pair<double, double>> plays; // [s] play time, [ms] latency, each packet played
    // What a listener hears: [s] when, [ms] latency of each frame played as it came in a packet
    // (concealment and crossfades left out).
    std::vector<std::pair<double, double>> heard;
};

// The packet's number (left) or the frame's (right) a played sample carries.
int sample_value(int32_t v)
{
    return ((v + 0x8000) >> 16) & 0x7FFF;
}

// Each packet played, by its play time [us], with its latency.
std::vector<std::pair<double, double>> plays_of(
    const std::map<int, double>& played, const std::map<int, uint64_t>& sent)
{
    std::vector<std::pair<double, double>> v;
    for (auto [seq, at] : played)
        v.push_back({ at / 1e6, (at - double(sent.at(seq))) / 1000.0 });
    std::sort(v.begin(), v.end());
    return v;
}

uint64_t g_now = 0;
uint64_t clock_now(void*)
{
    return g_now;
}

// The engine's two ways of feeding the output. Pull: its output thread wakes at each packet and
// when the jitter buffer wants a look (at a device call, or where a block is due), says whether a
// block is due and how long until the device takes the frame after those it holds, and the
// device only plays what was queued. Direct: the device asks the buffer itself
// when it runs out or new audio was decoded, with no timing known.
enum class Feed { Pull, Direct };

// hiccup_at_us, hiccup_us: the device misses its calls for a while. listen: each frame heard is
// kept (too many for an hour).
Outcome run_ours(const std::vector<Arrival>& trace, int jitter_ms, int device_frames, uint64_t end_us, Feed feed,
    uint64_t hiccup_at_us = 0, uint64_t hiccup_us = 0, bool listen = true)
{
    initlive rec;
    initlive_defaults(rec);
    rec.jitter = uint32_t(jitter_ms);
    rec.output_channels = 2;
    rec.output_latency = 2 * device_frames * 1000 / 48000 + 1; // two device periods [ms]
    RtpReceiver* r = rtp_receiver_create(&rec);
    rtp_receiver_set_clock(r, ReceiverClock { &clock_now, nullptr });
    std::map<int, uint64_t> sent;
    for (const Arrival& a : trace)
        sent[a.seq] = a.sent_us;
    std::deque<DecodedBlock*> queue;
    int offset = 0;
    std::map<int, uint64_t> played;
    int last_id = -1, block_id = -1;
    std::vector<std::pair<double, double>> heard;
    DecodedBlock* list[kPoolEntries];
    int looks = 0;
    auto queued = [&] {
        int held = -offset;
        for (const DecodedBlock* b : queue)
            held += b->frames;
        return held;
    };
    auto pull = [&] {
        const int n = receiver_balance(r, list, -1);
        queue.insert(queue.end(), list, list + n);
    };
    int64_t last_tick = -1;
    PullLook next { kPullIdleUs, true };
    uint64_t next_poll = UINT64_MAX;
    auto poll = [&](uint64_t t) {
        g_now = t;
        ++looks;
        const int64_t since = last_tick < 0 ? -1 : int64_t(t) - last_tick;
        const int held = queued();
        FeedLook want = FeedLook::BeforeShort;
        const int n = receiver_pull(r, list, output_frames_due(held, device_frames, 48000, since),
            output_timing(held, device_frames, 48000, since), &want);
        queue.insert(queue.end(), list, list + n);
        next = pull_next_look(want, queued(), device_frames, 48000, since);
        next_poll = t + uint64_t(next.sleep_us);
    };
    size_t i = 0;
    double tick = double(trace.front().at_us);
    while (uint64_t(tick) < end_us) {
        const uint64_t t = uint64_t(tick);
        if (i < trace.size() && trace[i].at_us <= t && (feed == Feed::Direct || trace[i].at_us <= next_poll)) {
            g_now = trace[i].at_us;
            auto d = datagram(trace[i].seq & 0xFFFF, 22, true);
            rtp_receive_datagram(r, d.data(), int(d.size()));
            if (feed == Feed::Pull) // a packet rings the thread
                poll(trace[i].at_us);
            ++i;
            continue;
        }
        if (feed == Feed::Pull && next_poll < t) {
            poll(next_poll);
            continue;
        }
        if (t >= hiccup_at_us && t < hiccup_at_us + hiccup_us) {
            tick += device_frames * 1e6 / 48000;
            continue;
        }
        g_now = t;
        last_tick = int64_t(t);
        if (feed == Feed::Direct && receiver_take_new_audio(r))
            pull();
        for (int need = device_frames; need > 0;) {
            if (queue.empty() && feed == Feed::Direct)
                pull();
            if (queue.empty())
                break;
            DecodedBlock* b = queue.front();
            if (offset == 0) {
                // The last frame: a block after a concealment begins crossfaded from it. A
                // concealment fading, and the block crossfaded after it, may look like an
                // earlier packet: packets play in order.
                // The packet number is known modulo 32768: the nearest after the last one played.
                int id = sample_value(b->samples[2 * (b->frames - 1)]);
                if (last_id >= 0) {
                    id += last_id - (last_id & 0x7FFF);
                    if (id <= last_id - 16384)
                        id += 32768;
                    else if (id > last_id + 16384)
                        id -= 32768;
                }
                // A faded concealment may name any packet: one far ahead is not taken.
                block_id = id > last_id && (last_id < 0 || id <= last_id + 256) && sent.count(id) ? id : -1;
                if (block_id >= 0)
                    played[id] = t, last_id = id;
            }
            const int take = std::min(need, b->frames - offset);
            for (int f = offset; f < offset + take && block_id >= 0 && listen; ++f) {
                // A frame of a crossfade carries no number: it counts only where the one before
                // in the block is the frame before.
                const int frame = unspread_frame(int16_t(uint32_t(b->samples[2 * f + 1] + 0x8000) >> 16));
                const int before = f > 0 ? unspread_frame(int16_t(uint32_t(b->samples[2 * f - 1] + 0x8000) >> 16)) : -1;
                if (sample_value(b->samples[2 * f]) != (block_id & 0x7FFF) || frame >= kFrames
                    || (f > 0 && before != frame - 1))
                    continue;
                const double at = double(t) + double(device_frames - need + f - offset) * 1e6 / 48000;
                heard.push_back({ at / 1e6, (at - double(sent[block_id]) - frame * 1e6 / 48000) / 1000.0 });
            }
            need -= take;
            offset += take;
            if (offset >= b->frames) {
                set_block_in_use(b, 0);
                queue.pop_front();
                offset = 0;
            }
        }
        if (feed == Feed::Pull && next.at_call)
            poll(t);
        tick += device_frames * 1e6 / 48000;
    }
    Outcome o;
    o.heard = std::move(heard);
    double sum = 0;
    int n = 0;
    const uint64_t half = trace.front().at_us + (end_us - trace.front().at_us) / 2;
    for (auto [seq, at] : played)
        if (at >= half) {
            sum += double(at - sent[seq]) / 1000.0;
            ++n;
        }
    o.latency_ms = n ? sum / n : 0;
    o.looks = double(looks) * 1e6 / double(end_us - trace.front().at_us);
    std::map<int, double> at;
    for (auto [seq, t] : played)
        at[seq] = double(t);
    o.plays = plays_of(at, sent);
    // Counted by the buffer: a block's samples no longer name its packet after a faded
    // concealment.
    o.dropped = r->jb.late_packets.load() + r->jb.skipped_packets.load();
    o.late = r->jb.late_packets.load();
    o.rewinds = r->jb.rewinds.load();
    o.skipped = r->jb.skipped_packets.load();
    o.moves = r->jb.dummies_added.load() + r->jb.skipped_packets.load();
    o.rebuffers = r->jb.resyncs.load();
    o.shortened_ms = r->jb.shortened_frames.load() / 48.0;
    o.concealed = r->concealed_blocks.load();
    rtp_receiver_destroy(r);
    return o;
}

// GStreamer's rtpjitterbuffer on the same trace, driven by the harness's test clock: the clock
// waits that fall before each arrival are released in order, then the packet goes in with its
// arrival time. Play time is the buffer's time stamp plus the configured latency (where the
// sink syncs). "concealed" counts its lost-packet events, which may each cover several packets.
Outcome run_gstreamer(const std::vector<Arrival>& trace, int latency_ms)
{
    char line[96];
    std::snprintf(line, sizeof line, "rtpjitterbuffer latency=%d do-lost=true", latency_ms);
    GstHarness* h = gst_harness_new_parse(line);
    gst_harness_use_testclock(h);
    gst_harness_set_src_caps_str(
        h, "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L16,encoding-params=2,channels=2,payload=96");
    GstTestClock* tc = gst_harness_get_testclock(h);
    std::map<int, uint64_t> sent;
    for (const Arrival& a : trace)
        sent[a.seq] = a.sent_us;
    std::map<int, double> played;
    Outcome o;
    int last_seq = -1;
    auto drain = [&] {
        while (GstBuffer* b = gst_harness_try_pull(h)) {
            uint8_t head[4];
            gst_buffer_extract(b, 0, head, 4);
            // The sequence number wraps in an hour's trace: the nearest to the last one.
            int seq = head[2] << 8 | head[3];
            if (last_seq >= 0) {
                seq += last_seq - (last_seq & 0xFFFF);
                if (seq <= last_seq - 32768)
                    seq += 65536;
                else if (seq > last_seq + 32768)
                    seq -= 65536;
            }
            last_seq = std::max(last_seq, seq);
            played[seq] = double(GST_BUFFER_PTS(b)) / 1000.0 + latency_ms * 1000.0;
            gst_buffer_unref(b);
        }
        while (GstEvent* e = gst_harness_try_pull_event(h)) {
            if (GST_EVENT_TYPE(e) == GST_EVENT_CUSTOM_DOWNSTREAM && gst_event_has_name(e, "GstRTPPacketLost"))
                ++o.concealed;
            gst_event_unref(e);
        }
    };
    auto run_clock = [&](GstClockTime until) {
        for (;;) {
            g_usleep(100); // the element's threads register their next wait
            GstClockID id;
            if (!gst_test_clock_peek_next_pending_id(tc, &id))
                break;
            const GstClockTime t = gst_clock_id_get_time(id);
            gst_clock_id_unref(id);
            if (t > until)
                break;
            if (t > gst_clock_get_time(GST_CLOCK(tc)))
                gst_test_clock_set_time(tc, t);
            gst_test_clock_process_next_clock_id(tc);
        }
        if (until > gst_clock_get_time(GST_CLOCK(tc)))
            gst_test_clock_set_time(tc, until);
    };
    for (const Arrival& a : trace) {
        run_clock(a.at_us * 1000);
        auto d = datagram(a.seq & 0xFFFF, 96, false);
        GstBuffer* b = gst_buffer_new_memdup(d.data(), d.size());
        GST_BUFFER_DTS(b) = a.at_us * 1000;
        gst_harness_push(h, b);
        drain();
    }
    run_clock((trace.back().at_us + 500000) * 1000);
    g_usleep(20000);
    drain();
    double sum = 0;
    int n = 0;
    const uint64_t half = trace.front().at_us + (trace.back().at_us - trace.front().at_us) / 2;
    for (auto [seq, at] : played)
        if (sent[seq] >= half) {
            sum += (at - double(sent[seq])) / 1000.0;
            ++n;
        }
    o.latency_ms = n ? sum / n : 0;
    o.dropped = int(trace.size()) - int(played.size());
    o.plays = plays_of(played, sent);
    gst_object_unref(tc);
    gst_harness_teardown(h);
    return o;
}

void print_traces()
{
    const TraceSpec specs[] = {
        { "(a) N(0,10 ms), 2 % in bursts of 3, +100 ppm", 11, true, 10, 0.02, 3, 100 },
        { "(a) seed 99", 99, true, 10, 0.02, 3, 100 },
        { "(a) seed 7", 7, true, 10, 0.02, 3, 100 },
        { "(b) U(0,30 ms), 5 % in bursts of 5", 11, false, 30, 0.05, 5, 0 },
    };
    std::printf("Jitter buffer on 60 s traces of 20 ms L16 packets (latency: play - send, second half)\n");
    for (const TraceSpec& s : specs) {
        auto trace = make_trace(s, 60, s.seed);
        uint64_t least = UINT64_MAX, most = 0;
        for (const Arrival& a : trace) {
            least = std::min(least, a.at_us - a.sent_us);
            most = std::max(most, a.at_us - a.sent_us);
        }
        std::printf("\n%s: network delay %.1f-%.1f ms\n", s.name, double(least) / 1000, double(most) / 1000);
        std::printf("%5s %-11s %8s %8s %6s %7s %8s %9s %8s %6s %7s\n", "word", "receiver", "lat ms", "dropped", "late",
            "rewinds", "rebuffer", "concealed", "skipped", "moves", "looks/s");
        // Play-out ends before the stream counts as stopped (which re-buffers, as it should).
        const uint64_t end = trace.back().at_us + 400000;
        int clean_word = -1;
        double clean_ratio = 0;
        // Per receiver: the first word at which it plays every arrived packet, and its latency.
        int pull_word = -1, gst_word = -1;
        double pull_clean = 0, gst_clean = 0;
        for (int word : { 0, 10, 20, 30, 40, 50, 60, 80 }) {
            const Outcome pull = run_ours(trace, word, 128, end, Feed::Pull);
            const Outcome direct = run_ours(trace, word, 128, end, Feed::Direct);
            const Outcome gst = run_gstreamer(trace, word);
            for (auto [name, o] : { std::pair { "ours pull", pull }, std::pair { "ours direct", direct } })
                std::printf("%5d %-11s %8.1f %8d %6d %7d %8d %9d %8d %6d %7.0f\n", word, name, o.latency_ms, o.dropped,
                    o.late, o.rewinds, o.rebuffers, o.concealed, o.skipped, o.moves, o.looks);
            std::printf("%5d %-11s %8.1f %8d %6s %7s %8s %9d %8s %6s\n", word, "gstreamer", gst.latency_ms, gst.dropped,
                "-", "-", "-", gst.concealed, "-", "-");
            std::printf("%5d ours pull / gstreamer latency %.2fx\n", word, pull.latency_ms / gst.latency_ms);
            if (clean_word < 0 && pull.dropped == 0 && gst.dropped == 0) {
                clean_word = word;
                clean_ratio = pull.latency_ms / gst.latency_ms;
            }
            if (pull_word < 0 && pull.dropped == 0)
                pull_word = word, pull_clean = pull.latency_ms;
            if (gst_word < 0 && gst.dropped == 0)
                gst_word = word, gst_clean = gst.latency_ms;
        }
        if (clean_word >= 0)
            std::printf("lowest word where both play every arrived packet: %d ms, ours pull / gstreamer %.2fx\n",
                clean_word, clean_ratio);
        else
            std::printf("no word where both play every arrived packet\n");
        if (pull_word >= 0 && gst_word >= 0)
            std::printf("least latency playing every arrived packet: ours pull %.1f ms (word %d), gstreamer %.1f ms "
                        "(word %d), %.2fx\n",
                pull_clean, pull_word, gst_clean, gst_word, pull_clean / gst_clean);
    }
    std::printf("\n");
}

// A loss-free stream with 5 ms network delay whose sender stalls for stall_ms at each of
// stalls_s and then sends what it held at once; loss drops packets at random besides.
std::vector<Arrival> make_stall_trace(const std::vector<double>& stalls_s, double stall_ms, double loss, int seconds)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Arrival> a;
    for (int i = 0; i < seconds * 1000000 / int(kPacketUs); ++i) {
        const double sent = 1e6 + i * double(kPacketUs);
        double leaves = sent;
        for (double s : stalls_s)
            if (sent >= 1e6 + s * 1e6 && sent < 1e6 + s * 1e6 + stall_ms * 1000)
                leaves = 1e6 + s * 1e6 + stall_ms * 1000;
        if (u(rng) < loss)
            continue;
        a.push_back({ i, uint64_t(sent), uint64_t(leaves + 5000) });
    }
    return a;
}

// [s] from each stall until every packet played up to the next stall is within 5 ms of the
// latency of the 5 s before it; -1 never.
std::vector<double> recovery_times(const Outcome& o, const std::vector<double>& stalls_s, double end_s)
{
    std::vector<double> r;
    for (size_t k = 0; k < stalls_s.size(); ++k) {
        const double at = 1 + stalls_s[k], next = k + 1 < stalls_s.size() ? 1 + stalls_s[k + 1] : end_s;
        double sum = 0;
        int n = 0;
        for (auto [t, ms] : o.plays)
            if (t >= at - 5 && t < at)
                sum += ms, ++n;
        const double before = n ? sum / n : 0;
        double back = at;
        for (auto [t, ms] : o.plays)
            if (t >= at && t < next && std::abs(ms - before) > 5)
                back = t;
        r.push_back(back >= next - 0.5 ? -1 : back - at);
    }
    return r;
}

// [s] from each stall until every frame heard up to the next stall is within 5 ms of the mean
// of the 5 s before it (recovery_times on each packet's first frame); -1 never.
std::vector<double> recovery_heard(const Outcome& o, const std::vector<double>& stalls_s, double end_s)
{
    Outcome frames;
    frames.plays = o.heard;
    return recovery_times(frames, stalls_s, end_s);
}

void print_stalls()
{
    struct Stall {
        const char* name;
        std::vector<double> at_s;
        double loss;
        bool device; // the device misses its calls instead (ours only)
    };
    const Stall traces[] = {
        { "one 150 ms stall at 15 s", { 15 }, 0, false },
        { "150 ms stalls at 15, 30 and 45 s", { 15, 30, 45 }, 0, false },
        { "one 150 ms stall at 15 s, 1 % loss", { 15 }, 0.01, false },
        { "the device misses 150 ms at 15 s", { 15 }, 0, true },
    };
    std::printf("Sender stalls on 60 s of 20 ms L16 packets with 5 ms network delay, settings 40, 20 and 0 ms: "
                "latency (play - send) per second, and the time from each stall until every frame a listener hears "
                "plays within 5 ms of before\n");
    for (const int word : { 40, 20, 0 })
        for (const Stall& st : traces) {
            auto trace = make_stall_trace(st.device ? std::vector<double> {} : st.at_s, 150, st.loss, 60);
            const uint64_t end = trace.back().at_us + 400000;
            const Outcome pull = run_ours(trace, word, 128, end, Feed::Pull,
                st.device ? uint64_t(1e6 + st.at_s[0] * 1e6) : 0, st.device ? 150000 : 0);
            std::vector<std::pair<const char*, Outcome>> rows { { "ours pull", pull } };
            if (!st.device)
                rows.push_back({ "gstreamer", run_gstreamer(trace, word) });
            std::printf("\n%s, setting %d ms\n", st.name, word);
            for (const auto& [name, o] : rows) {
                // Ours frame by frame as heard; GStreamer plays whole packets, each frame as late
                // as its packet.
                const bool heard = !o.heard.empty();
                std::printf("%-10s ms/s:", name);
                for (int sec = 1; sec < 60; ++sec) {
                    double sum = 0;
                    int n = 0;
                    for (auto [t, ms] : heard ? o.heard : o.plays)
                        if (t >= sec && t < sec + 1)
                            sum += ms, ++n;
                    std::printf(" %.0f", n ? sum / n : 0.0);
                }
                std::printf("\n%-10s dropped %d, re-buffers %d, shortened %.0f ms, recovered after", name, o.dropped,
                    o.rebuffers, o.shortened_ms);
                const double end_s = double(end) / 1e6;
                for (double r : heard ? recovery_heard(o, st.at_s, end_s) : recovery_times(o, st.at_s, end_s)) {
                    if (r < 0)
                        std::printf(" never");
                    else
                        std::printf(" %.1f s", r);
                }
                std::printf("\n");
            }
        }
    std::printf("\n");
}

// An hour of trace (a) (seed 2024) with the sender's clock 100 ppm fast and 100 ppm slow, at
// settings 0 to 60 ms: the latency of each minute, the first and the last, how far it moved per
// minute (least squares over minutes 2-60) and the most of any minute, ours (pull feed) beside
// GStreamer's.
void print_drift(int minutes)
{
    std::printf("Sender clock off by 100 ppm for %d min, trace (a) seed 2024 (40 ms + N(0, 10 ms), 2 %% loss in "
                "bursts of 3): latency per minute (play - send)\n",
        minutes);
    std::printf("%5s %5s %-10s %8s %8s %8s %10s %8s %8s %8s\n", "ppm", "word", "receiver", "min 1", "min 2", "last",
        "ms/min", "most", "dropped", "conceal");
    for (int ppm : { 100, -100 }) {
        const TraceSpec s { "(a)", 2024, true, 10, 0.02, 3, ppm };
        const auto trace = make_trace(s, minutes * 60, s.seed);
        const uint64_t end = trace.back().at_us + 400000;
        for (int word : { 0, 20, 40, 60 }) {
            const Outcome ours = run_ours(trace, word, 128, end, Feed::Pull, 0, 0, false);
            const Outcome gst = run_gstreamer(trace, word);
            for (const auto& [name, o] : { std::pair { "ours pull", &ours }, std::pair { "gstreamer", &gst } }) {
                std::vector<double> sum(size_t(minutes) + 1, 0), n(size_t(minutes) + 1, 0);
                for (auto [t, ms] : o->plays) {
                    const size_t m = size_t((t - double(trace.front().at_us) / 1e6) / 60);
                    if (m < size_t(minutes))
                        sum[m] += ms, n[m] += 1;
                }
                std::vector<double> per;
                for (size_t m = 0; m < size_t(minutes); ++m)
                    per.push_back(n[m] > 0 ? sum[m] / n[m] : 0);
                double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
                for (size_t m = 1; m < per.size(); ++m)
                    sx += double(m), sy += per[m], sxx += double(m * m), sxy += double(m) * per[m], k += 1;
                const double slope = k > 1 ? (k * sxy - sx * sy) / (k * sxx - sx * sx) : 0;
                std::printf("%5d %5d %-10s %8.1f %8.1f %8.1f %10.2f %8.1f %8d %8d\n", ppm, word, name, per.front(),
                    per.size() > 1 ? per[1] : 0.0, per.back(), slope, *std::max_element(per.begin(), per.end()),
                    o->dropped, o->concealed);
            }
        }
    }
    std::printf("\n");
}

// The output entry point per 32-frame block while packets arrive and the pull thread decodes:
// the worst 1 % against the block period (667 us).
void BM_OutputBlockWithPullThread(benchmark::State& state)
{
    LiveLibHandle h;
    initlive rec;
    initlive_defaults(rec);
    rec.connection_type = CONN_RTP;
    rec.codec = CODEC_L16;
    rec.channels = rec.input_channels = rec.output_channels = 2;
    rec.sample_rate = rec.input_rate = rec.output_rate = 48000;
    rec.jitter = 40;
    livelib_start(&h);
    livelib_init_connection(&h, &rec);
    std::vector<int32_t> out(2 * 32);
    std::vector<double> costs;
    int seq = 0;
    auto next_packet = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_packet) {
            auto d = datagram(seq++ & 0xFFFF, 22, true);
            livelib_receive_datagram(&h, d.data(), int(d.size()));
            next_packet += std::chrono::microseconds(kPacketUs);
        }
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(livelib_audio_output(&h, out.data(), 32));
        const auto t1 = std::chrono::steady_clock::now();
        costs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(667));
    }
    livelib_end(&h);
    std::sort(costs.begin(), costs.end());
    if (!costs.empty()) {
        const double p99 = costs[size_t(double(costs.size()) * 0.99)];
        state.counters["p99_us"] = p99;
        state.counters["p99_of_period"] = p99 / 667.0;
    }
}
BENCHMARK(BM_OutputBlockWithPullThread)->Iterations(6000)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    // --part=traces, --part=stalls or --part=drift prints that part only, and runs no timed
    // benchmark; --minutes=N shortens the drift's hour.
    std::string part;
    int minutes = 60;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--part=", 7) == 0)
            part = argv[k] + 7;
        else if (std::strncmp(argv[k], "--minutes=", 10) == 0)
            minutes = std::clamp(std::atoi(argv[k] + 10), 3, 600);
    }
    if (part.empty() || part == "traces")
        print_traces();
    if (part.empty() || part == "stalls")
        print_stalls();
    if (part.empty() || part == "drift")
        print_drift(minutes);
    if (!part.empty())
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
