// File playout and publishing through the engine facade, on real sound files (the connection
// parts other than the file player are fakes).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/initlive.h"
#include "engine/livelib.h"
#include "engine/soundfile/fileplayer.h"
#include "engine/soundfile/publisher.h"
#include "engine/soundfile/sftest.h"

using namespace sftest;

namespace
{

// A 16-bit mono file whose frame n holds (n + 1).
std::string ramp_file(const TempDir& dir, const std::string& name, int rate, int frames)
{
    std::vector<uint8_t> d;
    for (int n = 0; n < frames; ++n)
        put16(d, uint16_t(n + 1));
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, 1, uint32_t(rate), 16));
    chunk(c, "data", d);
    std::string path = dir / name;
    write_bytes(path, riff(c));
    return path;
}

PlaylistItem item_of(const std::string& path, std::vector<PlaylistPart> parts = {})
{
    PlaylistItem it;
    it.set_path(path.c_str());
    it.set_parts(parts.data(), int(parts.size()));
    return it;
}

// An item cut into two parts, played as the controller does: init, status, enable, then the
// play timer while the send view renders, until the timer reports the end.
TEST(EngineFilePlay, PartListPlaysThroughTheFacade)
{
    TempDir dir;
    std::vector<PlaylistItem> items
        = { item_of(ramp_file(dir, "a.wav", 48000, 20000), { { 0, 1000, 3000, 0 }, { 0, 10000, 10500, 0 } }) };
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    PlayStartParams params;
    params.stream_channels = 1;
    params.file_rate = 48000;
    params.item_count = 1;
    params.items = items.data();
    params.single_item = 0;
    params.start_offset = -1;
    ASSERT_EQ(livelib_play_init(&h, &params), 0);
    FilePlayer* p = livelib_play_status(&h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->length, 2500);
    EXPECT_EQ(p->part, 0);
    EXPECT_EQ(p->channels, 2); // the larger of the stream's and the output device's
    livelib_play_enable(&h, 1);

    std::vector<int32_t> sent, block(480 * 2);
    for (int tick = 0; tick < 1000 && livelib_play_timer(&h, 0) != 0; ++tick)
        for (int k = 0; k < 5; ++k) {
            file_player_render(p, 0, block.data(), 480, 2);
            file_player_render(p, 1, block.data(), 480, 1);
            sent.insert(sent.end(), block.begin(), block.begin() + 480);
        }
    ASSERT_GE(sent.size(), 2500u);
    for (int n = 0; n < 2500; ++n) {
        const int frame = n < 2000 ? 1000 + n : 10000 + n - 2000;
        ASSERT_EQ(sent[size_t(n)], (frame + 1) << 16) << n;
    }
    EXPECT_EQ(livelib_play_timer(&h, 0), 0);
    livelib_play_enable(&h, 0);
    livelib_end(&h);
}

// A 44.1 kHz file played by the engine into a 48 kHz output device: the output entry point mixes
// the converted file at its pitch and level.
TEST(EngineFilePlay, OtherRateFileThroughTheOutputPath)
{
    TempDir dir;
    const std::string f = dir / "t.wav";
    ASSERT_EQ(run("sox -D -n -r 44100 -c 2 -b 16 " + f + " synth 1 sine 1000 sine 1500 vol 0.5"), 0);
    std::vector<PlaylistItem> items = { item_of(f) };
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    rec.output_channels = 2;
    rec.output_rate = 48000;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    PlayStartParams params;
    params.stream_channels = 2;
    params.file_rate = 44100;
    params.item_count = 1;
    params.items = items.data();
    params.start_offset = -1;
    ASSERT_EQ(livelib_play_init(&h, &params), 0);
    livelib_play_enable(&h, 1);
    std::vector<int32_t> out, block(480 * 2);
    for (int tick = 0; tick < 1000 && livelib_play_timer(&h, 0) != 0; ++tick)
        for (int k = 0; k < 5; ++k) {
            std::fill(block.begin(), block.end(), 0);
            livelib_audio_output(&h, block.data(), 480);
            out.insert(out.end(), block.begin(), block.end());
        }
    livelib_end(&h);
    ASSERT_GE(out.size(), 46000u * 2);
    const double amplitude = 0.5 * 32767 * 65536;
    for (int c = 0; c < 2; ++c) {
        const Tone t = tone_of(out, 2, c, 2000, 46000, 48000);
        EXPECT_NEAR(t.frequency, c ? 1500 : 1000, 0.5) << c;
        EXPECT_NEAR(t.rms, amplitude / std::sqrt(2.0), amplitude * 0.02) << c;
    }
}

// Publishing needs no engine: a 48 kHz and a 44.1 kHz item rendered into one 48 kHz L16 file,
// then a changed part list written back into its file.
TEST(EngineFilePlay, PublishThroughTheFacade)
{
    TempDir dir;
    PlaylistPublisher* handle = reinterpret_cast<PlaylistPublisher*>(1);
    EXPECT_EQ(livelib_publish_open(&handle, nullptr), publish_bad_params);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(livelib_publish_next_block(nullptr, true), nullptr);
    EXPECT_EQ(livelib_publish_status(nullptr), nullptr);
    livelib_publish_close(&handle);
    livelib_publish_close(nullptr);

    const std::string a = dir / "a.wav", b = dir / "b.wav";
    ASSERT_EQ(run("sox -D -n -r 48000 -c 1 -b 16 " + a + " synth 4800s sine 440 vol 0.5"), 0);
    ASSERT_EQ(run("sox -D -n -r 44100 -c 1 -b 16 " + b + " synth 1 sine 1000 vol 0.5"), 0);
    std::vector<PlaylistItem> items = { item_of(a), item_of(b) };
    PublishParams prm;
    prm.output_mode = 0;
    prm.codec = publish_codec_l16;
    prm.first_item = -1;
    prm.start_offset = -1;
    prm.item_count = 2;
    prm.items = items.data();
    ASSERT_EQ(livelib_publish_open(&handle, &prm), publish_ok);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(prm.total_frames, 4800 + 48000);
    int len = 0;
    const char* ext = nullptr;
    const uint8_t* head = livelib_publish_convert(handle, &len, &ext, true);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(ext, ".wav");
    std::vector<uint8_t> file(head, head + len);
    while (const PublishBlock* blk = livelib_publish_next_block(handle, true))
        file.insert(file.end(), blk->data, blk->data + blk->bytes);
    const uint8_t* level = livelib_publish_level_chunk(handle, &len);
    ASSERT_NE(level, nullptr);
    file.insert(file.end(), level, level + len);
    EXPECT_EQ(livelib_publish_status(handle)->frames_delivered, 4800 + 48000);
    livelib_publish_close(&handle);
    EXPECT_EQ(handle, nullptr);

    const std::string out = dir / "out.wav";
    write_bytes(out, file);
    EXPECT_EQ(capture("soxi -r " + out), "48000\n");
    EXPECT_EQ(capture("soxi -s " + out), "52800\n");
    const std::vector<int32_t> got = sox_s32(out);
    ASSERT_EQ(got.size(), 52800u);
    const double amplitude = 0.5 * 32767 * 65536;
    const Tone t = tone_of(got, 1, 0, 4800 + 480, 52800 - 480, 48000);
    EXPECT_NEAR(t.frequency, 1000, 0.5);
    EXPECT_NEAR(t.rms, amplitude / std::sqrt(2.0), amplitude * 0.01);

    // New parts for b: written into its file, and found there by the next open.
    PlaylistItem cut = item_of(b, { { 0, 100, 900, 0 } });
    EXPECT_EQ(livelib_publish_write_parts(nullptr, &cut, 1), 0);
    std::vector<PlaylistItem> again = { item_of(b) };
    prm.item_count = 1;
    prm.items = again.data();
    ASSERT_EQ(livelib_publish_open(&handle, &prm), publish_ok);
    EXPECT_EQ(prm.total_frames, 800);
    livelib_publish_close(&handle);
}

} // namespace
