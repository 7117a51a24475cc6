// The view and the preview window offscreen: the colour conversion, the reduction factor, the
// skip rule, and a known picture drawn through the window with its pixels probed.

#include "tests/common/qtwait.h"
#include "video/previewwindow.h"
#include "video/videoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace
{

// One NV12 picture of w x h with a single colour.
struct Nv12 {
    int w, h;
    std::vector<uint8_t> y, uv;
    Nv12(int w_, int h_, uint8_t Y, uint8_t U, uint8_t V)
        : w(w_)
        , h(h_)
        , y(size_t(w_ * h_), Y)
        , uv(size_t(w_ * h_ / 2))
    {
        for (size_t i = 0; i < uv.size(); i += 2) {
            uv[i] = U;
            uv[i + 1] = V;
        }
    }
    // Paints the quadrant (qx, qy) of a 2 x 2 grid.
    void quadrant(int qx, int qy, uint8_t Y, uint8_t U, uint8_t V)
    {
        for (int r = qy * h / 2; r < (qy + 1) * h / 2; ++r)
            for (int c = qx * w / 2; c < (qx + 1) * w / 2; ++c) {
                y[size_t(r * w + c)] = Y;
                uv[size_t((r / 2) * w + (c & ~1))] = U;
                uv[size_t((r / 2) * w + (c & ~1) + 1)] = V;
            }
    }
};

QRgb convertOne(uint8_t Y, uint8_t U, uint8_t V)
{
    VideoItem item;
    item.setSourceSize(QSize(2, 2));
    Nv12 p(2, 2, Y, U, V);
    item.copyBitsNV(p.y.data(), p.uv.data(), 2, 2, 2, true);
    return item.image().pixel(0, 0);
}

} // namespace

TEST(VideoItem, ConvertsLimitedRangeBt601)
{
    struct Case {
        uint8_t y, u, v;
        int r, g, b;
    };
    const Case cases[] = {
        { 16, 128, 128, 0, 0, 0 },
        { 235, 128, 128, 254, 254, 254 },
        { 255, 128, 128, 255, 255, 255 },
        { 81, 90, 240, 254, 0, 0 },
        { 41, 240, 110, 0, 0, 255 },
        { 15, 128, 128, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        const QRgb p = convertOne(c.y, c.u, c.v);
        EXPECT_EQ(qRed(p), c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(qGreen(p), c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(qBlue(p), c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(qAlpha(p), 255);
    }
}

TEST(VideoItem, ReductionFactorDividesTheSourceWidth)
{
    struct Case {
        QSize source, target;
        int factor;
    };
    const Case cases[] = {
        { { 1920, 1080 }, { 640, 480 }, 3 },
        { { 1366, 768 }, { 400, 300 }, 2 },
        { { 1920, 1080 }, { 1000, 700 }, 1 },
        { { 640, 480 }, { 1280, 720 }, 1 },
    };
    for (const Case& c : cases) {
        VideoItem item;
        item.setSourceSize(c.source);
        item.setScaleDownToSize(c.target.width(), c.target.height());
        EXPECT_EQ(item.scaleDown(), c.factor) << c.source.width() << " into " << c.target.width();
    }
    VideoItem item;
    item.setSourceSize({ 1920, 1080 });
    item.setScaleDownToSize(640, 480);
    item.setScaleDownToSize(0, 480);
    EXPECT_EQ(item.scaleDown(), 3) << "a zero target leaves the factor";
    Nv12 p(1920, 1080, 81, 90, 240);
    item.copyBitsNV(p.y.data(), p.uv.data(), 1920, 1080, 1920, true);
    EXPECT_EQ(item.image().size(), QSize(640, 360));
    item.copyBitsNV(p.y.data(), p.uv.data(), 1920, 1080, 1000, true);
    EXPECT_EQ(item.image().size(), QSize(640, 360)) << "a line longer than its stride draws nothing";
}

TEST(VideoView, SkipRuleAndSizeGateTheDrawing)
{
    VideoView view(nullptr, 0);
    Nv12 p(64, 48, 81, 90, 240);
    EXPECT_FALSE(view.drawNV12Frame(p.y.data(), p.uv.data(), 64, 0)) << "no size yet";
    view.setFrameSize(0, 720);
    EXPECT_FALSE(view.videoSize().isValid());
    view.setFrameSize(64, 48);
    view.setSkipUntil(5000);
    EXPECT_TRUE(view.drawNV12Frame(p.y.data(), p.uv.data(), 64, 4000));
    EXPECT_TRUE(view.drawNV12Frame(p.y.data(), p.uv.data(), 64, 4999));
    EXPECT_TRUE(view.item()->image().isNull()) << "skipped pictures are not drawn";
    EXPECT_TRUE(view.drawNV12Frame(p.y.data(), p.uv.data(), 64, 5000));
    EXPECT_FALSE(view.item()->image().isNull());
    EXPECT_EQ(view.skipUntil.load(), -1) << "the first picture at the mark clears it";
    EXPECT_EQ(view.videoItem(), nullptr);
}

TEST(PreviewWindow, ShowsAKnownPictureAndLimitsItsSizeToIt)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    PreviewWindow window(nullptr, &settings);
    window.showPreview(true);
    window.resize(320, 240);
    // Red, green, blue and white quadrants, the size announced from another thread's view.
    Nv12 p(320, 240, 235, 128, 128);
    p.quadrant(0, 0, 81, 90, 240);
    p.quadrant(1, 0, 145, 54, 34);
    p.quadrant(0, 1, 41, 240, 110);
    VideoView* view = window.view();
    view->setFrameSize(320, 240);
    ASSERT_SOON_EQ(window.maximumSize(), QSize(320, 240), 5000);
    ASSERT_TRUE(view->drawNV12Frame(p.y.data(), p.uv.data(), 320, 0));
    QTest::qWait(50);
    const QImage shot = view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    auto near = [](QRgb got, int r, int g, int b) {
        return std::abs(qRed(got) - r) < 12 && std::abs(qGreen(got) - g) < 12 && std::abs(qBlue(got) - b) < 12;
    };
    const int w = shot.width(), h = shot.height();
    EXPECT_TRUE(near(shot.pixel(w / 4, h / 4), 255, 0, 0)) << std::hex << shot.pixel(w / 4, h / 4);
    EXPECT_TRUE(near(shot.pixel(3 * w / 4, h / 4), 0, 255, 0)) << std::hex << shot.pixel(3 * w / 4, h / 4);
    EXPECT_TRUE(near(shot.pixel(w / 4, 3 * h / 4), 0, 0, 255)) << std::hex << shot.pixel(w / 4, 3 * h / 4);
    EXPECT_TRUE(near(shot.pixel(3 * w / 4, 3 * h / 4), 254, 254, 254));

    window.SetVideoSize(QSize(1280, 720), false, false);
    EXPECT_EQ(window.maximumSize(), QSize(1280, 720));
    window.SetVideoSize(QSize(640, 360), false, false);
    EXPECT_EQ(window.maximumSize(), QSize(640, 360));
    window.SetVideoSize(QSize(-1, 360), false, false);
    EXPECT_EQ(window.maximumSize(), QSize(640, 360)) << "an invalid size changes nothing";

    window.showPreview(false);
    EXPECT_TRUE(settings.contains(QStringLiteral("Geometry/VideoPreview")));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
