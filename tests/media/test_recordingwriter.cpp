/*
 * Records known audio through RecordingWriter and reads the resulting WAV files back. The input is
 * mostly a ramp whose value follows from the sample's position, so lost, repeated or reordered
 * samples show up as a mismatch. A typical test constructs a writer, calls Start, feeds blocks
 * with WriteSamples while Flush moves them from a ring to disk, ends with Finish and parses the
 * result with readWav. Sample rates are often as low as 100 or 1000 Hz because Finish deletes a
 * recording of two seconds or less, and a low rate passes that mark with little data.
 */
#include "media/recordingwriter.h"
#include "recordingtestutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

using namespace rectest;

namespace
{

// Leaves the video fields at their defaults. With those, Start opens no video, which the
// late-video test relies on; CompanionVideo fills them in itself.
RecordingFormat format(int channels, int rate, int bits)
{
    RecordingFormat f;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    return f;
}

// Feeds ramp frames [first, first + frames) in blocks, flushing every flushEvery blocks.
uint64_t feed(RecordingWriter& w, uint64_t first, int frames, int channels, int bits, int block, int flushEvery)
{
    int blocks = 0;
    for (int done = 0; done < frames; done += block) {
        // The last block is cut short when block does not divide frames: 100000 frames in blocks
        // of 441 end with one of 334. The ramp is taken at first + done, so separate calls join
        // without a seam when first carries on from the frames already fed.
        const int n = std::min(block, frames - done);
        const std::vector<int32_t> s = ramp(first + done, n, channels, bits);
        w.WriteSamples(s.data(), n, channels);
        // A flushEvery of 0 leaves the draining to the caller, through Flush or Finish. Testing it
        // first also keeps the modulo from dividing by zero.
        if (flushEvery > 0 && ++blocks % flushEvery == 0)
            w.Flush();
    }
    return first + frames;
}

// firstSample counts single samples, not frames: for stereo, frame 100 starts at sample 200. It
// stops at the first mismatch, since one lost sample would make the rest fail too.
void expectRamp(const std::vector<int32_t>& stored, uint64_t firstSample, int bits)
{
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != rampStored(firstSample + i, bits)) {
            ADD_FAILURE() << "sample " << i << " is " << stored[i] << ", expected "
                          << rampStored(firstSample + i, bits);
            return;
        }
    }
}

// The ramp index (modulo 2^24) a stored 24-bit ramp value came from.
int64_t rampIndex24(int32_t stored)
{
    // 37 * 37 = 1369 leaves 1 modulo 8, so 37 is its own inverse in the lowest 3 bits. Each round
    // doubles the correct bits, from 3 to 6, 12, 24 and 48, so five rounds are enough for all 32.
    uint32_t inverse = 37; // Newton's iteration for the inverse of 37 modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - 37 * inverse;
    // Undoes the shift by 2^23 and the added 11, leaving 37 times the index. A stored 48 - 2^23
    // gives 37, and 37 * inverse is 1, so the index is 1. An inverse modulo 2^32 also holds modulo
    // 2^24, so masking at the end is enough.
    const uint32_t v = static_cast<uint32_t>(stored + (1 << 23) - 11);
    return static_cast<int64_t>((v * inverse) & 0xFFFFFF);
}

// Gives each test an empty folder of its own. Writers are locals of the test bodies, so they are
// destroyed before dir removes the folder.
class Writer : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(Writer, RampIsBitExactWithLayoutAndPeaks)
{
    // Each case has to last more than two seconds, or Finish would delete it: 100000 frames at
    // 48000 Hz are 2.08 s. The three-channel case has 210003 samples in 630009 bytes, an odd
    // count, so it needs a pad byte as well.
    struct Case {
        int channels, rate, bits, frames, block;
    } cases[] = {
        { 2, 48000, 24, 144000, 480 }, // 3 s
        { 1, 44100, 16, 100000, 441 },
        { 3, 32000, 24, 70001, 333 }, // frames straddle the slots
        { 8, 48000, 16, 100000, 64 },
    };
    int counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << " Hz " << c.bits << " bit");
        RecordingWriter w(dir.path(), QStringLiteral("Ramp"), counter++, QStringLiteral("%b_%n"));
        ASSERT_FALSE(w.HasError());
        // Start reads the clock itself, so the call is bracketed and the stamps in the file are
        // later checked against the two readings.
        const QDateTime before = QDateTime::currentDateTime();
        ASSERT_TRUE(w.Start(format(c.channels, c.rate, c.bits)));
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_EQ(w.SampleRate(), c.rate);
        feed(w, 0, c.frames, c.channels, c.bits, c.block, 7);
        ASSERT_TRUE(w.Finish());
        EXPECT_EQ(w.DroppedFrames(), 0u);

        const WavFile f = readWav(w.FileName());
        ASSERT_TRUE(f.ok) << f.problem;
        EXPECT_EQ(f.riffSize, static_cast<uint32_t>(f.bytes.size() - 8));
        ASSERT_EQ(f.chunks.size(), 4u);
        EXPECT_EQ(f.chunks[0].id, "bext");
        EXPECT_EQ(f.chunks[1].id, "fmt ");
        EXPECT_EQ(f.chunks[2].id, "data");
        EXPECT_EQ(f.chunks[2].offset, 656);
        EXPECT_EQ(f.chunks[3].id, "levl");
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.bits, c.bits);
        // The first case gives 144000 * 2 * 24 / 8 = 864000 bytes. A pad byte is not part of the
        // chunk's size.
        const qint64 n = static_cast<qint64>(c.frames) * c.channels * c.bits / 8;
        EXPECT_EQ(f.chunks[2].size, n);
        const std::vector<int32_t> stored = f.samples();
        ASSERT_EQ(stored.size(), static_cast<size_t>(c.frames) * c.channels);
        expectRamp(stored, 0, c.bits);

        const Chunk& l = f.chunks[3];
        const std::vector<int32_t> all = ramp(0, c.frames, c.channels, c.bits);
        // A run is 256 frames with one peak byte per channel, and an incomplete last run has none:
        // 144000 frames hold 562 runs, so 1124 bytes for stereo.
        const QByteArray peaks = expectedPeaks(all, c.channels);
        EXPECT_EQ(l.size, 120u + peaks.size());
        EXPECT_EQ(f.peaks(), peaks);
        // These offsets count from the chunk's contents, 8 bytes after its id, so 16 here is byte
        // 24 in the level head.
        EXPECT_EQ(f.u32(l.offset + 16), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(f.u32(l.offset + 20), static_cast<uint32_t>(c.frames / 256));
        // Peak of peaks: the first frame holding the largest magnitude.
        int32_t best = 0;
        // The strict comparison below keeps the earliest frame when a magnitude repeats. Starting
        // from 0 leaves kNoPeakPosition for pure silence and skips INT32_MIN, whose magnitude is
        // negative.
        uint32_t bestFrame = recfile::kNoPeakPosition;
        for (size_t i = 0; i < all.size(); ++i)
            if (recfile::magnitude(all[i]) > best) {
                best = recfile::magnitude(all[i]);
                bestFrame = static_cast<uint32_t>(i / c.channels);
            }
        EXPECT_EQ(f.u32(l.offset + 24), bestFrame);
        EXPECT_EQ(f.u32(l.offset + 28), 128u);

        // Dates from the moment recording started.
        const QByteArray date = f.bytes.mid(340, 10), time = f.bytes.mid(350, 8);
        const QDateTime stamp
            = QDateTime::fromString(QString::fromLatin1(date + ' ' + time), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(stamp.isValid()) << date.toStdString() << time.toStdString();
        // The stored time has whole seconds, so the milliseconds are taken off before: a start at
        // 12:00:00.700 is stored as 12:00:00.
        EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
        EXPECT_LE(stamp, after);
        // The sample count since midnight is 64 bits wide, with the low word stored first.
        const uint64_t ref = (uint64_t(f.u32(362)) << 32) | f.u32(358);
        EXPECT_GE(ref, recfile::timeReference(before.time(), c.rate));
        EXPECT_LE(ref, recfile::timeReference(after.time(), c.rate));
        // The 23 characters run from the year to the milliseconds and leave out the zero that ends
        // the field.
        const QByteArray ts = f.bytes.mid(l.offset + 32, 23);
        EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(ts), QStringLiteral("yyyy:MM:dd:HH:mm:ss:zzz")).isValid())
            << ts.toStdString();
    }
}

TEST_F(Writer, OddDataChunkGetsAPadByte)
{
    // 24-bit mono at 100 Hz: 1001 frames are 3003 bytes, long enough to be kept.
    RecordingWriter w(dir.path(), QStringLiteral("Odd"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(1, 100, 24)));
    feed(w, 0, 1001, 1, 24, 100, 1);
    ASSERT_TRUE(w.Finish());
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    const Chunk* d = f.find("data");
    const Chunk* l = f.find("levl");
    ASSERT_TRUE(d && l);
    EXPECT_EQ(d->size, 3003u);
    // The data ends at 656 + 3003 = 3659, so the pad byte moves the next chunk to the even offset
    // 3660. The chunk's size stays 3003; counting the pad byte would hand a reader one false byte
    // of audio.
    EXPECT_EQ(f.bytes[656 + 3003], '\0') << "pad byte";
    EXPECT_EQ(l->offset - 8, 3660);
    EXPECT_EQ(l->size, 123u) << "3 peak bytes";
    // 1001 frames hold 3 full runs, so the level chunk takes 128 + 3 bytes and needs a pad byte of
    // its own. That makes 3792 bytes in all, and the RIFF size is 8 less.
    EXPECT_EQ(f.bytes.size(), 3660 + 128 + 3 + 1);
    EXPECT_EQ(f.riffSize, 3784u);
    expectRamp(f.samples(), 0, 24);
}

TEST_F(Writer, PeakValuesAndTheMostNegativeSample)
{
    RecordingWriter w(dir.path(), QStringLiteral("Peaks"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(1, 100, 24)));
    // The filler 1000 is far below 2^23, so its peak byte is 0 and the samples set below decide
    // each run. The last 10 frames form no full run and add no byte.
    std::vector<int32_t> s(3 * 256 + 10, 1000);
    s[5] = 1 << 23; // run 0: 1
    s[256 + 17] = INT32_MAX; // run 1: 255, the peak of peaks
    s[512 + 3] = INT32_MIN; // run 2: not counted
    // This is the largest magnitude whose peak byte is still 0, so a contribution from the
    // INT32_MIN before it would show.
    s[512 + 4] = -((1 << 23) - 1);
    w.WriteSamples(s.data(), static_cast<int>(s.size()), 1);
    ASSERT_TRUE(w.Finish());
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(f.peaks(), QByteArray::fromHex("01ff00"));
    EXPECT_EQ(f.u32(f.find("levl")->offset + 24), 256u + 17);
}

TEST_F(Writer, SilenceHasNoPeakPositionAndShortRunsNoPeaks)
{
    RecordingWriter w(dir.path(), QStringLiteral("Quiet"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(2, 100, 16)));
    // 250 frames at 100 Hz last 2.5 s, enough to be kept, yet fall short of one 256-frame run. The
    // level chunk is then its 120 fixed bytes alone.
    const std::vector<int32_t> s(2 * 250, 0);
    w.WriteSamples(s.data(), 250, 2);
    ASSERT_TRUE(w.Finish());
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    const Chunk* l = f.find("levl");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size, 120u);
    EXPECT_EQ(f.u32(l->offset + 20), 0u);
    EXPECT_EQ(f.u32(l->offset + 24), recfile::kNoPeakPosition);
}

TEST_F(Writer, ChannelAdaptation)
{
    // Mixing to mono must not overflow: halving each input before adding gives 1073741823 * 2 =
    // INT32_MAX - 1. Surplus inputs are dropped, and missing ones start again from the first, so {
    // 1, 2 } becomes 1, 2, 1. The small values are multiples of 256 so that they survive the cut
    // to 24 bits exactly.
    const int32_t big = INT32_MAX;
    struct Case {
        const char* name;
        int inputChannels, channels;
        std::vector<int32_t> frame;
        std::vector<int32_t> expected; // 32-bit values written
    } cases[] = {
        { "stereo to mono, full scale", 2, 1, { big, big }, { big - 1 } },
        { "stereo to mono, opposite", 2, 1, { 1 << 30, -(1 << 30) }, { 0 } },
        { "stereo to mono, negative", 2, 1, { -5 << 8, -7 << 8 }, { -6 << 8 } },
        { "mono to stereo", 1, 2, { 42 << 8 }, { 42 << 8, 42 << 8 } },
        { "four to stereo", 4, 2, { 1 << 8, 2 << 8, 3 << 8, 4 << 8 }, { 1 << 8, 2 << 8 } },
        { "stereo to three", 2, 3, { 1 << 8, 2 << 8 }, { 1 << 8, 2 << 8, 1 << 8 } },
    };
    int counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWriter w(dir.path(), QStringLiteral("Adapt"), counter++, QStringLiteral("%b_%n"));
        ASSERT_TRUE(w.Start(format(c.channels, 100, 24)));
        const int frames = 300;
        std::vector<int32_t> block;
        for (int i = 0; i < frames; ++i)
            block.insert(block.end(), c.frame.begin(), c.frame.end());
        w.WriteSamples(block.data(), frames, c.inputChannels);
        ASSERT_TRUE(w.Finish());
        const WavFile f = readWav(w.FileName());
        ASSERT_TRUE(f.ok) << f.problem;
        const std::vector<int32_t> stored = f.samples();
        ASSERT_EQ(stored.size(), static_cast<size_t>(frames * c.channels));
        // The last of the 300 equal frames is compared, so a drift between channels along the
        // block would be seen. The shift by 8 turns a 32-bit value into the stored 24-bit one;
        // INT32_MAX - 1 becomes 8388607.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(stored[static_cast<size_t>(frames - 1) * c.channels + ch], c.expected[ch] >> 8)
                << "channel " << ch;
    }
}

TEST_F(Writer, TwoSecondsOrLessIsDeletedAndTheWriterStartsOver)
{
    RecordingWriter w(dir.path(), QStringLiteral("Short"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(1, 1000, 16)));
    // These 1.5 s are at full scale, so their peak bytes of 255 would stand out if they leaked
    // into the recording kept later.
    std::vector<int32_t> loud(1500, INT32_MAX);
    w.WriteSamples(loud.data(), 1500, 1);
    EXPECT_FALSE(w.Finish());
    EXPECT_FALSE(QFile::exists(w.FileName()));

    // Exactly two seconds is still too short.
    ASSERT_TRUE(w.Start(format(1, 1000, 16)));
    // A level of 2^16 has peak byte 0 while the kept recording gives 1, so leftovers from this
    // attempt would show too.
    std::vector<int32_t> quiet(2000, 1 << 16);
    w.WriteSamples(quiet.data(), 2000, 1);
    EXPECT_FALSE(w.Finish());

    ASSERT_TRUE(w.Start(format(1, 1000, 16)));
    std::vector<int32_t> more(2500, 1 << 23);
    w.WriteSamples(more.data(), 2500, 1);
    EXPECT_TRUE(w.Finish());
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(f.find("data")->size, 5000u);
    // 2500 frames hold 9 full runs, and the level 2^23 gives 1 for each.
    EXPECT_EQ(f.peaks(), QByteArray(9, '\x01')) << "only the new recording's peaks";

    EXPECT_FALSE(w.Start(format(1, 1000, 16))) << "a kept recording is never started over";
    EXPECT_EQ(readWav(w.FileName()).bytes, f.bytes);
}

TEST_F(Writer, AWriterDroppedWhileRecordingKeepsTheFile)
{
    QString name;
    {
        RecordingWriter w(dir.path(), QStringLiteral("Dropped"), 1, QStringLiteral("%b_%n"));
        ASSERT_TRUE(w.Start(format(2, 1000, 24)));
        feed(w, 0, 1500, 2, 24, 100, 3); // short, but never thrown away unasked
        name = w.FileName();
    }
    // The writer's destructor completed the file at the brace above, level chunk included. It
    // keeps 1.5 s of audio that Finish would have deleted.
    const WavFile f = readWav(name);
    ASSERT_TRUE(f.ok) << f.problem;
    ASSERT_TRUE(f.find("levl"));
    EXPECT_EQ(f.samples().size(), 3000u);
    expectRamp(f.samples(), 0, 24);
}

TEST_F(Writer, ExistingFilesAreMovedAsideNeverTruncated)
{
    // Both possible files of counter 8 exist beforehand. No video is recorded here, yet the .mp4
    // has to move as well, or it would sit beside the new audio as if it belonged to it.
    const QString wav = path(QStringLiteral("Studio_008.wav"));
    const QString mp4 = path(QStringLiteral("Studio_008.mp4"));
    for (const QString& p : { wav, mp4 }) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious " + p.toUtf8());
    }
    // The counter is given, not scanned: with -1 the writer would take 9 and miss the existing
    // files.
    RecordingWriter w(dir.path(), QStringLiteral("Studio"), 8, QStringLiteral("%b_%n"));
    ASSERT_FALSE(w.HasError());
    EXPECT_EQ(w.FileName(), wav);
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().startsWith("precious")) << "nothing happens before recording starts";
    }
    ASSERT_TRUE(w.Start(format(2, 1000, 16)));
    feed(w, 0, 3000, 2, 16, 100, 0);
    ASSERT_TRUE(w.Finish());

    const QStringList wavBackups = QDir(dir.path()).entryList({ QStringLiteral("Studio_008_Backup_*.wav") });
    const QStringList mp4Backups = QDir(dir.path()).entryList({ QStringLiteral("Studio_008_Backup_*.mp4") });
    ASSERT_EQ(wavBackups.size(), 1);
    ASSERT_EQ(mp4Backups.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Studio_008_Backup_\\d{6}_\\d{6}\\.wav$")).match(wavBackups[0]).hasMatch());
    // Each file's content holds its original path, so swapped or rewritten backups are noticed.
    for (const auto& [backup, original] : { std::pair { wavBackups[0], wav }, std::pair { mp4Backups[0], mp4 } }) {
        QFile f(dir.filePath(backup));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "precious " + original.toUtf8());
    }
    EXPECT_FALSE(QFile::exists(mp4));
    EXPECT_TRUE(readWav(wav).ok);
}

TEST_F(Writer, StartFailsCleanly)
{
    RecordingWriter w(dir.path(), QStringLiteral("Gone"), 1, QStringLiteral("%b_%n"));
    EXPECT_FALSE(w.Finish()) << "nothing started";
    EXPECT_FALSE(w.Start(format(9, 48000, 24)));
    EXPECT_FALSE(w.Start(format(2, 48000, 32)));
    EXPECT_FALSE(w.Start(format(2, 0, 16)));
    EXPECT_FALSE(w.ErrorText().isEmpty());
    // The folder goes after the constructor has accepted it, so the failure has to be caught by
    // Start itself.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    EXPECT_FALSE(w.Start(format(2, 48000, 24)));
    EXPECT_TRUE(w.ErrorText().contains(QStringLiteral("can not be created"))) << w.ErrorText().toStdString();
    const std::vector<int32_t> s(960, 1);
    w.WriteSamples(s.data(), 480, 2); // ignored
    w.Flush();
    EXPECT_FALSE(w.Finish());
}

TEST_F(Writer, UnfinishedFileIsReadableUpToTheLastFlush)
{
    RecordingWriter w(dir.path(), QStringLiteral("Live"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(3, 1000, 24)));
    // Two slots of 8192 samples hold 5461 whole frames of three channels: an odd data size.
    feed(w, 0, 5500, 3, 24, 500, 0);
    // 5500 * 3 = 16500 samples fill two slots and leave 116 waiting, which Flush does not write.
    // The two slots hold 16384 samples, one more than 5461 frames need, and the data size leaves
    // out that odd sample until its frame is complete.
    w.Flush();
    WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(f.find("data")->size, 5461u * 9);
    EXPECT_EQ(f.riffSize, static_cast<uint32_t>(f.bytes.size() - 8));
    // 49149 data bytes are an odd count, so a pad byte follows even in the unfinished file, and
    // the RIFF size includes it.
    EXPECT_EQ(f.bytes.size(), 656 + 5461 * 9 + 1);
    EXPECT_FALSE(f.find("levl"));
    expectRamp(f.samples(), 0, 24);

    feed(w, 5500, 3 * 8192, 3, 24, 1000, 2);
    w.Flush();
    f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    // 5500 + 24576 frames are 90228 samples: 11 full slots and 116 left over. 11 * 8192 / 3 rounds
    // down to 30037 whole frames.
    EXPECT_EQ(f.find("data")->size, (11 * 8192 / 3) * 9u) << "the pad byte was overwritten by audio";
    EXPECT_EQ(w.DroppedFrames(), 0u);
    expectRamp(f.samples(), 0, 24);
    EXPECT_TRUE(w.Finish());
    f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    // Finish also writes the samples still waiting in the partly filled slot, so the total matches
    // what was fed.
    EXPECT_EQ(f.samples().size(), (5500u + 3 * 8192) * 3);
}

TEST_F(Writer, FullRingDropsWholeBlocksAndCountsThem)
{
    RecordingWriter w(dir.path(), QStringLiteral("Drop"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(2, 8000, 16)));
    const int block = 1000;
    std::vector<uint64_t> accepted;
    uint64_t frame = 0;
    // A block is taken whole or dropped whole, so an unchanged drop count means this one was
    // accepted. No other thread uses the writer here, so reading the count around the call is
    // reliable.
    auto put = [&] {
        const uint64_t droppedBefore = w.DroppedFrames();
        const std::vector<int32_t> s = ramp(frame, block, 2, 16);
        w.WriteSamples(s.data(), block, 2);
        if (w.DroppedFrames() == droppedBefore)
            accepted.push_back(frame);
        frame += block;
    };
    for (int i = 0; i < 40; ++i) // 5 s of audio with no tick
        put();
    EXPECT_GT(w.DroppedFrames(), 0u);
    // One Flush frees slots, so that blocks after the gap can be taken again.
    w.Flush();
    for (int i = 0; i < 5; ++i)
        put();
    ASSERT_TRUE(w.Finish());
    // frame has counted all frames offered, so those not accepted must equal the dropped ones.
    EXPECT_EQ(w.DroppedFrames(), frame - accepted.size() * block);

    const std::vector<int32_t> stored = readWav(w.FileName()).samples();
    ASSERT_EQ(stored.size(), accepted.size() * block * 2);
    // accepted holds first frames, and doubling one gives its first sample. A dropped block leaves
    // no silence behind: the stored audio goes straight on to the next accepted block.
    for (size_t b = 0; b < accepted.size(); ++b)
        for (int i = 0; i < block * 2; ++i)
            ASSERT_EQ(stored[b * block * 2 + i], rampStored(accepted[b] * 2 + i, 16)) << "block " << b;
}

TEST_F(Writer, LongRecordingsGoOnInNumberedFiles)
{
    struct Case {
        const char* pattern;
        QStringList names;
    } cases[] = {
        { "%b_%n", { "Long_001.wav", "Long_002.wav", "Long_003.wav", "Long_004.wav" } },
        { "%b", { "Long.wav", "Long_002.wav", "Long_003.wav", "Long_004.wav" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A fresh folder per case lets the scan behind counter -1 start at 1 again.
        QTemporaryDir d;
        RecordingWriter w(d.path(), QStringLiteral("Long"), -1, QString::fromLatin1(c.pattern));
        // 3 bytes x 2 channels x 256 frames x 25 = 38400 bytes = 6400 frames per file.
        w.SetMaxDataBytes(38400 + 100);
        ASSERT_TRUE(w.Start(format(2, 1000, 24)));
        // Three full parts and 1000 frames over. The 100 spare bytes in the limit are less than a
        // run of 256 * 6 = 1536 bytes, so a full part ends on a run boundary and its peaks need
        // nothing from the next one.
        const uint64_t frames = 3 * 6400 + 1000;
        feed(w, 0, frames, 2, 24, 700, 3);
        ASSERT_TRUE(w.Finish()) << "the last part is kept although it is short";
        EXPECT_EQ(QDir(d.path()).entryList(QDir::Files), c.names);
        EXPECT_EQ(w.FileName(), d.filePath(c.names.back()));
        // The counter is checked just where the pattern uses it.
        if (QString::fromLatin1(c.pattern).contains(QStringLiteral("%n"))) {
            EXPECT_EQ(w.Counter(), 4);
        }

        uint64_t sample = 0;
        uint64_t firstRef = 0;
        for (int i = 0; i < c.names.size(); ++i) {
            const WavFile f = readWav(d.filePath(c.names[i]));
            ASSERT_TRUE(f.ok) << f.problem;
            ASSERT_TRUE(f.find("levl"));
            const std::vector<int32_t> stored = f.samples();
            EXPECT_EQ(stored.size(), i + 1 < c.names.size() ? 12800u : 2000u);
            expectRamp(stored, sample, 24);
            // Peaks start anew with each part, so they are computed from that part's samples
            // alone. sample / 2 turns the stereo sample index into a frame.
            const std::vector<int32_t> all = ramp(sample / 2, static_cast<int>(stored.size() / 2), 2, 24);
            EXPECT_EQ(f.peaks(), expectedPeaks(all, 2));
            // The time reference moves on by the frames in the parts before: 6400 for the second
            // file, 12800 for the third. The first file supplies the base because the moment of
            // the start is not known here.
            const uint64_t ref = (uint64_t(f.u32(362)) << 32) | f.u32(358);
            if (i == 0)
                firstRef = ref;
            EXPECT_EQ(ref, firstRef + sample / 2) << "parts line up on the time line";
            sample += stored.size();
        }
        EXPECT_EQ(sample, frames * 2);
    }
}

// Writes fail past a file-size limit (the process's RLIMIT_FSIZE, with SIGXFSZ ignored): the same
// errors a full disk gives.
class SizeLimit
{
public:
    // The signal is ignored before the limit is lowered, since SIGXFSZ ends the process by
    // default; when ignored, the write fails with an error instead. Just the soft limit changes,
    // so the destructor can raise it again without special rights.
    explicit SizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    // The limit covers the whole process, so it has to be lifted when the scope ends. That comes
    // first, while the signal is still ignored.
    ~SizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(Writer, FullDiskStopsTheRecordingAndKeepsAReadableFile)
{
    RecordingWriter w(dir.path(), QStringLiteral("Full"), 1, QStringLiteral("%b_%n"));
    {
        SizeLimit limit(500000);
        ASSERT_TRUE(w.Start(format(2, 48000, 16)));
        // 4 s of 16-bit stereo are 768000 bytes, so the limit is reached after about 2.6 s. That
        // is past the two-second mark, so Finish, still running under the limit, keeps the file.
        feed(w, 0, 4 * 48000, 2, 16, 480, 10);
        EXPECT_TRUE(w.Failed());
        EXPECT_TRUE(w.ErrorText().contains(QStringLiteral("Recording stopped"))) << w.ErrorText().toStdString();
        EXPECT_TRUE(w.Finish()) << "what was written is kept";
    }
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_LE(f.bytes.size(), 500000);
    EXPECT_EQ(f.riffSize, static_cast<uint32_t>(f.bytes.size() - 8));
    EXPECT_GT(f.find("data")->size, 2u * 192000);
    // A failing write can stop in the middle of a frame, but the data has to end on a whole 4-byte
    // one.
    EXPECT_EQ(f.find("data")->size % 4, 0u);
    expectRamp(f.samples(), 0, 16);
}

TEST_F(Writer, FullDiskWithNoRoomForThePadByteGivesUpOneFrame)
{
    // Three 24-bit channels: two slots hold 5461 whole frames, 49149 bytes, which end exactly
    // at the limit, so the pad byte does not fit.
    RecordingWriter w(dir.path(), QStringLiteral("Pad"), 1, QStringLiteral("%b_%n"));
    {
        SizeLimit limit(656 + 49149);
        ASSERT_TRUE(w.Start(format(3, 1000, 24)));
        // 5462 * 3 = 16386 samples are the two slots plus 2 more, so Flush has exactly two full
        // slots to write.
        feed(w, 0, 5462, 3, 24, 5462, 0);
        w.Flush();
        EXPECT_TRUE(w.Failed());
        EXPECT_TRUE(w.Finish());
    }
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    // Giving up one 9-byte frame leaves 49140 data bytes, an even count that needs no pad byte, so
    // the sizes in the headers can match the file.
    EXPECT_EQ(f.find("data")->size, 5460u * 9);
    EXPECT_EQ(f.bytes.size(), 656 + 5460 * 9);
    EXPECT_EQ(f.riffSize, static_cast<uint32_t>(f.bytes.size() - 8));
    expectRamp(f.samples(), 0, 24);
}

TEST_F(Writer, CompanionVideo)
{
    struct Case {
        const char* name;
        int seconds;
        bool keyFrame;
        bool wavKept, mp4Kept;
    } cases[] = {
        { "key frame", 3, true, true, true },
        { "no key frame: only the video goes", 3, false, true, false },
        { "too short: both go", 1, true, false, false },
    };
    int counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the writer, whose FakeVideo holds a pointer to it, so that it is
        // destroyed after both.
        FakeVideo::Log log;
        RecordingWriter w(
            dir.path(), QStringLiteral("Video"), counter++, QStringLiteral("%b_%n"), std::make_unique<FakeVideo>(&log));
        const QString mp4 = w.FileName().chopped(4) + QStringLiteral(".mp4");
        EXPECT_EQ(log.path, mp4);
        RecordingFormat fmt = format(2, 1000, 16);
        // The width 66816 does not fit in 16 bits; the video is opened with the low 16 bits, 1280.
        fmt.videoWidth = 0x10000 + 1280;
        fmt.videoHeight = 720;
        fmt.videoFrameRate = 25000;
        ASSERT_TRUE(w.Start(fmt));
        EXPECT_EQ(log.width, 1280);
        EXPECT_EQ(log.height, 720);
        EXPECT_EQ(log.rate, 25000);
        EXPECT_EQ(log.timeScale, 90000);
        EXPECT_TRUE(QFile::exists(mp4));
        const char slice[] = { 0x41, 1, 2 };
        const char idr[] = { 0x65, 1, 2 };
        // This unit does not count as a key frame. In the case that sends nothing more, the .mp4
        // has no picture to start from and is removed while the audio stays.
        w.WriteVideo(slice, 3, 0);
        if (c.keyFrame)
            w.WriteVideo(idr, 3, 3600);
        w.WriteVideo(idr, 0, 7200); // empty units are not handed on
        feed(w, 0, c.seconds * 1000, 2, 16, 100, 5);
        EXPECT_EQ(w.Finish(), c.wavKept);
        EXPECT_EQ(log.units, c.keyFrame ? 2 : 1);
        EXPECT_EQ(log.closes, 1);
        EXPECT_EQ(QFile::exists(w.FileName()), c.wavKept);
        EXPECT_EQ(QFile::exists(mp4), c.mp4Kept);
        w.WriteVideo(idr, 3, 9000);
        EXPECT_EQ(log.units, c.keyFrame ? 2 : 1) << "no video after the end";
    }
}

TEST_F(Writer, VideoArrivingLaterAndAfterADeletedRecording)
{
    FakeVideo::Log log;
    RecordingWriter w(
        dir.path(), QStringLiteral("Late"), 1, QStringLiteral("%b_%n"), std::make_unique<FakeVideo>(&log));
    EXPECT_FALSE(w.OpenVideo(640, 480, 15000)) << "not recording";
    ASSERT_TRUE(w.Start(format(1, 1000, 16)));
    EXPECT_EQ(log.opens, 0);
    EXPECT_TRUE(w.OpenVideo(640, 480, 15000));
    // Asking again while the video is open succeeds without opening it a second time, so opens
    // stays at 1.
    EXPECT_TRUE(w.OpenVideo(640, 480, 15000));
    EXPECT_EQ(log.opens, 1);
    // A recording without audio counts as too short, and the video is closed along with it.
    EXPECT_FALSE(w.Finish()) << "no audio";
    EXPECT_FALSE(log.open);
    // The next recording on the same writer waits for its own key frame.
    ASSERT_TRUE(w.Start(format(1, 1000, 16)));
    EXPECT_TRUE(log.waiting);
    EXPECT_GE(log.creates, 3);
    // No video unit arrives this time, so the audio alone decides that Finish succeeds.
    feed(w, 0, 3000, 1, 16, 100, 5);
    EXPECT_TRUE(w.Finish());
}

TEST_F(Writer, AudioAndTickThreadsWithFinishRacingTheProducer)
{
    for (int round = 0; round < 3; ++round) {
        FakeVideo::Log log;
        RecordingWriter w(dir.path(), QStringLiteral("Threads"), round + 1, QStringLiteral("%b_%n"),
            std::make_unique<FakeVideo>(&log));
        // 61440 bytes are exactly 40 blocks of 256 stereo frames, so a part ends between two
        // blocks. The whole-block check on each file below depends on that.
        w.SetMaxDataBytes(6 * 256 * 40); // rollovers on the tick thread too
        ASSERT_TRUE(w.Start(format(2, 8000, 24)));
        ASSERT_TRUE(w.OpenVideo(320, 240, 25000));
        // Separate flags let each round choose which threads are still running when Finish is
        // called.
        std::atomic<bool> stopAudio { false }, stopTick { false };
        std::atomic<int> blocksWritten { 0 };
        const int block = 256;
        std::thread producer([&] {
            uint64_t frame = 0;
            std::vector<int32_t> s;
            s.reserve(block * 2);
            while (!stopAudio.load()) {
                for (int i = 0; i < block * 2; ++i)
                    s.push_back(rampSample(frame * 2 + i, 24));
                w.WriteSamples(s.data(), block, 2);
                ++blocksWritten;
                s.clear();
                frame += block;
                // A short rest after 8 blocks gives the tick a chance to drain the ring. Blocks
                // dropped all the same leave gaps, which the checks below accept.
                if (frame % (block * 8) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread tick([&] {
            while (!stopTick.load()) {
                w.Flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Asks for the file name while rollovers may be changing it on the tick thread, and in
        // rounds 1 and 2 goes on sending video while Finish runs.
        std::thread video([&] {
            const char idr[] = { 0x65, 0 };
            while (!stopAudio.load()) {
                w.WriteVideo(idr, 2, 0);
                (void)w.FileName();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // More than two seconds of audio, which the ring holds even if the tick lags.
        for (int i = 0; i < 1000 && blocksWritten.load() < 100; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // 100 blocks are 25600 frames, 3.2 s at 8000 Hz. The wait above gives up after about 10 s,
        // so a stuck producer cannot hang the test there.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Round 0: everything quiet before Finish; round 1: audio, tick and video still running;
        // round 2: the tick stopped, audio still arriving. Finish must wait out calls under way.
        if (round != 1) {
            stopTick = true;
            tick.join();
        }
        if (round == 0) {
            stopAudio = true;
            producer.join();
            video.join();
        }
        // A plain EXPECT, because an ASSERT would return while threads are still joinable, and
        // destroying such a thread ends the program.
        EXPECT_TRUE(w.Finish());
        stopAudio = true;
        stopTick = true;
        if (round != 0) {
            producer.join();
            video.join();
        }
        // Each thread is joined once, either before Finish or here. log is read after the last
        // join, so no thread can be changing it.
        if (round == 1)
            tick.join();
        EXPECT_GE(log.units, 1);
        // Every file holds whole blocks of the ramp, in order.
        const QStringList names
            = QDir(dir.path()).entryList({ QStringLiteral("Threads_*.wav") }, QDir::Files, QDir::Name);
        ASSERT_FALSE(names.isEmpty());
        // Starting at -1 allows the first block to have index 0. The value carries over from file
        // to file, so the order is checked across rollovers too.
        int64_t previous = -1;
        for (const QString& name : names) {
            const WavFile f = readWav(dir.filePath(name));
            ASSERT_TRUE(f.ok) << name.toStdString() << ": " << f.problem;
            const std::vector<int32_t> stored = f.samples();
            ASSERT_EQ(stored.size() % (block * 2), 0u) << name.toStdString();
            for (size_t b = 0; b < stored.size(); b += block * 2) {
                // The index is known modulo 2^24: unwrap it against the block before.
                int64_t start = (std::max<int64_t>(previous, 0) & ~int64_t(0xFFFFFF)) + rampIndex24(stored[b]);
                // After a block at 16776704, the last one below 2^24, the next index reads as 0,
                // which is not above previous, so 2^24 is added. This holds as long as dropped
                // blocks leave a gap shorter than 2^24 samples.
                if (start <= previous)
                    start += int64_t(1) << 24;
                // A start that is not a multiple of 512 would mean that a block was split or lost
                // in part.
                ASSERT_EQ(start % (block * 2), 0) << name.toStdString() << " block at " << b;
                ASSERT_GT(start, previous) << name.toStdString() << " block at " << b;
                previous = start;
                for (int i = 1; i < block * 2; ++i)
                    ASSERT_EQ(stored[b + i], rampStored(start + i, 24)) << name.toStdString() << " block at " << b;
            }
        }
        // The next round's wildcard would also match parts left over from this one. The folder
        // itself is removed too, so it has to be made again.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
}

} // namespace
