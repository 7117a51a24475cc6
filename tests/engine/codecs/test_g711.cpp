// G.711 against spandsp (test oracle) for every 16-bit input and every code, the edge values,
// and the 48 kHz decimating front end.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "engine/codecs/g711.h"
#include "signal_util.h"

namespace
{

// Owns an encoder state through StatePtr, so it is released with fir_state_free even when a
// failing ASSERT_ leaves the test early.
struct StateFree {
    void operator()(DecimatorState* s) const { fir_state_free(s); }
};
using StatePtr = std::unique_ptr<DecimatorState, StateFree>;

// The taps mirror around the centre value 4964 and sum to 31270. With the final shift by 15 that
// makes a DC gain of 31270 / 32768, the figure the level tests below rely on.
constexpr int32_t kFir[51] = { -257, -395, -452, -410, -268, -49, 204, 437, 596, 633, 525, 276, -76, -469, -821, -1041,
    -1054, -805, -281, 489, 1439, 2464, 3441, 4248, 4779, 4964, 4779, 4248, 3441, 2464, 1439, 489, -281, -805, -1054,
    -1041, -821, -469, -76, 276, 525, 633, 596, 437, 204, -49, -268, -410, -452, -395, -257 };

// Straightforward reference of the decimator: a ring of 51, oldest first.
std::vector<int32_t> reference_decimate(const std::vector<int32_t>& in)
{
    // The zeroed ring stands for silence before the first sample, which a new encoder state has to
    // match. Inputs left over after the last full group of six give no output.
    std::vector<int32_t> ring(51, 0), out;
    int pos = 0;
    for (size_t i = 0; i + 6 <= in.size(); i += 6) {
        for (int k = 0; k < 6; ++k) {
            // The sum needs 64 bits: INT32_MAX + 0x8000 overflows 32. It rounds to 32768, hence
            // the upper limit; INT32_MIN gives exactly -32768, so no lower limit is needed.
            int64_t r = (static_cast<int64_t>(in[i + k]) + 0x8000) >> 16;
            ring[pos] = static_cast<int32_t>(r > 32767 ? 32767 : r);
            // After the step, pos points at the oldest sample, the next one to be overwritten, so
            // the sum below can start there.
            pos = (pos + 1) % 51;
        }
        int64_t acc = 0;
        for (int j = 0; j < 51; ++j)
            acc += static_cast<int64_t>(ring[(pos + j) % 51]) * kFir[j];
        // The result may exceed 16 bits: the absolute taps sum to 56782, so a worst-case input
        // reaches about 56782. Callers limit it themselves.
        out.push_back(static_cast<int32_t>(acc >> 15));
    }
    return out;
}

} // namespace

TEST(G711, EveryLinearValueMatchesSpandsp)
{
    // For u-law, -32768 is compared with spandsp's -32767, and so on up to -2. -1 is left out
    // because v + 1 would be 0, which carries the positive sign; EdgeValues pins its code instead.
    for (int v = -32768; v <= 32767; ++v) {
        ASSERT_EQ(g711_linear_to_alaw(v), linear_to_alaw(v)) << v;
        // spandsp's u-law takes a negative value's magnitude as -v, the G.191 reference as its
        // one's complement -v - 1: the same code as spandsp gives for v + 1.
        if (v >= 0)
            ASSERT_EQ(g711_linear_to_ulaw(v), linear_to_ulaw(v)) << v;
        else if (v < -1)
            ASSERT_EQ(g711_linear_to_ulaw(v), linear_to_ulaw(v + 1)) << v;
    }
}

TEST(G711, EveryCodeExpandsAsSpandsp)
{
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(g711_alaw_to_linear(static_cast<uint8_t>(c)), alaw_to_linear(static_cast<uint8_t>(c))) << c;
        EXPECT_EQ(g711_ulaw_to_linear(static_cast<uint8_t>(c)), ulaw_to_linear(static_cast<uint8_t>(c))) << c;
    }
}

TEST(G711, EdgeValues)
{
    // 0 and -1 share the smallest magnitude and differ only in the sign bit: 0xFF against 0x7F in
    // u-law, 0xD5 against 0x55 in A-law.
    EXPECT_EQ(g711_linear_to_ulaw(-1), 0x7F);
    EXPECT_EQ(g711_linear_to_alaw(-1), 0x55);
    EXPECT_EQ(g711_linear_to_ulaw(0), 0xFF);
    EXPECT_EQ(g711_linear_to_alaw(0), 0xD5);
    // Beyond 16 bits the value is limited first.
    EXPECT_EQ(g711_linear_to_ulaw(40000), g711_linear_to_ulaw(32767));
    EXPECT_EQ(g711_linear_to_alaw(-40000), g711_linear_to_alaw(-32768));

    const uint8_t codes[] = { 0xD5, 0x55, 0xFF, 0x7F };
    int32_t out[4];
    // The last argument selects the law, 0 for A-law and 1 for u-law. Decoded samples sit in the
    // upper 16 bits, so A-law's smallest values, +8 and -8, come out multiplied by 65536.
    ASSERT_EQ(g711_decode(out, 4, codes, 2, 0), 2);
    EXPECT_EQ(out[0], 8 * 65536);
    EXPECT_EQ(out[1], -8 * 65536);
    // u-law has two codes for zero, 0xFF and 0x7F, and both must expand to 0.
    ASSERT_EQ(g711_decode(out, 4, codes + 2, 2, 1), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(G711, DecodeRespectsCapacityAndEmptyInput)
{
    std::vector<uint8_t> codes(100, 0xAA);
    // 12345 is a marker: the four elements past the stated capacity of 60 must still hold it after
    // decoding.
    std::vector<int32_t> out(64, 12345);
    EXPECT_EQ(g711_decode(out.data(), 60, codes.data(), 100, 0), 60);
    for (int i = 60; i < 64; ++i)
        EXPECT_EQ(out[i], 12345);
    EXPECT_EQ(g711_decode(out.data(), 60, codes.data(), 0, 1), 0);
    // A null input counts as empty even with a non-zero length.
    EXPECT_EQ(g711_decode(out.data(), 60, nullptr, 10, 1), 0);
}

TEST(G711, CodeCountsFollowInputLength)
{
    for (int ulaw : { 0, 1 }) {
        StatePtr st(g711_encoder_new());
        std::vector<int32_t> buf(963, 0);
        // Six input samples make one code, rounded down: 960 and 963 both give 160, and 5 gives
        // none. The codes overwrite the buffer, which does not matter here as only the counts are
        // checked.
        EXPECT_EQ(g711_encode(ulaw, buf.data(), 960, st.get()), 160);
        EXPECT_EQ(g711_encode(ulaw, buf.data(), 963, st.get()), 160);
        EXPECT_EQ(g711_encode(ulaw, buf.data(), 5, st.get()), 0);
    }
    EXPECT_EQ(g711_encode(0, nullptr, 6, nullptr), -1);
}

TEST(G711, EncoderDecimatesLikeTheReferenceFilter)
{
    // Noise and a sweep of constant levels, including both ends of the 32-bit range.
    std::mt19937 rng(7);
    std::vector<int32_t> in(48000);
    for (auto& v : in)
        v = static_cast<int32_t>(rng());
    // 600 equal samples far outlast the 51 taps, so the filter settles fully at each end of the
    // range.
    for (int i = 0; i < 600; ++i)
        in[20000 + i] = INT32_MAX;
    for (int i = 0; i < 600; ++i)
        in[30000 + i] = INT32_MIN;
    // The reference runs over the whole signal at once while the encoder gets 50 separate frames,
    // so equal results also show that the state carries the filter history across calls.
    const auto dec = reference_decimate(in);
    for (int ulaw : { 0, 1 }) {
        StatePtr st(g711_encoder_new());
        std::vector<int32_t> buf = in;
        // In frames of 20 ms, as the sender does.
        std::vector<uint8_t> codes;
        for (size_t off = 0; off < buf.size(); off += 960) {
            // Each frame is a copy because the encoder writes its codes over the samples it is
            // given, packed as bytes from the start of the buffer.
            std::vector<int32_t> frame(buf.begin() + off, buf.begin() + off + 960);
            const int n = g711_encode(ulaw, frame.data(), 960, st.get());
            ASSERT_EQ(n, 160);
            const auto* p = reinterpret_cast<const uint8_t*>(frame.data());
            codes.insert(codes.end(), p, p + n);
        }
        ASSERT_EQ(codes.size(), dec.size());
        for (size_t i = 0; i < dec.size(); ++i) {
            const int32_t v = dec[i] > 32767 ? 32767 : (dec[i] < -32768 ? -32768 : dec[i]);
            ASSERT_EQ(codes[i], ulaw ? g711_linear_to_ulaw(v) : g711_linear_to_alaw(v)) << i;
        }
    }
}

TEST(G711, ConstantInputSettlesAtTheFilterGain)
{
    for (int v : { 1000, -1000, 20000 }) {
        StatePtr st(g711_encoder_new());
        std::vector<int32_t> buf(960, v * 65536);
        ASSERT_EQ(g711_encode(1, buf.data(), 960, st.get()), 160);
        const auto* codes = reinterpret_cast<const uint8_t*>(buf.data());
        // By the last code the 51 newest samples all equal the constant, so the initial silence is
        // gone. The shift rounds down: 1000 expects 954, but -1000 expects -955.
        EXPECT_EQ(codes[159], g711_linear_to_ulaw((31270 * v) >> 15)) << v;
    }
}

TEST(G711, FullScaleToneReachesTheLargestCodes)
{
    // Positive full scale must not wrap to a negative value when rounded to 16 bits.
    for (int ulaw : { 0, 1 }) {
        StatePtr st(g711_encoder_new());
        auto in = codec_test::sine32(1000, 48000, 9600, 1.0);
        ASSERT_EQ(g711_encode(ulaw, in.data(), 9600, st.get()), 1600);
        const auto* codes = reinterpret_cast<const uint8_t*>(in.data());
        bool maxPos = false, maxNeg = false;
        for (int i = 0; i < 1600; ++i) {
            // 0x80 and 0xAA are the largest positive codes of u-law and A-law, 0x00 and 0x2A the
            // largest negative ones. Each has to occur at least once.
            maxPos |= codes[i] == (ulaw ? 0x80 : 0xAA);
            maxNeg |= codes[i] == (ulaw ? 0x00 : 0x2A);
        }
        EXPECT_TRUE(maxPos);
        EXPECT_TRUE(maxNeg);
    }
}

TEST(G711, ToneRoundTripKeepsFrequencyAndLevel)
{
    for (int ulaw : { 0, 1 }) {
        StatePtr st(g711_encoder_new());
        auto in = codec_test::sine32(1000, 48000, 48000, 0.5);
        const int n = g711_encode(ulaw, in.data(), 48000, st.get());
        ASSERT_EQ(n, 8000);
        std::vector<int32_t> out(8000);
        ASSERT_EQ(g711_decode(out.data(), 8000, reinterpret_cast<const uint8_t*>(in.data()), n, ulaw), 8000);
        EXPECT_NEAR(codec_test::dominant_frequency(out, 8000, 500, 3500, 1, 0, 100), 1000, 10);
        // The pass band lies within -2.2 to +1.2 dB of the decimator's DC gain (31270 / 32768).
        const double amp = codec_test::tone_amplitude(out, 1000, 8000, 1, 0, 100) / 2147483648.0;
        // The expected amplitude is 0.5 x 31270 / 32768, about 0.477, so the limits below accept
        // roughly 0.370 to 0.548.
        const double db = 20 * std::log10(amp / (0.5 * 31270 / 32768));
        EXPECT_GT(db, -2.2);
        EXPECT_LT(db, 1.2);
    }
}
