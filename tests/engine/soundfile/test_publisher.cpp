/*
 * Runs the playlist publisher end to end on small files made on the spot, and compares what comes
 * out with values worked out by hand or reported by sox, ffprobe and mpg123. A test builds items
 * over those files, wraps them in a PublishParams and opens a publisher, which writes its findings
 * back into both the params and the items. Blocks are then pulled until a null one, either as
 * 32-bit samples through play_all or as encoded bytes that are joined into a file. For such files
 * the order is header, blocks, then the level chunk, if there is one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/soundfile/mpxreader.h"
#include "engine/soundfile/publisher.h"
#include "engine/soundfile/wavreader.h"
#include "sftest.h"

using namespace sftest;

namespace
{

// A 16-bit file whose sample n of channel c is (n + 1) * (c + 1), wrapping, or a constant.
std::string ramp_file(const TempDir& dir, const std::string& name, int channels, int rate, int frames, int constant = 0)
{
    // Because the values count up from 1, a sample names the frame and channel it came from: frame
    // 1000 of channel 0 holds 1001, and frame 100 of channel 1 holds 202. That is how the tests
    // below recognise where a part starts. A constant of 0 selects the ramp, so a silent file
    // cannot be asked for this way.
    std::vector<uint8_t> d;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            put16(d, uint16_t(constant ? constant : (n + 1) * (c + 1)));
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, uint16_t(channels), uint32_t(rate), 16));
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

// The params hold a bare pointer into the vector, so the vector must outlive the publisher and
// must not grow while it is in use. The three -1 values stand for no output format, the whole list
// and no start offset; tests overwrite those they need.
PublishParams list_params(std::vector<PlaylistItem>& items)
{
    PublishParams p;
    p.output_mode = -1;
    p.first_item = -1;
    p.start_offset = -1;
    p.item_count = int32_t(items.size());
    p.items = items.data();
    return p;
}

struct Out {
    std::vector<int32_t> samples;
    int channels = 0;
};

// Collects the interleaved samples of the whole run. Every block is copied before the next is
// requested, and the channel count stays 0 if no block arrives.
Out play_all(PlaylistPublisher* p)
{
    Out o;
    while (const PublishBlock* b = publisher_next_block(p, true)) {
        o.channels = b->channels;
        // Widening frames to 64 bits first keeps the product with channels from being computed in
        // 32 bits.
        o.samples.insert(o.samples.end(), b->samples, b->samples + int64_t(b->frames) * b->channels);
    }
    return o;
}

// Lets Pub close the publisher on each way out of a test, including a failed ASSERT. With
// p.reset(publisher_open(...)) the new publisher is opened before the old one is closed, so two
// exist for a moment.
struct PubDeleter {
    void operator()(PlaylistPublisher* p) const { publisher_close(p); }
};
using Pub = std::unique_ptr<PlaylistPublisher, PubDeleter>;

// Renders the list into a file as the editor does: header, blocks, level chunk.
int render(PublishParams& prm, const std::string& path)
{
    int err = 0;
    Pub p(publisher_open(&prm, &err));
    // A refused open hands back the publisher's own error code, while -100 below marks a header
    // that could not be made; 0 means the file was written.
    if (!p)
        return err;
    int len = 0;
    const char* ext = nullptr;
    // The header is fetched before any audio exists, so the sizes in it must be known in advance,
    // including that of the level chunk appended last. RenderedFiles checks this by comparing the
    // RIFF size with the finished file.
    const uint8_t* h = publisher_convert(p.get(), &len, &ext, true);
    if (!h)
        return -100;
    EXPECT_STREQ(ext, ".wav");
    std::vector<uint8_t> file(h, h + len);
    while (const PublishBlock* b = publisher_next_block(p.get(), true))
        file.insert(file.end(), b->data, b->data + b->bytes);
    // A null result means there is no level chunk, and the file then ends with the last block.
    if (const uint8_t* l = publisher_level_chunk(p.get(), &len))
        file.insert(file.end(), l, l + len);
    write_bytes(path, file);
    return 0;
}

} // namespace

// Part ends are exclusive: 1000 to 2000 gives 1000 frames, 5000 to 5500 gives 500, and the empty
// part at 7000 still gives one, hence 1501.
TEST(Publisher, PartsOfOneItem)
{
    TempDir dir;
    std::string f = ramp_file(dir, "a.wav", 1, 48000, 20000);
    std::vector<PlaylistItem> items
        = { item_of(f, { { 0, 1000, 2000, 0 }, { 0, 5000, 5500, 0 }, { 0, 7000, 7000, 0 } }) };
    PublishParams prm = list_params(items);
    Pub p(publisher_open(&prm));
    ASSERT_TRUE(p);
    EXPECT_EQ(prm.total_frames, 1501);
    EXPECT_EQ(prm.channels, 1);
    EXPECT_EQ(prm.input_rate, 48000);
    EXPECT_EQ(prm.result, 0);
    // The item's total describes the whole file, not the 1501 frames its parts select.
    EXPECT_EQ(items[0].total, 20000);
    EXPECT_EQ(items[0].sample_rate, 48000u);
    EXPECT_EQ(items[0].channels, 1u);
    EXPECT_GT(items[0].level_size, 0); // the envelope came from the file
    Out o = play_all(p.get());
    ASSERT_EQ(o.samples.size(), 1501u);
    // Gain 0 dB: bit-exact.
    EXPECT_EQ(o.samples[0], 1001 << 16);
    // Index 999 is the last frame of the first part, file frame 1999 with value 2000; the next
    // index already belongs to the second part. The shift by 16 places a 16-bit sample at the top
    // of the 32-bit range.
    EXPECT_EQ(o.samples[999], 2000 << 16);
    EXPECT_EQ(o.samples[1000], 5001 << 16);
    EXPECT_EQ(o.samples[1499], 5500 << 16);
    EXPECT_EQ(o.samples[1500], 7001 << 16); // a part of no length plays one frame
    const PublishParams* st = publisher_status(p.get());
    EXPECT_EQ(st->frames_delivered, 1501);
    // Asking again after the end must keep returning null rather than start over.
    EXPECT_EQ(publisher_next_block(p.get(), false), nullptr);
}

TEST(Publisher, ItemsFromTheFilePartsAndStartOffset)
{
    TempDir dir;
    std::string a = ramp_file(dir, "a.wav", 1, 48000, 48000);
    std::string b = ramp_file(dir, "b.wav", 2, 48000, 3000);
    // The file's own parts are used when the item brings none.
    {
        // Stores one part inside b.wav itself, so that the plain item made for the same file later
        // has something to pick up.
        WavReader* r = wav_reader_create(nullptr);
        PlaylistItem it = item_of(b, { { 0, 100, 200, 0 } });
        ASSERT_EQ(wav_write_parts(r, &it), 0);
        wav_reader_destroy(r);
    }
    std::vector<PlaylistItem> items = { item_of(a), item_of(b) };
    PublishParams prm = list_params(items);
    prm.start_offset = 500; // [ms] into the first item: frame 24000
    Pub p(publisher_open(&prm));
    ASSERT_TRUE(p);
    // Opening filled in the item: it was created without parts and now carries the one read from
    // the file.
    EXPECT_EQ(items[1].part_count, 1);
    EXPECT_EQ(items[1].parts[0].start, 100);
    // The list takes the larger channel count, so the mono item is widened to match the stereo
    // one.
    EXPECT_EQ(prm.channels, 2);
    // At 48 frames per millisecond, 500 ms skips 24000 of the first item's 48000 frames; the
    // second item adds its part of 100.
    EXPECT_EQ(prm.total_frames, 24000 + 100);
    Out o = play_all(p.get());
    ASSERT_EQ(o.channels, 2);
    ASSERT_EQ(o.samples.size(), size_t(24100 * 2));
    EXPECT_EQ(o.samples[0], 24001 << 16); // mono duplicated to both channels
    EXPECT_EQ(o.samples[1], 24001 << 16);
    // The second item begins after 24000 stereo frames, at its file frame 100, where the ramp
    // holds 101 on the left and 202 on the right.
    EXPECT_EQ(o.samples[2 * 24000], 101 << 16);
    EXPECT_EQ(o.samples[2 * 24000 + 1], 202 << 16);

    // One item alone: the second, then the first from its offset.
    prm = list_params(items);
    prm.first_item = 1;
    p.reset(publisher_open(&prm));
    ASSERT_TRUE(p);
    EXPECT_EQ(prm.total_frames, 100);
    EXPECT_EQ(publisher_status(p.get())->first_item, 1);
    prm = list_params(items);
    prm.first_item = 0;
    prm.start_offset = 999;
    p.reset(publisher_open(&prm));
    ASSERT_TRUE(p);
    // 999 ms is frame 47952, which leaves 48 frames. The count stays within item 0, and the output
    // is mono because the stereo item no longer takes part.
    EXPECT_EQ(prm.total_frames, 48000 - 47952);
    EXPECT_EQ(prm.channels, 1);
}

// Items that cannot be read must not stop the list. The bad file comes before the missing one, so
// prm.result shows whether the earlier error is kept or overwritten.
TEST(Publisher, BadItemsAreSkippedAndReported)
{
    TempDir dir;
    std::string a = ramp_file(dir, "a.wav", 1, 48000, 1000);
    std::string other_rate = ramp_file(dir, "b.wav", 1, 44100, 1000);
    std::string bad = dir / "bad.wav";
    write_bytes(bad, std::vector<uint8_t>(100, 1));
    std::vector<PlaylistItem> items = { item_of(a), item_of(bad), item_of(other_rate), item_of(dir / "missing.wav") };
    PublishParams prm = list_params(items);
    Pub p(publisher_open(&prm));
    ASSERT_TRUE(p);
    // The first item sets the list's rate of 48000, and 1000 * 48000 / 44100 = 1088.4 is cut to
    // 1088 frames.
    EXPECT_EQ(prm.total_frames, 1000 + 1088); // the 44.1 kHz item converted to the list's rate
    EXPECT_EQ(prm.result, wav_error_not_wave); // the first failing item's error

    // Nothing to play.
    std::vector<PlaylistItem> none = { item_of(bad) };
    prm = list_params(none);
    int err = 0;
    // With no playable item left the open itself fails: err says that there are no samples,
    // whereas prm.result in the case above kept an item's own error.
    EXPECT_EQ(publisher_open(&prm, &err), nullptr);
    EXPECT_EQ(err, publish_no_samples);
    EXPECT_EQ(prm.total_frames, 0);
    EXPECT_EQ(publisher_open(nullptr, &err), nullptr);
    EXPECT_EQ(err, publish_bad_params);
}

// A sine close to full scale is raised by 6, which would take it far beyond the 32-bit range. The
// output must stay under a ceiling and yet remain loud.
TEST(Publisher, GainHoldsBelowFullScale)
{
    TempDir dir;
    std::string f = dir / "sine.wav";
    ASSERT_EQ(run("sox -D -n -r 48000 -c 1 -b 16 " + f + " synth 0.5 sine 1000 vol 0.999"), 0);
    std::vector<PlaylistItem> items = { item_of(f) };
    PublishParams prm = list_params(items);
    prm.gain = 6;
    Pub p(publisher_open(&prm));
    ASSERT_TRUE(p);
    Out o = play_all(p.get());
    int64_t peak = 0;
    for (int32_t s : o.samples)
        peak = std::max<int64_t>(peak, std::llabs(int64_t(s)));
    // The ceiling is 63/64 of 2^31. The lower bound, about 93% of full scale, catches a limiter
    // that merely turns everything down.
    EXPECT_LE(peak, 2113929216);
    EXPECT_GT(peak, 2000000000);
}

// A constant input makes each output sample show the fade's gain directly, so the first and last
// frame touched can be checked exactly.
TEST(Publisher, FadesTouchExactlyTheirFrames)
{
    TempDir dir;
    std::string f = ramp_file(dir, "dc.wav", 1, 48000, 48000, 10000);
    const int32_t dc = 10000 << 16;
    for (int curve : { 0, 1, 2 }) {
        SCOPED_TRACE(curve);
        std::vector<PlaylistItem> items = { item_of(f) };
        PublishParams prm = list_params(items);
        // The curve sits in the top byte and the length in milliseconds below it; 10 ms at 48
        // frames per millisecond is 480 frames.
        prm.fade_in = (curve << 24) | 10; // 480 frames
        prm.fade_out = (curve << 24) | 20; // 960 frames
        Pub p(publisher_open(&prm));
        ASSERT_TRUE(p);
        Out o = play_all(p.get());
        ASSERT_EQ(o.samples.size(), 48000u);
        EXPECT_EQ(o.samples[0], 0);
        for (int i = 1; i < 480; ++i)
            ASSERT_LT(o.samples[size_t(i)], dc) << i;
        for (int i = 1; i < 480; ++i)
            ASSERT_GE(o.samples[size_t(i)], o.samples[size_t(i - 1)]) << i;
        // Between the fades the samples must be untouched to the bit: frame 480 is the first at
        // full level and 47039 the last.
        for (int i = 480; i < 48000 - 960; ++i)
            ASSERT_EQ(o.samples[size_t(i)], dc) << i;
        for (int i = 48000 - 960; i < 48000; ++i)
            ASSERT_LT(o.samples[size_t(i)], dc) << i;
        EXPECT_EQ(o.samples[47999], 0);
        // Frame 240 is halfway through the 480-frame fade. Curve 0 is linear and gives exactly
        // half there, while curves 1 and 2 must still lie below half.
        int64_t mid = o.samples[240];
        if (curve == 0)
            EXPECT_EQ(mid, int64_t(dc) / 2);
        else
            EXPECT_LT(mid, int64_t(dc) / 2);
    }
}

// Rendered lists: the header says what the data holds, the audio is the parts' audio, and
// sox, ffprobe and our own parser agree.
TEST(Publisher, RenderedFiles)
{
    TempDir dir;
    std::string s24 = dir / "s24.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 24 " + s24 + " synth 48001s sine 440 sine 550 vol 0.8"), 0);
    std::string s16 = ramp_file(dir, "s16.wav", 1, 48000, 3001);
    // The source is decoded once by sox, so the bit-exact comparison further down is made against
    // what the file really holds.
    auto src24 = sox_s32(s24);
    struct Case {
        std::string source;
        int codec;
        int channels;
        int bits;
        std::vector<PlaylistPart> parts;
        int64_t frames;
    };
    // Codec -1 keeps the source's sample depth and channels 0 its channel count. The frame counts
    // follow from the parts, for example 777 + 100 = 877 in the third case; an empty list of parts
    // plays the whole file.
    std::vector<Case> cases = {
        { s24, -1, 0, 24, { { 0, 1000, 20001, 0 } }, 19001 },
        { s24, 10, 1, 16, {}, 48001 },
        { s16, -1, 0, 16, { { 0, 0, 777, 0 }, { 0, 1000, 1100, 0 } }, 877 },
        { s16, 23, 2, 24, {}, 3001 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.frames));
        std::vector<PlaylistItem> items = { item_of(c.source, c.parts) };
        PublishParams prm = list_params(items);
        prm.output_mode = 0;
        prm.codec = c.codec;
        prm.channels = c.channels;
        std::string out = dir / "out.wav";
        ASSERT_EQ(render(prm, out), 0);
        // Read back after rendering, since opening replaces a requested 0 with the real count.
        int ch = prm.channels;
        std::string info;
        for (const char* o : { "-r", "-c", "-b", "-s" })
            info += capture(std::string("soxi -V0 ") + o + " " + out);
        EXPECT_EQ(info,
            "48000\n" + std::to_string(ch) + "\n" + std::to_string(c.bits) + "\n" + std::to_string(c.frames) + "\n");
        std::string probe
            = capture("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample -of csv=p=0 " + out);
        EXPECT_EQ(probe, "48000," + std::to_string(ch) + "," + std::to_string(c.bits) + "\n");
        WavReader* r = wav_reader_create(out.c_str(), 0);
        EXPECT_EQ(r->error, wav_ok);
        // For the first case this is 19001 * 2 * 24 / 8 = 114006 bytes.
        EXPECT_EQ(r->data_size, c.frames * ch * c.bits / 8);
        EXPECT_TRUE(r->had_level);
        // One peak point covers 256 frames, and a last incomplete group is not counted: 19001 /
        // 256 gives 74.
        EXPECT_EQ(r->peak_points, c.frames / 256);
        auto bytes = read_bytes(out);
        EXPECT_EQ(get32(bytes, 4), bytes.size() - 8);
        wav_reader_destroy(r);
        // This is the one case that leaves both depth and channels alone, so its audio must equal
        // the source bit for bit. The part starts at frame 1000, which is sample 2000 in
        // interleaved stereo.
        if (c.source == s24 && c.codec == -1) {
            auto got = sox_s32(out);
            ASSERT_EQ(got.size(), size_t(c.frames * 2));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), src24.begin() + 1000 * 2));
        }
    }
}

// A 44.1 kHz item (two parts of it) in a 48 kHz list is converted to the list's rate: its run
// gets its exact length and keeps pitch and level; the whole list converts to another output
// rate the same way.
TEST(Publisher, OtherRatesAreConverted)
{
    TempDir dir;
    const std::string a = dir / "a.wav", b = dir / "b.wav";
    ASSERT_EQ(run("sox -D -n -r 48000 -c 2 -b 16 " + a + " synth 24000s sine 440 sine 660 vol 0.5"), 0);
    ASSERT_EQ(run("sox -D -n -r 44100 -c 2 -b 16 " + b + " synth 1 sine 1000 sine 1500 vol 0.5"), 0);
    const double amplitude = 0.5 * 32767 * 65536;
    const double rms = amplitude / std::sqrt(2.0);
    for (int out_rate : { 0, 32000 }) {
        // The second item's parts hold 11025 + 22050 = 33075 frames, and their join falls at 11025
        // * 48000 / 44100 = 12000 frames of the list's rate.
        std::vector<PlaylistItem> items = { item_of(a), item_of(b, { { 0, 0, 11025, 0 }, { 0, 22050, 44100, 0 } }) };
        PublishParams prm = list_params(items);
        prm.output_mode = 0;
        prm.codec = publish_codec_l16;
        prm.output_rate = out_rate;
        const std::string out = dir / ("out" + std::to_string(out_rate) + ".wav");
        ASSERT_EQ(render(prm, out), 0) << out_rate;
        EXPECT_EQ(prm.result, 0);
        EXPECT_EQ(prm.input_rate, 48000);
        EXPECT_EQ(prm.total_frames, 24000 + 36000); // 33075 frames at 44.1 kHz are 36000 at 48 kHz
        const int rate = out_rate ? out_rate : 48000;
        EXPECT_EQ(capture("soxi -r " + out), std::to_string(rate) + "\n");
        // The 64-bit cast matters: 60000 * 48000 is 2880000000, more than a 32-bit int holds. For
        // 32000 the result is 40000 frames, while total_frames stays 60000 at the list's rate.
        const int64_t frames = int64_t(60000) * rate / 48000;
        EXPECT_EQ(capture("soxi -s " + out), std::to_string(frames) + "\n");
        const std::vector<int32_t> got = sox_s32(out);
        ASSERT_EQ(got.size(), size_t(frames * 2));
        // Ten milliseconds are left out at both ends of a stretch, so that the transitions between
        // signals do not disturb the measured frequency and level.
        const size_t edge = size_t(rate / 100); // clear of the joins
        const size_t b_start = size_t(24000 * rate / 48000), b_join = b_start + size_t(12000 * rate / 48000);
        struct Stretch {
            size_t from, to;
            double f0, f1;
        };
        for (const Stretch& st :
            { Stretch { edge, b_start - edge, 440, 660 }, Stretch { b_start + edge, b_join - edge, 1000, 1500 },
                Stretch { b_join + edge, size_t(frames) - edge, 1000, 1500 } })
            for (int c = 0; c < 2; ++c) {
                // The channels carry different tones, so swapped or mixed channels show up as a
                // wrong frequency.
                const Tone t = tone_of(got, 2, c, st.from, st.to, rate);
                EXPECT_NEAR(t.frequency, c ? st.f1 : st.f0, 0.5) << out_rate << " " << st.from << " " << c;
                EXPECT_NEAR(t.rms, rms, rms * 0.01) << out_rate << " " << st.from << " " << c;
            }
    }
}

TEST(Publisher, RefusesWhatItCannotProduce)
{
    TempDir dir;
    std::string f = ramp_file(dir, "a.wav", 1, 48000, 1000);
    std::vector<PlaylistItem> items = { item_of(f) };
    // MP2 without a bit rate, AAC-LC, output rates the converter cannot reach, a broadcast WAV
    // without a bit rate.
    for (auto [mode, codec, rate] :
        { std::tuple { 0, 0, 0 }, { 0, 25, 0 }, { 0, 3, 500 }, { 1, 10, 0 }, { 0, 10, 400000 } }) {
        PublishParams prm = list_params(items);
        prm.output_mode = mode;
        prm.codec = codec;
        prm.output_rate = rate;
        // Codec 3 gets a bit rate so that its refusal comes from the output rate of 500 and not
        // from a missing bit rate.
        prm.bit_rate = codec == 3 ? 48000 : 0;
        int err = 0;
        Pub p(publisher_open(&prm, &err));
        EXPECT_FALSE(p) << mode << " " << codec << " " << rate;
        EXPECT_EQ(err, publish_unsupported_output);
    }
    // More than a RIFF file holds: a sparse 600 MB file as 8 channels of 32 bits.
    std::string big = dir / "big.wav";
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, 1, 48000, 16));
    auto head = riff(c);
    put_id(head, "data");
    // 600 MB of 16-bit mono are 314572800 frames; at 8 channels of 4 bytes they become about 10
    // GB, beyond the 32-bit size field of a RIFF file.
    const uint32_t data = 600u << 20;
    put32(head, data);
    write_bytes(big, head);
    // Extending the file by truncate gives it its announced length without writing the audio, so
    // the test stays fast and takes little disk space.
    ASSERT_EQ(truncate(big.c_str(), off_t(head.size()) + data), 0);
    std::vector<PlaylistItem> bigs = { item_of(big) };
    uint8_t lv = 1;
    bigs[0].set_level(&lv, 1); // no envelope scan of the whole file
    PublishParams prm = list_params(bigs);
    prm.output_mode = 0;
    prm.codec = publish_codec_raw;
    prm.channels = 8;
    int err = 0;
    EXPECT_EQ(publisher_open(&prm, &err), nullptr);
    EXPECT_EQ(err, publish_too_large);
}

TEST(Publisher, WritePartsOnlyWhereTheyDiffer)
{
    TempDir dir;
    std::string a = ramp_file(dir, "a.wav", 1, 48000, 5000);
    std::string b = ramp_file(dir, "b.wav", 1, 48000, 5000);
    auto b_before = read_bytes(b);
    std::vector<PlaylistItem> items
        = { item_of(a, { { 0, 10, 20, 0 }, { 0, 30, 40, 0 } }), item_of(b, { { 0, 0, 5000, 0 } }) };
    EXPECT_EQ(publisher_write_parts(items.data(), 2), 0);
    EXPECT_TRUE(read_bytes(b) == b_before); // its one part is the whole file already
    WavReader* r = wav_reader_create(a.c_str(), 0);
    ASSERT_EQ(r->parts.size(), 2u);
    EXPECT_EQ(r->parts[1].start, 30);
    EXPECT_EQ(r->parts[1].end, 40);
    wav_reader_destroy(r);
    // The items keep their own parts; nothing of theirs was replaced.
    EXPECT_EQ(items[0].part_count, 2);
    // Unlike publisher_open, which fills in an item's envelope, writing parts leaves the level
    // unset.
    EXPECT_EQ(items[0].level, nullptr);
}

// MPEG Layer II output, raw and in a broadcast WAV: whole frames of the announced size that
// ffprobe, mpg123 and our own readers take.
TEST(Publisher, MpegOutputs)
{
    TempDir dir;
    std::string src = dir / "src.wav";
    // The rate given after -n belongs to the output file. The 10000 samples are generated at sox's
    // default of 48000 and then resampled, which gives the 6667 frames expected below.
    ASSERT_EQ(run("sox -n -r 32000 -c 2 -b 16 " + src + " synth 10000s sine 440 sine 660 vol 0.5"), 0);
    std::vector<PlaylistItem> items = { item_of(src) };

    // Raw: no header, ".mp2".
    PublishParams prm = list_params(items);
    prm.output_mode = 0;
    prm.codec = publish_codec_mp2;
    prm.bit_rate = 192000;
    int err = 0;
    Pub p(publisher_open(&prm, &err));
    ASSERT_TRUE(p) << err;
    int len = -1;
    const char* ext = nullptr;
    // A raw stream has an empty header, yet the pointer is not null. Callers must therefore test
    // the pointer for failure, not the length.
    ASSERT_NE(publisher_convert(p.get(), &len, &ext, true), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(ext, ".mp2");
    std::vector<uint8_t> mp2;
    while (const PublishBlock* b = publisher_next_block(p.get(), true))
        mp2.insert(mp2.end(), b->data, b->data + b->bytes);
    EXPECT_EQ(publisher_level_chunk(p.get(), &len), nullptr);
    // Rounds up to whole MPEG frames of 1152 samples: 6667 needs 6, the last one being only partly
    // filled by the source.
    const size_t frames = size_t(prm.total_frames + 1151) / 1152;
    EXPECT_EQ(prm.total_frames, 6667);
    EXPECT_EQ(mp2.size(), frames * 864); // 144 * 192000 / 32000
    std::string raw = dir / "out.mp2";
    write_bytes(raw, mp2);
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + raw),
        "mp2,32000,2\n");
    // mpg123 writes 16-bit stereo, so each frame decodes to 1152 * 2 * 2 bytes.
    EXPECT_EQ(capture("mpg123 -q -s " + raw).size(), frames * 1152 * 2 * 2);

    // Broadcast WAV: bext with bounded texts, time reference at the file's rate.
    prm = list_params(items);
    prm.output_mode = 1;
    prm.bit_rate = 128000;
    prm.channels = 1;
    std::string description(300, 'd');
    prm.description = description.c_str();
    prm.originator = "Brenva test originator longer than thirty-two";
    prm.country_code = "CH";
    prm.organisation_code = "BRV";
    std::memcpy(prm.serial_first, "12345678", 8);
    std::memcpy(prm.serial_second, "9ABC", 4);
    prm.hour = 13;
    prm.minute = 14;
    prm.second = 15;
    prm.year = 26;
    prm.month = 12;
    prm.day = 16;
    p.reset(publisher_open(&prm, &err));
    ASSERT_TRUE(p) << err;
    const uint8_t* h = publisher_convert(p.get(), &len, &ext, false);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ext, ".bwf");
    EXPECT_EQ(len % 2, 0);
    std::vector<uint8_t> file(h, h + len);
    size_t data_start = file.size();
    while (const PublishBlock* b = publisher_next_block(p.get(), true))
        file.insert(file.end(), b->data, b->data + b->bytes);
    // At 128000 bit/s a frame takes 144 * 128000 / 32000 = 576 bytes.
    EXPECT_EQ(file.size() - data_start, frames * 576);
    // No level chunk is appended here, and the header was requested with false as its last
    // argument; the RIFF size must match the file as it ends after the blocks.
    EXPECT_EQ(get32(file, 4), file.size() - 8);
    std::string bwf = dir / "out.bwf";
    write_bytes(bwf, file);

    // The bext data starts after the 12-byte RIFF header and the 8-byte chunk header. The pointer
    // is taken after the last insert, because growing the vector could move its storage.
    const uint8_t* bext = file.data() + 20;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bext)), std::string(254, 'd'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bext + 256)), std::string(prm.originator, 31));
    // The reference is built from country, organisation, both serial parts and the time, joined
    // without separators.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bext + 288)), "CHBRV123456789ABC131415");
    // Date and time are adjacent fields of 10 and 8 characters without terminators, so they are
    // read by length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bext + 320), 18), "2026-12-1613:14:15");
    // The time of day is counted in samples: 47655 seconds * 32000 = 1524960000. That fits the low
    // 32-bit word, so the high word that follows must be 0.
    EXPECT_EQ(get32(file, 20 + 338), (13u * 3600 + 14 * 60 + 15) * 32000u);
    EXPECT_EQ(get32(file, 20 + 342), 0u);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(bext + 602)).find("A=PCM,F=32000,W=16,M=mono\r\n"),
        std::string::npos);

    WavReader* r = wav_reader_create(bwf.c_str(), 0);
    // The reader reports an error for this format but still fills in the data size.
    EXPECT_EQ(r->error, 0x50);
    EXPECT_EQ(r->data_size, int64_t(frames * 576));
    wav_reader_destroy(r);
    // sndfile-info lists the chunks up to the MPEG format, which it does not decode.
    std::string info = capture("sndfile-info " + bwf);
    EXPECT_NE(info.find("bext : " + std::to_string(get32(file, 16))), std::string::npos) << info;
    EXPECT_NE(info.find("WAVE_FORMAT_MPEG"), std::string::npos) << info;
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + bwf),
        "mp2,32000,1\n");
    MpxReader m;
    livelib_mpx_open(&m, bwf.c_str());
    ASSERT_EQ(m.channels, 1);
    size_t decoded = 0;
    while (livelib_mpx_read_frame(&m)->frames > 0)
        ++decoded;
    EXPECT_EQ(decoded, frames);
}

TEST(Publisher, MpegOutputsRefused)
{
    TempDir dir;
    std::string cd = ramp_file(dir, "cd.wav", 2, 44100, 3000);
    std::string six = ramp_file(dir, "six.wav", 6, 48000, 3000);
    struct Case {
        std::string file;
        int mode, channels, bit_rate;
        bool ok;
    };
    // At 44100 a 192000 bit/s frame would be 144 * 192000 / 44100 = 626.9 bytes, so real frames
    // alternate in size and no single block size fits a WAV header. Six channels pass only once
    // two are requested.
    const Case cases[] = {
        { cd, 0, 0, 192000, true }, // raw frames may vary in size
        { cd, 1, 0, 192000, false }, // a header cannot announce them
        { six, 0, 0, 192000, false }, // more than two channels
        { six, 0, 2, 192000, true }, { six, 0, 2, 100000, false }, // no such bit rate
    };
    for (const auto& c : cases) {
        std::vector<PlaylistItem> items = { item_of(c.file) };
        PublishParams prm = list_params(items);
        prm.output_mode = c.mode;
        prm.codec = publish_codec_mp2;
        prm.channels = c.channels;
        prm.bit_rate = c.bit_rate;
        int err = 0;
        Pub p(publisher_open(&prm, &err));
        EXPECT_EQ(p != nullptr, c.ok) << c.file << " " << c.mode << " " << c.bit_rate;
        if (!c.ok) {
            EXPECT_EQ(err, publish_unsupported_output);
        }
    }
}

TEST(Publisher, UnterminatedPathIsNotReadPastItsField)
{
    std::vector<PlaylistItem> items(1);
    // Fills the whole path field and leaves no terminator. Both opening and writing parts must
    // then fail cleanly, the open with the item's error in prm.result.
    std::memset(items[0].path, 'a', sizeof items[0].path);
    PublishParams prm = list_params(items);
    int err = 0;
    EXPECT_EQ(publisher_open(&prm, &err), nullptr);
    EXPECT_EQ(err, publish_no_samples);
    EXPECT_EQ(prm.result, wav_error_open);
    PlaylistPart part = { 0, 0, 1, 0 };
    items[0].parts = new PlaylistPart[1] { part };
    items[0].part_count = 1;
    WavReader* r = wav_reader_create(nullptr);
    EXPECT_LT(wav_write_parts(r, &items[0]), 0);
    wav_reader_destroy(r);
}

// HE-AAC and HE-AACv2 in ADTS frames that ffprobe takes for what they are.
TEST(Publisher, AacOutputs)
{
    TempDir dir;
    std::string src = dir / "src.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + src + " synth 1 sine 440 sine 660 vol 0.5"), 0);
    for (int codec : { publish_codec_aac_he, publish_codec_aac_he_v2 }) {
        SCOPED_TRACE(codec);
        std::vector<PlaylistItem> items = { item_of(src) };
        PublishParams prm = list_params(items);
        prm.output_mode = 0;
        prm.codec = codec;
        prm.channels = codec == publish_codec_aac_he ? 2 : 1; // v2 is stereo whatever is asked
        prm.bit_rate = 48000;
        int err = 0;
        Pub p(publisher_open(&prm, &err));
        ASSERT_TRUE(p) << err;
        // The params report what is really produced: the v2 case asked for one channel and gets
        // two.
        EXPECT_EQ(prm.channels, 2);
        int len = -1;
        const char* ext = nullptr;
        ASSERT_NE(publisher_convert(p.get(), &len, &ext, true), nullptr);
        EXPECT_EQ(len, 0);
        EXPECT_STREQ(ext, ".aac");
        std::vector<uint8_t> aac;
        while (const PublishBlock* b = publisher_next_block(p.get(), false))
            aac.insert(aac.end(), b->data, b->data + b->bytes);
        // Stops the test before the first two bytes are read from an output that is too short.
        ASSERT_GT(aac.size(), 1000u);
        EXPECT_EQ(aac[0], 0xFF);
        // An ADTS frame starts with twelve set bits: the whole first byte and the upper half of
        // the second.
        EXPECT_EQ(aac[1] & 0xF0, 0xF0);
        std::string out = dir / "out.aac";
        write_bytes(out, aac);
        std::string probe = capture(
            "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 " + out);
        EXPECT_EQ(probe, codec == publish_codec_aac_he ? "aac,HE-AAC,48000,2\n" : "aac,HE-AACv2,48000,2\n");
    }
}
