// The name prompt: its three uses (plain name, recording pattern, password), what it hands back,
// where it opens, and the live window's "Record to..." asking through it.
#include "app/media/editor/editorwindow.h"
#include "app/shellmain.h"
#include "app/tools/choosename.h"
#include "controller/clivelib.h"
#include "media/recordingwriter.h"
#include "tests/common/qtwait.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace
{

// Drives the name prompt both alone and through the main window. The first tests build a prompt
// themselves, set its widgets by object name and watch its two signals: one hands back name and
// pattern, the other asks for the prompt to be hidden. The later ones start from the record button
// or the editor's Rename, fetch the main window's own prompt and check what the answer changed
// there. The widget lookup returns null for an unknown name or type, and most callers use the
// result unchecked, so renaming a widget in the prompt breaks these tests at once.
template <class T> T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QLatin1String(name));
}

// Every test gets its own main window, already through phase two. If that fails, the fatal
// assertion in SetUp keeps the test body from running.
class ChooseNameTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(showThroughPhaseTwo(main)); }
    MainWindow main { QByteArrayList { "brenva" }, shellHost() };
};

TEST_F(ChooseNameTest, PatternFormatShowsItsChoicesAndExample)
{
    choosename d(&main, "Record", "Project Name", "Morning show", "%b_%n");
    d.show();
    EXPECT_TRUE(child<QFrame>(&d, "frameFormat")->isVisible());
    EXPECT_FALSE(child<QToolButton>(&d, "buttonShowPW")->isVisible());
    EXPECT_EQ(child<QComboBox>(&d, "comboBegin")->currentText(), "None");
    EXPECT_EQ(child<QComboBox>(&d, "comboName")->currentText(), "Use Project Name");
    EXPECT_EQ(child<QComboBox>(&d, "comboEnd")->currentText(), "File Counter");
    // The pattern's underscore appears as a space in the example, and the counter is shown with
    // three digits.
    EXPECT_EQ(d.ExampleText(), "Morning show 001");
    // Index 2 of the first box stands for %s and index 1 of the second for %d. The third box still
    // holds the counter, and the parts are joined by underscores, which gives %s_%d_%n.
    child<QComboBox>(&d, "comboBegin")->setCurrentIndex(2);
    child<QComboBox>(&d, "comboName")->setCurrentIndex(1);
    EXPECT_EQ(d.Format(), "%s_%d_%n");
    // Pictures are saved just when the variable names a directory; the short wait lets the window
    // paint first.
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        d.SetComment("Construct a name for your new recordings:");
        QTest::qWait(100);
        d.grab().save(out + "/choosename-pattern.png");
    }

    choosename other(&main, "Record", "Project Name", "x", "%t %b");
    other.show();
    EXPECT_EQ(other.Format(), "%b") << "an unreadable pattern becomes the project name alone";
}

TEST_F(ChooseNameTest, OkHandsBackTheCleanedNameOnly)
{
    choosename d(&main, "Render", "Name", "", "");
    // Checked before show(), so the button's state has to be right from construction on.
    EXPECT_FALSE(child<QPushButton>(&d, "OK")->isEnabled()) << "nothing typed, nothing to accept";
    d.show();
    EXPECT_FALSE(child<QFrame>(&d, "frameFormat")->isVisible());
    QSignalSpy text(&d, &choosename::newText);
    QSignalSpy hide(&d, &choosename::hideme);
    auto* name = child<QLineEdit>(&d, "name");
    name->setText("   ");
    child<QPushButton>(&d, "OK")->click();
    EXPECT_EQ(text.count(), 0) << "a name of spaces is not handed back";
    EXPECT_EQ(hide.count(), 0);
    name->setText("  My:new*file?  ");
    child<QPushButton>(&d, "OK")->click();
    ASSERT_EQ(text.count(), 1);
    // The outer spaces are trimmed and the characters : * ? are dropped, not replaced, so
    // "My:new*file?" becomes "Mynewfile".
    EXPECT_EQ(text.at(0).at(0).toString(), "Mynewfile");
    // The prompt was opened with an empty format, yet the receiver still gets a usable pattern.
    EXPECT_EQ(text.at(0).at(1).toString(), "%b_%n");
    EXPECT_EQ(hide.count(), 1);

    // Closing the shown prompt asks the main window to hide it instead.
    d.close();
    // Nothing here is connected to the hide signal, so the prompt stays visible and the count goes
    // from 1 to 2. Hiding is left to whoever owns the prompt.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(hide.count(), 2);
}

TEST_F(ChooseNameTest, PasswordFormatHidesTheTextUnlessTheEyeIsHeld)
{
    choosename d(&main, "Backup data", "Password", "", "pw");
    d.show();
    auto* name = child<QLineEdit>(&d, "name");
    auto* eye = child<QToolButton>(&d, "buttonShowPW");
    EXPECT_FALSE(child<QFrame>(&d, "frameFormat")->isVisible());
    EXPECT_TRUE(eye->isVisible());
    EXPECT_EQ(name->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QPushButton>(&d, "OK")->isEnabled()) << "an older backup is restored without a password";
    EXPECT_FALSE(eye->icon().isNull());
    name->setText("secret");
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        d.SetComment("Enter an unique password for encrypting the data.");
        QTest::qWait(100);
        d.grab().save(out + "/choosename-password.png");
    }
    // Press and release are sent separately, because the text is readable just while the button is
    // down; a click would end in the hidden state again.
    QTest::mousePress(eye, Qt::LeftButton);
    EXPECT_EQ(name->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(eye, Qt::LeftButton);
    EXPECT_EQ(name->echoMode(), QLineEdit::Password);
    // "pw" selects how the prompt looks and is not a pattern itself, so Format() answers with the
    // default one.
    EXPECT_EQ(d.Format(), "%b_%n");
}

TEST_F(ChooseNameTest, OpensNoHigherThanTwentyPixels)
{
    main.settings()->setValue("Geometry/ChooseName", QRect(100, 5, 384, 349));
    choosename d(&main, "t", "l", "n", "");
    d.show();
    EXPECT_EQ(d.geometry().top(), 20);
    // The bottom edge stays where it was: the top moves down by 15, from 5 to 20, and the height
    // shrinks by the same 15, from 349 to 334.
    EXPECT_EQ(d.geometry().height(), 349 - 15);
    d.hide();
    // Hiding stores the corrected rectangle, so the next opening no longer needs the shift.
    EXPECT_EQ(main.settings()->value("Geometry/ChooseName").toRect(), d.geometry());
}

TEST_F(ChooseNameTest, RecordToAsksTheNameThroughThePromptAndRecordsToIt)
{
    QTemporaryDir dir;
    StudioWindow* studio = main.liveWindow()->studio();
    // The folder is moved into the temporary directory, which also gives the file name check at
    // the end a known prefix.
    studio->setRecordFolder(dir.filePath("rec"));
    auto* recordTo = main.liveWindow()->widget()->findChild<QPushButton*>("RecordFile");
    ASSERT_NE(recordTo, nullptr);
    ASSERT_TRUE(recordTo->isEnabled());
    recordTo->click();
    choosename* prompt = main.chooseNameDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(child<QFrame>(prompt, "frameFormat")->isVisible()) << "the recording name has its pattern";
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        QTest::qWait(100);
        prompt->grab().save(out + "/choosename-record-to.png");
    }
    child<QLineEdit>(prompt, "name")->setText("Interview: part/2");
    // Just the first part of the pattern is changed, to %s; name and counter keep their defaults,
    // hence %s_%b_%n below.
    child<QComboBox>(prompt, "comboBegin")->setCurrentIndex(2);
    child<QPushButton>(prompt, "OK")->click();
    // The colon and the slash are dropped and the space stays, so "Interview: part/2" arrives as
    // "Interview part2".
    ASSERT_SOON_EQ(main.lib()->recordBaseName(), QString("Interview part2"), 5000);
    ASSERT_SOON(!prompt->isVisible(), 5000);
    EXPECT_EQ(main.lib()->recordPattern(), "%s_%b_%n");
    EXPECT_EQ(main.settings()->value("Files/Record").toString(), "Interview part2");
    EXPECT_EQ(main.settings()->value("Files/RecordFormat").toString(), "%s_%b_%n");
    // The next recording's file carries the name and lies in the recording folder.
    const QString next = RecordingWriter::BuildFileName(main.lib()->recordFolder(), main.lib()->recordBaseName(),
        main.lib()->recordCounter(), main.lib()->recordPattern(), QDateTime::currentDateTime());
    EXPECT_TRUE(next.startsWith(dir.filePath("rec") + "/")) << next.toStdString();
    EXPECT_TRUE(next.contains("Interview part2")) << next.toStdString();
}

// Enter in the name field is Ok, in every prompt of the editor (Create playlist, Render, ...).
TEST_F(ChooseNameTest, EnterInTheNameFieldPressesOk)
{
    // Runs once with the plain prompt and once with the pattern prompt, since the extra boxes of
    // the latter must not take the Enter key away from Ok.
    for (const QString& format : { QString(), QStringLiteral("%b_%n") }) {
        choosename d(&main, "Render", "Name", "take_final", format);
        d.show();
        // Some platforms do not activate test windows; a visible prompt is enough, as the key goes
        // straight to the name field.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d) || d.isVisible());
        QSignalSpy text(&d, &choosename::newText);
        auto* name = child<QLineEdit>(&d, "name");
        name->setFocus();
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_SOON(text.count() == 1, 5000);
        EXPECT_EQ(text.at(0).at(0).toString(), "take_final");
    }
}

// The editor's Rename asks through the same prompt; the answer renames the file in its folder.
TEST_F(ChooseNameTest, EditorRenameAsksThroughThePrompt)
{
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav");
    {
        // A short mono 16-bit WAV.
        QByteArray data(1600, '\0');
        // Writes the low n bytes of v with the lowest first, as WAV headers need: le(8000, 4)
        // gives 40 1F 00 00.
        auto le = [](uint32_t v, int n) {
            QByteArray b;
            for (int i = 0; i < n; ++i)
                b += char((v >> (8 * i)) & 0xFF);
            return b;
        };
        // The fields after the chunk size 16 are PCM, one channel, 8000 samples a second, 16000
        // bytes a second, 2 bytes a frame and 16 bits. The 1600 data bytes are thus 800 samples,
        // or 0.1 seconds.
        const QByteArray body = QByteArray("WAVEfmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4)
            + le(2, 2) + le(16, 2) + QByteArray("data") + le(uint32_t(data.size()), 4) + data;
        // The file object ends with this block, so the header and data are written out before the
        // editor opens the take.
        QFile f(take);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("RIFF") + le(uint32_t(body.size()), 4) + body);
    }
    main.AddEditor();
    Edit* edit = main.editor();
    ASSERT_NE(edit, nullptr);
    edit->newfileselected(take, 0);
    ASSERT_EQ(edit->currentFile(), take);
    edit->actions().rename->trigger();
    choosename* prompt = main.chooseNameDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->Name(), "take");
    // A name that tries to climb out of the folder. The slash is dropped and the dots stay, so the
    // result is "..final.wav" beside the old file, and the last check makes sure that nothing
    // appeared one folder up.
    child<QLineEdit>(prompt, "name")->setText("../final");
    child<QPushButton>(prompt, "OK")->click();
    // The prompt cleans the name; the file keeps its folder and suffix.
    ASSERT_SOON(QFileInfo::exists(dir.filePath("..final.wav")), 5000);
    EXPECT_FALSE(QFileInfo::exists(take));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).absolutePath() + "/final.wav"));
    main.HideEditor();
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
