// The engine's WAV reader (playout, waveform) reads what the recorder writes, and leaves a file
// alone while it is being recorded.

#include "engine/soundfile/wavreader.h"
#include "media/recordingwriter.h"
#include "recordingtestutil.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace rectest;

namespace
{

// Lets unique_ptr release the reader through its own destroy function, also when an ASSERT leaves
// the test early.
struct ReaderDeleter {
    void operator()(WavReader* r) const { wav_reader_destroy(r); }
};
using Reader = std::unique_ptr<WavReader, ReaderDeleter>;

RecordingFormat format(int channels, int rate, int bits)
{
    RecordingFormat f;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    return f;
}

TEST(RecordingWithEngineReader, FinishedRecordingsParseWithTheirPeaks)
{
    struct Case {
        int channels, rate, bits, frames;
    } cases[] = {
        { 2, 48000, 24, 144000 },
        { 1, 8000, 24, 20001 }, // odd data chunk, pad byte before the level chunk
        { 1, 44100, 16, 100000 },
    };
    QTemporaryDir dir;
    // Goes into the file name through %n, so the cases do not meet in the folder they share.
    int counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << " Hz " << c.bits << " bit");
        RecordingWriter w(dir.path(), QStringLiteral("Play"), counter++, QStringLiteral("%b_%n"));
        ASSERT_TRUE(w.Start(format(c.channels, c.rate, c.bits)));
        const std::vector<int32_t> all = ramp(0, c.frames, c.channels, c.bits);
        // Blocks of 1000 frames with a shorter last one: 20001 frames end with a block of a single
        // frame.
        for (int done = 0; done < c.frames; done += 1000) {
            const int n = std::min(1000, c.frames - done);
            w.WriteSamples(all.data() + static_cast<size_t>(done) * c.channels, n, c.channels);
            w.Flush();
        }
        ASSERT_TRUE(w.Finish());
        // Taken after Finish and before the reader starts, for the comparison at the end. The
        // parse below is asked to store an envelope, so a finished file could be written to.
        const QByteArray before = readWav(w.FileName()).bytes;

        Reader r(wav_reader_create(nullptr));
        ASSERT_EQ(wav_parse_header(
                      r.get(), w.FileName().toLocal8Bit().constData(), wav_parse_envelope | wav_parse_store_envelope),
            wav_ok);
        EXPECT_EQ(r->channels, c.channels);
        EXPECT_EQ(r->sample_rate, c.rate);
        EXPECT_EQ(r->bits, c.bits);
        EXPECT_EQ(r->total_frames, c.frames);
        EXPECT_EQ(r->data_offset, 656);
        EXPECT_TRUE(r->had_level);
        // Points are counted per channel and rounded down: 144000 frames give 562, and in stereo
        // twice as many peak bytes.
        EXPECT_EQ(r->peak_points, c.frames / 256);
        const QByteArray peaks = expectedPeaks(all, c.channels);
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char*>(r->peaks.data()), static_cast<qsizetype>(r->peaks.size())), peaks);

        ASSERT_EQ(wav_open(r.get()), 0);
        WavBlock* b = wav_read_block(r.get(), 0);
        ASSERT_TRUE(b);
        ASSERT_GT(b->frames, 0);
        // The reader gives the stored bits at the top of 32 with zeros below, so the comparison is
        // with rampStored and not with rampSample, whose noise was cut in writing. It multiplies
        // because the value may be negative: at 16 bits the first sample is -32757 x 65536.
        for (int i = 0; i < b->frames * c.channels; ++i)
            ASSERT_EQ(b->samples[i], rampStored(i, c.bits) * (1 << (32 - c.bits))) << "sample " << i;
        wav_close(r.get());
        EXPECT_EQ(readWav(w.FileName()).bytes, before) << "the reader changed a finished recording";
    }
}

TEST(RecordingWithEngineReader, ARecordingInProgressIsReadableAndLeftAlone)
{
    QTemporaryDir dir;
    RecordingWriter w(dir.path(), QStringLiteral("Busy"), 1, QStringLiteral("%b_%n"));
    ASSERT_TRUE(w.Start(format(2, 48000, 16)));
    const std::vector<int32_t> s = ramp(0, 48000, 2, 16);
    for (int done = 0; done < 48000; done += 480) {
        w.WriteSamples(s.data() + static_cast<size_t>(done) * 2, 480, 2);
        w.Flush();
    }
    // Measured after the last Flush, with the recorder still open; nothing may change it until
    // more samples are written.
    const qint64 size = QFileInfo(w.FileName()).size();
    Reader r(wav_reader_create(nullptr));
    ASSERT_EQ(wav_parse_header(
                  r.get(), w.FileName().toLocal8Bit().constData(), wav_parse_envelope | wav_parse_store_envelope),
        wav_ok);
    // A frame is 4 bytes here, two channels of 16 bits, after the 656 bytes in front of the
    // samples. Going by the size on disk avoids the assumption that all 48000 frames have already
    // arrived there.
    EXPECT_EQ(r->total_frames, (size - 656) / 4);
    EXPECT_FALSE(r->had_level);
    EXPECT_EQ(QFileInfo(w.FileName()).size(), size) << "no level chunk appended while recording";
    // Starts at frame 48000, so the ramp goes on where the first part stopped.
    const std::vector<int32_t> more = ramp(48000, 2 * 48000, 2, 16);
    for (int done = 0; done < 2 * 48000; done += 480) {
        w.WriteSamples(more.data() + static_cast<size_t>(done) * 2, 480, 2);
        w.Flush();
    }
    ASSERT_TRUE(w.Finish());
    const WavFile f = readWav(w.FileName());
    ASSERT_TRUE(f.ok) << f.problem;
    // 48000 frames before the reader came and 96000 after it, in two channels, make 288000
    // samples: the parse in between cost the recording nothing.
    EXPECT_EQ(f.samples().size(), 3u * 48000 * 2);
}

} // namespace
