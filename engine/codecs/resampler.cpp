/*
 * Changes the sample rate by the ratio up/down with a windowed-sinc filter split into up phases.
 * src_setup computes one row of integer taps per phase; src_convert picks a row for each output
 * frame and multiplies it with the input at the current position. The state keeps the phase but no
 * samples, so the unconsumed input is also the filter's history and must be presented again. A
 * failed set-up leaves taps at 0, and conversion then returns 0.
 */
#include "engine/codecs/resampler.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "logging/log.h"

namespace
{

constexpr int kCentre = (kSrcPrototypeTaps - 1) / 2; // 3840
constexpr double kUnity = 134217728.0; // 2^27: coefficient sum of unity gain
constexpr int kShift = 27;
constexpr int kMaxUp = 2048; // more phases would leave < 4 taps

// The table behind src_prototype(). src_setup does not read it; it evaluates the same window in
// floating point with a sinc for its own cut-off.
struct Prototype {
    int32_t t[kSrcPrototypeTaps];
    Prototype()
    {
        for (int x = -kCentre; x <= kCentre; ++x) {
            double u = x / 522.45;
            double sinc = x == 0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
            double w = 0.5 + 0.5 * std::cos(2.0 * M_PI * x / kSrcPrototypeTaps);
            t[kCentre + x] = static_cast<int32_t>(std::lround(27658.0 * sinc * w));
        }
    }
};

const Prototype& prototype()
{
    static const Prototype p;
    return p;
}

// C is the channel count fixed at compile time, or 0 to use the channels argument.
template <int C>
int convert(
    SampleRateConverter& s, const int32_t* in, int available, int32_t* out, int max_out, int channels, int* produced)
{
    const int ch = C > 0 ? C : channels;
    const int taps = s.taps;
    const int up = s.up;
    const int down = s.down;
    int phase = s.phase;
    int pos = 0;
    int n = 0;
    while (n < max_out && pos + taps <= available) {
        const int32_t* c = s.coefficients + phase * taps;
        const int32_t* x = in + pos * ch;
        int64_t acc[kSrcMaxChannels] = {};
        for (int k = 0; k < taps; ++k) {
            const int64_t ck = c[k];
            for (int j = 0; j < ch; ++j)
                acc[j] += x[k * ch + j] * ck;
        }
        int32_t* o = out + n * ch;
        for (int j = 0; j < ch; ++j) {
            // Adding half a unit before the shift rounds to nearest; the clamp catches filter
            // overshoot near full scale.
            int64_t v = (acc[j] + (int64_t(1) << (kShift - 1))) >> kShift;
            o[j] = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
        }
        ++n;
        // From 48000 to 44100 (up 441, down 480) each output moves one input frame and 39 phases;
        // the twelfth step from phase 0 passes 441 twice and moves two frames. When the rate
        // rises, a step can leave pos where it is, and the next output reads the same input with
        // another row.
        phase += down;
        while (phase >= up) {
            phase -= up;
            ++pos;
        }
    }
    s.phase = phase;
    if (produced)
        *produced = n;
    return pos;
}

} // namespace

const int32_t* src_prototype()
{
    return prototype().t;
}

bool src_setup(SampleRateConverter& s, int in_rate, int out_rate)
{
    s.in_rate = in_rate;
    s.out_rate = out_rate;
    s.phase = 0;
    s.up = s.down = s.taps = 0;
    if (in_rate < 1000 || out_rate < 1000 || in_rate > 384000 || out_rate > 384000)
        return false;
    // 48000 to 44100 gives 441/480; 22050 to 48000 has the divisor 150 and gives 320/147. The 100
    // Hz unit is not reduced further: 48000 to 24000 stays 240/480.
    int unit = (in_rate % 100 == 0 && out_rate % 100 == 0) ? 100 : std::gcd(in_rate, out_rate);
    if (out_rate / unit > kMaxUp) {
        // No usable exact ratio: fall back to whole 100 Hz steps (the ratio is then slightly off).
        unit = 100;
        log_printf(3, "SRC %d -> %d Hz: no exact ratio, using %d/%d", in_rate, out_rate, out_rate / 100, in_rate / 100);
    }
    const int up = out_rate / unit;
    const int down = in_rate / unit;
    // Taps of phase p sit at table positions up - p + k * up below the prototype's end.
    const int taps = (kSrcPrototypeTaps - 2) / up + 1;
    // taps * up is at most 7679 + up, so the 2048 entries beyond the prototype length cover up to
    // 2048 phases.
    if (up < 1 || down < 1 || taps * up > int(sizeof s.coefficients / sizeof s.coefficients[0]))
        return false;

    // The prototype's cut-off, scaled to the lower of the two rates (the prototype itself
    // fits 48000 <-> 44100); the window stays that of the prototype.
    const double lower = in_rate < out_rate ? in_rate : out_rate;
    // Raising the rate gives 0.918744; 48000 to 44100 gives about 0.8441, a cut-off near 20.26
    // kHz.
    const double c = 0.918744 * lower / in_rate; // cut-off * 2 [cycles per input frame]
    for (int p = 0; p < up; ++p) {
        double h[kSrcPrototypeTaps];
        double sum = 0;
        int centre_tap = 0;
        double best = -1;
        for (int k = 0; k < taps; ++k) {
            int j = up - p + k * up;
            double v = 0;
            // Only a row's last tap can fall past the prototype's end; it stays 0 so that all rows
            // have equal length.
            if (j < kSrcPrototypeTaps) {
                double x = j - kCentre;
                double t = x / up; // [input frames]
                double sinc = x == 0 ? 1.0 : std::sin(M_PI * c * t) / (M_PI * c * t);
                v = c * sinc * (0.5 + 0.5 * std::cos(2.0 * M_PI * x / kSrcPrototypeTaps));
            }
            h[k] = v;
            sum += v;
            if (std::fabs(v) > best) {
                best = std::fabs(v);
                centre_tap = k;
            }
        }
        // Unity gain for every phase; the rounding rest goes to the largest tap.
        int64_t total = 0;
        int32_t* row = s.coefficients + p * taps;
        for (int k = 0; k < taps; ++k) {
            row[k] = static_cast<int32_t>(std::lround(h[k] / sum * kUnity));
            total += row[k];
        }
        // Without this the row sums would differ slightly, and a constant input would come out
        // with a ripple that follows the phase.
        row[centre_tap] += static_cast<int32_t>(int64_t(kUnity) - total);
    }
    s.up = up;
    s.down = down;
    s.taps = taps;
    return true;
}

bool src_setup_sender(SampleRateConverter& s, int in_rate, int out_rate)
{
    // The message depends on out_rate alone; both cases use the same set-up.
    log_printf(3, out_rate <= 32000 ? "changing SRC" : "copying original SRC");
    bool ok = src_setup(s, in_rate, out_rate);
    if (!ok)
        log_printf(3, "SRC: cannot convert %d -> %d Hz", in_rate, out_rate);
    return ok;
}

bool src_setup_receiver(SampleRateConverter& s, int in_rate, int out_rate)
{
    bool ok = src_setup(s, in_rate, out_rate);
    if (!ok)
        log_printf(3, "SRC: cannot convert %d -> %d Hz", in_rate, out_rate);
    return ok;
}

int src_convert(
    SampleRateConverter& s, const int32_t* in, int available, int32_t* out, int max_out, int channels, int* produced)
{
    if (produced)
        *produced = 0;
    if (s.taps <= 0 || !in || !out || available <= 0 || max_out <= 0 || channels < 1 || channels > kSrcMaxChannels)
        return 0;
    switch (channels) {
    case 1:
        return convert<1>(s, in, available, out, max_out, 1, produced);
    case 2:
        return convert<2>(s, in, available, out, max_out, 2, produced);
    default:
        return convert<0>(s, in, available, out, max_out, channels, produced);
    }
}

int src_input_needed(const SampleRateConverter& s, int n)
{
    if (s.taps <= 0 || n <= 0)
        return 0;
    // Where the last output's window starts, plus its length: 48000 to 44100 from phase 0 with n =
    // 441 needs 478 + 18 = 496 frames.
    int64_t last_start = (int64_t(s.phase) + int64_t(n - 1) * s.down) / s.up;
    return static_cast<int>(last_start + s.taps);
}
