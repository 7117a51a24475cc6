// The NDI play-out sink against the fake NDI run-time: which output names choose it, the
// shared sender's life beside the NDI audio output, and what a padded NV12 picture sends.

#include "fakendisender.h"
#include "video/ndivideooutput.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using NdiVideoOutputTest = FakeNdiSender;

TEST(NdiVideoOutputName, OnlyTheNdiDriverChoosesIt)
{
    const struct {
        const char* name;
        bool ndi;
    } cases[] = {
        { "NDI\u00AE@System default", true },
        { "NDI\u00AE", true }, // no device part
        { "NDI@Local NDI (Bridge)", true },
        { "ndi\u00AE@System default", false }, // case counts
        { "Blackmagic@DeckLink Mini Monitor", false },
        { "System default@System default", false },
        { "@NDI\u00AE", false }, // the device part does not choose the driver
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NdiVideoOutput::namesNdi(QString::fromUtf8(c.name)), c.ndi) << c.name;
}

TEST_F(NdiVideoOutputTest, SenderMadeAtTheFirstPictureSizeAndGoneWithTheOutput)
{
    std::unique_ptr<DecoderPreviewIF> out = makeVideoOutput(QStringLiteral("NDI\u00AE@System default"), ndi.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->videoItem(), nullptr);
    EXPECT_EQ(fake.sender().created, 0) << "no sender before the decoder knows the format";
    for (auto [w, h] : { std::pair { 0, 32 }, std::pair { 64, -1 }, std::pair { 9000, 32 } }) {
        out->setFrameSize(w, h);
        uint8_t plane[64] = {};
        EXPECT_FALSE(out->drawNV12Frame(plane, plane, 64, 0)) << w << "x" << h;
    }
    EXPECT_EQ(fake.sender().created, 0) << "nor for a size no picture has";

    out->setFrameRate(25, 1);
    out->setFrameSize(64, 32);
    EXPECT_EQ(fake.sender().alive, 1);
    EXPECT_EQ(fake.sender().clockAudio, 1);
    EXPECT_EQ(fake.sender().clockVideo, 1);
    out->setFrameSize(64, 32); // a restarted decoder announces again: the same sender
    EXPECT_EQ(fake.sender().created, 1);

    out.reset();
    EXPECT_EQ(fake.sender().alive, 0);
    EXPECT_EQ(ndi->senderKinds(), 0);
}

TEST_F(NdiVideoOutputTest, TheNdiAudioOutputKeepsTheSenderItShares)
{
    ndi->createSender(NDIbase::ClockAudio | NDIbase::AudioUser); // as the NDI audio output does
    {
        std::unique_ptr<DecoderPreviewIF> out = makeVideoOutput(QStringLiteral("NDI\u00AE@x"), ndi.get());
        out->setFrameSize(64, 32);
        EXPECT_EQ(fake.sender().clockVideo, 1) << "recreated for audio and video";
        EXPECT_EQ(fake.sender().alive, 1);
    }
    EXPECT_EQ(fake.sender().alive, 1) << "the audio output still sends through it";
    EXPECT_TRUE(ndi->senderKinds() & NDIbase::AudioUser);

    // Another driver switches the video off, and leaves the audio user's sender alone; the card
    // gets an output of its own.
    EXPECT_NE(makeVideoOutput(QStringLiteral("Blackmagic@Card"), ndi.get()), nullptr);
    EXPECT_EQ(fake.sender().alive, 1);
}

TEST_F(NdiVideoOutputTest, AnotherDriverSwitchesTheVideoSenderOff)
{
    ndi->createSender(NDIbase::ClockAudio | NDIbase::ClockVideo); // left by an earlier NDI output
    EXPECT_EQ(fake.sender().alive, 1);
    EXPECT_EQ(makeVideoOutput(QStringLiteral("System default@System default"), ndi.get()), nullptr);
    EXPECT_EQ(fake.sender().alive, 0);
    EXPECT_EQ(makeVideoOutput(QStringLiteral("NDI\u00AE@x"), nullptr), nullptr) << "no NDI object: none";
}

// A seek: the pictures decoded on the way to the target are not sent; the one at the target is,
// and everything after it.
TEST_F(NdiVideoOutputTest, PicturesBeforeASeeksTargetStayHome)
{
    const int w = 8, h = 4;
    std::vector<uint8_t> y(size_t(w) * h, 16), uv(size_t(w) * h / 2, 0x80);
    NdiVideoOutput out(ndi.get());
    out.setFrameSize(w, h);
    out.setSkipUntil(9000);
    for (int64_t t : { 3000, 6000 })
        EXPECT_TRUE(out.drawNV12Frame(y.data(), uv.data(), w, t)) << t;
    EXPECT_EQ(fake.video().frames, 0);
    for (int64_t t : { 9000, 12000, 3000 })
        EXPECT_TRUE(out.drawNV12Frame(y.data(), uv.data(), w, t)) << t;
    EXPECT_EQ(fake.video().frames, 3) << "from the target on, all go out";
}

TEST_F(NdiVideoOutputTest, PaddedPictureGoesOutContiguousAtItsStride)
{
    // 6x4 visible in rows of 8 bytes; the chroma comes from a buffer of its own.
    const int w = 6, h = 4, stride = 8;
    std::vector<uint8_t> y(size_t(stride) * h, 0xEE), uv(size_t(stride) * h / 2, 0xEE);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[size_t(r * stride + c)] = uint8_t(16 + r * w + c);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w; ++c)
            uv[size_t(r * stride + c)] = uint8_t(0x80 + r * w + c);

    NdiVideoOutput out(ndi.get());
    EXPECT_FALSE(out.drawNV12Frame(y.data(), uv.data(), stride, 0)) << "no size yet";
    out.setFrameRate(30000, 1001);
    out.setFrameSize(w, h);
    EXPECT_FALSE(out.drawNV12Frame(y.data(), uv.data(), w - 1, 0)) << "rows shorter than the picture";
    EXPECT_FALSE(out.drawFrame(y.data(), w, h, stride, 0, 0)) << "only NV12 goes out";
    EXPECT_EQ(fake.video().frames, 0);

    ASSERT_TRUE(out.drawNV12Frame(y.data(), uv.data(), stride, 9000));
    const FakeNdiVideo v = fake.video();
    EXPECT_EQ(v.frames, 1);
    EXPECT_EQ(v.xres, w);
    EXPECT_EQ(v.yres, h);
    EXPECT_EQ(v.stride, stride);
    EXPECT_EQ(v.fourCC, brenva::ndi::kFourccNV12);
    EXPECT_EQ(v.frameRateN, 30000);
    EXPECT_EQ(v.frameRateD, 1001);
    std::vector<uint8_t> sent(size_t(stride) * h * 3 / 2);
    ASSERT_EQ(fake.videoBytes(sent.data(), int(sent.size())), int(sent.size()));
    EXPECT_TRUE(std::equal(y.begin(), y.end(), sent.begin()));
    EXPECT_TRUE(std::equal(uv.begin(), uv.end(), sent.begin() + long(y.size())));

    // An unknown rate leaves the sender's default to the binding.
    out.setFrameRate(0, 0);
    ASSERT_TRUE(out.drawNV12Frame(y.data(), uv.data(), stride, 12600));
    EXPECT_EQ(fake.video().frameRateN, 30000);
    EXPECT_EQ(fake.video().frameRateD, 1001);
}

} // namespace
