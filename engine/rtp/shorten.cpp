#include "engine/rtp/shorten.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// [frames] of the crossfade at 48 kHz: long enough not to click, short enough that the two
// sides, alike at the chosen distance but not the same, are heard together only briefly.
constexpr int kFadeFrames = 240;
// Below this level a block is silence: it gives up frames with no care for where.
constexpr int32_t kSilence = 1 << 20; // about -66 dBFS
// A shorter distance is taken only when it is alike by this much more: a block alike nearly as
// well a little further on gives up more, and play-out comes back sooner.
constexpr double kLikerBy = 0.005;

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

} // namespace

int shorten_block(int32_t* samples, int frames, int channels, int want, int cap)
{
    if (!samples || frames < 8 || channels < 1 || want <= 0)
        return 0;
    int32_t peak = 0;
    for (int i = 0; i < frames * channels; ++i)
        peak = std::max(peak, samples[i] == INT32_MIN ? INT32_MAX : std::abs(samples[i]));
    const int most = peak < kSilence ? frames / 2 : std::min(cap, frames / 4);
    const int remove_max = std::min(want, most);
    if (remove_max <= 0)
        return 0;
    const int fade = std::clamp(frames - remove_max, 1, kFadeFrames);
    const int a = std::max((frames - remove_max - fade) / 2, 0); // where the crossfade begins
    // The distance taken out: where the block resembles itself best, from half of it up.
    int lag = remove_max;
    if (peak >= kSilence && remove_max >= 16) {
        double best = -2;
        const int step = std::max(1, fade / 60); // every few frames is enough to compare
        for (int l = remove_max; l >= remove_max / 2; --l) // alike nearly as well: the longer
            if (const double r = likeness(samples, channels, a, l, fade, step); r > best + kLikerBy)
                best = r, lag = l;
    }
    // Frames a.. a + fade: from the block as it was, into the block lag frames later.
    for (int i = 0; i < fade; ++i) {
        const int64_t w = (int64_t(i) << 16) / fade;
        for (int c = 0; c < channels; ++c) {
            const int64_t x = samples[(a + i) * channels + c], y = samples[(a + i + lag) * channels + c];
            samples[(a + i) * channels + c] = int32_t((x * ((1 << 16) - w) + y * w) >> 16);
        }
    }
    const int rest = frames - (a + fade + lag);
    if (rest > 0)
        std::memmove(samples + size_t(a + fade) * channels, samples + size_t(a + fade + lag) * channels,
            sizeof(int32_t) * size_t(rest) * channels);
    return lag;
}
