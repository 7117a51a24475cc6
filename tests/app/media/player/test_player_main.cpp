// The player and the import dialog inside the whole main window: the menu entry opens the
// player, the key filter reaches it, and a sound file dropped on the main window reaches the
// import dialog, whose import becomes the live window's play file.

#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/main/windowhelpers.h"
#include "app/media/import/importfile.h"
#include "app/media/player/player.h"
#include "app/media/player/playerwidget.h"
#include "app/shellmain.h"
#include "app/tools/keydispatch.h"
#include "app/tools/toolwindows.h"
#include "controller/clivelib.h"
#include "platform/testpeer.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "common/qtprint.h"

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

struct Seen {
    bool ran = false;
    QString title, label, file;
    bool import = false, story = false, notes = false, web = false, cancel = false;
};

class PlayerInMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        recordings = dir.filePath(QStringLiteral("Recordings"));
        QDir().mkpath(recordings);
        w->settings()->setValue(QStringLiteral("Options/DefaultRecordingFolder"), recordings);
        ASSERT_EQ(w->lib()->SetRecordFile(recordings, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    }
    void TearDown() override
    {
        ImportFile::setRunner({});
        w.reset();
    }
    // Drops urls on the main window as a file manager would.
    void drop(const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &dropped);
    }
    // The dialog is looked at and answered by pressing the named button (empty: Escape).
    void answerWith(Seen& seen, const char* button)
    {
        ImportFile::setRunner([&seen, button](ImportFile& d) {
            seen.ran = true;
            seen.title = d.windowTitle();
            seen.label = d.questionLabel()->text();
            seen.file = d.fileLabel()->text();
            seen.import = !d.importButton()->isHidden();
            seen.story = !d.storyButton()->isHidden();
            seen.notes = !d.notesButton()->isHidden();
            seen.web = !d.webViewButton()->isHidden();
            seen.cancel = !d.cancelButton()->isHidden();
            if (QString::fromLatin1(button).isEmpty()) {
                d.reject();
                return d.result();
            }
            d.findChild<QPushButton*>(QString::fromLatin1(button))->click();
            return d.result();
        });
    }

    QTemporaryDir dir;
    QString recordings;
    std::unique_ptr<MainWindow> w;
};

TEST_F(PlayerInMain, DroppedWavReachesTheImportDialogAndBecomesThePlayFile)
{
    const QString wav = dir.filePath(QStringLiteral("TAKE 1.wav"));
    ASSERT_TRUE(sox(wav, "1"));
    Seen seen;
    answerWith(seen, "pushButton_PLAYEDIT");
    drop({ QUrl::fromLocalFile(wav) });
    ASSERT_TRUE(seen.ran) << "the drop did not reach the import dialog";
    EXPECT_EQ(seen.title, "Audio file import");
    EXPECT_EQ(seen.label, "What do you want to do ?");
    EXPECT_EQ(seen.file, "TAKE 1.wav");
    EXPECT_TRUE(seen.import);
    EXPECT_FALSE(seen.story || seen.notes || seen.web);
    EXPECT_TRUE(seen.cancel);
    // Imported into the recordings and loaded into the live window.
    const QString played = w->lib()->playFile();
    EXPECT_TRUE(played.startsWith(recordings)) << played.toStdString();
    EXPECT_TRUE(QFileInfo(played).isFile());
}

// A dropped file whose name a recording already has: the old recording is renamed, not lost,
// and the user is told its new name; a name not taken yet imports without a word.
TEST_F(PlayerInMain, DroppedFileOfATakenNameSaysWhereTheOldRecordingWent)
{
    QStringList boxes;
    setMessageBoxRunner([&boxes](QMessageBox& box) {
        boxes << box.windowTitle() + "|" + box.text();
        return int(QMessageBox::Ok);
    });
    struct Restore {
        ~Restore() { setMessageBoxRunner({}); }
    } restore;
    const QString wav = dir.filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(sox(wav, "1"));
    Seen seen;
    answerWith(seen, "pushButton_PLAYEDIT");
    for (const bool taken : { false, true }) {
        SCOPED_TRACE(taken ? "name taken" : "new name");
        boxes.clear();
        drop({ QUrl::fromLocalFile(wav) });
        ASSERT_TRUE(seen.ran);
        const QStringList backups = QDir(recordings).entryList({ QStringLiteral("take_Backup_*.wav") });
        ASSERT_EQ(backups.size(), taken ? 1 : 0);
        if (!taken) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes.first().contains(backups.first())) << boxes.first().toStdString();
        EXPECT_TRUE(boxes.first().contains("take.wav")) << boxes.first().toStdString();
    }
}

TEST_F(PlayerInMain, DroppedTextOffersOnlyCancelUnlessStoryIsOn)
{
    const QString txt = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("words");
    f.close();
    Seen seen;
    answerWith(seen, "");
    drop({ QUrl::fromLocalFile(txt) });
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.title, "File import");
    EXPECT_EQ(seen.label, "File format is not supported");
    EXPECT_FALSE(seen.import || seen.story || seen.notes || seen.web);
    EXPECT_TRUE(seen.cancel);

    // With "Options/STORY" the FT button answers 2 with the file's own path.
    ImportFile d(w->lib(), w.get());
    ImportFile::setRunner([](ImportFile& dlg) {
        dlg.storyButton()->click();
        return dlg.result();
    });
    EXPECT_EQ(d.Choose(txt, recordings, true), 2);
    EXPECT_EQ(d.resultPath, QFileInfo(txt).absoluteFilePath());
    // Cancel clears the path; Escape keeps the folder.
    ImportFile::setRunner([](ImportFile& dlg) {
        dlg.cancelButton()->click();
        return dlg.result();
    });
    EXPECT_EQ(d.Choose(txt, recordings, false), 0);
    EXPECT_TRUE(d.resultPath.isEmpty());
    ImportFile::setRunner([](ImportFile& dlg) {
        dlg.reject();
        return dlg.result();
    });
    EXPECT_EQ(d.Choose(txt, recordings, false), 0);
    EXPECT_EQ(d.resultPath, recordings);
}

TEST_F(PlayerInMain, ImportDialogGeometryAndLabelFont)
{
    w->settings()->setValue(QStringLiteral("Geometry/ImportFile"), QRect(100, 5, 356, 462));
    ImportFile d(w->lib(), w.get());
    EXPECT_EQ(d.windowRect().top(), 20);
    EXPECT_EQ(d.windowRect().bottom(), QRect(100, 5, 356, 462).bottom());
    // A name twice as wide as its label in a 14 px font comes down to 7 px; four times too.
    QLabel label(QStringLiteral("a name that is much wider than the label"));
    QFont font = label.font();
    font.setPixelSize(14);
    label.setFont(font);
    label.show();
    const int w14 = QFontMetrics(font).horizontalAdvance(label.text());
    for (int divisor : { 2, 4 }) {
        label.setStyleSheet(QString());
        label.resize(w14 / divisor, 20);
        ImportFile::fitLabelFont(&label);
        EXPECT_EQ(label.styleSheet(), "QLabel{font: normal 7px; } ") << divisor;
    }
    // A font in points is left alone.
    font.setPointSize(12);
    label.setFont(font);
    label.setStyleSheet(QString());
    ImportFile::fitLabelFont(&label);
    EXPECT_TRUE(label.styleSheet().isEmpty());
}

TEST_F(PlayerInMain, MenuOpensThePlayerAndTheKeyFilterReachesIt)
{
    ASSERT_TRUE(sox(recordings + "/one.wav", "1"));
    ASSERT_TRUE(sox(recordings + "/two.wav", "1"));
    auto* entry = w->menuActions().player;
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    entry->trigger();
    Player* p = w->player();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->playerTable()->rowCount(), 2);
    p->playerTable()->setCurrentCell(0, 0);
    EXPECT_EQ(w->lib()->playFile(), recordings + "/one.wav");
    EXPECT_TRUE(p->isVisible()) << "a file chosen in the player leaves it in front";

    // The media "next" key is bound to "Next" for the player: the filter hands it over while the
    // player is the active window.
    KeyCommandDispatcher* keys = w->tools()->keyDispatcher();
    keys->setActiveWindowProbe([p] { return p; });
    QKeyEvent down(QEvent::ShortcutOverride, Qt::Key_MediaNext, Qt::NoModifier);
    QApplication::sendEvent(p->playerTable(), &down);
    EXPECT_TRUE(down.isAccepted());
    EXPECT_EQ(w->lib()->playFile(), recordings + "/two.wav");

    // Closing only hides; the next show finds the same window on the controller's file.
    p->close();
    QApplication::processEvents();
    EXPECT_FALSE(p->isVisible());
    entry->trigger();
    EXPECT_EQ(w->player(), p);
    EXPECT_EQ(p->playFile(), recordings + "/two.wav");
    keys->setActiveWindowProbe({});
}

// "Set Shortkey" in the program: Escape, pressed and released in the field as the keyboard
// sends it (with the main window's key filter watching), closes the field with the key it had;
// the key after it is no shortkey.
TEST_F(PlayerInMain, EscapeCancelsSetShortkey)
{
    ASSERT_TRUE(sox(recordings + "/one.wav", "1"));
    w->menuActions().player->trigger();
    Player* p = w->player();
    ASSERT_NE(p, nullptr);
    p->newfileselected(recordings + "/one.wav", 0); // its folder, whatever an earlier test left
    playerWidget* row = nullptr;
    for (int r = 0; r < p->playerTable()->rowCount(); ++r)
        if (Player::rowFile(p->playerTable()->item(r, 0)) == recordings + "/one.wav")
            row = rowWidget(p->playerTable()->item(r, 0));
    ASSERT_NE(row, nullptr);
    row->setShortkey(QStringLiteral("F5"));
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p));

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shortkey;
    } escapes[] = { { Qt::Key_Escape, Qt::NoModifier, "F5" }, { Qt::Key_F7, Qt::NoModifier, "F7" },
        { Qt::Key_Escape, Qt::NoModifier, "F7" } };
    for (const auto& e : escapes) {
        SCOPED_TRACE(e.shortkey);
        row->editShortkey(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == row->lineEdit(); }, 5000));
        QTest::keyClick(QApplication::focusWidget(), e.key, e.modifiers);
        EXPECT_TRUE(row->lineEdit()->isHidden()) << "the field stays open";
        EXPECT_EQ(row->shortkey().toStdString(), e.shortkey);
        EXPECT_EQ(row->keyLabel()->text().toStdString(), e.shortkey);
        // The next key goes to the window, not into the field.
        QWidget* next = QApplication::focusWidget() ? QApplication::focusWidget() : p;
        QTest::keyClick(next, Qt::Key_F9);
        EXPECT_EQ(row->shortkey().toStdString(), e.shortkey) << "the key after it was taken";
    }
    EXPECT_TRUE(p->isVisible()) << "Escape does not close the player";
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
