// The receiver's choice of decoder on a machine without an Intel GPU: the Intel decoder's
// Media SDK session does not open, it says so with the SDK's code, the receiver replaces it by
// the software decoder, which decodes ffmpeg's H.264 picture for picture, and the choice stays
// with the software decoder for the next receiver and across a restart.

#include "capturesink.h"
#include "common/testsupport.h"
#include "ffmpegclip.h"
#include "h264util.h"
#include "logging/log.h"
#include "video/decoderintel.h"
#include "video/videodecoder.h"
#include "video/videoreceiver.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace
{

const QString kOutput = QStringLiteral("System default@System default");

class VideoDecoderChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asked once, before the log that the tests read is set up.
        static const bool intelDecodes = DecoderIntel().usable();
        if (intelDecodes)
            GTEST_SKIP() << "an Intel GPU and its run-time decode here: nothing falls back";
        dir = testsupport::tempDir("brenva-video-decoder");
        logPath = dir + "/log.txt";
        log_configure(3, logPath.c_str());
        setVideoDecoderChoice(1); // as at the program's start
    }
    void TearDown() override
    {
        if (!logPath.empty())
            log_configure(0, "");
    }

    QString log() const
    {
        log_flush();
        return QString::fromStdString(testsupport::readFile(logPath));
    }
    int lines(const QString& text) const { return int(log().count(text)); }

    // Units of the first pictures of an ffmpeg clip, fed as file playback feeds them; the
    // pictures the sink got.
    std::vector<QByteArray> decode(VideoReceiver& receiver, const QString& clip, uint32_t pictures)
    {
        QFile f(clip);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const std::vector<h264test::Unit> units = h264test::stamp(h264test::splitAnnexB(f.readAll()), 3600);
        CaptureSink sink;
        receiver.setPreview(&sink);
        for (size_t i = 0; i < units.size() && units[i].timestamp / 3600 < pictures; ++i) {
            const bool last = i + 1 == units.size() || units[i + 1].timestamp != units[i].timestamp;
            EXPECT_TRUE(
                receiver.feedNal(units[i].bytes.constData(), unsigned(units[i].bytes.size()), units[i].timestamp, last))
                << "unit " << i;
        }
        ffmpegclip::settle(sink, pictures);
        receiver.setPreview(nullptr);
        return sink.hashes;
    }

    std::string dir, logPath;
};

} // namespace

TEST_F(VideoDecoderChoice, IntelDecoderWithoutGpuFallsBackToSoftwareForTheRestOfTheProcess)
{
    const QString clip = ffmpegclip::make(dir);
    const std::vector<QByteArray> ref = ffmpegclip::referenceMd5(clip);
    ASSERT_GE(ref.size(), 20u);
    const std::vector<QByteArray> first20(ref.begin(), ref.begin() + 20);

    {
        VideoReceiver receiver(-1, kOutput);
        EXPECT_EQ(videoDecoderChoice(), 0);
        const QString text = log();
        EXPECT_EQ(lines("Start DecoderIntel"), 1) << text.toStdString();
        const QRegularExpressionMatch code = QRegularExpression("MFXInit error: (-?\\d+)").match(text);
        ASSERT_TRUE(code.hasMatch()) << text.toStdString();
        EXPECT_LT(code.captured(1).toInt(), 0) << "a Media SDK error code";
        EXPECT_EQ(lines("end deleting DecoderIntel"), 1) << "the unusable decoder is gone";
        EXPECT_EQ(lines("Start H.264 decoder (libavcodec)"), 1);
        EXPECT_EQ(decode(receiver, clip, 20), first20);

        receiver.restartDecoder();
        EXPECT_EQ(videoDecoderChoice(), 0);
        EXPECT_EQ(decode(receiver, clip, 20), first20);
    }

    // The next receiver goes straight to the software decoder.
    VideoReceiver next(-1, kOutput);
    EXPECT_EQ(videoDecoderChoice(), 0);
    EXPECT_EQ(decode(next, clip, 20), first20);
    EXPECT_EQ(lines("Start DecoderIntel"), 1);
    EXPECT_EQ(lines("MFXInit error:"), 1);
    EXPECT_EQ(lines("Start H.264 decoder (libavcodec)"), 3);
}

TEST_F(VideoDecoderChoice, IntelDecoderWithoutSessionTakesNoUnits)
{
    DecoderIntel intel;
    EXPECT_EQ(intel.implementation(), 0);
    const uint8_t slice[] = { 0x41, 0x9A, 0x00, 0x10 };
    EXPECT_FALSE(intel.queueNal(slice, sizeof slice, 0, true));
    EXPECT_EQ(intel.pictures(), 0u);

    VideoDecoder holder;
    createVideoDecoder(holder, 1);
    EXPECT_TRUE(holder.isIntel());
    EXPECT_FALSE(holder.usable());
    createVideoDecoder(holder, 0);
    EXPECT_FALSE(holder.isIntel());
    EXPECT_TRUE(holder.usable());
}

TEST_F(VideoDecoderChoice, RestartOnAnIntelChoiceThatDoesNotStartFallsBackToo)
{
    const QString clip = ffmpegclip::make(dir);
    const std::vector<QByteArray> ref = ffmpegclip::referenceMd5(clip);
    ASSERT_GE(ref.size(), 10u);
    setVideoDecoderChoice(0);
    VideoReceiver receiver(-1, kOutput);
    // The choice was Intel when the receiver restarts (its GPU went since it was made).
    setVideoDecoderChoice(1);
    receiver.restartDecoder();
    EXPECT_EQ(videoDecoderChoice(), 0);
    EXPECT_EQ(lines("MFXInit error:"), 1);
    EXPECT_EQ(decode(receiver, clip, 10), std::vector<QByteArray>(ref.begin(), ref.begin() + 10));
}
