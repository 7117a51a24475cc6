// Device and datagram threads keep calling in while the controller starts, sets up, restarts
// and ends the engine in a loop. Run under ThreadSanitizer and AddressSanitizer: no entry may
// touch a part or buffer while it is replaced or freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/livelib.h"
#include "engine/soundfile/playlist.h"
#include "engine/soundfile/publisher.h"
#include "engine/soundfile/sftest.h"
#include "fakeparts.h"

namespace
{

constexpr int kFrames = 256; // two-channel frames per device block

// A device thread handing the engine blocks of one sample value until stop; counts those taken.
std::thread inputDevice(LiveLibHandle& h, const std::atomic<bool>& stop, std::atomic<long>& taken, int32_t sample)
{
    return std::thread([&h, &stop, &taken, sample] {
        std::vector<int32_t> block(kFrames * 2, sample);
        while (!stop.load())
            if (livelib_audio_input(&h, block.data(), kFrames, 1))
                ++taken;
    });
}

// A device thread asking the engine for blocks until stop; counts those written.
std::thread outputDevice(LiveLibHandle& h, const std::atomic<bool>& stop, std::atomic<long>& written)
{
    return std::thread([&h, &stop, &written] {
        std::vector<int32_t> block(kFrames * 2);
        while (!stop.load())
            if (livelib_audio_output(&h, block.data(), kFrames))
                ++written;
    });
}

} // namespace

TEST(EngineGate, EntriesDuringSetUpRestartAndEnd)
{
    LiveLibHandle h;
    std::atomic<bool> stop { false };
    std::atomic<long> inputs { 0 }, outputs { 0 };
    std::vector<std::thread> threads;
    threads.push_back(inputDevice(h, stop, inputs, 1000));
    threads.push_back(outputDevice(h, stop, outputs));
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

// The file player is opened again and again, enabled and fed by the play timer while both
// device threads render it: the player's pointer and ring change only while they are kept out.
TEST(EngineGate, PlayerOpenedWhileDevicesRender)
{
    sftest::TempDir dir;
    std::vector<uint8_t> data;
    for (int n = 0; n < 48000; ++n)
        sftest::put16(data, uint16_t(n * 7));
    std::vector<uint8_t> chunks;
    sftest::chunk(chunks, "fmt ", sftest::fmt_payload(1, 1, 48000, 16));
    sftest::chunk(chunks, "data", data);
    const std::string path = dir / "ramp.wav";
    sftest::write_bytes(path, sftest::riff(chunks));
    PlaylistItem item;
    item.set_path(path.c_str());

    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    rec.channels = 2;
    rec.input_channels = 2;
    rec.output_channels = 2;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    std::atomic<bool> stop { false };
    std::atomic<long> inputs { 0 }, outputs { 0 };
    std::thread input = inputDevice(h, stop, inputs, 1000);
    std::thread output = outputDevice(h, stop, outputs);
    PlayStartParams params;
    params.stream_channels = 2;
    params.file_rate = 48000;
    params.item_count = 1;
    params.items = &item;
    params.start_offset = -1;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    int rounds = 0;
    while ((elapsed() < std::chrono::seconds(1) || rounds < 20 || inputs.load() == 0 || outputs.load() == 0)
        && elapsed() < std::chrono::seconds(20)) {
        ASSERT_EQ(livelib_play_init(&h, &params), 0);
        livelib_play_enable(&h, 1);
        for (int t = 0; t < 5; ++t) {
            livelib_play_timer(&h, 0);
            ASSERT_NE(livelib_play_status(&h), nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        livelib_play_enable(&h, 0);
        if (rounds % 4 == 3)
            ASSERT_EQ(livelib_init_connection(&h, &rec), 0); // the player goes with the old parts
        ++rounds;
    }
    stop = true;
    input.join();
    output.join();
    livelib_end(&h);
    EXPECT_GT(inputs.load(), 0);
    EXPECT_GT(outputs.load(), 0);
}

// The controller rewrites the device format in its record and hands it over again and again
// while both device threads and the pull thread run. No engine thread may read the record's
// format (ThreadSanitizer), and every output block is written whole in one format: exactly one
// or two channels of each frame, nothing beyond.
TEST(EngineGate, FormatChangesBesideTheDevicesAndThePullThread)
{
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    rec.channels = 1;
    rec.input_channels = 2;
    rec.output_channels = 2;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    livelib_set_param(&h, 10, 1); // the pull thread
    constexpr int32_t kUntouched = 0x5A5A5A5A;
    std::atomic<bool> stop { false };
    std::atomic<long> inputs { 0 }, outputs { 0 }, torn { 0 };
    std::thread input = inputDevice(h, stop, inputs, 0x01000000);
    std::thread output([&] {
        std::vector<int32_t> block(kFrames * 2 + 64);
        while (!stop.load()) {
            std::fill(block.begin(), block.end(), kUntouched);
            if (!livelib_audio_output(&h, block.data(), kFrames))
                continue;
            ++outputs;
            size_t written = 0;
            while (written < block.size() && block[written] != kUntouched)
                ++written;
            bool rest_untouched = true;
            for (size_t i = written; i < block.size(); ++i)
                rest_untouched &= block[i] == kUntouched;
            if ((written != kFrames && written != 2 * kFrames) || !rest_untouched)
                ++torn;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    int rounds = 0;
    while ((elapsed() < std::chrono::seconds(1) || rounds < 200 || outputs.load() < 100 || inputs.load() < 100)
        && elapsed() < std::chrono::seconds(20)) {
        const bool wide = rounds % 2;
        rec.input_channels = wide ? 2 : 1;
        rec.output_channels = wide ? 2 : 1;
        rec.input_rate = rec.output_rate = rounds % 3 ? 48000 : 44100;
        const AudioDeviceFormat f { rec.input_rate, rec.input_channels, rec.output_rate, rec.output_channels };
        livelib_set_audio_format(&h, &f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++rounds;
    }
    stop = true;
    input.join();
    output.join();
    livelib_end(&h);
    EXPECT_EQ(torn.load(), 0) << "of " << outputs.load() << " output blocks";
    EXPECT_GT(inputs.load(), 0);
    EXPECT_GT(outputs.load(), 0);
}
