#include "engine/rtp/shorten.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// [frames] of the crossfade over silence at 48 kHz: long enough not to click.
constexpr int kFadeFrames = 240;
// Below this level a block is silence: it gives up frames with no care for where.
constexpr int32_t kSilence = 1 << 20; // about -66 dBFS
// The longest period searched: a 50 Hz tone, the lowest of bass and male voices.
constexpr int kLowestHz = 50;
// The shortest distance taken out [1/s of a second]: a tone above it gives up several periods.
constexpr int kShortestPerSecond = 1000;
// A distance this much less alike than the best one found is not a period of the sound.
constexpr double kPeriodTolerance = 0.02;
// Distances compared at most (at high rates the longest period searched is shorter).
constexpr int kMaxLags = 2048;
// Below this likeness at every distance the block has no period to take out whole (noise, a
// consonant, a chord): it is left as it is, or where the caller allows, any distance is as good
// as another.
constexpr double kPeriodic = 0.9;

// How alike the frames from a and from a + lag are over len frames (every step-th), -1..1.
double likeness(const int32_t* s, int channels, int a, int lag, int len, int step)
{
    double xy = 0, xx = 0, yy = 0;
    for (int i = a; i < a + len; i += step)
        for (int c = 0; c < channels; ++c) {
            const double x = s[i * channels + c], y = s[(i + lag) * channels + c];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 1.0;
}

// Frames a.. a + fade become a crossfade from the block as it was into the block lag frames
// later, and the frames after a + fade + lag move up behind it. alike: how alike the two sides
// are; the less, the more the fade's middle is raised, so that its level holds.
void splice(int32_t* samples, int frames, int channels, int a, int fade, int lag, double alike)
{
    const double r = std::clamp(alike, 0.0, 1.0);
    for (int i = 0; i < fade; ++i) {
        const double w = double(i) / fade;
        const double g = 1 / std::sqrt((1 - w) * (1 - w) + w * w + 2 * (1 - w) * w * r);
        const double from = (1 - w) * g, to = w * g;
        for (int c = 0; c < channels; ++c) {
            const double x = samples[(a + i) * channels + c], y = samples[(a + i + lag) * channels + c];
            samples[(a + i) * channels + c] = int32_t(std::clamp(x * from + y * to, -2147483648.0, 2147483647.0));
        }
    }
    const int rest = frames - (a + fade + lag);
    if (rest > 0)
        std::memmove(samples + size_t(a + fade) * channels, samples + size_t(a + fade + lag) * channels,
            sizeof(int32_t) * size_t(rest) * channels);
}

} // namespace

int shorten_block(int32_t* samples, int frames, int channels, int want, int cap, int rate, bool any)
{
    if (!samples || frames < 8 || channels < 1 || want <= 0)
        return 0;
    rate = std::clamp(rate, 8000, 384000);
    int32_t peak = 0;
    for (int i = 0; i < frames * channels; ++i)
        peak = std::max(peak, samples[i] == INT32_MIN ? INT32_MAX : std::abs(samples[i]));
    if (peak < kSilence) {
        const int lag = std::min(want, frames / 2);
        const int fade = std::clamp(frames - lag, 1, kFadeFrames * rate / 48000);
        splice(samples, frames, channels, std::max((frames - lag - fade) / 2, 0), fade, lag, 1.0);
        return lag;
    }
    // The distance taken out is a whole number of the sound's periods, so that it goes on in
    // phase at its own pitch: the frames from the block's start are compared with those a
    // distance later, over as long as the longest period where the block allows it, and the
    // distance is where they are alike as well as anywhere.
    const int longest = rate / kLowestHz;
    // The block's last frame stays as it was: the next block goes on from it.
    const int window = std::min(longest, (frames - 1) / 2);
    const int shortest = std::max(rate / kShortestPerSecond, 8);
    const int furthest = std::min({ frames - 1 - window, longest, kMaxLags - 2 });
    const int limit = std::min({ want, cap, furthest });
    // A few frames beyond what was asked are taken where only a whole period that long fits:
    // what is asked is worked out in microseconds, and a period a frame longer would wait for
    // nothing.
    const int beyond = std::min({ want + rate / 8000, cap, furthest });
    if (beyond < shortest || furthest < shortest)
        return 0;
    const int step = std::max(1, window / 240); // every few frames is enough to compare
    // One distance beyond each end, so that a peak is one only where the likeness falls on
    // both sides: a sound slower than the longest period has none.
    float r[kMaxLags];
    r[furthest + 1] = -2;
    r[shortest - 1] = float(likeness(samples, channels, 0, shortest - 1, window, step));
    if (furthest < frames - 1 - window)
        r[furthest + 1] = float(likeness(samples, channels, 0, furthest + 1, window, step));
    double best = -2;
    for (int l = shortest; l <= furthest; ++l) {
        r[l] = float(likeness(samples, channels, 0, l, window, step));
        best = std::max<double>(best, r[l]);
    }
    int lag = 0;
    if (best < kPeriodic) {
        lag = any && limit >= shortest ? limit : 0;
    } else {
        // The furthest peak within the limit that is as alike as the best: a tone gives up
        // as many of its periods as it may.
        for (int l = limit; l >= shortest && lag == 0; --l)
            if (r[l] >= best - kPeriodTolerance && r[l] >= r[l - 1] && r[l] >= r[l + 1])
                lag = l;
        for (int l = limit + 1; l <= beyond && lag == 0; ++l)
            if (r[l] >= best - kPeriodTolerance && r[l] >= r[l - 1] && r[l] >= r[l + 1])
                lag = l;
    }
    if (lag <= 0)
        return 0;
    splice(samples, frames, channels, 0, window, lag, r[lag]);
    return lag;
}
