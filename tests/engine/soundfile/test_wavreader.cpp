/*
 * Exercises the WAV reader and the part writer on files in temporary folders, some made by sox or
 * ffmpeg, some put together chunk by chunk in memory. Parsing a path fills a reader's header
 * fields and its error; once that is wav_ok, open, seek and read calls hand out interleaved 32-bit
 * samples in blocks that the caller gives back by clearing in_use. Parts are written from a
 * PlaylistItem, and the tests parse the path again before they look at the result. Many checks
 * compare the file's bytes before and after, because leaving a recording unchanged matters as much
 * as decoding it. The command-line tools sox, ffmpeg, ffprobe and sndfile-info must be installed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "engine/soundfile/wavreader.h"
#include "sftest.h"

using namespace sftest;

namespace
{

// Frees a reader through its own destroy function, also when a failing ASSERT leaves the test
// early.
struct ReaderDeleter {
    void operator()(WavReader* r) const { wav_reader_destroy(r); }
};
using Reader = std::unique_ptr<WavReader, ReaderDeleter>;

// A reader comes back even when the file is rejected, so callers look at r->error and not at the
// pointer. The default flags compute the peaks in memory and do not ask for them to be stored.
Reader make(const std::string& path, int flags = wav_parse_envelope)
{
    return Reader(wav_reader_create(path.c_str(), flags));
}

// Every frame of the data at the given channel count, blocks released as they come.
std::vector<int32_t> read_all(WavReader* r, int channels)
{
    std::vector<int32_t> all;
    // A reader that can't be opened gives an empty vector, which callers notice through the size
    // or the contents.
    if (wav_open(r) != 0)
        return all;
    // The loop has to count frames itself: past the end of the data wav_read_block goes on handing
    // out silent blocks, so there is no end signal to wait for.
    int64_t left = r->total_frames;
    while (left > 0) {
        WavBlock* b = wav_read_block(r, channels);
        if (!b)
            break;
        // A block may hold more frames than are left, so the tail is cut off here. The sample
        // count uses b->channels, since the request can be 0 (the file's own count) or more than
        // the reader delivers.
        int64_t take = std::min<int64_t>(left, b->frames);
        all.insert(all.end(), b->samples.get(), b->samples.get() + take * b->channels);
        left -= take;
        // Gives the record back once its samples are copied. There are only wav_block_count of
        // them, and a read returns null when all are held, which would end this loop early.
        b->in_use = 0;
    }
    wav_close(r);
    return all;
}

std::vector<uint8_t> pcm16(const std::vector<int16_t>& s)
{
    std::vector<uint8_t> v;
    // The cast keeps the bit pattern of negative values: -5 is stored as 0xFFFB.
    for (int16_t x : s)
        put16(v, uint16_t(x));
    return v;
}

} // namespace

// Files made by sox and ffmpeg in every sample format we read: the samples are bit-exact
// with sox's own decoding, and the header fields match.
TEST(WavReader, SamplesBitExactWithSox)
{
    TempDir dir;
    struct Case {
        const char* name;
        // A shell command in which the first OUT is replaced by the output path. A command without
        // it would make replace() throw, as find() returns npos.
        std::string make;
        int channels;
        int rate;
        int bits;
    };
    // Six different tones, one for each channel, so that swapped or shifted channels can't compare
    // equal.
    const std::string six = "synth 0.2 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300";
    // The first case has 4801 one-byte samples, which makes the data chunk odd-sized. The others
    // vary width, rate, channel count and the extra chunks around the audio.
    std::vector<Case> cases = {
        { "u8_odd", "sox -n -r 48000 -c 1 -b 8 -e unsigned OUT synth 4801s sine 440", 1, 48000, 8 },
        { "s16", "sox -n -r 44100 -c 2 -b 16 OUT synth 0.3 sine 440 sine 1000 vol 0.9", 2, 44100, 16 },
        { "s24", "sox -n -r 96000 -c 2 -b 24 OUT synth 0.2 sine 440 sine 1000 vol 0.9", 2, 96000, 24 },
        { "s32", "sox -n -r 48000 -c 1 -b 32 OUT synth 0.2 sine 440", 1, 48000, 32 },
        { "f32", "sox -n -r 32000 -c 2 -e float -b 32 OUT synth 0.2 sine 440 sine 1000 vol 0.7", 2, 32000, 32 },
        { "six_s16_ext", "sox -n -r 48000 -c 6 -b 16 OUT " + six, 6, 48000, 16 },
        { "six_f32_ext", "sox -n -r 48000 -c 6 -e float -b 32 OUT " + six, 6, 48000, 32 },
        { "ff_s24_bext",
            "ffmpeg -v error -f lavfi -i sine=f=997:d=0.3 -ac 2 -c:a pcm_s24le -write_bext 1 "
            "-metadata description=test -metadata originator=brenva OUT",
            2, 44100, 24 },
        { "ff_s16_six", "ffmpeg -v error -f lavfi -i sine=f=997:d=0.2 -ac 6 -ar 48000 -c:a pcm_s16le OUT", 6, 48000,
            16 },
        // RF64 (EBU Tech 3306) as recorders write broadcast WAV past 4 GiB: sizes in "ds64".
        { "ff_rf64", "ffmpeg -v error -f lavfi -i sine=f=997:d=0.3 -ac 2 -ar 48000 -c:a pcm_s24le -rf64 always OUT", 2,
            48000, 24 },
        { "ff_rf64_bext",
            "ffmpeg -v error -f lavfi -i sine=f=997:d=0.2 -ac 2 -ar 48000 -c:a pcm_s16le -rf64 always -write_bext 1 "
            "-metadata originator=brenva OUT",
            2, 48000, 16 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / (std::string(c.name) + ".wav");
        std::string cmd = c.make;
        cmd.replace(cmd.find("OUT"), 3, path);
        ASSERT_EQ(run(cmd), 0) << cmd;
        auto before = read_bytes(path);
        Reader r = make(path);
        ASSERT_EQ(r->error, wav_ok);
        EXPECT_EQ(r->channels, c.channels);
        EXPECT_EQ(r->sample_rate, c.rate);
        EXPECT_EQ(r->bits, c.bits);
        std::vector<int32_t> expect = sox_s32(path);
        // Without this, a failed sox decode and a failed read would both be empty and compare
        // equal.
        ASSERT_FALSE(expect.empty());
        EXPECT_EQ(int64_t(r->total_frames) * c.channels, int64_t(expect.size()));
        // Asking for 0 channels delivers the file's own channels unmixed, which a bit-exact
        // comparison needs.
        std::vector<int32_t> got = read_all(r.get(), 0);
        EXPECT_TRUE(got == expect);
        // Reading never changes the file.
        EXPECT_TRUE(read_bytes(path) == before);
        // An envelope was computed in memory: one byte per channel per 256 frames, + 1.
        EXPECT_EQ(r->peak_points, r->total_frames / 256 + 1);
        // For the s16 case: 0.3 s at 44100 Hz is 13230 frames, 13230 / 256 + 1 = 52 points, and
        // two channels make 104 bytes.
        EXPECT_EQ(r->peaks.size(), size_t(r->peak_points) * size_t(c.channels));
    }
}

TEST(WavReader, BlocksAndSilentTail)
{
    TempDir dir;
    // 2000 samples are 1000 stereo frames. Each value is its index plus one, so a sample tells
    // where it came from and none is mistaken for silence.
    std::vector<int16_t> s(2000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(i + 1);
    std::string path = dir / "a.wav";
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, 2, 48000, 16));
    chunk(c, "data", pcm16(s));
    write_bytes(path, riff(c));
    Reader r = make(path);
    ASSERT_EQ(r->error, wav_ok);
    ASSERT_EQ(r->total_frames, 1000);
    ASSERT_EQ(wav_open(r.get()), 0);
    WavBlock* b = wav_read_block(r.get(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->frames, 1000);
    // 16-bit samples sit in the upper half of the 32-bit output, so 1 becomes 1 << 16.
    EXPECT_EQ(b->samples[0], 1 << 16);
    EXPECT_EQ(b->samples[1999], 2000 << 16);
    // Starts at 1 because the first block is still held. The reads that follow lie past the end of
    // the data and give silent blocks of 256 frames, 512 samples in stereo.
    for (int k = 1; k < wav_block_count; ++k) {
        WavBlock* t = wav_read_block(r.get(), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->frames, 256);
        EXPECT_EQ(t->samples[0], 0);
        EXPECT_EQ(t->samples[511], 0);
    }
    // Every record still in use: the caller has to wait.
    EXPECT_EQ(wav_read_block(r.get(), 0), nullptr);
    // Giving back a single record is enough for the next read to succeed.
    b->in_use = 0;
    EXPECT_NE(wav_read_block(r.get(), 0), nullptr);
    // A seek moves the read position.
    ASSERT_EQ(wav_open(r.get()), 0);
    // Frame 990 starts at sample index 1980, whose value is 1981. Ten frames remain, so samples 0
    // to 19 are audio and sample 20 is the first silent one. All records were in use before the
    // second open, so this read also shows that starting over frees them.
    ASSERT_EQ(wav_seek(r.get(), 990), 0);
    b = wav_read_block(r.get(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->samples[0], 1981 << 16);
    EXPECT_EQ(b->samples[20], 0);
}

TEST(WavReader, SampleConversionEdges)
{
    // 8-bit WAV is unsigned with its middle at 0x80: 0x80 gives 0, 0x00 gives -128 << 24, which is
    // INT32_MIN, and 0xFF gives 127 << 24.
    const uint8_t u8[] = { 0x80, 0x00, 0xFF };
    int32_t out[3];
    wav_convert_samples(u8, 3, 8, false, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], INT32_MIN);
    EXPECT_EQ(out[2], 0x7F000000);

    // 1.0 scales to 2^31, one more than an int32_t holds, so it has to be clipped to INT32_MAX,
    // while -1.0 fits exactly. NaN must become 0 explicitly, since converting it to an integer is
    // undefined in C++. 0.5 gives 2^30.
    const float f[] = { 1.0f, 2.5f, -1.0f, -3.0f, NAN, 0.5f, INFINITY };
    int32_t fo[7];
    wav_convert_samples(reinterpret_cast<const uint8_t*>(f), 7, 32, true, fo);
    EXPECT_EQ(fo[0], INT32_MAX);
    EXPECT_EQ(fo[1], INT32_MAX);
    EXPECT_EQ(fo[2], INT32_MIN);
    EXPECT_EQ(fo[3], INT32_MIN);
    EXPECT_EQ(fo[4], 0);
    EXPECT_EQ(fo[5], 1 << 30);
    EXPECT_EQ(fo[6], INT32_MAX);

    // The bytes are little-endian and fill the upper three bytes of the output, with 0 in the
    // lowest. The top byte 0x83 makes the sample negative, hence the comparison as unsigned.
    const uint8_t s24[] = { 0x01, 0x02, 0x83 };
    wav_convert_samples(s24, 1, 24, false, out);
    EXPECT_EQ(uint32_t(out[0]), 0x83020100u);
}

TEST(WavReader, ChannelMapping)
{
    TempDir dir;
    // Writes a file with the given samples and returns its path. The name depends on the channel
    // count alone, so a later file with the same count replaces the earlier one.
    auto file = [&](int channels, const std::vector<int16_t>& s) {
        std::string path = dir / ("c" + std::to_string(channels) + ".wav");
        std::vector<uint8_t> c;
        chunk(c, "fmt ", fmt_payload(1, uint16_t(channels), 48000, 16));
        chunk(c, "data", pcm16(s));
        write_bytes(path, riff(c));
        return path;
    };
    struct Case {
        int file_channels;
        std::vector<int16_t> in; // one frame
        int want;
        std::vector<int32_t> out; // >> 16
    };
    // Mono is copied to both sides of stereo, but for eight channels it stays in the first and the
    // rest are silent. Fewer outputs than inputs average every input whose index matches modulo
    // the output count: 6 to 2 gives (1 + 3 + 5) / 3 = 3 on the left and (2 + 4 + 6) / 3 = 4 on
    // the right. The full-scale case needs a sum wider than 32 bits, as two such samples already
    // overflow it.
    std::vector<Case> cases = {
        { 1, { 100 }, 2, { 100, 100 } },
        { 2, { 100, 300 }, 1, { 200 } },
        { 6, { 1, 2, 3, 4, 5, 6 }, 2, { (1 + 3 + 5) / 3, (2 + 4 + 6) / 3 } },
        { 2, { 7, 8 }, 4, { 7, 8, 0, 0 } },
        { 1, { -5 }, 8, { -5, 0, 0, 0, 0, 0, 0, 0 } },
        { 6, { 32767, 32767, 32767, 32767, 32767, 32767 }, 3, { 32767, 32767, 32767 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.file_channels) + "->" + std::to_string(c.want));
        Reader r = make(file(c.file_channels, c.in));
        ASSERT_EQ(r->error, wav_ok);
        // The file holds one frame, so the result has exactly as many samples as channels asked
        // for.
        std::vector<int32_t> got = read_all(r.get(), c.want);
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i] >> 16, c.out[i]) << i;
    }
    // More than eight channels asked for gives eight.
    Reader r = make(file(2, { 1, 2 }));
    ASSERT_EQ(wav_open(r.get()), 0);
    EXPECT_EQ(wav_read_block(r.get(), 64)->channels, wav_max_channels);
}

// Both forms after an odd-sized chunk: with the pad byte and without it.
TEST(WavReader, OddChunkWithAndWithoutPad)
{
    TempDir dir;
    for (bool pad : { true, false }) {
        SCOPED_TRACE(pad);
        std::vector<uint8_t> c;
        // Three bytes of payload put the next chunk at an odd offset when the pad byte is left
        // out, so the reader has to find "fmt " at either position.
        chunk(c, "abcd", { 1, 2, 3 }, pad);
        chunk(c, "fmt ", fmt_payload(1, 1, 8000, 8));
        // Odd-sized as well: the pad byte must not be counted as a fourth frame. The values become
        // 0, 0x10 << 24 and 0x20 << 24 once the middle 0x80 is taken off.
        chunk(c, "data", { 0x80, 0x90, 0xA0 }, pad);
        chunk(c, "LIST", { 'I', 'N', 'F', 'O' });
        std::string path = dir / (pad ? "pad.wav" : "nopad.wav");
        write_bytes(path, riff(c));
        Reader r = make(path);
        ASSERT_EQ(r->error, wav_ok);
        EXPECT_EQ(r->total_frames, 3);
        std::vector<int32_t> got = read_all(r.get(), 0);
        EXPECT_EQ(got, (std::vector<int32_t> { 0, 0x10 << 24, 0x20 << 24 }));
    }
}

// Malformed files give an error, never a crash, and stay exactly as they were even when the
// caller allows the level chunk to be stored.
TEST(WavReader, MalformedFilesRejectedAndUntouched)
{
    TempDir dir;
    std::vector<uint8_t> data16 = pcm16(std::vector<int16_t>(64, 1000));
    auto with_fmt = [&](std::vector<uint8_t> fmt, std::vector<uint8_t> data) {
        std::vector<uint8_t> c;
        chunk(c, "fmt ", fmt);
        chunk(c, "data", data);
        return riff(c);
    };
    // The data header claims 100000 bytes, but only the 128 bytes of data16 follow.
    std::vector<uint8_t> beyond;
    chunk(beyond, "fmt ", fmt_payload(1, 1, 48000, 16));
    put_id(beyond, "data");
    put32(beyond, 100000);
    beyond.insert(beyond.end(), data16.begin(), data16.end());
    std::vector<uint8_t> nofmt;
    chunk(nofmt, "data", data16);
    std::vector<uint8_t> huge_levl;
    chunk(huge_levl, "fmt ", fmt_payload(1, 1, 48000, 16));
    chunk(huge_levl, "data", data16);
    put_id(huge_levl, "levl");
    // Only 16 below 2^32: adding an offset of 16 or more in 32 bits would wrap round and make the
    // chunk seem to fit.
    put32(huge_levl, 0xFFFFFFF0u);
    huge_levl.resize(huge_levl.size() + 200, 1);
    std::vector<uint8_t> huge_cue;
    chunk(huge_cue, "fmt ", fmt_payload(1, 1, 48000, 16));
    chunk(huge_cue, "data", data16);
    std::vector<uint8_t> cue;
    // Claims 0x7FFFFFFF entries but holds a single one of 24 bytes. The count must be checked
    // against the chunk size before it is used to allocate or loop.
    put32(cue, 0x7FFFFFFF);
    cue.resize(4 + 24, 0);
    chunk(huge_cue, "cue ", cue);
    std::vector<uint8_t> plst;
    put32(plst, 0x7FFFFFFF);
    put32(plst, 0);
    // The length of the one playlist entry. Its cue id 0 matches the all-zero cue point above, so
    // the part starts at 0 and its end has to be clamped to the 64 frames of the file.
    put32(plst, 0x7FFFFFFF);
    put32(plst, 0);
    chunk(huge_cue, "plst", plst);
    std::vector<uint8_t> small_fmt;
    chunk(small_fmt, "fmt ", { 1, 0, 1, 0 });
    chunk(small_fmt, "data", data16);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Either one of the wav_error codes or a raw format tag: the reader reports tags such as
        // 0x50 and 0xFFFE as the error itself.
        int32_t error;
    };
    std::vector<Case> cases = {
        { "empty", {}, wav_error_open },
        { "not riff", std::vector<uint8_t>(100, 'x'), wav_error_not_wave },
        { "riff only", { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }, wav_error_not_wave },
        { "no fmt", riff(nofmt), wav_error_not_wave },
        { "fmt too small", riff(small_fmt), wav_error_not_wave },
        { "0 channels", with_fmt(fmt_payload(1, 0, 48000, 16), data16), wav_error_channels },
        { "9 channels", with_fmt(fmt_payload(1, 9, 48000, 16), data16), wav_error_channels },
        { "65535 channels", with_fmt(fmt_payload(1, 65535, 48000, 16), data16), wav_error_channels },
        { "rate 4000", with_fmt(fmt_payload(1, 1, 4000, 16), data16), wav_error_rate },
        { "rate 384000", with_fmt(fmt_payload(1, 1, 384000, 16), data16), wav_error_rate },
        { "12 bits", with_fmt(fmt_payload(1, 1, 48000, 12), data16), wav_error_width },
        { "0 bits", with_fmt(fmt_payload(1, 1, 48000, 0), data16), wav_error_width },
        { "float 16 bits", with_fmt(fmt_payload(3, 1, 48000, 16), data16), wav_error_width },
        { "float 64 bits", with_fmt(fmt_payload(3, 1, 48000, 64), data16), wav_error_width },
        { "adpcm", with_fmt(fmt_payload(2, 1, 48000, 4), data16), wav_error_not_wave },
        { "mpeg", with_fmt(fmt_payload(0x50, 1, 48000, 0), data16), 0x50 },
        { "extensible without extension", with_fmt(fmt_payload(0xFFFE, 2, 48000, 16), data16), 0xFFFE },
        { "24 bits in 4 bytes",
            with_fmt(
                [] {
                    auto f = fmt_payload(1, 2, 48000, 24);
                    // Byte 12 of the format chunk is the size of a frame. Two channels of 24 bits
                    // take 6 bytes when packed; 8 means 4 bytes per sample, which the reader
                    // doesn't accept.
                    f[12] = 8;
                    return f;
                }(),
                data16),
            wav_error_width },
        { "no data", with_fmt(fmt_payload(1, 1, 48000, 16), {}), wav_error_empty },
        { "less than a frame", with_fmt(fmt_payload(1, 2, 48000, 16), { 1, 2 }), wav_error_empty },
        // A take whose writer stopped early plays what is there (below).
        { "data beyond end", riff(beyond), wav_ok },
        { "huge levl", riff(huge_levl), wav_ok },
        { "huge cue and plst", riff(huge_cue), wav_ok },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "bad.wav";
        write_bytes(path, c.bytes);
        // Storing is allowed on purpose, since a rejected file must stay unchanged even then.
        Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
        EXPECT_EQ(r->error, c.error);
        if (c.error != wav_ok) {
            EXPECT_TRUE(read_bytes(path) == c.bytes);
            // After a failed parse the reader refuses to open and hands out no block.
            EXPECT_EQ(wav_open(r.get()), -1);
            EXPECT_EQ(wav_read_block(r.get(), 2), nullptr);
        } else {
            // Parts never reach beyond the data.
            for (const auto& p : r->parts) {
                EXPECT_LE(p.start, p.end);
                EXPECT_LE(p.end, r->total_frames);
            }
            // At most one cue point is really in any of these files, whatever the count field
            // claims.
            EXPECT_LE(r->cues.size(), 1u);
        }
    }
}

// Every prefix of a valid file with all our chunks parses without harm.
TEST(WavReader, TruncatedFilesNeverHarmed)
{
    TempDir dir;
    std::string path = dir / "full.wav";
    ASSERT_EQ(run("sox -n -r 8000 -c 2 -b 16 " + path + " synth 700s sine 440"), 0);
    // Storing puts the level chunk into the file, and writing the parts below adds "cue " and
    // "plst", so the prefixes cut through each kind of chunk.
    Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
    ASSERT_EQ(r->error, wav_ok);
    PlaylistItem item;
    item.set_path(path.c_str());
    PlaylistPart parts[2] = { { 0, 10, 100, 0 }, { 0, 200, 300, 0 } };
    item.set_parts(parts, 2);
    ASSERT_EQ(wav_write_parts(r.get(), &item), 0);
    auto full = read_bytes(path);
    std::string cut = dir / "cut.wav";
    // The first 200 bytes, where the headers are, are tried one by one. After that a step of 37
    // keeps the run short and, being odd, still lands on both even and odd offsets. The complete
    // file is not among the prefixes.
    for (size_t n = 0; n < full.size(); n += (n < 200 ? 1 : 37)) {
        std::vector<uint8_t> prefix(full.begin(), full.begin() + long(n));
        write_bytes(cut, prefix);
        // The same reader is used for every prefix, so a parse must not carry over chunks or peaks
        // from the one before.
        wav_parse_header(r.get(), cut.c_str(), wav_parse_envelope | wav_parse_store_envelope);
        // The samples don't matter here; the call has to come to an end whether or not the prefix
        // can be opened.
        read_all(r.get(), 2);
        ASSERT_TRUE(read_bytes(cut) == prefix) << n;
    }
}

// The level chunk is stored only when asked for; the file keeps its audio and grows by the
// chunk; sndfile-info and ffprobe still read it.
TEST(WavReader, LevelChunkAppended)
{
    TempDir dir;
    std::string path = dir / "l.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 24 " + path + " synth 1000s sine 440 sine 660"), 0);
    auto before = read_bytes(path);
    auto samples = sox_s32(path);

    Reader r = make(path, wav_parse_envelope);
    ASSERT_EQ(r->error, wav_ok);
    EXPECT_TRUE(read_bytes(path) == before);
    // Kept for later: these come from the audio and are compared with the ones read from the
    // stored chunk.
    std::vector<uint8_t> peaks = r->peaks;

    wav_parse_header(r.get(), path.c_str(), wav_parse_envelope | wav_parse_store_envelope);
    ASSERT_EQ(r->error, wav_ok);
    auto after = read_bytes(path);
    // 128 bytes come before the peaks, then two channels of 1000 / 256 + 1 = 4 points, 136 bytes
    // in all. An odd size would need one pad byte more.
    size_t grow = 128 + 2 * (1000 / 256 + 1);
    EXPECT_EQ(after.size(), before.size() + grow + (grow & 1));
    // The RIFF size leaves out its own 8-byte header and must grow with the append, or other
    // programs would not see the new chunk.
    EXPECT_EQ(get32(after, 4), after.size() - 8);
    // Starts at byte 8 because the RIFF size in bytes 4 to 7 is the one part of the old contents
    // that may change.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
    EXPECT_EQ(std::string(after.begin() + long(before.size()), after.begin() + long(before.size()) + 4), "levl");
    EXPECT_EQ(sox_s32(path), samples);
    EXPECT_NE(capture("sndfile-info " + path).find("levl"), std::string::npos);
    EXPECT_EQ(run("ffprobe -v error " + path), 0);

    // Read back: the stored peaks are the computed ones; nothing is appended twice.
    wav_parse_header(r.get(), path.c_str(), wav_parse_envelope | wav_parse_store_envelope);
    // Shows that the peaks now come from the file, so the comparison that follows really tests the
    // stored copy.
    EXPECT_TRUE(r->had_level);
    EXPECT_EQ(r->peaks, peaks);
    EXPECT_EQ(read_bytes(path).size(), after.size());
    // A sine at full scale of 24 bits peaks at the top byte values.
    EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 200);
}

TEST(WavReader, LevelChunkNotStoredWhenUnsafe)
{
    TempDir dir;
    std::string path = dir / "l.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 1 -b 16 " + path + " synth 600s sine 440"), 0);
    auto clean = read_bytes(path);

    // A writer holds the file: no append.
    {
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // A flock belongs to the open file, not to the process, so this one conflicts with the
        // reader's own descriptor although both are in the same test.
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
        EXPECT_EQ(r->error, wav_ok);
        EXPECT_FALSE(r->had_level);
        ::close(fd);
        EXPECT_TRUE(read_bytes(path) == clean);
    }
    // Bytes behind the RIFF chunk (a tag of another program): no append.
    {
        auto tagged = clean;
        // Six bytes that the RIFF size doesn't cover. A chunk appended behind them could not be
        // reached by walking the RIFF chunks.
        tagged.insert(tagged.end(), { 'T', 'A', 'G', 0, 0, 0 });
        write_bytes(path, tagged);
        Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
        EXPECT_EQ(r->error, wav_ok);
        EXPECT_TRUE(read_bytes(path) == tagged);
    }
    // A peak of -2^31 is the largest peak, not 0.
    {
        std::vector<uint8_t> c;
        chunk(c, "fmt ", fmt_payload(1, 1, 48000, 32));
        std::vector<uint8_t> d;
        // This is INT32_MIN, whose absolute value doesn't fit in an int32_t, so a plain negation
        // would not give the largest peak.
        put32(d, 0x80000000u);
        put32(d, 0);
        chunk(c, "data", d);
        write_bytes(path, riff(c));
        Reader r = make(path);
        ASSERT_EQ(r->error, wav_ok);
        // Two frames give 2 / 256 + 1 = 1 point.
        ASSERT_EQ(r->peaks.size(), 1u);
        EXPECT_EQ(r->peaks[0], 255);
    }
}

TEST(WavReader, WritePartsAndReadBack)
{
    TempDir dir;
    std::string path = dir / "p.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + path + " synth 48000s sine 440"), 0);
    auto samples = sox_s32(path);
    // An unusual mode, so that a rewrite which creates the file anew with default permissions is
    // noticed below.
    chmod(path.c_str(), 0640);
    Reader r = make(path);
    // A file without cue points still gets one part to play; had_parts tells that it was not read
    // from the file.
    ASSERT_EQ(r->parts.size(), 1u);
    EXPECT_FALSE(r->had_parts);

    PlaylistItem item;
    item.set_path(path.c_str());
    PlaylistPart two[2] = { { 0, 1000, 2000, 0 }, { 0, 5000, 5500, 0 } };
    item.set_parts(two, 2);
    ASSERT_EQ(wav_write_parts(r.get(), &item), 0);

    ASSERT_EQ(wav_parse_header(r.get(), path.c_str(), 0), wav_ok);
    // Each part takes two cue points, one for its start and one for its end, with ids counted from
    // 1. The fourth is therefore the end of the second part, at 5500.
    ASSERT_EQ(r->cues.size(), 4u);
    ASSERT_EQ(r->playlist.size(), 2u);
    ASSERT_EQ(r->parts.size(), 2u);
    EXPECT_EQ(r->parts[0].start, 1000);
    EXPECT_EQ(r->parts[0].end, 2000);
    EXPECT_EQ(r->parts[1].start, 5000);
    EXPECT_EQ(r->parts[1].end, 5500);
    EXPECT_EQ(r->cues[3].id, 4u);
    EXPECT_EQ(r->cues[3].sample_offset, 5500u);
    EXPECT_EQ(sox_s32(path), samples);
    auto bytes = read_bytes(path);
    EXPECT_EQ(get32(bytes, 4), bytes.size() - 8);
    std::string info = capture("sndfile-info " + path);
    EXPECT_NE(info.find("cue "), std::string::npos) << info;
    EXPECT_EQ(run("ffprobe -v error " + path), 0);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));

    // A changed part count replaces both chunks; no second "cue " chunk appears.
    PlaylistPart three[3] = { { 0, 10, 20, 0 }, { 0, 30, 40, 0 }, { 0, 47000, 48000, 0 } };
    // The last part ends at 48000, the frame count itself: an end is the frame after the last one
    // played and isn't clamped here.
    item.set_parts(three, 3);
    ASSERT_EQ(wav_write_parts(r.get(), &item), 0);
    ASSERT_EQ(wav_parse_header(r.get(), path.c_str(), 0), wav_ok);
    ASSERT_EQ(r->parts.size(), 3u);
    EXPECT_EQ(r->parts[2].end, 48000);
    EXPECT_EQ(r->cues.size(), 6u);
    bytes = read_bytes(path);
    std::string s(bytes.begin(), bytes.end());
    // The first and the last match are at the same place, so the id occurs once in the whole file.
    EXPECT_EQ(s.find("cue "), s.rfind("cue "));
    EXPECT_EQ(sox_s32(path), samples);

    // One part again, fewer than before.
    item.set_parts(three, 1);
    ASSERT_EQ(wav_write_parts(r.get(), &item), 0);
    ASSERT_EQ(wav_parse_header(r.get(), path.c_str(), 0), wav_ok);
    EXPECT_EQ(r->parts.size(), 1u);
    // The cue points of the two dropped parts are gone as well, not left behind as loose markers.
    EXPECT_EQ(r->cues.size(), 2u);

    // No temporary files are left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(WavReader, WritePartsKeepsMarkersAndRefusesBadFiles)
{
    TempDir dir;
    std::string path = dir / "m.wav";
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, 1, 8000, 8));
    chunk(c, "data", std::vector<uint8_t>(801, 0x80)); // odd: pad byte follows
    std::vector<uint8_t> cue;
    put32(cue, 1);
    // One cue point in file order: id 77, position 400, the letters "data" as a little-endian
    // number, two zero offsets and the sample offset 400. It stands for a marker that another
    // program set.
    for (uint32_t v : { 77u, 400u, 0x61746164u, 0u, 0u, 400u })
        put32(cue, v);
    chunk(c, "cue ", cue);
    write_bytes(path, riff(c));
    Reader r = make(path, 0);
    ASSERT_EQ(r->error, wav_ok);
    PlaylistItem item;
    item.set_path(path.c_str());
    PlaylistPart p = { 0, 100, 5000, 0 }; // beyond the file: read back clamped
    item.set_parts(&p, 1);
    ASSERT_EQ(wav_write_parts(r.get(), &item), 0);
    ASSERT_EQ(wav_parse_header(r.get(), path.c_str(), 0), wav_ok);
    // Two cue points for the new part and the marker that was there before. The marker keeps its
    // id and comes last.
    ASSERT_EQ(r->cues.size(), 3u);
    EXPECT_EQ(r->cues[2].id, 77u);
    ASSERT_EQ(r->parts.size(), 1u);
    EXPECT_EQ(r->parts[0].start, 100);
    EXPECT_EQ(r->parts[0].end, 801);
    EXPECT_EQ(r->total_frames, 801);

    // A file that does not parse is refused and left alone.
    std::string bad = dir / "bad.wav";
    std::vector<uint8_t> junk(300, 7);
    write_bytes(bad, junk);
    // The path in the item decides which file is written; the reader still holds the header of the
    // other one.
    item.set_path(bad.c_str());
    EXPECT_LT(wav_write_parts(r.get(), &item), 0);
    EXPECT_TRUE(read_bytes(bad) == junk);
    // A chunk that runs past the end of the file is not copied half: refused.
    auto trunc = riff(c);
    put_id(trunc, "LIST");
    // Claims 1000 bytes where a single one follows.
    put32(trunc, 1000);
    trunc.push_back(1);
    write_bytes(bad, trunc);
    EXPECT_LT(wav_write_parts(r.get(), &item), 0);
    EXPECT_TRUE(read_bytes(bad) == trunc);
}

TEST(PlaylistItem, OwnsAndCopiesItsArrays)
{
    PlaylistItem a;
    EXPECT_TRUE(a.set_path("/x/y.wav"));
    // 256 characters don't fit. The path is then left empty rather than cut short or kept from
    // before, so the item can't name a wrong file.
    EXPECT_FALSE(a.set_path(std::string(256, 'a').c_str()));
    EXPECT_EQ(a.path[0], 0);
    PlaylistPart p[2] = { { 0, 1, 2, 0 }, { 0, 3, 4, 0 } };
    a.set_parts(p, 2);
    uint8_t lv[3] = { 1, 2, 3 };
    a.set_level(lv, 3);
    // The copy gets arrays of its own; sharing them would have both items free the same memory.
    PlaylistItem b = a;
    EXPECT_NE(b.parts, a.parts);
    EXPECT_NE(b.level, a.level);
    EXPECT_EQ(b.parts[1].end, 4);
    EXPECT_EQ(b.level[2], 3);
    // The source lies inside the array that is being replaced, so set_parts has to copy it before
    // it frees the old one.
    b.set_parts(b.parts + 1, 1);
    EXPECT_EQ(b.part_count, 1);
    EXPECT_EQ(b.parts[0].start, 3);
    // The size is fixed only where pointers have 8 bytes; elsewhere the value is compared with
    // itself and passes.
    EXPECT_EQ(sizeof(PublishParams), sizeof(void*) == 8 ? 160u : sizeof(PublishParams));
}

// A list may name anything: a FIFO or a folder is refused without blocking.
TEST(WavReader, OnlyRegularFiles)
{
    TempDir dir;
    std::string fifo = dir / "fifo.wav";
    // A plain open for reading waits until some process opens the FIFO for writing, and here none
    // does, so a reader that blocks would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Reader r = make(fifo);
    EXPECT_EQ(r->error, wav_error_open);
    wav_parse_header(r.get(), dir.path().c_str());
    EXPECT_EQ(r->error, wav_error_open);
    // A device that never ends: reading it to the end would not return.
    wav_parse_header(r.get(), "/dev/zero");
    EXPECT_EQ(r->error, wav_error_open);
}

// Parts are matched to cue points by id without a search per entry: a file with hundreds of
// thousands of each parses at once.
TEST(WavReader, ManyCuePointsParseQuickly)
{
    TempDir dir;
    const uint32_t n = 100000;
    std::vector<uint8_t> c;
    chunk(c, "fmt ", fmt_payload(1, 1, 8000, 8));
    chunk(c, "data", std::vector<uint8_t>(1000, 0x80));
    std::vector<uint8_t> cue, plst;
    put32(cue, n);
    put32(plst, n);
    for (uint32_t i = 0; i < n; ++i) {
        // Ids run down from n to 1 while the playlist asks for them from 1 upwards, so a search
        // from the front would take about n * n / 2, or five thousand million, steps. The offset
        // is the id modulo 900, which with the length of 5 stays inside the 1000 frames.
        for (uint32_t v : { n - i, 0u, 0x61746164u, 0u, 0u, (n - i) % 900 })
            put32(cue, v);
        for (uint32_t v : { i + 1, 5u, 0u })
            put32(plst, v);
    }
    chunk(c, "cue ", cue);
    chunk(c, "plst", plst);
    std::string path = dir / "many.wav";
    write_bytes(path, riff(c));
    Reader r = make(path, 0);
    ASSERT_EQ(r->error, wav_ok);
    ASSERT_EQ(r->parts.size(), n);
    EXPECT_EQ(r->parts[0].start, 1); // cue id 1 holds offset 1
    // Start 1 plus the length of 5 frames.
    EXPECT_EQ(r->parts[0].end, 6);
}

// A recording that lost its last bytes, or was written as a stream with an open-ended data
// size, plays every whole frame it holds; the file is left as it is.
TEST(WavReader, CutAndOpenEndedRecordingsPlayTheirWholeFrames)
{
    TempDir dir;
    const std::string full = dir / "full.wav";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 24 " + full + " synth 0.5 sine 440"), 0);
    const auto bytes = read_bytes(full);
    Reader whole = make(full);
    ASSERT_EQ(whole->error, wav_ok);
    const std::vector<int32_t> all = read_all(whole.get(), 0);
    ASSERT_EQ(all.size(), size_t(24000 * 2));
    // Where the audio begins; the 4 bytes before it hold the size of the data chunk.
    const int64_t data_at = whole->data_offset;

    struct Case {
        const char* name;
        size_t cut; // bytes taken off the end
        bool open_ended; // data size 0xFFFFFFFF
        size_t frames;
    };
    // A frame has 6 bytes, so the full audio is 144000 bytes. With 8 taken off, 143992 / 6 leaves
    // 23998 whole frames, and with 5 taken off 23999; the rest of a broken frame is dropped.
    const Case cases[] = {
        { "1 byte missing", 1, false, 23999 },
        { "3 bytes missing", 3, false, 23999 },
        { "a frame and 2 bytes missing", 8, false, 23998 },
        { "open-ended data size", 0, true, 24000 },
        { "open-ended and cut", 5, true, 23999 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b(bytes.begin(), bytes.end() - long(c.cut));
        if (c.open_ended)
            for (int i = 0; i < 4; ++i)
                b[size_t(data_at) - 4 + size_t(i)] = 0xFF;
        const std::string path = dir / "cut.wav";
        write_bytes(path, b);
        // Storing the level chunk is allowed, yet the bytes must be the same afterwards: nothing
        // is appended to a file whose sizes don't match its length.
        Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
        ASSERT_EQ(r->error, wav_ok);
        EXPECT_EQ(r->total_frames, int32_t(c.frames));
        const std::vector<int32_t> got = read_all(r.get(), 0);
        ASSERT_EQ(got.size(), c.frames * 2);
        // The cut file holds fewer samples, so it is compared with the beginning of the full
        // recording.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        EXPECT_TRUE(read_bytes(path) == b);
    }
}

// An RF64 file is read, never rewritten: its 64-bit sizes would need rewriting too.
TEST(WavReader, Rf64IsReadAndLeftAsItIs)
{
    TempDir dir;
    const std::string path = dir / "take.wav";
    ASSERT_EQ(
        run("ffmpeg -v error -f lavfi -i sine=f=440:d=0.5 -ac 2 -ar 48000 -c:a pcm_s16le -rf64 always " + path), 0);
    const auto before = read_bytes(path);
    // Makes sure that ffmpeg really wrote the 64-bit form; with a plain RIFF file the rest would
    // test nothing.
    ASSERT_EQ(std::string(before.begin(), before.begin() + 4), "RF64");
    Reader r = make(path, wav_parse_envelope | wav_parse_store_envelope);
    ASSERT_EQ(r->error, wav_ok);
    EXPECT_TRUE(r->rf64);
    EXPECT_EQ(r->total_frames, 24000);
    PlaylistItem item;
    item.set_path(path.c_str());
    const PlaylistPart part { 0, 100, 2000, 0 };
    item.set_parts(&part, 1);
    EXPECT_LT(wav_write_parts(r.get(), &item), 0);
    EXPECT_TRUE(read_bytes(path) == before);

    // Without its "ds64" chunk the sizes are unknown: refused, not guessed.
    auto broken = before;
    // The first chunk starts at byte 12, after "RF64", the size and "WAVE". Only its id is
    // changed, so the other chunks stay where they were.
    std::memcpy(broken.data() + 12, "junk", 4);
    const std::string bad = dir / "bad.wav";
    write_bytes(bad, broken);
    EXPECT_EQ(make(bad, 0)->error, wav_error_not_wave);
}
