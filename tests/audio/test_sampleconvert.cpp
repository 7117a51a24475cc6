/*
 * Checks the sample conversions with tables of exact bytes, where full-scale int32_t is the common
 * form between stream formats. Input unpacking and output packing come first, then mono routing,
 * the output byte cap, the tone generator and the driver's numbered sample types. Many of the
 * tests put known filler next to the destination, so a write outside the block shows up as well as
 * a wrong value.
 */
#include "audio/sampleconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace brenva;

namespace
{

// The bytes are little-endian and the expected samples left-justified in 32 bits: at 24 bits, 01
// 00 00 is 1 and becomes 1 << 8 = 256.
struct InputCase {
    int bits;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> expected;
};

} // namespace

TEST(InputConversion, Table)
{
    const std::vector<InputCase> cases = {
        { 16, { 0x00, 0x80 }, { INT32_MIN } }, // -32768
        { 16, { 0xff, 0x7f }, { 0x7fff0000 } }, // 32767
        { 16, { 0xff, 0xff, 0x01, 0x00 }, { -65536, 65536 } }, // -1, 1
        { 24, { 0x01, 0x00, 0x00 }, { 256 } }, // 1
        { 24, { 0xff, 0xff, 0xff }, { -256 } }, // -1
        { 24, { 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f }, { INT32_MIN, 0x7fffff00 } },
        { 32, { 0x78, 0x56, 0x34, 0x12 }, { 0x12345678 } },
        { 8, { 0x01, 0x00, 0x00, 0x80 }, { INT32_MIN + 1 } }, // other widths are taken as 32-bit
    };
    for (const auto& c : cases) {
        // The extra element lies inside the capacity passed below, so only the byte count can keep
        // the converter off it.
        std::vector<int32_t> out(c.expected.size() + 1, 0x5a5a5a5a);
        int n = convert_input_block(
            c.bytes.data(), static_cast<int>(c.bytes.size()), c.bits, out.data(), static_cast<int>(out.size()));
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.bits;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]) << "bits " << c.bits << " sample " << i;
        EXPECT_EQ(out.back(), 0x5a5a5a5a) << "wrote past the block";
    }
}

TEST(InputConversion, BlockLargerThanStagingIsRefused)
{
    std::vector<uint8_t> block(3 * 10, 0x11);
    std::vector<int32_t> staging(9, 7);
    EXPECT_EQ(convert_input_block(block.data(), 30, 24, staging.data(), 9), -1);
    EXPECT_EQ(convert_input_block(block.data(), 30, 16, staging.data(), 9), -1);
    // Claims 40 bytes of a 30-byte vector: the refusal has to come from the count, 40 / 4 = 10
    // samples against room for 9, before the source is read.
    EXPECT_EQ(convert_input_block(block.data(), 40, 32, staging.data(), 9), -1);
    for (int32_t s : staging)
        EXPECT_EQ(s, 7);
    // 27 / 3 = 9 samples fill the staging exactly, so the limit is inclusive.
    EXPECT_EQ(convert_input_block(block.data(), 27, 24, staging.data(), 9), 9);
}

TEST(OutputPacking, Table)
{
    struct Case {
        int bits;
        int32_t sample;
        std::vector<uint8_t> bytes;
    };
    // Packing to 16 bits does not round, unlike driver type 16 further down: rounding would turn
    // 65535 into 1.
    const std::vector<Case> cases = {
        { 16, INT32_MAX, { 0xff, 0x7f } }, // 32767
        { 16, 65535, { 0x00, 0x00 } }, // truncation: 0
        { 16, -1, { 0xff, 0xff } }, // arithmetic shift: -1
        { 16, INT32_MIN, { 0x00, 0x80 } },
        { 24, 0x12345678, { 0x56, 0x34, 0x12 } },
        { 24, -256, { 0xff, 0xff, 0xff } },
        { 32, 0x12345678, { 0x78, 0x56, 0x34, 0x12 } },
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(pack_output_block(&c.sample, static_cast<int>(c.bytes.size()), c.bits, out), 1);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.bits << " " << c.sample;
        EXPECT_EQ(out[c.bytes.size()], 0xee);
    }
}

TEST(OutputPacking, InPlaceLikeTheController)
{
    // The controller packs the block in place: the packed stream must not overtake its source.
    std::vector<int32_t> block = { 0x01020300, 0x04050600, 0x07080900 };
    // Sample i is read from byte 4i and written to bytes 3i to 3i + 2, so going upwards no write
    // reaches the next source at 4i + 4. Going downwards, sample 2 would land on bytes 6 to 8 and
    // destroy the top half of sample 1 before it was read.
    pack_output_block(block.data(), 9, 24, block.data());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(block.data());
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), (std::vector<uint8_t> { 3, 2, 1, 6, 5, 4, 9, 8, 7 }));
}

TEST(MonoOutput, Rules)
{
    struct Case {
        int channels, mono;
        std::vector<int32_t> in, out;
    };
    // Mono 1 keeps the first channel and mono 2 the second, with zeros in the other. Modes 0 and
    // 3, and blocks that are not stereo, stay as they are.
    const std::vector<Case> cases = {
        { 2, 1, { 1, 2, 3, 4 }, { 1, 0, 3, 0 } },
        { 2, 2, { 1, 2, 3, 4 }, { 0, 2, 0, 4 } },
        { 2, 0, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { 2, 3, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { 1, 2, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { 4, 1, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
    };
    for (auto c : cases) {
        // The size is in frames, 4 / 2 = 2 for stereo. The block is edited in place, which is why
        // the loop copies each row.
        apply_mono_output(c.in.data(), static_cast<int>(c.in.size()) / c.channels, c.channels, c.mono);
        EXPECT_EQ(c.in, c.out) << c.channels << " channels, mono " << c.mono;
    }
}

TEST(OutputCap, LatencyLimitsA32BitRequest)
{
    // Latency 0 means no cap. 10 ms at 48000 Hz is 480 frames, times 2 channels and 4 bytes =
    // 3840, and a smaller request passes unchanged.
    EXPECT_EQ(cap_output_bytes(100000, 2, 48000, 0), 100000);
    EXPECT_EQ(cap_output_bytes(100000, 2, 48000, 10), 3840);
    EXPECT_EQ(cap_output_bytes(1000, 2, 48000, 10), 1000);
}

TEST(ToneGenerator, OneKilohertzQuarterScale)
{
    ToneGenerator tone;
    tone.setup(2, 48000);
    EXPECT_FLOAT_EQ(tone.step, static_cast<float>(2000 * M_PI / 48000));
    std::vector<int32_t> block(48000 * 2);
    tone.fill(block.data(), 48000, 2);
    int32_t peak = 0;
    int crossings = 0;
    for (int f = 0; f < 48000; ++f) {
        EXPECT_EQ(block[f * 2], block[f * 2 + 1]);
        peak = std::max(peak, std::abs(block[f * 2]));
        // One second of 1 kHz changes sign twice a cycle, about 2000 times; frame 0 has no
        // predecessor to compare with.
        if (f > 0 && (block[f * 2 - 2] < 0) != (block[f * 2] < 0))
            ++crossings;
    }
    EXPECT_NEAR(peak, 536870912.0, 536870912.0 * 0.02);
    EXPECT_NEAR(crossings, 2000, 2);

    tone.setup(7, 48000); // any other type: 100 Hz
    EXPECT_FLOAT_EQ(tone.step, static_cast<float>(200 * M_PI / 48000));
}

TEST(DriverSamples, InputTypesTable)
{
    struct Case {
        long type;
        std::vector<uint8_t> bytes; // one sample
        int32_t expected;
    };
    // Types 0 to 2 carry the high byte first, 16 to 18 the low byte. Type 27 holds 24 bits in the
    // low part of a 4-byte word, so its value moves up 8 bits: -1 becomes -256.
    const std::vector<Case> cases = {
        { 0, { 0x12, 0x34 }, 0x12340000 },
        { 1, { 0x12, 0x34, 0x56 }, 0x12345600 },
        { 2, { 0x12, 0x34, 0x56, 0x78 }, 0x12345678 },
        { 16, { 0x34, 0x12 }, 0x12340000 },
        { 16, { 0x00, 0x80 }, INT32_MIN },
        { 17, { 0x56, 0x34, 0x12 }, 0x12345600 },
        { 18, { 0x78, 0x56, 0x34, 0x12 }, 0x12345678 },
        { 27, { 0xff, 0xff, 0xff, 0xff }, -256 },
        { 27, { 0x56, 0x34, 0x12, 0x00 }, 0x12345600 },
    };
    for (const auto& c : cases) {
        int32_t out[3] = { 9, 9, 9 };
        ASSERT_TRUE(asio_input_to_int32(c.type, c.bytes.data(), 1, out + 1, 1)) << c.type;
        EXPECT_EQ(out[1], c.expected) << "type " << c.type;
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(out[2], 9);
    }
    int32_t untouched = 5;
    uint8_t any[8] = {};
    EXPECT_FALSE(asio_input_to_int32(19, any, 1, &untouched, 1)); // float: not converted
    EXPECT_EQ(untouched, 5);
}

TEST(DriverSamples, OutputTypesTable)
{
    struct Case {
        long type;
        int32_t sample;
        std::vector<uint8_t> bytes;
    };
    // Type 16 rounds to the nearest step. 2147450880 is 0x7fff8000, exactly halfway, and rounding
    // it up would leave the 16-bit range.
    const std::vector<Case> cases = {
        { 0, 0x12345678, { 0x12, 0x34 } },
        { 1, 0x12345678, { 0x12, 0x34, 0x56 } },
        { 2, 0x12345678, { 0x12, 0x34, 0x56, 0x78 } },
        { 16, 0x12345678, { 0x34, 0x12 } }, // rounded down
        { 16, 0x12348000, { 0x35, 0x12 } }, // rounded up
        { 16, 2147450880, { 0xff, 0x7f } }, // saturates at 32767, not a wrap to -32768
        { 16, INT32_MAX, { 0xff, 0x7f } },
        { 16, INT32_MIN, { 0x00, 0x80 } },
        { 17, 0x12345678, { 0x56, 0x34, 0x12 } },
        { 18, 0x12345678, { 0x78, 0x56, 0x34, 0x12 } },
        { 27, -256, { 0xff, 0xff, 0xff, 0xff } },
        { 27, 0x12345678, { 0x56, 0x34, 0x12, 0x00 } },
    };
    for (const auto& c : cases) {
        uint8_t out[6];
        std::memset(out, 0xee, sizeof out);
        ASSERT_TRUE(int32_to_asio_output(c.type, &c.sample, 1, 1, out)) << c.type;
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << "type " << c.type << " " << c.sample;
        EXPECT_EQ(out[c.bytes.size()], 0xee);
    }
}

TEST(DriverSamples, RoundTripThroughEveryIntegerType)
{
    // The low byte is zero, so the 24-bit types lose nothing. Types 0 and 16 would drop the 0x5600
    // part and cannot return this sample.
    const int32_t sample = -0x12345600;
    for (long type : { 1L, 2L, 17L, 18L, 27L }) {
        uint8_t buf[4];
        ASSERT_TRUE(int32_to_asio_output(type, &sample, 1, 1, buf));
        int32_t back = 0;
        ASSERT_TRUE(asio_input_to_int32(type, buf, 1, &back, 1));
        EXPECT_EQ(back, sample) << type;
    }
}

TEST(DriverSamples, Widths)
{
    // The second argument is the previous width. It differs from the expected result in each row
    // except type 13, so handing it back passes only there.
    EXPECT_EQ(asio_sample_width(0, 4), 2);
    EXPECT_EQ(asio_sample_width(17, 4), 3);
    EXPECT_EQ(asio_sample_width(20, 4), 8);
    EXPECT_EQ(asio_sample_width(13, 3), 3); // undefined numbers keep the previous width
    EXPECT_EQ(asio_sample_width(19, 2), 4);
}
