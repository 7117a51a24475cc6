// Device and datagram threads keep calling in while the controller starts, sets up, restarts
// and ends the engine in a loop. Run under ThreadSanitizer and AddressSanitizer: no entry may
// touch a part or buffer while it is replaced or freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/livelib.h"
#include "fakeparts.h"

TEST(EngineGate, EntriesDuringSetUpRestartAndEnd)
{
    LiveLibHandle h;
    std::atomic<bool> stop { false };
    std::atomic<long> inputs { 0 }, outputs { 0 };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::vector<int32_t> block(256 * 2, 1000);
        while (!stop.load())
            if (livelib_audio_input(&h, block.data(), 256, 1))
                ++inputs;
    });
    threads.emplace_back([&] {
        std::vector<int32_t> block(256 * 2);
        while (!stop.load())
            if (livelib_audio_output(&h, block.data(), 256))
                ++outputs;
    });
    threads.emplace_back([&] {
        uint8_t packet[200] = { 0x80, 97 };
        while (!stop.load()) {
            livelib_receive_datagram(&h, packet, sizeof packet);
            livelib_count_video_bytes(&h, packet, sizeof packet);
        }
    });

    const int types[] = { 32, 34, 42, 2, 38 };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int rounds = 0;
    initlive rec; // outlives every engine call
    // Runs a second at least, and on until the other threads got in (bounded for a loaded machine).
    auto hard_stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto entered = [&] { return inputs.load() + outputs.load() > 0 && fake().datagrams.load() > 0; };
    while ((std::chrono::steady_clock::now() < until || rounds < 5 || !entered())
        && std::chrono::steady_clock::now() < hard_stop) {
        initlive_defaults(rec);
        rec.connection_type = types[rounds % 5];
        rec.codec = 22;
        rec.channels = 2;
        ASSERT_EQ(livelib_start(&h), &h);
        livelib_set_param(&h, 10, rounds & 1); // the pull thread too, every other round
        ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
        livelib_set_param(&h, 17, 1);
        livelib_connect_on(&h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the other threads in
        for (int i = 0; i < 3; ++i) {
            livelib_restart_sender(&h);
            livelib_restart_encoder(&h);
            livelib_restart_decoder(&h);
            ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
        }
        livelib_connect_off(&h);
        livelib_end(&h);
        if (rounds % 3 == 0)
            livelib_end(&h);
        ++rounds;
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(fake().live_parts, 0);
    EXPECT_GT(inputs.load() + outputs.load(), 0);
    EXPECT_GT(fake().datagrams.load(), 0);
}
