/*
 * Applies gain, filtering and limiting to 32-bit audio, computing on a 24-bit scale in 64-bit
 * integers. biquad_design and send_path_set_gains turn settings into fixed-point values stored
 * atomically; send_path_process loads them once per block and runs DC removal, filter sections,
 * gain and limiter on each sample. The mixing functions use the same limiter curve without a
 * SendPath: their envelope belongs to the caller, who must carry it from block to block so that
 * the limiter's release continues.
 */
#include "engine/codecs/sendpath.h"

#include <cmath>
#include <cstdlib>

#include "logging/log.h"

namespace
{

constexpr int kLimiterEntries = 4096;
constexpr int64_t kLimitThreshold = 0x7C0000; // [24-bit scale]

// Entry i is about 120 / (124 + 4 * i), scaled by 2^31. The divisor equals level >> 16 at the
// start of step i, so level times factor lands near 0x780000 across the table.
struct LimiterTable {
    uint32_t t[kLimiterEntries];
    LimiterTable()
    {
        for (int i = 0; i < kLimiterEntries; ++i)
            t[i] = (0x3C0000u / uint32_t(124 + 4 * i)) << 16;
    }
};

inline int32_t sat32(int64_t v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// 24-bit scale back to a 32-bit sample.
inline int32_t out32(int64_t v)
{
    return sat32(v * 256);
}

inline int64_t q28(int64_t a, int64_t b)
{
    return (a * b) >> 28;
}

inline int64_t gain32(int32_t s, int32_t g)
{
    return (int64_t(s) * g) >> 32;
}

} // namespace

const uint32_t* limiter_table()
{
    static const LimiterTable table;
    return table.t;
}

namespace
{
// Far beyond full scale nothing but saturation is left to do; bounding here keeps the
// products below within 64 bits.
inline int64_t bound(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : v;
}
} // namespace

// The envelope jumps to a louder sample at once and otherwise falls by 1/8192 per call, so the
// gain recovers gradually after a peak. Up to the threshold v passes unchanged. A first sample of
// 0x1000000 gives step 33, factor 120/256 and the result 0x780000.
int64_t limit_sample(int64_t v, int32_t& envelope)
{
    v = bound(v);
    int64_t a = v < 0 ? -v : v;
    if (envelope >= a)
        a = envelope - (envelope >> 13);
    envelope = static_cast<int32_t>(a > INT32_MAX ? INT32_MAX : a);
    if (a > kLimitThreshold) {
        int64_t i = (a - kLimitThreshold) >> 18;
        if (i >= kLimiterEntries)
            i = kLimiterEntries - 1; // louder than the table reaches: the output saturates
        // The factor is scaled by 2^31, hence the doubling after the shift by 32. Both operands
        // stay below 2^31 in magnitude, so the product fits.
        v = ((v * int64_t(limiter_table()[i])) >> 32) * 2;
    }
    return v;
}

namespace
{

// Linked stereo: the envelope follows the louder channel and both get the same factor.
inline void limit_pair(int64_t& l, int64_t& r, int32_t& envelope)
{
    l = bound(l);
    r = bound(r);
    int64_t al = l < 0 ? -l : l;
    int64_t ar = r < 0 ? -r : r;
    int64_t a = al > ar ? al : ar;
    if (envelope >= a)
        a = envelope - (envelope >> 13);
    envelope = static_cast<int32_t>(a > INT32_MAX ? INT32_MAX : a);
    if (a > kLimitThreshold) {
        int64_t i = (a - kLimitThreshold) >> 18;
        if (i >= kLimiterEntries)
            i = kLimiterEntries - 1;
        // With peaks of 0x1000000 and 0x800000 both channels get 120/256 and become 0x780000 and
        // 0x3C0000, which keeps the stereo balance.
        int64_t f = limiter_table()[i];
        l = ((l * f) >> 32) * 2;
        r = ((r * f) >> 32) * 2;
    }
}

void clear_states(SendPath& p)
{
    for (auto& b : p.band)
        b[0] = b[1] = 0;
    for (auto& l : p.low)
        l[0] = l[1] = 0;
    for (auto& d : p.dc)
        d = 0;
    for (auto& e : p.envelope)
        e = 0;
}

} // namespace

// The mute test uses db before the offset, so -60 stays silent whatever the offset is. The cap is
// needed because converting too large a double to int32_t is undefined.
int32_t send_gain_value(double db, double offset_db)
{
    if (db <= -60.0)
        return 0;
    double g = std::pow(10.0, (db + offset_db) / 20.0) * kSendGainUnity;
    return g >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(g);
}

// Reads on and gain_offset_db, so biquad_design has to store both before it calls this.
void send_path_set_gains(SendPath& p, double left_db, double right_db)
{
    double offset = p.on.load() ? p.gain_offset_db : 0.0;
    p.gain_db[0] = left_db;
    p.gain_db[1] = right_db;
    p.gain_left.store(send_gain_value(left_db, offset));
    p.gain_right.store(send_gain_value(right_db, offset));
}

void biquad_design(SendPath& p, const XtalkSettings* settings, double left_db, double right_db, int device_rate)
{
    XtalkSettings off {};
    const XtalkSettings& x = settings ? *settings : off;
    // A rate of 0 or below keeps the stored device rate, while the sections are designed for
    // 48000.
    if (device_rate > 0)
        p.device_rate.store(device_rate);
    p.on.store(x.on);
    p.processing.store(x.processing);
    p.gain_offset_db = x.gain_offset;
    send_path_set_gains(p, left_db, right_db);
    const double rate = device_rate > 0 ? device_rate : 48000;
    for (int s = 0; s < kSendPathSections; ++s) {
        // Only type 10 gets coefficients and is run by send_path_process; the other types pass the
        // audio through.
        int type = x.type[s];
        if (type < 0 || type > 10)
            type = 1;
        p.type[s].store(type);
        if (type == 0)
            continue;
        double damping = 0, freq = 0;
        if (type == 10) {
            damping = 1.4;
            // 1000 Hz at a rate of 48000 gives about 0.1309; the cap below takes effect from about
            // 14515 Hz at that rate.
            freq = 6.283 * x.frequency[s] / rate;
            if (freq > 1.9)
                freq = 1.9; // beyond this the state-variable section turns unstable
        }
        p.damping[s].store(static_cast<int32_t>(damping * (1 << 28)));
        p.frequency[s].store(static_cast<int32_t>(freq * (1 << 28)));
        log_printf(3, "a0=%f,a1=%f,a2=%f,b1=%f,b2=%f", 0.0, 0.0, damping, freq, 0.0);
    }
    // Must stay last: with release order, a processing call that sees the new count also sees the
    // stores above. Several requests before one block lead to a single clearing.
    p.reset_request.fetch_add(1, std::memory_order_release);
}

void send_path_process(SendPath& p, const int32_t* in, int32_t* out, int frames, int channels)
{
    if (!in || !out || frames <= 0 || channels < 1)
        return;
    if (channels > kSendPathChannels)
        channels = kSendPathChannels;
    uint32_t req = p.reset_request.load(std::memory_order_acquire);
    if (req != p.reset_seen) {
        p.reset_seen = req;
        clear_states(p);
    }
    const bool on = p.on.load(std::memory_order_relaxed);
    const bool processing = p.processing.load(std::memory_order_relaxed);
    const int n = frames * channels;
    // The bypass also skips gain, limiter and clip detection. More than two channels never take
    // it.
    if (channels <= 2 && !on && !processing) {
        if (in != out)
            for (int i = 0; i < n; ++i)
                out[i] = in[i];
        return;
    }
    const int32_t gains[2]
        = { p.gain_left.load(std::memory_order_relaxed), p.gain_right.load(std::memory_order_relaxed) };
    int32_t type[kSendPathSections], damping[kSendPathSections], freq[kSendPathSections];
    for (int s = 0; s < kSendPathSections; ++s) {
        type[s] = p.type[s].load(std::memory_order_relaxed);
        damping[s] = p.damping[s].load(std::memory_order_relaxed);
        freq[s] = p.frequency[s].load(std::memory_order_relaxed);
    }
    const bool filters = on && channels <= 2;
    const int32_t rate = p.device_rate.load(std::memory_order_relaxed);
    bool clipped[kSendPathChannels] = {};
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const int32_t s = in[f * channels + c];
            if (s > kClipLevel || s < -kClipLevel)
                clipped[c] = true;
            // dc sums up the output, and 1/1024 of it is subtracted from the input: a constant
            // 1000 passes in full at first and is gone once dc reaches 1024000. At 48000 the
            // corner lies near 7.5 Hz.
            int64_t y = (int64_t(s) >> 8) - (p.dc[c] >> 10);
            p.dc[c] += y;
            if (filters) {
                for (int k = 0; k < kSendPathSections; ++k) {
                    if (type[k] != 10)
                        continue;
                    // A state-variable section that passes on its high-pass output h. h uses the
                    // old band and low, then low takes the new band; another order changes the
                    // response and the stable range.
                    int64_t h = y - q28(damping[k], p.band[k][c]) - p.low[k][c];
                    p.band[k][c] += q28(freq[k], h);
                    p.low[k][c] += q28(freq[k], p.band[k][c]);
                    y = h;
                }
            }
            // A gain of 1024 leaves y as it is. With more than two channels, all of them use the
            // left gain.
            y = (y * gains[channels <= 2 ? c : 0]) >> 10;
            y = limit_sample(y, p.envelope[c]);
            out[f * channels + c] = out32(y);
        }
    }
    for (int c = 0; c < channels; ++c) {
        int32_t hold = p.clip_hold[c].load(std::memory_order_relaxed);
        // The mark lasts one second of frames: at 48000 with blocks of 480, it takes 100 unclipped
        // blocks to reach 0.
        if (clipped[c])
            hold = rate;
        else if (hold > 0)
            hold = hold > frames ? hold - frames : 0;
        p.clip_hold[c].store(hold, std::memory_order_relaxed);
    }
}

// A null source counts as silence. A gain of 2^24 is unity, since gain32 also shifts down to the
// 24-bit scale.
void mix_two(const int32_t* a, int32_t ga, const int32_t* b, int32_t gb, int32_t* out, int n, int32_t& envelope)
{
    for (int i = 0; i < n; ++i) {
        int64_t v = (a ? gain32(a[i], ga) : 0) + (b ? gain32(b[i], gb) : 0);
        out[i] = out32(limit_sample(v, envelope));
    }
}

// Equals mix_two with both gains at 2^24. The 24-bit scale clears the low 8 bits of each sample
// even when nothing is limited.
void add_two(const int32_t* a, const int32_t* b, int32_t* out, int n, int32_t& envelope)
{
    for (int i = 0; i < n; ++i) {
        int64_t v = (a ? int64_t(a[i]) >> 8 : 0) + (b ? int64_t(b[i]) >> 8 : 0);
        out[i] = out32(limit_sample(v, envelope));
    }
}

// n counts frames of two samples here and in stereo_mix, but single samples in mix_two and
// add_two.
void stereo_gain(const int32_t* in, int32_t gl, int32_t gr, int32_t* out, int n, int32_t& envelope)
{
    for (int i = 0; i < n; ++i) {
        int64_t l = gain32(in[2 * i], gl);
        int64_t r = gain32(in[2 * i + 1], gr);
        limit_pair(l, r, envelope);
        out[2 * i] = out32(l);
        out[2 * i + 1] = out32(r);
    }
}

void stereo_mix(const int32_t* a, int32_t al, int32_t ar, const int32_t* b, int32_t bl, int32_t br, int32_t* out, int n,
    int32_t& envelope)
{
    for (int i = 0; i < n; ++i) {
        int64_t l = (a ? gain32(a[2 * i], al) : 0) + (b ? gain32(b[2 * i], bl) : 0);
        int64_t r = (a ? gain32(a[2 * i + 1], ar) : 0) + (b ? gain32(b[2 * i + 1], br) : 0);
        limit_pair(l, r, envelope);
        out[2 * i] = out32(l);
        out[2 * i + 1] = out32(r);
    }
}

void mono_gain(const int32_t* in, int32_t g, int32_t* out, int n, int32_t& envelope)
{
    for (int i = 0; i < n; ++i)
        out[i] = out32(limit_sample(gain32(in[i], g), envelope));
}

// block holds n mono samples on entry and needs room for n * channels. The limiter runs on each
// copy, so its release per frame is faster with more channels.
void expand_channels(int32_t* block, int n, int channels, int32_t& envelope)
{
    if (!block || n <= 0 || channels < 1)
        return;
    if (channels > 1) {
        // From the end backwards, so that no sample is overwritten before it is copied.
        for (int i = n - 1; i >= 0; --i) {
            int32_t s = block[i];
            for (int c = channels - 1; c >= 0; --c)
                block[i * channels + c] = s;
        }
    }
    for (int i = 0; i < n * channels; ++i)
        block[i] = out32(limit_sample(int64_t(block[i]) >> 8, envelope));
}
