// The audio entry points against fake parts: meters on sox-made tones, DTMF keys that
// multimon-ng recognises, the monitor, channel conversion, record tap, send delay, large blocks
// at high rates, and no heap allocation on the device threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/alloc_counter.h"
#include "engine/audio.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "fakeparts.h"

namespace
{
}

namespace
{

// Each test gets its own started engine. Changes to rec belong before init(), which hands the
// record over; a test may change rec and call init() again to set up anew. TearDown ends the
// engine while rec and h still exist, since members are destroyed after it.
struct Audio : ::testing::Test {
    LiveLibHandle h;
    initlive rec;

    void SetUp() override
    {
        // The fakes are reached through a global accessor, so events and blocks left by an earlier
        // test would otherwise be counted in this one.
        fake().clear();
        initlive_defaults(rec);
        rec.codec = 0;
        rec.channels = 1;
        rec.sample_rate = 48000;
        rec.input_rate = 48000;
        rec.output_rate = 48000;
        rec.input_channels = 1;
        rec.output_channels = 2;
        rec.meter_release = 300;
        ASSERT_EQ(livelib_start(&h), &h);
    }
    void TearDown() override { livelib_end(&h); }
    // A failed ASSERT here leaves just this helper, so the test body goes on and reports its own
    // failures after it.
    void init() { ASSERT_EQ(livelib_init_connection(&h, &rec), 0); }
    LiveEngine* engine() { return h.engine.load(); }
};

// The process id keeps test programs running at the same time apart. Within one process the same
// tag gives the same path, so callers remove the file once they have read it.
std::string temp_name(const char* tag)
{
    return std::string("/tmp/brenva-audio-") + tag + "-" + std::to_string(getpid()) + ".wav";
}

// Walks the RIFF chunks up to "data" and returns each 16-bit sample in the upper half of a 32-bit
// word, the scale the engine takes: 0x4000 becomes 0x40000000. The format chunk is not looked at,
// so the caller must know the file is 16-bit. A file that can't be opened or has no data chunk
// gives an empty vector.
std::vector<int32_t> read_wav16(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int32_t> out;
    // The chunks begin after "RIFF", the four size bytes and "WAVE".
    size_t at = 12;
    while (at + 8 <= b.size()) {
        // The top byte is made unsigned before the shift, because a value of 128 or more shifted
        // by 24 does not fit an int.
        uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
        if (!std::memcmp(&b[at], "data", 4)) {
            // Two limits hold here: the size the chunk declares and the real end of the file, so a
            // size larger than the file reads no further than the bytes there are.
            for (size_t i = at + 8; i + 1 < b.size() && i < at + 8 + size; i += 2)
                out.push_back(int32_t(int16_t(b[i] | b[i + 1] << 8)) << 16);
            break;
        }
        // Chunks are padded to an even length: one of 5 bytes is stepped over by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

// Writes a mono 16-bit PCM file with the plain 44-byte header and keeps the upper half of each
// word, the reverse of read_wav16. Numbers go out in the machine's own byte order, which matches
// WAV on a little-endian machine.
void write_wav16(const std::string& path, const std::vector<int32_t>& s, int rate)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes, so it is 44 - 8 = 36 plus the data: 480 samples
    // give 36 + 960 = 996.
    u32(uint32_t(36 + 2 * s.size()));
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(uint32_t(2 * s.size()));
    for (int32_t v : s)
        u16(uint16_t(v >> 16));
}

// The scale counts half decibels below full scale, so a smaller number is louder: a tone at -20 dB
// reads 40, one at -6 dB reads 12 and full scale reads 0. With nothing measured the reading is 79.
TEST_F(Audio, MeterScaleOfSoxTones)
{
    init();
    int32_t levels[8], peaks[8];
    livelib_get_input_levels(&h, peaks, levels);
    EXPECT_EQ(levels[0], 79) << "nothing measured yet";
    struct Case {
        const char* gain;
        int level;
    } cases[] = { { "-20", 40 }, { "-6", 12 }, { "0", 0 } };
    for (auto c : cases) {
        SCOPED_TRACE(c.gain);
        const std::string path = temp_name("sine");
        std::string cmd = "sox -n -r 48000 -c 1 -b 16 " + path + " synth 0.5 sine 1000 gain " + c.gain;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto s = read_wav16(path);
        std::remove(path.c_str());
        // Half a second at 48000 Hz is 24000 samples. This also catches a file that could not be
        // read, which would come back empty.
        ASSERT_EQ(s.size(), 24000u);
        livelib_get_input_levels(&h, peaks, levels); // start a new reading
        for (size_t at = 0; at + 480 <= s.size(); at += 480)
            livelib_audio_input(&h, s.data() + at, 480, 1);
        livelib_get_input_levels(&h, peaks, levels);
        EXPECT_NEAR(levels[0], c.level, 1);
        // A peak word holds two things: the level in the low 16 bits and the clip flag in bit 16,
        // hence the masks here and on the next check.
        EXPECT_NEAR(peaks[0] & 0xFFFF, c.level, 1);
        EXPECT_EQ(peaks[0] & 0x10000, c.level == 0 ? 0x10000 : 0) << "clip flag only at full scale";
        livelib_get_send_levels(&h, peaks, levels);
        EXPECT_NEAR(levels[0], c.level, 1);
    }
}

// INT32_MIN has no positive counterpart in 32 bits, so a meter that simply negated it would
// overflow. It must read as level 0 with the clip flag set. The second channel stays at 79 because
// the device has one input channel.
TEST_F(Audio, FullScaleNegativeSamplesMeterAsFullScale)
{
    init();
    std::vector<int32_t> block(480, INT32_MIN);
    livelib_audio_input(&h, block.data(), 480, 0);
    int32_t levels[8], peaks[8];
    livelib_get_input_levels(&h, peaks, levels);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(peaks[0], 0x10000) << "clip flag on a full-scale peak";
    EXPECT_EQ(levels[1], 79);
}

// Sends the twelve keys one after another, collects what the record tap returns and lets an
// independent decoder read it. Keys 1 to 9 are the digits, 10 is the star, 11 the zero and 12 the
// hash, which gives the expected string.
TEST_F(Audio, DtmfKeysRecognisedByMultimon)
{
    if (std::system("command -v multimon-ng >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "multimon-ng missing";
    init();
    std::vector<int32_t> out, silence(480, 0);
    for (int key = 1; key <= 12; ++key) {
        livelib_play_dtmf(&h, key, 100);
        // 25 blocks of 10 ms make 250 ms per key: 100 ms of tone, then 150 ms of silence, so the
        // decoder can tell one key from the next.
        for (int b = 0; b < 25; ++b) {
            std::vector<int32_t> block = silence;
            RecordTap* tap = livelib_audio_input(&h, block.data(), 480, 1);
            ASSERT_NE(tap, nullptr);
            ASSERT_EQ(tap->channels, 1);
            out.insert(out.end(), tap->buffer, tap->buffer + 480);
        }
    }
    const std::string path = temp_name("dtmf");
    write_wav16(path, out, 48000);
    // The time limit keeps a hanging decoder from blocking the test run.
    std::string cmd = "timeout 20 multimon-ng -q -a DTMF -t wav " + path + " 2>/dev/null";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    std::remove(path.c_str());
    std::string keys;
    // The label is six characters long, so the key stands at + 6, and the search resumes there for
    // the next one.
    for (size_t at = 0; (at = text.find("DTMF: ", at)) != std::string::npos; at += 6)
        keys += text[at + 6];
    EXPECT_EQ(keys, "123456789*0#") << text;
}

// A key of 100 ms at 48000 Hz is 4800 samples. The send side and the local output count it down
// separately: one input block leaves 4320 in send_tone, and one output block leaves 4320 in
// output_tone.
TEST_F(Audio, DtmfCountsInSamplesOfTheInputRate)
{
    init();
    livelib_play_dtmf(&h, 5, 100);
    std::vector<int32_t> block(480, 0);
    livelib_audio_input(&h, block.data(), 480, 1);
    EXPECT_EQ(engine()->audio->send_tone.count, 4800 - 480);
    std::vector<int32_t> outb(2 * 480);
    livelib_audio_output(&h, outb.data(), 480);
    EXPECT_EQ(engine()->audio->output_tone.count, 4800 - 480);
    bool heard = false;
    for (int32_t v : outb)
        heard |= v != 0;
    EXPECT_TRUE(heard) << "the key is heard locally too";
}

TEST_F(Audio, MonitorFollowsTheInputAfterTheLatency)
{
    init();
    // The odd fill value shows that the zeros checked below were written by the call and were not
    // there before.
    std::vector<int32_t> out(2 * 480, 12345);
    livelib_audio_output(&h, out.data(), 480);
    for (int32_t v : out)
        ASSERT_EQ(v, 0) << "no monitor before the first input";

    const int32_t level = 0x10000000;
    std::vector<int32_t> in(480, level);
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            livelib_audio_input(&h, in.data(), 480, 1);
            livelib_audio_output(&h, out.data(), 480);
        }
    };
    // 20 blocks are 200 ms, enough to get past the start of the monitor. Each run overwrites out,
    // so the checks see the last block alone.
    run(20);
    for (int32_t v : out)
        EXPECT_NEAR(v, level, level / 50);

    // -6.0206 dB is a factor of one half, so 0x10000000 should come out near 0x08000000. The
    // tolerance is 2 % of the full level.
    livelib_set_output_gain(&h, -6.0206, -6.0206);
    livelib_set_monitor_gain(&h, -200); // follows the output gains
    run(2);
    for (int32_t v : out)
        EXPECT_NEAR(v, level / 2, level / 50);
    livelib_set_monitor_gain(&h, -150); // off
    run(2);
    for (int32_t v : out)
        EXPECT_EQ(v, 0);
    livelib_set_monitor_gain(&h, -320); // off as well
    run(2);
    for (int32_t v : out)
        EXPECT_EQ(v, 0);
}

// Source 3 takes the mean of left and right. The right channel is -INT32_MAX rather than INT32_MIN
// because it mirrors INT32_MAX exactly, so the mean is 0 without a remainder.
TEST_F(Audio, AveragedMonoSourceCancelsOppositeChannels)
{
    rec.input_channels = 2;
    rec.mono_source = 3;
    init();
    std::vector<int32_t> in(2 * 480);
    for (int i = 0; i < 480; ++i) {
        in[2 * i] = INT32_MAX;
        in[2 * i + 1] = -INT32_MAX;
    }
    RecordTap* tap = livelib_audio_input(&h, in.data(), 480, 1);
    ASSERT_EQ(tap->channels, 1);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(tap->buffer[i], 0);
}

TEST_F(Audio, RecordTapModes)
{
    init();
    std::vector<int32_t> in(480, 0x01000000);
    // Parameter 8 chooses what the tap returns. With 4 the sent audio is on the left and the
    // decoded audio on the right.
    livelib_set_param(&h, 8, 4);
    RecordTap* tap = livelib_audio_input(&h, in.data(), 480, 1);
    ASSERT_EQ(tap->channels, 2);
    ASSERT_EQ(tap->frames, 480);
    for (int i = 0; i < 480; ++i) {
        EXPECT_EQ(tap->buffer[2 * i], 0x01000000);
        EXPECT_EQ(tap->buffer[2 * i + 1], 0) << "no decoded audio yet";
    }
    // The captured block as it came, with every device channel.
    rec.input_channels = 16;
    init();
    livelib_set_param(&h, 8, 6);
    // 10000 frames of 16 channels are more words than the tap can return, so it keeps the end of
    // the block. Each word holds its own index, so one word tells both frame and channel: if 1000
    // frames came back, word 17 would be 17 + 9000 * 16 = 144017.
    std::vector<int32_t> wide(16 * 10000);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = int32_t(i);
    tap = livelib_audio_input(&h, wide.data(), 10000, 1);
    ASSERT_EQ(tap->channels, 16);
    EXPECT_LE(tap->frames * 16, kRingWords);
    EXPECT_EQ(tap->buffer[17], 17 + (10000 - tap->frames) * 16) << "the last part of the block";
}

// The delay counts single samples across both channels, so an odd number taken literally would
// swap left and right from then on. 3 over two channels becomes one whole frame.
TEST_F(Audio, OddSendDelayKeepsTheChannels)
{
    rec.channels = 2;
    rec.input_channels = 2;
    init();
    livelib_set_param(&h, 15, 3); // rounds down to one frame
    std::vector<int32_t> in(2 * 480);
    // The left channel is a ramp from 1 to 480 in the upper half and the right a negative
    // constant, so both a swap and a shift by the wrong number of frames show.
    for (int i = 0; i < 480; ++i) {
        in[2 * i] = (i + 1) << 16;
        in[2 * i + 1] = -(1 << 24);
    }
    livelib_audio_input(&h, in.data(), 480, 1);
    RecordTap* tap = livelib_audio_input(&h, in.data(), 480, 1);
    ASSERT_EQ(tap->channels, 2);
    // With one frame of delay the second block starts with the last frame of the first, whose left
    // value is 480. After it, frame i holds what went in as frame i - 1, which is i << 16.
    EXPECT_EQ(tap->buffer[0], 480 << 16);
    for (int i = 1; i < 480; ++i) {
        ASSERT_EQ(tap->buffer[2 * i], i << 16) << i;
        ASSERT_EQ(tap->buffer[2 * i + 1], -(1 << 24)) << i;
    }
}

// 8000 frames at 192000 Hz are about 42 ms in one call. The input is a constant other than zero,
// so any zero in the last output block is a gap in the monitor.
TEST_F(Audio, HighRateLargeBlocksKeepTheMonitorRunning)
{
    rec.input_rate = rec.output_rate = 192000;
    init();
    const int n = 8000;
    const int32_t level = 0x08000000;
    std::vector<int32_t> in(n, level), out(2 * n);
    for (int b = 0; b < 12; ++b) {
        livelib_audio_input(&h, in.data(), n, 1);
        livelib_audio_output(&h, out.data(), n);
    }
    int silent = 0;
    for (int32_t v : out)
        silent += v == 0;
    EXPECT_EQ(silent, 0) << "the monitor must not restart every block";
    // Blocks longer than the ring are taken in parts.
    std::vector<int32_t> huge(40000, level), hout(2 * 40000);
    livelib_audio_input(&h, huge.data(), 40000, 1);
    EXPECT_NE(livelib_audio_output(&h, hout.data(), 40000), nullptr);
}

TEST_F(Audio, NoHeapAllocationOnTheDeviceThreads)
{
    rec.channels = 2;
    rec.input_channels = 2;
    init();
    // The send delay and the record tap are switched on so that their code runs inside the counted
    // section too.
    livelib_set_param(&h, 15, 100);
    livelib_set_param(&h, 8, 1);
    std::vector<int32_t> in(2 * 1024, 0x01000000), out(2 * 1024);
    int32_t levels[8], peaks[8];
    // One call each way before counting keeps anything done just once, on first use, out of the
    // result.
    livelib_audio_input(&h, in.data(), 1024, 1);
    livelib_audio_output(&h, out.data(), 1024);
    // The key is started outside the counted section, but its 50 ms still sound when that section
    // begins, so mixing the tone is covered.
    livelib_play_dtmf(&h, 3, 50);
    long news;
    {
        alloc_counter::Scope allocations;
        // Block sizes grow from 32 to 32 + 49 * 20 = 1012 frames, which stays within the 1024
        // frames of the buffers.
        for (int b = 0; b < 50; ++b) {
            livelib_audio_input(&h, in.data(), 32 + b * 20, 1);
            livelib_audio_output(&h, out.data(), 32 + b * 20);
        }
        // The count is taken before the scope closes and compared after it, so allocations by the
        // test framework are not counted.
        news = allocations.count();
    }
    livelib_get_input_levels(&h, peaks, levels);
    EXPECT_EQ(news, 0);
}

} // namespace

namespace
{

// Gives the fake receiver a queue of decoded stereo blocks for the output to play. A block is
// offered with ready at 1, and the engine sets it to 0 once it is played whole. The queue holds
// pointers into blocks, and those point into store, so both must stay in place while the engine
// may still play them; the tests call make() after init().
struct Decoded : Audio {
    std::vector<std::vector<int32_t>> store;
    std::unique_ptr<DecodedBlock[]> blocks;
    // The device thread asks for decoded blocks itself, so that the test sees them at once.
    void make(int count, int frames, int32_t value)
    {
        // This comes first, before the storage below is replaced, so that no pull thread is using
        // the old blocks.
        livelib_set_param(&h, PARAM_PULL_THREAD, 0);
        store.assign(size_t(count), std::vector<int32_t>(size_t(frames) * 2, value));
        // ready is atomic, so a block can't be copied or moved. A fixed array also keeps the
        // addresses queued below valid.
        blocks.reset(new DecodedBlock[size_t(count)]);
        fake().decoded.clear();
        // -1 is none of the states the tests look for, so a 0, 1 or 4 seen later was reported
        // after this point.
        fake().last_state = -1;
        for (int i = 0; i < count; ++i) {
            blocks[i].ready = 1;
            blocks[i].samples = store[i].data();
            blocks[i].frames = frames;
            fake().decoded.push_back(&blocks[i]);
        }
    }
};

// Three blocks of 300 frames meet outputs of 480. The first output takes block 0 and 180 frames of
// block 1. The second takes the other 120 and the 300 of block 2, which makes 420 and leaves 60
// frames of silence.
TEST_F(Decoded, BlocksArePlayedAcrossOutputBlocksAndHandedBack)
{
    livelib_set_monitor_gain(&h, -150);
    init();
    make(3, 300, 0x02000000);
    std::vector<int32_t> out(2 * 480);
    int32_t* copy = livelib_audio_output(&h, out.data(), 480);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 2 * 480; ++i) {
        // The returned copy holds the decoded samples bit for bit, while the device buffer has
        // been through the output gain and is compared with a tolerance of 1/256.
        ASSERT_EQ(copy[i], 0x02000000) << i;
        ASSERT_NEAR(out[i], 0x02000000, 0x20000) << i;
    }
    EXPECT_EQ(blocks[0].ready.load(), 0) << "played whole";
    EXPECT_EQ(blocks[1].ready.load(), 1) << "still being played";
    EXPECT_EQ(fake().last_state.load(), 0) << "a whole block played: the idle light goes out";
    copy = livelib_audio_output(&h, out.data(), 480);
    for (int i = 0; i < 2 * 420; ++i)
        ASSERT_EQ(copy[i], 0x02000000) << i;
    for (int i = 2 * 420; i < 2 * 480; ++i)
        ASSERT_EQ(copy[i], 0) << "underrun: the rest is silence";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(blocks[i].ready.load(), 0);
    EXPECT_EQ(fake().last_state.load(), 1) << "the receiver hears of the underrun";
    int32_t levels[8];
    livelib_get_receive_levels(&h, nullptr, levels);
    EXPECT_LT(levels[0], 79);
    EXPECT_LT(levels[1], 79);
}

// The controller rewrites its record while the devices run: the device threads go by the
// format handed to the engine, never by the record.
TEST_F(Audio, DevicesWorkInTheFormatHandedOver)
{
    livelib_set_monitor_gain(&h, -150);
    init();
    rec.output_channels = 1; // rewritten, not handed over
    std::vector<int32_t> out(2 * 480, 12345);
    livelib_audio_output(&h, out.data(), 480);
    for (int i = 0; i < 2 * 480; ++i)
        ASSERT_EQ(out[i], 0) << "still two channels: " << i;
    // The order is input rate, input channels, output rate, output channels.
    const AudioDeviceFormat mono { 48000, 1, 48000, 1 };
    livelib_set_audio_format(&h, &mono);
    std::fill(out.begin(), out.end(), 12345);
    livelib_audio_output(&h, out.data(), 480);
    // 480 mono frames fill 480 words. The second half must keep the fill value, or the engine
    // would be writing past a mono device's buffer.
    for (int i = 0; i < 2 * 480; ++i)
        ASSERT_EQ(out[i], i < 480 ? 0 : 12345) << i;
}

// Mono output chosen while a stereo block is half played: the receiver decodes for the new
// format from a fresh start, and the rest of the old block is not read as mono frames.
TEST_F(Decoded, OutputFormatChangeRetunesTheReceiverAndDropsOldBlocks)
{
    livelib_set_monitor_gain(&h, -150);
    init();
    make(1, 480, 0x02000000);
    std::vector<int32_t> out(2 * 480);
    livelib_audio_output(&h, out.data(), 240);
    ASSERT_NEAR(out[0], 0x02000000, 0x20000);
    ASSERT_EQ(blocks[0].ready.load(), 1) << "half played";

    // Setting up may already have restarted the receiver, so the checks below compare with this
    // count rather than with zero.
    const int restarts = fake().count("receiver.restart");
    const AudioDeviceFormat same { 44100, 1, 48000, 2 };
    livelib_set_audio_format(&h, &same);
    EXPECT_EQ(fake().count("receiver.restart"), restarts) << "only the input changed: the stream goes on";
    const AudioDeviceFormat mono { 44100, 1, 44100, 1 };
    livelib_set_audio_format(&h, &mono);
    const int told = fake().index_of("receiver.output:44100/1");
    ASSERT_GE(told, 0);
    EXPECT_EQ(fake().count("receiver.restart"), restarts + 1);
    EXPECT_GT(fake().index_of("receiver.restart"), told) << "restarted after it learnt the format";

    std::vector<int32_t> tail(2 * 480, 12345);
    livelib_audio_output(&h, tail.data(), 240);
    // The queue held just the one block, so once it is dropped the 240 mono frames are silence.
    // Any 0x02000000 here would be the rest of the old stereo block.
    for (int i = 0; i < 2 * 240; ++i)
        ASSERT_EQ(tail[i], i < 240 ? 0 : 12345) << i;
}

// The right gain halves 0x02000000 to 0x01000000, and the compensation call turns the sign of the
// left channel over while the right keeps its own.
TEST_F(Decoded, OutputGainsAndCrossTalkInversion)
{
    livelib_set_monitor_gain(&h, -150);
    init();
    livelib_set_output_gain(&h, 0, -6.0206);
    livelib_set_xtalk_compensation(&h, nullptr, 0, 0, 1);
    make(1, 480, 0x02000000);
    std::vector<int32_t> out(2 * 480);
    livelib_audio_output(&h, out.data(), 480);
    for (int i = 0; i < 480; ++i) {
        ASSERT_NEAR(out[2 * i], -0x02000000, 0x20000);
        ASSERT_NEAR(out[2 * i + 1], 0x01000000, 0x20000);
    }
}

// The input block is silent, so the tone in the tap can come from the decoded ring alone. Both
// decoded channels carry the same value, which therefore also survives the reduction to one
// channel.
TEST_F(Decoded, RecordTapTakesTheDecodedRingOnceHalfFilled)
{
    init();
    livelib_set_param(&h, 8, 2);
    make(40, 480, 0x02000000);
    std::vector<int32_t> out(2 * 480), in(480, 0);
    livelib_audio_output(&h, out.data(), 480); // pulls all 40 blocks into the ring
    RecordTap* tap = livelib_audio_input(&h, in.data(), 480, 1);
    ASSERT_EQ(tap->channels, 1);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(tap->buffer[i], 0x02000000) << i;
}

} // namespace

namespace
{

// A stream that stopped while the mic is on: the lost-stream beep sounds after the alert's
// seconds (not before), and the receiver is told the stream timed out after the time-out's.
TEST_F(Decoded, LostStreamAlertAndTimeOutAfterTheirSeconds)
{
    struct Case {
        int alarm, timeout; // [s], 0 off
    } cases[] = { { 2, 3 }, { 1, 0 }, { 0, 2 } };
    // The cases cover both timers together and each one alone, so that neither depends on the
    // other being set.
    for (const Case& c : cases) {
        livelib_set_monitor_gain(&h, -150);
        init();
        make(0, 0, 0);
        livelib_set_param(&h, PARAM_WARNING_TALK_TIME, c.alarm);
        livelib_set_param(&h, PARAM_TALK_TIMEOUT, c.timeout);
        // The state is changed in the record after init(), since the engine has to notice a stream
        // that stops while it is running.
        initlive_store(rec.state, 1); // the stream stopped: no input
        constexpr int kBlock = 480;
        std::vector<int32_t> in(kBlock, 0), out(2 * kBlock);
        // -1 means it did not happen within the five seconds, which leave room for the longest
        // setting of 3.
        long beepAt = -1, droppedAt = -1; // [frames] after the stream stopped
        for (long frames = 0; frames < 5L * 48000; frames += kBlock) {
            livelib_audio_input(&h, in.data(), kBlock, 1);
            // Read before the output's underrun reports the idle state again.
            if (droppedAt < 0 && fake().last_state.load() == 4)
                droppedAt = frames;
            livelib_audio_output(&h, out.data(), kBlock);
            // Input is silent, the monitor is off and no blocks are queued, so any sample other
            // than zero is the beep.
            if (beepAt < 0 && std::any_of(out.begin(), out.end(), [](int32_t v) { return v != 0; }))
                beepAt = frames;
        }
        if (c.alarm) {
            // The limits allow for whole blocks: an alert of 2 s must start between 96000 - 480 =
            // 95520 and 96000 + 960 = 96960 frames.
            EXPECT_GE(beepAt, c.alarm * 48000L - kBlock) << c.alarm;
            EXPECT_LE(beepAt, c.alarm * 48000L + 2 * kBlock) << c.alarm;
        } else {
            EXPECT_EQ(beepAt, -1) << "no alert when it is off";
        }
        if (c.timeout) {
            EXPECT_GE(droppedAt, c.timeout * 48000L - kBlock) << c.timeout;
            EXPECT_LE(droppedAt, c.timeout * 48000L + 2 * kBlock) << c.timeout;
        } else {
            EXPECT_EQ(droppedAt, -1);
        }
        // A fresh engine for the next case, so that no timer runs on from this one. TearDown ends
        // the last one started.
        livelib_end(&h);
        ASSERT_EQ(livelib_start(&h), &h);
    }
}

// Input and output on their own threads, paced like devices of one clock, while the controller
// reads meters, plays keys and changes gains: nothing here may need a lock.
TEST_F(Audio, DeviceThreadsBesideTheController)
{
    rec.channels = 2;
    rec.input_channels = 2;
    init();
    livelib_set_param(&h, 8, 1);
    std::atomic<bool> run { true };
    std::thread input([&] {
        std::vector<int32_t> in(2 * 256, 0x01000000);
        // 256 frames at 48000 Hz last about 5333 microseconds. Sleeping until a running deadline,
        // not for a fixed time, keeps delays from adding up, so both threads hold the same average
        // pace.
        for (auto next = std::chrono::steady_clock::now(); run.load(); next += std::chrono::microseconds(5333)) {
            livelib_audio_input(&h, in.data(), 256, 1);
            std::this_thread::sleep_until(next);
        }
    });
    std::thread output([&] {
        std::vector<int32_t> out(2 * 256);
        for (auto next = std::chrono::steady_clock::now(); run.load(); next += std::chrono::microseconds(5333)) {
            livelib_audio_output(&h, out.data(), 256);
            std::this_thread::sleep_until(next);
        }
    });
    int32_t levels[8], peaks[8];
    for (int i = 0; i < 200; ++i) {
        livelib_get_input_levels(&h, peaks, levels);
        livelib_get_send_levels(&h, peaks, levels);
        livelib_play_dtmf(&h, 1 + i % 12, 20);
        livelib_set_output_gain(&h, -(i % 10), 0);
        // Switches between a monitor that follows the output gains and one with a gain of its own,
        // so both ways run beside the device threads.
        livelib_set_monitor_gain(&h, i % 2 ? -200 : -3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run = false;
    input.join();
    output.join();
    livelib_get_input_levels(&h, peaks, levels);
    EXPECT_LT(levels[0], 79);
}

// Input and output devices of different clocks and block sizes: the input runs well ahead of
// the output, so the monitor ring laps the output side again and again. The input is a ramp,
// so a block read while the input overwrites it goes backwards somewhere; the output may skip
// forwards only.
TEST_F(Audio, MonitorRingBetweenDevicesOfTwoSpeeds)
{
    rec.channels = 1;
    rec.input_channels = 1;
    init();
    constexpr int kIn = 1000, kOut = 4096;
    std::atomic<bool> run { true };
    std::thread input([&] {
        std::vector<int32_t> in(kIn);
        int32_t next = 1;
        while (run.load()) {
            for (int32_t& v : in)
                v = (next++ & 0x3FFFFF) << 8;
            livelib_audio_input(&h, in.data(), kIn, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int backwards = 0, blocks = 0;
    std::vector<int32_t> out(2 * kOut);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    // A second at least and 50 blocks, bounded for a loaded machine.
    while ((elapsed() < std::chrono::seconds(1) || blocks < 50) && elapsed() < std::chrono::seconds(20)) {
        livelib_audio_output(&h, out.data(), kOut);
        // Starts again for each block, because the order is checked within a block and not from
        // one to the next.
        int32_t last = 0;
        for (int f = 0; f < kOut; ++f) {
            const int32_t v = out[2 * f];
            ASSERT_EQ(out[2 * f + 1], v);
            // The ramp restarts every 2^22 frames; a step down of more than half of that is it.
            if (v != 0 && last != 0 && v <= last && last - v < (1 << 29))
                ++backwards;
            if (v != 0)
                last = v;
        }
        ++blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    run = false;
    input.join();
    EXPECT_EQ(backwards, 0) << "in " << blocks << " output blocks";
}

} // namespace
