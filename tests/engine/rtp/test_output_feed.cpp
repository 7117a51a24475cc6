// The output side fed by the engine's pull thread: received packets reach the device callback
// decoded, and the callback neither decodes nor waits for the receiver's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/rtp/receiver.h"
#include "engine/tables.h"

namespace
{

// L16 stereo 48 kHz in payload type 22, 20 ms, every sample v.
std::vector<uint8_t> datagram(int seq, int16_t v)
{
    const int frames = 960;
    std::vector<uint8_t> d(13 + size_t(frames) * 4, 0);
    d[0] = 0x80;
    d[1] = 22;
    d[2] = uint8_t(seq >> 8);
    d[3] = uint8_t(seq);
    d[4] = uint8_t(seq * frames >> 24);
    d[8] = 0x55;
    d[12] = 0xC9;
    for (int i = 0; i < frames * 2; ++i) {
        d[13 + 2 * i] = uint8_t(v >> 8);
        d[14 + 2 * i] = uint8_t(v);
    }
    return d;
}

struct Feed : ::testing::Test {
    LiveLibHandle h;
    initlive rec;
    void SetUp() override
    {
        initlive_defaults(rec);
        rec.connection_type = CONN_RTP;
        rec.codec = CODEC_L16;
        rec.channels = rec.input_channels = rec.output_channels = 2;
        rec.sample_rate = rec.input_rate = rec.output_rate = 48000;
        rec.jitter = 60;
        ASSERT_EQ(livelib_start(&h), &h);
        ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    }
    void TearDown() override { livelib_end(&h); }
    void send(int seq)
    {
        auto d = datagram(seq, 0x2000);
        livelib_receive_datagram(&h, d.data(), int(d.size()));
    }
    // One device block of 480 frames: true when it carried received audio throughout.
    bool play()
    {
        std::vector<int32_t> out(2 * 480);
        const int32_t* copy = livelib_audio_output(&h, out.data(), 480);
        if (!copy)
            return false;
        for (int i = 0; i < 2 * 480; ++i)
            if (copy[i] != 0x20000000)
                return false;
        return true;
    }
};

} // namespace

TEST_F(Feed, PacketsReachTheCallbackDecodedAndItNeverWaitsForTheReceiver)
{
    // Packets every 20 ms, a device block every 10 ms, on the wall clock.
    const auto start = std::chrono::steady_clock::now();
    int seq = 0, full = 0, blocks = 0;
    for (int tick = 0; tick < 60; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
        if (tick % 2 == 0)
            send(seq++);
        if (tick >= 20) {
            ++blocks;
            full += play();
        } else {
            play();
        }
    }
    // Loose: the machine may be busy, but the stream must come through.
    EXPECT_GE(full, blocks / 2) << "received audio plays once the buffer is filled";

    // With the receiver's lock held elsewhere (the datagram thread decoding, say), the device
    // callback still returns at once and plays what is queued.
    RtpReceiver* r = h.engine.load()->receiver;
    ASSERT_NE(r, nullptr);
    std::unique_lock<std::mutex> held(r->packet_lock);
    auto callback = std::async(std::launch::async, [&] {
        int played = 0;
        for (int i = 0; i < 4; ++i) // 40 ms: across the end of a decoded block
            played += play();
        return played >= 2;
    });
    const bool returned = callback.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(returned) << "the device callback waited for the receiver's lock";
    EXPECT_TRUE(callback.get()) << "queued audio played meanwhile";
}
