// The live window's switches that act through the controller (cue, mute, player level, the
// mixer preset, the last caller), the warning list fed by boxes of other windows, and the dial
// pad it hosts for SIP stations without a fixed destination. The controller is the real
// CLiveLib on the recording engine facade; boxes are answered by the test.

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/livewindowtest.h"
#include "app/main/mainwindow.h"
#include "app/services/xplatform.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "controller/dedumidi.h"
#include "controller/fakehost.h"
#include "controller/fakemidi.h"
#include "controller/stubengine.h"
#include "engine/station.h"
#include "phonebook/dialpad.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace
{

using livetest::station;

// The window opens in each test, after what it reads at construction is set up.
class LiveControls : public livetest::LiveWindowTest
{
protected:
    LiveControls() { openOnSetUp = false; }
    // A DEDU-D mixer whose audio and MIDI ports carry name, linked to the controller.
    FakeMidi* linkMixer(const char* name)
    {
        FakeMidi* midi = nullptr;
        lib->setMidiPortsFactory([&] {
            auto m = std::make_unique<FakeMidi>();
            m->ins = m->outs = { name };
            midi = m.get();
            return m;
        });
        lib->setDeduIntegration(true);
        QiraAudioDevice device(true);
        device.name = QString::fromLatin1(name);
        lib->NewAudioIO(QStringLiteral("Standard Windows"), device, device, 0, 0, 0);
        return midi;
    }
};

// ---- switches through the controller ------------------------------------------------------

TEST_F(LiveControls, PlayerLevelCueAndMuteReachTheEngine)
{
    settings->setValue("Buttons/PlayLevel", -6.5);
    settings->setValue("Buttons/playHpMode", 2);
    sp = station("Studio A", 32);
    lib->NewProfile(&sp);
    lib->StartLivelib(0);
    ASSERT_TRUE(lib->engineRunning());
    open(station("Studio A", 32));
    EXPECT_DOUBLE_EQ(lib->gains().player, -6.5);
    EXPECT_EQ(lib->gains().playerRouting, 2);
    EXPECT_DOUBLE_EQ(stub::recorder().playerGain, -6.5) << "the running engine takes the stored level at once";
    EXPECT_EQ(stub::recorder().playerRouting, 2);

    w->on_Cue(true);
    EXPECT_TRUE(lib->IsCueOn());
    EXPECT_NE(stub::recorder().monitorGain, -100.0);
    w->on_Cue(false);
    EXPECT_FALSE(lib->IsCueOn());
    EXPECT_DOUBLE_EQ(stub::recorder().monitorGain, -100.0);

    lib->SetInputLevel(-3);
    w->on_Mute(true);
    EXPECT_TRUE(lib->micMuted());
    EXPECT_DOUBLE_EQ(stub::recorder().sendGain, -100.0);
    w->on_Mute(false);
    EXPECT_FALSE(lib->micMuted());
    EXPECT_DOUBLE_EQ(stub::recorder().sendGain, -3.0) << "unmuted: the stored send level";
}

TEST_F(LiveControls, MuteWithALinkedMixerTellsTheMixerAndLeavesTheEngineOpen)
{
    FakeMidi* midi = linkMixer("DEDU-D");
    ASSERT_TRUE(midi && lib->deduMidi().outputOpen());
    lib->StartLivelib(0);
    open(station("Studio A", 32));
    lib->SetSendGain(-20);
    midi->sent.clear();

    w->on_Mute(true);
    ASSERT_EQ(midi->sent.size(), 1u);
    EXPECT_EQ(midi->sent[0], (std::vector<uint8_t> { 0xB0, 19, 50 })) << "the stored level: (-20 - 58) & 0x7F";
    EXPECT_DOUBLE_EQ(stub::recorder().sendGain, -100.0);
    w->on_Mute(false);
    EXPECT_DOUBLE_EQ(stub::recorder().sendGain, 0.0) << "the mixer sets the level; the engine passes";

    // The cue is the mixer's while it is linked.
    w->on_Cue(true);
    EXPECT_EQ(midi->sent.back(), (std::vector<uint8_t> { 0xB0, 16, 127 }));
    lib->OpenDeduMidi(false);
}

TEST_F(LiveControls, MicAndCueSwitchesTheMicWithTheOutputSilencedMeanwhile)
{
    open(station("Studio A", 32));
    lib->SetOutputLevel(-4);
    std::optional<double> gainWhileSwitching;
    QObject::connect(
        button("MicButton"), &QPushButton::toggled, w,
        [&](bool on) {
            if (on)
                gainWhileSwitching = stub::recorder().outputGain;
        },
        Qt::DirectConnection);
    QSignalSpy connect(button("ConnectButton"), &QPushButton::toggled);
    EXPECT_TRUE(w->on_MicAndCue(true));
    EXPECT_TRUE(button("MicButton")->isChecked());
    EXPECT_TRUE(w->liveBits() & StudioWindow::MicOn);
    EXPECT_TRUE(lib->IsCueOn());
    ASSERT_TRUE(gainWhileSwitching.has_value());
    EXPECT_DOUBLE_EQ(*gainWhileSwitching, -100.0) << "silent while the microphone comes up";
    EXPECT_FALSE(lib->outputMuting());
    EXPECT_DOUBLE_EQ(stub::recorder().outputGain, -4.0) << "the stored level afterwards";
    EXPECT_EQ(connect.count(), 0) << "the Connect button is left alone";

    EXPECT_TRUE(w->on_MicAndCue(false));
    EXPECT_FALSE(lib->IsCueOn());
    EXPECT_TRUE(button("MicButton")->isChecked()) << "ending the test keeps the microphone";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveControls, MicAndCueWithAMicThatFailsLeavesCueOffAndTheOutputOpen)
{
    open(station("Studio A", 32));
    lib->audioState().asioDriverName = QStringLiteral("brenva-no-such-jack-server");
    lib->SetOutputLevel(-4);
    EXPECT_FALSE(w->on_MicAndCue(true));
    EXPECT_FALSE(button("MicButton")->isChecked());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Mic error");
    EXPECT_FALSE(lib->IsCueOn()) << "no cue without the microphone";
    EXPECT_FALSE(lib->outputMuting()) << "the output is never left muted";
    lib->audioState().asioDriverName = QStringLiteral("Off");
}

// No sound server: the connection whose audio cannot start does not stay shown as connected,
// and the one box says what failed and what to choose.
TEST_F(LiveControls, ACallWhoseAudioCannotStartEndsAndSaysWhy)
{
    const char* before = getenv("PULSE_SERVER");
    const std::string kept = before ? before : "";
    setenv("PULSE_SERVER", ("unix:" + dir.filePath("none.sock")).toStdString().c_str(), 1);
    open(station("Studio A", 32));
    lib->NewAudioIO(QStringLiteral("Wasapi Shared Mode"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, 0);
    button("ConnectButton")->click();
    ASSERT_TRUE(button("ConnectButton")->isChecked()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    button("MicButton")->click();
    EXPECT_FALSE(button("MicButton")->isChecked());
    EXPECT_FALSE(button("ConnectButton")->isChecked()) << "a call without audio is not shown as working";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Mic error");
    EXPECT_TRUE(boxes[0].text.contains("PulseAudio or PipeWire")) << boxes[0].text.toStdString();
    if (before)
        setenv("PULSE_SERVER", kept.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST_F(LiveControls, OutputMutingSilencesAndGivesTheStoredLevelBack)
{
    lib->StartLivelib(0);
    lib->SetOutputLevel(-4);
    lib->SetOutputMuting(true);
    EXPECT_DOUBLE_EQ(stub::recorder().outputGain, -100.0);
    lib->SetOutputMuting(false);
    EXPECT_DOUBLE_EQ(stub::recorder().outputGain, -4.0);
    // A return muted by the talk key stays muted after the switch.
    lib->gains().returnMute = true;
    lib->SetOutputMuting(true);
    lib->SetOutputMuting(false);
    EXPECT_DOUBLE_EQ(stub::recorder().outputGain, -100.0);
}

TEST_F(LiveControls, ConnectedCallerBecomesTheLastCaller)
{
    open(station("Studio A", 34, "studio@sip.example.test"));
    w->UpdateCall(QStringLiteral("sip:bob@pbx.example.test"), 5);
    EXPECT_EQ(lib->lastCaller(), "bob");
    w->UpdateCall(QString(), 5);
    EXPECT_EQ(lib->lastCaller(), "bob") << "an empty caller leaves it";
    w->UpdateCall(QStringLiteral("carol"), 4);
    EXPECT_EQ(lib->lastCaller(), "bob") << "only a call that came up";
}

TEST_F(LiveControls, InputOkSetsMixerPresetOneInTheMikidxMode)
{
    settings->setValue("Vaskel/mode", "mikidx");
    FakeMidi* midi = linkMixer("DEDU-DX");
    ASSERT_TRUE(midi && lib->deduMidi().outputOpen());
    open(station("Studio A", 32));
    midi->sent.clear();
    w->DrawLED(2);
    EXPECT_TRUE(midi->sent.empty());
    w->DrawLED(0);
    ASSERT_EQ(midi->sent.size(), 1u);
    EXPECT_EQ(midi->sent[0], (std::vector<uint8_t> { 0xB0, 20, 1 }));
    w->DrawLED(-1); // neutral: the control bits are cleared and the mixer goes back to 0
    EXPECT_EQ(midi->sent.back(), (std::vector<uint8_t> { 0xB0, 20, 0 }));
    lib->OpenDeduMidi(false);
}

// ---- warning list ---------------------------------------------------------------------------

TEST_F(LiveControls, MarkedBoxesOfOtherWindowsEnterTheWarningList)
{
    open(station("Studio A", 32));
    ASSERT_EQ(StudioWindow::current(), w);
    auto* warn = button("MessageWarning");
    EXPECT_TRUE(warn->isHidden());

    QMessageBox plain(QMessageBox::Warning, "Other window", "not listed", QMessageBox::Ok);
    messageBoxPrepare(&plain);
    EXPECT_TRUE(w->warnings().isEmpty()) << "only marked boxes";

    QMessageBox marked(QMessageBox::Critical, "Other window", "Disk\nfull", QMessageBox::Yes | QMessageBox::No);
    marked.setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    messageBoxPrepare(&marked);
    ASSERT_EQ(w->warnings().size(), 1);
    EXPECT_TRUE(w->warnings().front().endsWith(" : Disk full"));
    EXPECT_FALSE(warn->isHidden());
    EXPECT_TRUE(warn->styleSheet().contains("WarnOrange"));
    marked.button(QMessageBox::Yes)->click();
    EXPECT_TRUE(warn->styleSheet().contains("WarnGrey")) << "answering the box greys the mark";

    // A station name with markup, from a book or a link, is shown as the text it is.
    QMessageBox named(QMessageBox::Critical, "Connect error",
        "Can not find server: <img src=\"http://x/\"><b>Studio</b>", QMessageBox::Ok);
    named.setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    messageBoxPrepare(&named);
    EXPECT_EQ(named.textFormat(), Qt::PlainText);
    EXPECT_FALSE(warn->toolTip().contains("<img")) << warn->toolTip().toStdString();
    EXPECT_TRUE(warn->toolTip().contains("&lt;img src=") && warn->toolTip().contains("&lt;b&gt;Studio&lt;/b&gt;"))
        << warn->toolTip().toStdString();
    named.button(QMessageBox::Ok)->click();

    // A listed notice with one button closes itself.
    auto* notice = new QMessageBox(QMessageBox::Warning, "Other window", "gone soon", QMessageBox::NoButton);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    messageBoxPrepare(notice);
    EXPECT_EQ(w->warnings().size(), 3);
    QPointer<QMessageBox> watch(notice);
    notice->open();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watch || !watch->isVisible(); }, 5000));

    // With the live window gone nothing is listed and nothing breaks.
    live.reset();
    EXPECT_EQ(StudioWindow::current(), nullptr);
    QMessageBox late(QMessageBox::Critical, "x", "y", QMessageBox::Ok);
    late.setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    messageBoxPrepare(&late);
}

// ---- dial pad -------------------------------------------------------------------------------

// Record with no call and the mic off: the button goes red, and the user is told why nothing
// is recorded yet. With the mic on nobody is bothered.
TEST_F(LiveControls, RecordingWithoutMicOrCallSaysWhyNothingIsRecorded)
{
    StationProfile rec = station("Rec", 32, "10.0.0.1:5004");
    rec.mode = 2;
    rec.sample_rate = 48000;
    open(rec);
    w->setRecordFolder(dir.filePath("rec"));
    QPushButton* record = button("RecordButton");
    ASSERT_NE(record, nullptr);
    record->setChecked(true);
    ASSERT_TRUE(w->liveBits() & StudioWindow::RecordOn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("mic is off")) << boxes[0].text.toStdString();
    record->setChecked(false);
    // Stopped at once, the file is dropped as too short: the counter says so.
    auto* counter = w->findChild<QLabel*>(QStringLiteral("recordcounter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("not kept"));
    EXPECT_FALSE(counter->toolTip().isEmpty());
    EXPECT_TRUE(QDir(dir.filePath("rec")).entryList(QDir::Files).isEmpty());

    boxes.clear();
    liveCall();
    record->setChecked(true);
    EXPECT_TRUE(w->liveBits() & StudioWindow::RecordOn);
    EXPECT_TRUE(boxes.empty());
    record->setChecked(false);
}

TEST_F(LiveControls, DialPadButtonOnlyForSipStations)
{
    struct Row {
        int protocol;
        bool dialPad, option, offered;
    };
    const Row rows[] = {
        { 34, true, false, true },
        { 34, false, false, false },
        { 34, false, true, true },
        { 39, true, false, true },
        { 44, false, true, true },
        { 32, true, true, false },
        { 0, false, true, false },
    };
    open(station("Studio A", 32));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.protocol);
        w->setPhoneUiOption(r.option);
        sp = station("Pad", r.protocol, "waitforcall");
        sp.dialpad = r.dialPad;
        lib->NewProfile(&sp);
        w->NewProfile(&sp, -2);
        EXPECT_EQ(!button("pushPhoneUI")->isHidden(), r.offered);
        EXPECT_EQ(w->dialPad(), nullptr) << "nothing is shown before a connection";
    }
}

TEST_F(LiveControls, DialPadOpensBesideTheWindowAndCallsItsNumber)
{
    StationProfile pad = station("Pad", 34, "waitforcall");
    pad.dialpad = 1;
    open(pad);
    settings->setValue("Options/Dailhistory", QStringList { "200" });
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* phone = button("pushPhoneUI");
    ASSERT_FALSE(phone->isHidden());

    QSignalSpy connect(button("ConnectButton"), &QPushButton::toggled);
    phone->click();
    ASSERT_NE(w->dialPad(), nullptr);
    ASSERT_GE(connect.count(), 1);
    EXPECT_TRUE(connect.at(0).at(0).toBool()) << "opening the pad connects";
    const bool connected = w->liveBits() & StudioWindow::Connected;
    ASSERT_TRUE(connected) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    DialPad* p = w->dialPad();
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->windowFlags() & Qt::Tool);
    EXPECT_TRUE(p->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(p->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    const QRect frame = w->frameGeometry();
    EXPECT_EQ(p->height(), frame.height());
    EXPECT_EQ(p->width(), frame.height() * 180 / 290);
    const QRect area = w->screen()->availableGeometry();
    if (frame.x() + frame.width() + 4 + p->width() <= area.x() + area.width())
        EXPECT_EQ(p->x(), frame.x() + frame.width() + 4);
    else
        EXPECT_EQ(p->x(), frame.x() - p->width() - 4);

    // The entry lies over the station name and shows the newest number dialled.
    DialInput* in = w->dialInput();
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->isVisible());
    EXPECT_EQ(in->width(), button("Station")->width());
    EXPECT_EQ(in->EntryLine()->text(), "200");

    in->EntryLine()->setText("4711");
    if (const QString out = qEnvironmentVariable("BRENVA_SHOT_DIR"); !out.isEmpty()) {
        w->setAttribute(Qt::WA_StyledBackground);
        QTest::qWait(100);
        w->grab().save(out + "/dialpad-window.png");
        p->grab().save(out + "/dialpad-pad.png");
    }

    // Mic calls the number typed.
    lib->setConnectState(ConnectSipReady);
    button("MicButton")->click();
    EXPECT_EQ(lib->destinationParts(), QStringList { "4711" });
    // The call comes up: the number goes to the top of the history.
    w->UpdateCall(QStringLiteral("4711"), 5);
    EXPECT_EQ(p->history(), (QStringList { "4711", "200" }));

    // Pad off hides pad and entry; disconnecting hides them too.
    phone->click();
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(in->isVisible());
    lib->setConnectState(ConnectIdle);
    button("ConnectButton")->setChecked(false);
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(phone->isChecked());

    // The history is stored when the window goes.
    live.reset();
    EXPECT_EQ(settings->value("Options/Dailhistory").toStringList(), (QStringList { "4711", "200" }));
}

TEST_F(LiveControls, ConnectingADialPadStationOpensThePad)
{
    StationProfile pad = station("Pad", 34, "waitforcall");
    pad.dialpad = 1;
    open(pad);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    button("ConnectButton")->click();
    ASSERT_TRUE(w->liveBits() & StudioWindow::Connected);
    ASSERT_NE(w->dialPad(), nullptr);
    EXPECT_TRUE(w->dialPad()->isVisible());
    EXPECT_TRUE(button("pushPhoneUI")->isChecked());
    button("ConnectButton")->click();
    EXPECT_FALSE(w->dialPad()->isVisible()) << "the pad goes with the connection";
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
