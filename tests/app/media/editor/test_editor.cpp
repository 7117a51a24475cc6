// The audio editor's window, offscreen, on files made by sox: its form and menus, an hour of
// audio loaded while the window keeps working, zoom and selection mapped to sample positions
// and stored in the file, the transport's signals, files dropped on the playlist view, the
// scratch folders and the question on leaving. With BRENVA_EDITOR_SHOT set, the window with a
// loaded file is also saved there as a picture.

#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "engine/livelib.h"
#include "engine/soundfile/wavreader.h"
#include "media/editor/playlistmodel.h"
#include "media/playlistfile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

bool sox(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A stereo 16-bit sine at 48 kHz, at half scale (level bytes of 128).
bool makeTone(const QString& wav, int seconds)
{
    return sox({ QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
        QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
        QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
        QStringLiteral("0.5") });
}

// A mono 16-bit sine at 48 kHz whose level bytes are about 256 x volume.
bool makeToneAt(const QString& wav, int seconds, double volume)
{
    return sox({ QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
        QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
        QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
        QString::number(volume) });
}

// The loudest level byte an item holds; -1 without level data.
int loudest(const PlaylistItem& item)
{
    if (!item.level || item.level_size <= 0)
        return -1;
    return *std::max_element(item.level, item.level + item.level_size);
}

// The parts the file stores, as the engine reads them back.
std::vector<PlaylistPart> storedParts(const QString& wav)
{
    WavReader* r = wav_reader_create(wav.toLocal8Bit().constData(), 0);
    std::vector<PlaylistPart> parts = r->had_parts ? r->parts : std::vector<PlaylistPart> {};
    wav_reader_destroy(r);
    return parts;
}

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A history with depths as a test sets them, recording what the window asks of it.
struct FakeHistory : EditHistory {
    int undo = 0, redo = 0, copy = 0;
    QStringList calls;
    int undoDepth() const override { return undo; }
    int redoDepth() const override { return redo; }
    int copyDepth() const override { return copy; }
    bool revertAll() override
    {
        calls << QStringLiteral("revertAll");
        undo = 0;
        return true;
    }
    void clearUndo() override
    {
        calls << QStringLiteral("clearUndo");
        undo = 0;
    }
    void clearRedo() override
    {
        calls << QStringLiteral("clearRedo");
        redo = 0;
    }
    void clearTemp() override { calls << QStringLiteral("clearTemp"); }
    void bind(const QString& path) override { calls << QStringLiteral("bind ") + QFileInfo(path).fileName(); }
};

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("BRENVA.brup")), QSettings::IniFormat);
        Edit::setBoxRunner([this](QMessageBox& box) {
            boxes << box.text();
            return answer;
        });
    }
    void TearDown() override
    {
        edit.reset();
        Edit::setBoxRunner({});
    }
    void make() { edit = std::make_unique<Edit>(nullptr, settings.get(), scratchBase()); }
    QString scratchBase() const { return dir.filePath(QStringLiteral("QiraShared")); }
    QString tone(const QString& name, int seconds)
    {
        const QString wav = dir.filePath(name);
        EXPECT_TRUE(makeTone(wav, seconds));
        return wav;
    }
    // The waveform at a known width: 1000 pixels, 988 for points.
    void fixWidth()
    {
        edit->envelope()->setFixedWidth(1000);
        edit->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
        ASSERT_TRUE(waitFor([&] { return edit->envelope()->width() == 1000; }, 5000));
    }
    void clickAt(int x) { QTest::mouseClick(edit->envelope(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 20)); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Edit> edit;
    QStringList boxes;
    int answer = QMessageBox::Cancel;
};

// The waveform alone on an item of 500 points whose loudest point is 200.
TEST(Waveform, KicksLevelPreviewAndPlayPositions)
{
    PlaylistItem item;
    item.sample_rate = 48000;
    item.total = 480000;
    std::vector<uint8_t> level(1000, 100); // two channels, two bytes a point
    level[2 * 300] = 200;
    item.set_level(level.data(), int(level.size()));
    Envelope env;
    env.resize(1000, 100);
    QSignalSpy lengths(&env, &Envelope::NewLength);
    env.ShowItems(&item, 1, 0);
    ASSERT_EQ(lengths.size(), 1);
    EXPECT_EQ(lengths.at(0).at(0).toLongLong(), -10000); // a display update, not an edit

    // A kick with the cursor on the range start moves the start by 20 ms into the part.
    env.MoveEdge(1);
    EXPECT_EQ(env.rangeStart(), 1);
    EXPECT_EQ(env.cursor(), 1);
    EXPECT_EQ(item.parts[0].start, 960);
    EXPECT_EQ(lengths.last().at(0).toLongLong(), 499 * 20);
    // Elsewhere a kick moves only the cursor.
    env.SetCursorMs(2000);
    env.MoveEdge(-1);
    EXPECT_EQ(env.cursor(), 99);
    EXPECT_EQ(env.rangeStart(), 1);

    // +6 dB lifts the point of 200 to the top of the scale: the band turns red; 0 dB clears it.
    EXPECT_TRUE(env.SetLevel(6));
    EXPECT_TRUE(env.clipped());
    EXPECT_FALSE(env.SetLevel(0));
    EXPECT_FALSE(env.SetLevel(1)); // 200 x 1.12 stays below

    env.SetPlayPosition(-40);
    EXPECT_EQ(env.cursor(), 0);
    env.SetPlayPosition(99999999);
    EXPECT_EQ(env.cursor(), 500);

    // Jumps: from the start to the range end, then to the file end, back to the range start.
    env.SetCursorMs(0);
    env.JumpToMark(1);
    EXPECT_EQ(env.cursor(), 1);
    env.JumpToMark(1);
    EXPECT_EQ(env.cursor(), 500);
    env.JumpToMark(-1);
    EXPECT_EQ(env.cursor(), 1);
    env.JumpToMark(-1);
    EXPECT_EQ(env.cursor(), 0);
}

TEST_F(EditorWindow, FormMenusAndKeysAreThere)
{
    make();
    for (const char* name : { "controlbuttons", "DoneEdit", "toolFile", "toolPublish", "toolEdit", "Csplitter",
             "fileView", "Playlistview", "layoutWidget", "AVsplitter", "env", "frameAdjustLevel", "toolApplyLevel",
             "sliderAdjustLevel", "labelAdjustLevel", "sliderframe", "ZoomOut", "sliderback", "envslider", "ZoomIn",
             "counterframe", "filename", "CursorTime", "LengthTime", "transportframe", "Rew", "Stop", "Play", "FFwd",
             "Next", "KickFwd", "SetStart", "Previous", "KickBack", "SetEnd" })
        EXPECT_NE(edit->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;

    auto texts = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    const EditActions& a = edit->actions();
    EXPECT_EQ(texts(a.fileMenu),
        QStringList({ "Open", "Import", "-", "Save as..", "-", "Create playlist", "-", "Rename", "Delete file" }));
    EXPECT_EQ(texts(a.publishMenu), QStringList({ "FTP", "RedoRavazaz", "-", "Share", "Render", "-" }));
    EXPECT_EQ(a.editMenu->actions().size(), 13);
    EXPECT_FALSE(a.ftp->isVisible());
    EXPECT_FALSE(a.aft->isVisible());
    EXPECT_FALSE(a.share->isVisible());
    EXPECT_TRUE(a.render->isVisible());
    edit->SetFtpVisible(true);
    EXPECT_TRUE(a.ftp->isVisible());

    EXPECT_EQ(a.setStart->shortcut(), QKeySequence(Qt::Key_Home));
    EXPECT_EQ(a.crop->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_EQ(edit->findChild<QPushButton*>(QStringLiteral("SetEnd"))->toolTip(), QStringLiteral("End"));
    EXPECT_EQ(a.fadeOut->toolTip(), QStringLiteral("..[\\]x"));

    // The Done caption follows what leaving does.
    const struct {
        QVariant value;
        const char* text;
    } done[] = { { 0, "Revert" }, { 1, "Save" }, { 2, "Done" }, { 7, "Done" }, { QVariant(), "Done" } };
    for (const auto& c : done) {
        if (c.value.isValid())
            settings->setValue(QStringLiteral("Options/onLeavingEditor"), c.value);
        else
            settings->remove(QStringLiteral("Options/onLeavingEditor"));
        edit->UpdateActions();
        EXPECT_EQ(a.done->text(), QLatin1String(c.text)) << c.value.toInt();
    }
}

// The fault guarded: the peaks of a file without a "levl" chunk were computed on the window's
// thread, so an hour of audio froze the window. The load returns with the length known, the
// window's events run while the scan goes on, and the curve is complete at the end.
TEST_F(EditorWindow, HourLongFileLoadsWhileTheWindowKeepsProcessingEvents)
{
    // 690 MB: sox must have written all of it, or the numbers below mean nothing.
    const QString wav = dir.filePath(QStringLiteral("hour.wav"));
    ASSERT_TRUE(makeTone(wav, 3600)) << "sox could not write an hour of audio (disk full?)";
    make();
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));

    edit->newfileselected(wav, 0);
    EXPECT_EQ(edit->mode(), 0);
    ASSERT_EQ(edit->envelope()->total(), 180000);
    EXPECT_EQ(edit->lengthTimeLabel()->text(), QStringLiteral("1h:00m:00s.00"));
    ASSERT_TRUE(edit->scanningLevels()) << "the level scan ended before the load returned";

    // A timer of the window's thread fires while the scan still runs.
    int ticksWhileScanning = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (edit->scanningLevels())
            ++ticksWhileScanning;
    });
    tick.start(0);
    ASSERT_TRUE(waitFor([&] { return !edit->scanningLevels(); }, 300000));
    tick.stop();
    EXPECT_GT(ticksWhileScanning, 0);

    ASSERT_TRUE(waitFor([&] { return edit->envelope()->points().values.back() != 0; }, 30000));
    const auto& v = edit->envelope()->points().values;
    EXPECT_EQ(v.front(), 128);
    EXPECT_EQ(v[90000], 128);
    EXPECT_EQ(v.back(), 128);
}

TEST_F(EditorWindow, ZoomAndClicksMapToPointsAndTheSelectionToSamplesInTheFile)
{
    const QString wav = tone(QStringLiteral("six.wav"), 6); // 300 points of 960 frames
    make();
    fixWidth();
    edit->newfileselected(wav, 0);
    Envelope* env = edit->envelope();
    ASSERT_EQ(env->total(), 300);
    EXPECT_EQ(env->visiblePoints(), 300);

    // 988 pixels for 300 points: one zoom in halves them, the next would pass 4 pixels a point.
    edit->on_ZoomIn_pressed();
    EXPECT_EQ(env->visiblePoints(), 150);
    edit->on_ZoomIn_pressed();
    EXPECT_EQ(env->visiblePoints(), 150);
    EXPECT_EQ(edit->scrollBar()->maximum(), 150);
    EXPECT_EQ(edit->scrollBar()->pageStep(), 150);

    // Pixels to points at this zoom, and the clicked time to the cursor.
    QSignalSpy clicks(env, &Envelope::Clicked);
    clickAt(6 + 494); // half the painting area: point 75
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toLongLong(), 1500);
    EXPECT_EQ(env->cursor(), 75);
    EXPECT_EQ(edit->cursorTimeLabel()->text(), QStringLiteral("1s.50"));

    QSignalSpy reloads(edit.get(), &Edit::NewPlayFile);
    edit->on_SetStart_clicked();
    EXPECT_EQ(edit->currentItem()->parts[0].start, 75 * 960);
    // Scrolled by a page, the same pixel is 150 points later.
    edit->scrollBar()->setValue(150);
    QTest::qWait(60);
    clickAt(6 + 494);
    EXPECT_EQ(env->cursor(), 225);
    edit->on_SetEnd_clicked();
    EXPECT_EQ(edit->currentItem()->parts[0].end, 225 * 960);
    EXPECT_EQ(edit->lengthTimeLabel()->text(), QStringLiteral("3s.00"));
    EXPECT_EQ(edit->overviewBar()->selectionStart, 250);
    EXPECT_EQ(edit->overviewBar()->selectionWidth, 500);

    // Each change went into the file and asked the engine to reload it.
    EXPECT_EQ(reloads.size(), 2);
    EXPECT_EQ(reloads.last().at(0).toString(), QString());
    const std::vector<PlaylistPart> stored = storedParts(wav);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].start, 75 * 960);
    EXPECT_EQ(stored[0].end, 225 * 960);

    // A kick on the range end moves it by one point, 20 ms.
    edit->on_KickFwd_clicked();
    EXPECT_EQ(env->rangeEnd(), 226);
    EXPECT_EQ(edit->currentItem()->parts[0].end, 226 * 960);
}

TEST_F(EditorWindow, SelectionEdgeCases)
{
    const QString wav = tone(QStringLiteral("ten.wav"), 10); // 500 points
    make();
    fixWidth();
    Envelope* env = edit->envelope();
    const struct {
        const char* what;
        int range[2]; // before
        int cursor;
        bool setStart;
        int expect[2];
    } cases[] = {
        { "start in the last 500 ms selects the whole file", { 100, 200 }, 480, true, { 0, 500 } },
        { "start at the end moves the end to the file end", { 100, 200 }, 300, true, { 300, 500 } },
        { "start before the end keeps the end", { 100, 200 }, 150, true, { 150, 200 } },
        { "end in the first 500 ms selects the whole file", { 100, 200 }, 20, false, { 0, 500 } },
        { "end at the start moves the start to 0", { 100, 200 }, 100, false, { 0, 100 } },
        { "end after the start keeps the start", { 100, 200 }, 300, false, { 100, 300 } },
    };
    for (const auto& c : cases) {
        edit->newfileselected(wav, 0);
        env->SetCursorMs(c.range[0] * 20);
        edit->on_SetStart_clicked();
        env->SetCursorMs(c.range[1] * 20);
        edit->on_SetEnd_clicked();
        ASSERT_EQ(env->rangeStart(), c.range[0]) << c.what;
        ASSERT_EQ(env->rangeEnd(), c.range[1]) << c.what;
        env->SetCursorMs(c.cursor * 20);
        c.setStart ? edit->on_SetStart_clicked() : edit->on_SetEnd_clicked();
        EXPECT_EQ(env->rangeStart(), c.expect[0]) << c.what;
        EXPECT_EQ(env->rangeEnd(), c.expect[1]) << c.what;
        const PlaylistPart& part = edit->currentItem()->parts[0];
        EXPECT_EQ(part.start, c.expect[0] * 960) << c.what;
        // The file's end keeps every frame: a whole-file range plays to the last one.
        EXPECT_EQ(part.end, c.expect[1] == 500 ? edit->currentItem()->total : c.expect[1] * 960) << c.what;
    }

    // A drag from right to left into the first 500 ms selects the whole item.
    edit->newfileselected(wav, 0);
    const int x100 = 6 + 988 * 100 / 500, x10 = 6 + 988 * 10 / 500;
    QTest::mousePress(env, Qt::LeftButton, Qt::NoModifier, QPoint(x100, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(x10, 20), env->mapToGlobal(QPointF(x10, 20)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(env, &move);
    EXPECT_EQ(env->rangeStart(), 0);
    EXPECT_EQ(env->rangeEnd(), 500);
    QTest::mouseRelease(env, Qt::LeftButton, Qt::NoModifier, QPoint(x10, 20));
}

// The fault guarded: showing a file whose stored range is empty reported a zero length, which
// read as an edit: the range was written back and the file reloaded, again and again.
TEST_F(EditorWindow, AnEmptyStoredRangeIsShownNotWrittenBack)
{
    const QString wav = tone(QStringLiteral("empty range.wav"), 2);
    PlaylistItem item;
    item.set_path(wav.toLocal8Bit().constData());
    item.total = 96000;
    item.sample_rate = 48000;
    const PlaylistPart empty { 0, 48000, 48000, 0 };
    item.set_parts(&empty, 1);
    ASSERT_EQ(livelib_publish_write_parts(nullptr, &item, 1), 0);
    make();
    QSignalSpy reloads(edit.get(), &Edit::NewPlayFile);
    edit->newfileselected(wav, 0);
    EXPECT_EQ(edit->envelope()->rangeStart(), 50);
    EXPECT_EQ(edit->envelope()->rangeEnd(), 50);
    EXPECT_TRUE(reloads.isEmpty());
}

TEST_F(EditorWindow, TransportAsksForPlaybackFromTheCursorAndStopSwapsPositions)
{
    const QString wav = tone(QStringLiteral("four.wav"), 4); // 200 points
    make();
    fixWidth();
    edit->newfileselected(wav, 0);
    Envelope* env = edit->envelope();
    QSignalSpy plays(edit.get(), &Edit::EditPlay);
    QSignalSpy stops(edit.get(), &Edit::EditStop);

    env->SetCursorMs(1000);
    edit->on_Play_pressed();
    ASSERT_EQ(plays.size(), 1);
    EXPECT_EQ(plays.at(0).at(0).toLongLong(), 1000);
    EXPECT_TRUE(edit->isPlaying());
    EXPECT_FALSE(edit->fileView()->isEnabled());
    edit->newPlayingSample(2500);
    EXPECT_EQ(env->cursor(), 125);
    edit->on_Stop_pressed();
    EXPECT_FALSE(edit->isPlaying());
    EXPECT_EQ(stops.size(), 1);
    EXPECT_TRUE(edit->fileView()->isEnabled());
    // Stop while stopped: back to where playback started, and again forth.
    edit->on_Stop_pressed();
    EXPECT_EQ(env->cursor(), 50);
    edit->on_Stop_pressed();
    EXPECT_EQ(env->cursor(), 125);

    // Rewind needs two seconds before the cursor: at 1.98 s nothing, at 2 s from 0.
    plays.clear();
    env->SetCursorMs(1980);
    edit->on_Rew_clicked();
    EXPECT_TRUE(plays.isEmpty());
    env->SetCursorMs(2000);
    edit->on_Rew_clicked();
    ASSERT_EQ(plays.size(), 1);
    EXPECT_EQ(plays.at(0).at(0).toLongLong(), 0);
    EXPECT_EQ(edit->scanDirection(), -1);
    edit->on_Stop_pressed();

    // Fast forward at the end starts nothing.
    plays.clear();
    env->SetCursorMs(4000);
    edit->on_FFwd_clicked();
    EXPECT_TRUE(plays.isEmpty());
    EXPECT_FALSE(edit->isPlaying());

    // Playback that ends within 200 ms of the part's end leaves the cursor exactly on it.
    env->SetCursorMs(0);
    edit->on_Play_pressed();
    edit->newPlayingSample(3860);
    edit->EditStopped();
    EXPECT_FALSE(edit->isPlaying());
    EXPECT_EQ(env->cursor(), 200);

    // Another window playing blocks the editor until playback ends.
    edit->DisableEditWindow();
    EXPECT_TRUE(edit->isPlaying());
    QSignalSpy loads(edit.get(), &Edit::NewPlayFile);
    edit->on_fileView_clicked(edit->fileModel()->index(wav));
    EXPECT_TRUE(loads.isEmpty());
    edit->EditStopped();
    EXPECT_FALSE(edit->isPlaying());
}

TEST_F(EditorWindow, DropOfTwoFilesBuildsTwoRows)
{
    const QString a = tone(QStringLiteral("a.wav"), 1), b = tone(QStringLiteral("b.wav"), 1);
    make();
    DropList* view = edit->playlistView();
    QSignalSpy dropped(view, &DropList::filesdropped);

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    view->dragEnterEvent(&enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    view->dropEvent(&drop);

    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0).at(0).value<QList<QUrl>>().size(), 2);
    PlaylistModel* model = edit->playlistModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("a.wav"));
    EXPECT_EQ(model->index(1, 0).data(PlaylistModel::PathRole).toString(), b);
    EXPECT_EQ(model->RowOfPath(b), 1);
    EXPECT_FALSE(model->item(0)->flags() & Qt::ItemIsDropEnabled);

    // The same file again gets a name of its own.
    edit->NewPlaylistFile(a);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("1_a.wav"));
    EXPECT_EQ(model->RowOfName(QStringLiteral("1_a.wav")), 2);
}

TEST_F(EditorWindow, DragsOfferedToThePlaylistView)
{
    make();
    const struct {
        const char* what;
        QStringList files;
        bool accepted;
    } cases[] = {
        { "a sound file among others", { "/x/one.WAV", "/x/notes.txt", "/x/list.lpl" }, true },
        { "only mp3 files", { "/x/one.mp3", "/x/two.mp3" }, false },
    };
    for (const auto& c : cases) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& f : c.files)
            urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        edit->playlistView()->dragEnterEvent(&enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.what;
        EXPECT_EQ(edit->playlistView()->externalDrop(), c.accepted) << c.what;
    }
    EXPECT_EQ(PlaylistModel::droppedSoundFiles({ QUrl::fromLocalFile("/x/one.WAV"), QUrl::fromLocalFile("/x/n.txt"),
                  QUrl::fromLocalFile("/x/l.lpl") }),
        QStringList({ "/x/one.WAV", "/x/l.lpl" }));
}

TEST_F(EditorWindow, EachEditorHasAScratchFolderOfItsOwnThatGoesWithIt)
{
    make();
    auto second = std::make_unique<Edit>(nullptr, settings.get(), scratchBase());
    const QString one = edit->scratchFolder(), two = second->scratchFolder();
    EXPECT_NE(one, two);
    EXPECT_TRUE(one.startsWith(scratchBase()));
    QFile undo(two + QStringLiteral("/undo_0.wav"));
    ASSERT_TRUE(undo.open(QIODevice::WriteOnly));
    undo.close();
    // A third start leaves both alone.
    Edit third(nullptr, settings.get(), scratchBase());
    EXPECT_TRUE(QFile::exists(two + QStringLiteral("/undo_0.wav")));
    second.reset();
    EXPECT_FALSE(QDir(two).exists());
    EXPECT_TRUE(QDir(one).exists());
}

TEST_F(EditorWindow, LeavingRevertsKeepsOrAsksAsTheOptionSays)
{
    const QString wav = tone(QStringLiteral("edited.wav"), 2);
    const struct {
        QVariant option;
        int undo;
        int boxAnswer;
        bool asked;
        QStringList calls;
        QVariant stored;
    } cases[] = {
        { 0, 3, 0, false, { "revertAll", "clearRedo" }, 0 }, { 1, 3, 0, false, { "clearUndo", "clearRedo" }, 1 },
        { 2, 3, QMessageBox::NoToAll, true, { "revertAll", "clearRedo" }, 0 },
        { 2, 3, QMessageBox::Yes, true, { "clearUndo", "clearRedo" }, 2 },
        { 2, 0, QMessageBox::No, false, {}, 2 }, // nothing edited: no question
    };
    for (const auto& c : cases) {
        settings->setValue(QStringLiteral("Options/onLeavingEditor"), c.option);
        make();
        edit->newfileselected(wav, 0);
        auto history = std::make_unique<FakeHistory>();
        FakeHistory* h = history.get();
        edit->setHistory(std::move(history));
        h->undo = c.undo;
        h->calls.clear();
        boxes.clear();
        answer = c.boxAnswer;
        QSignalSpy hides(edit.get(), &Edit::hideme);
        edit->on_DoneAction();
        EXPECT_EQ(hides.size(), 1);
        EXPECT_EQ(!boxes.isEmpty(), c.asked) << c.option.toInt() << " " << c.undo;
        EXPECT_EQ(h->calls, c.calls) << c.option.toInt() << " " << c.undo;
        EXPECT_EQ(settings->value(QStringLiteral("Options/onLeavingEditor")), c.stored);
        edit.reset();
    }
}

TEST_F(EditorWindow, SaveAsKeepsTheEditsInTheNewFileAndRevertsTheSource)
{
    const QString wav = tone(QStringLiteral("take.wav"), 1);
    make();
    edit->newfileselected(wav, 0);
    auto history = std::make_unique<FakeHistory>();
    FakeHistory* h = history.get();
    edit->setHistory(std::move(history));
    h->undo = 2;
    h->calls.clear();
    QSignalSpy loads(edit.get(), &Edit::NewPlayFile);

    edit->saveAsname(QStringLiteral("take cut"), QString());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("take cut.wav"))));
    EXPECT_EQ(h->calls, QStringList({ "revertAll", "clearRedo" }));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(loads.isEmpty()); // the file view lists the new file, and that loads it

    // Under the same name: asked first; the edits stay and the stacks empty.
    h->calls.clear();
    answer = QMessageBox::Ok;
    edit->saveAsname(QStringLiteral("take"), QString());
    EXPECT_EQ(boxes, QStringList({ "File Exists, Overwrite ?" }));
    EXPECT_EQ(h->calls, QStringList({ "clearUndo", "clearRedo", "clearTemp" }));
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads.at(0).at(0).toString(), wav);
}

TEST_F(EditorWindow, KeyCommandsPlayAndStopUnlessALineEditHasTheFocus)
{
    const QString wav = tone(QStringLiteral("keys.wav"), 2);
    make();
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    edit->newfileselected(wav, 0);
    EXPECT_EQ(edit->KeyCommand(2), 1);
    EXPECT_TRUE(edit->isPlaying());
    EXPECT_EQ(edit->KeyCommand(2), 1);
    EXPECT_FALSE(edit->isPlaying());
    EXPECT_EQ(edit->KeyCommand(7), 0);
    QLineEdit line(edit.get());
    line.show();
    edit->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.get()));
    line.setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &line; }, 5000));
    EXPECT_EQ(edit->KeyCommand(1), -1);
    EXPECT_FALSE(edit->isPlaying());
}

TEST_F(EditorWindow, PlaylistLoadsAsRowsAndShowsTheEngineItem)
{
    const QString a = tone(QStringLiteral("part one.wav"), 3), b = tone(QStringLiteral("part two.wav"), 5);
    const QString lpl = dir.filePath(QStringLiteral("show.lpl"));
    {
        PlaylistItem items[2];
        items[0].set_path(a.toLocal8Bit().constData());
        items[1].set_path(b.toLocal8Bit().constData());
        PlaylistFile::SetFriendlyName(items[0], QStringLiteral("Intro"));
        PlaylistFile list;
        list.SaveAs(lpl, 2, items);
    }
    make();
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    QSignalSpy reloads(edit.get(), &Edit::NewPlayFile);
    edit->newfileselected(lpl, 1);
    EXPECT_EQ(edit->mode(), 1);
    ASSERT_EQ(edit->itemCount(), 2);
    EXPECT_EQ(edit->currentIndex(), 1);
    EXPECT_EQ(edit->envelope()->total(), 250); // the engine's item alone
    EXPECT_EQ(edit->fileNameLabel()->text(), QStringLiteral("show"));
    EXPECT_TRUE(edit->playlistView()->isVisible());
    EXPECT_FALSE(edit->actions().createPlaylist->isVisible());
    PlaylistModel* model = edit->playlistModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Intro"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("part two.wav")); // no name: the file's
    EXPECT_EQ(model->index(1, 0).data(PlaylistModel::PathRole).toString(), b);
    EXPECT_TRUE(reloads.isEmpty());
    ASSERT_TRUE(waitFor([&] { return edit->playlistView()->currentIndex().row() == 1; }, 5000));

    // A list with a missing file is nothing loadable.
    QFile::remove(a);
    edit->newfileselected(lpl, 0);
    EXPECT_EQ(edit->mode(), -1);
    EXPECT_EQ(edit->itemCount(), 0);
    EXPECT_FALSE(edit->playlistView()->isVisible());
    EXPECT_FALSE(edit->actions().render->isEnabled());
    const QString shot = qEnvironmentVariable("BRENVA_EDITOR_SHOT");
    if (!shot.isEmpty()) {
        QFile::copy(b, a);
        edit->newfileselected(lpl, 1);
        QTest::qWait(1500);
        edit->grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-list.png")));
    }
}

// The faults guarded: items rebuilt from the playlist rows (a drop, a removal, a drag of a row)
// got their level data by a read of each whole file on the window's thread (an hour of audio
// froze it) or not before the engine handed the list back, and the waveform still pointed at
// the replaced items (a set start wrote into freed memory). Each file here has a level of its
// own, and no engine answers the reload requests.
TEST_F(EditorWindow, ItemsRebuiltFromThePlaylistRowsAreScannedAtOnce)
{
    struct Tone {
        const char* name;
        int seconds;
        double volume;
    };
    const Tone tones[] = { { "loud.wav", 3, 0.8 }, { "soft.wav", 2, 0.2 }, { "middle.wav", 4, 0.5 } };
    QStringList paths;
    for (const Tone& t : tones) {
        paths << dir.filePath(QLatin1String(t.name));
        ASSERT_TRUE(makeToneAt(paths.last(), t.seconds, t.volume));
    }
    // The level a load shows for each file, learnt from loading it alone.
    QMap<QString, int> levelOf;
    make();
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    for (const QString& p : paths) {
        edit->newfileselected(p, 0);
        ASSERT_TRUE(waitFor([&] { return !edit->scanningLevels() && loudest(edit->items()[0]) > 0; }, 60000));
        levelOf[p] = loudest(edit->items()[0]);
    }
    ASSERT_GT(levelOf[paths[0]], levelOf[paths[2]]);
    ASSERT_GT(levelOf[paths[2]], levelOf[paths[1]]);

    // A list of the first two without friendly names: its rows show the file names.
    const QString lpl = dir.filePath(QStringLiteral("show.lpl"));
    {
        PlaylistItem items[2];
        items[0].set_path(paths[0].toLocal8Bit().constData());
        items[1].set_path(paths[1].toLocal8Bit().constData());
        PlaylistFile list;
        list.SaveAs(lpl, 2, items);
    }
    edit->newfileselected(lpl, 1);
    ASSERT_EQ(edit->itemCount(), 2);
    PlaylistModel* model = edit->playlistModel();
    // Each item holds the levels of its own file, and the waveform shows the current one.
    auto levelsRight = [&] {
        if (edit->itemCount() != model->rowCount())
            return false;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString path = model->index(r, 0).data(PlaylistModel::PathRole).toString();
            if (QString::fromLocal8Bit(edit->items()[r].path) != path || loudest(edit->items()[r]) != levelOf[path])
                return false;
        }
        const auto& shown = edit->envelope()->points().values;
        return !shown.empty() && *std::max_element(shown.begin(), shown.end()) == loudest(*edit->currentItem());
    };
    ASSERT_TRUE(waitFor(levelsRight, 60000));

    struct Change {
        const char* what;
        std::function<void()> run;
        int scanned = -1; // a row whose file must be scanned
    };
    const Change changes[] = {
        { "a dropped file", [&] { edit->NewPlaylistFile(paths[2]); }, 2 },
        { "a row dragged to the top",
            [&] {
                // A drag inside the list inserts the row at its target, then removes its source.
                const QString text = model->index(2, 0).data().toString();
                model->insertRow(0, PlaylistModel::makeRow(text, paths[2]));
                model->removeRow(3);
            } },
        { "a row removed",
            [&] {
                edit->playlistView()->selectionModel()->select(
                    model->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                edit->on_Playlistview_clicked(model->index(1, 0));
                edit->on_TrashcanAction();
            } },
    };
    QSignalSpy reloads(edit.get(), &Edit::NewPlayFile);
    for (const Change& c : changes) {
        reloads.clear();
        c.run();
        EXPECT_FALSE(reloads.isEmpty()) << c.what;
        if (c.scanned >= 0) { // its levels come from the scan, not from a read on this thread
            EXPECT_EQ(loudest(edit->items()[c.scanned]), -1) << c.what;
        }
        EXPECT_TRUE(waitFor(levelsRight, 60000)) << c.what;
        // The waveform shows the rebuilt current item: a set start writes into it.
        edit->envelope()->SetCursorMs(1000);
        edit->on_SetStart_clicked();
        EXPECT_EQ(edit->currentItem()->parts[0].start, 50 * 960) << c.what;
    }
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data(PlaylistModel::PathRole).toString(), paths[2]);
    EXPECT_EQ(model->index(1, 0).data(PlaylistModel::PathRole).toString(), paths[1]);
}

TEST_F(EditorWindow, ShowsALoadedFileAsAUserSeesIt)
{
    const QString wav = tone(QStringLiteral("Interview 12.wav"), 20);
    QFile::copy(wav, dir.filePath(QStringLiteral("Interview 13.wav")));
    make();
    edit->SetFolder(dir.path());
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    edit->newfileselected(wav, 0);
    ASSERT_TRUE(waitFor([&] { return !edit->scanningLevels(); }, 60000));
    EXPECT_EQ(edit->fileNameLabel()->text(), QStringLiteral("Interview 12"));
    EXPECT_EQ(edit->lengthTimeLabel()->text(), QStringLiteral("20s.00"));
    edit->envelope()->SetCursorMs(5000);
    edit->on_SetStart_clicked();
    edit->envelope()->SetCursorMs(14000);
    edit->on_SetEnd_clicked();
    edit->envelope()->SetCursorMs(9000);
    edit->Envelope_NewTime();
    EXPECT_EQ(edit->lengthTimeLabel()->text(), QStringLiteral("9s.00"));
    const QString shot = qEnvironmentVariable("BRENVA_EDITOR_SHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(1500);
        edit->grab().save(shot);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
