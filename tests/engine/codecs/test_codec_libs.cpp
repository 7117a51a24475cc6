// The codec library front ends on their own: settings passed to the libraries, round trips
// through our own encoder and decoder, frame lengths, and bad input to the decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fdk-aac/FDK_audio.h>
#include <opus/opus.h>
#include <random>
#include <twolame.h>
#include <vector>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/mp2_decoder.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/sample_convert.h"
#include "signal_util.h"

using namespace codec_test;

// ---------------------------------------------------------------- Sample widening

// The decoders' 16-bit output becomes the engine's left-justified samples in vector steps: every
// value, and every length of tail after the last whole step, gives the plain shift.
TEST(SampleConvert, WideningIsTheShiftForEveryValueAndTail)
{
    // 65536 entries hold every 16-bit value once, and the 15 after them leave a tail behind the
    // last whole vector step.
    std::vector<int16_t> in(65536 + 15);
    // The multiplier is odd, so i * 40503 modulo 65536 takes each 16-bit value exactly once over
    // the first 65536 indices. Neighbours differ widely (0, -25033, 15470, ...), so a lane swapped
    // inside a vector step shows up, which a plain ramp or a constant might hide.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(i * 40503u);
    // The counts cover a long run with and without a tail, inputs too short to fill a step, and 7,
    // 8 and 9 on either side of eight samples.
    for (int count : { 65536 + 15, 65536, 1, 7, 8, 9, 23 }) {
        SCOPED_TRACE(count);
        // One element more than count is allocated and filled with a pattern, so a vector store
        // that runs over the end changes it.
        std::vector<int32_t> out(size_t(count) + 1, 0x5A5A5A5A);
        widen_16(in.data(), out.data(), count);
        // The expected value goes through uint16_t and uint32_t so that no sign bits are carried
        // into the shift: -1 becomes 0xFFFF and then 0xFFFF0000, which is -65536.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(out[size_t(i)], static_cast<int32_t>(static_cast<uint32_t>(uint16_t(in[size_t(i)])) << 16)) << i;
        EXPECT_EQ(out[size_t(count)], 0x5A5A5A5A) << "nothing written past the end";
    }
}

// ---------------------------------------------------------------- Opus

TEST(Opus, ControlWordSelectsApplicationRateModeAndLoss)
{
    // The control word given to create() and the three libopus settings it has to produce; loss is
    // in percent.
    struct Case {
        int control, application, vbr, loss;
    };
    // Words 0, 1 and 2 each pick one application with constant bit rate and no expected loss. 0x1E
    // has 2 in its lowest two bits, so it selects the same application as word 2, while its higher
    // bits must turn on VBR and set 3 percent loss.
    for (const Case& c :
        { Case { 0, OPUS_APPLICATION_RESTRICTED_LOWDELAY, 0, 0 }, Case { 1, OPUS_APPLICATION_VOIP, 0, 0 },
            Case { 2, OPUS_APPLICATION_AUDIO, 0, 0 }, Case { 0x1E, OPUS_APPLICATION_AUDIO, 1, 3 } }) {
        OpusEncoderFront enc;
        ASSERT_EQ(enc.create(48000, 96000, 2, c.control), 0);
        // The settings are read back from the libopus encoder itself through library_handle(),
        // which shows that they reached the library and were not just stored in the front end. The
        // start value -1 is none of the application constants.
        opus_int32 v = -1;
        opus_encoder_ctl(enc.library_handle(), OPUS_GET_APPLICATION(&v));
        EXPECT_EQ(v, c.application) << c.control;
        opus_encoder_ctl(enc.library_handle(), OPUS_GET_VBR(&v));
        EXPECT_EQ(v, c.vbr) << c.control;
        opus_encoder_ctl(enc.library_handle(), OPUS_GET_PACKET_LOSS_PERC(&v));
        EXPECT_EQ(v, c.loss) << c.control;
        // The bit rate is that of the whole stereo stream, and no control word may change it.
        opus_encoder_ctl(enc.library_handle(), OPUS_GET_BITRATE(&v));
        EXPECT_EQ(v, 96000);
    }
    // Stereo and control word 2 are accepted elsewhere in these tests, so the sampling rate is
    // what causes the refusal. A failed create() must leave the front end closed.
    OpusEncoderFront bad;
    EXPECT_EQ(bad.create(44100, 64000, 2, 2), -1); // not an Opus rate
    EXPECT_FALSE(bad.is_open());
}

TEST(Opus, RoundTripKeepsToneAndChannels)
{
    // One second of a 1 kHz tone goes through in 50 packets of 960 frames, 20 ms each.
    for (int channels : { 1, 2 }) {
        OpusEncoderFront enc;
        OpusDecoderFront dec;
        ASSERT_EQ(enc.create(48000, 128000, channels, 2), 0);
        std::vector<int32_t> decoded;
        const auto in = sine32(1000, 48000, 48000, 0.5, channels);
        for (int off = 0; off + 960 <= 48000; off += 960) {
            // encode() writes the packet over the samples it was given, so each frame is copied
            // out of the input first. The packet is then read from the same buffer.
            std::vector<int32_t> frame(in.begin() + off * channels, in.begin() + (off + 960) * channels);
            const int bytes = enc.encode(frame.data(), 960, channels);
            ASSERT_GT(bytes, 0);
            // The largest packet with a single Opus frame is one table-of-contents byte and 1275
            // bytes of data.
            ASSERT_LE(bytes, 1276);
            const auto* pkt = reinterpret_cast<const uint8_t*>(frame.data());
            if (off == 0) {
                // The decoder is created from the first packet and returns the channel count it
                // found there, so it has to agree with the encoder without being told.
                ASSERT_EQ(dec.create(pkt, bytes), channels);
            }
            // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last, here with
            // room for two channels. decode() takes the capacity in samples over all channels but
            // returns frames per channel, hence 960 for mono and stereo alike.
            std::vector<int32_t> out(5760 * 2);
            ASSERT_EQ(dec.decode(out.data(), static_cast<int>(out.size()), pkt, bytes), 960);
            decoded.insert(decoded.end(), out.begin(), out.begin() + 960 * channels);
        }
        // Each channel is measured on its own, from frame 4800 on, so that the first 100 ms with
        // the codec's start-up stay out of the result. The 10 Hz tolerance is one step of the
        // frequency search.
        for (int c = 0; c < channels; ++c) {
            EXPECT_NEAR(dominant_frequency(decoded, 48000, 200, 5000, channels, c, 4800), 1000, 10);
            EXPECT_NEAR(tone_amplitude(decoded, 1000, 48000, channels, c, 4800) / 2147483648.0, 0.5, 0.05);
        }
    }
}

TEST(Opus, PacketNeverOutgrowsTheBuffer)
{
    OpusEncoderFront enc;
    ASSERT_EQ(enc.create(48000, 510000, 1, 2), 0);
    // Noise leaves the encoder little to compress, and the fixed seed gives the same samples on
    // each run.
    std::mt19937 rng(1);
    // Samples and packet share this buffer: 120 mono samples of four bytes make the 480 bytes of
    // room, and the eight values behind them carry a pattern that shows an overrun.
    std::vector<int32_t> buf(120 + 8, 0x7E7E7E7E);
    for (int i = 0; i < 120; ++i)
        buf[i] = static_cast<int32_t>(rng());
    const int bytes = enc.encode(buf.data(), 120, 1); // 2.5 ms: 480 bytes of room
    ASSERT_GT(bytes, 0);
    EXPECT_LE(bytes, 480);
    EXPECT_EQ(buf[120], 0x7E7E7E7E);
    // The encoder was created for one channel. Two channels of 120 frames would need 240 values
    // where buf has 128, so the refusal has to come before the samples are read.
    EXPECT_EQ(enc.encode(buf.data(), 120, 2), -1); // channel count of another encoder
}

TEST(Opus, DecoderSurvivesArbitraryPackets)
{
    OpusDecoderFront dec;
    // In the first byte, 0xFC, the bit 0x04 marks the packet as stereo, which is why create() must
    // return 2.
    const uint8_t first[] = { 0xFC, 0xFF, 0xFE };
    ASSERT_EQ(dec.create(first, 3), 2);
    std::mt19937 rng(2);
    // Room for 1000 stereo frames, followed by 16 guard values. A 20 ms packet (960 frames) fits,
    // while a random first byte can also announce 40 or 60 ms, which does not.
    std::vector<int32_t> out(2000 + 16, 0x11111111);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 1 to 300 bytes; the empty packet is tried separately after the loop.
        std::vector<uint8_t> pkt(1 + rng() % 300);
        for (auto& b : pkt)
            b = static_cast<uint8_t>(rng());
        const int n = dec.decode(out.data(), 2000, pkt.data(), static_cast<int>(pkt.size()));
        // A packet that can't be decoded must not give a negative count here. The count is in
        // frames, so it is doubled for stereo before it is compared with the capacity in samples.
        ASSERT_GE(n, 0);
        ASSERT_LE(n * 2, 2000);
        ASSERT_EQ(out[2000], 0x11111111);
    }
    // An empty packet decodes to nothing without being an error, but it can't start a decoder,
    // since there is no first byte to take the channel count from.
    EXPECT_EQ(dec.decode(out.data(), 2000, first, 0), 0);
    EXPECT_EQ(dec.create(first, 0), -1);
}

// ---------------------------------------------------------------- AAC

TEST(Aac, ProfilesMapToObjectTypesAndChannelModes)
{
    // The numbers are the object types the FDK library uses; 129 is its value for MPEG-2 AAC-LC.
    EXPECT_EQ(AacEncoder::object_type(kAacLc), 129);
    EXPECT_EQ(AacEncoder::object_type(kAacLd), 23);
    EXPECT_EQ(AacEncoder::object_type(kAacHe), 5);
    EXPECT_EQ(AacEncoder::object_type(kAacHeV2), 29);
    // ELD and ELDv2 share object type 39, so only the channel mode tells them apart: stereo ELDv2
    // gets 128.
    EXPECT_EQ(AacEncoder::object_type(kAacEld), 39);
    EXPECT_EQ(AacEncoder::object_type(kAacEldV2), 39);
    EXPECT_EQ(AacEncoder::channel_mode(kAacEldV2, 2), 128);
    // The mode is not simply the channel count: eight channels map to 7, and seven channels have
    // no mode and give 0.
    EXPECT_EQ(AacEncoder::channel_mode(kAacLc, 8), 7);
    EXPECT_EQ(AacEncoder::channel_mode(kAacLc, 7), 0);

    AacEncoder enc;
    // Seven channels have no channel mode, so open() fails with 1 and the encoder stays closed.
    // The same object must still open with eight channels afterwards.
    EXPECT_EQ(enc.open(48000, kAacLc, 7, 256000, 0, 0), 1);
    EXPECT_FALSE(enc.is_open());
    EXPECT_EQ(enc.open(48000, kAacLc, 8, 512000, 0, 0), 0);
    uint8_t asc[64];
    // config() returns the number of bytes written. Without an open encoder there is no
    // configuration, so after close() it returns 0.
    EXPECT_GT(enc.config(asc, sizeof asc), 0);
    enc.close();
    EXPECT_EQ(enc.config(asc, sizeof asc), 0);
}

TEST(Aac, ConfigurationTextBecomesBytes)
{
    uint8_t b[8];
    // parse_hex() returns the number of bytes, two digits each, and takes both letter cases. 1190
    // is the configuration of AAC-LC at 48 kHz in stereo: the bits 00010 0011 0010 are object type
    // 2, rate index 3 and two channels.
    ASSERT_EQ(AacDecoder::parse_hex("1190", b, 8), 2);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[1], 0x90);
    ASSERT_EQ(AacDecoder::parse_hex("f8eE", b, 8), 2);
    EXPECT_EQ(b[0], 0xF8);
    EXPECT_EQ(b[1], 0xEE);
    // Three kinds of text are refused as a whole: an odd number of digits, a character that is no
    // hex digit, and more bytes than the buffer takes (three into two).
    EXPECT_EQ(AacDecoder::parse_hex("119", b, 8), -1);
    EXPECT_EQ(AacDecoder::parse_hex("11G0", b, 8), -1);
    EXPECT_EQ(AacDecoder::parse_hex("112233", b, 2), -1);

    AacDecoder dec;
    // A raw stream has no headers, so its configuration comes as text. The second open() hits a
    // decoder that is already open: bad text must leave it closed, not running on the earlier
    // configuration.
    EXPECT_EQ(dec.open(kAacDecRaw, "1190"), 0);
    EXPECT_EQ(dec.open(kAacDecRaw, "zz"), 1);
    EXPECT_FALSE(dec.is_open());
}

namespace
{

// One encoder setting, the transport the decoder has to expect for it, and the object type (aot)
// the decoder should report.
struct AacCase {
    const char* name;
    int profile, channels, bitrate, decoderKind, aot;
};
const AacCase kAacCases[] = {
    { "LC", kAacLc, 2, 128000, kAacDecAdts, 2 },
    { "LD", kAacLd, 2, 128000, kAacDecLoas, 23 },
    // ADTS signals HE-AAC implicitly: the decoder reports the core object type 2.
    { "HE", kAacHe, 2, 64000, kAacDecAdts, 2 },
    { "HEv2", kAacHeV2, 2, 32000, kAacDecAdts, 2 },
    { "ELD", kAacEld, 1, 64000, kAacDecLoas, 39 },
    { "ELDv2", kAacEldV2, 2, 48000, kAacDecLoas, 39 },
};

} // namespace

TEST(Aac, EveryProfileRoundTripsThroughOurDecoder)
{
    // Encoder and decoder are new for each profile, so no state or stream format carries over.
    for (const auto& c : kAacCases) {
        AacEncoder enc;
        ASSERT_EQ(enc.open(48000, c.profile, c.channels, c.bitrate, 0, 0), 0) << c.name;
        AacDecoder dec;
        // No configuration text is given, because ADTS and LOAS carry the configuration in the
        // stream.
        ASSERT_EQ(dec.open(c.decoderKind, nullptr), 0);
        // The frame length is per channel and depends on the profile, so it is asked for after
        // open() and multiplied by the channel count for each call.
        const int fl = enc.frame_length();
        ASSERT_GT(fl, 0);
        const auto in = sine16(1000, 48000, 48000 * 2, 0.5, c.channels);
        std::vector<int32_t> decoded, out(AacDecoder::kPcmCapacity);
        std::vector<uint8_t> au(8192);
        for (size_t off = 0; off + static_cast<size_t>(fl) * c.channels <= in.size();
             off += static_cast<size_t>(fl) * c.channels) {
            const int bytes = enc.encode(in.data() + off, fl * c.channels, au.data(), static_cast<int>(au.size()));
            // The encoder may take input without giving an access unit yet, so there is nothing to
            // decode in that round.
            if (bytes <= 0)
                continue;
            // The result counts frames per channel. The channel count is read from info() only
            // after the call, because the decoder learns it from the stream.
            const int n = dec.decode(out.data(), static_cast<int>(out.size()), au.data(), bytes);
            if (n > 0)
                decoded.insert(decoded.end(), out.begin(), out.begin() + n * dec.info().channels);
        }
        const AacStreamInfo info = dec.info();
        ASSERT_GT(info.channels, 0) << c.name;
        EXPECT_EQ(info.channels, c.channels) << c.name;
        EXPECT_EQ(info.sample_rate, 48000) << c.name;
        EXPECT_EQ(info.object_type, c.aot) << c.name;
        // Object types alone do not separate all profiles: HE and HEv2 both report 2, ELD and
        // ELDv2 both 39. Each of these two flags must be set for its one profile and clear for all
        // others.
        EXPECT_EQ((info.flags & 0x8000) != 0, c.profile == kAacHeV2) << c.name;
        EXPECT_EQ((info.flags & 0x40000) != 0, c.profile == kAacEldV2) << c.name;
        // More than one of the two seconds must come out, which leaves enough behind the 9600
        // frames skipped below.
        ASSERT_GT(decoded.size(), 48000u * info.channels) << c.name;
        for (int ch = 0; ch < info.channels; ++ch) {
            EXPECT_NEAR(dominant_frequency(decoded, 48000, 200, 5000, info.channels, ch, 9600), 1000, 10) << c.name;
            EXPECT_NEAR(tone_amplitude(decoded, 1000, 48000, info.channels, ch, 9600) / 2147483648.0, 0.5, 0.08)
                << c.name;
        }
    }
}

// Every profile fed mono and 5.1: either a clean refusal, or a stream that decodes back to the
// tone on each channel. ELDv2 is stereo only: its mono input reaches the peer as two equal
// channels, and 5.1 is refused.
TEST(Aac, MonoAndSurroundInputMatchWhatTheEncoderTakes)
{
    struct Case {
        const char* name;
        int profile, channels, bitrate, decoderKind;
        int decoded; // channels the peer decodes; 0 = the encoder refuses
    };
    const Case cases[] = {
        { "LC mono", kAacLc, 1, 64000, kAacDecAdts, 1 },
        { "LC 5.1", kAacLc, 6, 320000, kAacDecAdts, 6 },
        { "LD mono", kAacLd, 1, 64000, kAacDecLoas, 1 },
        { "LD 5.1", kAacLd, 6, 256000, kAacDecLoas, 6 },
        // Implicitly signalled SBR may hide parametric stereo: the decoder gives mono HE as two.
        { "HE mono", kAacHe, 1, 32000, kAacDecAdts, 2 },
        { "HE 5.1", kAacHe, 6, 160000, kAacDecAdts, 6 },
        { "HEv2 mono", kAacHeV2, 1, 32000, kAacDecAdts, 0 },
        { "HEv2 5.1", kAacHeV2, 6, 32000, kAacDecAdts, 0 },
        { "ELD mono", kAacEld, 1, 48000, kAacDecLoas, 1 },
        { "ELD 5.1", kAacEld, 6, 256000, kAacDecLoas, 6 },
        { "ELDv2 mono", kAacEldV2, 1, 56000, kAacDecLoas, 2 },
        { "ELDv2 5.1", kAacEldV2, 6, 64000, kAacDecLoas, 0 },
    };
    // Each case runs at both rates, and a refusal has to be the same at each.
    for (const Case& c : cases) {
        for (int rate : { 44100, 48000 }) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
            AacEncoder enc;
            const int rc = enc.open(rate, c.profile, c.channels, c.bitrate, 0, 0);
            // A refusal must be reported by open() itself, with the encoder left closed, and not
            // show up later as silent or broken output.
            if (!c.decoded) {
                EXPECT_EQ(rc, 1);
                EXPECT_FALSE(enc.is_open());
                continue;
            }
            ASSERT_EQ(rc, 0);
            AacDecoder dec;
            ASSERT_EQ(dec.open(c.decoderKind, nullptr), 0);
            const int fl = enc.frame_length();
            ASSERT_GT(fl, 0);
            const size_t step = static_cast<size_t>(fl) * c.channels;
            const auto in = sine16(1000, rate, rate * 3, 0.5, c.channels);
            std::vector<int32_t> decoded, out(AacDecoder::kPcmCapacity);
            std::vector<uint8_t> au(8192);
            for (size_t off = 0; off + step <= in.size(); off += step) {
                const int bytes
                    = enc.encode(in.data() + off, static_cast<int>(step), au.data(), static_cast<int>(au.size()));
                if (bytes <= 0)
                    continue;
                const int n = dec.decode(out.data(), static_cast<int>(out.size()), au.data(), bytes);
                if (n > 0)
                    decoded.insert(decoded.end(), out.begin(), out.begin() + n * dec.info().channels);
            }
            const AacStreamInfo info = dec.info();
            // This stops the test on a mismatch, since the measurements below pick samples out by
            // channel count and would mix channels with a wrong one.
            ASSERT_EQ(info.channels, c.decoded);
            EXPECT_EQ(info.sample_rate, rate);
            // Two seconds of the three come out (the codec delay holds back the rest).
            ASSERT_GT(decoded.size(), static_cast<size_t>(rate) * 2 * info.channels);
            // Channels are counted rather than checked one by one, so the test need not know at
            // which position the low-frequency channel comes out. A channel counts if its level is
            // within 0.1 of 0.5 and its strongest frequency within 10 Hz of 1 kHz.
            int carrying = 0;
            for (int ch = 0; ch < info.channels; ++ch) {
                const double amp = tone_amplitude(decoded, 1000, rate, info.channels, ch, rate / 5) / 2147483648.0;
                if (std::abs(amp - 0.5) < 0.1
                    && std::abs(dominant_frequency(decoded, rate, 200, 5000, info.channels, ch, rate / 5) - 1000) <= 10)
                    ++carrying;
            }
            // The low-frequency channel of 5.1 passes no 1 kHz tone.
            EXPECT_GE(carrying, info.channels == 6 ? 5 : info.channels);
        }
    }
}

TEST(Aac, DecoderRefusesGarbageWithoutSpinning)
{
    for (int kind : { kAacDecAdts, kAacDecLoas }) {
        AacDecoder dec;
        ASSERT_EQ(dec.open(kind, nullptr), 0);
        std::mt19937 rng(kind + 5);
        // The decoder is told of 4096 samples; the four behind them are the guard.
        std::vector<int32_t> out(4096 + 4, 0x22222222);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 500; ++i) {
            std::vector<uint8_t> data(1 + rng() % 1500);
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            // Random bytes rarely hold a sync word, so every third block gets one to lead the
            // parser past its search. For LOAS, 0x56 and the top three bits of 0xE2 are the sync,
            // and the low five bits start a 13-bit length: 2 * 256 plus the next byte, 512 to 767.
            if (i % 3 == 0 && data.size() > 2) { // look like an ADTS or LOAS frame start
                data[0] = kind == kAacDecAdts ? 0xFF : 0x56;
                data[1] = kind == kAacDecAdts ? 0xF1 : 0xE2;
            }
            const int n = dec.decode(out.data(), 4096, data.data(), static_cast<int>(data.size()));
            // Errors come back as small negative codes, down to -3.
            ASSERT_GE(n, -3);
            ASSERT_LE(n, 4096);
            ASSERT_EQ(out[4096], 0x22222222);
        }
        // A decoder that keeps retrying without consuming input would show here; the limit allows
        // 40 ms per call on average.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// ---------------------------------------------------------------- MPEG Layer II

TEST(Mp2, FrameLengthFromHeader)
{
    struct Case {
        uint8_t h[4];
        int length;
    };
    const Case cases[] = {
        { { 0xFF, 0xFD, 0xE4, 0x00 }, 1152 }, // MPEG-1 Layer II, 384 kbit/s, 48 kHz, no CRC
        { { 0xFF, 0xFC, 0xE4, 0x00 }, 1152 }, // the same with a CRC: the length includes it
        { { 0xFF, 0xFD, 0x80, 0x00 }, 417 }, // 128 kbit/s at 44.1 kHz
        { { 0xFF, 0xFD, 0x82, 0xC0 }, 418 }, // padded
        { { 0xFF, 0xFD, 0xA8, 0x00 }, 864 }, // 192 kbit/s at 32 kHz
        { { 0xFF, 0xF5, 0x84, 0x00 }, 384 }, // MPEG-2 Layer II, 64 kbit/s, 24 kHz
        { { 0xFF, 0xFB, 0x94, 0x00 }, 384 }, // MPEG-1 Layer III, 128 kbit/s, 48 kHz
        { { 0xFF, 0xF3, 0x84, 0x00 }, 192 }, // MPEG-2 Layer III, 64 kbit/s, 24 kHz
        { { 0xFF, 0xFD, 0x04, 0x00 }, 0 }, // free format
        { { 0xFF, 0xFD, 0xF4, 0x00 }, 0 }, // bit-rate index 15
        { { 0xFF, 0xFD, 0x9C, 0x00 }, 0 }, // reserved sampling index
        { { 0xFE, 0xFD, 0x94, 0x00 }, 0 }, // no sync
        { { 0xFF, 0xFF, 0xC4, 0x00 }, 384 }, // MPEG-1 Layer I, 384 kbit/s, 48 kHz
        { { 0xFF, 0xF9, 0x94, 0x00 }, 0 }, // reserved layer
        { { 0xFF, 0xE5, 0x94, 0x00 }, 0 }, // MPEG-2.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(mpeg_frame_length(c.h), c.length) << std::hex << int(c.h[1]) << " " << int(c.h[2]);
}

TEST(Mp2, ProtectedFramesFollowEachOtherAtTheHeaderLength)
{
    // twolame with a CRC word: consecutive frames lie exactly one header length apart.
    twolame_options* o = twolame_init();
    twolame_set_num_channels(o, 2);
    twolame_set_in_samplerate(o, 48000);
    twolame_set_out_samplerate(o, 48000);
    twolame_set_bitrate(o, 256);
    twolame_set_error_protection(o, 1);
    // The parameters take effect here, so all settings have to be made before this call.
    ASSERT_EQ(twolame_init_params(o), 0);
    const auto pcm = sine16(1000, 48000, 1152 * 4, 0.5, 2);
    std::vector<uint8_t> bytes(20000);
    const int n
        = twolame_encode_buffer_interleaved(o, pcm.data(), 1152 * 4, bytes.data(), static_cast<int>(bytes.size()));
    // The encoder is closed before the assertions, which would otherwise leave the function
    // without freeing it.
    twolame_close(&o);
    ASSERT_GT(n, 0);
    int pos = 0, frames = 0;
    // The walk uses nothing but the header length: if the CRC word were not part of it, the second
    // step would land two bytes off the sync.
    while (pos + 4 <= n) {
        ASSERT_EQ(bytes[pos], 0xFF);
        ASSERT_EQ(bytes[pos + 1] & 1, 0); // protected
        const int len = mpeg_frame_length(&bytes[pos]);
        // 144 * 256000 / 48000 = 768.
        ASSERT_EQ(len, 768);
        pos += len;
        ++frames;
    }
    EXPECT_EQ(pos, n);
    // Four frames of input went in without a flush, so the encoder may still hold back the last
    // one.
    EXPECT_GE(frames, 3);
}

TEST(Mp2, EncoderHeaderCarriesTheChosenSettings)
{
    // code, index and mode are the arguments of init(); the rest is what they should select.
    // modeBits is the two-bit channel mode of the header: 0 stereo, 2 dual channel, 3 mono.
    struct Case {
        int code, index, mode, rate, kbps, channels, modeBits;
    };
    // The same index means different bit rates in the two MPEG versions: 7 is 128 kbit/s at 44.1
    // kHz but 64 at 16 kHz. Modes 0 and 3 both give mono.
    for (const Case& c : { Case { 1, 13, 1, 48000, 384, 2, 0 }, Case { 0, 7, 2, 44100, 128, 2, 2 },
             Case { 5, 7, 0, 16000, 64, 1, 3 }, Case { 2, 4, 3, 32000, 80, 1, 3 } }) {
        Mp2Encoder enc;
        ASSERT_EQ(enc.init(c.code, c.index, c.mode), 0);
        EXPECT_EQ(enc.sample_rate(), c.rate);
        EXPECT_EQ(enc.bitrate(), c.kbps);
        EXPECT_EQ(enc.channels(), c.channels);
        const auto l = sine16(1000, c.rate, 1152, 0.3), r = sine16(1500, c.rate, 1152, 0.3);
        std::vector<uint8_t> out(Mp2Encoder::kMaxFrameBytes);
        int bytes = 0;
        // The first calls may return 0 while the encoder fills up, so up to three frames are
        // offered.
        for (int i = 0; i < 3 && bytes == 0; ++i)
            bytes = enc.encode_frame(l.data(), r.data(), out.data(), static_cast<int>(out.size()));
        ASSERT_GT(bytes, 4);
        EXPECT_EQ(out[0], 0xFF);
        // The two values differ in the bit 0x08, which is set for MPEG-1 (codes 0 to 2) and clear
        // for the lower MPEG-2 rates.
        EXPECT_EQ(out[1], c.code < 3 ? 0xFD : 0xF5); // Layer II, no CRC
        // The header's index 0 means free format, so the encoder's index starts one lower: 13 is
        // written as 14, 384 kbit/s.
        EXPECT_EQ(out[2] >> 4, c.index + 1);
        EXPECT_EQ(out[2] & 1, 0); // private bit
        EXPECT_EQ(out[3], c.modeBits << 6); // mode extension, flags, emphasis 0
        // The encoder hands out whole frames only.
        EXPECT_EQ(bytes % mpeg_frame_length(out.data()), 0);
    }
    Mp2Encoder bad;
    // Index 14 would be written as 15, which the header does not allow.
    EXPECT_EQ(bad.init(6, 0, 1), -1);
    EXPECT_EQ(bad.init(1, 14, 1), -1);
}

TEST(Mp2, RoundTripThroughOurDecoder)
{
    for (int mode : { 1, 0 }) {
        Mp2Encoder enc;
        ASSERT_EQ(enc.init(1, 9, mode), 0); // 48 kHz, 192 kbit/s
        Mp2Decoder dec;
        std::vector<uint8_t> stream;
        // The right channel has half the level of the left, so swapped or mixed channels are
        // noticed.
        const auto l = sine16(1000, 48000, 1152 * 40, 0.5), r = sine16(1000, 48000, 1152 * 40, 0.25);
        std::vector<uint8_t> out(Mp2Encoder::kMaxFrameBytes * 2);
        for (int f = 0; f < 40; ++f) {
            const int n
                = enc.encode_frame(l.data() + f * 1152, r.data() + f * 1152, out.data(), static_cast<int>(out.size()));
            ASSERT_GE(n, 0);
            stream.insert(stream.end(), out.begin(), out.begin() + n);
        }
        // The decoder is set up from the first header of the stream.
        ASSERT_GT(dec.init(stream.data()), 0);
        const int ch = enc.channels();
        std::vector<int16_t> pcm, frame(1152 * 2);
        for (size_t pos = 0; pos + 4 <= stream.size();) {
            const int len = mpeg_frame_length(&stream[pos]);
            ASSERT_GT(len, 0);
            // The decoder is offered the frame and the four bytes of the next header, or less at
            // the end of the stream.
            const int avail = static_cast<int>(std::min<size_t>(stream.size() - pos, len + 4));
            const int n = dec.decode_frame(&stream[pos], avail, frame.data(), static_cast<int>(frame.size()));
            ASSERT_EQ(n, 1152);
            // n counts samples per channel, so a mono frame fills only half of the buffer.
            pcm.insert(pcm.end(), frame.begin(), frame.begin() + n * ch);
            pos += len;
        }
        EXPECT_EQ(dec.channels(), ch);
        EXPECT_EQ(dec.sample_rate(), 48000);
        EXPECT_NEAR(dominant_frequency(pcm, 48000, 200, 5000, ch, 0, 4608), 1000, 10);
        // Mono mode must carry the left input alone: an average of both would measure 0.375 and
        // fall outside the tolerance.
        EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, ch, 0, 4608) / 32767.0, 0.5, 0.05);
        if (ch == 2) {
            EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, ch, 1, 4608) / 32767.0, 0.25, 0.03);
        }
    }
}

TEST(Mp2, DecoderRefusesShortAndBrokenFrames)
{
    Mp2Decoder dec;
    const uint8_t header[4] = { 0xFF, 0xFD, 0xE4, 0x00 };
    ASSERT_EQ(dec.init(header), 1152);
    std::vector<uint8_t> frame(1152 + 4, 0);
    std::memcpy(frame.data(), header, 4);
    // 2304 is one frame of 1152 samples in stereo; the four values behind it are the guard.
    std::vector<int16_t> out(2304 + 4, 0x3333);
    EXPECT_EQ(dec.decode_frame(frame.data(), 600, out.data(), 2304), 0); // shorter than its header says
    std::mt19937 rng(8);
    for (int i = 0; i < 300; ++i) {
        // The first two bytes keep the sync, version and layer, so the decoder is not stopped
        // there. The third and fourth are random, which varies bit rate, sampling rate and channel
        // mode against a fixed amount of data.
        for (size_t k = 4; k < frame.size(); ++k)
            frame[k] = static_cast<uint8_t>(rng());
        frame[2] = static_cast<uint8_t>(rng());
        frame[3] = static_cast<uint8_t>(rng());
        const int n = dec.decode_frame(frame.data(), static_cast<int>(frame.size()), out.data(), 2304);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 1152);
        ASSERT_EQ(out[2304], 0x3333);
    }
    // Broken frames are not only survived but counted.
    EXPECT_GT(dec.errors(), 0);
}
