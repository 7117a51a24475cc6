// ZIVE block codec: block layouts and counts, the encoder's reconstruction against the
// decoder's, quality on tone and noise, and decoding of arbitrary bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/codecs/zive.h"
#include "signal_util.h"

namespace
{

// Deleters let a failed ASSERT, which returns from the test at once, still release the handle.
struct EncFree {
    void operator()(ZiveEncoder* e) const { zive_encoder_free(e); }
};
struct DecFree {
    void operator()(ZiveDecoder* d) const { zive_decoder_free(d); }
};
using EncPtr = std::unique_ptr<ZiveEncoder, EncFree>;
using DecPtr = std::unique_ptr<ZiveDecoder, DecFree>;

struct Fmt {
    const char* name;
    int channels;
    int bits; // 16, 24, or 5 for ZIVE-s
};
const Fmt kFormats[] = { { "16 mono", 1, 16 }, { "16 stereo", 2, 16 }, { "24 mono", 1, 24 }, { "24 stereo", 2, 24 },
    { "ZIVE-s", 1, 5 } };

EncPtr make_enc(const Fmt& f)
{
    return EncPtr(f.bits == 5 ? zive_s_encoder_new() : zive_encoder_new(f.channels, f.bits));
}
DecPtr make_dec(const Fmt& f)
{
    return DecPtr(f.bits == 5 ? zive_s_decoder_new() : zive_decoder_new(f.channels, f.bits));
}

// Input samples for one block of the format, taken from a 32-bit left-justified source.
int encode_block(const Fmt& f, ZiveEncoder* e, const int32_t* src, int frames, std::vector<uint8_t>& out)
{
    // The encoders count samples over all channels, not frames, and write their bytes over the
    // input buffer. That is why each branch encodes a private copy and then takes the bytes from
    // its start. The call must succeed, since a result of -1 cannot serve as the end of the range.
    const int n = frames * f.channels;
    int bytes;
    if (f.bits == 16) {
        std::vector<int16_t> s(n);
        // Keeps the top half of the word: 0x12345678 becomes 0x1234.
        for (int i = 0; i < n; ++i)
            s[i] = static_cast<int16_t>(src[i] >> 16);
        bytes = zive_encode16(s.data(), n, e);
        out.assign(reinterpret_cast<uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(s.data()) + bytes);
    } else {
        std::vector<int32_t> s(src, src + n);
        bytes = f.bits == 24 ? zive_encode24(s.data(), n, e) : zive_s_encode(s.data(), n, e);
        out.assign(reinterpret_cast<uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(s.data()) + bytes);
    }
    return bytes;
}

// Picks the decoder for the format. The capacity counts samples over all channels, while the
// result counts samples per channel: one stereo block fills 64 entries and returns 32.
int decode(const Fmt& f, ZiveDecoder* d, const uint8_t* b, int len, int32_t* out, int cap)
{
    if (f.bits == 16)
        return zive_decode16(b, len, out, cap, d);
    if (f.bits == 24)
        return zive_decode24(b, len, out, cap, d);
    return zive_s_decode(b, len, out, cap, d);
}

// Frames of input per block (ZIVE-s takes 5 input samples per coded sample).
int input_frames_per_block(const Fmt& f)
{
    // 480 input samples become 96 coded ones in ZIVE-s, one whole block; the other formats take 32
    // frames for a block.
    return f.bits == 5 ? 480 : 32;
}

// Decoded value back to the 32-bit scale.
int64_t to32(const Fmt& f, int32_t v)
{
    // The 24-bit decoder's values sit 4 bits below the 32-bit scale, the others 16. Its limit
    // 0x7FFF000 and the 16-bit limit 0x7FFF therefore both become 0x7FFF0000. Widening first keeps
    // the shift within range.
    return f.bits == 24 ? int64_t { v } << 4 : int64_t { v } << 16;
}

// A tone at 440 Hz on the first channel and 740 Hz on the second, plus noise. The sum stays far
// enough from full scale to need no clamp. A given seed repeats the same material within one
// build.
std::vector<int32_t> program_material(int frames, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.05);
    std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double x = 0.4 * std::sin(2 * codec_test::kPi * (440 + 300 * c) * i / 48000.0) + noise(rng);
            // The jump to 0.999 comes exactly at the halfway point. With 200 blocks it falls on
            // the start of block 100, and the 500 frames then cover many short blocks, so the
            // quantiser has to adapt both up and down.
            if (i >= frames / 2 && i < frames / 2 + 500)
                x = 0.999; // a full-scale step and plateau
            v[static_cast<size_t>(i) * channels + c] = static_cast<int32_t>(x * 2147483647.0);
        }
    return v;
}

} // namespace

// Fixes the byte layout with the simplest input: zero samples leave just the predictor field
// nonzero, so a shifted field shows as a byte in the wrong place.
TEST(Zive, SilenceCodesAsFlatBlocks)
{
    for (const auto& f : kFormats) {
        auto e = make_enc(f);
        auto d = make_dec(f);
        const int frames = input_frames_per_block(f);
        std::vector<int32_t> in(static_cast<size_t>(frames) * f.channels, 0);
        std::vector<uint8_t> bytes;
        const int n = encode_block(f, e.get(), in.data(), frames, bytes);
        ASSERT_EQ(n, zive_encoder_block_bytes(e.get())) << f.name;
        // P = 7 in its field, y0 = 0, Q = 0, all codes 0.
        std::vector<uint8_t> expect(n, 0);
        if (f.bits == 16 && f.channels == 1)
            expect[5] = 0x70;
        else if (f.bits == 16)
            expect[9] = 0x77;
        else if (f.bits == 24 && f.channels == 1)
            expect[7] = 0x70;
        else if (f.bits == 24)
            expect[13] = 0x77;
        else
            expect[4] = 0xE0;
        EXPECT_EQ(bytes, expect) << f.name;
        // Filled with 99 so that the zeros found afterwards must have been written by the decoder.
        std::vector<int32_t> out(256, 99);
        const int got = decode(f, d.get(), bytes.data(), n, out.data(), 256);
        EXPECT_EQ(got, zive_decoder_block_samples(d.get()));
        for (int i = 0; i < got * f.channels; ++i)
            EXPECT_EQ(out[i], 0);
    }
}

// Silence gives 0x77, which looks the same in either nibble order. Here the two channels need
// different predictors, 7 and 0, so a swap becomes visible; the 16-bit and 24-bit layouts put the
// left channel on opposite sides.
TEST(Zive, StereoPredictorNibblesSitWhereTheLayoutSays)
{
    // Left: a smooth tone (pre-emphasis on); right: alternating full swings (pre-emphasis off).
    std::vector<int32_t> in(64);
    for (int i = 0; i < 32; ++i) {
        in[2 * i] = static_cast<int32_t>(0.5 * std::sin(i / 40.0) * 2147483647.0) + (100 << 16);
        // The sign flips on every frame, the fastest change possible. Multiplying by 65536 scales
        // the negative value without shifting it, and 20000 * 65536 still fits an int.
        in[2 * i + 1] = (i & 1 ? 20000 : -20000) * 65536;
    }
    std::vector<uint8_t> bytes;
    auto e16 = zive_encoder_new(2, 16);
    ASSERT_EQ(encode_block({ "", 2, 16 }, e16, in.data(), 32, bytes), 41);
    EXPECT_EQ(bytes[9] & 15, 7); // left in the low nibble
    EXPECT_EQ(bytes[9] >> 4, 0);
    zive_encoder_free(e16);
    auto e24 = zive_encoder_new(2, 24);
    ASSERT_EQ(encode_block({ "", 2, 24 }, e24, in.data(), 32, bytes), 45);
    EXPECT_EQ(bytes[13] >> 4, 7); // left in the high nibble
    EXPECT_EQ(bytes[13] & 15, 0);
    zive_encoder_free(e24);
}

// Whole blocks first: 512 mono samples are 16 blocks of 21 bytes, 336 in all. The calls reuse a
// buffer that earlier calls have overwritten, which does no harm because the counts depend on the
// sample number alone.
TEST(Zive, BlockCounts)
{
    auto e = EncPtr(zive_encoder_new(1, 16));
    std::vector<int16_t> mono(512, 1000);
    EXPECT_EQ(zive_encode16(mono.data(), 512, e.get()), 336);
    // A part block is padded when its output fits, and left out when it would not.
    EXPECT_EQ(zive_encode16(mono.data(), 40, e.get()), 42);
    // One sample offers 2 bytes of room, less than the 21 of a block, so nothing is written. The
    // 40 samples above offer 80 bytes, enough for two blocks, the second holding 8 real samples.
    EXPECT_EQ(zive_encode16(mono.data(), 1, e.get()), 0);

    auto e24 = EncPtr(zive_encoder_new(2, 24));
    std::vector<int32_t> stereo(1024, 1 << 20);
    // 1024 samples are 512 stereo frames, so 16 blocks of 45 bytes.
    EXPECT_EQ(zive_encode24(stereo.data(), 1024, e24.get()), 720);

    auto es = EncPtr(zive_s_encoder_new());
    std::vector<int32_t> frame(960, 0);
    EXPECT_EQ(zive_s_encode(frame.data(), 960, es.get()), 128);
    // 5 samples are 20 bytes of buffer, too few for the 64 of a ZIVE-s block.
    EXPECT_EQ(zive_s_encode(frame.data(), 5, es.get()), 0);

    // Wrong handle kinds are refused.
    EXPECT_EQ(zive_encode24(stereo.data(), 64, e.get()), -1);
    // A refused handle gives -1, which a caller can tell from the 0 of a call that had too little
    // input.
    EXPECT_EQ(zive_encode16(mono.data(), 64, e24.get()), -1);
    EXPECT_EQ(zive_encoder_new(3, 16), nullptr);
    EXPECT_EQ(zive_decoder_new(1, 20), nullptr);
}

// Both sides predict from their own past reconstruction, so they must agree to the last bit or the
// error carries on into later blocks. The handles live through all 200 blocks, and the internal
// 64-bit values are compared rather than the output, where rounding could hide a drift.
TEST(Zive, DecoderRebuildsTheEncodersReconstruction)
{
    for (const auto& f : kFormats) {
        auto e = make_enc(f);
        auto d = make_dec(f);
        const int frames = input_frames_per_block(f);
        const auto in = program_material(frames * 200, f.channels, 5);
        const int blockSamples = zive_decoder_block_samples(d.get());
        std::vector<int32_t> out(static_cast<size_t>(blockSamples) * f.channels);
        for (int k = 0; k < 200; ++k) {
            std::vector<uint8_t> bytes;
            const int n
                = encode_block(f, e.get(), in.data() + static_cast<size_t>(k) * frames * f.channels, frames, bytes);
            ASSERT_EQ(n, zive_encoder_block_bytes(e.get()));
            ASSERT_EQ(decode(f, d.get(), bytes.data(), n, out.data(), static_cast<int>(out.size())), blockSamples);
            for (int c = 0; c < f.channels; ++c) {
                // Fetched again after each block, since the values belong to the block just coded.
                const int64_t* re = zive_encoder_reconstruction(e.get(), c);
                const int64_t* rd = zive_decoder_reconstruction(d.get(), c);
                for (int i = 0; i < blockSamples; ++i)
                    ASSERT_EQ(re[i], rd[i]) << f.name << " block " << k << " channel " << c << " sample " << i;
            }
        }
    }
}

// Codes one second in a single call, so this also covers many blocks per call: 1500 for the
// 32-frame formats and 100 for ZIVE-s. The two signals share limits for 16 and 24 bits because the
// smoothing filter, not the word length, decides the result.
TEST(Zive, SignalToNoiseOnToneAndNoise)
{
    struct Case {
        const char* what;
        bool noise;
        double minSnr16, minSnr24, minSnrS;
    };
    // The decoder's smoothing filter (a one-pole low-pass) bounds these figures more than the
    // quantiser does: about 32 dB on a 1 kHz tone and 10 dB on noise up to 3 kHz.
    for (const Case& cs : { Case { "tone", false, 28, 28, 0 }, Case { "noise", true, 8, 8, 0 } }) {
        for (const auto& f : kFormats) {
            auto e = make_enc(f);
            auto d = make_dec(f);
            const int frames = 48000;
            std::mt19937 rng(3);
            std::normal_distribution<double> g(0, 0.15);
            double lp = 0;
            std::vector<int32_t> in(static_cast<size_t>(frames) * f.channels);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < f.channels; ++c) {
                    // Noise low-passed at about 3 kHz: programme-like, inside the band the
                    // decoder's smoothing filter leaves flat.
                    if (cs.noise && c == 0)
                        lp += 0.33 * (g(rng) - lp);
                    const double x = cs.noise ? lp : 0.5 * std::sin(2 * codec_test::kPi * 1000 * i / 48000.0);
                    in[static_cast<size_t>(i) * f.channels + c] = static_cast<int32_t>(x * 2147483647.0);
                }
            std::vector<uint8_t> bytes;
            const int n = encode_block(f, e.get(), in.data(), frames, bytes);
            ASSERT_GT(n, 0);
            std::vector<int32_t> out(in.size());
            const int got = decode(f, d.get(), bytes.data(), n, out.data(), static_cast<int>(out.size()));
            if (f.bits == 5) {
                // ZIVE-s gives one sample for five, so its output cannot be set against the input
                // sample by sample. Its tone is checked by frequency instead, and the noise by
                // length alone.
                ASSERT_EQ(got, frames / 5);
                // The 9600 Hz output carries the tone at its frequency.
                if (!cs.noise) {
                    EXPECT_NEAR(codec_test::dominant_frequency(out, 9600, 300, 4000, 1, 0, 200), 1000, 10);
                }
                continue;
            }
            ASSERT_EQ(got, frames);
            std::vector<double> ref(in.begin(), in.end()), dec(out.size());
            for (size_t i = 0; i < out.size(); ++i)
                dec[i] = static_cast<double>(to32(f, out[i]));
            // The comparison skips the first 2000 frames, where the codec is still adapting; the
            // factor turns frames into interleaved samples.
            const double snr = codec_test::snr_db(ref, dec, 2000 * f.channels, ref.size());
            std::printf("%s %s: SNR %.1f dB\n", f.name, cs.what, snr);
            EXPECT_GT(snr, f.bits == 16 ? cs.minSnr16 : cs.minSnr24) << f.name << " " << cs.what;
        }
    }
}

// The window is a raised cosine over 27 taps, and the sinc crosses zero at every fifth tap, hence
// the zeros at k = -10 and k = -5. For k = -1 the product is about 0.9865 * 0.1871 * 32767 = 6048.
TEST(Zive, SmallFilterIsTheWindowedSinc)
{
    // The table the ZIVE-s decimator uses, recomputed in single precision.
    const int expect[14] = { 2, 24, 45, 0, -170, -442, -667, -599, 0, 1223, 2919, 4696, 6048, 3276 };
    // Stops before k = 0, where the formula would divide by zero. Its limit there is 0.2 * 32767 =
    // 6553, and the table's last entry, 3276, is half of that.
    for (int k = -13; k < 0; ++k) {
        const float pi = 3.14159265f;
        const float v = (0.5f + 0.5f * std::cos(2 * pi * k / 27)) * 32767.0f * std::sin(2 * pi * k * 0.1f) / (k * pi);
        // The cast cuts the fraction off and single precision may round either way, so a
        // difference of 1 is allowed.
        EXPECT_NEAR(static_cast<int>(v), expect[k + 13], 1) << k;
    }
}

TEST(Zive, DecodesWholeBlocksOnlyAndWithinCapacity)
{
    for (const auto& f : kFormats) {
        auto d = make_dec(f);
        const int bb = zive_decoder_block_bytes(d.get());
        const int bs = zive_decoder_block_samples(d.get()) * f.channels;
        std::mt19937 rng(1);
        // Four whole blocks and 7 spare bytes, so the end of the input is a part block too.
        std::vector<uint8_t> junk(static_cast<size_t>(bb) * 4 + 7);
        for (auto& b : junk)
            b = static_cast<uint8_t>(rng());
        std::vector<int32_t> out(static_cast<size_t>(bs) * 4 + 8, 0x5A5A5A5A);
        // A part block is not decoded.
        EXPECT_EQ(decode(f, d.get(), junk.data(), bb - 1, out.data(), static_cast<int>(out.size())), 0) << f.name;
        // The fill pattern is intact, so a refused part block writes nothing.
        EXPECT_EQ(out[0], 0x5A5A5A5A);
        EXPECT_EQ(decode(f, d.get(), junk.data(), bb + 3, out.data(), static_cast<int>(out.size())), bs / f.channels);
        // The capacity bounds the blocks decoded.
        std::fill(out.begin(), out.end(), 0x5A5A5A5A);
        // The input holds four blocks, but the capacity has room for two and one spare entry. That
        // entry lies within the capacity and still must stay untouched, since blocks are written
        // whole or not at all.
        EXPECT_EQ(decode(f, d.get(), junk.data(), static_cast<int>(junk.size()), out.data(), 2 * bs + 1),
            2 * bs / f.channels);
        EXPECT_EQ(out[2 * bs], 0x5A5A5A5A);
        // Arbitrary bytes give bounded output.
        const int got
            = decode(f, d.get(), junk.data(), static_cast<int>(junk.size()), out.data(), static_cast<int>(out.size()));
        for (int i = 0; i < got * f.channels; ++i) {
            // 0x7FFF000 is 32767 * 4096, the same limit on the 24-bit scale. The magnitude test
            // also rules out -32768, so the range is symmetric.
            if (f.bits == 24)
                ASSERT_LE(std::abs(out[i]), 0x7FFF000);
            else
                ASSERT_LE(std::abs(out[i]), 32767);
        }
        // A null source with a length is treated as nothing to decode.
        EXPECT_EQ(decode(f, d.get(), nullptr, 64, out.data(), 64), 0);
    }
}

TEST(Zive, SmallPositiveFullScaleStaysPositive)
{
    // The decimator's rounding near the top of the range must saturate, not wrap.
    auto e = EncPtr(zive_s_encoder_new());
    auto d = DecPtr(zive_s_decoder_new());
    std::vector<int32_t> in(4800, INT32_MAX);
    // 4800 samples make 10 blocks of 64 bytes, written over the start of `in`, which is why the
    // decoder reads from the same buffer below.
    const int n = zive_s_encode(in.data(), 4800, e.get());
    ASSERT_EQ(n, 640);
    std::vector<int32_t> out(960);
    ASSERT_EQ(zive_s_decode(reinterpret_cast<const uint8_t*>(in.data()), n, out.data(), 960, d.get()), 960);
    // The first 480 output samples, 50 ms, are left to the filters' rise. After that a steady
    // full-scale input must stay above about half scale; a wrap would turn it negative.
    for (int i = 480; i < 960; ++i)
        ASSERT_GT(out[i], 16000) << i;
}
