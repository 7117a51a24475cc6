// Send path, gains and the soft limiter: the gain table, plain copy when switched off, filter
// sections, and no wrap-around at full scale or with gain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/codecs/sendpath.h"

namespace
{

// Interleaved sine with the same value in every channel of a frame. The clamp works on the
// positive side alone, so amplitude must stay within 1.0; at 1.0 the crests reach INT32_MAX.
std::vector<int32_t> sine(double hz, double amplitude, int frames, int channels, int rate = 48000)
{
    std::vector<int32_t> v(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c] = int32_t(
                std::lround(std::min(amplitude * 2147483647.0 * std::sin(2 * M_PI * hz * i / rate), 2147483647.0)));
    return v;
}

// Largest magnitude from index `from` onwards; an empty range gives 0. The index counts
// interleaved samples, so 24000 in a stereo buffer is frame 12000. The work is done in 64 bits
// because the magnitude of INT32_MIN does not fit an int32_t.
int32_t peak(const std::vector<int32_t>& v, size_t from = 0)
{
    int64_t p = 0;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max<int64_t>(p, std::llabs(int64_t(v[i])));
    return int32_t(p);
}

// Gains are integers with 1024 as unity: 3 dB is 1024 * 1.4125 = 1446 and -6 dB is 1024 * 0.5012 =
// 513, fractions dropped. From -60 dB down the table gives 0 rather than the 1 that -59.9 dB still
// gives.
TEST(SendPath, GainTable)
{
    struct Case {
        double db, offset;
        int32_t want;
    } cases[] = {
        { -60, 0, 0 },
        { -80, 0, 0 },
        { -59.9, 0, 1 },
        { 0, 0, 1024 },
        { 0, 3, 1446 },
        { -6, 0, 513 },
        { 6, 0, 2043 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(send_gain_value(c.db, c.offset), c.want) << c.db << " dB + " << c.offset;

    auto p = std::make_unique<SendPath>();
    XtalkSettings x {};
    x.on = 1;
    // The offset adds to both sides: left is 0 + 3 dB, hence 1446, while right is -70 + 3 = -67
    // dB, still under the -60 dB floor, hence 0.
    x.gain_offset = 3;
    biquad_design(*p, &x, 0, -70, 48000);
    EXPECT_EQ(p->gain_left.load(), 1446);
    EXPECT_EQ(p->gain_right.load(), 0);
    biquad_design(*p, nullptr, 0, 0, 48000); // the encoder set-up's reset
    EXPECT_EQ(p->gain_left.load(), 1024);
    EXPECT_EQ(p->on.load(), 0);
}

// Random words use all 32 bits, so even a path that drops low bits would break the equality. The
// -20 dB gains are there to show up at once if they were applied.
TEST(SendPath, SwitchedOffIsAPlainCopy)
{
    std::mt19937 rng(3);
    for (int channels : { 1, 2 }) {
        auto p = std::make_unique<SendPath>();
        XtalkSettings zero {};
        biquad_design(*p, &zero, 0, 0, 48000);
        send_path_set_gains(*p, -20, -20); // gains apply only while processing is on
        std::vector<int32_t> in(960 * size_t(channels)), out(in.size());
        for (auto& v : in)
            v = int32_t(rng());
        send_path_process(*p, in.data(), out.data(), 960, channels);
        EXPECT_TRUE(in == out) << channels;
    }
}

TEST(SendPath, SectionsWithoutAudioEffectAndHighPass)
{
    auto x = sine(1000, 0.25, 4800, 2);
    // Runs one stereo buffer through a new SendPath, so no filter history leaks between runs. `on`
    // enables the three identical sections; `processing` switches the path on without them and so
    // gives the baseline to compare with.
    auto run = [&](int type, uint8_t on, uint8_t processing, const std::vector<int32_t>& in) {
        auto p = std::make_unique<SendPath>();
        XtalkSettings s {};
        s.on = on;
        s.processing = processing;
        for (int i = 0; i < 3; ++i) {
            s.type[i] = type;
            s.frequency[i] = 200;
        }
        biquad_design(*p, &s, 0, 0, 48000);
        std::vector<int32_t> out(in.size());
        send_path_process(*p, in.data(), out.data(), int(in.size() / 2), 2);
        return out;
    };
    // A type-3 section changes nothing: the same as processing without any section.
    EXPECT_TRUE(run(3, 1, 0, x) == run(0, 0, 1, x));
    // An unknown type has to behave like type 3 and leave the signal alone.
    EXPECT_TRUE(run(99, 1, 0, x) == run(0, 0, 1, x));
    // Type 10 is a high-pass: 50 Hz falls far, 2 kHz passes.
    auto low = run(10, 1, 0, sine(50, 0.25, 48000, 2));
    auto high = run(10, 1, 0, sine(2000, 0.25, 48000, 2));
    // The reference is the peak of just ten frames of the tone, about 0.0147 of full scale, so the
    // limit is near 0.0007. That is roughly 50 dB below the tone's own 0.25. Skipping 24000
    // samples leaves out the filter's start-up.
    EXPECT_LT(peak(low, 24000), peak(sine(50, 0.25, 10, 2), 0) / 20);
    EXPECT_NEAR(double(peak(high, 24000)) / (0.25 * 2147483647.0), 1.0, 0.15);
}

TEST(SendPath, FullScaleAndGainNeverWrap)
{
    for (double gain_db : { 0.0, 12.0, 40.0 }) {
        auto p = std::make_unique<SendPath>();
        XtalkSettings s {};
        s.processing = 1;
        biquad_design(*p, &s, gain_db, gain_db, 48000);
        auto in = sine(997, 1.0, 48000, 2);
        std::vector<int32_t> out(in.size());
        send_path_process(*p, in.data(), out.data(), 48000, 2);
        // Starts at frame 24000, after the limiter and filters have settled. i / 2 turns the
        // interleaved index back into a frame, so both channels are checked against the same
        // reference.
        for (size_t i = 96000 / 2; i < out.size(); ++i) {
            double ref = std::sin(2 * M_PI * 997.0 * double(i / 2) / 48000.0);
            // Near a zero crossing a small phase shift may flip the sign legitimately, so just the
            // samples well away from zero count. There a wrong sign means a wrap.
            if (std::fabs(ref) > 0.3) {
                ASSERT_EQ(out[i] > 0, ref > 0) << gain_db << " dB, sample " << i << " = " << out[i];
            }
        }
        // The limited peak must land between 0.875 and 0.969 of full scale, whatever the gain:
        // loud, but with headroom left.
        EXPECT_LE(peak(out, 48000), int32_t(0x7C000000)) << gain_db;
        EXPECT_GE(peak(out, 48000), int32_t(0x70000000)) << gain_db;
        // The hold equals the sample rate, one second in frames, because the signal was still
        // clipping in this block.
        EXPECT_EQ(p->clip_hold[0].load(), 48000);
    }
}

// A constant input near full scale steps the DC blocker as hard as possible. The output should
// decay from positive towards zero, so a negative sample would mean an overflow.
TEST(SendPath, LargeDcOffsetDoesNotOverflow)
{
    auto p = std::make_unique<SendPath>();
    XtalkSettings s {};
    s.processing = 1;
    biquad_design(*p, &s, 0, 0, 48000);
    std::vector<int32_t> in(48000 * 2, 0x70000000), out(in.size());
    send_path_process(*p, in.data(), out.data(), 48000, 2);
    for (int32_t v : out)
        ASSERT_GE(v, 0);
    EXPECT_LT(std::llabs(out.back()), 0x01000000); // blocked after a second
}

// The hold is kept for each channel and set for a whole block: a clip in the first left sample
// still leaves the full 44100 after 441 frames. The next clean block takes off its 441 frames, and
// the right channel stays at 0.
TEST(SendPath, ClipHoldCountsDown)
{
    auto p = std::make_unique<SendPath>();
    XtalkSettings s {};
    s.processing = 1;
    biquad_design(*p, &s, 0, 0, 44100);
    std::vector<int32_t> in(2 * 441, 0), out(in.size());
    in[0] = 0x73000000;
    send_path_process(*p, in.data(), out.data(), 441, 2);
    EXPECT_EQ(p->clip_hold[0].load(), 44100);
    EXPECT_EQ(p->clip_hold[1].load(), 0);
    in[0] = 0;
    send_path_process(*p, in.data(), out.data(), 441, 2);
    EXPECT_EQ(p->clip_hold[0].load(), 44100 - 441);
}

// Read as a fraction of 2^31, entry i is 120 / (124 + 4 * i), so the first is about 0.968. The
// division comes before the shift, which leaves the low 16 bits of each entry zero.
TEST(Limiter, TableAndSettling)
{
    const uint32_t* t = limiter_table();
    EXPECT_EQ(t[0], (0x3C0000u / 124) << 16);
    EXPECT_EQ(t[4095], (0x3C0000u / (124 + 4 * 4095)) << 16);

    // A full-scale sine settles at a peak near 0x78000000.
    auto in = sine(1000, 1.0, 48000, 1);
    std::vector<int32_t> out(in.size());
    int32_t env = 0;
    mono_gain(in.data(), 1 << 24, out.data(), int(in.size()), env);
    int32_t settled = peak(out, 24000);
    // Within one table step (1/31) above the target, never up to the threshold.
    EXPECT_GE(settled, int32_t(0x78000000) - (1 << 24)) << std::hex << settled;
    // Dividing by 31 before multiplying by 32 keeps the constant within int. The result is about
    // 0x7BDF0000, just under the 0x7C000000 threshold.
    EXPECT_LE(settled, int32_t(0x78000000 / 31 * 32 + (1 << 16))) << std::hex << settled;

    // Below the threshold the signal passes unchanged once the envelope has decayed.
    auto quiet = sine(1000, 0.9, 96000, 1);
    env = 0;
    // The envelope is handed on to the next call, so the quiet signal starts with the gain still
    // reduced. The first 48000 samples are then left unchecked to let it recover.
    mono_gain(in.data(), 1 << 24, out.data(), 4800, env); // a loud start
    std::vector<int32_t> q(quiet.size());
    mono_gain(quiet.data(), 1 << 24, q.data(), int(quiet.size()), env);
    for (size_t i = 48000; i < q.size(); ++i)
        ASSERT_EQ(q[i], (quiet[i] >> 8) * 256) << i;

    // Far beyond full scale (a gain of 256): saturates, never wraps.
    env = 0;
    mono_gain(in.data(), INT32_MAX, out.data(), int(in.size()), env);
    for (size_t i = 4800; i < out.size(); ++i)
        if (std::llabs(int64_t(in[i])) > (1 << 28)) {
            ASSERT_EQ(out[i] > 0, in[i] > 0) << i;
        }
}

// Linking matters because separate envelopes would shift the stereo image. If the left alone were
// reduced, even the mildest factor of 120/124 would lift the ratio from 0.125 to about 0.129,
// outside the tolerance.
TEST(Limiter, LinkedStereoAndMixes)
{
    // Left loud, right quiet: both get the same factor.
    std::vector<int32_t> st(2 * 4800);
    for (int i = 0; i < 4800; ++i) {
        st[2 * i] = int32_t(2147483647.0 * std::sin(2 * M_PI * 1000 * i / 48000.0));
        st[2 * i + 1] = st[2 * i] / 8;
    }
    std::vector<int32_t> out(st.size());
    int32_t env = 0;
    stereo_gain(st.data(), 1 << 24, 1 << 24, out.data(), 4800, env);
    for (int i = 2400; i < 4800; ++i)
        if (std::abs(out[2 * i]) > (1 << 30)) {
            ASSERT_NEAR(double(out[2 * i + 1]) / out[2 * i], 0.125, 0.002) << i;
        }

    // Two full-scale sources add up without wrapping.
    env = 0;
    std::vector<int32_t> sum(4800);
    std::vector<int32_t> a(4800);
    for (int i = 0; i < 4800; ++i)
        a[size_t(i)] = st[2 * size_t(i)];
    // The same buffer serves as both sources, so each sum is twice the sample and exceeds the
    // range near the crests. The sign must survive.
    mix_two(a.data(), 1 << 24, a.data(), 1 << 24, sum.data(), 4800, env);
    for (int i = 0; i < 4800; ++i)
        if (std::abs(a[size_t(i)]) > (1 << 28)) {
            ASSERT_EQ(sum[size_t(i)] > 0, a[size_t(i)] > 0);
        }
    env = 0;
    // A null second source is accepted here and in the stereo mix below; the envelope restarts for
    // each call.
    add_two(a.data(), nullptr, sum.data(), 4800, env);
    env = 0;
    stereo_mix(st.data(), 1 << 24, 1 << 24, nullptr, 0, 0, out.data(), 4800, env);
}

// The expansion works in place: the first 100 entries hold the mono samples, and the buffer must
// already have room for 100 frames of all channels. The values are small and have empty low bits,
// so limiting leaves them exact.
TEST(Limiter, ChannelExpansion)
{
    for (int channels : { 1, 2, 6 }) {
        std::vector<int32_t> block(size_t(100) * channels, 0);
        for (int i = 0; i < 100; ++i)
            block[size_t(i)] = (i + 1) << 16;
        int32_t env = 0;
        expand_channels(block.data(), 100, channels, env);
        for (int i = 0; i < 100; ++i)
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(block[size_t(i * channels + c)], (i + 1) << 16) << channels << " " << i << " " << c;
    }
}

} // namespace
