#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/soundfile/fileplayer.h"
#include "engine/soundfile/wavreader.h"
#include "sftest.h"

using namespace sftest;

namespace
{

std::string ramp_file(const TempDir& dir, const std::string& name, int channels, int rate, int frames)
{
    std::vector<uint8_t> d;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            put16(d, uint16_t((n % 30000 + 1) * (c + 1)));
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, uint16_t(channels), uint32_t(rate), 16));
    chunk(c, "data", d);
    std::string path = dir / name;
    write_bytes(path, riff(c));
    return path;
}

// Sample n of channel c of ramp_file, as the reader gives it.
int32_t sample(int n, int c)
{
    return int32_t(uint32_t(uint16_t((n % 30000 + 1) * (c + 1))) << 16);
}

struct PlayerDeleter {
    void operator()(FilePlayer* p) const { file_player_destroy(p); }
};
using Player = std::unique_ptr<FilePlayer, PlayerDeleter>;

struct PlayJob {
    std::vector<PlaylistItem> items;
    PlayStartParams params;
    Player player { file_player_create() };
    PlayJob(const std::string& path, int stream_channels, int device_rate, int out_channels, int offset = -1)
    {
        items.resize(1);
        items[0].set_path(path.c_str());
        params.stream_channels = stream_channels;
        params.item_count = 1;
        params.items = items.data();
        params.single_item = 0;
        params.start_offset = offset;
        file_player_set_device(player.get(), device_rate, out_channels);
    }
};

// Runs the play timer and renders the views as the controller and the audio threads do, until
// the timer reports the end. Returns what view 0 played.
std::vector<int32_t> play(FilePlayer* p, int channels, std::vector<int32_t>* send = nullptr)
{
    std::vector<int32_t> out, block(size_t(480) * channels);
    for (int tick = 0; tick < 10000; ++tick) {
        if (file_player_timer(p, 0) == 0)
            break;
        for (int k = 0; k < 10; ++k) {
            file_player_render(p, 0, block.data(), 480, channels);
            out.insert(out.end(), block.begin(), block.end());
            if (send) {
                file_player_render(p, 1, block.data(), 480, channels);
                send->insert(send->end(), block.begin(), block.end());
            }
        }
    }
    return out;
}

} // namespace

TEST(FilePlayer, PlaysTheItemThenSilenceAndSignalsTheEnd)
{
    TempDir dir;
    PlayJob s(ramp_file(dir, "a.wav", 2, 48000, 40000), 2, 48000, 2);
    ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
    EXPECT_EQ(s.player->channels, 2);
    ASSERT_TRUE(file_player_refresh(s.player.get()));
    EXPECT_EQ(s.player->length, 40000);
    file_player_enable(s.player.get(), 1);
    std::vector<int32_t> send;
    std::vector<int32_t> out = play(s.player.get(), 2, &send);
    ASSERT_GE(out.size(), 80000u);
    for (int n = 0; n < 40000; ++n) {
        ASSERT_EQ(out[size_t(2 * n)], sample(n, 0)) << n;
        ASSERT_EQ(out[size_t(2 * n + 1)], sample(n, 1)) << n;
    }
    for (size_t i = 80000; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    // The send view plays the same.
    ASSERT_EQ(send.size(), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), send.begin()));
    // Once ended the timer stays at 0.
    EXPECT_EQ(file_player_timer(s.player.get(), 0), 0);
}

TEST(FilePlayer, ChannelsOffsetAndModeFlag)
{
    TempDir dir;
    std::string mono = ramp_file(dir, "m.wav", 1, 48000, 48000);
    {
        PlayJob s(mono, 1, 48000, 2, 500); // from frame 24000, output stereo
        ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
        EXPECT_EQ(s.player->channels, 2);
        std::vector<int32_t> block(20);
        EXPECT_EQ(file_player_render(s.player.get(), 0, block.data(), 10, 2), 10);
        EXPECT_EQ(block[0], (24000 % 30000 + 1) << 16);
        EXPECT_EQ(block[1], block[0]);
        // Two blocks buffered: the timer has nothing to do; with the mode flag it tells how much.
        EXPECT_EQ(file_player_timer(s.player.get(), 1), 1);
    }
    {
        std::string st = ramp_file(dir, "s.wav", 2, 48000, 100);
        PlayJob s(st, 1, 48000, 1);
        ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
        EXPECT_EQ(s.player->channels, 1); // the publisher mixes stereo down
        std::vector<int32_t> block(4);
        file_player_render(s.player.get(), 0, block.data(), 4, 1);
        EXPECT_EQ(block[0], ((1 << 16) >> 1) + ((2 << 16) >> 1));
        // Rendered to two channels the mono ring spreads out.
        file_player_render(s.player.get(), 1, block.data(), 2, 2);
        EXPECT_EQ(block[0], block[1]);
        // Mode flag with at most one block buffered: that count + 2.
        file_player_render(s.player.get(), 0, block.data(), 4, 1);
        std::vector<int32_t> big(static_cast<size_t>(wav_block_frames));
        file_player_render(s.player.get(), 0, big.data(), wav_block_frames, 1);
        EXPECT_EQ(file_player_timer(s.player.get(), 1), 1 + 2);
    }
}

TEST(FilePlayer, NothingToPlay)
{
    TempDir dir;
    std::string bad = dir / "bad.wav";
    write_bytes(bad, std::vector<uint8_t>(64, 9));
    PlayJob none(bad, 2, 48000, 2);
    EXPECT_EQ(file_player_open(none.player.get(), &none.params), -1);
    EXPECT_EQ(file_player_timer(none.player.get(), 0), 0);
    EXPECT_FALSE(file_player_refresh(none.player.get()));
    std::vector<int32_t> block(8, 7);
    EXPECT_EQ(file_player_render(none.player.get(), 0, block.data(), 4, 2), 0);
    EXPECT_EQ(block, std::vector<int32_t>(8, 0));
    EXPECT_EQ(file_player_open(none.player.get(), nullptr), -1);
}

// A 44.1 kHz file on a 48 kHz device (and on a 32 kHz output device): each view converts to its
// own rate, keeping pitch and level; a rate the converter cannot take plays silent.
TEST(FilePlayer, OtherRatesAreConverted)
{
    TempDir dir;
    const std::string f = dir / "t.wav";
    ASSERT_EQ(run("sox -D -n -r 44100 -c 2 -b 16 " + f + " synth 1 sine 1000 sine 1500 vol 0.5"), 0);
    PlayJob s(f, 2, 48000, 2);
    file_player_set_device(s.player.get(), 48000, 2, 32000);
    ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
    file_player_enable(s.player.get(), 1);
    // Both devices run in real time: 10 ms blocks of their own rates.
    std::vector<int32_t> send, out, block(480 * 2);
    for (int tick = 0; tick < 1000 && file_player_timer(s.player.get(), 0) != 0; ++tick)
        for (int k = 0; k < 10; ++k) {
            file_player_render(s.player.get(), 0, block.data(), 320, 2);
            out.insert(out.end(), block.begin(), block.begin() + 640);
            file_player_render(s.player.get(), 1, block.data(), 480, 2);
            send.insert(send.end(), block.begin(), block.end());
        }
    ASSERT_GE(send.size(), 46000u * 2);
    // The send view at 48 kHz: one second of audio then silence.
    const double amplitude = 0.5 * 32767 * 65536;
    for (int c = 0; c < 2; ++c) {
        Tone t = tone_of(send, 2, c, 2000, 46000, 48000);
        EXPECT_NEAR(t.frequency, c ? 1500 : 1000, 0.5) << c;
        EXPECT_NEAR(t.rms, amplitude / std::sqrt(2.0), amplitude * 0.01) << c;
    }
    // Output view at 32 kHz.
    Tone t = tone_of(out, 2, 0, 2000, 30000, 32000);
    EXPECT_NEAR(t.frequency, 1000, 0.5);
    EXPECT_NEAR(t.rms, amplitude / std::sqrt(2.0), amplitude * 0.01);
    // The file starts on time: the first cycle's rising zero crossing is at frame 0.
    EXPECT_LT(std::abs(send[0]), int32_t(amplitude * 0.05));
    EXPECT_GT(send[2 * 6], int32_t(amplitude * 0.3));

    PlayJob odd(f, 2, 500, 2); // below what the converter takes
    ASSERT_EQ(file_player_open(odd.player.get(), &odd.params), 0);
    block.assign(8, 7);
    EXPECT_EQ(file_player_render(odd.player.get(), 0, block.data(), 4, 2), 0);
    EXPECT_EQ(block, std::vector<int32_t>(8, 0));
}

// A view left alone for long skips to the newest block instead of reading overwritten ones.
TEST(FilePlayer, LaggingViewSkipsForward)
{
    TempDir dir;
    PlayJob s(ramp_file(dir, "a.wav", 1, 48000, 30000 * 20), 1, 48000, 1);
    ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
    std::vector<int32_t> big(static_cast<size_t>(wav_block_frames));
    for (int i = 0; i < 40; ++i) {
        file_player_timer(s.player.get(), 0);
        file_player_render(s.player.get(), 0, big.data(), wav_block_frames, 1);
    }
    uint32_t w = s.player->written.load();
    EXPECT_GT(w, uint32_t(file_player_ring));
    EXPECT_EQ(file_player_render(s.player.get(), 2, big.data(), 10, 1), 10);
    EXPECT_EQ(s.player->views[2].read.load(), w - 1);
}

// The timer on one thread, two views on their own threads, as in a call.
TEST(FilePlayer, ViewsOnTheirOwnThreads)
{
    TempDir dir;
    const int frames = 200000;
    PlayJob s(ramp_file(dir, "a.wav", 2, 48000, frames), 2, 48000, 2);
    ASSERT_EQ(file_player_open(s.player.get(), &s.params), 0);
    std::atomic<bool> done { false };
    std::vector<int32_t> out0;
    auto view = [&](int v, std::vector<int32_t>* keep) {
        std::vector<int32_t> block(256 * 2);
        while (!done.load()) {
            const int got = file_player_render(s.player.get(), v, block.data(), 256, 2);
            if (got == 0) {
                std::this_thread::yield();
                continue;
            }
            if (keep)
                keep->insert(keep->end(), block.begin(), block.begin() + got * 2);
        }
    };
    std::thread t0(view, 0, &out0), t1(view, 1, nullptr);
    for (int i = 0; i < 100000 && file_player_timer(s.player.get(), 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    done = true;
    t0.join();
    t1.join();
    ASSERT_GE(out0.size(), size_t(frames) * 2);
    for (int n = 0; n < frames; ++n)
        ASSERT_EQ(out0[size_t(2 * n)], sample(n, 0)) << n;
}
