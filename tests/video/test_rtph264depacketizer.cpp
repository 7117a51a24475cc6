// The depacketiser on hand-made packets: header forms, the three payload forms it takes,
// bounds, reordering, loss counting and a sender that starts again.

#include "video/rtph264depacketizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Collector {
    std::vector<Bytes> units;
    std::vector<uint32_t> stamps;
    std::vector<bool> ends;
    int rate = 0;
    RtpH264Depacketizer d { [this](const uint8_t* u, int n, uint32_t t, bool last) {
                               ends.push_back(last);
                               units.emplace_back(u, u + n);
                               stamps.push_back(t);
                           },
        [this] { return rate; } };
    void push(const Bytes& p) { d.processRtpPacket(p.data(), int(p.size())); }
};

Bytes rtp(int seq, uint32_t ts, const Bytes& payload, bool marker = true, int csrc = 0, int extWords = -1, int pad = 0)
{
    Bytes p { uint8_t(0x80 | csrc | (extWords >= 0 ? 0x10 : 0) | (pad ? 0x20 : 0)), uint8_t((marker ? 0x80 : 0) | 96),
        uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 1, 2, 3,
        4 };
    for (int i = 0; i < csrc * 4; ++i)
        p.push_back(0xCC);
    if (extWords >= 0) {
        p.insert(p.end(), { 0xBE, 0xDE, uint8_t(extWords >> 8), uint8_t(extWords) });
        for (int i = 0; i < extWords * 4; ++i)
            p.push_back(0xEE);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    for (int i = 0; i < pad; ++i)
        p.push_back(i == pad - 1 ? uint8_t(pad) : 0);
    return p;
}

Bytes slice(int tag)
{
    return { 0x65, 0x88, uint8_t(tag), uint8_t(tag), uint8_t(tag) };
}

} // namespace

TEST(RtpH264Depacketizer, HeaderFormsAreSkippedAndMalformedOnesDropped)
{
    struct Case {
        const char* name;
        Bytes packet;
        bool unit;
    };
    const Case cases[] = {
        { "plain", rtp(1, 90, slice(1)), true },
        { "two CSRCs", rtp(1, 90, slice(1), true, 2), true },
        { "extension", rtp(1, 90, slice(1), true, 0, 2), true },
        { "padding", rtp(1, 90, slice(1), true, 0, -1, 3), true },
        { "all three", rtp(1, 90, slice(1), true, 1, 1, 4), true },
        { "version 1",
            [] {
                Bytes p = rtp(1, 90, slice(1));
                p[0] = 0x40;
                return p;
            }(),
            false },
        { "short header", Bytes { 0x80, 0x60, 0, 1 }, false },
        { "CSRCs past end",
            [] {
                Bytes p = rtp(1, 90, {});
                p[0] = 0x8F;
                p.push_back(0x65);
                return p;
            }(),
            false },
        { "extension past end",
            [] {
                Bytes p = rtp(1, 90, { 0x65 }, true, 0, 0);
                p[15] = 0xFF;
                return p;
            }(),
            false },
        { "padding over all",
            [] {
                Bytes p = rtp(1, 90, slice(1), true, 0, -1, 1);
                p.back() = 200;
                return p;
            }(),
            false },
        { "padding zero",
            [] {
                Bytes p = rtp(1, 90, slice(1), true, 0, -1, 1);
                p.back() = 0;
                return p;
            }(),
            false },
        { "no payload", rtp(1, 90, {}), false },
    };
    for (const Case& c : cases) {
        Collector col;
        col.push(c.packet);
        ASSERT_EQ(col.units.size(), c.unit ? 1u : 0u) << c.name;
        if (c.unit)
            EXPECT_EQ(col.units[0], slice(1)) << c.name;
    }
}

TEST(RtpH264Depacketizer, StapAIsUnpackedAndBoundedByItsPacket)
{
    Collector col;
    // SPS (3 bytes) and PPS (2 bytes) aggregated, then a unit claiming more than is left.
    col.push(rtp(1, 90, { 0x18, 0, 3, 0x67, 0x42, 0x00, 0, 2, 0x68, 0xCE, 0, 9, 0x65 }));
    ASSERT_EQ(col.units.size(), 2u);
    EXPECT_EQ(col.units[0], (Bytes { 0x67, 0x42, 0x00 }));
    EXPECT_EQ(col.units[1], (Bytes { 0x68, 0xCE }));
    EXPECT_EQ(col.ends, (std::vector<bool> { false, false })) << "the broken third unit ends nothing";
    col.push(rtp(2, 90, { 0x18, 0, 1, 0x06, 0, 2, 0x65, 0x88 }));
    EXPECT_EQ(col.ends, (std::vector<bool> { false, false, false, true })) << "the marker ends the last unit";
}

TEST(RtpH264Depacketizer, FuAFragmentsJoinAndBrokenOnesAreDropped)
{
    Collector col;
    col.push(rtp(1, 90, { 0x7C, 0x85, 1, 2 }, false)); // start, NRI 3, type 5
    col.push(rtp(2, 90, { 0x7C, 0x05, 3 }, false));
    col.push(rtp(3, 90, { 0x7C, 0x45, 4, 5 }, true));
    ASSERT_EQ(col.units.size(), 1u);
    EXPECT_EQ(col.units[0], (Bytes { 0x65, 1, 2, 3, 4, 5 }));
    EXPECT_TRUE(col.ends[0]);

    // An end without its start, a too-short FU-A and a fragment set cut by a timestamp change.
    col.push(rtp(4, 180, { 0x7C, 0x45, 9 }));
    col.push(rtp(5, 270, { 0x7C }));
    col.push(rtp(6, 360, { 0x7C, 0x85, 1 }, false));
    col.push(rtp(7, 450, { 0x7C, 0x45, 2 }));
    EXPECT_EQ(col.units.size(), 1u);

    // A unit that would grow past the assembly buffer is dropped, and the next one is whole.
    Bytes big(1500, 0x11);
    big[0] = 0x7C;
    big[1] = 0x85;
    int seq = 8;
    col.push(rtp(seq++, 540, big, false));
    big[1] = 0x05;
    for (int i = 0; i < RtpH264Depacketizer::kNalBytes / 1498 + 2; ++i)
        col.push(rtp(seq++, 540, big, false));
    big[1] = 0x45;
    col.push(rtp(seq++, 540, big, true));
    EXPECT_EQ(col.units.size(), 1u);
    col.push(rtp(seq++, 630, slice(7)));
    ASSERT_EQ(col.units.size(), 2u);
    EXPECT_EQ(col.units[1], slice(7));
}

TEST(RtpH264Depacketizer, ReordersWrapsAndGivesUpAGapAfterElevenStored)
{
    Collector col;
    col.push(rtp(65534, 90, slice(1)));
    col.push(rtp(0, 270, slice(3))); // ahead: stored
    col.push(rtp(65535, 180, slice(2))); // fills the gap, 0 follows from the store
    ASSERT_EQ(col.units.size(), 3u);
    EXPECT_EQ(col.stamps, (std::vector<uint32_t> { 90, 180, 270 }));
    col.push(rtp(65000, 999, slice(9))); // older: dropped
    col.push(rtp(0, 270, slice(3))); // repeat: dropped
    EXPECT_EQ(col.units.size(), 3u);

    // 2 is missing; 3..12 wait, the eleventh stored (13) lets 3 through and the rest follow.
    for (int s = 1; s <= 12; ++s)
        if (s != 2)
            col.push(rtp(s, 90u * uint32_t(s), slice(s)));
    EXPECT_EQ(col.units.size(), 4u) << "1 then nothing while the gap may still fill";
    EXPECT_EQ(col.d.storedCount(), 10);
    col.push(rtp(13, 90u * 13, slice(13)));
    ASSERT_EQ(col.units.size(), 15u);
    EXPECT_EQ(col.units.back(), slice(13));
    EXPECT_EQ(col.d.storedCount(), 0);

    // A duplicate in the store is freed once its first copy is taken.
    col.push(rtp(15, 1500, slice(15)));
    col.push(rtp(15, 1500, slice(15)));
    col.push(rtp(14, 1400, slice(14)));
    EXPECT_EQ(col.units.size(), 17u);
    EXPECT_EQ(col.d.storedCount(), 0);
}

TEST(RtpH264Depacketizer, AGapNeverStallsTheStore)
{
    Collector col;
    col.push(rtp(0, 0, slice(0)));
    // 1 never comes: the give-up rule takes the others in order long before the store is full,
    // and every one of them is handed on once.
    for (int s = 2; s < 2 + 3 * RtpH264Depacketizer::kSlots; ++s)
        col.push(rtp(s, 90u * uint32_t(s), slice(s & 0xFF)));
    EXPECT_LE(col.d.storedCount(), RtpH264Depacketizer::kSlots);
    EXPECT_EQ(col.units.size(), size_t(3 * RtpH264Depacketizer::kSlots) + 1);
}

TEST(RtpH264Depacketizer, CountsLostFramesFromTimestampGaps)
{
    struct Case {
        int rate;
        uint32_t gap;
        uint32_t lost;
    };
    // A jump of just under 2^31 ticks must not overflow the sum (it once counted ~4.29e9); one
    // past it reads as a step back and counts nothing.
    const Case cases[] = { { 30, 3000, 0 }, { 30, 9000, 2 }, { 30, 7400, 1 }, { 0, 9000, 0 },
        { 30, 0x7FFFFF00u, 715827 }, { 1, 0x7FFFFFFFu, 23860 }, { 30, 0x80000100u, 0 } };
    for (const Case& c : cases) {
        Collector col;
        col.rate = c.rate;
        col.push(rtp(1, 1000, slice(1)));
        col.push(rtp(2, 1000 + c.gap, slice(2)));
        EXPECT_EQ(col.d.lostFrames(), c.lost) << c.rate << " fps, gap " << c.gap;
    }
}

namespace
{

Bytes withSsrc(Bytes p, uint32_t ssrc)
{
    for (int i = 0; i < 4; ++i)
        p[size_t(8 + i)] = uint8_t(ssrc >> (24 - 8 * i));
    return p;
}

} // namespace

TEST(RtpH264Depacketizer, ASenderThatStartsAgainIsANewStream)
{
    constexpr uint32_t kOld = 0x01020304;
    const struct {
        const char* what;
        uint32_t ssrc;
        int sequence;
        size_t units; // of the two packets that follow the old stream
    } cases[] = {
        { "a new SSRC, lower sequence numbers", 0xABCDEF01, 100, 2 },
        { "a new SSRC, the next sequence number", 0xABCDEF01, 40010, 2 },
        { "the same SSRC, far behind", kOld, 100, 2 },
        { "the same SSRC, far ahead", kOld, 50000, 2 },
        { "the same SSRC, a gap ahead: waits for the gap", kOld, 40020, 0 },
        { "the same SSRC, just behind: late copies", kOld, 39990, 0 },
    };
    for (const auto& c : cases) {
        Collector col;
        col.rate = 25;
        for (int i = 0; i < 10; ++i)
            col.push(withSsrc(rtp(40000 + i, 1000u + 3600u * uint32_t(i), slice(i)), kOld));
        ASSERT_EQ(col.units.size(), 10u) << c.what;
        col.push(withSsrc(rtp(c.sequence, 7, slice(100)), c.ssrc));
        col.push(withSsrc(rtp((c.sequence + 1) & 0xFFFF, 3607, slice(101)), c.ssrc));
        ASSERT_EQ(col.units.size(), 10 + c.units) << c.what;
        if (c.units == 2) {
            EXPECT_EQ(col.units[10], slice(100)) << c.what;
            EXPECT_EQ(col.units[11], slice(101)) << c.what;
            EXPECT_EQ(col.d.lostFrames(), 0u) << c.what << ": the new stamps are no gap";
        }
    }

    // One stray packet far from the stream changes nothing; the stream goes on.
    Collector col;
    for (int i = 0; i < 5; ++i)
        col.push(rtp(40000 + i, 3600u * uint32_t(i), slice(i)));
    col.push(rtp(100, 7, slice(100)));
    col.push(rtp(40005, 3600u * 5, slice(5)));
    col.push(rtp(40006, 3600u * 6, slice(6)));
    ASSERT_EQ(col.units.size(), 7u);
    EXPECT_EQ(col.units.back(), slice(6));

    // RTCP on the same port (a sender report) is no packet of the stream, nor a new stream: a
    // unit in fragments around it is whole.
    const Bytes report { 0x80, 200, 0, 6, 0xAB, 0xCD, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0 };
    col.push(rtp(40007, 3600u * 7, { 0x7C, 0x85, 1 }, false));
    col.push(report);
    col.push(rtp(40008, 3600u * 7, { 0x7C, 0x45, 2 }, true));
    ASSERT_EQ(col.units.size(), 8u);
    EXPECT_EQ(col.units.back(), (Bytes { 0x65, 1, 2 }));
}
