// The DeckLink output against the simulated card: the listing, the mode that matches the input,
// the placement of pictures, the schedule, jumps in the pictures' times, failures at each step
// of the start, and a stop while the card calls back.

#include "common/keptmessages.h"
#include "decklinkcard.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace decklinkcard;
using brenva::decklink::E_FAIL;

namespace
{

const QString kOne = QStringLiteral("DeckLink Sim One");
constexpr int khp50 = int(fourcc('h', 'p', '5', '0'));
constexpr int khp60 = int(fourcc('h', 'p', '6', '0'));
constexpr int kHp25 = int(fourcc('H', 'p', '2', '5'));
constexpr int kHp30 = int(fourcc('H', 'p', '3', '0'));
constexpr int kHp50 = int(fourcc('H', 'p', '5', '0'));
constexpr int kHp60 = int(fourcc('H', 'p', '6', '0'));

// [100 ns] of frame k of a 60 frames/s mode, truncated by the output to k x 1000 units of 1/60000 s.
int64_t at60(int k)
{
    return int64_t(k) * 166667;
}

class DeckLinkOutput : public Card
{
protected:
    void queue(const Picture& p, int64_t time) { queueDeckLinkFrame(p.width, p.height, p.y.data(), time, p.uv.data()); }
    // The frame the card shows for a 640 x 480 picture in 720p.
    static std::vector<uint8_t> expected(const Picture& p)
    {
        std::vector<uint8_t> f = black(1280, 720);
        reference(f, 1280, 720, p.y.data(), p.uv.data(), p.width, p.height, p.pitch);
        return f;
    }
    std::vector<int64_t> times()
    {
        std::vector<int64_t> t;
        for (const FakeDeckLinkShown& s : shown())
            t.push_back(s.displayTime);
        return t;
    }
};

TEST_F(DeckLinkOutput, HoldsFourAndFourUntilAStartMatchesTheInput)
{
    setDeckLinkDisplayMode(khp50);
    ASSERT_EQ(startDeckLinkOutput(1280, 720, 25, kOne), 0);
    EXPECT_EQ(deckLinkOutputStatus().prerollCount, 4u);
    EXPECT_EQ(deckLinkOutputStatus().holdCount, 4u);
    // With four and four the eighth picture starts the playback.
    for (int k = 1; k <= 7; ++k)
        queue(Picture(640, 480, k), at60(k));
    EXPECT_EQ(card.stats().starts, 0);
    EXPECT_EQ(card.stats().scheduled, 2);
    queue(Picture(640, 480, 8), at60(8));
    EXPECT_EQ(card.stats().starts, 1);
}

TEST_F(DeckLinkOutput, ListsTheDevicesWithAnOutputAndTheirModes)
{
    const QList<VideoDeviceInfo> devices = enumerateVideoDevices();
    ASSERT_EQ(devices.size(), 2) << "the recorder has no output";
    EXPECT_EQ(devices[0].displayName, kOne);
    EXPECT_EQ(devices[0].modelName, QStringLiteral("DeckLink Mini Monitor 4K"));
    EXPECT_EQ(devices[1].displayName, QStringLiteral("DeckLink Sim Two"));
    EXPECT_EQ(devices[1].modelName, QStringLiteral("DeckLink Duo 2"));
    const struct {
        uint32_t mode;
        int w, h, rate, interlaced;
        QList<int> formats;
    } one[] = {
        { fourcc('h', 'p', '5', '0'), 1280, 720, 50000, 0, { 16, 4, 1 } },
        { fourcc('h', 'p', '5', '9'), 1280, 720, 59940, 0, { 16, 4, 1 } },
        { fourcc('h', 'p', '6', '0'), 1280, 720, 60000, 0, { 16, 4, 1 } },
        { fourcc('H', 'p', '2', '5'), 1920, 1080, 25000, 0, { 16, 4 } },
        { fourcc('H', 'p', '3', '0'), 1920, 1080, 30000, 0, { 16, 4 } },
        { fourcc('H', 'p', '5', '0'), 1920, 1080, 50000, 0, { 16, 4 } },
        { fourcc('H', 'p', '6', '0'), 1920, 1080, 60000, 0, { 16, 4 } },
        { fourcc('H', 'i', '5', '0'), 1920, 1080, 25000, 1, { 16, 4 } },
        { fourcc('H', 'p', '2', '9'), 1920, 1080, 29970, 0, { 4 } },
        { fourcc('4', 'k', '2', '5'), 3840, 2160, 25000, 0, { 16, 4 } },
    };
    ASSERT_EQ(devices[0].modes.size(), qsizetype(std::size(one)));
    for (size_t i = 0; i < std::size(one); ++i) {
        const VideoModeInfo& m = devices[0].modes[qsizetype(i)];
        ASSERT_EQ(m.entries.size(), 1);
        EXPECT_EQ(uint32_t(m.entries[0].displayMode), one[i].mode) << i;
        EXPECT_EQ(m.size, QSize(one[i].w, one[i].h)) << i;
        EXPECT_EQ(m.entries[0].frameRate, one[i].rate) << i;
        EXPECT_EQ(m.entries[0].interlaced, one[i].interlaced) << i;
        EXPECT_EQ(m.pixelFormats, one[i].formats) << i;
    }
    EXPECT_EQ(devices[1].modes.size(), 3);
    EXPECT_EQ(card.stats().lastSupportFlags, 0u) << "the listing asks with flags 0";
}

TEST_F(DeckLinkOutput, MatchInputChoosesByWidthAndRate)
{
    const struct {
        int width, fps;
        bool queryFails;
        int mode;
    } cases[] = {
        { 1280, 25, false, khp50 },
        { 1280, 30, false, khp60 },
        { 1280, 29, false, khp50 }, // 30000/1001 arrives as 29
        { 640, 25, false, khp60 },
        { 352, 30, false, khp60 },
        { 1920, 30, false, kHp60 },
        { 1920, 30, true, kHp30 },
        { 1920, 25, false, kHp50 },
        { 1920, 25, true, kHp25 },
        { 1920, 29, false, kHp50 },
    };
    for (const auto& c : cases) {
        setDeckLinkDisplayMode(0);
        if (c.queryFails)
            card.failCall("DoesSupportVideoMode", 0, E_FAIL); // only the preliminary query
        ASSERT_EQ(startDeckLinkOutput(c.width, 0, c.fps, kOne), 0) << c.width << " " << c.fps;
        const DeckLinkOutputStatus s = deckLinkOutputStatus();
        EXPECT_EQ(s.displayMode, c.mode) << c.width << " " << c.fps;
        EXPECT_EQ(s.prerollCount, 3u);
        EXPECT_EQ(s.holdCount, 3u);
        EXPECT_EQ(card.stats().lastEnableMode, uint32_t(c.mode));
        EXPECT_EQ(card.stats().lastEnableFlags, 4u) << "RP188";
        // Flags 4 would ask for an SDI single link, which an HDMI device may refuse.
        EXPECT_EQ(card.stats().lastSupportFlags, 0u);
    }
    // The matched mode stays for later starts until a mode is set again.
    ASSERT_EQ(startDeckLinkOutput(1280, 720, 25, kOne), 0);
    EXPECT_EQ(deckLinkOutputStatus().displayMode, kHp50);
}

TEST(DeckLinkPlacement, PicturesAreCentredOrCutByteForByte)
{
    const struct {
        const char* what;
        int fw, fh, w, h, pitch;
        bool packed;
    } cases[] = {
        { "640x480 NV12 in 720p", 1280, 720, 640, 480, 640, false },
        { "1080p into 720p: the top-left part", 1280, 720, 1920, 1080, 1920, false },
        { "odd height", 1280, 720, 640, 301, 640, false },
        { "odd height and width", 1920, 1080, 641, 359, 704, false },
        { "padded rows", 1280, 720, 352, 288, 384, false },
        { "packed YUYV", 1280, 720, 320, 240, 320, true },
        { "an odd margin stays on a pixel pair", 1280, 720, 638, 480, 640, false },
    };
    for (const auto& c : cases) {
        const Picture p(c.w, c.h, 3, c.packed ? 2 * c.pitch : c.pitch);
        std::vector<uint8_t> want = black(c.fw, c.fh);
        std::vector<uint8_t> got = want;
        const uint8_t* uv = c.packed ? nullptr : p.uv.data();
        reference(want, c.fw, c.fh, p.y.data(), uv, c.w, c.h, c.pitch);
        placeIntoUyvy(got.data(), c.fw, c.fh, c.fw * 2, c.w, c.h, c.pitch, p.y.data(), uv);
        EXPECT_EQ(got, want) << c.what;
    }
    // The example of 640 x 480 in 720p: x0 320, y0 120, black around.
    const Picture p(640, 480, 1);
    std::vector<uint8_t> f = black(1280, 720);
    placeIntoUyvy(f.data(), 1280, 720, 2560, 640, 480, 640, p.y.data(), p.uv.data());
    EXPECT_EQ(f[size_t(119) * 2560 + 641], 0x00);
    EXPECT_EQ(f[size_t(120) * 2560 + 639], 0x00);
    EXPECT_EQ(f[size_t(120) * 2560 + 641], p.y[0]);
    EXPECT_EQ(f[size_t(120) * 2560 + 640], p.uv[0]);
    EXPECT_EQ(f[size_t(121) * 2560 + 642], p.uv[1]);
    EXPECT_EQ(f[size_t(599) * 2560 + 2559 - 640], p.y[size_t(479) * 640 + 639]);
    EXPECT_EQ(f[size_t(600) * 2560 + 641], 0x00);
}

TEST_F(DeckLinkOutput, SchedulesByTimeAndRepeatsTheLastPictureWhileTheDecoderIsLate)
{
    card.setRecording(1);
    setDeckLinkDisplayMode(0);
    ASSERT_EQ(startDeckLinkOutput(640, 480, 25, kOne), 0); // 'hp60', 3 and 3
    std::vector<Picture> pics;
    for (int k = 1; k <= 12; ++k)
        pics.emplace_back(640, 480, k);
    for (int k = 1; k <= 4; ++k)
        queue(pics[size_t(k - 1)], at60(k));
    EXPECT_EQ(card.stats().scheduled, 0) << "the first four are only stored";
    queue(pics[4], at60(5));
    EXPECT_EQ(card.stats().scheduled, 1);
    EXPECT_EQ(card.stats().starts, 0);
    queue(pics[5], at60(6));
    EXPECT_EQ(card.stats().scheduled, 2);
    EXPECT_EQ(card.stats().callbackAddRef, 2u) << "the callback counts the card's reference beside ours";
    ASSERT_EQ(card.stats().starts, 1) << "the sixth starts the playback";
    EXPECT_EQ(card.stats().startTime, 1000);
    EXPECT_EQ(card.stats().startTimeScale, 60000);

    // Less than half a frame after the one before: never shown.
    queue(pics[6], at60(6) + 60000);
    queue(pics[7], at60(8));
    ASSERT_EQ(card.step(5), 5);
    EXPECT_EQ(times(), (std::vector<int64_t> { 1000, 2000, 3000, 4000, 5000 }));
    EXPECT_GT(card.buffered(), 3u) << "the callback keeps more than the preroll on the card";

    // The decoder stops: the card still gets a frame at every step, the last picture again (only
    // the step the late picture left holds the picture before).
    ASSERT_EQ(card.step(8), 8);
    EXPECT_EQ(
        times(), (std::vector<int64_t> { 1000, 2000, 3000, 4000, 5000, 6000, 8000, 9000, 10000, 11000, 12000, 13000 }));
    EXPECT_EQ(card.stats().underruns, 1);
    EXPECT_GT(deckLinkOutputStatus().repeats, 0u);
    for (const FakeDeckLinkShown& f : shown())
        EXPECT_EQ(f.displayDuration, 1000) << "each frame, new or repeated, lasts one frame of the mode";
    const int n = card.distinctShown();
    ASSERT_EQ(n, 7) << "pictures 1 to 6 and 8; the late one never";
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(distinct(i), expected(pics[size_t(i)])) << i;
    EXPECT_EQ(distinct(6), expected(pics[7])) << "the repeats show the last picture";

    // Pictures again, right after the repeats on the card (four frames ahead): shown at their times.
    const int64_t last = times().back();
    const int next = int(last / 1000) + 5;
    for (int k = 0; k < 4; ++k)
        queue(pics[size_t(8 + k)], at60(next + k));
    ASSERT_EQ(card.step(12), 12);
    const std::vector<int64_t> t = times();
    EXPECT_NE(std::find(t.begin(), t.end(), int64_t(next) * 1000), t.end());
    stopDeckLinkOutput();
    EXPECT_EQ(card.stats().callbackRelease, 1u) << "the card let go first; ours was the last";
    EXPECT_EQ(card.distinctShown(), 11);
    EXPECT_EQ(distinct(10), expected(pics[11]));
    EXPECT_EQ(card.stats().underruns, 1) << "a frame at every step";
}

// Pictures fed as the decoders hand them on (32-bit RTP stamps of 25 pictures/s, in step with
// the card's 60 frames/s), across a jump in their stamps: the card shows the later pictures.
TEST_F(DeckLinkOutput, KeepsShowingPicturesAcrossAWrapAndAFarEndRestart)
{
    constexpr int kBefore = 60, kAfter = 180;
    const struct {
        const char* what;
        uint32_t first; // stamp of the first picture
        int64_t jump; // added to the stamps of the later pictures
        int silence; // card frames without pictures between the two
        bool newOutput; // the receiver restarts between them: the output starts again
    } cases[] = {
        { "no jump", 1000000, 0, 0, false },
        { "a wrap", uint32_t(0x100000000ll - int64_t(kBefore) * 3600 + 1800), 0, 0, false },
        { "a restart to a lower base", 3000000000u, -2500000000ll, 60, false },
        { "a restart to a higher base", 100000, 2000000000ll, 60, false },
        { "a restart just below", 500000, -int64_t(kBefore) * 3600, 0, false },
        { "a lower base after the receiver restarted", 100000, -500000000ll, 60, true },
    };
    for (const auto& c : cases) {
        card.reset();
        card.setRecording(2);
        setDeckLinkDisplayMode(0);
        DeckLinkVideoOutput out(kOne);
        out.setFrameRate(25, 1);
        out.setFrameSize(640, 480); // 'hp60', 3 and 3
        ASSERT_TRUE(deckLinkOutputStatus().running) << c.what;
        std::vector<uint64_t> later;
        double due = 0; // card frames owed since the playback started
        int stepped = 0;
        int starts = 0; // of the card before this playback
        auto feed = [&](int k, uint32_t stamp) {
            const Picture p(640, 480, k);
            ASSERT_TRUE(out.drawNV12Frame(p.y.data(), p.uv.data(), 640, stamp));
            if (k >= kBefore) {
                std::vector<uint8_t> f = black(1280, 720);
                reference(f, 1280, 720, p.y.data(), p.uv.data(), 640, 480, 640);
                later.push_back(frameHash(f));
            }
            if (card.stats().starts == starts)
                return;
            due += 2.4;
            const int n = int(due) - stepped;
            ASSERT_EQ(card.step(n), n) << c.what;
            stepped += n;
        };
        for (int k = 0; k < kBefore; ++k)
            feed(k, c.first + uint32_t(k) * 3600);
        ASSERT_EQ(card.step(c.silence), c.silence);
        stepped += c.silence;
        due += c.silence;
        if (c.newOutput) {
            // As the receiver's restart and its new decoder do; the output object stays.
            stopDeckLinkOutput();
            starts = card.stats().starts;
            due = stepped = 0;
            out.setFrameSize(640, 480);
        }
        for (int k = kBefore; k < kBefore + kAfter; ++k)
            feed(k, uint32_t(int64_t(c.first) + c.jump + int64_t(k) * 3600));
        ASSERT_EQ(card.step(20), 20);
        std::vector<uint64_t> seen;
        for (const FakeDeckLinkShown& f : shown())
            seen.push_back(f.hash);
        std::sort(seen.begin(), seen.end());
        int shownLater = 0;
        for (uint64_t h : later)
            shownLater += std::binary_search(seen.begin(), seen.end(), h) ? 1 : 0;
        EXPECT_GE(shownLater, kAfter * 8 / 10) << c.what << ": " << shownLater << " of " << kAfter << " shown, "
                                               << deckLinkOutputStatus().droppedFull << " dropped";
        stopDeckLinkOutput();
    }
}

TEST_F(DeckLinkOutput, AFullRingDropsNewPicturesAndNeverWritesIntoFramesOnTheCard)
{
    card.setRecording(1);
    setDeckLinkDisplayMode(0);
    ASSERT_EQ(startDeckLinkOutput(640, 480, 25, kOne), 0);
    const uint64_t droppedBefore = deckLinkOutputStatus().droppedFull; // counted for the process
    std::vector<Picture> pics;
    for (int k = 1; k <= 40; ++k) {
        pics.emplace_back(640, 480, k);
        queue(pics.back(), at60(k)); // the card shows nothing meanwhile
    }
    const uint64_t dropped = deckLinkOutputStatus().droppedFull - droppedBefore;
    EXPECT_GT(dropped, 0u);
    const int stored = 40 - int(dropped);
    ASSERT_EQ(card.step(stored), stored);
    ASSERT_EQ(card.distinctShown(), stored);
    for (int i = 0; i < stored; ++i)
        ASSERT_EQ(distinct(i), expected(pics[size_t(i)])) << "picture " << i + 1 << " as it was queued";
}

TEST_F(DeckLinkOutput, AFailureAtEachStepOfTheStartLeavesNoOutputAndTheNextStartWorks)
{
    constexpr int32_t kCode = int32_t(0x8000FFFFu);
    const struct {
        const char* call;
        int skip;
        int mode;
        QString device;
        const char* message;
    } cases[] = {
        { "factory", 0, khp50, kOne,
            "A DeckLink iterator could not be created.  The DeckLink drivers may not be installed." },
        { "", 0, khp50, QStringLiteral("DeckLink Sim Three"), "DeckLink device DeckLink Sim Three not found" },
        { "", 0, khp50, QStringLiteral("DeckLink Sim Recorder"),
            "Could not obtain the DeckLink output interface - result = 80004002" },
        { "QueryInterface", 0, khp50, kOne, "Could not obtain the DeckLink output interface - result = 8000ffff" },
        { "DoesSupportVideoMode", 0, khp50, kOne,
            "Could not determine whether video mode is supported - result = 8000ffff" },
        { "", 0, int(fourcc('H', 'p', '2', '9')), kOne, "Video mode is not supported" },
        { "GetDisplayMode", 0, khp50, kOne, "Could not determine whether video mode is supported - result = 8000ffff" },
        { "EnableVideoOutput", 0, khp50, kOne, "Could not enable video output - result = 8000ffff" },
        { "CreateVideoFrame", 0, khp50, kOne, "Could not create a video frame - result = 8000ffff" },
        { "CreateVideoFrame", 31, khp50, kOne, "Could not create a video frame - result = 8000ffff" },
        { "SetScheduledFrameCompletionCallback", 0, khp50, kOne,
            "Could not set the frame completion callback - result = 8000ffff" },
    };
    const Picture p(640, 480, 1);
    for (const auto& c : cases) {
        setDeckLinkDisplayMode(c.mode);
        if (c.call[0])
            card.failCall(c.call, c.skip, kCode);
        {
            KeptMessages warnings(QtWarningMsg);
            EXPECT_EQ(startDeckLinkOutput(640, 480, 25, c.device), 1) << c.message;
            EXPECT_TRUE(warnings.texts.contains(QString::fromLatin1(c.message)))
                << c.message << " got " << warnings.texts.join('|').toStdString();
        }
        EXPECT_FALSE(deckLinkOutputStatus().running);
        for (int k = 1; k <= 10; ++k)
            queue(p, at60(k)); // ignored
        const FakeDeckLinkStats s = card.stats();
        EXPECT_EQ(s.scheduled, 0) << c.message;
        EXPECT_EQ(s.iterators + s.devices + s.outputs + s.modeObjects + s.frames, 0) << c.message;
        // The next start works.
        setDeckLinkDisplayMode(khp50);
        EXPECT_EQ(startDeckLinkOutput(640, 480, 25, kOne), 0) << c.message;
        EXPECT_TRUE(deckLinkOutputStatus().running);
        stopDeckLinkOutput();
        card.reset();
    }
}

// A stop while the card's thread is calling back, over and over: no use after free, no deadlock
// (the ThreadSanitizer run checks the first).
TEST_F(DeckLinkOutput, StopsCleanlyWhileTheCardCallsBack)
{
    card.setClock(FakeClockFast, 100);
    std::atomic<bool> feeding { true };
    std::thread decoder([&] {
        const Picture p(640, 480, 1);
        for (int k = 1; feeding.load(); ++k) {
            queue(p, at60(k));
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        setDeckLinkDisplayMode(round % 2 ? 0 : khp60);
        ASSERT_EQ(startDeckLinkOutput(640, 480, 25, kOne), 0);
        const int before = int(shown().size());
        EXPECT_TRUE(waitFor([&] { return int(shown().size()) >= before + 3; })) << "the card shows pictures";
        stopDeckLinkOutput();
    }
    feeding.store(false);
    decoder.join();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
