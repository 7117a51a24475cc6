// The receiver's choice of decoder on a machine without an Intel GPU: the Intel decoder's
// Media SDK session does not open, it says so with the SDK's code, the receiver replaces it by
// the software decoder, which decodes ffmpeg's H.264 picture for picture, and the choice stays
// with the software decoder for the next receiver and across a restart.

#include "decoderchoicetest.h"
#include "video/decoderintel.h"

#include <QRegularExpression>

namespace
{

using namespace decoderchoice;

class VideoDecoderChoice : public decoderchoice::Test
{
protected:
    void SetUp() override
    {
        // Asked once, before the log that the tests read is set up.
        static const bool intelDecodes = DecoderIntel().usable();
        if (intelDecodes)
            GTEST_SKIP() << "an Intel GPU and its run-time decode here: nothing falls back";
        decoderchoice::Test::SetUp();
    }

    std::vector<QByteArray> decode(VideoReceiver& receiver, const QString& clip, uint32_t pictures)
    {
        return decoderchoice::decode(receiver, firstPictures(clip, pictures), pictures).hashes;
    }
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
        EXPECT_TRUE(samePictures(decode(receiver, clip, 20), first20));

        receiver.restartDecoder();
        EXPECT_EQ(videoDecoderChoice(), 0);
        EXPECT_TRUE(samePictures(decode(receiver, clip, 20), first20));
    }

    // The next receiver goes straight to the software decoder.
    VideoReceiver next(-1, kOutput);
    EXPECT_EQ(videoDecoderChoice(), 0);
    EXPECT_TRUE(samePictures(decode(next, clip, 20), first20));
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
    EXPECT_TRUE(samePictures(decode(receiver, clip, 10), std::vector<QByteArray>(ref.begin(), ref.begin() + 10)));
}
