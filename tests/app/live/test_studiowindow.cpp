// The live window driven as the controller drives it: call-state codes, status lines and the
// LED against the buttons, texts and boxes they must give; the Button Guard; the redial
// countdown on its own clock; the incoming-call pop-up; the meter, the quality eye and the
// recording name. The controller is the real CLiveLib on a recording engine facade and the
// faked program host; boxes are answered by the test instead of a user.

#include "app/live/callwarning.h"
#include "app/live/levelmeter.h"
#include "app/live/livewindow.h"
#include "app/live/qualitywidget.h"
#include "app/live/studiowindow.h"
#include "app/livewindowtest.h"
#include "app/services/xplatform.h"
#include "common/alloc_counter.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/stubengine.h"
#include "controller/timerthread.h"
#include "engine/station.h"
#include "phonebook/redial.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace
{

using livetest::BoxSeen;
using livetest::LiveWindowTest;
using livetest::station;

// ---- call-state codes -----------------------------------------------------------------------

struct BoxRow {
    int code;
    const char* caller;
    const char* button; // the button the code must uncheck first
    QMessageBox::Icon icon;
    const char* text;
};

TEST_F(LiveWindowTest, FailureCodesUncheckTheirButtonAndShowTheirBox)
{
    const BoxRow rows[] = {
        { 3, "", "ConnectButton", QMessageBox::Critical, "Wrong user name or password." },
        { 6, "", "MicButton", QMessageBox::Critical, "No answer" },
        { 8, "sip:bob@10.0.0.1", "ConnectButton", QMessageBox::Critical, "Can not connect to:\nbob" },
        { 9, "sip:bob@h", "MicButton", QMessageBox::Warning, "Tried to call bob\nBut that user is not online." },
        { 10, "bob", "MicButton", QMessageBox::Warning, "Tried to call bob\nBut that user cancelled the call." },
        { 11, "bob", "MicButton", QMessageBox::Warning, "Tried to call bob\nBut that user is busy." },
        { 12, "bob", "MicButton", QMessageBox::Warning,
            "Tried to call bob\nBut that user refused the requested format." },
        { 14, "bob", "MicButton", QMessageBox::Warning, "Tried to call bob\nBut that user does not seem to exist." },
        { 16, "", "MicButton", QMessageBox::Warning, "Call refused by SIP server.\nMaybe you're not registered ?" },
        { 17, "", "MicButton", QMessageBox::Warning, "Malformed response received." },
        { 18, "", "ConnectButton", QMessageBox::Warning, "SIP Server down." },
        { 20, "", "MicButton", QMessageBox::Warning, "Time out.\nNo input stream anymore." },
        { 40, "", "MicButton", QMessageBox::Critical, "! No Audio clock from Audioinput !\nCheck Digital Input" },
        { 41, "", "ConnectButton", QMessageBox::Critical, "! No Audio clock from Audioinput !\nCheck Digital Input" },
        { 181, "", "ConnectButton", QMessageBox::Critical, "SIP Server not known," },
        { 182, "", "ConnectButton", QMessageBox::Critical, "Can not register.\nMaybe username or password wrong ?" },
    };
    for (const BoxRow& r : rows) {
        SCOPED_TRACE(r.code);
        boxes.clear();
        {
            const QSignalBlocker block(button(r.button));
            button(r.button)->setChecked(true);
        }
        w->UpdateCall(QString::fromLatin1(r.caller), r.code);
        EXPECT_FALSE(button(r.button)->isChecked());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Connect error");
        EXPECT_EQ(boxes[0].icon, r.icon);
        EXPECT_EQ(boxes[0].text, QString::fromLatin1(r.text));
        EXPECT_EQ(boxes[0].format, Qt::PlainText);
    }
    EXPECT_EQ(w->warnings().size(), 16) << "each call-state box enters the warning list";
    EXPECT_TRUE(button("MessageWarning")->isVisibleTo(w));
}

TEST_F(LiveWindowTest, PeerTextsStayPlainText)
{
    w->UpdateCall(QStringLiteral("<b>disk</b> <img src=x>"), 30);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Stop");
    EXPECT_EQ(boxes[0].text, "<b>disk</b> <img src=x>");
    EXPECT_EQ(boxes[0].format, Qt::PlainText);
    w->UpdateCall(QStringLiteral("<i>Eve</i>"), 4);
    EXPECT_EQ(stationText(), "<i>Eve</i>") << "a push button shows text, never markup";
    w->UpdateStatusLabel({ QStringLiteral("<b>x</b>") });
    EXPECT_EQ(find<QLabel>("status_label")->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>("ConnectionInfo")->textFormat(), Qt::PlainText);
}

TEST_F(LiveWindowTest, CallerTextsAndStationLine)
{
    struct Row {
        int code;
        const char* caller;
        const char* station; // expected station text; null: unchanged
        const char* current; // expected currentCaller
    } rows[] = {
        { 7, "sip:alice@example.org", "Calling: alice", "alice" },
        { 4, "", nullptr, "alice" },
        { 4, "carol", "carol", "carol" },
        { 5, "sip:dave@x", "dave", "dave" },
        { 7, "@host", nullptr, "dave" },
        { 0, "", "Studio A", "" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        const QString before = stationText();
        w->UpdateCall(QString::fromLatin1(r.caller), r.code);
        EXPECT_EQ(stationText(), r.station ? QString::fromLatin1(r.station) : before);
        EXPECT_EQ(w->currentCaller(), QString::fromLatin1(r.current));
    }
    EXPECT_EQ(button("MicButton")->styleSheet(), "QPushButton{border-image: url(theme:MicButtonOn);}");
}

TEST_F(LiveWindowTest, RingingBlinksBetweenPrefixAndName)
{
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        w->UpdateCall(QStringLiteral("sip:bob@pbx"), 1);
        seen << stationText();
    }
    EXPECT_EQ(w->currentCaller(), "bob");
    EXPECT_TRUE(seen[0] == "Incoming call from: bob" || seen[0] == "bob");
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

TEST_F(LiveWindowTest, UnknownCodesChangeNothing)
{
    w->UpdateCall(QStringLiteral("bob"), 4);
    const QString text = stationText();
    const QString mic = button("MicButton")->styleSheet();
    for (int code : { 13, 24, 110, 180, 999, -1 }) {
        w->UpdateCall(QStringLiteral("zed"), code);
        EXPECT_EQ(stationText(), text) << code;
        EXPECT_EQ(button("MicButton")->styleSheet(), mic) << code;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveWindowTest, IdleAndClosedResetThePanel)
{
    QSignalSpy remote(w, &StudioWindow::SendToRemote);
    QSignalSpy active(lib.get(), &CLiveLib::LiveActive);
    for (int code : { 0, 101 }) {
        w->UpdateCall(QStringLiteral("bob"), 5);
        w->UpdateCall(QString(), code);
        EXPECT_TRUE(w->currentCaller().isEmpty());
        EXPECT_EQ(stationText(), "Studio A");
        EXPECT_FALSE(button("MicButton")->isChecked());
        EXPECT_FALSE(button("PlayButton")->isChecked());
    }
    EXPECT_EQ(remote.count(), 2);
    EXPECT_EQ(active.count(), 2);
    EXPECT_TRUE(boxes.empty()) << "a closed connection shows no box";
}

TEST_F(LiveWindowTest, StatusLines)
{
    auto labels = [this] {
        return QStringList { find<QLabel>("status_out")->text(), find<QLabel>("status_label")->text(),
            find<QLabel>("status_in")->text() };
    };
    w->UpdateStatusLabel({ "a", "b", "c", "d", "e", "MA" });
    EXPECT_EQ(labels(), (QStringList { "a", "c", "e" }));
    EXPECT_EQ(button("MicButton")->styleSheet(), "QPushButton{border-image: url(theme:MicButtonTrying);}");
    w->UpdateStatusLabel({ "mid" });
    EXPECT_EQ(labels(), (QStringList { "a", "mid", "e" }));
    EXPECT_EQ(button("MicButton")->styleSheet(), "QPushButton{border-image: url(theme:MicButtonOff);}");
    w->UpdateStatusLabel({ "x", "y" });
    EXPECT_EQ(labels(), (QStringList { "", "", "" }));
}

TEST_F(LiveWindowTest, LedAndBackground)
{
    struct Row {
        int protocol, err;
        bool onAir;
        const char* led;
        const char* top;
    } rows[] = {
        { 32, 0, false, "LEDGreen", "#0046c8" },
        { 32, 2, false, "LEDAmber", "#0046c8" },
        { 32, 3, false, "LEDRed", "#fa0000" },
        { 32, 6, false, "LEDAmber", "#d2820a" },
        { 32, 1, false, "LEDGray", "#23145f" },
        { 0, 3, false, "LEDGray", "#23145f" },
        { 0, 3, true, "LEDGreen", "#0046c8" },
        { 42, 0, false, "LEDGray", "#23145f" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.protocol << "/" << r.err);
        StationProfile s = station("x", r.protocol);
        lib->NewProfile(&s);
        if (r.onAir)
            liveCall();
        w->StartStopMicConnect(false);
        if (r.onAir) {
            // The bits follow the handlers; here the call is up with the mic on.
            lib->setConnectState(ConnectIdle);
            lib->setMicOn(false);
            w->StartStopConnect(true);
            w->StartStopMic(true);
        }
        w->DrawLED(r.err);
        EXPECT_EQ(button("_LED")->styleSheet(), QStringLiteral("QPushButton{border-image: url(:/%1);}").arg(r.led));
        EXPECT_TRUE(find<QFrame>("BackGround")->styleSheet().contains(QStringLiteral("stop:1 %1").arg(r.top)))
            << find<QFrame>("BackGround")->styleSheet().toStdString();
    }
}

// ---- Button Guard ---------------------------------------------------------------------------

TEST_F(LiveWindowTest, ButtonGuardAsksBeforeStoppingALiveStream)
{
    w->setButtonGuard(true);
    liveCall();
    answer = QMessageBox::No;
    button("MicButton")->setChecked(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Button Guard");
    EXPECT_EQ(boxes[0].text, "This will stop the Live Stream.\n\nDisconnect ?");
    EXPECT_TRUE(button("MicButton")->isChecked()) << "declined: the stream runs on";
    EXPECT_TRUE(w->warnings().isEmpty()) << "the guard question is never listed";

    boxes.clear();
    w->UpdateCall(QString(), 150);
    ASSERT_EQ(boxes.size(), 1u) << "the manager's disconnect asks too";
    EXPECT_TRUE(button("ConnectButton")->isChecked());
    EXPECT_TRUE(button("MicButton")->isChecked());
    EXPECT_TRUE(w->buttonGuard());

    boxes.clear();
    w->UpdateCall(QString(), 23);
    EXPECT_TRUE(boxes.empty()) << "call-state codes borrow the guard";
    EXPECT_FALSE(button("MicButton")->isChecked());
    EXPECT_TRUE(w->buttonGuard()) << "and give it back";
}

TEST_F(LiveWindowTest, ButtonGuardLeftAloneWhenNothingIsLive)
{
    w->setButtonGuard(true);
    QSignalSpy reload(w, &StudioWindow::reLoadProfile);
    w->UpdateCall(QString(), 150);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(reload.count(), 1);

    StationProfile comrex = station("c", 32);
    comrex.comp_mode = 3;
    w->NewProfile(&comrex, -2);
    liveCall();
    button("MicButton")->setChecked(false);
    EXPECT_TRUE(boxes.empty()) << "compatibility mode 3 never asks for the Mic";
    liveCall();
    answer = QMessageBox::Yes;
    button("ConnectButton")->setChecked(false);
    EXPECT_EQ(boxes.size(), 1u) << "but still asks for Connect";
    EXPECT_FALSE(button("ConnectButton")->isChecked());
}

TEST_F(LiveWindowTest, KeyCommands)
{
    QSignalSpy toggled(button("PlayButton"), &QPushButton::toggled);
    EXPECT_EQ(w->KeyCommand(4), 1) << "handled although not playing";
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(w->KeyCommand(8), 0);
    EXPECT_EQ(w->KeyCommand(2), 0);
}

// ---- redial ---------------------------------------------------------------------------------

TEST(RedialCountdown, CountsTriesAndSeconds)
{
    Redial r;
    r.SetRedial(5, 3);
    QSignalSpy fired(&r, &Redial::timeout);
    for (int left : { 3, 2, 1 }) {
        ASSERT_TRUE(r.StartRedial(QStringLiteral("No answer"), QStringLiteral("bob")));
        EXPECT_EQ(r.triesText(), QStringLiteral("Number of tries left : %1\nCalling:bob").arg(left));
        EXPECT_EQ(r.countText(), "Redialing in 05 seconds...");
        QStringList counts;
        while (r.counting()) {
            r.sectimer();
            counts << r.countText();
        }
        EXPECT_EQ(counts,
            (QStringList { "Redialing in 04 seconds...", "Redialing in 03 seconds...", "Redialing in 02 seconds...",
                "Redialing in 01 seconds...", "Redialing in 01 seconds..." }));
    }
    EXPECT_EQ(fired.count(), 3);
    EXPECT_FALSE(r.StartRedial(QStringLiteral("No answer"), QStringLiteral("bob"))) << "no tries left";
    EXPECT_FALSE(r.isVisible());
    EXPECT_EQ(r.triesLeft(), 3) << "refilled for the next series";
}

TEST(RedialCountdown, RedialNowCancelAndOddDelays)
{
    Redial r;
    r.SetRedial(100, 2);
    QSignalSpy fired(&r, &Redial::timeout);
    ASSERT_TRUE(r.StartRedial(QString(), QString()));
    EXPECT_EQ(r.countText(), "Redialing in 100 seconds...");
    r.on_buttonBox_accepted();
    EXPECT_EQ(fired.count(), 1) << "Redial now fires at once";
    EXPECT_EQ(r.triesLeft(), 1);
    ASSERT_TRUE(r.StartRedial(QString(), QString()));
    r.on_buttonBox_rejected();
    EXPECT_FALSE(r.counting());
    EXPECT_EQ(r.triesLeft(), 2) << "Cancel refills";
    EXPECT_EQ(fired.count(), 1);

    r.SetRedial(1, 1);
    ASSERT_TRUE(r.StartRedial(QString(), QString()));
    r.sectimer();
    EXPECT_EQ(fired.count(), 2) << "delay 1: the first tick fires";
    r.SetRedial(0, 1);
    ASSERT_TRUE(r.StartRedial(QString(), QString()));
    r.sectimer();
    EXPECT_EQ(fired.count(), 3) << "delay 0 fires at the first tick instead of counting on for ever";
    EXPECT_FALSE(r.counting());
    r.SetRedial(5, 0);
    EXPECT_FALSE(r.StartRedial(QString(), QString()));
}

TEST_F(LiveWindowTest, RedialReplacesTheBoxWhileTriesAreLeft)
{
    FakeRedial redial;
    lib->setRedial(&redial);
    settings->setValue("Redial/Enabled", 1);
    settings->setValue("Redial/Tries", 1);
    lib->LoadRedialSettings();
    w->UpdateCall(QStringLiteral("bob"), 9);
    EXPECT_TRUE(boxes.empty()) << "the countdown took over";
    ASSERT_EQ(redial.starts.size(), 1u);
    EXPECT_EQ(redial.starts[0].first, "Tried to call bob\nBut that user is not online.");
    w->UpdateCall(QStringLiteral("bob"), 9);
    EXPECT_EQ(boxes.size(), 1u) << "no tries left: the box";
    boxes.clear();
    w->UpdateCall(QString(), 18);
    EXPECT_EQ(redial.starts.size(), 2u) << "a server down never redials";
    w->UpdateCall(QString(), 101);
    EXPECT_EQ(redial.starts.size(), 3u);
    EXPECT_EQ(redial.starts[2].first, "Connection closed");
    EXPECT_EQ(boxes.size(), 1u) << "only the server-down box";
    lib->setRedial(nullptr);
}

TEST_F(LiveWindowTest, RedialTimeoutPressesMic)
{
    QSignalSpy mic(button("MicButton"), &QPushButton::toggled);
    w->UpdateCall(QString(), 22);
    ASSERT_GE(mic.count(), 1);
    EXPECT_TRUE(mic.at(0).at(0).toBool());
}

// A station that answers by itself, and a caller who cancels while the mic takes the call (the
// CANCEL waits in the engine): the mic goes back off without a "Mic error" box, and the next
// caller is answered. The codes come queued, as the main window receives them.
TEST_F(LiveWindowTest, CallerWhoCancelsShowsNoMicErrorAndTheNextIsAnswered)
{
    using stub::recorder;
    using stub::sipEvent;
    open(station("Studio S", 34, "studio@sip.example.test"));
    lib->options().autoAnswer = true;
    lib->StartLivelib(0);
    lib->setConnectState(ConnectSipReady);
    QObject::connect(lib.get(), &CLiveLib::UpdateCall, w, &StudioWindow::UpdateCall, Qt::QueuedConnection);
    auto* mic = button("MicButton");

    recorder().events = { sipEvent(-1, 2), sipEvent(-1, 13) };
    lib->PollSip();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.empty()) << boxes.front().title.toStdString() << ": " << boxes.front().text.toStdString();
    EXPECT_FALSE(mic->isChecked());
    EXPECT_FALSE(lib->micOn());
    EXPECT_EQ(lib->connectState(), ConnectSipReady);
    EXPECT_EQ(recorder().count("take_call"), 0);

    recorder().events = { sipEvent(-1, 2) };
    lib->PollSip();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder().count("take_call"), 1) << "the next caller is answered";
    EXPECT_TRUE(mic->isChecked());
    EXPECT_TRUE(lib->micOn());
    EXPECT_TRUE(boxes.empty());
}

// ---- incoming-call pop-up and call confirmation ---------------------------------------------

TEST(CallConfirmation, ButtonsAndTexts)
{
    asktocall a;
    a.setTexts(QStringLiteral("Added to station list:\nX"), QString());
    EXPECT_EQ(a.findChild<QPushButton*>("call")->text(), "Call");
    a.setTexts(QStringLiteral("m"), QStringLiteral("Connect"));
    EXPECT_EQ(a.findChild<QPushButton*>("call")->text(), "Connect");
    QSignalSpy hide(&a, &asktocall::hideme), call(&a, &asktocall::Call);
    QTest::mouseClick(a.findChild<QPushButton*>("reject"), Qt::LeftButton);
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(call.count(), 0);
    QTest::mouseClick(a.findChild<QPushButton*>("call"), Qt::LeftButton);
    EXPECT_EQ(hide.count(), 2);
    ASSERT_EQ(call.count(), 1);
    EXPECT_TRUE(call.at(0).at(0).toBool());
}

// ---- meter, quality eye, names --------------------------------------------------------------

MeterValueRecord levels(int channels, std::initializer_list<int> level, std::initializer_list<int> peak)
{
    MeterValueRecord r {};
    r.channels = channels;
    std::copy(level.begin(), level.end(), r.level);
    std::copy(peak.begin(), peak.end(), r.peak);
    return r;
}

TEST(LevelMeterTick, LevelsMarkersHoldsAndGauges)
{
    LevelMeter m;
    const int32_t noStats[1] = { -1 };
    const int32_t stat1[1] = { 1000 }, stat2[1] = { 30 };
    EXPECT_TRUE(m.applyLevels(levels(2, { 0, 69 }, { 0x10000 | 0, 79 }), levels(1, { 8 }, { 8 }), stat1, stat2))
        << "a new channel count repaints all";
    const LevelMeter::Group& s = m.sendGroup();
    EXPECT_EQ(s.bar[0], 60);
    EXPECT_EQ(s.bar[1], 0);
    EXPECT_TRUE(s.clip[0]);
    EXPECT_EQ(s.hold[0], 80) << "a clip reports 80";
    EXPECT_EQ(s.marker[0], 60);
    EXPECT_EQ(s.marker[1], 0) << "negative markers become 0";
    EXPECT_EQ(s.gauge, 5);
    EXPECT_EQ(m.receiveGroup().channels, 1);
    EXPECT_EQ(m.receiveGroup().bar[0], 53);
    EXPECT_EQ(m.receiveGroup().gauge, 2);
    const LevelMeter::RemoteValues v = m.remoteValues();
    EXPECT_EQ(v.sendMean, (80 + 0) / 2);
    EXPECT_EQ(v.receiveMean, 53);
    EXPECT_EQ(v.sendGauge, 80);

    m.applyLevels(levels(2, { 40, 40 }, { 40, 40 }), levels(1, { 79 }, { 79 }), noStats, noStats);
    EXPECT_EQ(m.sendGroup().hold[1], 25) << "the hold keeps the largest bar";
    EXPECT_EQ(m.sendGroup().gauge, 0);
    EXPECT_EQ(m.receiveGroup().hold[0], 53);
    m.resize(300, 60);
    m.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
    const MeterValueRecord send = levels(2, { 10, 20 }, { 5, 5 }), receive = levels(1, { 10 }, { 5 });
    {
        alloc_counter::Scope count;
        for (int i = 0; i < 100; ++i)
            m.applyLevels(send, receive, noStats, noStats);
        EXPECT_EQ(count.count(), 0) << "a meter tick allocates nothing";
    }
}

TEST(LevelMeterTick, NoEngineShowsTwoUnlitRows)
{
    LevelMeter m;
    MeterValueRecord none {};
    none.channels = -1;
    std::fill(std::begin(none.level), std::end(none.level), 79);
    m.applyLevels(none, none, nullptr, nullptr);
    EXPECT_EQ(m.sendGroup().channels, 2);
    EXPECT_EQ(m.receiveGroup().channels, 2);
    EXPECT_EQ(m.sendGroup().bar[0], 0);
}

TEST_F(LiveWindowTest, QualityEyeSamples)
{
    QualityWidget* eye = w->qualityEye();
    eye->applyPeriod(60000);
    lib->setConnectionTimeMs(1000);
    eye->addSample(300, 1000);
    lib->setConnectionTimeMs(1100);
    eye->addSample(700, 1000);
    lib->setConnectionTimeMs(1150);
    eye->addSample(200, 1000);
    ASSERT_EQ(eye->samples().size(), 1) << "one 200 ms slot";
    EXPECT_EQ(eye->samples()[0].value, 700) << "the larger value stays";

    eye->applyPeriod(720000);
    eye->reset();
    for (int t = 0; t < 800; ++t) {
        lib->setConnectionTimeMs(qint64(t) * 1000);
        eye->addSample(500, 1000);
    }
    EXPECT_EQ(eye->samples().size(), 719) << "one circle of 12 minutes";
    EXPECT_EQ(eye->periodLabel(), "12 m");

    QMenu* menu = eye->menu();
    QAction* hour = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toInt() == 3600000)
            hour = a;
    ASSERT_NE(hour, nullptr);
    eye->selectPeriod(hour);
    EXPECT_TRUE(eye->samples().isEmpty()) << "a new period clears the plot";
    EXPECT_EQ(eye->sampleInterval(), 10000);
    EXPECT_EQ(settings->value("Options/QualityPeriod").toInt(), 3600000);
}

TEST(RecordName, TemplateFilledAsShown)
{
    struct Row {
        const char* pattern;
        const char* base;
        int counter;
        const char* station;
        const char* shown;
    } rows[] = {
        { "%b_%n", "Recording", 7, "", "Recording (007)" },
        { "%b_%n", "Recording", 120, "", "Recording (120)" },
        { "%d_%t_%s", "R", 1, "Studio.A", "Studio A ( ) ( )" },
        { "a/b:c?d_%b", "x", 1, "", "abcd x" },
        { "%i__%b", "Show", 1, "", "Show Show" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(StudioWindow::recordFileDisplayName(QString::fromLatin1(r.pattern), QString::fromLatin1(r.base),
                      r.counter, QString::fromLatin1(r.station)),
            QString::fromLatin1(r.shown))
            << r.pattern;
}

// ---- tick threads ---------------------------------------------------------------------------

TEST_F(LiveWindowTest, TickThreadsStartStopAndRestart)
{
    w->StartStopTimer(2, 5);
    EXPECT_TRUE(w->playTimer()->isRunning());
    w->StartStopTimer(3, 0);
    // Started again while it may still be in its last sleep: it must come back running.
    w->StartStopTimer(2, 5);
    QTest::qWait(30);
    EXPECT_TRUE(w->playTimer()->isRunning());
    EXPECT_EQ(w->playTimer()->interval(), 5);
    w->StartStopTimer(0, 5);
    EXPECT_TRUE(w->recordTimer()->isRunning());
    w->StartStopTimer(1, 0);
    EXPECT_TRUE(w->recordTimer()->wait(2000));
    w->StartStopTimer(0, 5);
    // The window goes with both threads running: they stop and are waited for.
    live.reset();
}

// ---- screenshots ----------------------------------------------------------------------------

// Under Xvfb with BRENVA_SHOT_DIR set: one picture of the window per call state.
TEST_F(LiveWindowTest, Screenshots)
{
    const QString out = qEnvironmentVariable("BRENVA_SHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "BRENVA_SHOT_DIR not set";
    w->setAttribute(Qt::WA_StyledBackground);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const auto shot = [&](const char* name) {
        QTest::qWait(50);
        w->grab().save(out + QStringLiteral("/%1.png").arg(QString::fromLatin1(name)));
    };
    w->DrawLED(1);
    shot("idle");
    w->UpdateCall(QStringLiteral("sip:bob@pbx"), 1);
    shot("ringing");
    {
        const QSignalBlocker b(button("ConnectButton"));
        button("ConnectButton")->setChecked(true);
    }
    w->UpdateCall(QString(), 2);
    w->UpdateCall(QStringLiteral("bob"), 7);
    w->UpdateCall(QStringList { "MA" }.join(QString()), 25);
    shot("calling");
    liveCall();
    w->StartStopMicConnect(false);
    lib->setConnectState(ConnectIdle);
    lib->setMicOn(false);
    {
        const QSignalBlocker b1(button("ConnectButton")), b2(button("MicButton"));
        button("ConnectButton")->setChecked(true);
        button("MicButton")->setChecked(true);
    }
    w->UpdateCall(QStringLiteral("sip:bob@pbx"), 5);
    w->UpdateStatusLabel({ "OPUS 128k S", "", "Connected 00:12", "", "OPUS 128k S" });
    w->DrawLED(0);
    w->levelMeter()->applyLevels(levels(2, { 12, 20 }, { 6, 10 }), levels(2, { 24, 30 }, { 16, 20 }),
        std::array<int32_t, 1> { 900 }.data(), std::array<int32_t, 1> { 60 }.data());
    w->levelMeter()->update();
    shot("connected");
    w->DrawLED(3);
    shot("dropout");
    w->UpdateCall(QString(), 0);
    w->DrawLED(-1);
    shot("ended");
    answer = QMessageBox::Ok;
    w->UpdateCall(QStringLiteral("bob"), 11);
    shot("failed");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
