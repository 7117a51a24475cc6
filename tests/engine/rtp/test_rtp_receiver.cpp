// The receiver's datagram entry point and packet store: header checks, extensions, sequence
// order across the wrap, duplicates, missing and late packets, SSRC handling.
#include <gtest/gtest.h>

#include "rtp_test_util.h"

using namespace rtp_test;

namespace
{

// A store that never decodes on its own: the buffer target is out of reach.
struct Store : Fixture {
    explicit Store(int type = 32)
        : Fixture(type)
    {
        r->jb.hold_packets(true);
    }
};

// The payload is marked with the sequence number: its last frame reads seq + 1, which lets a test
// tell which packet came out of the store.
Packet l16(int seq, uint32_t ssrc = 0x11223344)
{
    Packet p;
    p.seq = seq;
    p.ssrc = ssrc;
    p.payload = l16_marked(4, 1, seq);
    return p;
}

} // namespace

// Each bad datagram arrives after two good ones, which must survive it. The results tell the
// reasons apart: -1 is too short for an RTP header, 1 a wrong version or nothing to play, 2 a
// length that points beyond the datagram, and 3 one that is too large.
TEST(RtpReceiver, HeaderErrorsDropOnlyTheBadDatagram)
{
    Extension big { { 'B', 'R' }, { 0, 1, 0, 2 }, 200 }; // claims 200 words
    Extension cut { { 'B', 'R' }, {}, 0 };
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        int result;
    };
    std::vector<Case> cases;
    cases.push_back({ "11 bytes", std::vector<uint8_t>(11, 0x80), -1 });
    {
        auto d = build(l16(7));
        // The version is in the top two bits, and the mask clears just those.
        d[0] = 0x00 | (d[0] & 0x3F);
        cases.push_back({ "version 0", d, 1 });
    }
    {
        Packet p = l16(7);
        p.padding = 1;
        auto d = build(p);
        // The last byte of a padded datagram gives the padding's length.
        d.back() = 200; // more padding than the datagram holds
        cases.push_back({ "padding beyond payload", d, 2 });
    }
    {
        Packet p = l16(7);
        p.ext = &big;
        cases.push_back({ "extension beyond datagram", build(p), 2 });
    }
    {
        Packet p = l16(7);
        p.payload.clear();
        p.ext = &cut;
        auto d = build(p);
        // Twelve bytes of RTP header and two of the extension's four header bytes, so its length
        // field is not there to read.
        d.resize(14); // extension header cut short
        cases.push_back({ "extension header cut", d, 2 });
    }
    {
        Packet p = l16(7);
        p.payload.clear();
        p.csrc = 15;
        auto d = build(p);
        // 15 CSRC entries need 12 + 60 = 72 bytes, and 40 are present.
        d.resize(40);
        cases.push_back({ "CSRC list beyond datagram", d, 2 });
    }
    {
        Packet p = l16(7);
        p.payload.assign(16384, 0);
        cases.push_back({ "16 KB datagram", build(p), 3 });
    }
    {
        Packet p = l16(7);
        p.payload.clear();
        cases.push_back({ "empty payload", build(p), 1 });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        ASSERT_EQ(s.feed(l16(1)), 0);
        ASSERT_EQ(s.feed(l16(2)), 0);
        EXPECT_EQ(s.feed(c.datagram), c.result);
        EXPECT_EQ(s.count(), 2) << "the good packets stay";
    }
}

// The identifier decides which bytes count. BR reads two words from the start, RX reads them after
// four bytes, LR takes the fourth byte and SE the first. The first word ends up in peer_status[1]
// and the second in peer_status[0]. Status -1 means none was received.
TEST(RtpReceiver, Extensions)
{
    struct Case {
        Extension ext;
        int status1, status2, peer_value;
        int lf_bytes;
    };
    const Case cases[] = {
        { { { 'B', 'R' }, { 0x01, 0x02, 0x03, 0x04 } }, 0x0102, 0x0304, 0, 0 },
        { { { 'R', 'X' }, { 9, 9, 9, 9, 0x00, 0x05, 0x00, 0x06 } }, 5, 6, 0, 0 },
        { { { 'L', 'R' }, { 1, 2, 3, 0x77 } }, -1, -1, 0x77, 0 },
        { { { 'S', 'E' }, { 0x42, 0, 0, 0 } }, -1, -1, 0x42, 0 }, { { { 'L', 'F' }, { 1, 2, 3, 4 } }, -1, -1, 0, 4 },
        { { { 'L', 'F' }, std::vector<uint8_t>(20, 0xAB) }, -1, -1, 0, 8 },
        { { { 'Z', 'Z' }, { 1, 2, 3, 4 } }, -1, -1, 0, 0 },
        { { { 'B', 'R' }, {} }, -1, -1, 0, 0 }, // too short to carry the words
    };
    for (const Case& c : cases) {
        // The identifier's length is passed explicitly, so it needs no terminator.
        SCOPED_TRACE(std::string(c.ext.id, 2) + " " + std::to_string(c.ext.data.size()));
        Store s;
        Packet p = l16(3);
        p.ext = &c.ext;
        ASSERT_EQ(s.feed(p), 0);
        ReceiverStatistics st {};
        rtp_receiver_statistics(s.r.get(), &st);
        EXPECT_EQ(st.peer_status[1], c.status1);
        EXPECT_EQ(st.peer_status[0], c.status2);
        EXPECT_EQ(st.peer_value, c.peer_value);
        uint8_t received[8];
        // The bytes are fetched as one 64-bit word and then counted if not zero, so the result
        // does not depend on byte order. The row with 20 bytes shows that at most 8 are kept.
        const uint64_t word = initlive_load_lf(s.rec);
        std::memcpy(received, &word, sizeof received);
        int lf = 0;
        for (uint8_t b : received)
            lf += b != 0;
        EXPECT_EQ(lf, c.lf_bytes);
        std::vector<uint8_t> out;
        ASSERT_EQ(s.pop(&out), static_cast<int>(p.payload.size())) << "payload follows the extension";
        EXPECT_EQ(out, p.payload);
    }
}

// MPEG audio has its own header between the RTP part and the audio. With an extension present it
// starts later, so skipping it at a fixed offset would cut the wrong bytes. Seven bytes come back,
// the payload without that header.
TEST(RtpReceiver, MpegPayloadSkipsItsHeaderAfterTheExtension)
{
    Store s;
    Extension br { { 'B', 'R' }, { 0, 1, 0, 2 } };
    Packet p;
    p.pt = 14;
    p.seq = 5;
    p.ext = &br;
    p.payload = { 0xFF, 0xFD, 0x80, 0x00, 1, 2, 3 };
    ASSERT_EQ(s.feed(p), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(s.pop(&out), 7);
    EXPECT_EQ(out, p.payload);
}

// {arrival order of sequence numbers} -> {pop results}: a sequence number, -1 missing, 0 none.
TEST(RtpReceiver, SequenceOrderTable)
{
    struct Case {
        const char* what;
        std::vector<int> arrivals;
        std::vector<int> pops;
    };
    const Case cases[] = {
        { "wrap in order", { 65534, 65535, 0, 1 }, { 65534, 65535, 0, 1, 0 } },
        { "wrap reordered", { 0, 65535, 1, 65534 }, { 65534, 65535, 0, 1, 0 } },
        { "duplicates", { 10, 11, 11, 12, 10 }, { 10, 11, 12, 0 } },
        { "k+5 missing, k+6 waits", { 100, 101, 102, 103, 104, 106 }, { 100, 101, 102, 103, 104, -1, 106, 0 } },
        { "k+5 missing across the wrap", { 65533, 65534, 65535, 0, 1, 3, 4 },
            { 65533, 65534, 65535, 0, 1, -1, 3, 4, 0 } },
        { "two missing", { 1, 2, 3, 4, 5, 8 }, { 1, 2, 3, 4, 5, -1, -1, 8, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        for (int seq : c.arrivals)
            ASSERT_EQ(s.feed(l16(seq)), 0);
        std::vector<int> got;
        // The last expected pop is 0 in each row, which proves that the store is empty and holds
        // no further copy.
        for (size_t i = 0; i < c.pops.size(); ++i) {
            std::vector<uint8_t> out;
            int n = s.pop(&out);
            // The mask undoes the wrap: packet 65535 is marked with 0, and 0 - 1 masked to 16 bits
            // is 65535 again. Packet 0 and an empty store both appear as 0, and their place in the
            // row tells them apart.
            if (n > 0)
                got.push_back((((out[out.size() - 2] << 8) | out.back()) - 1) & 0xFFFF); // last frame = seq + 1
            else
                got.push_back(n);
        }
        EXPECT_EQ(got, c.pops);
    }
}

// Once a pop has reported a packet as missing, its turn is over, and playing it later would put it
// out of order. Packet 26 has not had its turn, so it is still accepted behind the waiting 27's
// back and plays first.
TEST(RtpReceiver, LatePacketAfterAMissingOneIsDropped)
{
    Store s;
    for (int seq : { 20, 21, 22, 23, 24 })
        s.feed(l16(seq));
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(s.pop(), 0);
    s.feed(l16(27));
    EXPECT_EQ(s.pop(), -1); // 25 missing
    s.feed(l16(25)); // late: 25 was given up
    s.feed(l16(26));
    std::vector<uint8_t> out;
    ASSERT_GT(s.pop(&out), 0);
    EXPECT_EQ(out.back(), 27) << "26 plays next";
}

TEST(RtpReceiver, DuplicateWatchCountsCopies)
{
    // A copy counts whether its original still waits or has been played; the count of the
    // watched packet is published when its watch (two seconds of packets) ends.
    Store s;
    s.feed(l16(1)); // the first packet becomes the watched one
    s.feed(l16(1));
    EXPECT_EQ(s.count(), 1);
    ASSERT_GT(s.pop(), 0);
    s.feed(l16(1)); // after its original was played
    for (int seq = 2; seq <= 41; ++seq) // 2 s at the initial 20 packets per second
        s.feed(l16(seq));
    ReceiverStatistics st {};
    rtp_receiver_statistics(s.r.get(), &st);
    EXPECT_EQ(st.copies, 2);
    // Playing out the rest gives any gap the chance to be counted before the statistics are read
    // again.
    while (s.pop() > 0) { }
    rtp_receiver_statistics(s.r.get(), &st);
    EXPECT_EQ(st.sequence_errors, 0) << "a copy is not a sequence error";
}

// With the filter on, the expected SSRC comes from the record. A foreign packet is refused with 5
// and does not enter the store.
TEST(RtpReceiver, SsrcFilter)
{
    Store s;
    rtp_receiver_set_param(s.r.get(), PARAM_SSRC_FILTER, 1);
    s.rec.peer_ssrc = 0x11223344;
    EXPECT_EQ(s.feed(l16(1)), 0);
    EXPECT_EQ(s.feed(l16(2, 0x55667788)), 5);
    EXPECT_EQ(s.count(), 1);
}

// For this type the first packet's SSRC is adopted. Another source is refused until it has sent
// kSsrcSwitchPackets packets, so a single stray cannot cut off a running call, while a peer that
// restarts with a new SSRC is heard after a short time.
TEST(RtpReceiver, SipStraySsrcIsDroppedAndANewStreamTakesOver)
{
    Store s(34);
    for (int seq = 1; seq <= 3; ++seq)
        ASSERT_EQ(s.feed(l16(seq)), 0);
    EXPECT_EQ(s.rec.peer_ssrc, 0x11223344u);
    EXPECT_EQ(s.feed(l16(500, 0xDEADBEEF)), 5) << "one stray packet";
    EXPECT_EQ(s.count(), 3);
    // A packet of the current stream arrives between the stray one and the new stream, and the new
    // stream then needs its full number of packets.
    ASSERT_EQ(s.feed(l16(4)), 0);
    for (int i = 0; i < kSsrcSwitchPackets - 1; ++i)
        EXPECT_EQ(s.feed(l16(900 + i, 0xCAFEF00D)), 5);
    EXPECT_EQ(s.count(), 4);
    EXPECT_EQ(s.feed(l16(900 + kSsrcSwitchPackets - 1, 0xCAFEF00D)), 0) << "the new stream holds";
    EXPECT_EQ(s.rec.peer_ssrc, 0xCAFEF00Du);
    // Only the packet that completed the switch is stored, since the refused ones before it were
    // not kept.
    EXPECT_EQ(s.count(), 1) << "the old stream's packets are gone";
}

// With one packet more than there are slots, the oldest gives way and the count stays at
// kSlotCount. The mark 2 belongs to packet 1.
TEST(RtpReceiver, FullStoreOverwritesThePacketDueNext)
{
    Store s;
    for (int seq = 0; seq < kSlotCount + 1; ++seq)
        ASSERT_EQ(s.feed(l16(seq)), 0);
    EXPECT_EQ(s.count(), kSlotCount);
    std::vector<uint8_t> out;
    ASSERT_GT(s.pop(&out), 0);
    EXPECT_EQ(out.back(), 2) << "packet 0 was overwritten, packet 1 is first";
}

TEST(RtpReceiver, JitterStatisticsFollowArrivalTimes)
{
    // 20 ms packets, every other one late by offset [us]; 100 packets (2 s).
    auto run = [](uint32_t word, uint64_t offset) {
        Store s;
        rtp_receiver_set_param(s.r.get(), PARAM_JITTER, static_cast<int>(word));
        for (int seq = 0; seq < 100; ++seq) {
            // Lateness of every second packet alternates the gaps: with an offset of 5 ms they are
            // 25 and 15 ms, which is a peak-to-peak jitter of 10 ms.
            s.clock.now = 1000000 + uint64_t(seq) * 20000 + (seq % 2 ? offset : 0);
            s.feed(l16(seq));
            // Popping after each arrival keeps the store from filling up over 100 packets.
            s.pop();
        }
        ReceiverStatistics st {};
        rtp_receiver_statistics(s.r.get(), &st);
        return st;
    };
    // The jitter word holds the dynamic maximum in its upper 16 bits and the fixed latency in the
    // lower 16, both in milliseconds, while the jitter and the dynamic latency are reported in
    // microseconds.
    ReceiverStatistics st = run((200u << 16) | 30, 5000);
    EXPECT_EQ(st.sequence_errors, 0);
    EXPECT_NEAR(st.peak_jitter_us, 10000, 1000) << "inter-arrival 25/15 ms";
    EXPECT_EQ(st.fixed_latency_ms, 30);
    EXPECT_EQ(st.dynamic_latency_us, 0) << "peak below the fixed part";

    st = run(10, 15000);
    EXPECT_NEAR(st.peak_jitter_us, 30000, 1000);
    EXPECT_EQ(st.dynamic_latency_us, 0) << "no dynamic maximum";

    st = run((200u << 16) | 10, 15000);
    // A peak of about 30 ms less the fixed 10 ms leaves some 20 ms for the dynamic part, here well
    // under its maximum of 200 ms.
    EXPECT_GE(st.dynamic_latency_us, st.peak_jitter_us - 10000 - 1000);
    EXPECT_LE(st.dynamic_latency_us, 200000);
    EXPECT_GT(st.dynamic_latency_us, 15000);

    // The same arrivals would need 20 ms, but the upper half allows 15.
    st = run((15u << 16) | 10, 15000);
    EXPECT_EQ(st.dynamic_latency_us, 15000) << "held to the dynamic maximum";
}

TEST(RtpReceiver, SequenceErrorsCounted)
{
    Store s;
    for (int seq : { 1, 2, 5, 6 })
        s.feed(l16(seq));
    // The loop runs until 0, not while positive, because a missing packet returns -1 and would end
    // it at the gap. Packets 3 and 4 are lost together and count as one error.
    while (s.pop() != 0) { }
    ReceiverStatistics st {};
    rtp_receiver_statistics(s.r.get(), &st);
    EXPECT_EQ(st.sequence_errors, 1);
}

TEST(RtpReceiver, JitterWordFromOutsideIsClamped)
{
    Store s;
    // Both halves are 0xFFFF. The lower one is cut to kMaxJitterMs, and the upper one is read as
    // signed, which makes it -1. The later 0x7FFF is the largest positive value and is cut to the
    // same limit.
    rtp_receiver_set_param(s.r.get(), PARAM_JITTER, static_cast<int>(0xFFFFFFFFu));
    ReceiverStatistics st {};
    rtp_receiver_statistics(s.r.get(), &st);
    EXPECT_EQ(st.fixed_latency_ms, kMaxJitterMs);
    EXPECT_EQ(rtp_receiver_jitter_word(s.r.get()) >> 16, 0u) << "a negative dynamic maximum is none";
    rtp_receiver_set_param(s.r.get(), PARAM_JITTER, 0x7FFF0000 | 40);
    EXPECT_EQ(rtp_receiver_jitter_word(s.r.get()) >> 16, uint32_t(kMaxJitterMs));
}

// The new state depends on the current one and on the clock, so the order of these calls is part
// of the test. A concealment run is timed from its first call: repeating the state 600 ms later
// turns 2 into 6, and a different state in between starts the timing afresh.
TEST(RtpReceiver, ReceiveStateRules)
{
    Store s;
    EXPECT_EQ(s.rec.state & 7, 1);
    receiver_set_state(s.r.get(), kStateNoInput);
    receiver_set_state(s.r.get(), kStateIdle);
    EXPECT_EQ(s.rec.state & 7, 4) << "idle does not replace no-input";
    receiver_set_state(s.r.get(), kStateConcealing);
    EXPECT_EQ(s.rec.state & 7, 2);
    s.clock.now += 600000;
    receiver_set_state(s.r.get(), kStateConcealing);
    EXPECT_EQ(s.rec.state & 7, 6) << "concealing for more than 500 ms";
    receiver_set_state(s.r.get(), kStateBuffering);
    receiver_set_state(s.r.get(), kStateConcealing);
    EXPECT_EQ(s.rec.state & 7, 2) << "buffering ended the concealment run";
}

TEST(RtpReceiver, VideoRate)
{
    Store s;
    std::vector<uint8_t> pkt(1012, 0);
    for (int i = 0; i < 100; ++i)
        receiver_count_video_bytes(s.r.get(), pkt.data(), static_cast<int>(pkt.size()));
    // Moves the clock past the measuring interval, so that the next valid packet publishes the
    // rate. That packet is included, which gives 101 x 1012 x 8 / 1000 = 817. The 11-byte one must
    // neither be counted nor trigger the publishing.
    s.clock.now += 1000001 + 1000000;
    receiver_count_video_bytes(s.r.get(), pkt.data(), 11); // too short: ignored
    receiver_count_video_bytes(s.r.get(), pkt.data(), static_cast<int>(pkt.size()));
    EXPECT_EQ(s.rec.received_video_rate, 101 * 1012 * 8 / 1000);
}
