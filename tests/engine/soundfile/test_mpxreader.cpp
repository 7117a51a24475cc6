#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include "engine/codecs/mp2_decoder.h"
#include "engine/soundfile/mpxreader.h"
#include "sftest.h"

using namespace sftest;

namespace
{

struct Decoded {
    std::vector<std::pair<int64_t, int>> frames; // file offset and length of every frame
    std::vector<int16_t> samples; // interleaved
};

Decoded decode_all(MpxReader& r)
{
    Decoded d;
    for (int guard = 0; guard < 100000; ++guard) {
        int64_t at = r.read_pos - r.valid;
        int len = mpeg_frame_length(r.window);
        MpxBlock* b = livelib_mpx_read_frame(&r);
        if (b->frames == 0)
            break;
        d.frames.emplace_back(at, len);
        for (int i = 0; i < b->frames * r.channels; ++i)
            d.samples.push_back(int16_t(b->samples[i] >> 16));
        EXPECT_EQ(b->samples[0] & 0xFFFF, 0);
    }
    return d;
}

// ffprobe's "size,pos" lines: file offset and length of every packet.
std::vector<std::pair<int64_t, int>> parse_packets(const std::string& csv)
{
    std::vector<std::pair<int64_t, int>> p;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        int size = 0;
        long long pos = 0;
        if (std::sscanf(line.c_str(), "%d,%lld", &size, &pos) == 2)
            p.emplace_back(pos, size);
    }
    return p;
}

std::vector<int16_t> s16_of(const std::string& raw)
{
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

std::string read_text(const std::string& path)
{
    const auto b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// Runs every command, atOnce at a time; their exit statuses in the same order.
std::vector<int> runAll(const std::vector<std::string>& commands, int atOnce)
{
    std::vector<int> status(commands.size(), -1);
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < atOnce; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < commands.size();)
                status[i] = run(commands[i]);
        });
    for (std::thread& t : workers)
        t.join();
    return status;
}

std::vector<uint8_t> garbage(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> g(n);
    for (auto& b : g)
        b = uint8_t(rng());
    // False sync words that fail the next-header check.
    for (size_t i = 0; i + 4 < n; i += 97) {
        g[i] = 0xFF;
        g[i + 1] = 0xFD;
        g[i + 2] = 0x94;
    }
    return g;
}

} // namespace

TEST(MpegFrameLength, Table)
{
    struct Case {
        uint8_t b1, b2;
        int length;
    };
    const Case cases[] = {
        { 0xFD, 0xC4, 768 }, // MPEG-1 layer II 48 kHz 256 kbit/s
        { 0xFD, 0xC6, 769 }, // the same with padding
        { 0xFD, 0xE4, 1152 }, // 384 kbit/s
        { 0xFD, 0xA0, 626 }, // 44.1 kHz 192 kbit/s
        { 0xFD, 0xA2, 627 }, // padded
        { 0xFD, 0x18, 144 }, // 32 kHz 32 kbit/s
        { 0xF5, 0x84, 384 }, // MPEG-2 layer II 24 kHz 64 kbit/s
        { 0xF5, 0x88, 576 }, // MPEG-2 layer II 16 kHz 64 kbit/s
        { 0xFF, 0xC4, 384 }, // MPEG-1 layer I 48 kHz 384 kbit/s: (12 * 384000 / 48000) * 4
        { 0xFB, 0x94, 384 }, // MPEG-1 layer III 48 kHz 128 kbit/s
        { 0xF3, 0x80, 208 }, // MPEG-2 layer III 22.05 kHz 64 kbit/s: 72 * 64000 / 22050
        { 0xFD, 0xCC, 0 }, // sample-rate index 3
        { 0xFD, 0x04, 0 }, // free format
        { 0xFD, 0xF4, 0 }, // bit-rate index 15
        { 0xE5, 0xC4, 0 }, // MPEG 2.5
        { 0xED, 0xC4, 0 }, // reserved version
        { 0xF9, 0xC4, 0 }, // reserved layer
        { 0x7D, 0xC4, 0 }, // no sync bits
    };
    for (const auto& c : cases) {
        const uint8_t header[4] = { 0xFF, c.b1, c.b2, 0 };
        EXPECT_EQ(mpeg_frame_length(header), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
    }
}

// Files by twolame and ffmpeg at all six rates, mono and stereo, behind garbage: the frames
// found are ffprobe's packets, and the audio is mpg123's within 1 LSB. The outside tools make and
// judge every file first, a few at a time (the test's PROCESSORS in CMake).
TEST(MpxReader, AllRatesAgainstFfprobeAndMpg123)
{
    struct Case {
        int rate, channels;
        bool twolame;
        size_t prefix; // garbage before the first frame
    };
    std::vector<Case> cases;
    for (int rate : { 16000, 22050, 24000, 32000, 44100, 48000 })
        for (int channels : { 1, 2 }) {
            const int n = int(cases.size());
            // Each encoder at every rate, once mono and once stereo across the rates; garbage
            // shorter and longer than one search step.
            cases.push_back({ rate, channels, (n / 2 + channels) % 2 == 1, (n % 4) < 2 ? size_t(700) : size_t(5000) });
        }
    TempDir dir;
    auto file = [&](size_t i, const char* name) { return dir / (std::to_string(i) + name); };
    std::vector<std::string> tools;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string wav = file(i, "in.wav"), mp2 = file(i, "clean.mp2");
        const std::string kbit = c.rate >= 32000 ? "128" : "64";
        tools.push_back("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + wav
            + " synth 0.25 sine 440 sine 1250 vol 0.7 && "
            + (c.twolame ? "twolame --quiet -b " + kbit + (c.channels == 1 ? " -m m " : " ") + wav + " " + mp2
                         : "ffmpeg -v error -y -i " + wav + " -c:a mp2 -b:a " + kbit + "k " + mp2)
            + " && ffprobe -v error -show_entries packet=size,pos -of csv=p=0 " + mp2 + " >" + file(i, "packets.csv")
            + " && mpg123 -q -s " + mp2 + " >" + file(i, "mpg123.s16"));
    }
    const std::vector<int> status = runAll(tools, 4);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.twolame ? "twolame " : "ffmpeg ") + std::to_string(c.rate) + " "
            + std::to_string(c.channels));
        ASSERT_EQ(status[i], 0) << tools[i];
        auto bytes = garbage(c.prefix, unsigned(c.rate + c.channels));
        const auto clean = read_bytes(file(i, "clean.mp2"));
        bytes.insert(bytes.end(), clean.begin(), clean.end());
        const std::string dirty = file(i, "dirty.mp2");
        write_bytes(dirty, bytes);

        MpxReader r;
        livelib_mpx_open(&r, dirty.c_str());
        ASSERT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.sample_rate, c.rate);
        EXPECT_FALSE(r.is_pcm);
        Decoded d = decode_all(r);
        EXPECT_EQ(livelib_mpx_position(&r), 100);
        livelib_mpx_close(&r);

        const auto packets = parse_packets(read_text(file(i, "packets.csv")));
        ASSERT_FALSE(packets.empty());
        ASSERT_EQ(d.frames.size(), packets.size());
        for (size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ(d.frames[k].first - int64_t(c.prefix), packets[k].first) << k;
            EXPECT_EQ(d.frames[k].second, packets[k].second) << k;
        }
        const auto ref = s16_of(read_text(file(i, "mpg123.s16")));
        ASSERT_EQ(d.samples.size(), ref.size());
        int worst = 0;
        for (size_t k = 0; k < ref.size(); ++k)
            worst = std::max(worst, std::abs(int(d.samples[k]) - int(ref[k])));
        EXPECT_LE(worst, 1);
    }
}

TEST(MpxReader, WaveContainers)
{
    TempDir dir;
    // PCM content under an upper-case extension: the flag, and no file held.
    std::string pcm = dir / "PCM.WAV";
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + pcm + " synth 0.1 sine 440"), 0);
    auto pcm_bytes = read_bytes(pcm);
    MpxReader r;
    livelib_mpx_open(&r, pcm.c_str());
    EXPECT_TRUE(r.is_pcm);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(r.channels, 0);
    EXPECT_TRUE(read_bytes(pcm) == pcm_bytes);

    // MPEG audio in a WAV container decodes as the raw stream does; the file is not changed.
    std::string raw = dir / "a.mp2";
    std::string bwf = dir / "a.bwf";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=500:d=0.5:sample_rate=48000 -ac 2 -c:a mp2 -b:a 192k " + raw), 0);
    ASSERT_EQ(run("ffmpeg -v error -i " + raw + " -c:a copy -write_bext 1 -f wav " + bwf), 0);
    auto bwf_bytes = read_bytes(bwf);
    livelib_mpx_open(&r, bwf.c_str());
    EXPECT_FALSE(r.is_pcm);
    ASSERT_EQ(r.channels, 2);
    Decoded a = decode_all(r);
    livelib_mpx_open(&r, raw.c_str());
    Decoded b = decode_all(r);
    EXPECT_FALSE(a.samples.empty());
    EXPECT_TRUE(a.samples == b.samples);
    EXPECT_TRUE(read_bytes(bwf) == bwf_bytes);
}

TEST(MpxReader, NothingToPlay)
{
    TempDir dir;
    MpxReader r;
    livelib_mpx_open(&r, "a.mp");
    EXPECT_EQ(r.channels, 0);
    livelib_mpx_open(&r, nullptr);
    EXPECT_EQ(r.channels, 0);
    std::string fifo = dir / "fifo.mp2";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    livelib_mpx_open(&r, fifo.c_str());
    EXPECT_EQ(r.channels, 0);
    livelib_mpx_open(&r, (dir / "missing.mp2").c_str());
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(livelib_mpx_read_frame(&r)->frames, 0);
    std::string junk = dir / "junk.mp2";
    write_bytes(junk, garbage(20000, 3));
    livelib_mpx_open(&r, junk.c_str());
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(livelib_mpx_read_frame(&r)->frames, 0);
    EXPECT_EQ(livelib_mpx_position(&r), 0);
    // A single frame has no next header to confirm it.
    std::string one = dir / "one.mp2";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=d=0.5:sample_rate=48000 -c:a mp2 -b:a 192k " + one), 0);
    auto bytes = read_bytes(one);
    bytes.resize(576);
    write_bytes(one, bytes);
    livelib_mpx_open(&r, one.c_str());
    EXPECT_EQ(r.channels, 0);
}

// Positions in percent stay right in files far beyond 21 MB.
TEST(MpxReader, PositionInLargeFile)
{
    TempDir dir;
    std::string mp2 = dir / "a.mp2";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=d=0.5:sample_rate=48000 -c:a mp2 -b:a 192k " + mp2), 0);
    auto frames = read_bytes(mp2);
    std::string big = dir / "big.mp2";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t hole = off_t(40) << 20;
    ASSERT_EQ(ftruncate(fd, hole), 0);
    ASSERT_EQ(pwrite(fd, frames.data(), frames.size(), hole), ssize_t(frames.size()));
    ::close(fd);
    MpxReader r;
    livelib_mpx_open(&r, big.c_str());
    ASSERT_EQ(r.channels, 1);
    int p = livelib_mpx_position(&r);
    EXPECT_GE(p, 99);
    EXPECT_LE(p, 100);
    Decoded d = decode_all(r);
    EXPECT_EQ(d.frames.size(), frames.size() / 576);
}

namespace
{

// Level of a tone in 16-bit interleaved samples, channel 0, after the first 0.1 s.
double level_of(const std::vector<int16_t>& s, int channels, int rate, double freq)
{
    std::vector<double> x;
    for (size_t i = size_t(rate / 10) * channels; i < s.size(); i += channels)
        x.push_back(s[i]);
    double c = 0, q = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        c += x[i] * std::cos(2 * M_PI * freq * double(i) / rate);
        q += x[i] * std::sin(2 * M_PI * freq * double(i) / rate);
    }
    return x.empty() ? 0 : 2 * std::sqrt(c * c + q * q) / double(x.size()) / 32768.0;
}

} // namespace

// Layer III keeps its bit reservoir from frame to frame: an MP3 plays at the level ffmpeg
// decodes it to, bare, behind an ID3v2 tag and inside a WAV.
TEST(MpxReader, Mp3PlaysLikeFfmpegDecodesIt)
{
    TempDir dir;
    const std::string mp3 = dir / "a.mp3";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=1000:d=2:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k "
                  "-id3v2_version 0 -write_xing 0 "
                  + mp3),
        0);
    const std::string tagged = dir / "tagged.mp3";
    ASSERT_EQ(run("ffmpeg -v error -i " + mp3 + " -c:a copy -id3v2_version 3 -metadata title=Take1 " + tagged), 0);
    const std::string wav = dir / "mp3.wav";
    ASSERT_EQ(run("ffmpeg -v error -i " + mp3 + " -c:a copy -f wav " + wav), 0);
    std::string raw = capture("ffmpeg -v error -i " + mp3 + " -f s16le -ac 2 -");
    std::vector<int16_t> ref(raw.size() / 2);
    std::memcpy(ref.data(), raw.data(), ref.size() * 2);
    const double want = level_of(ref, 2, 44100, 1000);
    ASSERT_GT(want, 0.05);
    for (const std::string& path : { mp3, tagged, wav }) {
        SCOPED_TRACE(path);
        MpxReader r;
        livelib_mpx_open(&r, path.c_str());
        ASSERT_EQ(r.channels, 2);
        EXPECT_EQ(r.sample_rate, 44100);
        Decoded d = decode_all(r);
        livelib_mpx_close(&r);
        EXPECT_NEAR(double(d.samples.size()) / 2 / 44100, double(ref.size()) / 2 / 44100, 0.1);
        EXPECT_NEAR(level_of(d.samples, 2, 44100, 1000), want, want * 0.05);
    }
}

// Decodes the whole file as the import does, block by block (converted blocks carry low bits).
std::vector<int16_t> decode_blocks(const std::string& path, int* rate, int* channels)
{
    MpxReader r;
    livelib_mpx_open(&r, path.c_str());
    *rate = r.sample_rate;
    *channels = r.channels;
    std::vector<int16_t> out;
    for (int guard = 0; guard < 100000 && r.channels > 0; ++guard) {
        MpxBlock* b = livelib_mpx_read_frame(&r);
        if (b->frames == 0)
            break;
        for (int i = 0; i < b->frames * r.channels; ++i)
            out.push_back(int16_t(b->samples[i] >> 16));
    }
    livelib_mpx_close(&r);
    return out;
}

// Frames per channel of what ffmpeg decodes the file to, at its own output rate.
std::pair<int64_t, int> ffmpeg_frames(const std::string& path)
{
    const std::string raw = capture("ffmpeg -v error -i " + path + " -f s16le -ac 1 -");
    const int rate
        = std::atoi(capture("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + path).c_str());
    return { int64_t(raw.size() / 2), rate };
}

// A file whose frames change rate part-way plays to its end, the later frames converted to
// the first rate: as long as ffmpeg makes it, and the tone stays at its pitch.
TEST(MpxReader, RateChangeMidFileIsConvertedToTheFirstRate)
{
    TempDir dir;
    for (int second : { 44100, 24000 }) {
        SCOPED_TRACE(second);
        const std::string a = dir / "a.mp2", b = dir / "b.mp2", both = dir / "both.mp2";
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=f=500:d=1:sample_rate=48000 -c:a mp2 -b:a 128k " + a), 0);
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=f=500:d=1:sample_rate=" + std::to_string(second)
                      + " -c:a mp2 -b:a 64k " + b),
            0);
        auto bytes = read_bytes(a);
        auto tail = read_bytes(b);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        write_bytes(both, bytes);
        int rate = 0, channels = 0;
        const std::vector<int16_t> s = decode_blocks(both, &rate, &channels);
        ASSERT_EQ(rate, 48000);
        ASSERT_EQ(channels, 1);
        const auto [ref, refRate] = ffmpeg_frames(both);
        ASSERT_GT(refRate, 0);
        EXPECT_NEAR(double(s.size()) / rate, double(ref) / refRate, 0.02);
        // The second second holds the tone at 500 Hz, as loud as the first.
        const std::vector<int16_t> first(s.begin(), s.begin() + 48000);
        const std::vector<int16_t> later(s.end() - 40000, s.end());
        const double l1 = level_of(first, 1, 48000, 500), l2 = level_of(later, 1, 48000, 500);
        EXPECT_GT(l1, 0.05);
        EXPECT_NEAR(l2, l1, l1 * 0.1);
    }
}

// How recorders and tag writers leave files: the last frame cut short, an ID3v1 tag behind
// the last frame, both; each plays as many frames as ffmpeg decodes.
TEST(MpxReader, LastFramesAsFfmpegReadsThem)
{
    TempDir dir;
    const std::string a = dir / "a.mp2";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=f=500:d=1:sample_rate=48000 -c:a mp2 -b:a 128k " + a), 0);
    const auto whole = read_bytes(a);
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, "Take 1", 6);
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 200);
    std::vector<uint8_t> tagged = whole, cutTagged = cut;
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    cutTagged.insert(cutTagged.end(), tag.begin(), tag.end());
    const std::pair<const char*, std::vector<uint8_t>> cases[]
        = { { "cut.mp2", cut }, { "tagged.mp2", tagged }, { "cut tagged.mp2", cutTagged } };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        write_bytes(path, bytes);
        int rate = 0, channels = 0;
        const std::vector<int16_t> s = decode_blocks(path, &rate, &channels);
        EXPECT_EQ(int64_t(s.size()), ffmpeg_frames("'" + path + "'").first);
        EXPECT_EQ(s.size(), size_t(whole.size() / 384 * 1152)) << "every frame plays";
    }
}

// An MP3 as LAME writes it through ffmpeg: the Info frame is not played and the encoder delay
// and padding are left out, so the length is ffmpeg's to the frame.
TEST(MpxReader, XingFrameAndEncoderDelayLeftOut)
{
    TempDir dir;
    for (const char* rate : { "44100", "24000" }) {
        SCOPED_TRACE(rate);
        const std::string mp3 = dir / "take.mp3";
        ASSERT_EQ(run(std::string("ffmpeg -v error -y -f lavfi -i sine=f=1000:d=2:sample_rate=") + rate
                      + " -ac 2 -c:a libmp3lame -b:a 96k " + mp3),
            0);
        int r = 0, channels = 0;
        const std::vector<int16_t> s = decode_blocks(mp3, &r, &channels);
        ASSERT_EQ(channels, 2);
        const auto [ref, refRate] = ffmpeg_frames(mp3);
        EXPECT_EQ(int64_t(s.size() / 2), ref);
        EXPECT_EQ(r, refRate);
        EXPECT_EQ(int64_t(s.size() / 2), 2 * std::atoi(rate)) << "two seconds were encoded";
    }
}
