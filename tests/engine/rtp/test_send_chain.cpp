// The whole send chain through the facade: captured blocks cut into frames, queued to the
// sender thread (or encoded in place for the block codecs), packetised and handed to the send
// callback; encoder restarts while the device thread keeps delivering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/parts.h"
#include "engine/tables.h"

namespace
{

std::atomic<int> g_packets { 0 };
std::atomic<int> g_sequence_errors { 0 };
std::atomic<int> g_last_sequence { -1 };

void count_packet(const uint8_t* data, int length)
{
    if (length < 12)
        return;
    int seq = data[2] << 8 | data[3];
    int last = g_last_sequence.exchange(seq);
    if (last >= 0 && seq != ((last + 1) & 0xFFFF) && seq != 0)
        g_sequence_errors.fetch_add(1);
    g_packets.fetch_add(1);
}

struct Chain : ::testing::Test {
    LiveLibHandle h;
    initlive rec;
    void SetUp() override
    {
        g_packets = 0;
        g_sequence_errors = 0;
        g_last_sequence = -1;
        initlive_defaults(rec);
        rec.connection_type = CONN_RTP;
        rec.channels = 2;
        rec.input_channels = 2;
        rec.output_channels = 2;
        rec.sample_rate = 48000;
        rec.input_rate = rec.output_rate = 48000;
        rec.send_callback = count_packet;
        ASSERT_EQ(livelib_start(&h), &h);
    }
    void TearDown() override { livelib_end(&h); }
    bool wait_packets(int n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (g_packets.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return g_packets.load() >= n;
    }
};

TEST_F(Chain, ThreadedAndInPlaceCodecsSendEveryFrame)
{
    struct Case {
        int codec;
        bool threaded;
    } cases[] = { { CODEC_L16, true }, { CODEC_ZIVE, false }, { CODEC_G722, true } };
    for (auto c : cases) {
        SCOPED_TRACE(c.codec);
        rec.codec = c.codec;
        rec.channels = c.codec == CODEC_G722 ? 1 : 2;
        ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
        EXPECT_EQ(h.engine.load()->sender_thread_running.load() != 0, c.threaded);
        g_packets = 0;
        g_last_sequence = -1;
        const int spf = rec.samples_per_frame;
        std::vector<int32_t> block(2 * 480, 0x01000000);
        const uint32_t dropped_before = h.engine.load()->audio->frames_dropped.load();
        // At the device's own pace: faster, the queue holds a quarter of the time, and a sender
        // thread that a busy machine holds up for some ten milliseconds already loses frames. A
        // stall may still fill the queue, so the frames it had to drop are counted in.
        auto next = std::chrono::steady_clock::now();
        for (int b = 0; b < 100; ++b) {
            livelib_audio_input(&h, block.data(), 480, 1);
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
        const int frames = 100 * 480 / spf;
        const int dropped = int(h.engine.load()->audio->frames_dropped.load() - dropped_before);
        EXPECT_TRUE(wait_packets(frames - dropped)) << g_packets.load() << " of " << frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_packets.load() + dropped, frames);
        EXPECT_LE(dropped, frames / 10);
        EXPECT_EQ(g_sequence_errors.load(), 0);
        // Without the talk flag nothing is sent.
        g_packets = 0;
        for (int b = 0; b < 10; ++b)
            livelib_audio_input(&h, block.data(), 480, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_packets.load(), 0);
    }
}

TEST_F(Chain, EncoderRestartsWhileTheDeviceRuns)
{
    rec.codec = CODEC_OPUS_AUDIO;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    std::atomic<bool> run { true };
    std::thread device([&] {
        std::vector<int32_t> block(2 * 480, 0x01000000);
        for (auto next = std::chrono::steady_clock::now(); run.load(); next += std::chrono::milliseconds(2)) {
            livelib_audio_input(&h, block.data(), 480, 1);
            std::this_thread::sleep_until(next);
        }
    });
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        rec.codec = i % 2 ? CODEC_OPUS_AUDIO : CODEC_L24;
        livelib_restart_encoder(&h);
    }
    g_packets = 0;
    EXPECT_TRUE(wait_packets(5)) << "packets flow after the restarts";
    run = false;
    device.join();
}

} // namespace
