// The Intel decoder's own path, on the stand-in for Intel's media run-time that this test's
// loader path holds (fake_mfx_runtime.cpp): the Media SDK's dispatcher takes it, the receiver
// keeps the Intel decoder, and its surfaces (padded rows, cropped) carry ffmpeg's pictures to
// the sink unchanged, at their times; a new picture size sets the decoder up again, and a
// restart makes an Intel decoder again.

#include "decoderchoicetest.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>

namespace
{

using namespace decoderchoice;

// A count of the loaded stand-in; -1 when the dispatcher took another run-time.
int fakeCount(const char* name)
{
    void* runtime = dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_NOLOAD);
    if (!runtime)
        return -1;
    auto* count = static_cast<std::atomic<int>*>(dlsym(runtime, name));
    const int n = count ? count->load() : -1;
    dlclose(runtime);
    return n;
}

using IntelDecoder = decoderchoice::Test;

} // namespace

TEST_F(IntelDecoder, DecodesThroughTheRunTimeIntoPaddedSurfaces)
{
    // 360x200: the surfaces are 368x208, so rows are padded and the picture cropped.
    const QString clip = ffmpegclip::make(dir, QString(), QStringLiteral("360x200"), 2);
    const std::vector<QByteArray> ref = ffmpegclip::referenceMd5(clip);
    ASSERT_EQ(ref.size(), 50u);
    const std::vector<h264test::Unit> stream = units(clip);

    VideoReceiver receiver(-1, kOutput);
    ASSERT_GE(fakeCount("fake_mfx_sessions"), 1) << "the dispatcher did not take the stand-in";
    EXPECT_EQ(videoDecoderChoice(), 1);
    const Decoded got = decode(receiver, stream, ref.size());
    EXPECT_TRUE(samePictures(got.hashes, ref));
    EXPECT_EQ(got.w, 360);
    EXPECT_EQ(got.h, 200);
    ASSERT_EQ(got.stamps.size(), ref.size());
    for (size_t i = 0; i < got.stamps.size(); ++i)
        ASSERT_EQ(got.stamps[i], int64_t(i * kTicks)) << i;
    EXPECT_EQ(fakeCount("fake_mfx_pictures"), int(ref.size()));

    const QString text = log();
    EXPECT_TRUE(text.contains("Intel decoder implementation: 1")) << text.toStdString();
    EXPECT_TRUE(text.contains("Frames suggested: 4")) << text.toStdString();
    EXPECT_TRUE(text.contains("pixel format received: 1,NV12")) << text.toStdString();
    EXPECT_TRUE(text.contains("Info.Width: 368 208")) << text.toStdString();
    EXPECT_FALSE(text.contains("MFXInit error")) << text.toStdString();
    EXPECT_FALSE(text.contains("libavcodec")) << "no software decoder";

    // A restart makes an Intel decoder again, which starts at the next key frame.
    receiver.restartDecoder();
    EXPECT_EQ(videoDecoderChoice(), 1);
    EXPECT_EQ(log().count("Start DecoderIntel"), 2);
    const auto key = std::find_if(
        stream.begin(), stream.end(), [](const h264test::Unit& u) { return u.timestamp == 25 * kTicks; });
    ASSERT_NE(key, stream.end());
    const std::vector<h264test::Unit> fromSecondKey(key, stream.end());
    ASSERT_EQ(h264test::type(fromSecondKey.front().bytes), 7) << "the second key frame's sequence header";
    const Decoded again = decode(receiver, fromSecondKey, 25);
    EXPECT_TRUE(samePictures(again.hashes, std::vector<QByteArray>(ref.begin() + 25, ref.end())));
}

TEST_F(IntelDecoder, ANewPictureSizeSetsTheDecoderUpAgain)
{
    const std::string dirB = testsupport::tempDir("brenva-video-decoder-b");
    const QString small = ffmpegclip::make(dir, QString(), QStringLiteral("320x240"), 1);
    const QString wide = ffmpegclip::make(dirB, QString(), QStringLiteral("360x200"), 1);
    std::vector<QByteArray> ref = ffmpegclip::referenceMd5(small);
    const std::vector<QByteArray> refWide = ffmpegclip::referenceMd5(wide);
    ASSERT_EQ(ref.size(), 25u);
    ASSERT_EQ(refWide.size(), 25u);
    ref.insert(ref.end(), refWide.begin(), refWide.end());
    std::vector<h264test::Unit> stream = units(small);
    const std::vector<h264test::Unit> second = units(wide, 25 * kTicks);
    stream.insert(stream.end(), second.begin(), second.end());

    VideoReceiver receiver(-1, kOutput);
    ASSERT_GE(fakeCount("fake_mfx_sessions"), 1) << "the dispatcher did not take the stand-in";
    const Decoded got = decode(receiver, stream, ref.size());
    EXPECT_TRUE(samePictures(got.hashes, ref));
    EXPECT_EQ(got.w, 360);
    EXPECT_EQ(got.h, 200);
    const QString text = log();
    EXPECT_EQ(text.count("Intel decoder: stream parameters changed"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("Info.Width: 320 240")) << text.toStdString();
    EXPECT_TRUE(text.contains("Info.Width: 368 208")) << text.toStdString();
}

TEST_F(IntelDecoder, PicturesOfSeveralSlicesReachTheRunTimeWhole)
{
    const QString clip = ffmpegclip::make(dir, QStringLiteral(":slices=2"), QStringLiteral("320x240"), 1);
    const std::vector<QByteArray> ref = ffmpegclip::referenceMd5(clip);
    ASSERT_EQ(ref.size(), 25u);
    const std::vector<h264test::Unit> stream = units(clip);
    ASSERT_GE(stream.size(), 2 * ref.size()) << "two slices a picture";

    VideoReceiver receiver(-1, kOutput);
    ASSERT_GE(fakeCount("fake_mfx_sessions"), 1) << "the dispatcher did not take the stand-in";
    EXPECT_TRUE(samePictures(decode(receiver, stream, ref.size()).hashes, ref));
    EXPECT_EQ(fakeCount("fake_mfx_pictures"), int(ref.size()));
}
