// The answering machine's window on the live window and the real controller (recording engine
// facade), wired as the main window wires it: greetings that survive a change of language,
// the import that refuses what the player would refuse and says why, the maximum time field,
// and the ON button's effect on the live window. With BRENVA_ANSWER_SHOT set, the shown window
// is also saved there as a picture.

#include "app/livewindowtest.h"
#include "app/main/answerwiring.h"
#include "app/media/answering/answer.h"
#include "controller/clivelib.h"
#include "media/answering/greetingfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <gtest/gtest.h>

#include <memory>

namespace
{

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

    QString greetingsDir, messagesDir;
    std::unique_ptr<Answer> window;
};

// The fault this guards against: names translated into file names, and a folder without the
// start message of the new language wiped of every greeting.
TEST_F(AnswerWindow, LanguageSwitchLeavesRecordedGreetingsInPlace)
{
    QDir().mkpath(greetingsDir);
    GreetingFiles g(greetingsDir);
    // The user's own greetings: a recorded start message and a jingle.
    const QByteArray own = builtInSound(GreetingFiles::Beep) + QByteArray(4, 'x');
    writeAll(g.path(GreetingFiles::StartMessage), own);
    writeAll(greetingsDir + "/Jingle.wav", own);
    make();
    EXPECT_EQ(rowTexts(), QStringList({ "1-Start message", "2-Beep", "3-End message", "Jingle.wav" }));

    GermanAnswer german;
    QCoreApplication::installTranslator(&german);
    window->Retranslate();
    window->loadGreetings();
    QCoreApplication::removeTranslator(&german);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Anrufbeantworter"));
    EXPECT_EQ(rowTexts(), QStringList({ "1-Ansage", "2-Piepton", "3-Schlussansage", "Jingle.wav" }));
    EXPECT_EQ(readAll(g.path(GreetingFiles::StartMessage)), own);
    EXPECT_EQ(readAll(greetingsDir + "/Jingle.wav"), own);
    EXPECT_EQ(QDir(greetingsDir).entryList(QDir::Files).size(), 4);
    // The sequence still plays the user's start message.
    EXPECT_EQ(rowOf(g.path(GreetingFiles::StartMessage)), 0);
    EXPECT_EQ(QFileInfo(window->greetings().path(GreetingFiles::StartMessage)).absoluteFilePath(),
        QFileInfo(g.path(GreetingFiles::StartMessage)).absoluteFilePath());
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

TEST_F(AnswerWindow, OnConnectsTheStationAndMutesTheMicrophone)
{
    make();
    ASSERT_EQ(lib->connectState(), ConnectIdle);
    window->onButton()->click();
    EXPECT_EQ(window->state(), AnswerSequence::Waiting);
    EXPECT_TRUE(button("ConnectButton")->isChecked());
    EXPECT_TRUE(lib->micMuted());
    EXPECT_EQ(lib->gains().playerRouting, 1);
    window->onButton()->click();
    EXPECT_EQ(window->state(), AnswerSequence::Off);
    EXPECT_FALSE(lib->micMuted());
}

TEST_F(AnswerWindow, EscapeDoesNotCloseButTheCloseButtonHides)
{
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    const QString shot = qEnvironmentVariable("BRENVA_ANSWER_SHOT");
    if (!shot.isEmpty()) {
        window->messageTable()->setRowCount(0);
        window->greetingsTable()->setCurrentCell(0, 0);
        QTest::qWait(300);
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
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
