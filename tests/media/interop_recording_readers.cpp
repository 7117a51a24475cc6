// Recordings read by outside programs: Python's wave and chunk modules, ffprobe, soxi and sox,
// including a file whose writer was killed in the middle of a recording.

#include "common/run_tool.h"
#include "media/recordingwriter.h"
#include "recordingtestutil.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

using namespace rectest;

namespace
{

using Run = testtool::Result;
using testtool::keyValues;
using testtool::quoted;
using testtool::run;

// Records with RecordingWriter and has outside programs confirm the result. feed writes a known
// ramp in blocks, and checkWithReaders passes the file to a Python script, ffprobe, soxi and sox,
// comparing their answers with an Expect and with the project's own readWav. One test finishes its
// recordings properly; the other kills the writing process and works out how much must have
// reached the disk. The clock has to be read just before and just after Start, as the stamps in
// the file are checked against those two readings.
QString script()
{
    return QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + QStringLiteral("/tests/media/check_recording.py");
}

RecordingFormat format(int channels, int rate, int bits)
{
    RecordingFormat f;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    return f;
}

// Each block's ramp starts at its own frame position, so the signal runs on without a jump between
// blocks. The last block may be short: 1001 frames in blocks of 100 end with a block of 1.
void feed(RecordingWriter& w, int frames, int channels, int bits, int block, int flushEvery)
{
    int blocks = 0;
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        const std::vector<int32_t> s = ramp(static_cast<uint64_t>(done), n, channels, bits);
        w.WriteSamples(s.data(), n, channels);
        // Blocks are counted after they are written, so a value of 10 flushes after blocks 10, 20
        // and so on; 0 or less never flushes.
        if (flushEvery > 0 && ++blocks % flushEvery == 0)
            w.Flush();
    }
}

// The exact start time cannot be known from outside the writer, so before and after give the range
// in which its stamps must lie.
struct Expect {
    int channels, rate, bits;
    int frames;
    bool finished;
    QDateTime before, after; // around Start
};

// Starts with the project's own reader, because its data chunk is what sox's samples are compared
// with at the end.
void checkWithReaders(const QString& path, const Expect& e)
{
    SCOPED_TRACE(path.toStdString());
    const WavFile mine = readWav(path);
    ASSERT_TRUE(mine.ok) << mine.problem;

    // Python's wave and chunk modules: layout, every sample, the peaks.
    const Run py = run(QStringLiteral("/usr/bin/python3 %1 %2 %3 %4 %5 %6")
                           .arg(quoted(script()), quoted(path))
                           .arg(e.channels)
                           .arg(e.rate)
                           .arg(e.bits)
                           .arg(e.finished ? 1 : 0));
    ASSERT_EQ(py.exit, 0) << py.out;
    auto kv = keyValues(py.out);
    EXPECT_EQ(std::stoi(kv["frames"]), e.frames);
    const QDateTime origin
        = QDateTime::fromString(QString::fromStdString(kv["origination_date"] + " " + kv["origination_time"]),
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(origin.isValid()) << py.out;
    // The stamp holds whole seconds, so the lower bound loses its milliseconds too. With a start
    // at 05.700 the file says 05, which would otherwise look too early.
    EXPECT_GE(origin, e.before.addMSecs(-e.before.time().msec()));
    EXPECT_LE(origin, e.after);
    // The time reference counts samples since midnight, so at 48000 Hz one second moves it by
    // 48000. The bounds are converted at the same rate.
    const uint64_t ref = std::stoull(kv["time_reference"]);
    EXPECT_GE(ref, recfile::timeReference(e.before.time(), e.rate));
    EXPECT_LE(ref, recfile::timeReference(e.after.time(), e.rate));

    // ffprobe: format, duration and the bext fields.
    const Run probe = run(QStringLiteral("ffprobe -v error -show_entries "
                                         "stream=codec_name,channels,sample_rate,bits_per_sample:format=duration:"
                                         "format_tags=date,creation_time,time_reference "
                                         "-of default=noprint_wrappers=1 %1")
                              .arg(quoted(path)));
    ASSERT_EQ(probe.exit, 0) << probe.out;
    kv = keyValues(probe.out);
    EXPECT_EQ(kv["codec_name"], e.bits == 24 ? "pcm_s24le" : "pcm_s16le") << probe.out;
    EXPECT_EQ(kv["channels"], std::to_string(e.channels));
    EXPECT_EQ(kv["sample_rate"], std::to_string(e.rate));
    EXPECT_NEAR(std::stod(kv["duration"]), double(e.frames) / e.rate, 0.001) << probe.out;
    // ffmpeg names the origination date and time "date" and "creation_time".
    EXPECT_EQ(QString::fromStdString(kv["TAG:date"]), origin.date().toString(Qt::ISODate)) << probe.out;
    EXPECT_EQ(QString::fromStdString(kv["TAG:creation_time"]), origin.time().toString(QStringLiteral("HH:mm:ss")));
    EXPECT_EQ(kv["TAG:time_reference"], std::to_string(ref));

    // soxi and sox: the header, then every sample through sox's own reader.
    const Run soxi = run(QStringLiteral("soxi %1").arg(quoted(path)));
    ASSERT_EQ(soxi.exit, 0) << soxi.out;
    EXPECT_EQ(run(QStringLiteral("soxi -c %1").arg(quoted(path))).out, std::to_string(e.channels) + "\n");
    EXPECT_EQ(run(QStringLiteral("soxi -r %1").arg(quoted(path))).out, std::to_string(e.rate) + "\n");
    EXPECT_EQ(run(QStringLiteral("soxi -b %1").arg(quoted(path))).out, std::to_string(e.bits) + "\n");
    EXPECT_EQ(run(QStringLiteral("soxi -s %1").arg(quoted(path))).out, std::to_string(e.frames) + "\n");
    const QString raw = path + QStringLiteral(".raw");
    // Raw output has no header, so it can be compared byte for byte with the data chunk.
    const Run sox = run(QStringLiteral("sox -V1 %1 -t raw %2").arg(quoted(path), quoted(raw)));
    ASSERT_EQ(sox.exit, 0) << sox.out;
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    const Chunk* data = mine.find("data");
    ASSERT_TRUE(data);
    EXPECT_TRUE(rawFile.readAll() == mine.bytes.mid(data->offset, data->size)) << "sox reads other samples";
    QFile::remove(raw);
}

class Readers : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows as a
    // failed test and not as a skipped one.
    void SetUp() override
    {
        // scripts/setup.sh installs them.
        for (const char* tool : { "ffprobe", "sox", "soxi", "timeout" })
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) << tool << " is not installed";
        ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/python3")));
    }
    QTemporaryDir dir;
};

TEST_F(Readers, FinishedRecordings)
{
    // Most of the lengths are no multiple of their block: 100001 is 226 * 441 + 335, so a short
    // last block is written as well. The third case has 1001 * 3 = 3003 data bytes.
    struct Case {
        int channels, rate, bits, frames, block;
    } cases[] = {
        { 2, 48000, 24, 144000, 480 },
        { 1, 44100, 16, 100001, 441 },
        { 1, 100, 24, 1001, 100 }, // odd data size: a pad byte before the level chunk
        { 6, 48000, 24, 100000, 256 },
    };
    int counter = 1;
    for (const Case& c : cases) {
        // Spaces, brackets and an apostrophe in the name show that the paths survive the command
        // lines built above.
        RecordingWriter w(dir.path(), QStringLiteral("Station [1] it's"), counter++, QStringLiteral("%b_%n"));
        ASSERT_FALSE(w.HasError());
        Expect e { c.channels, c.rate, c.bits, c.frames, true, QDateTime::currentDateTime(), {} };
        ASSERT_TRUE(w.Start(format(c.channels, c.rate, c.bits)));
        e.after = QDateTime::currentDateTime();
        feed(w, c.frames, c.channels, c.bits, c.block, 10);
        // The readers run only after Finish, since this test expects a complete file.
        ASSERT_TRUE(w.Finish());
        checkWithReaders(w.FileName(), e);
    }
}

TEST_F(Readers, RecordingCutOffByACrash)
{
    constexpr int kFed = 144726; // [frames] 53 slots and 2 samples: 144725 frames on disk
    const QString path = dir.filePath(QStringLiteral("Crash_001.wav"));
    const QDateTime before = QDateTime::currentDateTime();
    // The writer runs in a child process so that it can be killed without its destructor or Finish
    // ever running.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Record three seconds with ticks, then some audio no tick wrote, then die without Finish.
        RecordingWriter w(dir.path(), QStringLiteral("Crash"), 1, QStringLiteral("%b_%n"));
        // _exit skips the exit handlers inherited from the parent. Code 3 reaches the parent as a
        // normal exit, which its check for a signal turns into a failure.
        if (w.HasError() || !w.Start(format(3, 48000, 24)))
            _exit(3);
        feed(w, kFed, 3, 24, 480, 10);
        // The last flush inside feed comes after block 300, at frame 144000; this one covers the
        // remaining 726 frames.
        w.Flush();
        const std::vector<int32_t> more = ramp(kFed, 2000, 3, 24);
        // These 6000 samples and the 2 left over stay below 8192, so they do not fill another slot
        // and must not appear in the file.
        w.WriteSamples(more.data(), 2000, 3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    // Waiting also ensures that the child has ended before its file is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
    const QDateTime after = QDateTime::currentDateTime();

    const WavFile f = readWav(path);
    ASSERT_TRUE(f.ok) << f.problem;
    // Whole slots reach the disk: everything of the first three seconds up to the last full slot,
    // in whole frames.
    const int frames = (kFed * 3 / 8192 * 8192) / 3;
    // A frame is 3 channels of 3 bytes, so 144725 frames make 1302525 bytes, an odd number.
    EXPECT_EQ(f.find("data")->size, static_cast<uint32_t>(frames * 9));
    EXPECT_TRUE(f.find("data")->size & 1) << "this case needs the pad byte";
    checkWithReaders(path, Expect { 3, 48000, 24, frames, false, before, after });
}

} // namespace
