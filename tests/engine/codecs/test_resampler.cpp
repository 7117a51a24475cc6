// Sample-rate converter: frame counts, exact ratios, level and distortion on a sine against
// libsoxr, look-ahead inside the input, chunked conversion equal to one pass.
#include <gtest/gtest.h>

#include <soxr.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/codecs/resampler.h"

namespace
{

// A failed setup is reported but does not stop the caller, which still gets the converter. Each
// call gives a fresh one, so no position carries over between conversions.
std::unique_ptr<SampleRateConverter> make(int in, int out)
{
    auto s = std::make_unique<SampleRateConverter>();
    EXPECT_TRUE(src_setup(*s, in, out)) << in << " -> " << out;
    return s;
}

// Samples are interleaved by frame. Each channel is shifted by a further 0.7 radians so that
// channels differ; fit() takes the amplitude regardless of phase, so the shift does not affect the
// measured level.
std::vector<int32_t> sine(int rate, double hz, double amplitude, int frames, int channels)
{
    std::vector<int32_t> v(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c]
                = int32_t(std::lround(amplitude * 2147483647.0 * std::sin(2 * M_PI * hz * i / rate + c * 0.7)));
    return v;
}

// Converts everything in one call. The last input frames lack the look-ahead for another output
// frame, so the result is somewhat shorter than the exact ratio would give.
std::vector<int32_t> ours(int in, int out, const std::vector<int32_t>& x, int channels)
{
    auto s = make(in, out);
    int frames = int(x.size()) / channels;
    // The product needs 64 bits: 24000 frames to 96000 Hz is 2304000000, past the range of int.
    std::vector<int32_t> y(size_t(int64_t(frames) * out / in + 16) * channels);
    int produced = 0;
    src_convert(*s, x.data(), frames, y.data(), int(y.size()) / channels, channels, &produced);
    y.resize(size_t(produced) * channels);
    return y;
}

// The one-shot call also flushes soxr's tail, so its length and alignment can differ from ours.
// The results are therefore compared through fit() and not sample by sample. Lengths passed to
// soxr count frames, not single values.
std::vector<int32_t> soxr(int in, int out, const std::vector<int32_t>& x, int channels)
{
    size_t frames = x.size() / channels;
    std::vector<int32_t> y(size_t(int64_t(frames) * out / in + 16) * channels);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    soxr_error_t err = soxr_oneshot(
        in, out, unsigned(channels), x.data(), frames, nullptr, y.data(), y.size() / channels, &done, &io, &q, nullptr);
    EXPECT_EQ(err, nullptr);
    y.resize(done * channels);
    return y;
}

// An amplitude of 0.5 gives a level of about -6.02 dB. A residual of -70 dB means that the RMS
// error is about 0.03 % of the sine's RMS.
struct SineFit {
    double level_db; // of the fitted sine, re full scale
    double residual_db; // everything else, re the fitted sine
};

// Least-squares fit of a sine of known frequency (with DC) over the middle of channel c.
SineFit fit(const std::vector<int32_t>& y, int channels, int c, int rate, double hz)
{
    int frames = int(y.size()) / channels;
    // Only the middle half is used, which keeps the start and end of the conversion out of the
    // measurement.
    int from = frames / 4, to = frames * 3 / 4;
    // Sums of products of the sine, the cosine and the constant 1 with each other and with the
    // signal; they fill the matrix below.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, s1 = 0, c1 = 0, y1 = 0;
    int n = 0;
    for (int i = from; i < to; ++i) {
        double s = std::sin(2 * M_PI * hz * i / rate), k = std::cos(2 * M_PI * hz * i / rate);
        double v = y[size_t(i) * channels + c] / 2147483648.0;
        ss += s * s;
        sc += s * k;
        cc += k * k;
        ys += v * s;
        yc += v * k;
        s1 += s;
        c1 += k;
        y1 += v;
        ++n;
    }
    // Solve the 3x3 normal equations for a*sin + b*cos + d.
    double m[3][4] = { { ss, sc, s1, ys }, { sc, cc, c1, yc }, { s1, c1, double(n), y1 } };
    // Elimination without pivoting relies on a non-zero diagonal. Over many cycles ss and cc are
    // near n / 2 and the mixed sums are small; a frequency of 0 or half the rate would make ss
    // vanish, and an empty input would divide by zero.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            double f = m[j][i] / m[i][i];
            for (int k = i; k < 4; ++k)
                m[j][k] -= f * m[i][k];
        }
    double r[3];
    // Back substitution starts with the last row, so the DC term r[2] is known first, then the
    // cosine and sine weights.
    for (int i = 2; i >= 0; --i) {
        r[i] = m[i][3];
        for (int k = i + 1; k < 3; ++k)
            r[i] -= m[i][k] * r[k];
        r[i] /= m[i][i];
    }
    // The length of the (sine, cosine) pair is the amplitude whatever the phase, so the
    // converter's delay need not be known.
    double amp = std::hypot(r[0], r[1]);
    double err = 0;
    // The second pass collects what the fit leaves over, such as noise, harmonics and images. A
    // constant offset is not counted because r[2] is subtracted too.
    for (int i = from; i < to; ++i) {
        double s = std::sin(2 * M_PI * hz * i / rate), k = std::cos(2 * M_PI * hz * i / rate);
        double e = y[size_t(i) * channels + c] / 2147483648.0 - (r[0] * s + r[1] * k + r[2]);
        err += e * e;
    }
    double rms_sine = amp / std::sqrt(2.0), rms_err = std::sqrt(err / n);
    return { 20 * std::log10(amp), 20 * std::log10(rms_err / rms_sine) };
}

// Each pair of counts is an exact multiple of the reduced ratio, for instance 480 to 441 is three
// times 160 to 147, so the phase must be back at 0 afterwards.
TEST(Resampler, FrameCounts)
{
    struct Case {
        int in, out, consume, produce;
    } cases[] = {
        { 48000, 44100, 480, 441 },
        { 44100, 48000, 441, 480 },
        { 48000, 96000, 480, 960 },
        { 96000, 48000, 960, 480 },
        { 48000, 16000, 480, 160 },
        { 11025, 48000, 147, 640 },
        { 22050, 48000, 147, 320 },
        { 48000, 22050, 320, 147 },
        { 8000, 48000, 80, 480 },
    };
    for (const Case& c : cases) {
        auto s = make(c.in, c.out);
        // The input includes taps extra frames as look-ahead, so the output capacity is what ends
        // the conversion and the consumed count is exact.
        std::vector<int32_t> in(size_t(c.consume + s->taps) * 2, 1000), out(size_t(c.produce + 8) * 2);
        int produced = 0;
        int consumed = src_convert(*s, in.data(), int(in.size() / 2), out.data(), c.produce, 2, &produced);
        EXPECT_EQ(produced, c.produce) << c.in << " -> " << c.out;
        EXPECT_EQ(consumed, c.consume) << c.in << " -> " << c.out;
        EXPECT_EQ(s->phase, 0) << c.in << " -> " << c.out;

        // What src_input_needed asks for is exactly enough.
        auto t = make(c.in, c.out);
        int need = src_input_needed(*t, c.produce);
        ASSERT_LE(need, int(in.size() / 2));
        // The comma operator runs the conversion first and then yields the updated count. One
        // frame fewer than asked for must fall short; the next check uses a new converter because
        // this call has already moved t on.
        EXPECT_LT((src_convert(*t, in.data(), need - 1, out.data(), c.produce, 2, &produced), produced), c.produce);
        auto u = make(c.in, c.out);
        EXPECT_EQ((src_convert(*u, in.data(), need, out.data(), c.produce, 2, &produced), produced), c.produce);
    }
}

TEST(Resampler, LevelAndDistortionAgainstSoxr)
{
    struct Case {
        int in, out;
        double hz;
    } cases[] = {
        { 48000, 44100, 1000 },
        { 44100, 48000, 1000 },
        { 48000, 96000, 1000 },
        { 96000, 48000, 1000 },
        { 44100, 96000, 997 },
        { 22050, 48000, 1000 },
        { 11025, 48000, 500 },
        { 48000, 16000, 1000 },
        { 16000, 48000, 1000 },
        { 8000, 48000, 400 },
        { 48000, 44100, 10000 },
    };
    for (const Case& c : cases) {
        for (int channels : { 1, 2, 8 }) {
            SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + " Hz, " + std::to_string(channels)
                + " channels, " + std::to_string(int(c.hz)) + " Hz sine");
            auto x = sine(c.in, c.hz, 0.5, c.in / 2, channels);
            auto a = ours(c.in, c.out, x, channels);
            auto b = soxr(c.in, c.out, x, channels);
            // Makes sure that fit() has enough data to work on. For 48000 to 44100 Hz the bound is
            // 11025 values.
            ASSERT_GT(a.size(), x.size() / channels * c.out / c.in / 2);
            // The first and the last channel are checked; for mono both are channel 0.
            for (int ch : { 0, channels - 1 }) {
                SineFit fa = fit(a, channels, ch, c.out, c.hz);
                SineFit fb = fit(b, channels, ch, c.out, c.hz);
                EXPECT_NEAR(fa.level_db, fb.level_db, 0.05);
                // The wider 0.5 dB applies only to the 10 kHz case, which must still agree with
                // soxr within 0.05 dB. The looser residual limit below applies when the rate more
                // than doubles, so 22050 to 48000 Hz gets it and 48000 to 96000 Hz does not.
                EXPECT_NEAR(fa.level_db, 20 * std::log10(0.5), c.hz > 5000 ? 0.5 : 0.05);
                // The short prototype leaves images near -67 dB when widening to 96 kHz.
                EXPECT_LT(fa.residual_db, c.out > 2 * c.in ? -65.0 : -70.0) << "soxr: " << fb.residual_db;
            }
        }
    }
}

TEST(Resampler, ExactRatioOverALongRun)
{
    // 11025 Hz and 22050 Hz keep their exact ratio: no drift over a minute.
    for (int in : { 11025, 22050, 44100 }) {
        auto s = make(in, 48000);
        // The input is all zeros and only frame counts matter, so the same block is passed again
        // and again without moving any data.
        std::vector<int32_t> block(size_t(in) / 10 + s->taps), out(8192);
        int64_t total_in = 0, total_out = 0, pending = 0;
        for (int i = 0; i < 600; ++i) {
            pending += in / 10;
            // Converts until nothing more comes out. Frames still pending afterwards are too few
            // for another output frame and wait for the next round.
            while (true) {
                int produced = 0;
                int used = src_convert(*s, block.data(), int(pending) + 0, out.data(), 8192, 1, &produced);
                (void)used;
                total_out += produced;
                pending -= used;
                total_in += used;
                if (produced == 0)
                    break;
            }
            if (pending + s->taps > int64_t(block.size()))
                block.resize(size_t(pending + s->taps + in / 10));
        }
        // This is the ratio rounded up, because every output position before the first unconsumed
        // input frame has been produced. At 44100 Hz one consumed frame means two outputs, at
        // input positions 0 and 0.91875; 147 consumed frames mean exactly 160.
        EXPECT_EQ(total_out, (total_in * 48000 + (in - 1)) / in) << in;
    }
}

TEST(Resampler, NeverReadsPastTheInput)
{
    for (int out_rate : { 8000, 16000, 44100, 96000 }) {
        auto a = make(48000, out_rate);
        auto b = make(48000, out_rate);
        auto x = sine(48000, 1000, 0.5, 400, 1);
        std::vector<int32_t> with_canary = x;
        // The second buffer has the same 400 frames followed by INT32_MAX values. A read past the
        // stated count would bring these into the filter and make the two outputs differ.
        with_canary.resize(x.size() + 4096, INT32_MAX);
        std::vector<int32_t> ya(2000), yb(2000);
        int pa = 0, pb = 0;
        int ca = src_convert(*a, x.data(), 400, ya.data(), 2000, 1, &pa);
        int cb = src_convert(*b, with_canary.data(), 400, yb.data(), 2000, 1, &pb);
        EXPECT_EQ(ca, cb);
        ASSERT_EQ(pa, pb);
        for (int i = 0; i < pa; ++i)
            ASSERT_EQ(ya[size_t(i)], yb[size_t(i)]) << out_rate << " frame " << i;
    }
    // Too little input for one output frame: nothing is produced or consumed.
    auto s = make(48000, 8000);
    // One frame less than the filter spans. produced starts at 7 to show that the call really
    // writes 0 to it.
    std::vector<int32_t> x(size_t(s->taps - 1)), y(4);
    int produced = 7;
    EXPECT_EQ(src_convert(*s, x.data(), int(x.size()), y.data(), 4, 1, &produced), 0);
    EXPECT_EQ(produced, 0);
}

TEST(Resampler, ChunkedEqualsOnePass)
{
    std::mt19937 rng(7);
    auto x = sine(44100, 1234, 0.7, 44100, 2);
    auto one = ours(44100, 48000, x, 2);
    auto s = make(44100, 48000);
    std::vector<int32_t> buffer, out, got;
    size_t next = 0;
    while (next < x.size()) {
        // Chunks are 1 to 900 whole frames, hence the factor of 2 for stereo. The fixed seed gives
        // the same sizes on every run.
        size_t take = std::min<size_t>(size_t(rng() % 900 + 1) * 2, x.size() - next);
        buffer.insert(buffer.end(), x.begin() + long(next), x.begin() + long(next + take));
        next += take;
        out.resize(4096 * 2);
        int produced = 0;
        int used = src_convert(*s, buffer.data(), int(buffer.size() / 2), out.data(), 4096, 2, &produced);
        got.insert(got.end(), out.begin(), out.begin() + produced * 2);
        // Only consumed frames are dropped. The rest are look-ahead that the next call reads
        // again, so erasing the whole buffer would lose input and break the match with the single
        // pass.
        buffer.erase(buffer.begin(), buffer.begin() + used * 2);
    }
    // The result must be identical bit for bit, and of equal length, wherever the chunks were cut.
    ASSERT_EQ(got.size(), one.size());
    EXPECT_TRUE(got == one);
}

TEST(Resampler, FullScaleSaturatesWithoutWrapping)
{
    auto x = sine(48000, 1000, 1.0, 4800, 1);
    for (auto& v : x)
        v = v >= 0 ? INT32_MAX : INT32_MIN; // full-scale square: ringing overshoots
    auto y = ours(48000, 44100, x, 1);
    // Output frame n stands for input time n + (3840 - L) / M output frames.
    const double lead = (3840.0 - 441.0) / 480.0;
    for (size_t i = 100; i < y.size(); ++i) {
        // The ideal sine at the time of output frame i, which lies lead, about 7.08 frames, later.
        // The sign is compared only where the sine exceeds 0.6, some 4.5 frames from a zero
        // crossing, since close to the square's edges the filtered sign is not certain.
        double ref = std::sin(2 * M_PI * 1000.0 * (double(i) + lead) / 44100.0);
        if (std::fabs(ref) > 0.6) {
            ASSERT_EQ(y[i] > 0, ref > 0) << "sample " << i << " wrapped: " << y[i];
        }
    }
}

TEST(Resampler, RejectsUnusableRates)
{
    SampleRateConverter s;
    EXPECT_FALSE(src_setup(s, 0, 48000));
    EXPECT_FALSE(src_setup(s, 48000, 50));
    int32_t in[64] = {}, out[64];
    int produced = 5;
    // After both setups were refused, converting must consume nothing and overwrite the 5 in
    // produced with 0.
    EXPECT_EQ(src_convert(s, in, 64, out, 64, 1, &produced), 0);
    EXPECT_EQ(produced, 0);
    // The prototype runs from index 0 to 7680, with its centre at 3840 and zeros at both ends.
    EXPECT_EQ(src_prototype()[3840], 27658);
    EXPECT_EQ(src_prototype()[0], 0);
    EXPECT_EQ(src_prototype()[7680], 0);
}

} // namespace
