// The sound-file player on the live window and the real controller (recording engine facade),
// wired as the main window wires it, with WAV and BWF files made by sox and ffmpeg: containers
// added and removed, rows sorted, pinned rows kept over a restart, the keys of the key dispatch,
// and a file deleted while it is shown. With BRENVA_PLAYER_SHOT set, the shown window is also
// saved there as a picture.

#include "app/livewindowtest.h"
#include "app/main/playerwiring.h"
#include "app/media/player/player.h"
#include "app/media/player/playerwidget.h"
#include "controller/clivelib.h"
#include "controller/livelibapi.h"
#include "engine/livelib.h"
#include "media/player/playerstore.h"
#include "media/player/soundfolder.h"
#include "platform/testpeer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "common/monofonts.h"
#include "common/qtprint.h"
#include "tests/common/qtwait.h"

#include <memory>

namespace
{

bool sox(const QString& wav, const char* seconds)
{
    return testpeer::run({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.toStdString(), "synth", seconds,
                             "sine", "1000", "vol", "0.25" },
               20)
        == 0;
}

// A broadcast WAV as ffmpeg writes it ("bext" chunk in front of the data).
bool ffmpegBwf(const QString& bwf, const char* seconds)
{
    return testpeer::run({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             std::string("sine=frequency=440:sample_rate=48000:duration=") + seconds, "-ac", "2",
                             "-write_bext", "1", "-f", "wav", bwf.toStdString() },
               30)
        == 0;
}

bool waitUntil(const std::function<bool()>& ready, int ms = 10000)
{
    return testsupport::waitUntil(ready, ms);
}

class PlayerWindow : public livetest::LiveWindowTest
{
protected:
    void SetUp() override
    {
        LiveWindowTest::SetUp();
        music = dir.filePath(QStringLiteral("Music"));
        jingles = dir.filePath(QStringLiteral("Jingles"));
        greetings = dir.filePath(QStringLiteral("data/Greetings"));
        for (const QString& d : { music, jingles, greetings })
            QDir().mkpath(d);
        Player::setFolderChooser([this](QWidget*, const QString&) { return chosenFolder; });
    }
    void TearDown() override
    {
        player.reset();
        Player::setFolderChooser({});
        LiveWindowTest::TearDown();
    }
    void make()
    {
        player.reset();
        player = std::make_unique<Player>(lib.get(), nullptr, greetings);
        wirePlayer(player.get(), lib.get(), w);
    }
    // The files of a table's rows, top to bottom.
    static QStringList files(QTableWidget* t)
    {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r)
            out << QFileInfo(Player::rowFile(t->item(r, 0))).fileName();
        return out;
    }
    QStringList containers() const
    {
        QStringList out;
        for (int r = 0; r < player->containerTable()->rowCount(); ++r)
            out << player->containerTable()->item(r, 0)->data(Qt::UserRole).toString();
        return out;
    }
    playerWidget* row(QTableWidget* t, const QString& name)
    {
        for (int r = 0; r < t->rowCount(); ++r)
            if (QFileInfo(Player::rowFile(t->item(r, 0))).fileName() == name)
                return rowWidget(t->item(r, 0));
        return nullptr;
    }
    void choose(QTableWidget* t, const QString& name)
    {
        for (int r = 0; r < t->rowCount(); ++r)
            if (QFileInfo(Player::rowFile(t->item(r, 0))).fileName() == name) {
                t->setCurrentItem(t->item(r, 0));
                return;
            }
        FAIL() << "no row " << name.toStdString();
    }
    // Three tones of different lengths in Music, made by sox and ffmpeg.
    void makeMusic()
    {
        ASSERT_TRUE(sox(music + "/b tone.wav", "2"));
        ASSERT_TRUE(sox(music + "/A tone.WAV", "1"));
        ASSERT_TRUE(ffmpegBwf(music + "/c news.bwf", "3"));
        QFile empty(music + "/empty.wav");
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }

    QString music, jingles, greetings, chosenFolder;
    std::unique_ptr<Player> player;
};

TEST_F(PlayerWindow, FirstStartTakesTheRecordingsFolderThenContainersComeAndGo)
{
    ASSERT_EQ(lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    makeMusic();
    make();
    EXPECT_EQ(containers(), QStringList { music });
    EXPECT_FALSE(player->removeContainerAction()->isEnabled());
    // Empty files get no row; names sort without regard to case; durations are probed.
    EXPECT_EQ(files(player->playerTable()), QStringList({ "A tone.WAV", "b tone.wav", "c news.bwf" }));
    EXPECT_EQ(row(player->playerTable(), "b tone.wav")->durationText(), "0:02");
    EXPECT_EQ(row(player->playerTable(), "c news.bwf")->durationText(), "0:03");

    // The same folder twice selects it; the greetings and a folder in them are refused.
    for (const QString& f : { music, greetings, greetings + "/sub" }) {
        QDir().mkpath(f);
        chosenFolder = f;
        QMetaObject::invokeMethod(player.get(), "on_AddContainer");
    }
    EXPECT_EQ(containers(), QStringList { music });
    chosenFolder = jingles;
    QMetaObject::invokeMethod(player.get(), "on_AddContainer");
    EXPECT_EQ(containers(), QStringList({ music, jingles }));
    EXPECT_TRUE(player->removeContainerAction()->isEnabled());
    EXPECT_TRUE(player->playerTable()->rowCount() == 0) << "the new container is empty and current";

    // Removing the music container forgets its files' values.
    player->containerTable()->setCurrentCell(0, 0);
    EXPECT_EQ(player->playerTable()->rowCount(), 3);
    PlayerStore store(settings.operator->());
    EXPECT_TRUE(store.fileValues(music + "/b tone.wav").stored);
    player->removeContainerAction()->trigger();
    EXPECT_EQ(containers(), QStringList { jingles });
    EXPECT_FALSE(player->removeContainerAction()->isEnabled());
    EXPECT_FALSE(store.fileValues(music + "/b tone.wav").stored);
    EXPECT_EQ(store.containers(), QStringList { jingles });
}

TEST_F(PlayerWindow, RowsSortByAliasAndByDate)
{
    makeMusic();
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    ASSERT_EQ(files(player->playerTable()).size(), 3);
    // An alias moves its row: by name means by alias.
    row(player->playerTable(), "c news.bwf")->setAlias(QStringLiteral("0 News"));
    EXPECT_EQ(files(player->playerTable()), QStringList({ "c news.bwf", "A tone.WAV", "b tone.wav" }));
    // By date: the newest first, reversed the oldest.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
    int i = 0;
    for (const char* n : { "c news.bwf", "A tone.WAV", "b tone.wav" }) {
        QFile f(music + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(base.addSecs(60 * i++), QFileDevice::FileModificationTime);
    }
    player->sortAction(SortByDate)->trigger();
    EXPECT_EQ(files(player->playerTable()), QStringList({ "b tone.wav", "A tone.WAV", "c news.bwf" }));
    player->sortAction(SortReversed)->trigger();
    EXPECT_EQ(files(player->playerTable()), QStringList({ "c news.bwf", "A tone.WAV", "b tone.wav" }));
    player->closeWindow();
    EXPECT_EQ(settings->value("Player/SortFiles").toInt(), SortByDate | SortReversed);
    // The rewritten files were probed again: their stored time is the new one.
    PlayerStore store(settings.operator->());
    EXPECT_EQ(store.fileValues(music + "/b tone.wav").name, "b tone.wav");
}

TEST_F(PlayerWindow, PinnedRowsStayOverARestartAndNeverShowTwice)
{
    makeMusic();
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    EXPECT_TRUE(player->pinnedTable()->isHidden());
    choose(player->playerTable(), "b tone.wav");
    EXPECT_EQ(lib->playFile(), music + "/b tone.wav") << "choosing a row loads it";
    QMetaObject::invokeMethod(player.get(), "on_AddPinned");
    EXPECT_FALSE(player->pinnedTable()->isHidden());
    EXPECT_EQ(files(player->pinnedTable()), QStringList { "b tone.wav" });
    EXPECT_EQ(files(player->playerTable()), QStringList({ "A tone.WAV", "c news.bwf" }));
    // The pinned row keeps its alias; after a restart it is still pinned, and only there.
    row(player->pinnedTable(), "b tone.wav")->setAlias(QStringLiteral("Bed"));
    row(player->pinnedTable(), "b tone.wav")->saveFileSettings();
    make();
    EXPECT_EQ(files(player->pinnedTable()), QStringList { "b tone.wav" });
    EXPECT_EQ(row(player->pinnedTable(), "b tone.wav")->alias(), "Bed");
    EXPECT_EQ(files(player->playerTable()), QStringList({ "A tone.WAV", "c news.bwf" }));
    // Unpinning the last one hides the list.
    player->pinnedTable()->setCurrentCell(0, 0);
    QMetaObject::invokeMethod(player.get(), "on_RemovePinned");
    EXPECT_TRUE(player->pinnedTable()->isHidden());
    EXPECT_EQ(files(player->playerTable()).size(), 3);
    EXPECT_FALSE(PlayerStore(settings.operator->()).isPinned(music + "/b tone.wav"));
}

// Play/Pause, Stop and Next as the key dispatch hands them over; a key that is bound to
// nothing but equals a row's shortcut plays that row.
TEST_F(PlayerWindow, KeyCommandsDriveTheTransport)
{
    makeMusic();
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    player->show();
    choose(player->playerTable(), "A tone.WAV");
    ASSERT_EQ(player->playFile(), music + "/A tone.WAV");
    QKeyEvent space(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(player->KeyCommand(2, &space), 1);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->playButton()->styleSheet(), "image: url(:/player/EditPause);");
    EXPECT_FALSE(player->playButton()->isChecked()) << "a key leaves the button's checked state alone";
    player->newPlayingSample(1250);
    EXPECT_EQ(player->playCounter()->text(), "0:01.250");
    // Its digits keep their places: a fixed-pitch face, also where Courier is not one.
    player->playCounter()->ensurePolished();
    const QFontInfo counterFont(player->playCounter()->font());
    EXPECT_TRUE(counterFont.fixedPitch()) << counterFont.family().toStdString();
    EXPECT_EQ(counterFont.weight(), QFont::Normal) << "weight 100 is drawn thin by a face that has it";
    EXPECT_EQ(player->KeyCommand(4, &space), 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->positionMs(), -1);
    EXPECT_EQ(player->playCounter()->text(), "0:00.000");

    // Next loads the next row; on the last row it changes nothing and still takes the key.
    EXPECT_EQ(player->KeyCommand(15, &space), 1);
    EXPECT_EQ(lib->playFile(), music + "/b tone.wav");
    EXPECT_EQ(player->KeyCommand(15, &space), 1);
    EXPECT_EQ(player->KeyCommand(15, &space), 1);
    EXPECT_EQ(lib->playFile(), music + "/c news.bwf");
    EXPECT_EQ(player->KeyCommand(14, &space), 1);
    EXPECT_EQ(lib->playFile(), music + "/b tone.wav");

    // Volume keys move the slider within its limits and reach the controller.
    const int level = player->playLevel()->value();
    EXPECT_EQ(player->KeyCommand(12, &space), 1);
    EXPECT_EQ(player->playLevel()->value(), level + 1);
    EXPECT_DOUBLE_EQ(lib->gains().player, level + 1);
    EXPECT_FALSE(player->levelPopup()->isHidden());

    // A row's own shortcut, typed as F5, is matched by the key alone.
    playerWidget* a = row(player->playerTable(), "A tone.WAV");
    a->setShortkey(QStringLiteral("F5"));
    EXPECT_EQ(a->keyLabel()->text(), "F5");
    for (const char* bad : { "Space", "Ctrl+Space", "no key" }) {
        row(player->playerTable(), "c news.bwf")->setShortkey(QString::fromLatin1(bad));
        EXPECT_TRUE(row(player->playerTable(), "c news.bwf")->shortkey().isEmpty()) << bad;
    }
    QKeyEvent f5(QEvent::ShortcutOverride, Qt::Key_F5, Qt::NoModifier);
    EXPECT_EQ(player->KeyCommand(0, &f5), 1);
    EXPECT_EQ(lib->playFile(), music + "/A tone.WAV");
    EXPECT_TRUE(player->isPlaying()) << "the row's key acts as a double click: from the start";
    QKeyEvent f6(QEvent::ShortcutOverride, Qt::Key_F6, Qt::NoModifier);
    EXPECT_EQ(player->KeyCommand(0, &f6), 0);
    player->PlayerStopped();
    EXPECT_FALSE(player->isPlaying());

    // While a row's alias editor has the focus, every key is the editor's.
    a->editAlias(true);
    QApplication::setActiveWindow(player.get());
    ASSERT_TRUE(waitUntil([&] { return player->focusWidget() == a->lineEdit(); }, 5000));
    EXPECT_EQ(player->KeyCommand(2, &space), -1);
    EXPECT_FALSE(player->isPlaying());
    // Escape undoes the typing and closes the editor with the old alias.
    QTest::keyClicks(a->lineEdit(), QStringLiteral("typed"));
    QTest::keyRelease(player.get(), Qt::Key_Escape);
    EXPECT_TRUE(a->lineEdit()->isHidden());
    EXPECT_EQ(a->alias(), "A tone.WAV");

    // The shortkey field takes the key pressed, as the keyboard commands editor does: F7 is
    // pressed, not typed as letters; Escape leaves the key as it was.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shortkey;
    } pressed[] = { { Qt::Key_F7, Qt::NoModifier, "F7" }, { Qt::Key_F8, Qt::ControlModifier, "Ctrl+F8" },
        { Qt::Key_Escape, Qt::NoModifier, "Ctrl+F8" } };
    for (const auto& p : pressed) {
        SCOPED_TRACE(p.shortkey);
        a->editShortkey(true);
        ASSERT_TRUE(waitUntil([&] { return player->focusWidget() == a->lineEdit(); }, 5000));
        if (p.key == Qt::Key_Escape)
            QTest::keyRelease(player.get(), p.key); // as for the alias: the player takes it on release
        else
            QTest::keyClick(a->lineEdit(), p.key, p.modifiers);
        EXPECT_TRUE(a->lineEdit()->isHidden());
        EXPECT_EQ(a->shortkey().toStdString(), p.shortkey);
        EXPECT_EQ(a->keyLabel()->text().toStdString(), p.shortkey);
    }
    QKeyEvent ctrlF8(QEvent::ShortcutOverride, Qt::Key_F8, Qt::ControlModifier);
    EXPECT_EQ(player->KeyCommand(0, &ctrlF8), 1);
    EXPECT_EQ(lib->playFile(), music + "/A tone.WAV");
    player->PlayerStopped();

    if (const QString shots = qEnvironmentVariable("BRENVA_PLAYER_SHOT"); !shots.isEmpty()) {
        player->resize(640, 480);
        QTest::qWait(300);
        player->grab().save(shots + "/player.png");
    }
}

// No sound server (the default driver): nothing plays, so the window says why and its play
// button is not left pressed with the pause icon lit.
TEST_F(PlayerWindow, NoSoundServerSaysWhyAndLeavesPlayUnpressed)
{
    const char* before = getenv("PULSE_SERVER");
    const std::string kept = before ? before : "";
    setenv("PULSE_SERVER", ("unix:" + dir.filePath("none.sock")).toStdString().c_str(), 1);
    makeMusic();
    // The engine itself, which opens the file and then asks for the sound output.
    lib->setEngineApi(&liveLibEngineApi());
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    lib->NewAudioIO(QStringLiteral("Wasapi Shared Mode"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, 0);
    make();
    player->show();
    choose(player->playerTable(), "b tone.wav");
    QLabel* problem = player->findChild<QLabel*>(QStringLiteral("playProblem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isHidden());
    auto* play = player->findChild<QPushButton*>(QStringLiteral("PlayButton"));
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(play->isChecked());
    EXPECT_FALSE(play->styleSheet().contains("EditPause")) << play->styleSheet().toStdString();
    EXPECT_FALSE(problem->isHidden());
    EXPECT_TRUE(problem->text().contains("PulseAudio or PipeWire")) << problem->text().toStdString();
    EXPECT_TRUE(problem->text().contains("JACK")) << problem->text().toStdString();
    EXPECT_TRUE(boxes.empty()) << "said in the window, not in a box";
    if (const QString shots = qEnvironmentVariable("BRENVA_PLAYER_SHOT"); !shots.isEmpty()) {
        player->resize(640, 480);
        QTest::qWait(300);
        player->grab().save(shots + "/player-no-sound-server.png");
    }
    // The loop mode does not try again and again.
    player->playModeAction(Player::LoopStop)->trigger();
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(play->isChecked());
    if (before)
        setenv("PULSE_SERVER", kept.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST_F(PlayerWindow, PlayModesActOnPressAndDoubleClick)
{
    makeMusic();
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    player->show();
    choose(player->playerTable(), "b tone.wav");
    QTableWidgetItem* item = player->playerTable()->currentItem();
    ASSERT_NE(item, nullptr);
    const struct {
        int mode;
        bool afterPress, afterSecondPress;
    } cases[] = {
        { Player::DoubleClick, false, false },
        { Player::PlayStop, true, false },
        { Player::PlayOnHit, true, true },
        { Player::LoopStop, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        player->playModeAction(c.mode)->trigger();
        EXPECT_EQ(player->playMode(), c.mode);
        emit player->playerTable()->itemPressed(item);
        EXPECT_EQ(player->isPlaying(), c.afterPress);
        emit player->playerTable()->itemPressed(item);
        EXPECT_EQ(player->isPlaying(), c.afterSecondPress);
        QMetaObject::invokeMethod(player.get(), "on_StopButton_pressed");
        EXPECT_FALSE(player->isPlaying());
        EXPECT_EQ(player->positionMs(), -1);
    }
    // "Double click": a double click plays from the beginning.
    player->playModeAction(Player::DoubleClick)->trigger();
    player->newPlayingSample(500);
    emit player->playerTable()->itemDoubleClicked(item);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->playButton()->isChecked());
    // "Loop - Stop": a file that ends by itself starts again while the window is shown.
    player->playModeAction(Player::LoopStop)->trigger();
    player->PlayerStopped();
    EXPECT_TRUE(player->isPlaying());
    player->hide();
    player->PlayerStopped();
    EXPECT_FALSE(player->isPlaying());
}

// A file deleted from the watched folder loses its row; two at once both go.
TEST_F(PlayerWindow, FilesDeletedWhileShownLeaveTheTable)
{
    makeMusic();
    ASSERT_TRUE(sox(music + "/d extra.wav", "1"));
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    player->show();
    choose(player->playerTable(), "b tone.wav");
    ASSERT_EQ(files(player->playerTable()).size(), 4);
    ASSERT_TRUE(QFile::remove(music + "/b tone.wav"));
    ASSERT_TRUE(QFile::remove(music + "/c news.bwf"));
    EXPECT_TRUE(waitUntil([&] { return player->playerTable()->rowCount() == 2; }))
        << files(player->playerTable()).join(", ").toStdString();
    EXPECT_EQ(files(player->playerTable()), QStringList({ "A tone.WAV", "d extra.wav" }));
    EXPECT_EQ(player->playerTable()->currentItem(), nullptr) << "no other row stands for the loaded file";
    // A new file appears with its probed length.
    ASSERT_TRUE(sox(dir.filePath("new.wav"), "4"));
    ASSERT_TRUE(QFile::rename(dir.filePath("new.wav"), music + "/e new.wav"));
    ASSERT_TRUE(waitUntil([&] { return row(player->playerTable(), "e new.wav") != nullptr; }));
    EXPECT_EQ(row(player->playerTable(), "e new.wav")->durationText(), "0:04");
    // The folder itself goes: its container goes with it.
    chosenFolder = jingles;
    QMetaObject::invokeMethod(player.get(), "on_AddContainer");
    player->containerTable()->setCurrentCell(0, 0);
    ASSERT_TRUE(QDir(music).removeRecursively());
    EXPECT_TRUE(waitUntil([&] { return containers() == QStringList { jingles }; }));
}

// A file loaded elsewhere (the live window) brings its folder in and shows its row.
TEST_F(PlayerWindow, FileLoadedElsewhereAddsItsFolder)
{
    makeMusic();
    ASSERT_TRUE(sox(jingles + "/jingle.wav", "1"));
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    EXPECT_EQ(containers(), QStringList { music });
    w->NewPlayName(jingles + "/jingle.wav");
    EXPECT_EQ(containers(), QStringList({ music, jingles }));
    EXPECT_EQ(player->playFile(), jingles + "/jingle.wav");
    ASSERT_NE(player->playerTable()->currentItem(), nullptr);
    EXPECT_EQ(Player::rowFile(player->playerTable()->currentItem()), jingles + "/jingle.wav");
    EXPECT_GT(player->lengthMs(), 900);
}

// A row's path too long for the engine is shown with the reason, not silently as unknown.
TEST_F(PlayerWindow, LongPathRowSaysWhyItCannotPlay)
{
    QString deep = dir.path();
    while (QFile::encodeName(deep).size() < 260)
        deep += QStringLiteral("/a_rather_long_folder_name");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(sox(deep + "/tone.wav", "1"));
    lib->SetRecordFile(deep, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    playerWidget* r = row(player->playerTable(), "tone.wav");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->durationText(), "?");
    EXPECT_TRUE(r->sizeLabel()->toolTip().contains("too long")) << r->sizeLabel()->toolTip().toStdString();
}

// A recording whose selection in the editor is stored as its play range plays only that
// range: its row says so rather than list the range as the file's length.
TEST_F(PlayerWindow, RowOfAFileWithAPlayRangeSaysSo)
{
    ASSERT_TRUE(sox(music + "/report.wav", "10"));
    ASSERT_TRUE(sox(music + "/whole.wav", "2"));
    PlaylistItem cut;
    cut.set_path(QFile::encodeName(music + "/report.wav").constData());
    const PlaylistPart part { 0, 48000, 48000 * 5, 0 }; // 1 s to 5 s of 10 s
    cut.set_parts(&part, 1);
    ASSERT_EQ(livelib_publish_write_parts(nullptr, &cut, 1), 0);
    lib->SetRecordFile(music, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n"));
    make();
    playerWidget* ranged = row(player->playerTable(), "report.wav");
    playerWidget* whole = row(player->playerTable(), "whole.wav");
    ASSERT_TRUE(ranged && whole);
    EXPECT_EQ(ranged->durationText(), "0:04 of 0:10");
    EXPECT_FALSE(ranged->sizeLabel()->toolTip().isEmpty());
    EXPECT_EQ(whole->durationText(), "0:02");
    EXPECT_TRUE(whole->sizeLabel()->toolTip().isEmpty()) << whole->sizeLabel()->toolTip().toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    // The counters' font is asked for on a machine where Courier is not fixed pitch.
    testsupport::ProportionalMonospace fonts;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
