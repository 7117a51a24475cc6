// The editor from the main window's File menu: the entry is on, it makes the editor with the
// controller's play file and the options' publish entries, a second trigger only shows it, and
// the editor's Done deletes it (and its scratch folder) through the queued hide request. A
// recording's companion video shows in the editor's own preview. With BRENVA_EDITOR_SHOT set,
// the editor showing the video is saved there as a picture.

#include "app/main/videopreviewlink.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "app/shellmain.h"
#include "controller/clivelib.h"
#include "media/editor/editortestfiles.h"
#include "video/previewwindow.h"
#include "video/videoview.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>

namespace
{

TEST(EditorFromMainWindow, MenuEntryMakesShowsAndDeletesTheEditor)
{
    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    w.settings()->setValue("Upload/FTP/On", true);
    QAction* entry = w.findChild<QAction*>("actionAudio_Editor");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());

    entry->trigger();
    QPointer<Edit> edit = w.editor();
    ASSERT_FALSE(edit.isNull());
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->parent(), &w);
    EXPECT_TRUE(edit->actions().ftp->isVisible());
    EXPECT_FALSE(edit->actions().aft->isVisible());
    const QString scratch = edit->scratchFolder();
    EXPECT_TRUE(QDir(scratch).exists());

    entry->trigger();
    EXPECT_EQ(w.editor(), edit.data());

    edit->on_DoneAction();
    EXPECT_FALSE(edit.isNull()); // the hide request is queued: the signal returns first
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
    EXPECT_EQ(w.editor(), nullptr);
    EXPECT_FALSE(QDir(scratch).exists());
}

// The Edit menu shows Revert with the key Esc. In the program (its key commands watch every key)
// the key does what the entry does, and the editor stays open, also with nothing to revert.
TEST(EditorFromMainWindow, EscapeRevertsAsTheEditMenuShows)
{
    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    w.settings()->setValue("Options/onLeavingEditor", 1);
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(editortest::write(take, editortest::monoWav(16000, [](int i) { return uint16_t(i - 8000); })));
    const QByteArray original = editortest::read(take);
    w.findChild<QAction*>("actionAudio_Editor")->trigger();
    QPointer<Edit> edit = w.editor();
    ASSERT_FALSE(edit.isNull());
    edit->SetFolder(dir.path());
    edit->newfileselected(take, 0);
    ASSERT_NE(edit->currentItem(), nullptr);
    edit->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.data()));
    const PlaylistPart part { 0, 4000, 12000, 0 };
    edit->currentItem()->set_parts(&part, 1);
    edit->actions().crop->trigger();
    ASSERT_NE(editortest::read(take), original);
    ASSERT_TRUE(edit->actions().revert->isVisible());
    EXPECT_EQ(edit->actions().revert->shortcut(), QKeySequence(Qt::Key_Escape));

    edit->fileView()->setFocus();
    QTest::keyClick(edit->fileView(), Qt::Key_Escape);
    EXPECT_EQ(editortest::read(take), original);
    QApplication::processEvents();
    ASSERT_FALSE(edit.isNull());
    EXPECT_TRUE(edit->isVisible()) << "Esc reverts; it does not close the editor";
    QTest::keyClick(edit->fileView(), Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_FALSE(edit.isNull());
    EXPECT_TRUE(edit->isVisible()) << "with nothing to revert Esc does nothing";
    EXPECT_EQ(editortest::read(take), original);
    edit->on_DoneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
}

// The keys the user presses go where the window system sends them: the active window's focus.
void pressInActiveWindow(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
}

// Every edit hands the file over to the live window, which asked the main window to come forward:
// Ctrl+Z straight after Ctrl+X then reached the main window and undid nothing.
TEST(EditorFromMainWindow, KeepsTheKeyboardThroughACutAndAnUndo)
{
    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    w.settings()->setValue("Options/onLeavingEditor", 1); // Done saves without asking
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(editortest::write(take, editortest::monoWav(16000, [](int i) { return uint16_t(i - 8000); })));
    const QByteArray original = editortest::read(take);
    w.findChild<QAction*>("actionAudio_Editor")->trigger();
    QPointer<Edit> edit = w.editor();
    ASSERT_FALSE(edit.isNull());
    edit->SetFolder(dir.path());
    edit->newfileselected(take, 0);
    ASSERT_NE(edit->currentItem(), nullptr);
    edit->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.data()));
    edit->fileView()->setFocus();
    // Queued hand-overs of the load run before the first key.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), edit.data()) << "a file load took the keyboard";

    const PlaylistPart part { 0, 4000, 12000, 0 };
    edit->currentItem()->set_parts(&part, 1);
    pressInActiveWindow(Qt::Key_X, Qt::ControlModifier);
    ASSERT_NE(editortest::read(take), original) << "Ctrl+X did not cut";
    // The hand-over of the edited file to the live window is queued: let it run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), edit.data()) << "the cut gave the keyboard to another window";

    pressInActiveWindow(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(editortest::read(take) == original) << "Ctrl+Z after Ctrl+X did not undo the cut";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), edit.data());

    edit->on_DoneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
}

bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
        QStringList { QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-y") }
            + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// How many colours a picture has (a test pattern has many, an empty view one).
int colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// How far two pictures differ: the mean of the channels' absolute differences (0 to 255), the
// second scaled to the first.
double difference(const QImage& shown, const QImage& reference)
{
    if (shown.isNull() || reference.isNull())
        return 255;
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.scaled(a.size()).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// A recording with a companion video (ffmpeg's test pattern in H.264): its pictures are drawn
// in the editor's own preview, not in a window of the main window's, and the picture at the
// cursor is the file's. The faults guarded: the receiver kept drawing into the editor's view
// after the editor was deleted (leaving does not stop it during a call; here the editor goes
// while pictures still flow), a picture of several slices at 0 s never showed, and a seek that
// fed the decoder more units than its queue holds lost some and showed a broken picture.
TEST(EditorFromMainWindow, CompanionVideoShowsInTheEditorAndItsPicturesStopBeforeItGoes)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("Interview.wav"));
    ASSERT_TRUE(ffmpeg({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=4", "-ac", "2", "-c:a", "pcm_s16le", wav }));
    // As a live encoder sends it: no B-frames, several slices a picture.
    ASSERT_TRUE(ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:d=4", "-c:v", "libx264", "-profile:v",
        "baseline", "-tune", "zerolatency", "-pix_fmt", "yuv420p", dir.filePath(QStringLiteral("Interview.mp4")) }));

    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    ASSERT_EQ(w.lib()->setPlayFile(wav), 0);
    w.findChild<QAction*>("actionAudio_Editor")->trigger();
    QPointer<Edit> edit = w.editor();
    ASSERT_FALSE(edit.isNull());
    ASSERT_TRUE(edit->hasVideo());
    VideoView* view = edit->preview()->view();

    // The editor shows the picture at its cursor as soon as it is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return colours(view->item()->image()) > 8; }, 20000));
    EXPECT_EQ(w.videoLink()->attached(), view);
    EXPECT_EQ(w.videoLink()->window(), nullptr) << "the pictures went to a window of their own";
    EXPECT_TRUE(edit->preview()->isVisible());
    EXPECT_EQ(view->videoSize(), QSize(320, 240));

    // The cursor at 1.5 s shows picture 37, decoded from the key frame at 0 through all the
    // slices of the pictures before it (more units than the decoder's queue holds).
    const QString reference = dir.filePath(QStringLiteral("37.png"));
    ASSERT_TRUE(ffmpeg({ "-i", dir.filePath(QStringLiteral("Interview.mp4")), "-vf", "select=eq(n\\,37)", "-frames:v",
        "1", reference }));
    const QImage expected(reference);
    ASSERT_FALSE(expected.isNull());
    edit->envelope()->SetCursorMs(1500);
    edit->Envelope_NewTime();
    EXPECT_TRUE(QTest::qWaitFor([&] { return difference(view->item()->image(), expected) < 8; }, 10000))
        << "differs by " << difference(view->item()->image(), expected);
    const QString shot = qEnvironmentVariable("BRENVA_EDITOR_SHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(500);
        edit->grab().save(shot);
    }

    // Pictures flow: the video is shown at one position after the other.
    QTimer seeks;
    qlonglong at = 0;
    QObject::connect(&seeks, &QTimer::timeout, w.lib(), [&] {
        at = (at + 160) % 4000;
        w.lib()->PlayShow(at);
    });
    seeks.start(5);
    const qint64 first = view->item()->image().cacheKey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->item()->image().cacheKey() != first; }, 10000));

    // Deleted as the main window deletes it, without leaving first.
    emit edit->hideme();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
    EXPECT_EQ(w.videoLink()->attached(), nullptr);
    QTest::qWait(500); // the decoder goes on; nothing of its reaches the editor's memory
    EXPECT_EQ(w.videoLink()->window(), nullptr);

    // Without the editor the pictures go to the main window's own preview window; closed by
    // the user, it loses them before it goes.
    seeks.stop();
    w.lib()->PlayShow(-1);
    seeks.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.videoLink()->window() != nullptr; }, 5000));
    QPointer<PreviewWindow> own = w.videoLink()->window();
    EXPECT_EQ(w.videoLink()->attached(), own->view());
    ASSERT_TRUE(QTest::qWaitFor([&] { return colours(own->view()->item()->image()) > 8; }, 10000));
    own->close();
    EXPECT_EQ(w.videoLink()->attached(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return own.isNull(); }, 5000));
    QTest::qWait(300);
    seeks.stop();
    w.lib()->PlayShow(-1);
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
