// The packetiser's wire layout: header fields, payload types and prefixes, header extensions,
// aggregation, duplicates, keep-alive and stop packets; and the send queue.
#include <gtest/gtest.h>

#include <chrono>
#include <opus/opus.h>
#include <thread>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/signal_util.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/rtp/send_queue.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "sender_fixture.h"

using namespace rtp_test;

// Checks how the header fields advance over three packets. A stereo L16 frame is 256 samples, so
// the timestamps run 0, 256, 512 while the sequence runs 0, 1, 2. The marker is expected on the
// second packet, not on the first.
TEST(RtpSender, HeaderOfTheFirstPackets)
{
    SenderFixture f;
    initlive r = make_record(CODEC_L16, 2, 48000);
    r.password = "secret";
    ASSERT_EQ(f.init(r), 0);
    EXPECT_EQ(r.samples_per_frame, 256);
    auto pk = f.send(r, 3);
    ASSERT_EQ(pk.size(), 3u);
    // The expected SSRC is the checksum of the password's six characters, without the terminating
    // zero. The comparison below puts its lowest byte first on the wire.
    const uint32_t crc = crc32_of_text("secret", 6);
    for (int i = 0; i < 3; ++i) {
        Packet p = parse(pk[i]);
        EXPECT_EQ(pk[i][0], 0x80);
        EXPECT_EQ(p.sequence, i);
        EXPECT_EQ(p.timestamp, uint32_t(256 * i));
        EXPECT_EQ(p.marker, i == 1) << i;
        EXPECT_EQ(p.type, 22);
        // The SSRC goes out in the byte order of the stored value.
        const uint8_t want[4] = { uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24) };
        EXPECT_EQ(0, std::memcmp(p.ssrc, want, 4));
        EXPECT_EQ(p.payload[0], 0xC9);
        // One format byte, then 256 samples * 2 channels * 2 bytes = 1024 bytes of audio.
        EXPECT_EQ(p.payload_length, 1 + 1024);
    }
}

TEST(RtpSender, SsrcFromThePasswordOnlyForPlainRtp)
{
    // This is the standard CRC-32 of "abc". The literal pins the algorithm itself, which the test
    // above cannot do because it computes its expectation with the engine's own checksum function.
    EXPECT_EQ(rtp_ssrc_from_password(32, "abc"), 0x352441C2u);
    for (int type : { 35, 36, 38, 40, 41 })
        EXPECT_EQ(rtp_ssrc_from_password(type, "abc"), 0x352441C2u);
    // For these connection types the password must not show in the SSRC, so the function reports 0
    // and the sender has to find another value, as the second half of the test checks.
    for (int type : { 34, 42, 0 })
        EXPECT_EQ(rtp_ssrc_from_password(type, "abc"), 0u);
    EXPECT_EQ(rtp_ssrc_from_password(32, ""), 0u);

    // Type 34 with a password set: the SSRC is made up, so its value cannot be predicted. What can
    // be checked is that none of its four bytes is zero.
    SenderFixture f;
    initlive r = make_record(CODEC_L16, 1, 48000, 34);
    r.password = "abc";
    ASSERT_EQ(f.init(r), 0);
    auto pk = f.send(r, 1);
    ASSERT_EQ(pk.size(), 1u);
    Packet p = parse(pk[0]);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(p.ssrc[i], 0) << "no zero byte in a made-up SSRC";
}

// One row of the table below. The step is in ticks of the RTP clock, which need not be the codec's
// sample rate: a 1152-sample MP2 frame at 48 kHz counts 1152 * 90000 / 48000 = 2160, and a
// 1024-sample AAC frame counts 1920.
struct TypeCase {
    const char* name;
    int codec, channels, rate, type;
    int payload_type;
    int prefix_length; // bytes before the frame
    int first_byte; // -1 = not checked
    uint32_t step; // timestamp step per packet
};

// Runs one sender per row and compares two neighbouring packets, so the timestamp step is measured
// on the wire and not taken from the record. A new codec or payload type needs a row here.
TEST(RtpSender, PayloadTypesPrefixesAndClocks)
{
    const TypeCase cases[] = {
        { "L16 stereo 44.1k", CODEC_L16, 2, 44100, 32, 10, 0, -1, 256 },
        { "L16 mono 44.1k", CODEC_L16, 1, 44100, 32, 11, 0, -1, 512 },
        { "L16 stereo 48k", CODEC_L16, 2, 48000, 32, 22, 1, 0xC9, 256 },
        { "L16 on SIP", CODEC_L16, 2, 48000, 34, 97, 0, -1, 256 },
        { "L24 stereo", CODEC_L24, 2, 48000, 32, 22, 1, 0x89, 192 },
        { "L24 on SIP", CODEC_L24, 2, 48000, 34, 97, 0, -1, 192 },
        { "ZIVE mono", CODEC_ZIVE, 1, 48000, 32, 22, 1, 0x08, 512 },
        { "ZIVE-s", CODEC_ZIVE_S, 1, 48000, 32, 22, 1, 0x0A, 192 },
        { "ZIVE24-SURR 6", CODEC_ZIVE24_SURR, 6, 48000, 32, 22, 1, 0x4C, 256 },
        { "ZIVE24-SURR 8", CODEC_ZIVE24_SURR, 8, 48000, 32, 22, 1, 0x4E, 224 },
        { "ZIVE-24 stereo 96k", CODEC_ZIVE24, 2, 96000, 32, 22, 1, 0x59, 512 },
        { "ZIVE-24 4 channels", CODEC_ZIVE24, 4, 48000, 32, 22, 1, 0x4B, 256 },
        { "Opus 64k", CODEC_OPUS_AUDIO, 2, 48000, 32, 21, 1, 16, 960 },
        { "MP2", CODEC_MP2, 2, 48000, 32, 14, 4, 0, 2160 },
        { "AAC-LC ADTS", CODEC_AAC_LC, 2, 48000, 32, 14, 4, 0, 1920 },
        { "G711-A", CODEC_G711A, 1, 48000, 32, 8, 0, -1, 160 },
        { "G711-u", CODEC_G711U, 1, 48000, 32, 0, 0, -1, 160 },
        { "G722", CODEC_G722, 1, 48000, 32, 9, 0, -1, 160 },
        { "SRT L16", CODEC_L16, 2, 44100, 42, 10, 0, -1, 256 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SenderFixture f;
        initlive r = make_record(c.codec, c.channels, c.rate, c.type);
        // MP2 gets a higher bit rate than the other rows. The field is set for the uncompressed
        // codecs too, whose expected values in the table do not depend on it.
        r.bitrate = c.codec == CODEC_MP2 ? 192000 : 64000;
        ASSERT_EQ(f.init(r), 0);
        // The SRT transmitter has no transport bound here: it sends nothing, so look at the
        // packets through the plain type instead.
        if (c.type == 42) {
            // An empty result is the whole expectation for this row. The loop moves on because the
            // checks below index into captured packets.
            EXPECT_TRUE(f.send(r, 2).empty());
            continue;
        }
        // Six blocks are sent but three packets are enough, because the checks read indexes 1 and
        // 2. The count is a lower bound so that an encoder may hold back audio at the start.
        auto pk = f.send(r, 6);
        ASSERT_GE(pk.size(), 3u);
        Packet a = parse(pk[1]), b = parse(pk[2]);
        EXPECT_EQ(a.type, c.payload_type);
        // Both timestamps are unsigned 32-bit values, so the difference stays right even if the
        // clock wraps between the two packets.
        EXPECT_EQ(b.timestamp - a.timestamp, c.step);
        // Rows with -1 have no prefix byte: the payload starts straight with audio, whose value
        // depends on the signal.
        if (c.first_byte >= 0) {
            EXPECT_EQ(a.payload[0], c.first_byte);
        }
        // The four-byte prefix is the MPEG audio header of RFC 2250. It is zero for a packet that
        // starts at a frame boundary, so the frame itself begins at payload index 4.
        if (c.prefix_length == 4) {
            EXPECT_EQ(0, std::memcmp(a.payload, "\0\0\0\0", 4));
        }
        if (c.codec == CODEC_MP2 || c.codec == CODEC_AAC_LC) {
            EXPECT_EQ(a.payload[4], 0xFF) << "frame sync after the MPEG audio header";
        }
        // L16 packets carry 1024 bytes whatever the layout: 256 samples * 2 channels * 2 bytes in
        // stereo, 512 * 1 * 2 in mono. That is why the steps in the table differ.
        if (c.codec == CODEC_L16) {
            EXPECT_EQ(a.payload_length - c.prefix_length, 1024);
        }
    }
}

// Pins the byte as a pure function of codec, channel count and rate. The same values open the
// payloads in the tests above, for example 0xC9 for stereo L16 at 48 kHz, so changing one changes
// the wire format and not just an internal code.
TEST(RtpSender, FormatBytes)
{
    EXPECT_EQ(rtp_format_byte(CODEC_ZIVE, 1, 48000), 0x08);
    EXPECT_EQ(rtp_format_byte(CODEC_L24, 2, 48000), 0x89);
    EXPECT_EQ(rtp_format_byte(CODEC_ZIVE_S, 1, 48000), 0x0A);
    EXPECT_EQ(rtp_format_byte(CODEC_ZIVE24_SURR, 6, 48000), 0x4C);
    EXPECT_EQ(rtp_format_byte(CODEC_ZIVE24, 2, 96000), 0x59);
    EXPECT_EQ(rtp_format_byte(CODEC_L16, 2, 48000), 0xC9);
    EXPECT_EQ(rtp_format_byte(CODEC_L16_SURR, 8, 44100), 0xC6);
    EXPECT_EQ(rtp_format_byte(CODEC_L24, 1, 192000), 0xA8);
    EXPECT_EQ(rtp_format_byte(CODEC_L24, 1, 88200), 0x90);
    EXPECT_EQ(rtp_format_byte(CODEC_L24, 1, 176400), 0xA0);
    EXPECT_EQ(rtp_format_byte(CODEC_L24, 1, 384000), 0xB0);
}

namespace
{
// Stands in for a receiver's status query. The missing count is wider than its 16-bit field on
// purpose: 0x12345 must arrive as 0x2345. The jitter and latency give 5000 / (10 * 100) = 5, times
// 10 = 50.
bool status_of(void*, SenderReceiveStatus* st)
{
    st->missing = 0x12345; // truncated to 16 bits
    st->peak_jitter_us = 5000;
    st->latency_ms = 100;
    return true;
}
// Chosen to run over the cap: 900000 / (10 * 20) = 4500, times 10 = 45000, where the packet must
// show 1000.
bool status_large(void*, SenderReceiveStatus* st)
{
    st->missing = 1;
    st->peak_jitter_us = 900000;
    st->latency_ms = 20;
    return true;
}
// Only the address is used, as a non-null context pointer. The callbacks in these tests ignore it,
// so its value does not matter.
int receiver_token;
} // namespace

// Walks the extension schedule by packet index. "LF" is due at 4, 20 and 36, "BR" at 0, 8, 16, 24
// and 32. The two never meet, since an index that leaves 4 over 16 also leaves 4 over 8. Sending
// 37 packets takes in the third "LF".
TEST(RtpSender, StatusAndLfExtensions)
{
    SenderFixture f;
    initlive r = make_record(CODEC_L16, 1, 48000);
    const uint8_t lf[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The bytes are copied in raw, so the test can compare them with the extension as they stand,
    // independent of how the field's type orders them.
    std::memcpy(&r.lf_value, lf, 8);
    ASSERT_EQ(f.init(r), 0);
    rtp_sender_set_receiver(f.s, &receiver_token, status_of);
    auto pk = f.send(r, 37);
    ASSERT_EQ(pk.size(), 37u);
    for (int i = 0; i < 37; ++i) {
        SCOPED_TRACE(i);
        Packet p = parse(pk[i]);
        if (i % 16 == 4) {
            ASSERT_EQ(p.ext_id, 'L' << 8 | 'F');
            EXPECT_EQ(p.ext_words, 2);
            EXPECT_EQ(0, std::memcmp(p.ext, lf, 8));
        } else if (i % 8 == 0) {
            ASSERT_EQ(p.ext_id, 'B' << 8 | 'R');
            EXPECT_EQ(p.ext_words, 1);
            EXPECT_EQ(p.ext[0] << 8 | p.ext[1], 0x2345);
            EXPECT_EQ(p.ext[2] << 8 | p.ext[3], 50); // 10 * (5000 / (10 * 100))
        } else {
            EXPECT_FALSE(p.extension);
        }
        // The payload follows the extension unchanged.
        EXPECT_EQ(p.payload[0], 0xC8);
        EXPECT_EQ(p.payload_length, 1 + 1024);
    }

    // The figure is capped; a peer outside the family and status mode 0 get no "BR".
    SenderFixture g;
    initlive r2 = make_record(CODEC_L16, 1, 48000);
    ASSERT_EQ(g.init(r2), 0);
    rtp_sender_set_receiver(g.s, &receiver_token, status_large);
    auto first = g.send(r2, 1);
    auto p0 = parse(first[0]);
    EXPECT_EQ(p0.ext[2] << 8 | p0.ext[3], 1000);
    // The eight packets sent next have indexes 1 to 8, so the last one falls on a multiple of 8
    // and would carry "BR" if the flag did not suppress it. The count matters: with seven packets
    // the check would pass without proving anything.
    initlive_store(r2.peer_flags, 2);
    auto pk2 = g.send(r2, 8);
    EXPECT_FALSE(parse(pk2.back()).extension);
    // The flag is cleared first so that parameter 17 is the only thing left to suppress the
    // extension. The last packet is now index 16, again one where "BR" would be due.
    initlive_store(r2.peer_flags, 0);
    rtp_sender_set_param(g.s, 17, 0);
    auto pk3 = g.send(r2, 8);
    EXPECT_FALSE(parse(pk3.back()).extension);
}

// Follows a compatibility-mode stream from start to stop. The two blocks travel as header
// extensions on the third and fourth packets, and the stream uses payload type 97 although the
// codec is MP2.
TEST(RtpSender, CompatibilityBlocksAndStop)
{
    SenderFixture f;
    initlive r = make_record(CODEC_MP2, 2, 48000);
    r.comp_mode = 1;
    r.comp_codec = 0;
    r.comp_bitrate = 256000;
    r.bitrate = 192000;
    ASSERT_EQ(f.init(r), 0);
    auto pk = f.send(r, 6);
    ASSERT_GE(pk.size(), 5u);
    for (size_t i = 0; i < pk.size(); ++i) {
        Packet p = parse(pk[i]);
        EXPECT_EQ(p.type, 97);
        EXPECT_EQ(p.extension, i == 2 || i == 3) << i;
    }
    // bytes 0..23 of each block as they go on the wire
    const uint8_t block1[24]
        = { 0x00, 0x45, 0x00, 0x09, 1, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xE8, 0x03, 0x00, 3, 0x10, 1, 0, 1, 1 };
    const uint8_t block2[24]
        = { 0x00, 0x45, 0x00, 0x09, 1, 0, 0, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0x00, 0, 0x10, 1, 0, 1, 0 };
    // Offset 12 is the end of the fixed RTP header, so the comparison starts with the extension's
    // own id and length words. Bytes 24 to 39 of each block must be zero, which makes 40 bytes per
    // block.
    EXPECT_EQ(0, std::memcmp(&pk[2][12], block1, 24));
    EXPECT_EQ(0, std::memcmp(&pk[3][12], block2, 24));
    for (int i = 24; i < 40; ++i) {
        EXPECT_EQ(pk[2][12 + i], 0);
        EXPECT_EQ(pk[3][12 + i], 0);
    }
    // The stop packets: 56 bytes, header 0x90 / 14, codec code 0xFFFF, counters not advanced.
    Packet last = parse(pk.back());
    // The count is taken before the stop, because asking for zero blocks afterwards returns the
    // whole capture again, and the new packets are found from this index on.
    size_t before = pk.size();
    rtp_sender_stop(f.s);
    auto all = f.send(r, 0);
    // Two stop packets go out, both with the sequence number after the last audio packet, so the
    // first does not use the number up. Their 56 bytes are the 12-byte header, the 40-byte block
    // and four zero bytes from offset 52.
    ASSERT_EQ(all.size(), before + 2);
    for (int b = 0; b < 2; ++b) {
        const auto& s = all[before + b];
        ASSERT_EQ(s.size(), 56u);
        Packet p = parse(s);
        EXPECT_EQ(s[0], 0x90);
        EXPECT_EQ(s[1], 14);
        EXPECT_EQ(p.sequence, uint16_t(last.sequence + 1));
        EXPECT_EQ(s[12 + 8], 0xFF);
        EXPECT_EQ(s[12 + 9], 0xFF);
        EXPECT_EQ(0, std::memcmp(&s[52], "\0\0\0\0", 4));
    }
}

// Without compatibility mode a stop is a single packet. It takes the next sequence number, 2 after
// packets 0 and 1, and has payload type 0 although the stream was A-law.
TEST(RtpSender, PlainStopIsAnEmptyPacket)
{
    SenderFixture f;
    initlive r = make_record(CODEC_G711A, 1, 48000);
    ASSERT_EQ(f.init(r), 0);
    f.send(r, 2);
    rtp_sender_stop(f.s);
    auto pk = f.send(r, 0);
    ASSERT_EQ(pk.size(), 3u);
    Packet p = parse(pk[2]);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.sequence, 2);
    EXPECT_EQ(p.payload_length, 0);
}

TEST(RtpSender, DelayedDuplicates)
{
    SenderFixture f;
    initlive r = make_record(CODEC_G711A, 1, 48000);
    // Set before the first packet. A G.711 packet lasts 20 ms (160 ticks at 8 kHz), so 100 becomes
    // a delay of 100 / 20 = 5 packets.
    rtp_sender_set_param(f.s, 18, 100);
    ASSERT_EQ(f.init(r), 0);
    EXPECT_EQ(f.s->duplicate_delay, 5);
    auto pk = f.send(r, 12);
    // P0..P5, then each new packet is followed by the copy of the one five before.
    ASSERT_EQ(pk.size(), 12u + 7u);
    std::vector<int> firsts, copies;
    for (auto& raw : pk) {
        Packet p = parse(raw);
        // Byte 4 is the top byte of the timestamp, which tells an original (0x14) from its copy
        // (0x15). The sequence number cannot do that, because a copy repeats the original's.
        if (raw[4] == 0x14)
            firsts.push_back(p.sequence);
        else if (raw[4] == 0x15)
            copies.push_back(p.sequence);
        else
            ADD_FAILURE() << "timestamp byte " << int(raw[4]);
    }
    EXPECT_EQ(firsts.size(), 12u);
    EXPECT_EQ(copies, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(parse(pk[5]).sequence, 5);
    EXPECT_EQ(parse(pk[6]).sequence, 0);
    EXPECT_EQ(pk[6][4], 0x15);
    EXPECT_EQ(parse(pk[7]).sequence, 6);

    // Changed in mid-stream and read back after one more packet. 6000 / 20 would be 300 packets,
    // so the expected 250 shows the upper limit.
    rtp_sender_set_param(f.s, 18, 6000);
    f.send(r, 1);
    EXPECT_EQ(f.s->duplicate_delay, 250);
}

TEST(RtpSender, KeepAliveEveryEleventhFrame)
{
    SenderFixture f;
    initlive r = make_record(CODEC_KEEP_ALIVE, 1, 48000);
    ASSERT_EQ(f.init(r), 0);
    EXPECT_EQ(r.samples_per_frame, 4096);
    // Packets go out on frames 0, 11 and 22, so 23 frames are the fewest that show three of them.
    auto pk = f.send(r, 23);
    ASSERT_EQ(pk.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        Packet p = parse(pk[i]);
        EXPECT_EQ(p.type, 97);
        EXPECT_EQ(p.payload_length, 4);
        EXPECT_EQ(0, std::memcmp(p.payload, "\0\0\0\0", 4));
        // The clock moves by one frame length per packet sent, not by the eleven frames that pass
        // between two packets.
        EXPECT_EQ(p.timestamp, uint32_t(4096 * i));
    }
}

// Checks the RFC 3640 layout: a 16-bit length of the header section in bits, one 16-bit header per
// access unit, then the units back to back.
TEST(RtpSender, AacAccessUnitsAggregatedOnSip)
{
    for (int codec : { CODEC_AAC_HE, CODEC_AAC_LC }) {
        SCOPED_TRACE(codec);
        SenderFixture f;
        initlive r = make_record(codec, 2, 48000, 34);
        r.frames_per_packet = 3;
        ASSERT_EQ(f.init(r), 0);
        // On SIP the payload type comes from this callback, so the 96 expected below is the value
        // returned here.
        rtp_sender_set_sip(f.s, &receiver_token, [](void*) { return 96; });
        const uint32_t frame = codec == CODEC_AAC_HE ? 2048 : 1024;
        EXPECT_EQ(r.samples_per_frame, int(frame));
        auto pk = f.send(r, 12);
        ASSERT_GE(pk.size(), 2u);
        for (auto& raw : pk) {
            Packet p = parse(raw);
            EXPECT_TRUE(p.marker);
            EXPECT_EQ(p.type, 96);
            ASSERT_EQ(p.payload[0], 0x00);
            // 0x0030 is 48 bits, which is three headers of 16 bits.
            ASSERT_EQ(p.payload[1], 0x30);
            int total = 0;
            for (int i = 0; i < 3; ++i) {
                int h = p.payload[2 + 2 * i] << 8 | p.payload[3 + 2 * i];
                // The low three bits are the index field and must be 0 for units in sequence. The
                // upper 13 bits are the size in bytes. The sizes must add up to the payload less 8
                // bytes: 2 for the length and 3 * 2 for the headers.
                EXPECT_EQ(h & 7, 0);
                total += h >> 3;
            }
            EXPECT_EQ(total, p.payload_length - 8);
        }
        EXPECT_EQ(parse(pk[1]).timestamp - parse(pk[0]).timestamp, 3u * frame);
    }
}

// MPEG audio counts a 90 kHz clock by each frame's duration at the stream's rate; the fraction
// at 44.1 kHz is carried, so the clock never drifts from the audio.
TEST(RtpSender, MpegTimestampsFollowTheFrameDuration)
{
    const struct {
        int codec, channels, rate, bitrate, frames_per_packet;
    } cases[] = {
        { CODEC_MP2, 2, 48000, 192000, 1 },
        { CODEC_MP2, 2, 44100, 192000, 1 },
        { CODEC_MP2, 2, 32000, 192000, 1 },
        { CODEC_MP2, 1, 24000, 64000, 1 },
        { CODEC_MP2, 1, 22050, 64000, 1 },
        { CODEC_MP2, 2, 16000, 128000, 1 },
        { CODEC_MP2, 2, 44100, 192000, 3 },
        { CODEC_AAC_LC, 2, 44100, 128000, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " at " << c.rate << " Hz x" << c.frames_per_packet);
        SenderFixture f;
        initlive r = make_record(c.codec, c.channels, c.rate);
        r.bitrate = c.bitrate;
        r.frames_per_packet = uint8_t(c.frames_per_packet);
        ASSERT_EQ(f.init(r), 0);
        auto pk = f.send(r, 40);
        ASSERT_GE(pk.size(), 8u);
        const uint32_t first = parse(pk[0]).timestamp;
        const int frame = r.samples_per_frame;
        for (size_t i = 1; i < pk.size(); ++i) {
            Packet p = parse(pk[i]);
            EXPECT_EQ(p.type, 14);
            // The expectation is worked out from the total since the first packet, so a rounding
            // error that builds up shows. An AAC frame of 1024 samples at 44.1 kHz is 2089.8
            // ticks: packet 1 stands at 2089 and packet 2 at 4179, where adding a rounded step
            // twice would give 4178.
            const uint64_t samples = uint64_t(i) * frame * c.frames_per_packet;
            EXPECT_EQ(p.timestamp - first, uint32_t(samples * 90000 / c.rate)) << "packet " << i;
        }
    }
}

// Opus runs a 48 kHz RTP clock whatever rate it codes at.
TEST(RtpSender, OpusClockIs48kHz)
{
    for (int rate : { 48000, 24000, 16000 }) {
        SCOPED_TRACE(rate);
        SenderFixture f;
        initlive r = make_record(CODEC_OPUS_AUDIO, 1, rate);
        ASSERT_EQ(f.init(r), 0);
        auto pk = f.send(r, 4);
        // The division works on whole ticks: a frame of 320 samples at 16 kHz, for example, counts
        // 320 * 48000 / 16000 = 960.
        ASSERT_GE(pk.size(), 3u);
        // The frame's duration counted at 48 kHz.
        EXPECT_EQ(parse(pk[2]).timestamp - parse(pk[1]).timestamp, uint32_t(r.samples_per_frame * 48000 / rate));
    }
}

// Several Opus frames in one RTP packet form one Opus packet that any decoder reads whole.
TEST(RtpSender, OpusFramesJoinIntoOneOpusPacket)
{
    for (int type : { CONN_RTP, CONN_SIP }) {
        SCOPED_TRACE(type);
        SenderFixture f;
        initlive r = make_record(CODEC_OPUS_AUDIO, 2, 48000, type);
        r.frames_per_packet = 3;
        ASSERT_EQ(f.init(r), 0);
        if (type == CONN_SIP)
            rtp_sender_set_sip(f.s, &receiver_token, [](void*) { return 101; });
        auto pk = f.send(r, 9);
        ASSERT_EQ(pk.size(), 3u);
        int err = 0;
        OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
        ASSERT_NE(dec, nullptr);
        // 5760 samples per channel is 120 ms at 48 kHz, the longest an Opus packet can last, so
        // the decoder never lacks room.
        std::vector<int16_t> pcm(5760 * 2);
        for (size_t i = 0; i < pk.size(); ++i) {
            Packet p = parse(pk[i]);
            // Plain RTP puts one byte ahead of the Opus packet and SIP does not. Passing that byte
            // to the decoder would make it read the wrong table of contents.
            const uint8_t* opus = p.payload + (type == CONN_RTP ? 1 : 0); // the bit-rate byte
            const int len = p.payload_length - (type == CONN_RTP ? 1 : 0);
            EXPECT_EQ(opus_packet_get_nb_frames(opus, len), 3);
            // Three frames of 960 samples come out of a single decode call. The same 2880 is the
            // timestamp step between packets.
            EXPECT_EQ(opus_decode(dec, opus, len, pcm.data(), 5760, 0), 2880);
            EXPECT_EQ(p.timestamp, uint32_t(2880 * i));
        }
        opus_decoder_destroy(dec);
    }
}

// A stream that ends with frames still held sends them with its own payload type, then the
// empty stop packet.
TEST(RtpSender, StopSendsTheHeldFramesFirst)
{
    for (int codec : { CODEC_L24, CODEC_MP2, CODEC_OPUS_AUDIO }) {
        SCOPED_TRACE(codec);
        SenderFixture f;
        initlive r = make_record(codec, 2, 48000);
        r.bitrate = codec == CODEC_MP2 ? 192000 : 64000;
        r.frames_per_packet = 3;
        ASSERT_EQ(f.init(r), 0);
        // Five blocks do not divide by three, so frames are left over when the stop comes. With
        // L24, one packet goes out and two frames stay held.
        auto pk = f.send(r, 5);
        const size_t before = pk.size();
        ASSERT_GE(before, 1u);
        const int type = parse(pk[0]).type;
        rtp_sender_stop(f.s);
        pk = f.send(r, 0);
        ASSERT_EQ(pk.size(), before + 2);
        Packet held = parse(pk[before]);
        EXPECT_EQ(held.type, type);
        // The payload must be longer than its prefix, four bytes for MP2 and one for the others,
        // to prove that it really holds audio.
        EXPECT_GT(held.payload_length, codec == CODEC_MP2 ? 4 : 1);
        Packet stop = parse(pk[before + 1]);
        EXPECT_EQ(stop.type, 0);
        EXPECT_EQ(stop.payload_length, 0);
        EXPECT_EQ(stop.sequence, uint16_t(held.sequence + 1));
    }
}

TEST(RtpSender, FramesPerPacketHeldToEight)
{
    SenderFixture f;
    initlive r = make_record(CODEC_L24, 2, 48000);
    r.frames_per_packet = 200;
    ASSERT_EQ(f.init(r), 0);
    // Seventeen blocks fill two packets of eight and leave one frame held, so a limit other than
    // eight would change the packet count or the size checked below.
    auto pk = f.send(r, 17);
    ASSERT_EQ(pk.size(), 2u);
    Packet p = parse(pk[0]);
    EXPECT_EQ(p.payload_length, 1 + 8 * 192 * 2 * 3);
    EXPECT_EQ(parse(pk[1]).timestamp, 8u * 192);
}

TEST(RtpSender, OpusFrameFollowsPtimeWithinTheCodecsDurations)
{
    // A ptime of 0 picks the default: 20 ms for audio, 10 ms for voice. Other values go down to
    // the next frame length in use, so 30 ms becomes 20 ms (960 samples). The ends are held at 60
    // ms (2880) and 5 ms (240).
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_AUDIO, 0, 48000), 960);
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_VOICE, 0, 48000), 480);
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_AUDIO, 40, 48000), 1920);
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_AUDIO, 30, 48000), 960);
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_AUDIO, 1000, 48000), 2880);
    EXPECT_EQ(rtp_opus_frame_size(CODEC_OPUS_AUDIO, 1, 48000), 240);

    SenderFixture f;
    initlive r = make_record(CODEC_OPUS_AUDIO, 2, 48000);
    r.ptime = 1000;
    ASSERT_EQ(f.init(r), 0);
    EXPECT_EQ(r.samples_per_frame, 2880);
    auto pk = f.send(r, 3);
    ASSERT_EQ(pk.size(), 3u);
    EXPECT_EQ(parse(pk[2]).timestamp, 2u * 2880);
}

// ELDv2 is stereo only, yet a station link or phonebook entry can bring it to the sender mono:
// the peer gets the mono tone on both channels of a stream its decoder takes.
TEST(RtpSender, MonoEldV2ReachesThePeerAsStereo)
{
    for (int rate : { 44100, 48000 }) {
        SCOPED_TRACE(rate);
        SenderFixture f;
        initlive r = make_record(CODEC_AAC_ELDV2, 1, rate);
        r.bitrate = rate < 48000 ? 56000 : 64000;
        ASSERT_EQ(f.init(r), 0);
        ASSERT_EQ(r.samples_per_frame, 512);
        // About three seconds of audio, for example 48000 * 3 / 512 = 281 blocks. This leaves
        // enough for the two decoded seconds asked for below after the codec's start-up delay.
        const auto pk = f.send(r, rate * 3 / 512);
        ASSERT_GT(pk.size(), 100u);
        AacDecoder dec;
        ASSERT_EQ(dec.open(kAacDecLoas, nullptr), 0);
        std::vector<int32_t> decoded, out(AacDecoder::kPcmCapacity);
        for (const auto& p : pk) {
            const Packet a = parse(p);
            ASSERT_GT(a.payload_length, 4); // the MPEG audio header, then LOAS
            const int n = dec.decode(out.data(), int(out.size()), a.payload + 4, a.payload_length - 4);
            // A result of zero or less yields no audio, so nothing is added for it. Otherwise n
            // counts samples per channel, hence the multiplication for the interleaved copy.
            if (n > 0)
                decoded.insert(decoded.end(), out.begin(), out.begin() + n * dec.info().channels);
        }
        const AacStreamInfo info = dec.info();
        ASSERT_EQ(info.channels, 2);
        EXPECT_EQ(info.sample_rate, rate);
        EXPECT_NE(info.flags & 0x40000, 0);
        ASSERT_GT(decoded.size(), size_t(rate) * 2 * 2);
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            // The first fifth of a second is skipped so that the codec's start-up does not blur
            // the measurement. Both channels are checked, because a decoder could report stereo
            // and still leave one side silent.
            EXPECT_NEAR(codec_test::dominant_frequency(decoded, rate, 200, 5000, 2, ch, rate / 5), 1000, 10);
            EXPECT_NEAR(codec_test::tone_amplitude(decoded, 1000, rate, 2, ch, rate / 5) / 2147483648.0, 0.25, 0.06);
        }
    }
}

// A refused set-up must still leave a usable state: the frame size is positive and the block fits
// the sender's limit, so a caller that keeps cutting audio into frames stays within bounds.
// Encoding then returns 0 and sends nothing.
TEST(RtpSender, RefusedSetUpsSendNothing)
{
    struct Case {
        int codec, channels;
    } cases[] = {
        { CODEC_MP2, 3 },
        { CODEC_ZIVE24_SURR, 4 },
        { CODEC_ZIVE24_SURR, 2 },
        { CODEC_OPUS_AUDIO, 6 },
        { CODEC_AAC_ELDV2, 6 },
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.codec);
        SenderFixture f;
        initlive r = make_record(c.codec, c.channels, 48000);
        EXPECT_LT(f.init(r), 0);
        EXPECT_GT(r.samples_per_frame, 0);
        EXPECT_LE(r.samples_per_frame * c.channels, kSenderMaxSamples);
        EXPECT_EQ(rtp_sender_encode_block(f.s, f.block.data()), 0);
        EXPECT_EQ(packet_count(), 0u);
    }
}

TEST(RtpSender, RateConversionKeepsTheNetworkClock)
{
    SenderFixture f;
    initlive r = make_record(CODEC_G722, 1, 48000);
    r.input_rate = 44100;
    ASSERT_EQ(f.init(r), 0);
    // The exact figure is 100 * 48000 / 44100 = 108.8 frames. The lower bound leaves room for
    // samples held in the converter, and the upper bound catches audio that is made up.
    auto pk = f.send(r, 100);
    // 100 captured frames of 960 samples at 44.1 kHz make about 108 frames at 48 kHz.
    EXPECT_GE(pk.size(), 104u);
    EXPECT_LE(pk.size(), 109u);
    for (size_t i = 1; i < pk.size(); ++i)
        EXPECT_EQ(parse(pk[i]).timestamp - parse(pk[i - 1]).timestamp, 160u);
}

// A station file may carry the narrow-band codec's own rate; the encoders take 48 kHz and
// decimate themselves, so the send path must not convert first.
TEST(RtpSender, NarrowBandCodecsIgnoreAStationRateBelow48k)
{
    // Expecting exactly one packet per block is what detects an unwanted conversion: resampling
    // the input first would change how many frames the 50 blocks make.
    for (auto [codec, rate] : { std::pair { CODEC_G711A, 8000 }, { CODEC_G711U, 8000 }, { CODEC_G722, 16000 } }) {
        SCOPED_TRACE(codec);
        SenderFixture f;
        initlive r = make_record(codec, 1, 48000);
        r.sample_rate = rate;
        ASSERT_EQ(f.init(r), 0);
        auto pk = f.send(r, 50);
        EXPECT_EQ(pk.size(), 50u);
        for (size_t i = 1; i < pk.size(); ++i)
            EXPECT_EQ(parse(pk[i]).timestamp - parse(pk[i - 1]).timestamp, 160u);
    }
}

// Covers two states in which there is nothing to send: a sender that was never set up, and one set
// up for no encoding. The second still gets a frame size of 1024, so its caller has a block length
// to work with.
TEST(RtpSender, NoEncoderNoPackets)
{
    SenderFixture f;
    std::vector<int32_t> block(4096, 0);
    EXPECT_EQ(rtp_sender_encode_block(f.s, block.data()), 0);
    initlive r = make_record(CODEC_NO_ENCODING, 1, 48000);
    ASSERT_EQ(f.init(r), 0);
    EXPECT_EQ(r.samples_per_frame, 1024);
    f.send(r, 3);
    EXPECT_EQ(packet_count(), 0u);
}

// ---- send queue -----------------------------------------------------------------------------

TEST(SendQueue, ModesByCodec)
{
    SendQueue* q = send_queue_create();
    ASSERT_NE(q, nullptr);
    RtpSender* s = rtp_sender_create();
    struct Case {
        int codec;
        bool threaded;
    } cases[] = {
        { CODEC_ZIVE, false },
        { CODEC_ZIVE_S, false },
        { CODEC_KEEP_ALIVE, false },
        { CODEC_L16, true },
        { CODEC_L24, true },
        { CODEC_MP2, true },
        { CODEC_OPUS_AUDIO, true },
    };
    for (auto c : cases) {
        initlive r = rtp_test::make_record(c.codec, 1, 48000);
        // The return value tells the caller whether frames go through the thread or must be
        // encoded in place. The one queue is started again for each codec with no stop in between.
        EXPECT_EQ(sender_thread_start(q, s, &r), c.threaded) << c.codec;
    }
    sender_thread_stop(q);
    auto t0 = std::chrono::steady_clock::now();
    sender_thread_stop(q);
    // A second stop finds no thread to wait for and must come back at once.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    send_queue_free(q);
    rtp_sender_destroy(s);
}

TEST(SendQueue, FullQueueDropsTheNewestFrame)
{
    SendQueue* q = send_queue_create();
    ASSERT_NE(q, nullptr);
    // A consumer that does not run: the producer alone fills the queue.
    q->alive = true;
    std::vector<int32_t> frame(100);
    for (int i = 0; i < 15; ++i) {
        frame[0] = i;
        EXPECT_TRUE(send_queue_push(q, frame.data(), 100)) << i;
    }
    // A value no waiting frame has, so an overwritten slot would show up in the loop below.
    // Fifteen frames fit, and the sixteenth is counted as dropped.
    frame[0] = 99;
    EXPECT_FALSE(send_queue_push(q, frame.data(), 100));
    EXPECT_EQ(q->dropped.load(), 1u);
    EXPECT_EQ(q->write.load(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(q->buffers[i][0], i) << "frames already waiting stay intact";
    EXPECT_FALSE(send_queue_push(q, frame.data(), kSendQueueSlotSamples + 1));
    q->alive = false;
    EXPECT_FALSE(send_queue_push(q, frame.data(), 100));
    send_queue_free(q);
}

TEST(SendQueue, ThreadEncodesEveryQueuedFrame)
{
    SendQueue* q = send_queue_create();
    SenderFixture f;
    initlive r = make_record(CODEC_L16, 2, 48000);
    ASSERT_EQ(f.init(r), 0);
    ASSERT_TRUE(sender_thread_start(q, f.s, &r));
    std::vector<int32_t> frame(512, 0x10000);
    int pushed = 0;
    for (int i = 0; i < 40; ++i) {
        // The interleaved stereo frame is 256 * 2 = 512 samples. A push can be refused if the
        // thread falls behind, so accepted frames are counted and the packet total is compared
        // with that count.
        pushed += send_queue_push(q, frame.data(), 512);
        send_queue_wake(q);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (packet_count() < size_t(pushed) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(packet_count(), size_t(pushed));
    // Allows some refused frames on a busy machine, but fails if the thread hardly keeps up, which
    // the comparison above would not notice.
    EXPECT_GE(pushed, 30);
    // After the stop the thread has ended: the sender can be reset at once.
    sender_thread_stop(q);
    EXPECT_FALSE(q->thread.joinable());
    // Resetting is allowed here only because the stop has joined the thread, which uses the same
    // sender.
    rtp_sender_reset(f.s);
    send_queue_free(q);
}

namespace
{

// Bounded so that a thread that never wakes fails the test instead of hanging it.
template <class F> bool soon(F cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace

// The thread sleeps until frames are queued, however long its safety-net wait: each frame is
// encoded before the next one comes, with one wake-up per frame and none in between.
TEST(SendQueue, EachFrameWakesTheThreadOnce)
{
    for (int codec : { CODEC_OPUS_AUDIO, CODEC_L24, CODEC_AAC_ELD }) {
        SCOPED_TRACE(codec);
        SendQueue* q = send_queue_create();
        SenderFixture f;
        initlive r = make_record(codec, 2, 48000);
        ASSERT_EQ(f.init(r), 0);
        // An hour is far beyond the ten seconds that soon() allows, so a lost wake-up fails the
        // test and is not covered up by the periodic wait. It is set before the thread starts.
        q->idle_wait_ms = 3600 * 1000;
        ASSERT_TRUE(sender_thread_start(q, f.s, &r));
        std::vector<int32_t> frame(size_t(r.samples_per_frame) * 2, 0x10000);
        constexpr uint32_t kFrames = 12;
        for (uint32_t i = 1; i <= kFrames; ++i) {
            ASSERT_TRUE(send_queue_push(q, frame.data(), int(frame.size())));
            send_queue_wake(q);
            // Waiting for this frame before pushing the next keeps two frames from sharing one
            // wake-up, which would make the counts below meaningless.
            ASSERT_TRUE(soon([&] { return q->encoded.load() == i; })) << "frame " << i << " never encoded";
        }
        // Nothing but the frames woke it (a frame queued before its first wait needs none).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_LE(q->wakeups.load(), kFrames);
        EXPECT_EQ(q->dropped.load(), 0u);
        // The stop rings too: it does not sit out the hour-long wait.
        sender_thread_stop(q);
        EXPECT_FALSE(q->thread.joinable());
        // One more than the frames, for the wake-up that the stop itself causes.
        EXPECT_LE(q->wakeups.load(), kFrames + 1);
        send_queue_free(q);
    }
}

// Frames encoded on the sender thread reach the network byte for byte as frames encoded in
// place on the caller's thread.
TEST(SendQueue, ThreadedPacketsMatchInPlaceEncoding)
{
    for (int codec : { CODEC_OPUS_AUDIO, CODEC_L24, CODEC_MP2 }) {
        SCOPED_TRACE(codec);
        initlive r = make_record(codec, 2, 48000);
        std::vector<std::vector<int32_t>> frames;
        std::vector<std::vector<uint8_t>> direct, threaded;
        {
            SenderFixture f;
            ASSERT_EQ(f.init(r), 0);
            // On a fresh thread too: the dither of the 16-bit encoders runs on per thread.
            std::thread([&] { direct = f.send(r, 40, 997); }).join();
        }
        {
            SenderFixture f;
            ASSERT_EQ(f.init(r), 0);
            SendQueue* q = send_queue_create();
            ASSERT_TRUE(sender_thread_start(q, f.s, &r));
            const int spf = r.samples_per_frame;
            std::vector<int32_t> block(size_t(spf) * 2);
            for (int k = 0; k < 40; ++k) {
                // Must produce the same samples as the fixture's send() with 997 Hz. The phase
                // runs on over the blocks through k * spf + i, since a restart at each block would
                // give different audio.
                for (int i = 0; i < spf; ++i)
                    for (int c = 0; c < 2; ++c)
                        block[size_t(i) * 2 + c] = int32_t(std::lround(0.25 * 2147483647.0
                            * std::sin(2 * 3.14159265358979 * 997 * (double(k) * spf + i) / r.input_rate)));
                ASSERT_TRUE(send_queue_push(q, block.data(), int(block.size())));
                send_queue_wake(q);
                ASSERT_TRUE(soon([&] { return q->encoded.load() == uint32_t(k + 1); }));
            }
            sender_thread_stop(q);
            send_queue_free(q);
            // The capture store is shared with the sending side, so it is copied under its lock,
            // after the thread has been stopped.
            std::lock_guard<std::mutex> g(packets_lock());
            threaded = packets();
        }
        ASSERT_EQ(threaded.size(), direct.size());
        ASSERT_FALSE(direct.empty());
        for (size_t i = 0; i < direct.size(); ++i) {
            Packet a = parse(direct[i]), b = parse(threaded[i]);
            // Timestamps are compared as distances from each run's first packet, so the two runs
            // may start their clocks at different values. The payloads must match exactly.
            EXPECT_EQ(uint32_t(b.timestamp - parse(threaded[0]).timestamp),
                uint32_t(a.timestamp - parse(direct[0]).timestamp))
                << i;
            ASSERT_EQ(std::vector<uint8_t>(b.payload, b.payload + b.payload_length),
                std::vector<uint8_t>(a.payload, a.payload + a.payload_length))
                << "packet " << i;
        }
    }
}

// The input entry point wakes the sender thread once a device block, however many frames the
// block completed: a system call per frame would cost the audio thread more than the frames.
TEST(SendQueue, OneWakePerDeviceBlock)
{
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive r = make_record(CODEC_L16, 8, 48000);
    r.input_channels = r.output_channels = 8;
    ASSERT_EQ(livelib_init_connection(&h, &r), 0);
    LiveEngine* e = h.engine.load();
    ASSERT_TRUE(e->sender_thread_running.load());
    const int spf = r.samples_per_frame;
    ASSERT_GT(spf, 0);
    constexpr int kBlock = 512, kBlocks = 20;
    // With a single frame per block, one wake per block and one per frame would give the same
    // count, and the test would prove nothing.
    ASSERT_GE(kBlock / spf, 2) << "frames this short come several to a block";
    std::vector<int32_t> block(size_t(kBlock) * 8, 0x100000);
    // The bell may have rung during set-up, so the blocks are counted from this reading.
    const uint32_t rings = e->send_queue->bell.rings();
    for (int i = 0; i < kBlocks; ++i) {
        // A fresh copy for each call, because the input function takes a non-const pointer and may
        // change the samples.
        std::vector<int32_t> b = block;
        livelib_audio_input(&h, b.data(), kBlock, 1);
        // Lets the thread empty the queue before the next block, so that no frame is refused for
        // lack of room and the encoded total below can be exact.
        ASSERT_TRUE(soon([&] { return e->send_queue->read.load() == e->send_queue->write.load(); }));
    }
    EXPECT_EQ(e->send_queue->bell.rings() - rings, uint32_t(kBlocks));
    // 20 blocks of 512 samples are 10240 samples per channel. If a frame were 128 samples, that
    // would be 80 frames encoded for 20 rings.
    EXPECT_EQ(e->send_queue->encoded.load(), uint32_t(kBlocks * kBlock / spf));
    livelib_end(&h);
}
