// The engine's audio entry points: the input side (send signal, monitor ring, meters, send
// delay, DTMF, frame cutting and the record tap) and the output side (monitor, decoded audio,
// tones), the level scale and the tone generator. Both entry points run on device threads:
// nothing here allocates, takes a lock or logs above level 4.
#include "engine/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/codecs/sendpath.h"
#include "engine/liveengine.h"
#include "engine/parts.h"
#include "logging/log.h"

namespace
{

// The mask stands in for a modulo, so kRingFrames has to be a power of two; with another size
// mod_ring would skip slots.
constexpr int kRingMask = kRingFrames - 1;
// 15/16 of full scale, 0.56 dB below it. fill_levels flags an input peak hold above this as
// clipped.
constexpr int32_t kClipPeak = 0x78000000;

// Also right for negative differences: in two's complement, -5 gives kRingFrames - 5. A distance
// such as mod_ring(w - r) therefore comes out right when the writer has wrapped and the reader has
// not.
int mod_ring(int v)
{
    return v & kRingMask;
}

int32_t sat32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// INT32_MIN has no positive counterpart and negating it would overflow, so it maps to INT32_MAX.
int32_t magnitude(int32_t s)
{
    return s == INT32_MIN ? INT32_MAX : (s < 0 ? -s : s);
}

// ---- level tables ---------------------------------------------------------------------------

struct LevelTables {
    uint8_t high[512]; // index v / 64 for v >= 256
    uint8_t low[256]; // index v for 1 <= v <= 255
    LevelTables()
    {
        auto cap = [](double l) { return uint8_t(l > 79 ? 79 : l < 0 ? 0 : l); };
        high[0] = 79;
        for (int i = 1; i < 512; ++i) {
            // Down to -30 dB the scale has 2 steps per dB, below that 0.4 steps per dB. The two
            // formulas meet at 60: at -30 dB both give 60.5, cut to 60. Halfway up, i = 256, x is
            // about -6.0 and the level 12.
            double x = 20.0 * std::log10(double(i) / 511.0);
            double l = x >= -30.0 ? std::trunc(-2.0 * x + 0.5) : std::trunc(48.0 - 0.4 * x + 0.5);
            high[i] = cap(l);
        }
        low[0] = 79;
        for (int v = 1; v < 256; ++v) {
            // The -42 dB shift places v = 255 where the high table starts: low[255] is 65, and
            // high[4], the entry for v = 256, is 65 too. At v = 1 the formula gives 84, which cap
            // brings down to 79.
            double x = 20.0 * std::log10(double(v) / 255.0) - 42.0;
            low[v] = cap(std::trunc(48.0 - 0.4 * x + 0.5));
        }
    }
};

const LevelTables& level_tables()
{
    static const LevelTables t; // built once per process, before the first device block
    return t;
}

// ---- meters ---------------------------------------------------------------------------------

template <class T> T load(const T& v)
{
    return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_relaxed);
}
template <class T> void store(T& v, T x)
{
    std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

// Follows the magnitude of each channel with one envelope per channel that is carried over from
// block to block. An attack of 4 closes a quarter of the gap per frame: from 0 towards 1000 it
// goes 250, 437 and so on; release takes off e / release in the same way. Channels beyond
// kMaxChannels are not metered. The highest envelope value of the block feeds both block_max and
// peak_hold.
void meter_block(
    MeterSet& set, const int32_t* block, int frames, int channels, int attack, int release, int hold_frames)
{
    // Both are divisors below, so 0 must not get through. A value of 1 follows the signal at once.
    if (attack < 1)
        attack = 1;
    if (release < 1)
        release = 1;
    const int metered = channels < kMaxChannels ? channels : kMaxChannels;
    for (int c = 0; c < metered; ++c) {
        MeterRecord& m = set.ch[c];
        int32_t e = m.envelope;
        int32_t top = 0;
        for (int i = 0; i < frames; ++i) {
            int32_t x = magnitude(block[i * channels + c]);
            if (e < x)
                e += (x - e) / attack;
            else
                e -= e / release;
            if (e > top)
                top = e;
        }
        m.envelope = e;
        // fill_levels only raises the reset flag; the maximum is cleared here, on the metering
        // side, and before the comparison below, so that the present block already counts towards
        // the new maximum.
        if (load(m.reset)) {
            store(m.block_max, int32_t(0));
            store(m.reset, uint8_t(0));
        }
        if (top > load(m.block_max))
            store(m.block_max, top);
        if (top > load(m.peak_hold)) {
            store(m.peak_hold, top);
            m.hold_countdown = hold_frames;
        }
        // Once hold_frames have passed without a higher peak the countdown is negative, and
        // peak_hold follows each block's top until a larger one starts a new hold. The callers
        // pass a sample rate, so a peak stands for about one second.
        m.hold_countdown -= frames;
        if (m.hold_countdown < 0)
            store(m.peak_hold, top);
    }
}

// ---- channel conversion ---------------------------------------------------------------------

// Input side: captured channels to stream channels.
void to_stream(const int32_t* in, int in_ch, int32_t* out, int out_ch, int frames, int mono_source)
{
    if (in_ch == out_ch) {
        std::memcpy(out, in, size_t(frames) * out_ch * 4);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const int32_t* f = in + size_t(i) * in_ch;
        int32_t* o = out + size_t(i) * out_ch;
        if (out_ch > in_ch) {
            std::memset(o, 0, size_t(out_ch) * 4);
            std::memcpy(o, f, size_t(in_ch) * 4);
            if (in_ch == 1)
                o[1] = f[0];
        } else if (in_ch == 2 && out_ch == 1) {
            // 2 takes the right channel, 3 the average, anything else the left. Halving before
            // adding keeps the sum of two full-scale samples inside 32 bits.
            o[0] = mono_source == 2 ? f[1] : mono_source == 3 ? f[0] / 2 + f[1] / 2 : f[0];
        } else {
            std::memcpy(o, f, size_t(out_ch) * 4);
        }
    }
}

// Output side: stream (or decoded) channels to device channels.
void to_output(const int32_t* in, int in_ch, int32_t* out, int out_ch, int frames)
{
    if (in_ch == out_ch) {
        std::memcpy(out, in, size_t(frames) * out_ch * 4);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const int32_t* f = in + size_t(i) * in_ch;
        int32_t* o = out + size_t(i) * out_ch;
        if (in_ch == 1 && out_ch == 2) {
            o[0] = o[1] = f[0];
        } else if (in_ch == 2 && out_ch == 1) {
            o[0] = f[0] / 2 + f[1] / 2;
        } else if (out_ch < in_ch) {
            std::memcpy(o, f, size_t(out_ch) * 4);
        } else {
            std::memset(o, 0, size_t(out_ch) * 4);
            std::memcpy(o, f, size_t(in_ch) * 4);
        }
    }
}

// Each sample is divided by the channel count before it is summed, so the result is an average
// that stays within full scale.
int32_t mono_of(const int32_t* f, int ch)
{
    if (ch == 1)
        return f[0];
    if (ch == 2)
        return f[0] / 2 + f[1] / 2;
    int64_t sum = 0;
    for (int c = 0; c < ch; ++c)
        sum += f[c] / ch;
    return sat32(sum);
}

// ---- tones ----------------------------------------------------------------------------------

enum ToneKind : uint32_t { kToneDtmf = 1, kToneWarning = 2 };

// Indexed by key - 1, three keys to a row of the keypad: key 5 is entry 4, 770 and 1336 Hz. Keys
// 10, 11 and 12 are the bottom row: star, 0 and hash.
const int kDtmfLow[12] = { 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 941 };
const int kDtmfHigh[12] = { 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477 };

// Packs the whole request into one 64-bit word so that both device threads see it complete without
// a lock: sequence in the upper 32 bits, then kind, key and 16 bits of milliseconds. Request
// number 1 for key 5 at 200 ms is 0x00000001010500C8. There is one slot only, so a newer request
// replaces one that a side has not yet taken.
void post_tone(AudioState* a, uint32_t kind, int key, int duration_ms)
{
    uint32_t seq = a->tone_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t word = (uint64_t(seq) << 32) | (uint64_t(kind & 0xFF) << 24) | (uint64_t(key & 0xFF) << 16)
        | uint64_t(duration_ms & 0xFFFF);
    a->tone_request.store(word, std::memory_order_release);
}

// Takes a new request for one side (send = input thread, else output thread).
void take_tone(AudioState* a, ToneSide& t, bool send, int rate)
{
    uint64_t word = a->tone_request.load(std::memory_order_acquire);
    uint32_t seq = uint32_t(word >> 32);
    // The word is not cleared after use, because the other side may still have to read it. Each
    // side instead remembers the last sequence it took; 0 means that nothing has been posted.
    if (seq == 0 || seq == t.seen)
        return;
    t.seen = seq;
    uint32_t kind = uint32_t(word >> 24) & 0xFF;
    int key = int(word >> 16) & 0xFF;
    int ms = int(word & 0xFFFF);
    if (rate <= 0)
        rate = 48000;
    if (kind == kToneDtmf) {
        // Length in frames: 200 ms at 48000 is 9600. The product needs 64 bits, as 65535 ms at
        // 48000 exceeds the 32-bit range.
        t.count = int32_t(int64_t(ms) * rate / 1000);
        t.on_threshold = 0;
        // The key is used as an index without a check here; livelib_play_dtmf only posts keys 1 to
        // 12.
        t.coefficient[0] = tone_coefficient(kDtmfLow[key - 1], rate);
        t.coefficient[1] = tone_coefficient(kDtmfHigh[key - 1], rate);
        for (int o = 0; o < 2; ++o) {
            // An oscillator whose coefficient is 0 stands still, so it starts from 0; from 8000 it
            // would add a constant offset to the signal.
            t.state[o][0] = t.coefficient[o] ? 8000 : 0;
            t.state[o][1] = 8000;
        }
    } else if (kind == kToneWarning) {
        // The warning is for the local listener: the send side gets a count of 0, which also ends
        // a tone it was sending. The output side counts one second whatever duration was posted,
        // and sounds only while the count is above on_threshold, the first half. The silent half
        // keeps the tone busy, so that talk_timers spaces repeated warnings.
        t.count = send ? 0 : rate;
        t.on_threshold = rate / 2;
        t.coefficient[0] = tone_coefficient(480, rate);
        t.coefficient[1] = 0;
        t.state[0][0] = t.state[0][1] = 8000;
        t.state[1][0] = send ? 8000 : 0;
        t.state[1][1] = 8000;
        if (!t.coefficient[1])
            t.state[1][0] = 0;
    }
}

// Send path: one step per frame; the tone goes into every channel of the frame.
void send_tone_step(ToneSide& t, int32_t* block, int frames, int channels)
{
    for (int i = 0; i < frames && t.count > 0; ++i, --t.count) {
        int64_t sum = 0;
        for (int o = 0; o < 2; ++o) {
            int64_t c = t.coefficient[o];
            int32_t& x = t.state[o][0];
            int32_t& y = t.state[o][1];
            x = sat32(x + (((8000 - int64_t(y)) * c) >> 16));
            // Uses the x just updated above. With the old x the amplitude would grow from frame to
            // frame.
            y = sat32(y + ((c * x) >> 16));
            sum += x;
        }
        for (int ch = 0; ch < channels; ++ch) {
            int32_t& s = block[i * channels + ch];
            // The shift lifts the 16-bit tone to the 32-bit sample scale, and the signal under it
            // is halved to leave room: two tones reach about 16000 together, which is just under
            // half of full scale.
            s = sat32((sum << 16) + (s >> 1));
        }
    }
}

// Output path: the first two channels carry the tone.
void output_tone_step(ToneSide& t, int32_t* block, int frames, int channels, int64_t gl, int64_t gr)
{
    for (int i = 0; i < frames && t.count > 0; ++i) {
        --t.count;
        // Frames at or below the threshold are counted but left untouched. For a warning at 48000
        // the count falls from 48000 and the tone stops when it reaches 24000.
        if (t.count <= t.on_threshold)
            continue;
        int64_t sum = 0;
        for (int o = 0; o < 2; ++o) {
            int64_t c = t.coefficient[o];
            int32_t& x = t.state[o][0];
            int32_t& y = t.state[o][1];
            x = sat32(x + ((-(c * y)) >> 16));
            y = sat32(y + ((c * x) >> 16));
            sum += x;
        }
        int32_t* f = block + size_t(i) * channels;
        f[0] = sat32(gl * sum + (f[0] >> 1));
        if (channels == 2)
            f[1] = sat32(gr * sum + (f[1] >> 1));
    }
}

// ---- input side -----------------------------------------------------------------------------

int accept_input(LiveEngine* e, const int32_t* work, int frames, int channels)
{
    log_printf(4, "enter receive audio,size=%d", frames);
    const int spf = e->stream.samples_per_frame.load(std::memory_order_relaxed);
    int32_t* acc = e->accumulator.get();
    if (!acc || spf <= 0 || spf * channels * 2 > e->accumulator_words)
        return 0;
    // The frame size may have become smaller since the last block. A fill above it would make the
    // take below negative, so the partial frame is given up.
    if (e->accumulator_fill > spf)
        e->accumulator_fill = 0;
    int result = 0;
    int pos = 0;
    bool queued = false;
    while (pos < frames) {
        int take = spf - e->accumulator_fill;
        if (take > frames - pos)
            take = frames - pos;
        std::memcpy(
            acc + size_t(e->accumulator_fill) * channels, work + size_t(pos) * channels, size_t(take) * channels * 4);
        e->accumulator_fill += take;
        pos += take;
        if (e->accumulator_fill < spf)
            break;
        e->accumulator_fill = 0;
        // With a sender thread the frame is queued and the encoding happens there; without one it
        // is encoded right here on the device thread. A full queue drops the frame and counts it,
        // since this thread must not wait. The accumulator is refilled on the next turn, so
        // neither path may go on using acc after its call.
        if (e->sender_thread_running.load(std::memory_order_acquire)) {
            if (part_queue_push(e->send_queue, acc, spf * channels))
                queued = true;
            else
                e->audio->frames_dropped.fetch_add(1, std::memory_order_relaxed);
        } else if (e->sender) {
            result += part_sender_encode_block(e->sender, acc);
        }
    }
    // One wake after the loop serves all frames queued by this block.
    if (queued)
        part_queue_wake(e->send_queue);
    return result;
}

// Reads n frames of the decoded ring for the record tap (stream or mono); false = silence.
bool read_decoded(LiveEngine* e, int n, int dec_ch, const int32_t*& first, int& first_frames)
{
    const int w = e->decoded_write.load(std::memory_order_acquire);
    if (w < 0)
        return false;
    int q = e->decoded_half_fill.load(std::memory_order_relaxed);
    if (q > kAudioMaxLatencyFrames)
        q = kAudioMaxLatencyFrames;
    int r = e->decoded_read.load(std::memory_order_relaxed);
    int a = mod_ring(w - r) - n;
    if (a > q + q / 2) {
        r = mod_ring(r + q / 2);
        a = mod_ring(w - r) - n;
    }
    if (a < q / 2)
        return false;
    first = e->decoded_ring.get() + size_t(r) * dec_ch;
    // The run up to the end of the ring; frames after it continue at the ring's start.
    first_frames = kRingFrames - r < n ? kRingFrames - r : n;
    e->decoded_read.store(mod_ring(r + n), std::memory_order_release);
    return true;
}

void decoded_frame(LiveEngine* e, int frame_index, int r0, int dec_ch, int32_t* out, int out_ch)
{
    const int32_t* f = e->decoded_ring.get() + size_t(mod_ring(r0 + frame_index)) * dec_ch;
    to_output(f, dec_ch, out, out_ch, 1);
}

// Fills the tap buffer for the record mode in PARAM_RECORD_TAP. Modes 1 and 3 mix the sent and the
// received signal, 2 gives the received one alone, 4 puts sent left and received right, 6 and 7
// give the captured block as the device delivered it, and anything else the send signal. It runs
// last in input_part, so work already holds playout, delay and tone.
void fill_record_tap(LiveEngine* e, const int32_t* captured, int in_ch, const int32_t* work, int n, int sch)
{
    RecordTap& tap = e->record_tap;
    int32_t* out = e->record_tap_buffer.get();
    const int mode = e->params[PARAM_RECORD_TAP].load(std::memory_order_relaxed);
    const int out_ch = e->format.output_channels.load(std::memory_order_relaxed);
    const int dec_ch = out_ch > 0 ? out_ch : 1;
    tap.frames = n;
    switch (mode) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const int32_t* first = nullptr;
        int first_frames = 0;
        const int r0 = e->decoded_read.load(std::memory_order_relaxed);
        const bool have = read_decoded(e, n, dec_ch, first, first_frames);
        // read_decoded may have skipped frames, so the position before the call is not where its
        // frames begin. Going back n from the new read position finds the real start.
        const int rs = have ? mod_ring(e->decoded_read.load(std::memory_order_relaxed) - n) : r0;
        if (mode == 4) {
            tap.channels = 2;
            for (int i = 0; i < n; ++i) {
                out[2 * i] = mono_of(work + size_t(i) * sch, sch);
                out[2 * i + 1] = have ? mono_of(e->decoded_ring.get() + size_t(mod_ring(rs + i)) * dec_ch, dec_ch) : 0;
            }
            break;
        }
        tap.channels = sch;
        // Large enough because usable() turned away stream channel counts above kMaxChannels.
        int32_t frame[kMaxChannels];
        for (int i = 0; i < n; ++i) {
            int32_t* o = out + size_t(i) * sch;
            if (have)
                decoded_frame(e, i, rs, dec_ch, frame, sch);
            else
                std::memset(frame, 0, sizeof frame);
            // Each side is halved before the addition so that the mix cannot overflow. Mode 3
            // needs no extra step here: push_decoded already applied the record gains when it
            // wrote the ring.
            for (int c = 0; c < sch; ++c)
                o[c] = mode == 2 ? frame[c] : (frame[c] >> 1) + (work[i * sch + c] >> 1);
        }
        break;
    }
    case 6:
    case 7:
        tap.channels = in_ch;
        std::memcpy(out, captured, size_t(n) * in_ch * 4);
        break;
    default:
        tap.channels = sch;
        std::memcpy(out, work, size_t(n) * sch * 4);
        break;
    }
    tap.buffer = out;
}

// Counts, in frames, how long talk is held while nothing is being received. State 1 is what
// output_part sets on an underrun and 0 is a live stream. idle_talk_frames covers state 1 only;
// warning_talk_frames starts with it and goes on through other non-zero states. Both limits are in
// seconds, multiplied by the rate in 64 bits.
void talk_timers(LiveEngine* e, int n, int talk)
{
    initlive* r = e->rec;
    const int s = initlive_load(r->state) & kLinkStateMask;
    const int64_t out_rate = e->format.output_rate.load(std::memory_order_relaxed);
    const int p3 = e->params[PARAM_TALK_TIMEOUT].load(std::memory_order_relaxed);
    const int p20 = e->params[PARAM_WARNING_TALK_TIME].load(std::memory_order_relaxed);
    if (talk && s == 1) {
        e->idle_talk_frames += n;
        if (p3 && int64_t(e->idle_talk_frames) > int64_t(p3) * out_rate)
            part_receiver_set_state(e->receiver, 4); // no stream within the talk time-out
        if (p20)
            e->warning_talk_frames = e->idle_talk_frames;
    } else {
        e->idle_talk_frames = 0;
        if (!talk) {
            e->warning_talk_frames = 0;
            return;
        }
    }
    if (e->warning_talk_frames && s) {
        if (!e->idle_talk_frames)
            e->warning_talk_frames += n;
        // The warning waits until no tone is running on either side. While state 1 lasts the
        // counter is copied from idle_talk_frames again on the next block, so the warning repeats
        // after the previous one has ended.
        if (p20 && int64_t(e->warning_talk_frames) > int64_t(p20) * out_rate
            && e->audio->output_tone_busy.load(std::memory_order_relaxed) <= 0 && e->audio->send_tone.count <= 0) {
            post_tone(e->audio, kToneWarning, 0, 1000);
            e->warning_talk_frames = 0;
        }
    } else {
        e->warning_talk_frames = 0;
    }
}

// The player's block at its gains into a device block: in place of it (player only) or mixed
// in at unity.
void player_into(
    int32_t* block, const int32_t* player, int32_t left, int32_t right, bool replace, int n, int ch, int32_t& envelope)
{
    if (replace) {
        if (ch == 2)
            stereo_gain(player, left, right, block, n, envelope);
        else
            mono_gain(player, left, block, n * ch, envelope);
    } else if (ch == 2) {
        stereo_mix(block, 1 << 24, 1 << 24, player, left, right, block, n, envelope);
    } else {
        mix_two(block, 1 << 24, player, left, block, n * ch, envelope);
    }
}

// One chunk of captured audio. The order decides who hears what: the monitor ring is filled before
// the playout is mixed in, the send meters read after the playout but before delay and tone, and
// only with talk set does the signal go through delay, tone and frame cutting. The record tap is
// filled in either case.
void input_part(LiveEngine* e, const int32_t* block, int n, int talk)
{
    initlive* r = e->rec;
    AudioState* a = e->audio;
    const int in_ch = e->format.input_channels.load(std::memory_order_relaxed);
    const int sch = e->stream.channels.load(std::memory_order_relaxed);
    int32_t* work = a->work.get();

    talk_timers(e, n, talk);
    meter_block(e->input_meters, block, n, in_ch, e->input_attack.load(), e->input_release.load(),
        e->format.input_rate.load(std::memory_order_relaxed));
    to_stream(block, in_ch, work, sch, n, r->mono_source);
    if (e->sender)
        part_sender_process(e->sender, work, n, sch);

    // Monitor ring. Taking the reader's position (acquire) orders the reader's use of the
    // frames written a lap ago before their overwriting. The output side reads only between
    // that position and ours, so we never write there: when the input runs ahead of the output
    // (another clock, larger blocks, a stalled output) the frames that do not fit are left out,
    // the oldest of the block first.
    int32_t* ring = e->input_ring.get();
    const int reader = e->input_read.load(std::memory_order_acquire);
    int w = e->input_write.load(std::memory_order_relaxed);
    // A negative position means that nothing has been written yet. The writer then starts the
    // monitor latency ahead of the reader, which is the distance output_part tries to keep.
    if (w < 0) {
        int lat = e->monitor_latency.load(std::memory_order_relaxed);
        if (lat > kAudioMaxLatencyFrames)
            lat = kAudioMaxLatencyFrames;
        w = mod_ring(reader + lat);
    }
    // One slot stays empty, because with w equal to the reader a full ring would look like an
    // empty one.
    const int room = kRingFrames - 1 - mod_ring(w - reader);
    for (int done = n > room ? n - room : 0; done < n;) {
        int part = kRingFrames - w < n - done ? kRingFrames - w : n - done;
        std::memcpy(ring + size_t(w) * sch, work + size_t(done) * sch, size_t(part) * sch * 4);
        done += part;
        w = mod_ring(w + part);
    }
    // Publishes the copied frames: output_part loads this with acquire before it reads the ring.
    e->input_write.store(w, std::memory_order_release);

    // File playout from the player's send-side view.
    if (e->player && e->play_flag.load(std::memory_order_acquire)) {
        // Routing 1 replaces the captured signal with the playout; otherwise the two are mixed.
        int32_t* pb = e->player_buffer.get();
        part_player_render(e->player, 1, pb, n, sch);
        const int32_t pl = e->gain_player_left.load(std::memory_order_relaxed);
        const int32_t pr = sch == 2 ? e->gain_player_right.load(std::memory_order_relaxed) : pl;
        player_into(
            work, pb, pl, pr, e->player_routing.load(std::memory_order_relaxed) == 1, n, sch, a->input_envelope);
    }

    meter_block(e->send_meters, work, n, sch, e->input_attack.load(), e->input_release.load(),
        e->format.input_rate.load(std::memory_order_relaxed));

    if (talk) {
        // Send delay in whole frames, so the channels keep their places.
        int d = e->send_delay_words.load(std::memory_order_relaxed);
        // Rounded down to whole frames: with two channels 9601 words become 9600. An odd delay
        // would swap left and right.
        d -= d % sch;
        if (d > 0 && d < kRingWords) {
            int32_t* line = e->send_delay.get();
            int wi = e->send_delay_write;
            const int words = n * sch;
            for (int i = 0; i < words; ++i) {
                // The new sample is stored before the delayed one is fetched from d words back.
                // Adding kRingWords keeps the index positive when wi is smaller than d.
                line[wi] = work[i];
                work[i] = line[(wi - d + kRingWords) % kRingWords];
                wi = (wi + 1) % kRingWords;
            }
            e->send_delay_write = wi;
        }
        // Tone frames are used up only here, so a tone taken while talk is off keeps its count
        // until talk is set.
        send_tone_step(a->send_tone, work, n, sch);
        accept_input(e, work, n, sch);
    }
    fill_record_tap(e, block, in_ch, work, n, sch);
}

// ---- output side ----------------------------------------------------------------------------

int64_t steady_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void push_decoded(LiveEngine* e, DecodedBlock** list, int count);

// Direct output: the device thread asks the jitter buffer itself. With the pull thread (the
// default) this does nothing: the thread keeps the queue fed and the device thread only reads.
void pull_decoded(LiveEngine* e)
{
    if (e->pull_thread_flag.load(std::memory_order_relaxed))
        return;
    DecodedBlock* list[kDecodedSlots + 1];
    int count = e->receiver ? part_receiver_balance(e->receiver, list) : 0;
    if (count > kDecodedSlots)
        count = kDecodedSlots;
    log_printf(4, "SendAudio,size=%d", count);
    push_decoded(e, list, count);
}

// Decoded blocks into the output queue (one writer: the pull thread, or the device thread in
// direct output) and into the decoded ring of the record tap.
void push_decoded(LiveEngine* e, DecodedBlock** list, int count)
{
    const int och = e->format.output_channels.load(std::memory_order_relaxed);
    int32_t* ring = e->decoded_ring.get();
    const int reader = e->decoded_read.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        DecodedBlock* b = list[i];
        if (!b)
            continue;
        const int write = e->decoded_queue_write.load(std::memory_order_relaxed);
        const int next = (write + 1) % kDecodedSlots;
        // The queue counts as full with one slot free, so it holds at most kDecodedSlots - 1
        // blocks; read equal to write means empty.
        if (next == e->decoded_queue_read.load(std::memory_order_acquire)) {
            // Queue full: the block is handed back unplayed rather than overwriting one in play.
            b->ready.store(0, std::memory_order_release);
            continue;
        }
        if (!b->samples || b->frames <= 0) {
            b->ready.store(0, std::memory_order_release);
            continue;
        }
        e->decoded_queue[write] = b;
        // Counted before the write index makes the block visible, so that output_part cannot
        // subtract frames that have not yet been added.
        e->queued_frames.fetch_add(b->frames, std::memory_order_relaxed);
        e->decoded_queue_write.store(next, std::memory_order_release);
        const int frames = b->frames < kRingFrames ? b->frames : kRingFrames;
        meter_block(e->receive_meters, b->samples, frames, och, e->output_attack.load(), e->output_release.load(),
            e->format.input_rate.load(std::memory_order_relaxed));
        int w = e->decoded_write.load(std::memory_order_relaxed);
        // First write: start the half fill ahead of the reader, the reserve that read_decoded aims
        // for.
        if (w < 0) {
            int q = e->decoded_half_fill.load(std::memory_order_relaxed);
            if (q > kAudioMaxLatencyFrames)
                q = kAudioMaxLatencyFrames;
            w = mod_ring(reader + q);
        }
        // Gains are applied to the recorded copy only in mode 3. The block in the output queue is
        // not altered.
        const bool record_gains = e->params[PARAM_RECORD_TAP].load(std::memory_order_relaxed) == 3;
        for (int done = 0; done < frames;) {
            int part = kRingFrames - w < frames - done ? kRingFrames - w : frames - done;
            int32_t* dst = ring + size_t(w) * och;
            const int32_t* src = b->samples + size_t(done) * och;
            if (record_gains && och == 2)
                stereo_gain(src, e->gain_record_left.load(), e->gain_record_right.load(), dst, part,
                    e->audio->decoded_envelope);
            else if (record_gains)
                mono_gain(src, e->gain_record_left.load(), dst, part * och, e->audio->decoded_envelope);
            else
                std::memcpy(dst, src, size_t(part) * och * 4);
            done += part;
            w = mod_ring(w + part);
        }
        e->decoded_write.store(w, std::memory_order_release);
    }
}

// The block at the head of the output queue; null when the queue is empty.
DecodedBlock* queue_head(LiveEngine* e)
{
    const int read = e->decoded_queue_read.load(std::memory_order_relaxed);
    if (read == e->decoded_queue_write.load(std::memory_order_acquire))
        return nullptr;
    return e->decoded_queue[read];
}

void drop_head(LiveEngine* e);

} // namespace

// How many frames the queue lacks now. Without a usable device timing it aims at one device block
// plus 3 ms: 480 frames at 48000 with 100 queued gives 480 + 144 - 100 = 524. Otherwise nothing is
// due until kPullLeadUs before the expected call, and then just enough to fill one device block.
int output_frames_due(int queued_frames, int device_frames, int rate, int64_t since_call_us)
{
    if (device_frames <= 0 || rate <= 0 || since_call_us < 0)
        return std::max(device_frames + rate * 3 / 1000 - queued_frames, 0);
    const int64_t period_us = int64_t(device_frames) * 1000000 / rate;
    return since_call_us >= period_us - kPullLeadUs ? std::max(device_frames - queued_frames, 0) : 0;
}

// Time until the device takes the first frame that is not yet queued; -1 when the timing is
// unknown. With 480 frames at 48000 a period is 10000 us; 1000 queued frames cover two calls, so
// 4000 us after the last call the answer is 6000 + 20000 = 26000.
int64_t output_held_us(int queued_frames, int device_frames, int rate, int64_t since_call_us)
{
    if (device_frames <= 0 || rate <= 0 || since_call_us < 0)
        return -1;
    // The device takes whole periods: the frame after the queued ones goes with a later call.
    const int64_t period_us = int64_t(device_frames) * 1000000 / rate;
    const int64_t calls = std::max(queued_frames, 0) / device_frames;
    return std::max<int64_t>(period_us - since_call_us, 0) + calls * period_us;
}

OutputTiming output_timing(int queued_frames, int device_frames, int rate, int64_t since_call_us)
{
    OutputTiming t;
    t.held_us = output_held_us(queued_frames, device_frames, rate, since_call_us);
    if (t.held_us < 0)
        return t;
    t.period_us = int64_t(device_frames) * 1000000 / rate;
    // Queued frames beyond whole device blocks, as time: 1000 frames on a device taking 480 leave
    // 40, which is 833 us at 48000.
    t.phase_us = int64_t(std::max(queued_frames, 0) % device_frames) * 1000000 / rate;
    return t;
}

// Decides when the pull thread looks again: after a time, at the device's next call, or on a
// packet. Without timing it falls back to the device call.
PullLook pull_next_look(FeedLook want, int queued_frames, int device_frames, int rate, int64_t since_call_us)
{
    constexpr PullLook at_call { kPullIdleUs, true };
    if (device_frames <= 0 || rate <= 0 || since_call_us < 0)
        return at_call;
    const int64_t period_us = std::max<int64_t>(int64_t(device_frames) * 1000000 / rate, 1);
    // A device that missed many periods has stopped; its next call rings the thread.
    if (since_call_us > std::max<int64_t>(8 * period_us, 100000))
        return at_call;
    if (want == FeedLook::OnPacket)
        return { kPullIdleUs, false };
    if (want == FeedLook::AtCall)
        return at_call;
    // Playing: a look at each call, which takes the device's frames; and where the queue will be
    // short for the next call on a period longer than the lead, one more where the block is due
    // (a missing packet may still come until then).
    const int64_t next_call_us = std::max<int64_t>(period_us - since_call_us, 0);
    const int64_t due_in = output_held_us(queued_frames, device_frames, rate, since_call_us) - kPullLeadUs;
    // Example: 960 frames at 48000, 5000 us after a call, 480 queued. The next call is 15000 us
    // away and finds too little, so the thread looks kPullLeadUs before it. With 960 queued that
    // call is covered and a look at the call will do.
    if (period_us > kPullLeadUs && due_in > 0 && due_in < next_call_us)
        return { due_in, true };
    return at_call;
}

// Tells whether an arriving packet should wake the pull thread. It may sleep on only if it waits
// for the device call, the timing is known, at least one device block is queued and the device is
// still calling.
bool packet_rings_pull(bool waits_for_call, int queued_frames, int device_frames, int rate, int64_t since_call_us)
{
    if (!waits_for_call || device_frames <= 0 || rate <= 0 || since_call_us < 0 || queued_frames < device_frames)
        return true;
    const int64_t period_us = std::max<int64_t>(int64_t(device_frames) * 1000000 / rate, 1);
    // The same test for a device that stopped as the pull thread's.
    return since_call_us > std::max<int64_t>(8 * period_us, 100000);
}

// Gathers the present values for packet_rings_pull. pull_asleep is cleared by output_part when it
// rings the bell; a thread that is not marked asleep is rung without looking at the clock.
bool engine_packet_rings_pull(LiveEngine* e)
{
    const bool waits = e->pull_asleep.load(std::memory_order_seq_cst) != 0;
    if (!waits)
        return true;
    const int64_t call = e->device_call_us.load(std::memory_order_relaxed);
    return packet_rings_pull(waits, e->queued_frames.load(std::memory_order_relaxed),
        e->device_frames.load(std::memory_order_relaxed), e->format.output_rate.load(std::memory_order_relaxed),
        call < 0 ? -1 : steady_us() - call);
}

// One turn of the pull thread: work out what is due, ask the receiver for it, queue the blocks,
// and return when to look again.
PullLook engine_feed_output(LiveEngine* e)
{
    if (!e->receiver || !e->rec)
        return { kPullIdleUs, true };
    const int rate = e->format.output_rate.load(std::memory_order_relaxed);
    const int64_t call = e->device_call_us.load(std::memory_order_relaxed);
    const int queued = e->queued_frames.load(std::memory_order_relaxed);
    const int device = e->device_frames.load(std::memory_order_relaxed);
    const int64_t since = call < 0 ? -1 : steady_us() - call;
    const int due = output_frames_due(queued, device, rate, since);
    DecodedBlock* list[kDecodedSlots + 1];
    FeedLook want = FeedLook::BeforeShort;
    int count = part_receiver_pull(e->receiver, list, due, output_timing(queued, device, rate, since), &want);
    if (count > kDecodedSlots)
        count = kDecodedSlots;
    if (count > 0)
        log_printf(4, "SendAudio asyncex,size=%d", count);
    push_decoded(e, list, count);
    // Queue fill and time are read afresh, because blocks were just added and the pull itself took
    // time. The values from above would put the next look too late or too early.
    return pull_next_look(
        want, e->queued_frames.load(std::memory_order_relaxed), device, rate, call < 0 ? -1 : steady_us() - call);
}

namespace
{

// Hands the head block back and frees its slot. The offset belongs to the old head and has to be 0
// before the next one is read. The index moves last, with release, since push_decoded may reuse
// the slot as soon as it sees the new value.
void drop_head(LiveEngine* e)
{
    const int read = e->decoded_queue_read.load(std::memory_order_relaxed);
    DecodedBlock* head = e->decoded_queue[read];
    if (head)
        head->ready.store(0, std::memory_order_release);
    e->decoded_queue_offset = 0;
    e->decoded_queue_read.store((read + 1) % kDecodedSlots, std::memory_order_release);
}

// Mixes in place: block is both the monitor signal read and the output written.
void mix_into(int32_t* block, const int32_t* decoded, int frames, int ch, int32_t ml, int32_t mr, int32_t ol,
    int32_t orr, int32_t& envelope)
{
    if (ch == 2)
        stereo_mix(block, ml, mr, decoded, ol, orr, block, frames, envelope);
    else
        mix_two(block, ml, decoded, ol, block, frames * ch, envelope);
}

// Builds one chunk for the device from silence: the monitor from the input ring, then decoded
// audio mixed over it with both gains, then the playout, the inversion for xtalk_flag and the tone
// last. Queue offset, output envelope and tone state carry over from call to call.
void output_part(LiveEngine* e, int32_t* block, int n)
{
    AudioState* a = e->audio;
    const int och = e->format.output_channels.load(std::memory_order_relaxed);
    const int sch = e->stream.channels.load(std::memory_order_relaxed);
    std::memset(block, 0, size_t(n) * och * 4);

    // Local monitor.
    int w = e->input_write.load(std::memory_order_acquire);
    if (w >= 0) {
        int lat = e->monitor_latency.load(std::memory_order_relaxed);
        if (lat > kAudioMaxLatencyFrames)
            lat = kAudioMaxLatencyFrames;
        int rd = e->input_read.load(std::memory_order_relaxed);
        // Frames that would be left after this block; negative if the ring holds fewer than n.
        int avail = mod_ring(w - rd) - n;
        if (avail > kRingFrames / 2) {
            // The input ran far ahead (this side stalled, or another clock): start again the
            // monitor latency behind it, never past what it has written.
            log_printf(4, "rp ahead of wp");
            rd = mod_ring(w - n - lat);
            avail = lat;
        }
        // Slow drift is taken out in small steps: with a latency of 480 and 800 frames left, above
        // 720, it skips 240. Below half the latency nothing is copied and the reader stays, so the
        // block is silent while the ring refills.
        if (avail > lat + lat / 2)
            rd = mod_ring(rd + lat / 2);
        if (avail >= lat / 2) {
            const int32_t* ring = e->input_ring.get();
            for (int done = 0; done < n;) {
                int part = kRingFrames - rd < n - done ? kRingFrames - rd : n - done;
                to_output(ring + size_t(rd) * sch, sch, block + size_t(done) * och, och, part);
                done += part;
                rd = mod_ring(rd + part);
            }
        }
        e->input_read.store(rd, std::memory_order_release);
    }

    // Monitor gains.
    int32_t ml = 0, mr = 0;
    const int32_t gl = e->gain_output_left.load(std::memory_order_relaxed);
    const int32_t gr = e->gain_output_right.load(std::memory_order_relaxed);
    // During playout the monitor gains stay 0, so the live input is not heard. A negative monitor
    // gain is relative to the output gains: minus half of unity with an output gain of unity gives
    // half.
    if (!e->play_flag.load(std::memory_order_relaxed)) {
        int32_t m = e->gain_monitor.load(std::memory_order_relaxed);
        if (m >= 0) {
            ml = mr = m;
        } else {
            int64_t mm = -int64_t(m);
            ml = sat32((int64_t(gl) * mm) >> 24);
            mr = sat32((int64_t(gr) * mm) >> 24);
        }
    }
    const int32_t ol = gl;
    const int32_t orr = och == 2 ? gr : gl;

    // Decoded audio.
    int32_t* copy = e->received_copy.get();
    // Written before any frames are taken; the pull thread and arriving packets work out the time
    // of the next call from these two values.
    e->device_frames.store(n, std::memory_order_relaxed);
    e->device_call_us.store(steady_us(), std::memory_order_relaxed);
    if (e->receiver && !e->pull_thread_flag.load(std::memory_order_relaxed)
        && part_receiver_take_new_audio(e->receiver)) {
        log_printf(4, "ASIOGetAudio from Alarm");
        pull_decoded(e);
    }
    int done = 0;
    bool pull_after = false;
    while (done < n) {
        DecodedBlock* head = queue_head(e);
        // Nothing left to play: the rest of the received copy is cleared, and the monitor, already
        // in the block, gets its gain alone because no mix will apply it.
        if (!head) {
            std::memset(copy + size_t(done) * och, 0, size_t(n - done) * och * 4);
            int32_t* rest = block + size_t(done) * och;
            if (och == 2)
                stereo_gain(rest, ml, mr, rest, n - done, a->output_envelope);
            else
                mono_gain(rest, ml, rest, (n - done) * och, a->output_envelope);
            if (e->receiver)
                part_receiver_set_state(e->receiver, 1); // underrun
            break;
        }
        // The offset counts samples over all channels, so it is divided by the channel count to
        // get frames.
        int remaining = head->frames - e->decoded_queue_offset / (och > 0 ? och : 1);
        if (remaining < 1) {
            drop_head(e);
            continue;
        }
        const int32_t* src = head->samples + e->decoded_queue_offset;
        int take = remaining >= n - done ? n - done : remaining;
        std::memcpy(copy + size_t(done) * och, src, size_t(take) * och * 4);
        mix_into(block + size_t(done) * och, src, take, och, ml, mr, ol, orr, a->output_envelope);
        e->queued_frames.fetch_sub(take, std::memory_order_relaxed);
        done += take;
        if (take == remaining) {
            // With the queue now empty, new audio is needed at once for the loop to go on. If
            // another block is waiting, the request is put off until the device block is complete.
            drop_head(e);
            if (!queue_head(e))
                pull_decoded(e);
            else
                pull_after = true;
        } else {
            e->decoded_queue_offset += take * och;
        }
    }
    if (pull_after)
        pull_decoded(e);
    // The pull thread asked to look at this call (it starts, a block is due now, or the device
    // was quiet): rung once the frames are taken, so that it sees what is left.
    e->device_calls.fetch_add(1, std::memory_order_seq_cst);
    // The exchange clears the flag as it reads it, so one sleep gets one ring from here.
    if (e->pull_asleep.exchange(0, std::memory_order_seq_cst))
        e->pull_bell.ring();
    // A whole block of received audio played: the stream is live again (the underrun above
    // marks it idle, and without this the talk time-out would call a live stream lost).
    if (done == n && e->receiver) {
        const int s = initlive_load(e->rec->state) & kLinkStateMask;
        if (s == 1 || s == 4)
            part_receiver_set_state(e->receiver, 0);
    }

    // File playout from the player's output-side view. The block already carries the output
    // gains, so it is mixed in at unity.
    if (e->player && e->play_flag.load(std::memory_order_acquire)) {
        int32_t* pb = e->player_conversion.get();
        part_player_render(e->player, 0, pb, n, och);
        const int routing = e->player_routing.load(std::memory_order_relaxed);
        int32_t pa = sat32((int64_t(gl) * e->gain_player_left.load(std::memory_order_relaxed)) >> 24);
        int32_t pc = sat32((int64_t(gr) * e->gain_player_right.load(std::memory_order_relaxed)) >> 24);
        // Routing 2 keeps the file out of the local output, but it is still rendered, with gains
        // of 0.
        if (routing == 2)
            pa = pc = 0;
        if (och != 2)
            pc = pa;
        player_into(block, pb, pa, pc, routing == 1, n, och, a->output_envelope);
    }

    // Turns the left channel's polarity. INT32_MIN cannot be negated, so it becomes INT32_MAX.
    if (e->xtalk_flag.load(std::memory_order_relaxed) && och == 2)
        for (int i = 0; i < n; ++i)
            block[2 * i] = block[2 * i] == INT32_MIN ? INT32_MAX : -block[2 * i];

    take_tone(a, a->output_tone, false, e->format.input_rate.load(std::memory_order_relaxed));
    // Converts the gain from 24 fraction bits to 16 and limits it to unity, so an output gain
    // above unity does not raise the tone.
    int64_t tl = gl / 256, tr = gr / 256;
    if (tl > 65536)
        tl = 65536;
    if (tr > 65536)
        tr = 65536;
    output_tone_step(a->output_tone, block, n, och, tl, tr);
    // talk_timers runs on the input thread and reads this copy instead of the tone state.
    a->output_tone_busy.store(a->output_tone.count, std::memory_order_relaxed);
}

// Largest number of frames per pass for which the widest of the three channel layouts still fits
// in kRingWords words, the size of the work buffer. Both entry points split larger device blocks
// by it.
int chunk_frames(const LiveEngine* e)
{
    int widest = e->stream.channels.load(std::memory_order_relaxed);
    widest = std::max(widest, int(e->format.input_channels.load(std::memory_order_relaxed)));
    widest = std::max(widest, int(e->format.output_channels.load(std::memory_order_relaxed)));
    if (widest < 1)
        widest = 1;
    int frames = kRingWords / widest;
    return frames < kAudioChunkFrames ? frames : kAudioChunkFrames;
}

bool usable(const LiveEngine* e)
{
    const int sch = e->stream.channels.load(std::memory_order_relaxed);
    return e->rec && e->audio && sch >= 1 && sch <= kMaxChannels;
}

// Reports each channel's highest level since the last query and its held peak. Raising reset makes
// the next metered block start a new maximum, so two callers polling the same meters share the
// interval. Without an engine all values are 79. Either array may be null.
void fill_levels(LiveLibHandle* h, MeterSet LiveEngine::*set, int32_t* peaks, int32_t* levels, int clip_kind)
{
    LiveEngine* e = h ? h->engine.load(std::memory_order_acquire) : nullptr;
    for (int c = 0; c < kMaxChannels; ++c) {
        int32_t level = 79, peak = 79;
        if (e) {
            MeterRecord& m = (e->*set).ch[c];
            level = meter_level(load(m.block_max));
            int32_t hold = load(m.peak_hold);
            peak = meter_level(hold);
            // The clip mark sits above the level's 16 bits: level 3 with clipping reads 0x10003.
            if (clip_kind == 1 && hold > kClipPeak)
                peak += 0x10000;
            if (clip_kind == 2 && e->sender && part_sender_clipped(e->sender, c))
                peak += 0x10000;
            store(m.reset, uint8_t(1));
        }
        if (levels)
            levels[c] = level;
        if (peaks)
            peaks[c] = peak;
    }
}

} // namespace

AudioState* audio_state_create()
{
    // Forces the table to be built here, so that the logarithms are not computed on a device
    // thread.
    level_tables();
    auto* a = new (std::nothrow) AudioState;
    if (!a)
        return nullptr;
    a->work.reset(new (std::nothrow) int32_t[kRingWords]());
    if (!a->work) {
        delete a;
        return nullptr;
    }
    return a;
}

void audio_state_free(AudioState* a)
{
    delete a;
}

// Uses the upper 16 bits of the sample: 0x40000000 gives 16384, entry 256 of the high table, level
// 12. 0x00640000 gives 100 and level 68 from the low table, which has the finer steps that quiet
// signals need.
int meter_level(int32_t value)
{
    const LevelTables& t = level_tables();
    int v = value >> 16;
    if (v > 32767)
        return 0;
    if (v <= 0)
        return 79;
    if (v >= 256)
        return t.high[v / 64];
    return t.low[v];
}

// The phase step per frame in radians with 16 fraction bits: 697 Hz at 48000 gives 5979. An
// invalid rate or frequency gives 0, an oscillator that stands still.
int32_t tone_coefficient(int frequency, int rate)
{
    if (rate <= 0 || frequency <= 0)
        return 0;
    return int32_t(2.0 * 3.14159265358979323846 * frequency * 65536.0 / rate);
}

// Returns null if there is no handle or engine; for a block it cannot process it returns the
// record tap as it was left. The gate entry comes before the engine pointer is loaded and stays in
// scope until the last use of it.
RecordTap* livelib_audio_input(LiveLibHandle* h, int32_t* block, int frames, int talk)
{
    if (!h)
        return nullptr;
    GateEntry entry(h->gate);
    LiveEngine* e = entry.open() ? h->engine.load(std::memory_order_acquire) : nullptr;
    if (!e)
        return nullptr;
    // Only the low byte counts: 256 is the same as no talk.
    talk &= 0xFF;
    e->talk_flag.store(talk, std::memory_order_relaxed);
    const int in_ch = e->format.input_channels.load(std::memory_order_relaxed);
    if (!e->receiver || !block || frames <= 0 || !usable(e) || in_ch < 1)
        return &e->record_tap;
    // Taken once per call, ahead of the chunks, so that a new tone starts with the first frame of
    // the block.
    take_tone(e->audio, e->audio->send_tone, true, e->format.input_rate.load(std::memory_order_relaxed));
    const int chunk = chunk_frames(e);
    for (int done = 0; done < frames; done += chunk) {
        int n = frames - done < chunk ? frames - done : chunk;
        input_part(e, block + size_t(done) * in_ch, n, talk);
    }
    return &e->record_tap;
}

// Fills the block for the device and returns the received audio separately, as decoded, without
// monitor, playout, tone or output gains.
int32_t* livelib_audio_output(LiveLibHandle* h, int32_t* block, int frames)
{
    if (!h)
        return nullptr;
    GateEntry entry(h->gate);
    LiveEngine* e = entry.open() ? h->engine.load(std::memory_order_acquire) : nullptr;
    if (!e)
        return nullptr;
    const int och = e->format.output_channels.load(std::memory_order_relaxed);
    if (!e->receiver || !block || frames <= 0 || !usable(e) || och < 1)
        return e->received_copy.get();
    const int chunk = chunk_frames(e);
    for (int done = 0; done < frames; done += chunk) {
        int n = frames - done < chunk ? frames - done : chunk;
        output_part(e, block + size_t(done) * och, n);
    }
    return e->received_copy.get();
}

void livelib_get_input_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels)
{
    fill_levels(h, &LiveEngine::input_meters, peaks, levels, 1);
}

void livelib_get_send_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels)
{
    fill_levels(h, &LiveEngine::send_meters, peaks, levels, 2);
}

void livelib_get_receive_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels)
{
    fill_levels(h, &LiveEngine::receive_meters, peaks, levels, 0);
}

void livelib_play_dtmf(LiveLibHandle* h, int key, int duration_ms)
{
    LiveEngine* e = h ? h->engine.load(std::memory_order_acquire) : nullptr;
    if (!e || !e->audio || key < 1 || key > 12 || duration_ms <= 0)
        return;
    // Limited because post_tone keeps only 16 bits of the duration: 70000 ms would otherwise turn
    // into 4464.
    post_tone(e->audio, kToneDtmf, key, duration_ms > 0xFFFF ? 0xFFFF : duration_ms);
}
