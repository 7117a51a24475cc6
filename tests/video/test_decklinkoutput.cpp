// The DeckLink output against the simulated card: the listing, the mode that matches the input,
// the placement of pictures, the schedule, jumps in the pictures' times, failures at each step
// of the start, and a stop while the card calls back.

#include "cardclock.h"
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
constexpr int khp59 = int(fourcc('h', 'p', '5', '9'));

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

TEST_F(DeckLinkOutput, HoldsFourAndFourUntilAStartMatchesTheInputAndTheFirstPictureStartsTheCard)
{
    card.setRecording(1);
    setDeckLinkDisplayMode(khp50);
    ASSERT_EQ(startDeckLinkOutput(1280, 720, 25, kOne), 0);
    EXPECT_EQ(deckLinkOutputStatus().prerollCount, 4u);
    EXPECT_EQ(deckLinkOutputStatus().holdCount, 4u);
    EXPECT_EQ(card.stats().starts, 0);
    // The first picture fills the card's queue (four frames and the one on screen) and starts it.
    const Picture p(640, 480, 1);
    queue(p, at60(1));
    EXPECT_EQ(card.stats().starts, 1);
    EXPECT_EQ(card.stats().scheduled, 5);
    EXPECT_EQ(card.stats().startTime, 1000) << "the first slot is one frame";
    ASSERT_EQ(card.step(1), 1);
    ASSERT_EQ(card.distinctShown(), 1) << "shown at the card's first frame";
    std::vector<uint8_t> f = black(1280, 720);
    reference(f, 1280, 720, p.y.data(), p.uv.data(), 640, 480, 640);
    EXPECT_EQ(distinct(0), f);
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

TEST_F(DeckLinkOutput, EverySlotGetsTheNewestDuePictureOrTheLastOneAgain)
{
    card.setRecording(1);
    setDeckLinkDisplayMode(0);
    ASSERT_EQ(startDeckLinkOutput(640, 480, 25, kOne), 0); // 'hp60', 3 and 3
    std::vector<Picture> pics;
    for (int k = 1; k <= 14; ++k)
        pics.emplace_back(640, 480, k);
    queue(pics[0], at60(1));
    ASSERT_EQ(card.stats().starts, 1);
    EXPECT_EQ(card.stats().callbackAddRef, 2u) << "the callback counts the card's reference beside ours";
    EXPECT_EQ(card.stats().startTimeScale, 60000);
    // One picture a card frame, in step: each shown a fixed lead after it came, in order.
    for (int k = 2; k <= 10; ++k) {
        ASSERT_EQ(card.step(1), 1);
        queue(pics[size_t(k - 1)], at60(k));
    }
    // Two at once (the second half a frame after the first): due at the same slot, the newer goes out.
    queue(pics[10], at60(10) + 83333);
    ASSERT_EQ(card.step(1), 1);
    queue(pics[11], at60(12));
    // The decoder stops: the card still gets a frame at every step, the last picture again.
    ASSERT_EQ(card.step(30), 30);
    const std::vector<int64_t> t = times();
    ASSERT_EQ(t.size(), 40u);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i], int64_t(i + 1) * 1000) << "one frame at every slot of the card";
    for (const FakeDeckLinkShown& f : shown())
        EXPECT_EQ(f.displayDuration, 1000) << "each frame, new or repeated, lasts one frame of the mode";
    EXPECT_EQ(card.stats().underruns, 0);
    EXPECT_GT(deckLinkOutputStatus().repeats, 20u);
    ASSERT_EQ(card.distinctShown(), 11) << "pictures 1 to 9, 11 and 12; 10 was overtaken";
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(distinct(i), expected(pics[size_t(i)])) << i;
    EXPECT_EQ(distinct(9), expected(pics[10]));
    EXPECT_EQ(distinct(10), expected(pics[11]));
    // A picture came after each step from the first: the second is on screen a fixed lead later.
    const std::vector<FakeDeckLinkShown> all = shown();
    int firstOfSecond = -1;
    for (size_t i = 1; i < all.size() && firstOfSecond < 0; ++i)
        if (all[i].hash != all[0].hash)
            firstOfSecond = int(i);
    EXPECT_EQ(firstOfSecond, 7) << "preroll 3 + 1 frames and a margin of hold 3";

    // Pictures again: shown from the next slots on, the last one stays.
    const int next = int(t.back() / 1000);
    for (int k = 0; k < 2; ++k) {
        queue(pics[size_t(12 + k)], at60(next + 40 + k));
        ASSERT_EQ(card.step(1), 1);
    }
    ASSERT_EQ(card.step(12), 12);
    stopDeckLinkOutput();
    EXPECT_EQ(card.stats().callbackRelease, 1u) << "the card let go first; ours was the last";
    EXPECT_EQ(card.distinctShown(), 13);
    EXPECT_EQ(distinct(12), expected(pics[13]));
    EXPECT_EQ(card.stats().underruns, 0) << "a frame at every step";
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
        ASSERT_TRUE(waitFor([] { return deckLinkOutputStatus().running; })) << c.what;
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
            ASSERT_TRUE(waitFor([] { return deckLinkOutputStatus().running; })) << c.what;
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

TEST_F(DeckLinkOutput, ACardStandingStillDropsTheOldestWaitingPicturesAndNeverWritesIntoFramesOnTheCard)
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
    EXPECT_GT(deckLinkOutputStatus().droppedFull - droppedBefore, 0u);
    ASSERT_EQ(card.step(20), 20);
    // The first picture at once, then the newest: every frame as its picture was queued.
    ASSERT_EQ(card.distinctShown(), 2);
    EXPECT_EQ(distinct(0), expected(pics[0]));
    EXPECT_EQ(distinct(1), expected(pics[39]));
    EXPECT_EQ(card.stats().underruns, 0);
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

// The card's clock decides what is shown, whatever the stream's clock does: after each event,
// every 10 s shows nearly all the pictures the slower clock allows, a picture waits no longer than
// the output's fixed bound, and no picture stays on longer than the two rates explain. Every card
// frame gets a frame.
TEST_F(DeckLinkOutput, TheCardClockDecidesWhatIsShownWhateverTheStreamDoes)
{
    using cardclock::Row;
    const Row rows[] = {
        { "card 0.5 % fast", khp60, 30, 1, 0.005, 0, 0, 120 },
        { "card 1 % slow", khp60, 30, 1, -0.01, 0, 0, 120 },
        { "card 50 ppm fast for an hour", khp60, 30, 1, 50e-6, 0, 0, 3600 },
        { "card 50 ppm slow for an hour", khp60, 30, 1, -50e-6, 0, 0, 3600 },
        { "stall of 0.5 s", khp60, 30, 1, 0, 20, 0.5, 60 },
        { "stall of 1.3 s", khp60, 30, 1, 0, 20, 1.3, 60 },
        { "stall of 3 s", khp60, 30, 1, 0, 20, 3, 60 },
        { "30 on 60 Hz", khp60, 30, 1, 0, 0, 0, 30 },
        { "25 on 50 Hz", khp50, 25, 1, 0, 0, 0, 30 },
        { "60 on 30 Hz", kHp30, 60, 1, 0, 0, 0, 30 },
        { "30 on 59.94 Hz", khp59, 30, 1, 0, 0, 0, 30 },
    };
    for (const Row& row : rows) {
        const cardclock::Result r = cardclock::run(card, row, kOne);
        ASSERT_TRUE(r.started && r.failure.empty()) << row.what << ": " << r.failure;
        EXPECT_EQ(r.underruns, 0) << row.what << ": a frame at every card slot";
        // A few frames of the card plus the decoder's jitter.
        const double bound = double(r.prerollCount + r.holdCount + 3) * r.cardPeriod;
        const int hold = int(std::ceil(r.picturePeriod / r.cardPeriod)) + 2;
        int bad = 0;
        for (const cardclock::Window& w : r.windows) {
            if (w.from < row.stallAt + row.stall)
                continue;
            const bool ok = w.shown >= w.allowed * 95 / 100 && w.maxDelay < bound && w.longestHold <= hold;
            EXPECT_TRUE(ok || bad >= 3) << row.what << " at " << w.from << " s: " << w.shown << " of " << w.allowed
                                        << " shown, delay up to " << w.maxDelay * 1000 << " ms (bound " << bound * 1000
                                        << "), held up to " << w.longestHold << " frames";
            bad += ok ? 0 : 1;
        }
        EXPECT_EQ(bad, 0) << row.what << ": 10 s stretches that fell short";
    }
}

// The decoder's thread never waits for the card's start (its queue of units would overflow
// meanwhile and the pictures after the gap lack their reference): with the card slow to enable
// its output, the decoder hands on its pictures; the card, once it runs, shows the first of them
// at once, and every one after it that a newer one did not overtake.
TEST_F(DeckLinkOutput, AStartRunsOffTheDecodersThreadAndLosesNoPicture)
{
    card.setRecording(1);
    setDeckLinkDisplayMode(0);
    card.holdStart(1);
    std::vector<Picture> pics;
    for (int k = 1; k <= 8; ++k)
        pics.emplace_back(640, 480, k);
    DeckLinkVideoOutput out(kOne);
    auto hand = [&](int k) {
        return out.drawNV12Frame(pics[size_t(k)].y.data(), pics[size_t(k)].uv.data(), 640, 90000 + k * 3600);
    };
    std::atomic<bool> handed { false };
    std::thread decoder([&] {
        out.setFrameRate(25, 1);
        out.setFrameSize(640, 480); // 'hp60', 3 and 3
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(hand(k));
        handed.store(true);
    });
    const bool free = waitFor([&] { return handed.load(); }, 20000);
    card.holdStart(0);
    decoder.join();
    EXPECT_TRUE(free) << "the decoder's thread waited for the card's start";
    ASSERT_TRUE(waitFor([&] { return card.stats().starts == 1; })) << "the card starts without another picture";
    ASSERT_EQ(card.step(1), 1);
    ASSERT_EQ(card.distinctShown(), 1);
    EXPECT_EQ(distinct(0), expected(pics[0])) << "the first picture handed during the start, at once";
    for (int k = 5; k < 8; ++k) {
        EXPECT_TRUE(hand(k));
        ASSERT_EQ(card.step(3), 3);
    }
    ASSERT_EQ(card.step(10), 10);
    // In order: those handed during the start that were not overtaken (they came in a burst,
    // faster than their times: all, one a frame, when they waited long), and every later one.
    std::vector<int> order;
    for (int i = 0; i < card.distinctShown(); ++i) {
        const std::vector<uint8_t> f = distinct(i);
        int which = -1;
        for (size_t k = 0; k < pics.size(); ++k)
            if (f == expected(pics[k]))
                which = int(k);
        order.push_back(which);
    }
    ASSERT_GE(order.size(), 5u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.front() == 0);
    EXPECT_EQ(std::vector<int>(order.end() - 4, order.end()), (std::vector<int> { 4, 5, 6, 7 }))
        << "the last one handed during the start and every later one";
    EXPECT_EQ(card.stats().underruns, 0);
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
