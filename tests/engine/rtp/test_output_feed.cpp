// The output side fed by the engine's pull thread: received packets reach the device callback
// decoded, and the callback neither decodes nor waits for the receiver's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "engine/audio.h"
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

// When the pull thread looks again with no packet to wake it: never by time while the device is
// quiet (its next call rings the thread); while it calls, where the jitter buffer wants a look.
TEST(PullSleep, LooksWhileTheDeviceCallsAndNeverWhileItIsQuiet)
{
    constexpr PullLook at_call { kPullIdleUs, true };
    struct Case {
        FeedLook want;
        int queued_frames;
        int device_frames;
        int rate;
        int64_t since_call_us;
        PullLook look;
    } cases[] = {
        { FeedLook::BeforeShort, 0, 0, 48000, 0, at_call }, // the device never called
        { FeedLook::BeforeShort, 0, 128, 48000, -1, at_call },
        { FeedLook::BeforeShort, 0, 128, 0, 0, at_call },
        { FeedLook::BeforeShort, 0, 480, 48000, 100001, at_call }, // stopped
        { FeedLook::BeforeShort, 0, 128, 48000, 100001, at_call },
        { FeedLook::BeforeShort, 0, 4800, 48000, 800001, at_call }, // stopped after eight missed calls
        { FeedLook::OnPacket, 0, 128, 48000, 0, { kPullIdleUs, false } }, // only a packet helps
        { FeedLook::AtCall, 960, 480, 48000, 0, at_call }, // a start waits for the periods
        // Playing: each call; periods shorter than the lead need nothing more.
        { FeedLook::BeforeShort, 0, 128, 48000, 0, at_call },
        { FeedLook::BeforeShort, 256, 128, 48000, 1000, at_call },
        { FeedLook::BeforeShort, 0, 128, 48000, 3000, at_call }, // the call is late
        // Longer periods: also the lead before the next call when the queue is short for it.
        { FeedLook::BeforeShort, 0, 480, 48000, 0, { 6000, true } },
        { FeedLook::BeforeShort, 500, 480, 48000, 2000, at_call }, // enough for the next call
        { FeedLook::BeforeShort, 0, 480, 48000, 7000, at_call }, // the window is open
        { FeedLook::BeforeShort, 0, 480, 48000, 80000, at_call }, // late, but not yet stopped
        { FeedLook::BeforeShort, 0, 4800, 48000, 50000, { 46000, true } },
        { FeedLook::BeforeShort, 9600, 4800, 48000, 500000, at_call },
    };
    for (const Case& c : cases) {
        const PullLook got = pull_next_look(c.want, c.queued_frames, c.device_frames, c.rate, c.since_call_us);
        EXPECT_TRUE(got == c.look) << int(c.want) << ", " << c.queued_frames << " frames queued, " << c.device_frames
                                   << " frames, " << c.since_call_us << " us after the call: " << got.sleep_us
                                   << " us, at the call " << got.at_call;
    }
}

// A packet wakes the pull thread unless the thread waits for the device's next call and the
// queue serves that call.
TEST(PullSleep, PacketRingsOnlyWhenTheQueueDoesNotServeTheNextCall)
{
    struct Case {
        bool waits_for_call;
        int queued_frames;
        int device_frames;
        int64_t since_call_us;
        bool rings;
    } cases[] = {
        { false, 1000, 128, 0, true }, // the thread waits for a packet
        { true, 1000, 0, 0, true }, // the device never called
        { true, 1000, 128, -1, true }, { true, 127, 128, 1000, true }, // the next call needs it
        { true, 0, 480, 2000, true }, // a long period: the block is due before the next call
        { true, 128, 128, 1000, false }, // what is queued plays the next call
        { true, 384, 128, 2500, false }, { true, 960, 480, 9000, false },
        { true, 384, 128, 99000, false }, // late, but not yet stopped
        { true, 384, 128, 200000, true }, // the device stopped calling
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            packet_rings_pull(c.waits_for_call, c.queued_frames, c.device_frames, 48000, c.since_call_us), c.rings)
            << c.waits_for_call << ", " << c.queued_frames << " frames queued, " << c.device_frames << " frames, "
            << c.since_call_us << " us after the call";
}

// An engine with no call sleeps, not even once a second.
TEST(PullThread, IdleEngineDoesNotWake)
{
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    LiveEngine* e = h.engine.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint32_t started = e->pull_wakeups.load();
    EXPECT_LE(started, 1u) << "an idle engine woke on a timer";
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(e->pull_wakeups.load(), started) << "an idle engine woke on a timer";
    livelib_end(&h);
}

// With a call, the thread wakes for each packet and looks while the device calls, and sleeps
// again when the device stops calling.
TEST_F(Feed, PullThreadWakesPerPacketAndWhileTheDeviceCalls)
{
    LiveEngine* e = h.engine.load();
    auto settle = [&] {
        // Whatever woke it has been handled once the count stands still for a while.
        for (uint32_t before = ~0u; before != e->pull_wakeups.load();) {
            before = e->pull_wakeups.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return e->pull_wakeups.load();
    };
    const uint32_t start = settle();
    // Packets with no device calling: one wake-up each at most.
    for (int seq = 0; seq < 10; ++seq) {
        send(seq);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint32_t after_packets = settle();
    EXPECT_LE(after_packets - start, 10u);
    EXPECT_GE(after_packets - start, 1u);

    // Device blocks of 10 ms for 200 ms: the thread looks while the device calls.
    const auto t0 = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 20; ++tick) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * tick));
        play();
    }
    // The last call rang the thread; its wake-up counts once the thread has run. Rings that come
    // while the thread has not run yet (a busy machine) are one wake-up.
    for (int i = 0; i < 200 && e->pull_wakeups.load() - after_packets < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t during = e->pull_wakeups.load() - after_packets;
    EXPECT_GE(during, 1u) << "the thread looks while the device calls";
    EXPECT_LE(during, 400u);
    // The device stopped: looks for a hundred milliseconds more at most, then it sleeps.
    const uint32_t stopped = settle();
    std::printf("wake-ups: %u for 10 packets, %u for 20 device blocks, %u after\n", after_packets - start, during,
        stopped - after_packets - during);
    EXPECT_LE(stopped - after_packets - during, 150u);
}

// During a steady stream the thread wakes for each packet and about once a device period
// besides, not on a clock of its own; the stream plays throughout. Counted, not timed: under
// load fewer calls and packets come, and the wake-ups go with them.
TEST_F(Feed, PullThreadWakesAtThePacketAndBlockRate)
{
    LiveEngine* e = h.engine.load();
    const auto t0 = std::chrono::steady_clock::now();
    int seq = 0, full = 0;
    uint32_t before = 0;
    int packets_counted = 0, blocks_counted = 0;
    // Packets every 20 ms, 480-frame device blocks every 10 ms; counted from the second second.
    for (int tick = 0; tick < 300; ++tick) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * tick));
        if (tick == 100)
            before = e->pull_wakeups.load();
        if (tick % 2 == 0) {
            send(seq++);
            packets_counted += tick >= 100;
        }
        const bool played = play();
        if (tick >= 100) {
            ++blocks_counted;
            full += played;
        }
    }
    const uint32_t woke = e->pull_wakeups.load() - before;
    std::printf("wake-ups: %u for %d packets and %d device blocks\n", woke, packets_counted, blocks_counted);
    EXPECT_GE(woke, uint32_t(packets_counted / 2)) << "packets ring the thread";
    // A look may find a late call not yet made and look once more.
    EXPECT_LE(woke, uint32_t(packets_counted + 2 * blocks_counted)) << "the thread woke on a clock of its own";
    EXPECT_GE(full, blocks_counted / 2) << "the stream plays";
}

// The device's latency reaches the record when the device starts, after the connection was set
// up; the format handed over then carries it to the jitter buffer even when the rate and the
// channels stay, so it decodes ahead by the device's period rather than by the default.
TEST_F(Feed, DeviceLatencyReachesTheJitterBufferWithTheFormat)
{
    RtpReceiver* r = h.engine.load()->receiver;
    ASSERT_NE(r, nullptr);
    auto target = [&] {
        std::lock_guard<std::mutex> g(r->packet_lock);
        return r->jb.output_target();
    };
    ASSERT_EQ(rec.output_latency, 80);
    send(0);
    EXPECT_EQ(target(), 3) << "20 ms packets, 40 ms of device period: three blocks ahead";
    rec.output_latency = 5;
    const AudioDeviceFormat same { 48000, 2, 48000, 2 };
    livelib_set_audio_format(&h, &same);
    // The targets follow with the next packet decoded.
    int got = 0;
    for (int seq = 1; seq < 100 && (got = target()) != 2; ++seq) {
        send(seq);
        play();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, 2) << "a 5 ms device needs one block and the next";
}
