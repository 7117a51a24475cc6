// The editor's logic without windows: the waveform's points and level scale, the time texts
// and the overview bar's values, the header probe and the background level scan (against
// files made by sox), and the scratch folders of editors in several processes.

#include "engine/soundfile/wavreader.h"
#include "media/editor/envelopepoints.h"
#include "media/editor/keptoriginals.h"
#include "media/editor/levelscan.h"
#include "media/editor/scratchfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using namespace envelope;

bool sox(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

PlaylistItem itemFor(const QString& path)
{
    PlaylistItem it;
    it.set_path(path.toLocal8Bit().constData());
    return it;
}

TEST(EnvelopePoints, LevelScaleEnds)
{
    EXPECT_EQ(levelTenths(0), -380);
    EXPECT_EQ(levelTenths(7), -310);
    EXPECT_EQ(levelTenths(255), 0);
    EXPECT_EQ(levelTenths(1000), 0); // counts as 255
    EXPECT_EQ(levelTenths(128), int(200.0 * std::log10(128.0 / 255.0)));
    // Everything from 250 up is within a tenth of a dB of the top, which the clip test uses.
    EXPECT_GE(levelTenths(250), -1);
    EXPECT_LT(levelTenths(249), -1);
}

TEST(EnvelopePoints, TenSecondsAt48kHzAreFiveHundredPointsWithTheWholeFileAsRange)
{
    PlaylistItem it;
    it.sample_rate = 48000;
    it.channels = 2;
    it.total = 480000;
    const Points p = buildPoints(&it, 1, 0);
    EXPECT_EQ(p.total, 500);
    EXPECT_EQ(p.rangeStart, 0);
    EXPECT_EQ(p.rangeEnd, 500);
    ASSERT_EQ(it.part_count, 1); // the whole file, written into the item
    EXPECT_EQ(it.parts[0].end, 480000);
}

TEST(EnvelopePoints, StoredPartsBecomeTheRangeAndLevelBytesTheirPeaks)
{
    PlaylistItem it;
    it.sample_rate = 44100;
    it.total = 44100; // 50 points of 882 frames
    const PlaylistPart part { 0, 882 * 10, 882 * 20, 0 };
    it.set_parts(&part, 1);
    std::vector<uint8_t> level(100, 0); // two bytes per point
    level[40] = 7;
    level[41] = 200; // point 20
    it.set_level(level.data(), int(level.size()));
    const Points p = buildPoints(&it, 1, 0);
    EXPECT_EQ(p.rangeStart, 10);
    EXPECT_EQ(p.rangeEnd, 20);
    EXPECT_EQ(p.values[20], 200);
    EXPECT_EQ(p.values[19], 0);
}

TEST(EnvelopePoints, SeveralItemsFollowEachOtherAndRangeOverAll)
{
    PlaylistItem items[2];
    for (PlaylistItem& it : items) {
        it.sample_rate = 48000;
        it.total = 48000; // 50 points
    }
    const Points all = buildPoints(items, 2, -1);
    EXPECT_EQ(all.total, 100);
    EXPECT_EQ(all.itemStarts, (std::vector<int32_t> { 0, 50, 100 }));
    EXPECT_EQ(all.rangeEnd, 100);
    const Points outOfRange = buildPoints(items, 2, 5); // item 0 alone
    EXPECT_EQ(outOfRange.total, 50);
    EXPECT_EQ(outOfRange.shownFirst, 0);
}

TEST(EnvelopePoints, ItemsNotOpenedYetShowNothing)
{
    PlaylistItem it;
    it.total = 1000; // rate 0
    EXPECT_EQ(buildPoints(&it, 1, 0).total, 0);
}

TEST(EditorTimes, TimeTextsAndOverview)
{
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = { { 0, "0s.00" }, { 999, "0s.99" }, { 61230, "1m:01s.23" }, { 3600000, "1h:00m:00s.00" },
        { 4943750, "1h:22m:23s.75" } };
    for (const auto& c : cases)
        EXPECT_EQ(timeText(c.ms), QString::fromLatin1(c.text)) << c.ms;

    const Overview none = overview(0, 10, 20, 5);
    EXPECT_EQ(none.selectionWidth, 0);
    const Overview o = overview(500, 100, 250, 400);
    EXPECT_EQ(o.selectionStart, 200);
    EXPECT_EQ(o.selectionWidth, 300);
    EXPECT_EQ(o.playPosition, 800);
    EXPECT_EQ(overview(500, 0, 500, 0).playPosition, 0);
}

TEST(EditorTimes, PointsToFramesAtCommonRates)
{
    EXPECT_EQ(framesPerPoint(44100), 882);
    EXPECT_EQ(framesPerPoint(48000), 960);
    // An hour at 192 kHz in frames needs more than 32 bits once it is a product.
    EXPECT_EQ(pointToFrames(180000, 192000), int64_t(180000) * 3840);
}

class LevelScan : public ::testing::Test
{
protected:
    QTemporaryDir dir;
};

// The scan's bytes equal the ones the engine computes for a file without "levl", and it hands
// over what it has while it goes.
TEST_F(LevelScan, BackgroundScanMatchesTheEngineAndArrivesInSteps)
{
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    // Twelve minutes: three steps and the rest.
    ASSERT_TRUE(sox({ QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
        QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
        QStringLiteral("720"), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
        QStringLiteral("0.5") }));

    PlaylistItem it = itemFor(wav);
    levelscan::probeItems(&it, 1);
    EXPECT_EQ(it.sample_rate, 48000u);
    EXPECT_EQ(it.channels, 2u);
    EXPECT_EQ(it.total, 48000 * 720);
    EXPECT_EQ(it.level, nullptr); // sox writes no "levl": the scan's job
    ASSERT_EQ(it.part_count, 1);
    EXPECT_EQ(it.parts[0].end, it.total);

    LevelScanner scanner;
    QList<QByteArray> steps;
    bool done = false;
    QObject::connect(
        &scanner, &LevelScanner::levels, &scanner,
        [&](int, int item, QByteArray level, bool complete) {
            EXPECT_EQ(item, 0);
            steps << level;
            done = done || complete;
        },
        Qt::QueuedConnection);
    scanner.start({ QByteArray(it.path) });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(done);
    ASSERT_GE(steps.size(), 2);
    // A step before the last has the start filled and the end still silent.
    EXPECT_NE(static_cast<uint8_t>(steps.front()[0]), 0);
    EXPECT_EQ(static_cast<uint8_t>(steps.front()[steps.front().size() - 10]), 0);

    WavReader* r = wav_reader_create(it.path, wav_parse_envelope);
    ASSERT_EQ(r->error, wav_ok);
    const QByteArray engine(reinterpret_cast<const char*>(r->peaks.data()), qsizetype(r->peaks.size()));
    wav_reader_destroy(r);
    EXPECT_EQ(steps.back(), engine);
}

TEST_F(LevelScan, AnUnreadableFileIsLeftUnknown)
{
    const QString bogus = dir.filePath(QStringLiteral("bogus.wav"));
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a wave file at all");
    f.close();
    PlaylistItem items[2] = { itemFor(bogus), itemFor(dir.filePath(QStringLiteral("missing.wav"))) };
    levelscan::probeItems(items, 2);
    EXPECT_EQ(items[0].sample_rate, 0u);
    EXPECT_EQ(items[1].sample_rate, 0u);
    EXPECT_EQ(buildPoints(items, 2, -1).total, 0);
}

// ---- scratch folders -----------------------------------------------------------------------

struct Peer {
    QProcess process;
    QString folder;
    bool start(const QString& base)
    {
        process.start(QStringLiteral(SCRATCHPEER), { base });
        if (!process.waitForStarted(30000))
            return false;
        while (!process.canReadLine())
            if (!process.waitForReadyRead(60000))
                return false;
        folder = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !folder.isEmpty();
    }
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
};

// The fault: every editor start deleted the one shared folder, and with it the undo files of
// an editor working in another instance. Each has its own folder now; a crashed editor's folder
// goes only once nobody owns it, a live one's never.
TEST(ScratchFolders, EditorsInTwoProcessesKeepTheirOwnUndoFiles)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("QiraShared"));
    Peer a, b;
    ASSERT_TRUE(a.start(base));
    ASSERT_TRUE(b.start(base));
    EXPECT_NE(a.folder, b.folder);
    EXPECT_TRUE(a.folder.startsWith(base + QLatin1Char('/')));

    {
        // A third editor starting beside them takes neither's files.
        ScratchFolder third(base);
        ASSERT_FALSE(third.path().isEmpty());
        EXPECT_TRUE(QFile::exists(a.folder + QStringLiteral("/undo_0.wav")));
        EXPECT_TRUE(QFile::exists(b.folder + QStringLiteral("/undo_0.wav")));
    }

    // a crashes: its folder stays until the next editor finds nobody owns it.
    a.process.kill();
    ASSERT_TRUE(a.process.waitForFinished(30000));
    EXPECT_TRUE(QFile::exists(a.folder + QStringLiteral("/undo_0.wav")));
    EXPECT_EQ(ScratchFolder::removeAbandoned(base), 1);
    EXPECT_FALSE(QDir(a.folder).exists());
    EXPECT_TRUE(QFile::exists(b.folder + QStringLiteral("/undo_0.wav")));

    // b ends as an editor ends: its folder goes with it.
    b.process.closeWriteChannel();
    ASSERT_TRUE(b.process.waitForFinished(30000));
    EXPECT_EQ(b.process.exitCode(), 0);
    EXPECT_FALSE(QDir(b.folder).exists());
}

TEST(ScratchFolders, TwoEditorsOfOneProcessHaveTwoFolders)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("QiraShared"));
    QString kept;
    {
        ScratchFolder one(base), two(base);
        EXPECT_NE(one.path(), two.path());
        ScratchFolder::removeAbandoned(base);
        EXPECT_TRUE(QDir(one.path()).exists());
        EXPECT_TRUE(QDir(two.path()).exists());
        kept = one.path();
    }
    EXPECT_FALSE(QDir(kept).exists());
}

// The originals kept by failed discards lie beside the editors' folders: removing abandoned
// folders never takes them.
TEST(ScratchFolders, KeptOriginalsAreNotScratch)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("QiraShared"));
    const QString kept = keptoriginals::folderOf(base) + QStringLiteral("/take (original).wav");
    ASSERT_TRUE(QDir().mkpath(keptoriginals::folderOf(base)));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("original");
    }
    ScratchFolder::removeAbandoned(base);
    {
        ScratchFolder editor(base);
        ASSERT_FALSE(editor.path().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(kept));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
