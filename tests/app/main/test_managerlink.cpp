// The main window under a manager stand-in on the real pipe: each command the manager may send
// and what it does to the program.

#include "app/live/callwarning.h"
#include "app/live/studiowindow.h"
#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/main/windowhelpers.h"
#include "app/managerstandin.h"
#include "app/options/optionsdialog.h"
#include "app/services/programhost_app.h"
#include "app/services/xplatform.h"
#include "app/shellmain.h"
#include "audio/ndibase.h"
#include "common/keptmessages.h"
#include "controller/clivelib.h"
#include "phonebook/choosestation.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebookio.h"
#include "settings/optioncatalogue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using standin::Manager;
using standin::waitUntil;

namespace
{

class ManagerLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The live window's boxes (a Mic without audio devices) are answered, not waited on.
        setMessageBoxRunner([](QMessageBox&) { return int(QMessageBox::Ok); });
        manager = std::make_unique<Manager>();
        ASSERT_TRUE(waitUntil([&] { return manager->joined() && manager->pipe->isHub(); }));
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        remote = Remote::instance();
        ASSERT_NE(remote, nullptr);
        // An id of 0 means that the window has none on the pipe yet; BRMANAGER can only be
        // addressed to it afterwards.
        ASSERT_TRUE(waitUntil([&] { return remote->ownPipeId() != 0; }));
        id = remote->ownPipeId();
        manager->send(id, "BRMANAGER");
        ASSERT_TRUE(waitUntil([&] { return remote->managerId() != 0; }));
        // The braces zero the whole profile, so the fields not set below are 0 and not stack
        // garbage.
        StationProfile station {};
        strcpy(station.name, "Studio A");
        strcpy(station.server, "192.0.2.1:5004");
        station.protocol = 32;
        // A negative result means that the entry was not added; the station commands look it up by
        // the name "Studio A".
        ASSERT_GE(w->phonebook()->book(0)->AddEntry(&station), 0);
    }
    void TearDown() override
    {
        w.reset();
        manager.reset();
        setMessageBoxRunner({});
    }

    std::unique_ptr<Manager> manager;
    std::unique_ptr<MainWindow> w;
    // Borrowed from Remote::instance(), not owned by the fixture.
    Remote* remote = nullptr;
    quint16 id = 0;
};

} // namespace

TEST_F(ManagerLinkTest, EachCommandReachesItsTarget)
{
    CLiveLib* lib = w->lib();
    QSettings& settings = *w->settings();
    QSignalSpy calls(lib, &CLiveLib::UpdateCall);
    // The live window answers a code with codes of its own: the command's is looked for among
    // those sent since the command.
    qsizetype from = 0;
    // Builds a check to be run later: is there a call since the mark with this code (argument 1)
    // and text (argument 0)? The mark is captured by reference because it moves with each row;
    // code and text are copied because they are gone once this lambda returns.
    const auto lastCall = [&](int code, const char* text) {
        return [&calls, &from, code, text] {
            for (qsizetype i = from; i < calls.size(); ++i)
                if (calls.at(i).at(1).toInt() == code && calls.at(i).at(0).toString() == text)
                    return true;
            return false;
        };
    };
    // Empty while the table is built. The last row's check reads it through a reference, which
    // works because that check first runs after the emplace below.
    std::optional<KeptMessages> warnings;
    struct Row {
        const char* what;
        int qirapar;
        int value;
        QByteArray vdata;
        // Polled until true. The rows of ignored commands leave it empty, so it must not be called
        // for those.
        std::function<bool()> done;
    };
    // The rows run in order on one window and build on each other. 0x10078 has 0x78, that is 120,
    // in its low 16 bits, so the jitter word's low half becomes 120. The next row sends 0x8005 and
    // expects 5 in the high half with the 120 still in the low half, so swapping these two rows
    // would break the second check.
    const Row rows[] = {
        { "Accept presses Mic", 0x10100, 0, {}, lastCall(22, "") },
        { "Disconnect while idle releases", 0x10000, 0, {}, lastCall(152, "") },
        { "Register while idle presses Connect", 0x10300, 0, {}, lastCall(15, "") },
        { "Record on", 0x10500, 1, {}, lastCall(151, "On") },
        { "Record off", 0x10500, 0, {}, lastCall(151, "Off") },
        { "Play on", 0x10600, 7, {}, lastCall(192, "On") },
        { "Name", 0x500, 0, "Desk 9",
            [&] {
                return readOption("Options/Ember/Name", settings).toString() == "Desk 9" && remote->name() == "Desk 9";
            } },
        { "Group", 0x600, 7, {},
            [&] { return readOption("Options/Ember/GroupTag", settings).toInt() == 7 && remote->group() == 7; } },
        { "Station", 0x20400, 0, "Studio A", [&] { return lib->CurrentStationName() == "Studio A"; } },
        { "Jitter buffer", 0x20500, 0x10078, {}, [&] { return (lib->JitterWord() & 0xFFFF) == 120; } },
        { "Dynamic jitter buffer", 0x20600, 0x8005, {},
            [&] { return lib->JitterWord() >> 16 == 5 && (lib->JitterWord() & 0xFFFF) == 120; } },
        { "Input level", 0x40300, -12, {}, [&] { return lib->inputLevel() == -12; } },
        { "Output level", 0x40400, 3, {}, [&] { return lib->outputLevel() == 3; } },
        { "Unknown parameter", 0x12345, 1, {},
            [&] { return warnings->texts.contains("Unsupported Ember parameter received 12345"); } },
    };
    warnings.emplace(QtWarningMsg); // after the program's own handler
    for (const Row& r : rows) {
        // Without moving the mark, a matching code left by an earlier row would satisfy this one
        // before its command was even read.
        from = calls.size();
        manager->command(id, r.qirapar, r.value, r.vdata);
        // A row that fails is reported and the remaining ones still run.
        EXPECT_TRUE(waitUntil(r.done, 15000)) << r.what;
    }

    // While registered or connected, Register releases; while ringing, Disconnect rejects the
    // call in place of releasing a button.
    lib->setConnectState(3);
    // The mark still stands at the last table row, so this check and the next one search
    // everything sent since then.
    manager->command(id, 0x10300, 0);
    EXPECT_TRUE(waitUntil(lastCall(150, ""), 15000));
    lib->setConnectState(4);
    const int beforeRinging = int(calls.size());
    manager->command(id, 0x10000, 0);
    // Accept follows as a marker: once its code 22 shows up, the Disconnect sent before it has
    // been handled, and the absence of code 152 means something.
    manager->command(id, 0x10100, 0);
    ASSERT_TRUE(waitUntil(lastCall(22, ""), 15000));
    for (int i = beforeRinging; i < calls.size() - 1; ++i)
        EXPECT_NE(calls.at(i).at(1).toInt(), 152) << "no release code for a ringing call";
    EXPECT_EQ(lib->connectState(), 3) << "the call was dismissed, the registration stays";
    // Back to idle, the state in which the table's commands were tried.
    lib->setConnectState(0);

    // Commands that do not apply change nothing; Accept afterwards marks that they were read.
    const Row ignored[] = {
        { "name starting with a control character", 0x500, 0,
            "\x01"
            "Desk",
            {} },
        { "empty name", 0x500, 0, {}, {} },
        { "group above 12", 0x600, 13, {}, {} },
        { "negative group", 0x600, -1, {}, {} },
        { "routing outside studio mode", 0x70000, 1, {}, {} },
        { "empty connect", 0x10200, 0, {}, {} },
    };
    for (const Row& r : ignored)
        manager->command(id, r.qirapar, r.value, r.vdata);
    // Any code that an ignored command sets off after this count lands at this index ahead of
    // Accept's 22 and fails the check below.
    const int before = int(calls.size());
    manager->command(id, 0x10100, 0);
    ASSERT_TRUE(waitUntil([&] { return calls.size() > before; }));
    EXPECT_EQ(calls.at(before).at(1).toInt(), 22) << "only Accept reached the controller";
    // "Desk 9" and 7 are what the table's Name and Group rows stored; a rejected value must leave
    // them as they were.
    EXPECT_EQ(readOption("Options/Ember/Name", settings).toString().toStdString(), "Desk 9");
    EXPECT_EQ(readOption("Options/Ember/GroupTag", settings).toInt(), 7);
    EXPECT_EQ(remote->group(), 7);
    warnings.reset();
}

TEST_F(ManagerLinkTest, UnknownStationResendsTheBlockWithTheStationKept)
{
    manager->command(id, 0x20400, 0, "Studio A");
    ASSERT_TRUE(waitUntil([&] { return w->lib()->CurrentStationName() == "Studio A"; }));
    // At least one block must have arrived, so that the growth awaited below has a starting count.
    ASSERT_TRUE(waitUntil([&] { return !manager->blocks(id).isEmpty(); }));
    const int before = int(manager->blocks(id).size());
    manager->command(id, 0x20400, 0, "No such station");
    ASSERT_TRUE(waitUntil([&] { return manager->blocks(id).size() > before; }));
    // The station name is read from byte 436 of the block; building the array from a plain pointer
    // stops at the terminating zero.
    EXPECT_EQ(QByteArray(manager->blocks(id).last().constData() + 436), "Studio A");
}

TEST_F(ManagerLinkTest, WarningAcknowledgeAnswersTheOpenBox)
{
    struct Case {
        QMessageBox::StandardButtons buttons;
        int value;
        int result;
    };
    // 1 accepts and 0 refuses, with the result taken from the buttons on the box. With Ok alone, 0
    // still ends the box, giving Cancel although it has no such button.
    const Case cases[] = {
        { QMessageBox::Yes | QMessageBox::No, 1, QMessageBox::Yes },
        { QMessageBox::Yes | QMessageBox::No, 0, QMessageBox::No },
        { QMessageBox::Ok, 1, QMessageBox::Ok },
        { QMessageBox::Ok, 0, QMessageBox::Cancel },
    };
    for (const Case& c : cases) {
        QMessageBox box(QMessageBox::Warning, "Test", "Really?", c.buttons);
        // exec() blocks until the box is answered, so the command is sent from a timer that fires
        // inside the box's own event loop.
        QTimer::singleShot(100, [&] { manager->command(id, 0x10400, c.value); });
        // Tied to the box, so the timer dies with it; -1 equals none of the expected results and
        // shows up as a failure.
        QTimer::singleShot(30000, &box, [&] { box.done(-1); }); // never hang
        EXPECT_EQ(box.exec(), c.result) << c.value;
    }
}

TEST_F(ManagerLinkTest, PreparedBoxesAreMirroredAndPlainNoticesCloseThemselves)
{
    CLiveLib* lib = w->lib();
    {
        QMessageBox ask(QMessageBox::Question, "Stop", "Stop <b>now</b>?", QMessageBox::Yes | QMessageBox::No);
        messageBoxPrepare(&ask);
        // Title, text and each button are all followed by "::", the last one too, and the markup
        // in the text is passed on as it stands.
        EXPECT_EQ(lib->RemoteWarningText(), QStringLiteral("Stop::Stop <b>now</b>?::Yes::No::"));
        // Answered at 3.5 s, later than the 3 s after which a plain notice closes: had the
        // question closed itself as well, the result would not be No.
        QTimer::singleShot(3500, &ask, [&] { ask.done(QMessageBox::No); });
        EXPECT_EQ(ask.exec(), int(QMessageBox::No)) << "a question waits for its answer";
        EXPECT_TRUE(lib->RemoteWarningText().isEmpty()) << "answered: the manager's copy goes";
    }
    {
        QMessageBox notice(QMessageBox::Information, "Note", "Saved", QMessageBox::Ok);
        messageBoxPrepare(&notice);
        EXPECT_EQ(lib->RemoteWarningText(), QStringLiteral("Note::Saved::Ok::"));
        // Only the fallback gives -1: the notice must close itself, after its 3 s (how soon
        // after them depends on how busy the machine is).
        QTimer::singleShot(30000, &notice, [&] { notice.done(-1); }); // never hang
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(notice.exec(), int(QDialog::Rejected));
        // The bound lies 100 ms under the 3 s, which leaves room for a timer that fires a little
        // early.
        EXPECT_GE(t.elapsed(), 2900);
        EXPECT_TRUE(lib->RemoteWarningText().isEmpty());
    }
    // Without a manager nothing is mirrored.
    manager.reset();
    ASSERT_TRUE(waitUntil([&] { return remote->managerId() == 0; }, 15000));
    QMessageBox alone(QMessageBox::Information, "Alone", "Nobody watches", QMessageBox::Ok);
    messageBoxPrepare(&alone);
    EXPECT_TRUE(lib->RemoteWarningText().isEmpty());
}

TEST_F(ManagerLinkTest, WarningAcknowledgeAnswersTheCallPopup)
{
    CLiveLib* lib = w->lib();
    QSignalSpy calls(lib, &CLiveLib::UpdateCall);
    auto* mic = w->findChild<QPushButton*>("MicButton");
    ASSERT_NE(mic, nullptr);
    QSignalSpy micToggled(mic, &QPushButton::toggled);
    struct Case {
        int value;
        bool dismissed, picked;
    };
    // 2 only closes the popup, 3 also sends the controller a call with code 0, and 1 presses Mic.
    for (const Case c : { Case { 2, false, false }, Case { 3, true, false }, Case { 1, false, true } }) {
        SCOPED_TRACE(c.value);
        calls.clear();
        micToggled.clear();
        xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
        callwarning* p = xplatform::instance().callPopup();
        ASSERT_TRUE(p && p->isVisible());
        manager->command(id, 0x10400, c.value);
        ASSERT_TRUE(waitUntil([&] { return !p->isVisible(); })) << "the remote answer closes it";
        if (c.picked) {
            // The Mic press may come after the popup has been hidden, so it is awaited on its own.
            EXPECT_TRUE(waitUntil([&] { return !micToggled.isEmpty(); }));
        }
        // Lets events still queued run first, so that a stray dismissal or Mic press is seen by
        // the checks below.
        QCoreApplication::processEvents();
        bool dismissed = false;
        for (const QList<QVariant>& call : calls)
            dismissed = dismissed || call.at(1).toInt() == 0;
        EXPECT_EQ(dismissed, c.dismissed);
        EXPECT_EQ(!micToggled.isEmpty(), c.picked);
        if (c.picked)
            mic->setChecked(false);
        xplatform::IncomingCallNotification(0, QString());
    }
}

TEST_F(ManagerLinkTest, IdentityReachesTitleTagNdiAndDialogTitles)
{
    QSettings& s = *w->settings();
    s.setValue("Options/Ember/Name", "Desk 5");
    s.setValue("Options/Ember/NameAsTitle", true);
    s.setValue("Options/Ember/NameAsTag", true);
    // Writing the settings alone changes nothing on screen; applyOptions() carries them to the
    // title, the tag, the link and the NDI sender.
    w->applyOptions();
    EXPECT_EQ(w->windowTitle(), "Desk 5") << "the manager link is up: the instance name is the title";
    EXPECT_EQ(remote->name(), "Desk 5");
    EXPECT_EQ(w->lib()->ndiBase()->senderName(), "Desk 5");
    auto* tag = w->findChild<QLabel*>("EmberTag");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->text(), "Desk 5");
    EXPECT_TRUE(tag->isVisible());
    EXPECT_EQ(w->options()->windowTitle(), "Desk 5 / Options");
    EXPECT_EQ(w->stationWindows()->chooser()->windowTitle(), "Desk 5 / Select a station");
    EXPECT_EQ(w->maximumHeight(), w->liveWindow()->widget()->maximumHeight());

    // The stored name stays "Desk 5"; only the two switches go off, so they alone decide whether
    // it is shown.
    s.setValue("Options/Ember/NameAsTitle", false);
    s.setValue("Options/Ember/NameAsTag", false);
    w->applyOptions();
    EXPECT_NE(w->windowTitle(), "Desk 5");
    EXPECT_FALSE(tag->isVisible());
    // Compared with the window's current title, since the dialogs take their prefix from it
    // whether or not it is the instance name.
    EXPECT_EQ(w->options()->windowTitle(), w->windowTitle() + " / Options");
}

TEST_F(ManagerLinkTest, TerminateEndsTheRunAndTheLastBlockSaysStopped)
{
    manager->command(id, 0x20400, 0, "Studio A");
    // Also makes sure that the list is not empty when last() is called at the end.
    ASSERT_TRUE(waitUntil([&] { return !manager->blocks(id).isEmpty(); }));
    // The test's event loops must go on: the quit itself is not made here.
    QObject::disconnect(remote, &Remote::terminateRequested, qApp, nullptr);
    bool quitAsked = false;
    QObject::connect(remote, &Remote::terminateRequested, [&] { quitAsked = true; });
    manager->send(id, "BRTERMINATE");
    ASSERT_TRUE(waitUntil([&] { return quitAsked; }));
    w.reset();
    // The stand-in reads the last block from the pipe in its own time: a loaded machine is slow.
    ASSERT_TRUE(waitUntil([&] { return standin::statusOf(manager->blocks(id).last()) == 2; }, 15000));
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
