// The editor window's edit operations, file actions and publishing on a 16-bit ramp: an edit
// through the Edit menu changes the file and asks the engine to reload it, undo brings back the
// same bytes, names typed into the prompts never leave the folder, a render writes the
// selection, and a broadcast-WAV recording keeps its "bext" chunk through the window's edits.

#include "app/media/editor/editorpublish.h"
#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "media/editor/playlistmodel.h"
#include "media/playlistfile.h"
#include "media/smalldisk.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>

namespace
{

constexpr int kRate = 8000;
constexpr int kFrames = 16000;

QByteArray le(uint32_t v, int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char((v >> (8 * i)) & 0xFF);
    return b;
}

// A mono 16-bit ramp, every frame distinct; with a "bext" chunk when given.
void writeRamp(const QString& path, const QByteArray& bextBody = {})
{
    QByteArray data;
    for (int i = 0; i < kFrames; ++i)
        data += le(uint32_t(i - kFrames / 2) & 0xFFFF, 2);
    QByteArray body = QByteArray("WAVE");
    if (!bextBody.isEmpty())
        body += QByteArray("bext") + le(uint32_t(bextBody.size()), 4) + bextBody;
    body += QByteArray("fmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) + le(kRate * 2, 4) + le(2, 2)
        + le(16, 2) + QByteArray("data") + le(uint32_t(data.size()), 4) + data;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("RIFF") + le(uint32_t(body.size()), 4) + body);
}

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames of the data chunk of a 16-bit mono file.
int frames(const QString& path)
{
    const QByteArray b = bytes(path);
    const qsizetype at = b.indexOf("data");
    return at < 0 ? -1 : int(uint8_t(b[at + 4]) | uint8_t(b[at + 5]) << 8 | uint8_t(b[at + 6]) << 16) / 2;
}

class EditorOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        rec = dir.filePath(QStringLiteral("rec"));
        ASSERT_TRUE(QDir().mkpath(rec));
        take = rec + QStringLiteral("/take.wav");
        writeRamp(take);
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("BRENVA.brup")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("Options/onLeavingEditor"), 1);
        Edit::setBoxRunner([this](QMessageBox& box) {
            boxes << box.windowTitle() + QLatin1Char('|') + box.text();
            return answer;
        });
        makeEditor(dir.filePath(QStringLiteral("QiraShared")));
        edit->SetFolder(rec);
        edit->newfileselected(take, 0);
        ASSERT_EQ(edit->mode(), 0);
        ASSERT_NE(edit->currentItem(), nullptr);
    }
    void TearDown() override
    {
        edit.reset();
        Edit::setBoxRunner({});
    }
    // An editor on scratch base, with the engine's side: what the editor asks to load comes
    // back as loaded.
    void makeEditor(const QString& base)
    {
        edit = std::make_unique<Edit>(nullptr, settings.get(), base);
        QObject::connect(
            edit.get(), &Edit::NewPlayFile, edit.get(),
            [this](const QString& p) {
                reloads << p;
                edit->newfileselected(p.isEmpty() ? edit->currentFile() : p, 0);
            },
            Qt::QueuedConnection);
        QObject::connect(edit.get(), &Edit::ChooseName, edit.get(),
            [this](const QObject*, const char* member, QString, QString, QString, QString name, QString) {
                prompts << QString::fromLatin1(member + 1) + QLatin1Char('|') + name;
            });
    }
    // The selection as the waveform leaves it in the current item.
    void select(int start, int end)
    {
        const PlaylistPart part { 0, start, end, 0 };
        edit->currentItem()->set_parts(&part, 1);
    }
    void settle(const QString& path)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return reloads.contains(path); }, 10000));
        reloads.clear();
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    QString rec, take;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Edit> edit;
    QStringList boxes, prompts, reloads;
    int answer = QMessageBox::Ok;
};

TEST_F(EditorOperations, DeleteUndoRedoAndRevertThroughTheMenu)
{
    const QByteArray original = bytes(take);
    const EditActions& a = edit->actions();
    select(4000, 8000);
    a.del->trigger();
    settle(take);
    EXPECT_EQ(frames(take), kFrames - 4000);
    EXPECT_TRUE(a.undo->isVisible());
    EXPECT_EQ(a.undo->text(), QStringLiteral("Undo (1)"));
    EXPECT_TRUE(a.revert->isVisible());
    const QByteArray edited = bytes(take);
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        edit->show();
        QTest::qWait(300);
        edit->grab().save(out + "/editor-after-delete.png");
        a.editMenu->popup(edit->mapToGlobal(QPoint(600, 40)));
        QTest::qWait(300);
        a.editMenu->grab().save(out + "/editor-edit-menu.png");
        a.editMenu->close();
    }

    a.undo->trigger();
    settle(take);
    EXPECT_EQ(bytes(take), original);
    EXPECT_FALSE(a.undo->isVisible());
    EXPECT_EQ(a.redo->text(), QStringLiteral("Redo (1)"));
    a.redo->trigger();
    settle(take);
    EXPECT_EQ(bytes(take), edited);

    select(0, 1000);
    a.cut->trigger();
    settle(take);
    EXPECT_EQ(frames(take), kFrames - 5000);
    EXPECT_TRUE(a.insert->isVisible()) << "the cut filled the copy buffer";
    a.revert->trigger();
    settle(take);
    EXPECT_EQ(bytes(take), original) << "revert goes back to the file before the first edit";
}

// A broadcast WAV, a range selected (stored in the file as its play range) and cut, then the
// changes discarded on leaving: the file is again the one that was opened, byte for byte.
TEST_F(EditorOperations, DiscardingACutGivesBackTheOpenedFileByteForByte)
{
    QByteArray bext(602, '\0');
    bext.replace(0, 14, QByteArray("Morning report"));
    writeRamp(take, bext);
    edit->newfileselected(take, 0);
    const QByteArray opened = bytes(take);
    Envelope* env = edit->envelope();
    env->SetCursorMs(500);
    edit->on_SetStart_clicked();
    env->SetCursorMs(1500);
    edit->on_SetEnd_clicked();
    settle(QString());
    ASSERT_NE(bytes(take), opened) << "the selection is stored in the file";
    edit->actions().cut->trigger();
    settle(take);
    ASSERT_EQ(frames(take), kFrames - 8000);

    settings->setValue(QStringLiteral("Options/onLeavingEditor"), 0); // discard
    edit->on_DoneAction();
    EXPECT_EQ(bytes(take), opened);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The scratch folder on a small disk: the edit is refused, the window says why, the file stays.
TEST_F(EditorOperations, EditWhoseUndoCopyCannotBeKeptIsRefusedAndSaysWhy)
{
    edit.reset();
    const QString scratch = dir.filePath(QStringLiteral("small"));
    SmallDisk disk(scratch, 300);
    if (!disk.available())
        GTEST_SKIP() << "needs a small file system of its own: " << disk.why();
    // A 960 KB recording.
    {
        QByteArray data(960000, '\x11');
        QByteArray body = QByteArray("WAVEfmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) + le(kRate * 2, 4)
            + le(2, 2) + le(16, 2) + QByteArray("data") + le(uint32_t(data.size()), 4) + data;
        QFile f(take);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("RIFF") + le(uint32_t(body.size()), 4) + body);
    }
    const QByteArray original = bytes(take);
    edit = std::make_unique<Edit>(nullptr, settings.get(), scratch);
    edit->SetFolder(rec);
    edit->newfileselected(take, 0);
    ASSERT_NE(edit->currentItem(), nullptr);
    select(0, 48000);
    edit->actions().crop->trigger();
    EXPECT_EQ(bytes(take), original);
    EXPECT_FALSE(edit->actions().undo->isVisible());
    EXPECT_FALSE(edit->actions().revert->isVisible());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().startsWith("Edit not done|")) << boxes.first().toStdString();
    EXPECT_TRUE(boxes.first().contains("No space left")) << boxes.first().toStdString();
    edit.reset(); // its scratch folder goes before the small disk
}

// A discard on a full disk: the revert cannot be written, and the history goes when the editor
// is deleted or another file is chosen. The recording as it was opened is kept out of the
// editor's scratch folder, the box says where, and once there is room the next editor on the
// folder writes it back (or, when the recording changed meanwhile, puts it beside it).
TEST_F(EditorOperations, FailedDiscardKeepsTheOriginalUntilThereIsRoom)
{
    edit.reset();
    enum How { Leave, ChooseAnother };
    struct Case {
        const char* name;
        How how;
        bool changedMeanwhile; // the recording was written again before there was room
    };
    const Case cases[] = {
        { "discard on leaving, editor deleted", Leave, false },
        { "discard on choosing another file", ChooseAnother, false },
        { "recording written again before there was room", Leave, true },
    };
    settings->setValue(QStringLiteral("Options/onLeavingEditor"), 0); // discard
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = dir.filePath(QStringLiteral("small%1").arg(++n));
        SmallDisk disk(small, 1024);
        if (!disk.available())
            GTEST_SKIP() << "needs a small file system of its own: " << disk.why();
        // The recordings' disk fills; the data folder with the scratch space is on another.
        const QString folder = small + QStringLiteral("/rec"),
                      base = dir.filePath(QStringLiteral("QiraShared%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString recording = folder + QStringLiteral("/take.wav"), other = folder + QStringLiteral("/other.wav");
        writeRamp(recording);
        writeRamp(other);
        const QByteArray original = bytes(recording);

        makeEditor(base);
        edit->SetFolder(folder);
        edit->newfileselected(recording, 0);
        ASSERT_NE(edit->currentItem(), nullptr);
        select(4000, 12000);
        edit->actions().crop->trigger();
        settle(recording);
        ASSERT_EQ(frames(recording), 8000);
        ASSERT_TRUE(disk.fillLeaving(0));

        boxes.clear();
        if (c.how == Leave)
            edit->on_DoneAction();
        else
            edit->newfileselected(other, 0);
        ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
        const QString box = boxes.first();
        EXPECT_TRUE(box.startsWith("Revert not done|")) << box.toStdString();
        EXPECT_TRUE(box.contains("No space left")) << box.toStdString();
        // The box names the kept copy on a line of its own.
        const QString marker = QStringLiteral("kept as\n");
        const qsizetype at = box.indexOf(marker);
        ASSERT_GE(at, 0) << box.toStdString();
        const QString kept = box.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(bytes(kept), original) << kept.toStdString();
        EXPECT_EQ(frames(recording), 8000) << "the disk is still full";
        QApplication::processEvents();
        edit.reset();
        EXPECT_EQ(bytes(kept), original) << "the kept copy outlives the editor";

        disk.unfill();
        QByteArray changed;
        if (c.changedMeanwhile) {
            writeRamp(other);
            ASSERT_TRUE(QFile::remove(recording));
            ASSERT_TRUE(QFile::copy(other, recording));
            // A different length, so that the change shows whatever the clock's grain.
            QFile f(recording);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("xx");
            f.close();
            changed = bytes(recording);
        }
        boxes.clear();
        makeEditor(base);
        edit->SetFolder(folder);
        EXPECT_FALSE(QFile::exists(kept));
        ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
        EXPECT_TRUE(boxes.first().startsWith("Discarded changes|")) << boxes.first().toStdString();
        if (c.changedMeanwhile) {
            const QString beside = folder + QStringLiteral("/take (original).wav");
            EXPECT_EQ(bytes(recording), changed) << "what was written since stays";
            EXPECT_EQ(bytes(beside), original);
            EXPECT_TRUE(boxes.first().contains(beside)) << boxes.first().toStdString();
        } else {
            EXPECT_EQ(bytes(recording), original);
        }
        // Once written back it is done: the next start says nothing.
        edit.reset();
        boxes.clear();
        makeEditor(base);
        edit->SetFolder(folder);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        edit.reset();
    }
}

// Revert on a full disk: nothing changes, and the box says so: the changes are still held,
// and the folder where the recording as it was opened is kept if the user leaves unsaved.
TEST_F(EditorOperations, RevertOnAFullDiskSaysTheChangesAreHeldAndWhereTheOriginalWouldGo)
{
    edit.reset();
    const QString small = dir.filePath(QStringLiteral("small"));
    SmallDisk disk(small, 1024);
    if (!disk.available())
        GTEST_SKIP() << "needs a small file system of its own: " << disk.why();
    const QString folder = small + QStringLiteral("/rec"), base = dir.filePath(QStringLiteral("QiraShared"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString recording = folder + QStringLiteral("/take.wav");
    writeRamp(recording);
    makeEditor(base);
    edit->SetFolder(folder);
    edit->newfileselected(recording, 0);
    ASSERT_NE(edit->currentItem(), nullptr);
    select(4000, 12000);
    edit->actions().crop->trigger();
    settle(recording);
    ASSERT_EQ(frames(recording), 8000);
    ASSERT_TRUE(disk.fillLeaving(0));

    boxes.clear();
    edit->actions().revert->trigger();
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    const QString box = boxes.first();
    EXPECT_TRUE(box.startsWith("Revert not done|")) << box.toStdString();
    EXPECT_TRUE(box.contains("still held")) << box.toStdString();
    EXPECT_TRUE(box.contains(QDir::toNativeSeparators(base + QStringLiteral("/Originals")))) << box.toStdString();
    EXPECT_EQ(frames(recording), 8000) << "the change stays";
    EXPECT_TRUE(edit->actions().undo->isVisible()) << "and can still be undone";
    edit.reset();
}

// The Edit menu shows Revert with the key Esc: the key does what the entry does, and the
// editor stays open.
TEST_F(EditorOperations, EscapeRevertsAsTheMenuShows)
{
    const QByteArray original = bytes(take);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    edit->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.get()));
    select(4000, 8000);
    edit->actions().del->trigger();
    settle(take);
    ASSERT_NE(bytes(take), original);
    EXPECT_EQ(edit->actions().revert->shortcut(), QKeySequence(Qt::Key_Escape));
    // The focus where the window puts it when it opens: the file list.
    edit->fileView()->setFocus();
    QTest::keyClick(edit->fileView(), Qt::Key_Escape);
    settle(take);
    EXPECT_EQ(bytes(take), original);
    EXPECT_TRUE(edit->isVisible()) << "Esc reverts; it does not close the editor";
    EXPECT_FALSE(edit->actions().revert->isVisible());
    // Nothing left to revert: Esc again changes nothing and still leaves the editor open.
    QTest::keyClick(edit->fileView(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(bytes(take), original);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The zoom the user chose stays through an edit of the file.
TEST_F(EditorOperations, ZoomStaysThroughACut)
{
    // Narrow enough for the two-second take to zoom in.
    Envelope* env = edit->envelope();
    env->setFixedWidth(300);
    edit->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return env->width() == 300; }, 5000));
    ASSERT_EQ(env->total(), 100);
    edit->on_ZoomIn_pressed();
    const int visible = env->visiblePoints();
    ASSERT_LT(visible, 100);
    select(4000, 6000);
    edit->actions().cut->trigger();
    settle(take);
    ASSERT_EQ(env->total(), 87);
    EXPECT_EQ(env->visiblePoints(), visible);
    EXPECT_EQ(edit->scrollBar()->pageStep(), visible);
}

TEST_F(EditorOperations, RecordingKeepsItsBextChunkThroughTheWindowsEdits)
{
    QByteArray bext(602, '\0');
    // Description, then origination date and time where broadcast WAV keeps them.
    bext.replace(0, 22, QByteArray("Morning show interview"));
    bext.replace(320, 18, QByteArray("2026-12-1706:30:00"));
    ASSERT_EQ(bext.size(), 602);
    writeRamp(take, bext);
    edit->newfileselected(take, 0);
    select(2000, 6000);
    edit->actions().fadeIn->trigger();
    settle(take);
    const QByteArray after = bytes(take);
    EXPECT_EQ(frames(take), kFrames - 2000);
    const qsizetype at = after.indexOf("bext");
    ASSERT_GE(at, 0) << "the edit dropped the recording's broadcast-WAV chunk";
    EXPECT_EQ(after.mid(at + 8, 602), bext);
}

TEST_F(EditorOperations, TypedNamesNeverLeaveTheFolder)
{
    edit->actions().rename->trigger();
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts.first(), QStringLiteral("onfileRenamed(QString,QString)|take"));

    edit->onfileRenamed(QStringLiteral("../escaped"), QString());
    EXPECT_TRUE(QFileInfo::exists(take));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped.wav"))));

    edit->newRendername(QStringLiteral("../../escaped"), QString());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped.wav"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "only the settings file";

    edit->newPlaylistname(QStringLiteral(".."), QString());
    EXPECT_EQ(QDir(rec).entryList({ QStringLiteral("*.lpl") }, QDir::Files).size(), 0);

    // A plain rename keeps the suffix and the playlists follow it.
    PlaylistItem item;
    item.set_path(QFile::encodeName(take).constData());
    PlaylistFile list;
    list.SaveAs(rec + QStringLiteral("/show.lpl"), 1, &item);
    edit->onfileRenamed(QStringLiteral("final"), QString());
    const QString final = rec + QStringLiteral("/final.wav");
    EXPECT_TRUE(QFileInfo::exists(final));
    PlaylistFile reread;
    ASSERT_EQ(reread.Load(rec + QStringLiteral("/show.lpl"), false), 1);
    EXPECT_TRUE(reread.Contains(final));
}

TEST_F(EditorOperations, RenderWritesTheSelectionAndProposesAFreeName)
{
    select(1000, 3000);
    edit->newRendername(QStringLiteral("take_final"), QString());
    const QString target = rec + QStringLiteral("/take_final.wav");
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(frames(target), 2000);
    EXPECT_TRUE(boxes.isEmpty());

    edit->newRendername(QStringLiteral("take_final"), QString());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first(), QStringLiteral("File exists|Use take_final_0.wav instead ?"));
    EXPECT_TRUE(QFileInfo::exists(rec + QStringLiteral("/take_final_0.wav")));

    // A target that cannot be written (a link into a folder that is gone) is reported.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone/x.wav")), rec + QStringLiteral("/blocked.wav")));
    boxes.clear();
    edit->newRendername(QStringLiteral("blocked"), QString());
    EXPECT_EQ(boxes, QStringList { QStringLiteral("File error|File cannot be saved") });
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
}

TEST_F(EditorOperations, PlaylistRowsRenamedAndRemovedAreWrittenToTheList)
{
    const QString a = rec + QStringLiteral("/a.wav"), b = rec + QStringLiteral("/b.wav");
    writeRamp(a);
    writeRamp(b);
    PlaylistItem items[3];
    items[0].set_path(QFile::encodeName(take).constData());
    items[1].set_path(QFile::encodeName(a).constData());
    items[2].set_path(QFile::encodeName(b).constData());
    const QString lpl = rec + QStringLiteral("/show.lpl");
    PlaylistFile list;
    list.SaveAs(lpl, 3, items);
    edit->newfileselected(lpl, 0);
    ASSERT_EQ(edit->mode(), 1);
    ASSERT_EQ(edit->playlistModel()->rowCount(), 3);

    edit->playlistView()->setCurrentIndex(edit->playlistModel()->index(1, 0));
    edit->onNameRenamed(QStringLiteral("Intro"), QString());
    PlaylistFile reread;
    ASSERT_EQ(reread.Load(lpl, false), 3);
    EXPECT_EQ(PlaylistFile::FriendlyName(reread.Items()[1]), QStringLiteral("Intro"));

    // Every row selected: the last stays.
    edit->on_Playlistview_clicked(edit->playlistModel()->index(0, 0));
    edit->playlistView()->selectAll();
    edit->on_TrashcanAction();
    ASSERT_EQ(edit->playlistModel()->rowCount(), 1);
    ASSERT_EQ(reread.Load(lpl, false), 1);
    EXPECT_EQ(QFile::decodeName(reread.Items()[0].path), b);
    edit->playlistView()->selectAll();
    edit->on_TrashcanAction();
    EXPECT_EQ(edit->playlistModel()->rowCount(), 1) << "the last row is never removed";

    // A new playlist under a taken name is offered the first free one.
    boxes.clear();
    edit->newPlaylistname(QStringLiteral("show"), QString());
    EXPECT_EQ(boxes, QStringList { QStringLiteral("File exists|Use show_0.lpl instead ?") });
    EXPECT_TRUE(QFileInfo::exists(rec + QStringLiteral("/show_0.lpl")));
}

TEST_F(EditorOperations, DeletingAFileListedByTwoPlaylistsAsksAndTakesThemAlong)
{
    for (const char* name : { "/one.lpl", "/two.lpl" }) {
        PlaylistItem item;
        item.set_path(QFile::encodeName(take).constData());
        PlaylistFile list;
        list.SaveAs(rec + QLatin1String(name), 1, &item);
    }
    QFile video(rec + QStringLiteral("/take.mp4"));
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.close();
    QTreeView* view = edit->fileView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->fileModel()->index(take).isValid(); }, 10000));
    view->selectionModel()->select(
        edit->fileModel()->index(take), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    answer = QMessageBox::Cancel;
    edit->on_TrashcanAction();
    EXPECT_EQ(boxes,
        QStringList { QStringLiteral("File referral|This file is referred to by 2 other files.\nDelete all files ?") });
    EXPECT_TRUE(QFileInfo::exists(take));
    EXPECT_TRUE(QFileInfo::exists(rec + QStringLiteral("/one.lpl")));

    answer = QMessageBox::Ok;
    edit->on_TrashcanAction();
    for (const char* gone : { "/take.wav", "/take.mp4", "/one.lpl", "/two.lpl" })
        EXPECT_FALSE(QFileInfo::exists(rec + QLatin1String(gone))) << gone;
}

TEST_F(EditorOperations, LevelChangeIsPreviewedThenAppliedAndShareRendersADatedCopy)
{
    QList<int> previewed;
    QStringList shared;
    setEditorHooks({ {}, [&](int db) { previewed << db; },
        [&](const QString& path, const QString& type) { shared << path + QLatin1Char('|') + type; } });
    edit->actions().share->setVisible(true);
    edit->actions().share->trigger();
    ASSERT_EQ(shared.size(), 1);
    const QString sharedPath = shared.first().section(QLatin1Char('|'), 0, 0);
    EXPECT_TRUE(sharedPath.startsWith(edit->scratchFolder() + QStringLiteral("/take_"))) << sharedPath.toStdString();
    EXPECT_TRUE(shared.first().endsWith(QStringLiteral(".wav|audio/wav")));
    EXPECT_EQ(frames(sharedPath), kFrames);

    select(0, 4000);
    edit->levelSlider()->setValue(-6);
    EXPECT_TRUE(previewed.contains(-6));
    EXPECT_TRUE(edit->findChild<QLabel*>(QStringLiteral("labelAdjustLevel"))->text().contains(QStringLiteral("-6 dB")));
    EXPECT_TRUE(edit->findChild<QToolButton*>(QStringLiteral("toolApplyLevel"))->isEnabled());
    boxes.clear();
    edit->actions().render->trigger();
    EXPECT_EQ(boxes, QStringList { QStringLiteral("Action needed|You have not applied the level-change yet") });

    const QByteArray before = bytes(take);
    edit->actions().applyLevel->trigger();
    settle(take);
    EXPECT_NE(bytes(take), before);
    EXPECT_EQ(frames(take), kFrames);
    EXPECT_EQ(edit->levelSlider()->value(), 0) << "the reload resets the level";
    setEditorHooks({});
}

// A recording with a companion video: the edit actions stay off, and a render gives one MP4 of
// the chosen name with the sound of the selection (no AAC file is left beside it).
TEST_F(EditorOperations, RenderOfAFileWithVideoGivesOneCombinedMp4)
{
    const QString tone = rec + QStringLiteral("/clip.wav"), video = rec + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-ac",
            "2", "-c:a", "pcm_s16le", tone });
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=size=160x120:rate=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", video });
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();

    edit->newfileselected(tone, 0);
    ASSERT_TRUE(edit->hasVideo());
    EXPECT_FALSE(edit->actions().cut->isEnabled());
    EXPECT_FALSE(edit->actions().applyLevel->isEnabled());
    select(24000, 72000);
    edit->newRendername(QStringLiteral("clip_final"), QString());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    const QString combined = rec + QStringLiteral("/clip_final.mp4");
    ASSERT_TRUE(QFileInfo::exists(combined));
    EXPECT_FALSE(QFileInfo::exists(rec + QStringLiteral("/clip_final.aac")));
    ffmpeg.start(
        QStringLiteral("ffprobe"), { "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", combined });
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    const QByteArray streams = ffmpeg.readAllStandardOutput();
    EXPECT_TRUE(streams.contains("video")) << streams.constData();
    EXPECT_TRUE(streams.contains("audio")) << streams.constData();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
