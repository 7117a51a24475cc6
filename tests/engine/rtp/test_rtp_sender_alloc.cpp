// Encoding a frame and sending its packet allocate nothing, for every codec family.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "common/alloc_counter.h"
#include "engine/tables.h"
#include "sender_fixture.h"

namespace
{
// The send callback is a lambda without captures, so its counter needs static storage to be
// reachable.
std::atomic<int> g_sent { 0 };
}

using namespace rtp_test;

TEST(RtpSenderAlloc, EncodingAllocatesNothing)
{
    struct Case {
        int codec, channels, rate, input_rate, type;
    } cases[] = {
        { CODEC_MP2, 2, 48000, 48000, 32 },
        { CODEC_AAC_LC, 2, 48000, 48000, 34 },
        { CODEC_AAC_HE, 2, 48000, 48000, 32 },
        { CODEC_OPUS_AUDIO, 2, 48000, 48000, 32 },
        { CODEC_G722, 1, 48000, 44100, 32 },
        { CODEC_G711U, 1, 48000, 48000, 32 },
        { CODEC_L24, 2, 48000, 48000, 32 },
        { CODEC_ZIVE, 2, 48000, 48000, 32 },
        { CODEC_ZIVE24_SURR, 8, 48000, 48000, 32 },
        { CODEC_ZIVE_S, 1, 48000, 48000, 32 },
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.codec);
        SenderFixture f;
        initlive r = make_record(c.codec, c.channels, c.rate, c.type);
        r.input_rate = c.input_rate;
        r.frames_per_packet = 2;
        rtp_sender_set_param(f.s, 18, 60);
        r.send_callback = [](const uint8_t*, int) { g_sent.fetch_add(1); };
        ASSERT_EQ(f.init(r), 0);
        f.send(r, 2); // encoder delay lines fill
        // Packets sent during warm-up are dropped from the count, so the final check speaks for
        // the measured blocks alone.
        g_sent = 0;
        long news;
        {
            alloc_counter::Scope allocations;
            // With two frames per packet a single block need not complete a packet; ten blocks
            // take the loop through packet sending as well as encoding.
            for (int i = 0; i < 10; ++i)
                rtp_sender_encode_block(f.s, f.block.data());
            news = allocations.count();
        }
        EXPECT_EQ(news, 0);
        // Without this check a sender that emitted nothing would also pass with zero allocations.
        EXPECT_GT(g_sent.load(), 0);
    }
}
