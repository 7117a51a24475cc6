// G.722's 48 kHz front end around spandsp's coder: the octets are those of a plain decimator
// followed by spandsp for any framing, the decoded samples spandsp's own wherever spandsp
// stays in range and limited (not wrapped) where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "engine/codecs/g722.h"
#include "signal_util.h"

namespace
{

struct StateFree {
    void operator()(DecimatorState* s) const { fir_state_free(s); }
};
using StatePtr = std::unique_ptr<DecimatorState, StateFree>;
struct DecFree {
    void operator()(G722Decoder* d) const { g722_decoder_free(d); }
};
using DecPtr = std::unique_ptr<G722Decoder, DecFree>;

constexpr int32_t kFir[27] = { -480, -869, -585, 260, 1066, 1134, 204, -1222, -2069, -1312, 1321, 5034, 8280, 9567,
    8280, 5034, 1321, -1312, -2069, -1222, 204, 1134, 1066, 260, -585, -869, -480 };

// Straightforward reference of the decimator: a ring of 27, oldest first, one output per three
// inputs.
std::vector<int32_t> reference_decimate(const std::vector<int32_t>& in)
{
    std::vector<int32_t> ring(27, 0), out;
    int pos = 0;
    for (size_t i = 0; i + 3 <= in.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            int64_t r = (static_cast<int64_t>(in[i + k]) + 0x8000) >> 16;
            ring[pos] = static_cast<int32_t>(r > 32767 ? 32767 : r);
            pos = (pos + 1) % 27;
        }
        int64_t acc = 0;
        for (int j = 0; j < 27; ++j)
            acc += static_cast<int64_t>(ring[(pos + j) % 27]) * kFir[j];
        out.push_back(static_cast<int32_t>(acc >> 16));
    }
    return out;
}

// The decimator's output is at half spandsp's 16-bit input scale: spandsp codes 2 x y, held
// at full scale.
std::vector<uint8_t> spandsp_encode(const std::vector<int32_t>& y16k)
{
    std::vector<int16_t> amp(y16k.size());
    for (size_t i = 0; i < y16k.size(); ++i)
        amp[i] = static_cast<int16_t>(std::clamp(2 * y16k[i], -32768, 32767));
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(amp.size() / 2 + 1);
    const int n = g722_encode(s, out.data(), amp.data(), static_cast<int>(amp.size()));
    g722_encode_free(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<int16_t> spandsp_decode(const std::vector<uint8_t>& octets)
{
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> out(octets.size() * 2);
    const int n = g722_decode(s, out.data(), octets.data(), static_cast<int>(octets.size()));
    g722_decode_free(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Speech-like test material at 16 kHz within the range both scales can carry.
std::vector<int32_t> test_signal_16k(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1500);
    std::vector<int32_t> y(static_cast<size_t>(n));
    double lp = 0;
    for (int i = 0; i < n; ++i) {
        lp = 0.8 * lp + 0.2 * noise(rng);
        const double tone = 6000 * std::sin(2 * codec_test::kPi * 440 * i / 16000.0)
            + 3000 * std::sin(2 * codec_test::kPi * 5300 * i / 16000.0);
        const double env = (i / 4000) % 3 == 2 ? 0.02 : 1.0; // loud and near-silent stretches
        y[static_cast<size_t>(i)] = static_cast<int32_t>(env * (tone + lp + noise(rng) * 0.3));
    }
    return y;
}

} // namespace

// Encodes in frames of the given sizes (the last one cut to what is left); the octets in a row.
std::vector<uint8_t> encode_in_frames(const std::vector<int32_t>& in, const std::vector<int>& sizes)
{
    StatePtr st(g722_encoder_new());
    std::vector<uint8_t> got;
    for (size_t off = 0, k = 0; off < in.size(); ++k) {
        const size_t n = std::min(in.size() - off, static_cast<size_t>(sizes[k % sizes.size()]));
        std::vector<int32_t> frame(in.begin() + static_cast<long>(off), in.begin() + static_cast<long>(off + n));
        const int octets = g722_encode(frame.data(), static_cast<int>(n), st.get());
        EXPECT_EQ(octets, static_cast<int>(n / 6));
        const auto* p = reinterpret_cast<const uint8_t*>(frame.data());
        got.insert(got.end(), p, p + octets);
        off += n;
    }
    return got;
}

TEST(G722, FullEncoderIsDecimatorPlusStandardCoder)
{
    // Noisy tones from quiet to past full scale (where the 16 kHz signal is held at its
    // limits), in the sender's 20 ms frames, in frames that straddle the encoder's internal
    // blocks, and in one piece.
    const std::vector<std::vector<int>> framings = { { 960 }, { 6, 966, 1914, 60, 3846 }, { 48000 } };
    for (double peak : { 0.01, 0.3, 0.9, 1.2 }) {
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 0.05 * peak);
        auto in = codec_test::sine32(1000, 48000, 48000, 1.0);
        const auto high = codec_test::sine32(5300, 48000, 48000, 1.0);
        for (size_t i = 0; i < in.size(); ++i) {
            const double v = (0.7 * in[i] + 0.3 * high[i]) * peak + noise(rng) * 2147483647.0;
            in[i] = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        }
        const auto ref = spandsp_encode(reference_decimate(in));
        for (const auto& sizes : framings)
            EXPECT_EQ(encode_in_frames(in, sizes), ref) << "peak " << peak << ", first frame " << sizes[0];
    }
}

TEST(G722, DecodedSamplesMatchSpandsp)
{
    // Octets from a real signal, from one past full scale and arbitrary octets (a decoder must
    // follow any input).
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back(spandsp_encode(test_signal_16k(32000, 9)));
    auto loud = test_signal_16k(32000, 5);
    for (auto& v : loud)
        v *= 2;
    inputs.push_back(spandsp_encode(loud));
    std::mt19937 rng(4);
    std::vector<uint8_t> random(16000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    inputs.push_back(random);
    for (const auto& octets : inputs) {
        const auto ref = spandsp_decode(octets);
        DecPtr dec(g722_decoder_new());
        std::vector<int32_t> out(octets.size() * 2);
        // In packets of varying size: the filter runs on across calls.
        for (size_t off = 0, k = 0; off < octets.size(); ++k) {
            const size_t n = std::min(octets.size() - off, std::vector<size_t> { 160, 1, 333, 40 }[k % 4]);
            ASSERT_EQ(g722_decode(dec.get(), out.data() + 2 * off, static_cast<int>(2 * n), octets.data() + off,
                          static_cast<int>(n)),
                static_cast<int>(2 * n));
            off += n;
        }
        int limited = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            ASSERT_EQ(out[i] & 0xFFFF, 0);
            // Past full scale ours is limited where spandsp's wraps around: such samples are
            // only counted.
            if (out[i] >> 16 == 32767 || out[i] >> 16 == -32768) {
                ++limited;
                continue;
            }
            ASSERT_EQ(out[i] >> 16, ref[i]) << "sample " << i;
        }
        EXPECT_LT(limited, static_cast<int>(ref.size()) / 10);
    }
}

TEST(G722, LoudToneIsLimitedNotWrapped)
{
    // A tone at spandsp's full scale: its decoder's own output wraps from one end of the range
    // to the other on the peaks, a jump no 1 kHz tone makes between two samples.
    const auto tone = codec_test::sine16(1000, 16000, 16000, 1.0);
    std::vector<int32_t> half(tone.begin(), tone.end());
    for (auto& v : half)
        v /= 2;
    const auto octets = spandsp_encode(half);
    DecPtr dec(g722_decoder_new());
    std::vector<int32_t> out(16000);
    ASSERT_EQ(g722_decode(dec.get(), out.data(), 16000, octets.data(), static_cast<int>(octets.size())), 16000);
    int at_limit = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_LT(std::abs(static_cast<int64_t>(out[i]) - out[i - 1]), int64_t { 1 } << 30) << "sample " << i;
        at_limit += out[i] >> 16 == 32767 || out[i] >> 16 == -32768;
    }
    EXPECT_GT(at_limit, 0);
    EXPECT_NEAR(codec_test::tone_amplitude(out, 1000, 16000, 1, 0, 400) / 2147483648.0, 1.0, 0.05);
}

TEST(G722, ResetDecodesLikeANewDecoder)
{
    const auto a = spandsp_encode(test_signal_16k(3200, 1));
    const auto b = spandsp_encode(test_signal_16k(3200, 2));
    auto decode = [](G722Decoder* d, const std::vector<uint8_t>& octets) {
        std::vector<int32_t> out(octets.size() * 2);
        g722_decode(d, out.data(), static_cast<int>(out.size()), octets.data(), static_cast<int>(octets.size()));
        return out;
    };
    DecPtr fresh(g722_decoder_new()), reused(g722_decoder_new());
    decode(reused.get(), a);
    g722_decoder_reset(reused.get());
    EXPECT_EQ(decode(reused.get(), b), decode(fresh.get(), b));
}

TEST(G722, ConstantInputGivesTheFilterDcGain)
{
    std::vector<int32_t> in(300, 12345 * 65536);
    const auto y = reference_decimate(in);
    for (size_t i = 9; i < y.size(); ++i)
        EXPECT_EQ(y[i], (31091 * 12345) >> 16);
}

TEST(G722, SilenceAfterResetMatchesTheReference)
{
    StatePtr st(g722_encoder_new());
    std::vector<int32_t> buf(960, 0);
    ASSERT_EQ(g722_encode(buf.data(), 960, st.get()), 160);
    const auto ref = spandsp_encode(std::vector<int32_t>(320, 0));
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    EXPECT_EQ(std::vector<uint8_t>(p, p + 160), ref);
}

TEST(G722, CountsCapacityAndEmptyInput)
{
    DecPtr dec(g722_decoder_new());
    std::vector<uint8_t> octets(160, 0x7A);
    std::vector<int32_t> out(330, 777);
    EXPECT_EQ(g722_decode(dec.get(), out.data(), 330, octets.data(), 160), 320);
    EXPECT_EQ(out[320], 777);
    // Capacity for 3.5 octets: three are decoded, nothing is written beyond.
    std::fill(out.begin(), out.end(), 777);
    EXPECT_EQ(g722_decode(dec.get(), out.data(), 7, octets.data(), 160), 6);
    EXPECT_EQ(out[6], 777);
    std::fill(out.begin(), out.end(), 777);
    EXPECT_EQ(g722_decode(dec.get(), out.data(), 330, octets.data(), 0), 0);
    EXPECT_EQ(out[0], 777);
    EXPECT_EQ(g722_encode(out.data(), 6, nullptr), -1);
}

TEST(G722, InstancesKeepTheirOwnState)
{
    const auto a = codec_test::sine32(700, 48000, 4800, 0.4);
    const auto b = codec_test::sine32(2500, 48000, 4800, 0.2);
    auto encodeAlone = [](std::vector<int32_t> x) {
        StatePtr st(g722_encoder_new());
        const int n = g722_encode(x.data(), static_cast<int>(x.size()), st.get());
        const auto* p = reinterpret_cast<const uint8_t*>(x.data());
        return std::vector<uint8_t>(p, p + n);
    };
    const auto ra = encodeAlone(a), rb = encodeAlone(b);
    StatePtr sa(g722_encoder_new()), sb(g722_encoder_new());
    std::vector<uint8_t> ia, ib;
    for (size_t off = 0; off < a.size(); off += 480) {
        std::vector<int32_t> fa(a.begin() + off, a.begin() + off + 480), fb(b.begin() + off, b.begin() + off + 480);
        g722_encode(fa.data(), 480, sa.get());
        g722_encode(fb.data(), 480, sb.get());
        ia.insert(ia.end(), reinterpret_cast<uint8_t*>(fa.data()), reinterpret_cast<uint8_t*>(fa.data()) + 80);
        ib.insert(ib.end(), reinterpret_cast<uint8_t*>(fb.data()), reinterpret_cast<uint8_t*>(fb.data()) + 80);
    }
    EXPECT_EQ(ia, ra);
    EXPECT_EQ(ib, rb);
}

TEST(G722, ToneRoundTripKeepsFrequencyAndLevel)
{
    for (double peak : { 0.5, 1.0 }) {
        StatePtr st(g722_encoder_new());
        DecPtr dec(g722_decoder_new());
        auto in = codec_test::sine32(1000, 48000, 48000, peak);
        const int n = g722_encode(in.data(), 48000, st.get());
        ASSERT_EQ(n, 8000);
        std::vector<int32_t> out(16000);
        ASSERT_EQ(g722_decode(dec.get(), out.data(), 16000, reinterpret_cast<const uint8_t*>(in.data()), n), 16000);
        EXPECT_NEAR(codec_test::dominant_frequency(out, 16000, 200, 7000, 1, 0, 400), 1000, 10);
        const double amp = codec_test::tone_amplitude(out, 1000, 16000, 1, 0, 400) / 2147483648.0;
        // Decimator gain 31091/65536, doubled into the coder's 16-bit input; at full scale the
        // coder's range limits the peaks.
        if (peak < 1.0)
            EXPECT_NEAR(amp, peak * 2 * 31091 / 65536, 0.05);
        else
            EXPECT_GT(amp, 0.8);
    }
}

TEST(G722, PositiveFullScaleStaysPositive)
{
    // (s + 0x8000) >> 16 in 32 bits would wrap at the top of the range and turn the input
    // negative.
    StatePtr st(g722_encoder_new());
    DecPtr dec(g722_decoder_new());
    std::vector<int32_t> in(4800, INT32_MAX);
    const int n = g722_encode(in.data(), 4800, st.get());
    std::vector<int32_t> out(1600);
    ASSERT_EQ(g722_decode(dec.get(), out.data(), 1600, reinterpret_cast<const uint8_t*>(in.data()), n), 1600);
    for (int i = 800; i < 1600; ++i)
        ASSERT_GT(out[i], 1 << 29) << i;
}
