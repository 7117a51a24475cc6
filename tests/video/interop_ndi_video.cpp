// Received video played out through NDI: ffmpeg's H.264 over RTP into the receiver, whose NDI
// output hands every decoded picture to the (fake) NDI sender while the preview shows them;
// the pictures sent equal ffmpeg's own decode, also across a decoder restart.

#include "capturesink.h"
#include "common/run_tool.h"
#include "common/testsupport.h"
#include "fakendisender.h"
#include "ffmpegclip.h"
#include "h264util.h"
#include "video/ndivideooutput.h"
#include "video/videoreceiver.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

const QString kNdiOutput = QStringLiteral("NDI\u00AE@System default");

using ffmpegclip::referenceMd5;
using ffmpegclip::settle;

// 2 s, 360 wide, so the decoder's rows are padded.
QString makeClip(const std::string& dir)
{
    return ffmpegclip::make(dir, QString(), QStringLiteral("360x200"), 2);
}

class NdiVideoPlayout : public FakeNdiSender
{
protected:
    std::string dir = testsupport::tempDir("brenva-ndi-video");
};

TEST_F(NdiVideoPlayout, FfmpegRtpStreamReachesTheNdiSenderPictureForPicture)
{
    const QString clip = makeClip(dir);
    const std::vector<QByteArray> ref = referenceMd5(clip);
    ASSERT_EQ(ref.size(), 50u);

    CaptureSink preview;
    {
        std::unique_ptr<DecoderPreviewIF> output = makeVideoOutput(kNdiOutput, ndi.get());
        ASSERT_NE(output, nullptr);
        const int port = testsupport::freePort(SOCK_DGRAM);
        VideoReceiver receiver(port, kNdiOutput);
        ASSERT_EQ(receiver.boundPort(), port);
        receiver.setOutput(output.get());
        receiver.setPreview(&preview);
        const testtool::Result r = ffmpegclip::sendRtp(clip, port);
        ASSERT_EQ(r.exit, 0) << r.out;
        settle(preview);
        receiver.setPreview(nullptr);

        // Every picture the preview got went out through NDI first, in the stream's format.
        const FakeNdiVideo v = fake.video();
        ASSERT_GE(preview.hashes.size(), ref.size() - 1); // the last waits for a next picture
        EXPECT_EQ(size_t(v.frames), preview.hashes.size());
        EXPECT_EQ(v.xres, 360);
        EXPECT_EQ(v.yres, 200);
        EXPECT_GE(v.stride, 360);
        EXPECT_EQ(v.fourCC, brenva::ndi::kFourccNV12);
        EXPECT_EQ(v.frameRateN, 25);
        EXPECT_EQ(v.frameRateD, 1);
        EXPECT_EQ(preview.hashes, std::vector<QByteArray>(ref.begin(), ref.begin() + long(preview.hashes.size())));
        EXPECT_EQ(lastPictureMd5(), ref[preview.hashes.size() - 1]);
        EXPECT_EQ(fake.sender().alive, 1);
        EXPECT_EQ(fake.sender().clockVideo, 1);
    }
    EXPECT_EQ(fake.sender().alive, 0) << "the output took the sender's video with it";
}

TEST_F(NdiVideoPlayout, PicturesKeepGoingOutAfterADecoderRestart)
{
    const QString clip = makeClip(dir);
    const std::vector<QByteArray> ref = referenceMd5(clip);
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<h264test::Unit> units = h264test::stamp(h264test::splitAnnexB(f.readAll()), 3600);
    ASSERT_FALSE(units.empty());

    // Units of the first pictures, and of the pictures from the second key frame (25) on.
    auto feed = [&](VideoReceiver& receiver, uint32_t from, uint32_t to) {
        for (size_t i = 0; i < units.size(); ++i) {
            const uint32_t picture = units[i].timestamp / 3600;
            if (picture < from || picture >= to)
                continue;
            const bool last = i + 1 == units.size() || units[i + 1].timestamp != units[i].timestamp;
            receiver.feedNal(units[i].bytes.constData(), unsigned(units[i].bytes.size()), units[i].timestamp, last);
        }
    };

    std::unique_ptr<DecoderPreviewIF> output = makeVideoOutput(kNdiOutput, ndi.get());
    CaptureSink preview;
    VideoReceiver receiver(-1, kNdiOutput);
    receiver.setOutput(output.get());
    receiver.setPreview(&preview);
    feed(receiver, 0, 10);
    settle(preview, 10);
    ASSERT_EQ(preview.count(), 10u);
    EXPECT_EQ(fake.video().frames, 10);
    EXPECT_EQ(lastPictureMd5(), ref[9]);

    receiver.restartDecoder(); // as the controller does when it restarts the audio decoder
    feed(receiver, 25, 40);
    settle(preview, 25);
    receiver.setPreview(nullptr);
    receiver.setOutput(nullptr);
    ASSERT_EQ(preview.count(), 25u);
    EXPECT_EQ(fake.video().frames, 25);
    EXPECT_EQ(lastPictureMd5(), ref[39]);
    EXPECT_EQ(fake.sender().created, 1) << "the restart keeps the sender";
}

} // namespace
