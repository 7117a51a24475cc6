// Decoder dispatch: stream detection from payload types, first bytes and SIP descriptions;
// concealment and crossfade; channel adaptation; payloads that would not fit a block.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"

#include <opus/opus.h>

#include "rtp_test_util.h"
#include <algorithm>
#include <cmath>

using namespace rtp_test;

namespace
{

// Runs the decoder one step at a time: held packets stay in the store until a test calls
// decode_next, so each result can be matched to one packet. entry.samples points into buf, so buf
// has to live as long as entry is used, and a copy of the struct would still write into the first
// one's buffer.
struct Dispatch : Fixture {
    std::vector<int32_t> buf = std::vector<int32_t>(kPoolSamples);
    DecodedBlock entry;
    Dispatch(int type = 32, int out_rate = 48000, int out_channels = 1)
        : Fixture(type, 100, out_rate, out_channels)
    {
        r->jb.hold_packets(true); // nothing decodes on arrival
        entry.samples = buf.data();
    }
    // Calls the decoder's dispatch directly, under packet_lock, and returns the frames per channel
    // written to buf. A result of 0 means that nothing was played, either because the payload was
    // not accepted or because more data is needed.
    int decode_next()
    {
        std::lock_guard<std::mutex> lock(r->packet_lock);
        return rtp_check_payload(r.get(), &entry);
    }
    // Takes the payload by value so that it can be moved into the packet, and passes on feed's
    // result, where 0 means the datagram was accepted. Decoding stays a separate step.
    int push(int pt, int seq, std::vector<uint8_t> payload)
    {
        Packet p;
        p.pt = pt;
        p.seq = seq;
        p.payload = std::move(payload);
        return feed(p);
    }
};

// Pads with zeros up to total but never cuts the head: with a 4-byte MPEG header and a total of
// 417, the result is the header followed by 413 zeros. A total below the head's size leaves the
// head as it is.
std::vector<uint8_t> bytes_with(std::vector<uint8_t> head, size_t total)
{
    head.resize(std::max(total, head.size()), 0);
    return head;
}

// Encodes 20 ms of silence (960 frames at 48 kHz). The encoder writes its bytes over the pcm it
// was given, so the packet is read back from the same buffer, and pcm cannot be used as audio
// afterwards. A negative result is taken as length 0 and gives an empty packet.
std::vector<uint8_t> opus_packet(int channels)
{
    OpusEncoderFront enc;
    EXPECT_EQ(enc.create(48000, 64000, channels, 2), 0);
    std::vector<int32_t> pcm(960 * channels, 0);
    int n = enc.encode(pcm.data(), 960, channels);
    std::vector<uint8_t> out(
        reinterpret_cast<uint8_t*>(pcm.data()), reinterpret_cast<uint8_t*>(pcm.data()) + std::max(n, 0));
    return out;
}

} // namespace

// Each row gives one first packet and the stream it must be recognised as. Sizes matter as well as
// format bytes: L16 stereo has 1 + 64 bytes, which is 16 whole frames of 4, and L24 stereo has 1 +
// 60, which is 10 frames of 6. The linear bit rates follow from the format, as 48000 x 2 x 16 =
// 1536 kbit/s.
TEST(RtpDecoder, DetectionTable)
{
    struct Case {
        const char* what;
        int pt;
        std::vector<uint8_t> payload;
        int codec, channels, rate, kbps;
    };
    // An ADTS header: profile LC, sampling index 6 (24000 Hz), 2 channels, frame length 7.
    const std::vector<uint8_t> adts24 = { 0xFF, 0xF1, 0x58, 0x80, 0x00, 0xFF, 0xFC };
    // Payload type 21 carries a bit-rate byte in front of the Opus data, so the encoder's packet
    // is appended after it.
    std::vector<uint8_t> opus { 16 };
    std::vector<uint8_t> op = opus_packet(2);
    opus.insert(opus.end(), op.begin(), op.end());
    const Case cases[] = {
        { "L16 stereo 48k", 22, bytes_with({ 0xC9 }, 65), 10, 2, 48000, 1536 },
        { "ZIVE-s", 22, bytes_with({ 0x0A }, 65), 18, 1, 9600, 51 },
        { "ZIVE mono", 22, bytes_with({ 0x08 }, 22), 12, 1, 48000, 252 },
        { "L24 stereo", 22, bytes_with({ 0x89 }, 61), 23, 2, 48000, 2304 },
        { "ZIVE24-SURR 6", 22, bytes_with({ 0x4C }, 137), 14, 6, 48000, -1 },
        { "ZIVE-24 stereo 96k", 22, bytes_with({ 0x59 }, 46), 13, 2, 96000, -1 },
        { "L16 three channels", 22, bytes_with({ 0xCA }, 61), 10, 3, 48000, 2304 },
        { "ZIVE-24 three channels", 22, bytes_with({ 0x4A }, 70), 13, 3, 48000, -1 },
        { "MPEG-1 L2 stereo", 14, bytes_with({ 0xFF, 0xFD, 0x80, 0x00 }, 417), 0, 2, 44100, 128 },
        { "MPEG-1 L2 dual", 14, bytes_with({ 0xFF, 0xFD, 0x80, 0x80 }, 417), 31, 2, 44100, 128 },
        { "MPEG-1 L2 mono", 14, bytes_with({ 0xFF, 0xFD, 0x80, 0xC0 }, 417), 0, 1, 44100, 128 },
        { "ADTS 24 kHz is HE", 97, adts24, 3, 2, 48000, 64 },
        { "PCMU", 0, bytes_with({}, 160), 8, 1, 8000, 64 },
        { "PCMA", 8, bytes_with({}, 160), 7, 1, 8000, 64 },
        { "G722", 9, bytes_with({}, 160), 9, 1, 16000, 64 },
        { "L16 PT 10", 10, bytes_with({}, 400), 10, 2, 44100, 1410 },
        { "L16 PT 11", 11, bytes_with({}, 400), 10, 1, 44100, 705 },
        { "Opus", 21, opus, 22, 2, 48000, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new receiver for each row, because detection runs while new_payload is set and a
        // stream recognised earlier would influence the next row.
        Dispatch d;
        ASSERT_EQ(d.push(c.pt, 1, c.payload), 0);
        // The frame count is not checked here: many rows hold a plausible header over zero bytes,
        // and only what was detected is of interest.
        d.decode_next();
        EXPECT_FALSE(d.r->new_payload);
        EXPECT_EQ(d.r->codec, c.codec);
        EXPECT_EQ(d.r->channels, c.channels);
        EXPECT_EQ(d.r->net_rate, c.rate);
        // A kbps of -1 in the table marks a row whose bit rate is not compared.
        if (c.kbps >= 0) {
            EXPECT_EQ(d.r->bitrate_kbps, c.kbps);
        }
        // The detected format must also reach the shared record, not just the receiver's own
        // fields.
        EXPECT_EQ(d.rec.req_codec, c.codec);
        EXPECT_EQ(d.rec.req_channels, c.channels);
        EXPECT_EQ(d.rec.req_sample_rate, c.rate);
    }
}

TEST(RtpDecoder, MpegFrameLength)
{
    // The header says 128 kbit/s at 44.1 kHz without padding, so a Layer II frame has 144 x 128000
    // / 44100 = 417.96 bytes, cut to 417.
    Dispatch d;
    d.push(14, 1, bytes_with({ 0xFF, 0xFD, 0x80, 0x00 }, 417));
    d.decode_next();
    EXPECT_EQ(d.r->mpeg_frame_bytes, 417);
}

// A payload that cannot be recognised must leave the receiver undecided instead of binding it to a
// wrong codec, so that the first good packet afterwards is still detected.
TEST(RtpDecoder, UnknownPayloadsKeepLooking)
{
    Dispatch d;
    d.push(22, 1, {}); // empty: never stored
    d.push(97, 2, { 0, 0, 0, 0 }); // keep-alive
    d.push(14, 3, { 0xFF, 0xFD, 0xF0, 0x00, 0, 0 }); // bit-rate index 15
    d.push(14, 4, { 0xFF, 0xFD, 0x0C, 0x00, 0, 0 }); // sampling index 3
    d.push(50, 5, { 1, 2, 3 });
    // Four rounds for five pushes, since the empty payload never entered the store. Each round
    // uses up one of the others.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.decode_next(), 0);
        EXPECT_TRUE(d.r->new_payload);
        EXPECT_EQ(d.r->decoder_codec, -1);
    }
    // One format byte and 20 bytes of mono L16 make the 10 frames expected next.
    d.push(22, 6, bytes_with({ 0xC8 }, 21));
    EXPECT_EQ(d.decode_next(), 10);
    EXPECT_EQ(d.r->codec, 10);
}

// The same payload goes in for each row, so the differences in the outcome come from the
// description alone. L16 needs a usable rate and channel count from the description, whereas PCMA
// is accepted with both at 0 because its name settles them as 8000 Hz mono.
TEST(RtpDecoder, SipDescription)
{
    struct Case {
        const char* what;
        PayloadRecord pr;
        int codec; // -1: nothing detected
        int channels, rate;
    };
    // The strings are copied with strcpy into the record's fixed arrays, so a new row's texts must
    // fit there together with their terminators.
    auto rec = [](const char* name, int rate, int ch, const char* cd = "", const char* config = "") {
        PayloadRecord p;
        p.payload_type = 97;
        p.clock_rate = rate;
        p.channels = ch;
        std::strcpy(p.name, name);
        std::strcpy(p.constant_duration, cd);
        std::strcpy(p.config, config);
        return p;
    };
    const Case cases[] = {
        { "L16 stereo", rec("L16", 48000, 2), 10, 2, 48000 },
        { "L16 with 0 channels", rec("L16", 48000, 0), -1, 0, 0 },
        { "L16 with rate 0", rec("l16", 0, 2), -1, 0, 0 },
        { "ZIVE with 9 channels", rec("ZIVE", 48000, 9), -1, 0, 0 },
        { "PCMA by name", rec("PCMA", 0, 0), 7, 1, 8000 },
        { "AAC-LC", rec("mpeg4-generic", 48000, 2, "1024", "1190"), 25, 2, 48000 },
        { "ULCCS", rec("ULCCS", 48000, 1), 18, 1, 9600 },
        { "unknown", rec("speex", 16000, 1), -1, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dispatch d(34);
        // The description has to be in place before the packet is decoded, because detection for
        // this payload type depends on it.
        rtp_receiver_set_payload(d.r.get(), &c.pr);
        d.push(97, 1, bytes_with({ 0x00, 0x10, 0x00, 0x08 }, 160));
        d.decode_next();
        // For a rejected description the codec, channels and rate of the row have no meaning, so
        // only the undecided state is checked.
        if (c.codec < 0) {
            EXPECT_TRUE(d.r->new_payload);
            EXPECT_EQ(d.r->decoder_codec, -1);
            continue;
        }
        EXPECT_EQ(d.r->codec, c.codec);
        EXPECT_EQ(d.r->channels, c.channels);
        EXPECT_EQ(d.r->net_rate, c.rate);
    }
}

TEST(RtpDecoder, SipWithoutDescriptionTakesTheLocalCodec)
{
    // Type 34 with no description set: the codec has to come from the record's own fields. The
    // frame count is only required to be positive, because the 16 kHz audio passes through rate
    // conversion to the 48 kHz output.
    Dispatch d(34);
    d.rec.codec = 9; // G.722: the network rate is 16 kHz whatever the record's rate says
    d.rec.channels = 1;
    d.push(96, 1, bytes_with({}, 160));
    EXPECT_GT(d.decode_next(), 0);
    EXPECT_EQ(d.r->codec, 9);
    EXPECT_EQ(d.r->net_rate, 16000);
}

// A gap is filled by playing the last block backwards, then backwards again for the next missing
// one, which keeps the waveform continuous where the blocks meet. The first real block after the
// gap is then faded in over what was played last.
TEST(RtpDecoder, ConcealmentReversesAndCrossfades)
{
    Dispatch d;
    const int L = 240;
    // Every sample encodes its block and position, as seq * 1000 + i in big-endian order, so a
    // wrong block, a wrong direction or an offset by one shows up in the value. With L = 240 the
    // blocks do not overlap: block 4 covers 4000 to 4239. The largest value, 7239, fits 16 bits.
    auto ramp = [&](int seq) {
        std::vector<uint8_t> p { 0xC8 };
        for (int i = 0; i < L; ++i) {
            int s = seq * 1000 + i;
            p.push_back(static_cast<uint8_t>(s >> 8));
            p.push_back(static_cast<uint8_t>(s));
        }
        return p;
    };
    // Each packet is decoded as soon as it is pushed, so block 4 is the last one played when the
    // gap begins.
    for (int seq = 0; seq < 5; ++seq) {
        d.push(22, seq, ramp(seq));
        ASSERT_EQ(d.decode_next(), L);
    }
    d.push(22, 7, ramp(7)); // 5 and 6 are missing
    // 16-bit samples sit in the upper half of the 32-bit output, so the shift brings back the
    // number that ramp wrote.
    auto value = [&](int i) { return d.buf[i] >> 16; };
    ASSERT_EQ(d.decode_next(), L);
    for (int i = 0; i < L; ++i)
        ASSERT_EQ(value(i), 4000 + (L - 1 - i)) << "the last block backwards";
    // The state is held in the low three bits of rec.state, hence the mask.
    EXPECT_EQ(d.rec.state & 7, kStateConcealing);
    ASSERT_EQ(d.decode_next(), L);
    for (int i = 0; i < L; ++i)
        ASSERT_EQ(value(i), 4000 + i) << "backwards again";
    ASSERT_EQ(d.decode_next(), L);
    for (int i = 0; i < L; ++i) {
        // The new block's weight grows as i / L while the old block's falls as (L - i) / L. At i =
        // 0 only the old sample is heard, and at i = 120 it is the mean of 7120 and 4120, which is
        // 5620. The products need 64 bits: a sample shifted by 16 and multiplied by up to 239
        // would overflow 32.
        int64_t expect = ((int64_t(7000 + i) << 16) * i + (int64_t(4000 + i) << 16) * (L - i)) / L;
        ASSERT_EQ(d.buf[i], expect) << i;
    }
    ReceiverStatistics st {};
    rtp_receiver_statistics(d.r.get(), &st);
    // Both lost packets are counted, although they form one gap.
    EXPECT_EQ(st.missing, 2);
}

// Mixing down takes the mean of the two channels, (1000 + 3000) / 2 = 2000, so two loud channels
// cannot overflow the way a plain sum could. The expected values are shifted because 16-bit audio
// fills the upper half of an output sample.
TEST(RtpDecoder, StereoToMonoAverages)
{
    Dispatch d(32, 48000, 1);
    std::vector<uint8_t> p { 0xC9 };
    for (int i = 0; i < 10; ++i)
        p.insert(p.end(), { 0x03, 0xE8, 0x0B, 0xB8 }); // 1000, 3000
    d.push(22, 1, p);
    ASSERT_EQ(d.decode_next(), 10);
    EXPECT_EQ(d.buf[0], 2000 << 16);

    // With more outputs than source channels, the two go to the first two outputs and the others
    // must be written as silence, not left as they were.
    Dispatch w(32, 48000, 4);
    w.push(22, 1, p);
    ASSERT_EQ(w.decode_next(), 10);
    EXPECT_EQ(w.buf[0], 1000 << 16);
    EXPECT_EQ(w.buf[1], 3000 << 16);
    EXPECT_EQ(w.buf[2], 0);
    EXPECT_EQ(w.buf[3], 0);
}

// Linear audio is unpacked several samples at a time: every sample, the tail after the last
// whole group included, must come out as the plain big-endian reading of its bytes.
TEST(RtpDecoder, LinearSamplesUnpackExactly)
{
    struct Case {
        const char* what;
        uint8_t format; // payload-format byte
        int bytes, channels, frames;
    };
    // The frame counts are chosen around groups of eight samples: 11 stereo frames are 22 samples,
    // two groups and a tail of 6, and 13 stereo frames are 26, three groups and a tail of 2. The
    // single-frame rows are all tail.
    const Case cases[] = {
        { "L16 mono, one frame", 0xC8, 2, 1, 1 },
        { "L16 stereo, a tail of 6", 0xC9, 2, 2, 11 },
        { "L16 stereo, 4 ms", 0xC9, 2, 2, 192 },
        { "L24 mono, one frame", 0x88, 3, 1, 1 },
        { "L24 mono, a tail of 7", 0x88, 3, 1, 15 },
        { "L24 stereo, a tail of 2", 0x89, 3, 2, 13 },
        { "L24 stereo, 4 ms", 0x89, 3, 2, 192 },
    };
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Output rate and channels equal the payload's, which keeps conversion and mixing out of
        // the comparison.
        Dispatch d(32, 48000, c.channels);
        std::vector<uint8_t> p { c.format };
        for (int i = 0; i < c.bytes * c.channels * c.frames; ++i)
            p.push_back(static_cast<uint8_t>(rng()));
        d.push(22, 1, p);
        ASSERT_EQ(d.decode_next(), c.frames);
        for (int i = 0; i < c.channels * c.frames; ++i) {
            // Sample i starts after the format byte, at 1 + i * bytes. It is then aligned to the
            // top of 32 bits: the L24 bytes 12 34 56 (hex) become 0x12345600, and for L16 the low
            // 16 bits are zero.
            const uint8_t* s = &p[1 + size_t(i) * c.bytes];
            uint32_t v = (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16);
            if (c.bytes == 3)
                v |= uint32_t(s[2]) << 8;
            ASSERT_EQ(d.buf[size_t(i)], static_cast<int32_t>(v)) << "sample " << i;
        }
    }
}

// 160 bytes at 8 kHz are 20 ms, which is 960 frames at 48 kHz. The total over 20 packets may
// differ by one such block, because a rate converter need not return exactly 960 frames for each
// input.
TEST(RtpDecoder, RateConversionToTheOutput)
{
    Dispatch d(32, 48000, 1);
    int total = 0;
    for (int seq = 0; seq < 20; ++seq) {
        d.push(0, seq, std::vector<uint8_t>(160, 0xFF)); // 20 ms of u-law silence
        total += d.decode_next();
    }
    EXPECT_NEAR(total, 20 * 960, 960);
    EXPECT_NEAR(d.r->jb.average_samples(), 960, 20);
}

// Well-formed but large payloads: each decodes into what a block holds, or is refused.
TEST(RtpDecoder, LargePayloadsNeverOverflow)
{
    struct Case {
        const char* what;
        int pt;
        std::vector<uint8_t> payload;
        int out_rate, out_channels;
        bool decodes;
    };
    // 39 frames of 417 bytes are 16263 bytes, which still pass the receiver's datagram limit but
    // would decode to 39 x 1152 = 44928 frames.
    std::vector<uint8_t> mpeg;
    for (int i = 0; i < 39; ++i) {
        std::vector<uint8_t> f = bytes_with({ 0xFF, 0xFD, 0x80, 0x00 }, 417);
        mpeg.insert(mpeg.end(), f.begin(), f.end());
    }
    // What counts is the size after conversion, not the payload's. The 15999 bytes behind the L16
    // format byte are 7999 mono frames: 15998 samples at two channels fit, while 8 channels, or
    // four times the rate at two channels, both come to 63992 and are refused. 16000 G.711 bytes
    // grow sixfold in rate alone, to 96000 frames.
    const Case cases[] = {
        { "16 KB G.711", 0, std::vector<uint8_t>(16000, 0x55), 48000, 2, false },
        { "5 KB G.711 at 8 channels", 0, std::vector<uint8_t>(5000, 0x55), 48000, 8, false },
        { "16 KB G.722", 9, std::vector<uint8_t>(16000, 0x55), 48000, 2, false },
        { "16 KB ZIVE", 22, bytes_with({ 0x08 }, 16000), 48000, 2, false },
        { "16 KB ZIVE-s", 22, bytes_with({ 0x0A }, 16000), 48000, 2, false },
        // A block holds eight frames of any codec at two channels: 2980 frames of 8 channels fit.
        { "16 KB ZIVE-24 8 channels", 22, bytes_with({ 0x47 }, 16000), 48000, 8, true },
        { "16 KB MPEG", 14, mpeg, 48000, 2, false },
        { "16 KB L16 mono", 22, bytes_with({ 0xC8 }, 16000), 48000, 2, true },
        { "16 KB L16 mono at 8 channels", 22, bytes_with({ 0xC8 }, 16000), 48000, 8, false },
        { "16 KB L16 mono at 192 kHz", 22, bytes_with({ 0xC8 }, 16000), 192000, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dispatch d(32, c.out_rate, c.out_channels);
        // The datagram itself is accepted in every row. The refusal must come from the decoder,
        // which knows the output format.
        ASSERT_EQ(d.push(c.pt, 1, c.payload), 0);
        int n = d.decode_next();
        if (c.decodes)
            EXPECT_GT(n, 0);
        else
            EXPECT_EQ(n, 0);
        // n counts frames per channel, so it is multiplied by the output channels to compare it
        // with the buffer's size in samples.
        EXPECT_LE(n * c.out_channels, kPoolSamples);
        // The receiver goes on with the next packet.
        d.push(c.pt, 2, c.payload);
        d.decode_next();
    }
}

// An ADTS header states its own frame length and is 7 bytes long, so lengths 0 and 6 cannot be
// true. A walk that stepped by length 0 would never get past the first frame. The third row claims
// 255 x 8 + 7 = 2047 bytes in a payload of 10.
TEST(RtpDecoder, AdtsFrameLengthsAreBounded)
{
    const std::vector<std::vector<uint8_t>> payloads = {
        { 0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC, 1, 2, 3 }, // length 0
        { 0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xDF, 0xFC, 1, 2, 3 }, // length 6
        { 0xFF, 0xF1, 0x4C, 0x80, 0xFF, 0xFF, 0xFC, 1, 2, 3 }, // length beyond the payload
        { 0xFF, 0xF1, 0x4C }, // header cut
    };
    for (const auto& p : payloads) {
        Dispatch d;
        auto start = std::chrono::steady_clock::now();
        d.push(97, 1, p);
        d.decode_next();
        d.push(97, 2, p);
        // The second packet must also play nothing, so the first one may not leave a partly read
        // frame that changes the outcome.
        EXPECT_EQ(d.decode_next(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

namespace
{

// Stereo Layer II frames of silence at 48 kHz, 192 kbit/s (576 bytes each).
std::vector<std::vector<uint8_t>> silent_mp2_frames(int count)
{
    Mp2Encoder enc;
    EXPECT_EQ(enc.init(1, 9, 1), 0);
    std::vector<int16_t> zero(Mp2Encoder::kFrameSamples, 0);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> out(4096);
    // Counts the frames received, not the calls, because a call may return no bytes yet.
    while (int(frames.size()) < count) {
        int n = enc.encode_frame(zero.data(), zero.data(), out.data(), int(out.size()));
        if (n > 0)
            frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
}

// Relative to full scale: dividing by 2^31 makes a full-scale square wave 1.0. The squares are
// summed as doubles, since they would overflow the integer type. An empty vector gives 0 and
// avoids a division by zero.
double rms(const std::vector<int32_t>& x)
{
    double s = 0;
    for (int32_t v : x)
        s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size())) / 2147483648.0;
}

} // namespace

// Free-format frames (bit-rate index 0) tell no length: among valid stereo frames they play
// nothing, never what an earlier frame left in memory.
TEST(RtpDecoder, FreeFormatMpegFramesPlayNothing)
{
    Dispatch d(32, 48000, 2);
    auto frames = silent_mp2_frames(4);
    std::vector<int32_t> played;
    int seq = 1;
    // Collects just the frames the decoder reports, two samples each, because buf still holds
    // older audio beyond them. The sequence number rises with each call, so no packet is taken for
    // a copy or a gap.
    auto decode = [&](std::vector<uint8_t> payload) {
        EXPECT_EQ(d.push(14, seq++, std::move(payload)), 0);
        int n = d.decode_next();
        played.insert(played.end(), d.buf.begin(), d.buf.begin() + std::max(n, 0) * 2);
        return n;
    };
    EXPECT_EQ(decode(frames[0]), 1152);
    EXPECT_EQ(decode(frames[1]), 1152);
    // Ten in a row, between valid frames, so that leftovers of the earlier decoding would have a
    // chance to show.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(decode(bytes_with({ 0xFF, 0xFF, 0x01, 0xFF }, 576)), 0);
    // Free format behind a valid frame in one packet: the valid one plays.
    std::vector<uint8_t> mixed = frames[2];
    auto ff = bytes_with({ 0xFF, 0xFD, 0x00, 0xC0 }, 400);
    mixed.insert(mixed.end(), ff.begin(), ff.end());
    EXPECT_EQ(decode(mixed), 1152);
    EXPECT_EQ(decode(frames[3]), 1152);
    // The source was silence, so anything audible in the collected output would have come from
    // somewhere other than the valid frames.
    EXPECT_LT(rms(played), 1e-4);
}

// A frame larger than a packet comes in parts, each labelled with its offset in the frame.
TEST(RtpDecoder, MpegFrameInPartsIsPutTogether)
{
    Dispatch d(32, 48000, 2);
    auto frames = silent_mp2_frames(3);
    // Cuts bytes from..to-1 out of a frame and writes the start offset into the datagram. With a
    // 12-byte RTP header and the 4-byte MPEG audio header behind it, the offset sits in bytes 14
    // and 15, high byte first: 300 becomes 0x01, 0x2C. This holds only without CSRC entries or an
    // extension, which would move the header.
    auto part = [](const std::vector<uint8_t>& f, size_t from, size_t to, int seq) {
        Packet p;
        p.pt = 14;
        p.seq = seq;
        p.payload.assign(f.begin() + long(from), f.begin() + long(to));
        std::vector<uint8_t> dg = build(p);
        dg[14] = uint8_t(from >> 8);
        dg[15] = uint8_t(from);
        return dg;
    };
    ASSERT_EQ(d.feed(part(frames[0], 0, 576, 1)), 0);
    EXPECT_EQ(d.decode_next(), 1152);
    // The first 300 bytes play nothing by themselves and must be kept until the remaining 276
    // arrive in the next packet.
    ASSERT_EQ(d.feed(part(frames[1], 0, 300, 2)), 0);
    EXPECT_EQ(d.decode_next(), 0);
    ASSERT_EQ(d.feed(part(frames[1], 300, 576, 3)), 0);
    EXPECT_EQ(d.decode_next(), 1152);
    // A part whose start went missing is dropped; the next whole frame plays.
    ASSERT_EQ(d.feed(part(frames[2], 200, 576, 4)), 0);
    EXPECT_EQ(d.decode_next(), 0);
    ASSERT_EQ(d.feed(part(frames[2], 0, 576, 5)), 0);
    EXPECT_EQ(d.decode_next(), 1152);
}

namespace
{

// 20 ms Opus packets of a voiced sound (a 150 Hz tone with harmonics, its level moving), mono,
// from libopus itself: with in-band FEC and an expected loss of 20 %, or without. The encoder
// takes the sound for speech for the first 18 packets or so (then its voice detector learns it
// as background), and only speech gets FEC.
std::vector<std::vector<uint8_t>> voiced_opus(int count, bool fec, std::vector<int16_t>* pcm_out = nullptr)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    EXPECT_EQ(err, OPUS_OK);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); // stays in SILK, which carries FEC
    // libopus adds FEC data only when the option is on and a loss above zero is expected, so the
    // two settings go together.
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(fec ? 20 : 0));
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(960);
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < 960; ++i) {
            // Time runs on over packet borders, so the tone has no phase jumps there that could
            // upset the comparison.
            const double t = (k * 960 + i) / 48000.0;
            const double level = 0.5 + 0.3 * std::sin(2 * M_PI * 1.3 * t);
            double v = 0;
            for (int h = 1; h <= 5; ++h)
                v += std::sin(2 * M_PI * 150 * h * t) / h;
            // The level stays between 0.2 and 0.8 and the five harmonics sum to at most 2.29, so
            // the peak is below 6000 x 0.8 x 2.29 = 10992 and cannot overflow 16 bits.
            pcm[size_t(i)] = static_cast<int16_t>(6000 * level * v);
        }
        if (pcm_out)
            pcm_out->insert(pcm_out->end(), pcm.begin(), pcm.end());
        std::vector<uint8_t> out(1500);
        const int n = opus_encode(enc, pcm.data(), 960, out.data(), int(out.size()));
        EXPECT_GT(n, 0);
        // A failed encode leaves an empty entry, which keeps packet k at index k.
        out.resize(size_t(std::max(n, 0)));
        packets.push_back(out);
    }
    opus_encoder_destroy(enc);
    return packets;
}

// Signal to error ratio [dB] of x against the reference.
double snr_db(const std::vector<double>& ref, const std::vector<double>& x)
{
    double s = 0, e = 0;
    // Runs over the reference's length, so x has to be at least as long.
    for (size_t i = 0; i < ref.size(); ++i) {
        s += ref[i] * ref[i];
        e += (ref[i] - x[i]) * (ref[i] - x[i]);
    }
    // The lower bound on the error avoids a division by zero when both signals are identical.
    return 10 * std::log10(s / std::max(e, 1e-9));
}

} // namespace

TEST(RtpDecoder, OpusFecFlagIsRead)
{
    const auto with = voiced_opus(10, true);
    const auto without = voiced_opus(10, false);
    int flagged = 0;
    // Starts at 1 because a packet's FEC data describes the packet before it, and the first has
    // none. Of the nine looked at, one may lack it.
    for (size_t k = 1; k < with.size(); ++k)
        flagged += OpusDecoderFront::carries_fec(with[k].data(), int(with[k].size()));
    EXPECT_GE(flagged, 8);
    for (const auto& p : without)
        EXPECT_FALSE(OpusDecoderFront::carries_fec(p.data(), int(p.size())));
    const std::vector<uint8_t> celt = opus_packet(2); // 64 kbit/s audio: CELT only
    EXPECT_FALSE(OpusDecoderFront::carries_fec(celt.data(), int(celt.size())));
    EXPECT_FALSE(OpusDecoderFront::carries_fec(nullptr, 0));
    const uint8_t cut[] = { 0x0B }; // a SILK code-3 packet without its frame count
    EXPECT_FALSE(OpusDecoderFront::carries_fec(cut, 1));
}

TEST(RtpDecoder, MissingOpusPacketRebuiltFromTheNextOnesFec)
{
    // Single packets dropped from a stream with in-band FEC: while the next packet waits, the
    // missing one is rebuilt from it. Against the stream decoded whole, it is much closer than
    // the library's concealment of the same gap, and the counters tell FEC from concealment.
    const int count = 20;
    const auto packets = voiced_opus(count, true);
    // The losses stand alone, so the packet after each one is present, and the last carrier is
    // packet 17, still within the stretch that the encoder takes for speech.
    const std::vector<int> lost = { 4, 8, 12, 16 };
    auto is_lost = [&](int k) { return std::find(lost.begin(), lost.end(), k) != lost.end(); };
    // Without FEC data in the following packet there would be nothing to rebuild from, so this is
    // checked before the receiver is involved.
    for (int k : lost)
        ASSERT_TRUE(OpusDecoderFront::carries_fec(packets[size_t(k) + 1].data(), int(packets[size_t(k) + 1].size())));

    // libopus on its own: the whole stream, and the stream with the gaps concealed.
    auto library = [&](bool conceal) {
        int err = 0;
        OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
        std::vector<double> out;
        std::vector<int16_t> pcm(960);
        for (int k = 0; k < count; ++k) {
            // A null packet of length 0 asks libopus to conceal one frame, which keeps its output
            // aligned with the undamaged stream.
            const bool gap = conceal && is_lost(k);
            const int n = opus_decode(dec, gap ? nullptr : packets[size_t(k)].data(),
                gap ? 0 : int(packets[size_t(k)].size()), pcm.data(), 960, 0);
            EXPECT_EQ(n, 960);
            for (int i = 0; i < 960; ++i)
                out.push_back(pcm[size_t(i)] / 32768.0);
        }
        opus_decoder_destroy(dec);
        return out;
    };
    const std::vector<double> whole = library(false);
    const std::vector<double> plc = library(true);

    Dispatch d;
    // All packets are stored before the first decode, so the successor of each gap is already
    // waiting when the gap is reached.
    for (int k = 0; k < count; ++k)
        if (!is_lost(k)) {
            std::vector<uint8_t> payload { 16 }; // our family's bit-rate byte
            payload.insert(payload.end(), packets[size_t(k)].begin(), packets[size_t(k)].end());
            ASSERT_EQ(d.push(21, k, payload), 0);
        }
    std::vector<double> ours;
    // A gap also yields 960 frames, so block k of this output stands for packet k, as it does in
    // the library's two outputs.
    for (int k = 0; k < count - 1; ++k) {
        ASSERT_EQ(d.decode_next(), 960) << k;
        for (int i = 0; i < 960; ++i)
            ours.push_back((d.buf[size_t(i)] >> 16) / 32768.0);
    }
    // A packet rebuilt from FEC must not be counted as concealed as well.
    EXPECT_EQ(d.r->fec_recovered, int(lost.size()));
    EXPECT_EQ(d.r->concealed_blocks, 0);
    for (int k : lost) {
        SCOPED_TRACE(k);
        const auto block = [&](const std::vector<double>& v) {
            return std::vector<double>(v.begin() + k * 960, v.begin() + (k + 1) * 960);
        };
        const double fec = snr_db(block(whole), block(ours));
        const double concealed = snr_db(block(whole), block(plc));
        // 6 dB more means about half the error amplitude of the library's concealment.
        EXPECT_GT(fec, concealed + 6) << "FEC " << fec << " dB, concealment " << concealed << " dB";
        EXPECT_GT(fec, 6.0);
    }
}
