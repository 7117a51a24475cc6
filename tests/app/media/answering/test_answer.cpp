// The answering machine's window on the live window and the real controller (recording engine
// facade), wired as the main window wires it: greetings that survive a change of language,
// rows that are the sound-file player's rows (messages made by sox), the import that refuses
// what the player would refuse and says why, the maximum time field, and the ON button's
// effect on the live window. With BRENVA_ANSWER_SHOT set, the shown window is also saved there
// as a picture.

#include "app/livewindowtest.h"
#include "app/main/answerwiring.h"
#include "app/media/answering/answer.h"
#include "app/media/player/playerwidget.h"
#include "common/monofonts.h"
#include "common/qtwait.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "media/answering/greetingfiles.h"
#include "media/player/playerstore.h"
#include "media/recordingwriter.h"
#include "platform/testpeer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// A caller's message as a sox tone of the given length.
bool soxMessage(const QString& wav, const char* seconds)
{
    return testpeer::run({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav.toStdString(), "synth", seconds,
                             "sine", "440", "vol", "0.25" },
               20)
        == 0;
}

// German names for the window's texts, as a translation file would give them.
class GermanAnswer : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) != "Answer")
            return QString();
        const QByteArray s(source);
        if (s == "1-Start message")
            return QStringLiteral("1-Ansage");
        if (s == "2-Beep")
            return QStringLiteral("2-Piepton");
        if (s == "3-End message")
            return QStringLiteral("3-Schlussansage");
        if (s == "Answering Machine")
            return QStringLiteral("Anrufbeantworter");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class AnswerWindow : public livetest::LiveWindowTest
{
protected:
    void SetUp() override
    {
        LiveWindowTest::SetUp();
        greetingsDir = dir.filePath(QStringLiteral("Greetings"));
        messagesDir = dir.filePath(QStringLiteral("Messages"));
        Answer::setBoxRunner([this](QMessageBox& box) {
            boxes.push_back({ box.windowTitle(), box.text(), box.icon(), box.textFormat() });
            return answer;
        });
    }
    void TearDown() override
    {
        window.reset();
        Answer::setBoxRunner({});
        LiveWindowTest::TearDown();
    }
    // The user's own greetings in the folder, a recorded start message and a jingle; their bytes.
    QByteArray writeOwnGreetings() const
    {
        QDir().mkpath(greetingsDir);
        const QByteArray own = builtInSound(GreetingFiles::Beep) + QByteArray(4, 'x');
        writeAll(GreetingFiles(greetingsDir).path(GreetingFiles::StartMessage), own);
        writeAll(greetingsDir + "/Jingle.wav", own);
        return own;
    }
    void make()
    {
        window = std::make_unique<Answer>(lib.get(), nullptr, greetingsDir, messagesDir);
        wireAnswerMachine(window.get(), lib.get(), w);
        window->PrepareShow();
    }
    QStringList rowTexts() const
    {
        QStringList out;
        for (int r = 0; r < window->greetingsTable()->rowCount(); ++r)
            out << window->greetingsTable()->item(r, 0)->text();
        return out;
    }
    int rowOf(const QString& file) const
    {
        for (int r = 0; r < window->greetingsTable()->rowCount(); ++r)
            if (Answer::rowFile(window->greetingsTable()->item(r, 0)) == QFileInfo(file).absoluteFilePath())
                return r;
        return -1;
    }
    // The row widget of file in table; null when the file has no row.
    static playerWidget* row(QTableWidget* table, const QString& file)
    {
        for (int r = 0; r < table->rowCount(); ++r)
            if (playerWidget* w = rowWidget(table->item(r, 0));
                w && w->filePath() == QFileInfo(file).absoluteFilePath())
                return w;
        return nullptr;
    }
    // Two messages of the lengths 1:05 and 0:03.
    void makeMessages()
    {
        QDir().mkpath(messagesDir);
        ASSERT_TRUE(soxMessage(longMessage(), "65"));
        ASSERT_TRUE(soxMessage(shortMessage(), "3"));
    }
    QString longMessage() const { return messagesDir + QStringLiteral("/2026-12-17 08-00-00 Message.wav"); }
    QString shortMessage() const { return messagesDir + QStringLiteral("/2026-12-17 09-30-00 Message.wav"); }
    void showWide()
    {
        window->resize(700, 523);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QString greetingsDir, messagesDir;
    std::unique_ptr<Answer> window;
};

// The fault this guards against: names translated into file names, and a folder without the
// start message of the new language wiped of every greeting.
TEST_F(AnswerWindow, LanguageSwitchLeavesRecordedGreetingsInPlace)
{
    const GreetingFiles g(greetingsDir);
    const QByteArray own = writeOwnGreetings();
    make();
    EXPECT_EQ(rowTexts(), QStringList({ "1-Start message.wav", "2-Beep.wav", "3-End message.wav", "Jingle.wav" }));

    GermanAnswer german;
    QCoreApplication::installTranslator(&german);
    window->Retranslate();
    window->loadGreetings();
    QCoreApplication::removeTranslator(&german);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Anrufbeantworter"));
    // The built-in sounds are named in the language; the files stay as they are on disk.
    EXPECT_EQ(rowTexts(), QStringList({ "1-Ansage.wav", "2-Piepton.wav", "3-Schlussansage.wav", "Jingle.wav" }));
    const QStringList files = { g.path(GreetingFiles::StartMessage), g.path(GreetingFiles::Beep),
        g.path(GreetingFiles::EndMessage), greetingsDir + "/Jingle.wav" };
    // The row widgets show what the items sort by.
    for (int r = 0; r < window->greetingsTable()->rowCount(); ++r) {
        const playerWidget* shown = rowWidget(window->greetingsTable()->item(r, 0));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->alias(), rowTexts()[r]);
        EXPECT_EQ(shown->filePath(), QFileInfo(files[r]).absoluteFilePath());
    }
    EXPECT_EQ(readAll(g.path(GreetingFiles::StartMessage)), own);
    EXPECT_EQ(readAll(greetingsDir + "/Jingle.wav"), own);
    EXPECT_EQ(QDir(greetingsDir).entryList(QDir::Files).size(), 4);
    // The sequence still plays the user's start message.
    EXPECT_EQ(rowOf(g.path(GreetingFiles::StartMessage)), 0);
    EXPECT_EQ(QFileInfo(window->greetings().path(GreetingFiles::StartMessage)).absoluteFilePath(),
        QFileInfo(g.path(GreetingFiles::StartMessage)).absoluteFilePath());
}

// Both tables hold the sound-file player's rows, without its menu: a row shows its file by
// name and, once the controller holds the file, its length; nothing is stored per file.
TEST_F(AnswerWindow, RowsAreSoundFileRowsWithTheFileNameAndTheLoadedLength)
{
    makeMessages();
    make();
    showWide();
    GreetingFiles g(greetingsDir);
    struct Case {
        QTableWidget* table;
        QStringList files;
    };
    const Case cases[] = {
        { window->greetingsTable(),
            { g.path(GreetingFiles::StartMessage), g.path(GreetingFiles::Beep), g.path(GreetingFiles::EndMessage) } },
        { window->messageTable(), { longMessage(), shortMessage() } },
    };
    PlayerStore store(&*settings);
    for (const Case& c : cases) {
        ASSERT_EQ(c.table->rowCount(), c.files.size());
        for (int r = 0; r < c.files.size(); ++r) {
            const QString name = QFileInfo(c.files[r]).fileName();
            SCOPED_TRACE(name.toStdString());
            QTableWidgetItem* item = c.table->item(r, 0);
            ASSERT_EQ(item->type(), playerWidgetItem::kType);
            playerWidget* w = rowWidget(item);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(c.table->cellWidget(r, 0), w);
            EXPECT_EQ(w->filePath(), QFileInfo(c.files[r]).absoluteFilePath());
            EXPECT_EQ(Answer::rowFile(item), w->filePath());
            EXPECT_EQ(item->text(), name);
            ASSERT_SOON_EQ(w->nameLabel()->text(), name, 5000);
            EXPECT_FALSE(w->hasMenu());
            EXPECT_TRUE(w->sizeLabel()->text().isEmpty()) << "not probed before it is loaded";
        }
    }

    // Choosing a row loads its file; the controller's length then shows on that row.
    const struct {
        QString file;
        const char* length;
    } loads[] = {
        { longMessage(), "1:05" },
        { shortMessage(), "0:03" },
        { g.path(GreetingFiles::StartMessage), "0:04" },
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.file.toStdString());
        QTableWidget* table = l.file.startsWith(messagesDir) ? window->messageTable() : window->greetingsTable();
        playerWidget* w = row(table, l.file);
        ASSERT_NE(w, nullptr);
        for (int r = 0; r < table->rowCount(); ++r)
            if (rowWidget(table->item(r, 0)) == w)
                table->setCurrentCell(r, 0);
        EXPECT_EQ(lib->playFile(), l.file);
        EXPECT_EQ(window->currentFile(), w->filePath());
        EXPECT_EQ(w->sizeLabel()->text(), QString::fromLatin1(l.length));
    }
    for (const QString& f : { longMessage(), g.path(GreetingFiles::StartMessage) })
        EXPECT_FALSE(store.fileValues(QFileInfo(f).absoluteFilePath()).stored) << f.toStdString();

    // A sound put into the greetings folder while the window is open: a row of its own there.
    const QString jingle = greetingsDir + QStringLiteral("/Jingle.wav");
    ASSERT_TRUE(QFile::copy(shortMessage(), jingle));
    ASSERT_SOON(row(window->greetingsTable(), jingle) != nullptr, 10000);
    EXPECT_EQ(row(window->greetingsTable(), jingle)->alias(), QStringLiteral("Jingle.wav"));
    EXPECT_EQ(row(window->messageTable(), jingle), nullptr);
    EXPECT_EQ(window->messageTable()->rowCount(), 2);
}

// Clicks on the row widgets act as on the table: a click selects and loads, the row's icon
// plays from the start, and a deleted message takes its row widget with it.
TEST_F(AnswerWindow, PlaySelectAndDeleteThroughTheRowWidgets)
{
    makeMessages();
    make();
    showWide();
    auto* deleteButton = window->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    auto* importButton = window->findChild<QToolButton*>(QStringLiteral("toolImport"));
    auto* stopButton = window->findChild<QPushButton*>(QStringLiteral("StopButton"));
    ASSERT_TRUE(deleteButton && importButton && stopButton);

    playerWidget* shortRow = row(window->messageTable(), shortMessage());
    ASSERT_NE(shortRow, nullptr);
    QTest::mouseClick(shortRow->nameLabel(), Qt::LeftButton);
    ASSERT_NE(window->messageTable()->currentItem(), nullptr);
    EXPECT_EQ(rowWidget(window->messageTable()->currentItem()), shortRow);
    EXPECT_EQ(lib->playFile(), shortMessage());
    EXPECT_TRUE(deleteButton->isEnabled());
    EXPECT_FALSE(importButton->isEnabled());
    EXPECT_FALSE(window->isPlaying());

    // The icon of another row: that row becomes current and plays from its start.
    playerWidget* longRow = row(window->messageTable(), longMessage());
    ASSERT_NE(longRow, nullptr);
    QTest::mouseClick(longRow->iconButton(), Qt::LeftButton);
    EXPECT_EQ(rowWidget(window->messageTable()->currentItem()), longRow);
    EXPECT_EQ(lib->playFile(), longMessage());
    EXPECT_TRUE(window->isPlaying());
    EXPECT_EQ(longRow->sizeLabel()->text(), QStringLiteral("1:05"));
    QTest::mouseClick(stopButton, Qt::LeftButton);
    EXPECT_FALSE(window->isPlaying());

    // A greeting row: the message table has no row then, and only the import applies.
    playerWidget* beep = row(window->greetingsTable(), GreetingFiles(greetingsDir).path(GreetingFiles::Beep));
    ASSERT_NE(beep, nullptr);
    QTest::mouseClick(beep->nameLabel(), Qt::LeftButton);
    EXPECT_EQ(rowWidget(window->greetingsTable()->currentItem()), beep);
    EXPECT_EQ(window->messageTable()->currentItem(), nullptr);
    EXPECT_FALSE(deleteButton->isEnabled());
    EXPECT_TRUE(importButton->isEnabled());

    // Delete the long message through its row.
    QTest::mouseClick(longRow->nameLabel(), Qt::LeftButton);
    ASSERT_TRUE(deleteButton->isEnabled());
    QPointer<playerWidget> gone(longRow);
    deleteButton->click();
    EXPECT_FALSE(QFileInfo::exists(longMessage()));
    EXPECT_TRUE(window->currentFile().isEmpty());
    ASSERT_SOON_EQ(window->messageTable()->rowCount(), 1, 10000);
    ASSERT_SOON(gone.isNull(), 5000);
    EXPECT_EQ(Answer::rowFile(window->messageTable()->item(0, 0)), QFileInfo(shortMessage()).absoluteFilePath());
    EXPECT_EQ(window->messageTable()->cellWidget(0, 0), row(window->messageTable(), shortMessage()));
    EXPECT_TRUE(QFileInfo::exists(shortMessage()));
}

TEST_F(AnswerWindow, ImportRefusesWhatIsNotPcmWavAndSaysWhy)
{
    make();
    GreetingFiles g(greetingsDir);
    window->greetingsTable()->setCurrentCell(rowOf(g.path(GreetingFiles::Beep)), 0);
    const QByteArray before = readAll(g.path(GreetingFiles::Beep));
    const QString text = dir.filePath(QStringLiteral("notes.wav"));
    writeAll(text, "these are notes, not sound");
    EXPECT_FALSE(window->importGreeting(text));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Import refused"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("not a WAV file"))) << boxes[0].text.toStdString();
    EXPECT_EQ(readAll(g.path(GreetingFiles::Beep)), before);

    // A PCM WAV replaces the beep, and the controller loads it through the live window.
    const QString pcm = dir.filePath(QStringLiteral("new beep.wav"));
    writeAll(pcm, builtInSound(GreetingFiles::StartMessage));
    EXPECT_TRUE(window->importGreeting(pcm));
    EXPECT_EQ(readAll(g.path(GreetingFiles::Beep)), readAll(pcm));
    EXPECT_EQ(window->currentFile(), QFileInfo(g.path(GreetingFiles::Beep)).absoluteFilePath());
    EXPECT_EQ(lib->playFile(), g.path(GreetingFiles::Beep));
    // The beep's row shows the length of what it holds now (4.6 s, not 0.88 s).
    const playerWidget* beep = row(window->greetingsTable(), g.path(GreetingFiles::Beep));
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(beep->durationText(), QStringLiteral("0:04"));
}

TEST_F(AnswerWindow, MaximumTimeFieldRefusesANegativeTime)
{
    make();
    QLineEdit* field = window->maxTimeField();
    EXPECT_EQ(field->text(), QStringLiteral("60"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("-15"));
    EXPECT_EQ(field->text(), QStringLiteral("15"));
    emit field->editingFinished();
    EXPECT_EQ(window->sequence().maxTime(), 15);
    // What a program (or a paste) puts there past the validator is refused as well.
    field->setText(QStringLiteral("-20"));
    window->on_editMaxTime_editingFinished();
    EXPECT_EQ(window->sequence().maxTime(), 15);
    EXPECT_EQ(field->text(), QStringLiteral("15"));
    field->setText(QStringLiteral("0"));
    window->on_editMaxTime_editingFinished();
    EXPECT_EQ(window->sequence().maxTime(), 0);
}

// A time typed and not yet confirmed when the window goes is taken, as a close would take it,
// before the window keeps its settings.
TEST_F(AnswerWindow, MaximumTimeBeingTypedWhenTheWindowGoesIsKept)
{
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLineEdit* field = window->maxTimeField();
    window->activateWindow();
    field->setFocus();
    ASSERT_SOON(field->hasFocus(), 5000);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("25"));
    window.reset();
    EXPECT_EQ(settings->value(QStringLiteral("Answer/maxTime")).toInt(), 25);
}

// A window that still thinks a message plays (the player stopped without telling it, as at the
// end of a call) deletes the chosen message all the same.
TEST_F(AnswerWindow, DeleteWorksAfterThePlayerStoppedBehindTheWindowsBack)
{
    makeMessages();
    make();
    window->messageTable()->setCurrentCell(0, 0);
    const QString file = Answer::rowFile(window->messageTable()->currentItem());
    window->PlayCurrent(Answer::PlayFromStart);
    ASSERT_TRUE(window->isPlaying());
    lib->StartPlay(-2, 0); // stopped elsewhere, no word to the window
    ASSERT_FALSE(lib->playing());
    auto* remove = window->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->click();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(window->isPlaying());
}

// A caller who hangs up while a greeting plays, with the codes the controller then sends (a
// listening connection's caller: disconnected, the machine switches off; a SIP caller: closed by
// the peer, then what the live window's mic release brings). The machine's own stop of the
// greeting is no end of it: no further sound starts for a caller who has gone, nothing plays or
// records, and the chosen message can be deleted as before the call.
struct HangUp {
    const char* name;
    bool greetingEnded; // the greeting has played out: the beep plays
    int connectState; // the controller's once the caller has gone
    std::vector<int> codes;
    int stateAfter;
};

void PrintTo(const HangUp& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerHangUp : public AnswerWindow, public ::testing::WithParamInterface<HangUp>
{
};

TEST_P(AnswerHangUp, NothingPlaysAfterTheCallerHungUpAndAMessageCanBeDeleted)
{
    const HangUp c = GetParam();
    makeMessages();
    make();
    AnswerSequence::Delays d;
    d.answer = 0;
    d.startLimit = 60000; // the greeting is still playing when the caller goes
    window->sequence().setDelays(d);
    window->onButton()->click();
    ASSERT_EQ(window->state(), AnswerSequence::Waiting);
    liveCall();
    emit lib->UpdateCall(QString(), CallFirstStream);
    ASSERT_SOON(window->state() == AnswerSequence::PlayGreeting, 5000);
    ASSERT_TRUE(window->isPlaying());
    if (c.greetingEnded) {
        emit lib->StopPlay(); // the player's end of file
        ASSERT_SOON(window->state() == AnswerSequence::PlayBeep, 5000);
    }

    // The codes reach the machine queued, as in the program; the last one seen here has
    // reached it too.
    lib->setConnectState(c.connectState);
    lib->setMicOn(false);
    bool last = false;
    QObject seen;
    QObject::connect(
        lib.get(), &CLiveLib::UpdateCall, &seen, [&](const QString&, int) { last = true; }, Qt::QueuedConnection);
    for (int code : c.codes) {
        last = false;
        emit lib->UpdateCall(QString(), code);
    }
    ASSERT_SOON(last, 5000);
    EXPECT_EQ(window->state(), c.stateAfter);
    EXPECT_FALSE(window->isPlaying());
    EXPECT_FALSE(lib->playing());
    EXPECT_FALSE(lib->recording());

    QTableWidget* table = window->messageTable();
    for (int r = 0; r < table->rowCount(); ++r)
        if (Answer::rowFile(table->item(r, 0)) == QFileInfo(shortMessage()).absoluteFilePath())
            table->setCurrentCell(r, 0);
    ASSERT_EQ(Answer::rowFile(table->currentItem()), QFileInfo(shortMessage()).absoluteFilePath());
    auto* remove = window->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->click();
    EXPECT_FALSE(QFileInfo::exists(shortMessage()));
    EXPECT_TRUE(QFileInfo::exists(longMessage()));
}

INSTANTIATE_TEST_SUITE_P(Caller, AnswerHangUp,
    ::testing::Values(HangUp { "ListeningDuringGreeting", false, ConnectWaitingStream, { CallDisconnected, CallEnded },
                          AnswerSequence::Off },
        HangUp {
            "ListeningDuringBeep", true, ConnectWaitingStream, { CallDisconnected, CallEnded }, AnswerSequence::Off },
        HangUp { "SipDuringGreeting", false, ConnectSipReady, { CallClosedByPeer, CallDisconnected, CallEnded },
            AnswerSequence::Waiting },
        HangUp { "SipClosedByPeerAloneDuringGreeting", false, ConnectSipReady, { CallClosedByPeer },
            AnswerSequence::Waiting }),
    [](const ::testing::TestParamInfo<HangUp>& i) { return std::string(i.param.name); });

// Recording over a greeting records into that very file, whatever its name holds; the old sound
// the recorder keeps beside it goes out of the greeting list into a folder of its own.
TEST_F(AnswerWindow, RecordingOverAGreetingKeepsItsNameAndItsBackupOutOfTheList)
{
    QDir().mkpath(greetingsDir);
    const QString own = greetingsDir + "/Morning_show.v2.wav";
    writeAll(own, builtInSound(GreetingFiles::Beep));
    make();
    const int r = rowOf(own);
    ASSERT_GE(r, 0);
    window->greetingsTable()->setCurrentCell(r, 0);
    window->recordButton()->click();
    ASSERT_TRUE(window->recordButton()->isChecked());
    const QString target = RecordingWriter::BuildFileName(lib->recordFolder(), lib->recordBaseName(),
        lib->recordCounter(), lib->recordPattern(), QDateTime::currentDateTime());
    EXPECT_EQ(QFileInfo(target).absoluteFilePath(), QFileInfo(own).absoluteFilePath());
    window->recordButton()->click();

    // What the recorder leaves when it records over a file.
    const QString backup = greetingsDir + "/Morning_show.v2_Backup_261217_101010.wav";
    writeAll(backup, builtInSound(GreetingFiles::Beep));
    ASSERT_SOON(!QFileInfo::exists(backup), 10000);
    EXPECT_TRUE(
        QFileInfo::exists(GreetingFiles(greetingsDir).backupFolder() + "/Morning_show.v2_Backup_261217_101010.wav"));
    testsupport::pump(300);
    EXPECT_EQ(
        rowTexts(), QStringList({ "1-Start message.wav", "2-Beep.wav", "3-End message.wav", "Morning_show.v2.wav" }));
}

// Revert to defaults, when confirmed, brings back the three built-in sounds; other greetings stay.
TEST_F(AnswerWindow, RevertToDefaultsBringsBackTheBuiltInSoundsOnly)
{
    const GreetingFiles g(greetingsDir);
    const QByteArray own = writeOwnGreetings();
    make();
    auto* revert = window->findChild<QToolButton*>(QStringLiteral("toolDefault"));
    ASSERT_NE(revert, nullptr);
    answer = QMessageBox::No;
    revert->click();
    EXPECT_EQ(readAll(g.path(GreetingFiles::StartMessage)), own) << "refused: nothing changes";
    answer = QMessageBox::Yes;
    revert->click();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().title, QStringLiteral("Revert To Default Messages"));
    for (int role = 0; role < GreetingFiles::kRoles; ++role)
        EXPECT_EQ(readAll(g.path(role)), builtInSound(role)) << role;
    EXPECT_EQ(readAll(greetingsDir + "/Jingle.wav"), own);
    EXPECT_EQ(rowTexts(), QStringList({ "1-Start message.wav", "2-Beep.wav", "3-End message.wav", "Jingle.wav" }));
}

TEST_F(AnswerWindow, OnConnectsTheStationAndMutesTheMicrophone)
{
    make();
    showWide();
    // The themed look: green when switched on, not when off (the top of the button, where
    // the look's ring runs and no icon is drawn).
    auto greenAtTop = [&] {
        const QImage look = window->onButton()->grab().toImage();
        const QColor c = look.pixelColor(look.width() / 2, look.height() / 8);
        return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
    };
    EXPECT_FALSE(greenAtTop());
    ASSERT_EQ(lib->connectState(), ConnectIdle);
    window->onButton()->click();
    EXPECT_EQ(window->state(), AnswerSequence::Waiting);
    EXPECT_TRUE(window->onButton()->isChecked());
    EXPECT_TRUE(greenAtTop()) << "ON looks the same switched on";
    EXPECT_TRUE(button("ConnectButton")->isChecked());
    EXPECT_TRUE(lib->micMuted());
    EXPECT_EQ(lib->gains().playerRouting, 1);
    window->onButton()->click();
    EXPECT_EQ(window->state(), AnswerSequence::Off);
    EXPECT_FALSE(lib->micMuted());
}

// A real click on Play (press, then release): the button shows checked while the message
// plays and unchecked once it stops, click after click.
TEST_F(AnswerWindow, PlayButtonShowsPlayingAfterARealClick)
{
    makeMessages();
    make();
    showWide();
    window->messageTable()->setCurrentCell(0, 0);
    ASSERT_FALSE(window->currentFile().isEmpty());
    auto* play = window->findChild<QPushButton*>(QStringLiteral("PlayButton"));
    ASSERT_NE(play, nullptr);
    for (bool playing : { true, false, true, false }) {
        QTest::mousePress(play, Qt::LeftButton);
        QTest::mouseRelease(play, Qt::LeftButton);
        EXPECT_EQ(window->isPlaying(), playing);
        EXPECT_EQ(play->isChecked(), playing);
        EXPECT_EQ(play->styleSheet().contains(QLatin1String("EditPause")), playing);
    }
    // A press that ends off the button leaves the check state matching too.
    QTest::mousePress(play, Qt::LeftButton);
    QMouseEvent away(QEvent::MouseMove, QPointF(-30, -30), play->mapToGlobal(QPointF(-30, -30)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(play, &away);
    QTest::mouseRelease(play, Qt::LeftButton, {}, QPoint(-30, -30));
    EXPECT_EQ(play->isChecked(), window->isPlaying());
}

// The level overlay's arrow picture is there, the counter has its own look, and a saved
// rectangle larger than the screen comes back shrunk onto it.
TEST_F(AnswerWindow, OverlayCounterAndAnOversizedSavedRectangle)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Its centre on the screen, but wider and taller than it.
    settings->setValue(
        QStringLiteral("Geometry/Answer"), QRect(area.left(), area.top(), area.width() + 400, area.height() + 300));
    make();
    EXPECT_TRUE(area.contains(window->geometry())) << "shrunk onto the screen";
    EXPECT_EQ(window->geometry().center(), area.center());

    showWide();
    auto* level = window->findChild<QSlider*>(QStringLiteral("PlayLevel"));
    auto* overlay = window->findChild<QLabel*>(QStringLiteral("levelLabel"));
    ASSERT_TRUE(level && overlay);
    level->setValue(5);
    EXPECT_TRUE(overlay->styleSheet().contains(QLatin1String("image: url(:/answer/sliderValueUp);")))
        << overlay->styleSheet().toStdString();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/answer/sliderValueUp")));
    EXPECT_EQ(overlay->text(), QStringLiteral("5 dB"));
    EXPECT_TRUE(overlay->isVisible());
    if (const QString shot = qEnvironmentVariable("BRENVA_ANSWER_SHOT"); !shot.isEmpty())
        window->grab().save(QString(shot).replace(QLatin1String(".png"), QLatin1String("-overlay.png")));

    QLabel* counter = window->playCounter();
    EXPECT_EQ(counter->styleSheet(), QStringLiteral("font: 100 \"Courier\";\n"));
    counter->ensurePolished();
    EXPECT_TRUE(QFontInfo(counter->font()).fixedPitch()) << QFontInfo(counter->font()).family().toStdString();
}

// A caller answered by the machine, a SIP line that stays on, and the message deleted: the live
// window no longer offers the deleted file for playing, and its recording name is the user's
// again, not the machine's "( ) Message".
TEST_F(AnswerWindow, DeletingTheOnlyMessageLeavesTheLiveWindowWithoutIt)
{
    w->setRecordFolder(dir.filePath(QStringLiteral("Recordings")));
    make();
    const QString userName = button("RecordFile")->text();
    ASSERT_TRUE(userName.startsWith(QLatin1String("Recording"))) << userName.toStdString();
    AnswerSequence::Delays d;
    d.answer = 0;
    d.toRecord = 0;
    d.recordStop = 0;
    d.toBeep = 0;
    d.release = 0;
    d.startLimit = 60000;
    window->sequence().setDelays(d);
    lib->setConnectState(ConnectSipReady);
    window->onButton()->click();
    ASSERT_EQ(window->state(), AnswerSequence::Waiting);
    liveCall();
    emit lib->UpdateCall(QString(), CallFirstStream);
    ASSERT_SOON(window->state() == AnswerSequence::PlayGreeting, 5000);
    emit lib->StopPlay(); // the greeting's end
    ASSERT_SOON(window->state() == AnswerSequence::PlayBeep, 5000);
    emit lib->StopPlay(); // the beep's end
    ASSERT_SOON(window->state() == AnswerSequence::Recording, 5000);
    // What the controller tells once a recording into the machine's target has run.
    emit lib->RecordFileIncremented(2);
    ASSERT_EQ(button("RecordFile")->text().toStdString(), "( ) Message");

    // The SIP caller hangs up; the line stays registered and the machine on.
    lib->setConnectState(ConnectSipReady);
    lib->setMicOn(false);
    for (int code : { CallClosedByPeer, CallDisconnected, CallEnded })
        emit lib->UpdateCall(QString(), code);
    ASSERT_SOON(window->state() == AnswerSequence::Waiting && !lib->recording(), 5000);
    ASSERT_SOON(button("RecordFile")->text() == userName, 5000);

    // The message the call left (made here: the test engine records no sound).
    QDir().mkpath(messagesDir);
    ASSERT_TRUE(soxMessage(shortMessage(), "3"));
    ASSERT_SOON(window->messageTable()->rowCount() == 1, 10000);
    window->messageTable()->setCurrentCell(0, 0);
    ASSERT_EQ(lib->playFile(), shortMessage());
    const QString name = QFileInfo(shortMessage()).completeBaseName();
    ASSERT_TRUE(button("PlayFile")->text().contains(name.left(10))) << button("PlayFile")->text().toStdString();

    auto* remove = window->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->click();
    EXPECT_FALSE(QFileInfo::exists(shortMessage()));
    EXPECT_FALSE(button("PlayFile")->text().contains(name.left(10))) << button("PlayFile")->text().toStdString();
    EXPECT_TRUE(lib->playFile().isEmpty());
    EXPECT_TRUE(settings->value(QStringLiteral("Files/Play")).toString().isEmpty());
    EXPECT_EQ(button("RecordFile")->text().toStdString(), userName.toStdString());
    ASSERT_SOON_EQ(window->messageTable()->rowCount(), 0, 10000);
}

// A caller's message just recorded, stopped as the controller stops it in the program (which
// loads a kept recording for playing, its "recording stopped" reaching the window after that):
// the highlighted row is the current one, Delete is offered, and one click deletes that message.
struct JustRecorded {
    const char* name;
    int connectState; // the controller's once the caller has gone
    std::vector<int> codes;
    int stateAfter;
};

void PrintTo(const JustRecorded& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerJustRecorded : public AnswerWindow, public ::testing::WithParamInterface<JustRecorded>
{
};

TEST_P(AnswerJustRecorded, TheHighlightedMessageIsDeletedByOneClick)
{
    const JustRecorded c = GetParam();
    constexpr int kRecordStopped = 55;
    lib->setAutoLoadRecording(true); // as the program's options have it
    make();
    AnswerSequence::Delays d;
    d.answer = 0;
    d.toRecord = 0;
    d.recordStop = 0;
    d.toBeep = 0;
    d.release = 0;
    d.startLimit = 60000;
    window->sequence().setDelays(d);
    lib->setConnectState(c.connectState);
    window->onButton()->click();
    ASSERT_EQ(window->state(), AnswerSequence::Waiting);
    liveCall();
    emit lib->UpdateCall(QString(), CallFirstStream);
    ASSERT_SOON(window->state() == AnswerSequence::PlayGreeting, 5000);
    emit lib->StopPlay(); // the greeting's end
    ASSERT_SOON(window->state() == AnswerSequence::PlayBeep, 5000);
    emit lib->StopPlay(); // the beep's end
    ASSERT_SOON(window->state() == AnswerSequence::Recording, 5000);
    // The recorder's file is there from the start of the recording (made here: the test engine
    // records no sound), and so is its row.
    QDir().mkpath(messagesDir);
    ASSERT_TRUE(soxMessage(shortMessage(), "3"));
    ASSERT_SOON(window->messageTable()->rowCount() == 1, 10000);
    // The caller hangs up during the recording.
    lib->setConnectState(c.connectState);
    lib->setMicOn(false);
    for (int code : c.codes)
        emit lib->UpdateCall(QString(), code);
    ASSERT_SOON(window->state() == c.stateAfter, 5000);
    // What the controller does when it stops a recording that it keeps (the test engine records
    // no sound): it says so, queued to the window, and loads the recording for playing.
    emit lib->UpdateCall(QString(), kRecordStopped);
    ASSERT_EQ(lib->setPlayFile(shortMessage()), 0);
    testsupport::pump(200); // the queued codes, "recording stopped" too

    QTableWidget* table = window->messageTable();
    const QList<QTableWidgetItem*> highlighted = table->selectedItems();
    ASSERT_EQ(highlighted.size(), 1);
    EXPECT_EQ(Answer::rowFile(highlighted.first()), QFileInfo(shortMessage()).absoluteFilePath());
    EXPECT_EQ(table->currentItem(), highlighted.first()) << "the highlighted row is the current one";
    auto* remove = window->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_FALSE(QFileInfo::exists(shortMessage()));
    ASSERT_SOON_EQ(table->rowCount(), 0, 10000);
}

INSTANTIATE_TEST_SUITE_P(Caller, AnswerJustRecorded,
    ::testing::Values(JustRecorded { "ListeningStationSwitchesOff", ConnectWaitingStream,
                          { CallDisconnected, CallEnded }, AnswerSequence::Off },
        JustRecorded { "SipLineWaitsOn", ConnectSipReady, { CallClosedByPeer, CallDisconnected, CallEnded },
            AnswerSequence::Waiting }),
    [](const ::testing::TestParamInfo<JustRecorded>& i) { return std::string(i.param.name); });

TEST_F(AnswerWindow, EscapeDoesNotCloseButTheCloseButtonHides)
{
    const QString shot = qEnvironmentVariable("BRENVA_ANSWER_SHOT");
    if (!shot.isEmpty())
        makeMessages();
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    if (!shot.isEmpty()) {
        // A message loaded, so its row shows its length.
        window->messageTable()->setCurrentCell(0, 0);
        testsupport::pump(300);
        window->grab().save(shot);
    }
    bool hidden = false;
    QObject::connect(window.get(), &Answer::hideme, [&] { hidden = true; });
    window->close();
    EXPECT_TRUE(hidden);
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
