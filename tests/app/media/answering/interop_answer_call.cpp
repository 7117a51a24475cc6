// The answering machine answering a real caller: the real engine and controller behind the live
// window, wired as the main window wires them, registered at kamailio, with JACK audio from a
// dummy-driver server; baresip calls with a tone of its own and keeps what it hears. The
// caller must hear the start message and the beep, leave a message of the maximum time, hear
// the beep and the end message, and be hung up on; a start message the player refuses is
// skipped without holding up the rest. A second program (controllerpeer) also calls the
// machine's listening RTP station and hangs up at several moments. Runs in a network namespace
// the test makes.

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/answerwiring.h"
#include "app/main/windowhelpers.h"
#include "app/media/answering/answer.h"
#include "app/services/xplatform.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "media/answering/greetingfiles.h"
#include "tests/controller/peerharness.h"
#include "tests/controller/test_controller_sip_interop.h"
#include "tests/media/recordingtestutil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace
{

using namespace sipinterop;

constexpr int kCallerHz = 440; // baresip's tone: what the message must hold
constexpr int kMaxSeconds = 4; // the maximum message time (a recording of 2 s or less is dropped)

void copyText(char* to, size_t size, const std::string& text)
{
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(size - 1, text.size()));
}

// The station's settings in the scene's folder, where the program and the platform read them,
// and the texts of the message boxes it and the answering machine show, answered with OK.
struct StationSettings {
    explicit StationSettings(const QString& folder)
        : settings(folder + "/test.brup", QSettings::IniFormat)
    {
        fakeHost().settingsObject = &settings;
        xplatform::instance().setSettings(&settings);
        const auto keep = [this](QMessageBox& b) {
            boxes << b.windowTitle() + ": " + b.text();
            return int(QMessageBox::Ok);
        };
        setMessageBoxRunner(keep);
        Answer::setBoxRunner(keep);
    }
    QSettings settings;
    QStringList boxes;
};

// The engine on the scene's JACK server, and the live window with the answering machine's
// station as the main window makes and wires them.
void startOnJack(CLiveLib& lib, StationProfile& p, const std::string& jackName, const QString& folder,
    std::unique_ptr<LiveWindow>& live)
{
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    ASSERT_TRUE(lib.engineRunning());
    const QString jack = QString::fromStdString(jackName);
    QiraAudioDevice in, out;
    in.name = out.name = jack;
    for (int k = 0; k < 2; ++k) {
        in.channels.append(AudioChannel { k, QStringLiteral("system:capture_%1").arg(k + 1) });
        out.channels.append(AudioChannel { k, QStringLiteral("system:playback_%1").arg(k + 1) });
    }
    lib.NewAudioIO(jack, in, out, 0, 0, 0, GeneratorOff);
    live = createLiveWindow(nullptr, &lib);
    StudioWindow* studio = live->studio();
    studio->setSwitchPauses(false);
    QObject::connect(&lib, &CLiveLib::UpdateCall, studio, &StudioWindow::UpdateCall, Qt::QueuedConnection);
    studio->setRecordFolder(folder + "/rec");
}

// Hangs up, stops the engine, frees the windows and forgets what the scene put in place.
void endScene(CLiveLib& lib, std::unique_ptr<Answer>& answer, std::unique_ptr<LiveWindow>& live)
{
    live->studio()->StartStopConnect(false);
    QCoreApplication::processEvents();
    lib.AudioOff();
    lib.StopLivelib();
    answer.reset();
    live.reset();
    Answer::setBoxRunner({});
    setMessageBoxRunner({});
    xplatform::instance().setSettings(nullptr);
    fakeHost().settingsObject = nullptr;
}

// Waits with the event loop running.
bool waitEvents(const std::function<bool()>& ready, int ms)
{
    return testpeer::waitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return ready();
        },
        ms);
}

// The notes of the built-in sounds heard in x, in order: each half-overlapping block of 85 ms
// is the note whose frequency dominates it, or 0 (quiet, or some other sound); repeats dropped.
std::vector<int> notesHeard(const std::vector<double>& x, int rate)
{
    std::set<int> known;
    for (int role = 0; role < GreetingFiles::kRoles; ++role)
        for (double hz : builtInNotes(role))
            known.insert(static_cast<int>(std::lround(hz)));
    constexpr size_t kBlock = 4096;
    std::vector<int> out;
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock / 2) {
        const std::vector<double> b(x.begin() + long(at), x.begin() + long(at + kBlock));
        const double hz = peerharness::dominantFrequency(b, rate);
        int note = 0;
        if (peerharness::fittedAmplitude(b, hz, rate) > 0.02)
            for (int k : known)
                if (std::fabs(hz - k) < k * 0.02)
                    note = k;
        if (out.empty() || out.back() != note)
            out.push_back(note);
    }
    return out;
}

bool inOrder(const std::vector<int>& want, const std::vector<int>& heard)
{
    size_t k = 0;
    for (int n : heard)
        if (k < want.size() && n == want[k])
            ++k;
    return k == want.size();
}

std::string text(const std::vector<int>& v)
{
    std::string s;
    for (int n : v)
        s += std::to_string(n) + " ";
    return s;
}

std::vector<int> notes(int role)
{
    std::vector<int> out;
    for (double hz : builtInNotes(role))
        out.push_back(static_cast<int>(std::lround(hz)));
    return out;
}

struct Case {
    const char* name;
    bool refusedStartMessage; // the start message is a file the player does not take
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerCall : public ::testing::TestWithParam<Case>
{
};

TEST_P(AnswerCall, CallerHearsTheGreetingsLeavesAMessageAndIsHungUpOn)
{
    SIP_TEST_IN_NAMESPACE(120);
    const Case c = GetParam();
    SipScene scene("answer");
    ASSERT_TRUE(scene.start());
    const std::string& registrar = scene.registrar;
    const QString folder = QString::fromStdString(scene.dir.path());

    StationSettings station(folder);
    QStringList& boxes = station.boxes;

    // The station: registered as alice; incoming calls are answered by the controller.
    CLiveLib lib { fakeHost() }; // the real engine
    std::vector<int> codes;
    QObject::connect(&lib, &CLiveLib::UpdateCall, [&codes](const QString&, int code) { codes.push_back(code); });
    lib.SetNetworkOptions(QStringLiteral("20000"), QString::fromStdString(registrar), 0, 0, 0, 0, {}, 3, 20, false);
    lib.SetDefaultUser(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("alice"));
    lib.options().autoAnswer = true;
    StationProfile p {};
    copyText(p.name, sizeof p.name, "Studio");
    copyText(p.server, sizeof p.server, "bob@" + registrar);
    copyText(p.user, sizeof p.user, "Default user");
    p.protocol = 34;
    p.encoder = 9; // G.722
    p.mode = 1;
    p.sample_rate = 48000;
    p.bitrate = 64000;
    p.req_codec = kCodecNotSet;
    p.answer_mode = 255;
    std::unique_ptr<LiveWindow> live;
    startOnJack(lib, p, scene.jack.name(), folder, live);
    ASSERT_TRUE(live);
    StudioWindow* studio = live->studio();
    const QString greetings = folder + "/Greetings";
    const QString messages = folder + "/Messages";
    if (c.refusedStartMessage) {
        QDir().mkpath(greetings);
        QFile f(GreetingFiles(greetings).path(GreetingFiles::StartMessage));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF\x24\x00\x00\x00WAVEnot a sound at all");
    }
    auto answer = std::make_unique<Answer>(&lib, nullptr, greetings, messages);
    wireAnswerMachine(answer.get(), &lib, studio);
    answer->PrepareShow();
    answer->newfileselected(lib.playFile(), lib.currentPlayItem());
    answer->maxTimeField()->setText(QString::number(kMaxSeconds));
    answer->on_editMaxTime_editingFinished();
    ASSERT_EQ(answer->sequence().maxTime(), kMaxSeconds);
    answer->show();

    // ON: the machine connects the station, which registers.
    answer->onButton()->click();
    EXPECT_EQ(answer->state(), AnswerSequence::Waiting);
    ASSERT_TRUE(waitEvents([&] { return lib.connectState() == ConnectSipReady; }, 15000))
        << "state " << lib.connectState() << "; " << boxes.join('|').toStdString();

    Baresip caller;
    ASSERT_TRUE(caller.start(scene.dir.path(), free_port_block(kAddress, 1), kCallerHz,
        "<sip:bob@" + registrar + ">;auth_pass=secret;regint=0", { "-e", "/dial sip:alice@" + registrar }, 60));
    ASSERT_TRUE(waitEvents([&] { return answer->state() > AnswerSequence::Waiting; }, 15000))
        << "the caller's audio did not start the machine\n"
        << caller.log();
    // The whole answer takes about 20 s; the machine hangs up at its end.
    ASSERT_TRUE(waitEvents([&] { return caller.log().find("terminated") != std::string::npos; }, 60000))
        << "state " << answer->state() << "\n"
        << caller.log();
    EXPECT_TRUE(waitEvents([&] { return answer->state() == AnswerSequence::Waiting; }, 10000)) << answer->state();
    EXPECT_TRUE(waitEvents([&] { return lib.connectState() == ConnectSipReady; }, 10000)) << lib.connectState();
    caller.stop();
    const std::string trace
        = "codes " + text(codes) + "\nboxes " + boxes.join('|').toStdString() + "\nbaresip:\n" + caller.log();
    EXPECT_NE(std::find(codes.begin(), codes.end(), CallAutoAnswered), codes.end()) << trace;

    // What the caller heard.
    int rate = 0;
    const std::vector<double> heard = caller.received(rate);
    ASSERT_GT(rate, 0) << trace;
    const std::vector<int> order = notesHeard(heard, rate);
    const int beep = notes(GreetingFiles::Beep).front();
    std::vector<int> want = c.refusedStartMessage ? std::vector<int> {} : notes(GreetingFiles::StartMessage);
    // Between the two beeps: the time of the recording, with nothing played.
    want.insert(want.end(), { beep, 0, beep });
    for (int n : notes(GreetingFiles::EndMessage))
        want.push_back(n);
    EXPECT_TRUE(inOrder(want, order)) << "want " << text(want) << "\nheard " << text(order) << "\n" << trace;
    const auto firstNote = std::find_if(order.begin(), order.end(), [](int n) { return n != 0; });
    ASSERT_NE(firstNote, order.end()) << trace;
    EXPECT_EQ(*firstNote, c.refusedStartMessage ? beep : notes(GreetingFiles::StartMessage).front()) << trace;
    if (c.refusedStartMessage) {
        EXPECT_FALSE(boxes.isEmpty()) << "the live window tells the refusal";
    }

    // The caller's message: one file, the maximum time long, holding the caller's tone.
    const QStringList files = QDir(messages).entryList({ "*.wav" }, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString() << "\n" << trace;
    const rectest::WavFile message = rectest::readWav(messages + "/" + files.first());
    ASSERT_TRUE(message.ok) << message.problem;
    ASSERT_GT(message.channels * message.rate, 0);
    const std::vector<int32_t> stored = message.samples();
    const double seconds = double(stored.size()) / message.channels / message.rate;
    EXPECT_NEAR(seconds, kMaxSeconds, 1.0) << trace;
    std::vector<double> first(8192);
    const size_t middle = stored.size() / message.channels / 2;
    ASSERT_GT(stored.size() / message.channels, middle + first.size());
    for (size_t k = 0; k < first.size(); ++k)
        first[k] = stored[(middle + k) * message.channels] / double(1 << (message.bits - 1));
    const double hz = peerharness::dominantFrequency(first, message.rate);
    EXPECT_NEAR(hz, kCallerHz, 5) << trace;
    EXPECT_GT(peerharness::fittedAmplitude(first, hz, message.rate), 0.1) << trace;

    // After the call every button works as before it: the message can be deleted.
    QTableWidget* table = answer->messageTable();
    ASSERT_TRUE(waitEvents([&] { return table->rowCount() == 1; }, 10000)) << table->rowCount();
    table->setCurrentItem(table->item(0, 0));
    auto* remove = answer->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_TRUE(waitEvents([&] { return QDir(messages).entryList({ "*.wav" }, QDir::Files).isEmpty(); }, 10000))
        << "playing " << answer->isPlaying() << " recording " << lib.recording() << " answering "
        << answer->sequence().answering() << " state " << answer->state();

    // Closing switches off and puts back what the machine changed.
    answer->close();
    EXPECT_EQ(answer->state(), AnswerSequence::Off);
    endScene(lib, answer, live);
}

// A second program calls the machine's listening station over RTP and hangs up (ends) while
// the machine is at a given step, or once the machine has ended the call itself. Then nothing
// plays or records and every message, the caller's too, can be deleted.
struct RtpHangUp {
    const char* name;
    int hangUpIn; // the machine's state the caller hangs up in
    bool afterTheCall = false; // once the machine has run to its end and ended the call itself
    int stateAfter = AnswerSequence::Off; // the machine's once the caller has gone
};

void PrintTo(const RtpHangUp& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerRtpCaller : public ::testing::TestWithParam<RtpHangUp>
{
};

TEST_P(AnswerRtpCaller, CallerHangsUpThenEveryMessageCanBeDeleted)
{
    SIP_TEST_IN_NAMESPACE(120);
    const RtpHangUp c = GetParam();
    // No registrar: JACK alone.
    struct {
        peerharness::WorkDir dir { "answerrtp" };
        KeepOnFailure keep { dir };
        peerharness::JackServer jack;
    } scene;
    testns::announceFiles(scene.dir.path());
    ASSERT_TRUE(scene.jack.start(scene.dir, 1024, 48000, 2, 120, 25000));
    const QString folder = QString::fromStdString(scene.dir.path());
    StationSettings station(folder);
    QStringList& boxes = station.boxes;

    // The machine's station listens; whoever sends is the caller.
    const int port = peerharness::freePort(SOCK_DGRAM);
    CLiveLib lib { fakeHost() };
    lib.setAutoLoadRecording(true); // as the program's options have it: a kept recording is loaded
    std::vector<int> codes;
    QObject::connect(&lib, &CLiveLib::UpdateCall, [&codes](const QString&, int code) { codes.push_back(code); });
    StationProfile p {};
    copyText(p.name, sizeof p.name, "Studio");
    copyText(p.server, sizeof p.server, ":" + std::to_string(port));
    copyText(p.user, sizeof p.user, "Default user");
    p.protocol = CONN_RTP;
    p.encoder = CODEC_OPUS_AUDIO;
    p.mode = 2;
    p.sample_rate = 48000;
    p.bitrate = 128000;
    p.req_codec = kCodecNotSet;
    // On loopback, where the caller sends.
    QObject::connect(&lib, &CLiveLib::LiveActive, &lib, [&lib](bool on) {
        if (!on)
            return;
        pinToLoopback(lib);
    });
    std::unique_ptr<LiveWindow> live;
    startOnJack(lib, p, scene.jack.name(), folder, live);
    ASSERT_TRUE(live);
    StudioWindow* studio = live->studio();
    const QString greetings = folder + "/Greetings";
    const QString messages = folder + "/Messages";
    // A message of an earlier call.
    QDir().mkpath(messages);
    GreetingFiles sounds(greetings);
    sounds.writeMissing();
    ASSERT_TRUE(QFile::copy(sounds.path(GreetingFiles::EndMessage), messages + "/earlier.wav"));
    auto answer = std::make_unique<Answer>(&lib, nullptr, greetings, messages);
    wireAnswerMachine(answer.get(), &lib, studio);
    answer->PrepareShow();
    answer->newfileselected(lib.playFile(), lib.currentPlayItem());
    answer->maxTimeField()->setText(QString::number(kMaxSeconds));
    answer->on_editMaxTime_editingFinished();
    answer->show();

    answer->onButton()->click();
    ASSERT_EQ(answer->state(), AnswerSequence::Waiting);
    ASSERT_TRUE(waitEvents([&] { return lib.connectState() != ConnectIdle; }, 15000)) << lib.connectState();

    // The second program: sends a tone of its own to the station, mic on.
    peerharness::Peer caller(scene.dir, "caller", scene.jack, 1);
    ASSERT_TRUE(caller.start(
        { "--type", std::to_string(CONN_RTP), "--codec", std::to_string(CODEC_OPUS_AUDIO), "--rate", "48000",
            "--channels", "2", "--bitrate", "128000", "--dest", "127.0.0.1:" + std::to_string(port), "--tone",
            std::to_string(kCallerHz), "--live", "--seconds", "60" },
        90));
    bool ended = false; // the end message has played
    ASSERT_TRUE(waitEvents(
        [&] {
            ended = ended || answer->state() >= AnswerSequence::PlayGoodbye;
            return answer->state() == c.hangUpIn && (!c.afterTheCall || ended);
        },
        60000))
        << "state " << answer->state() << " codes " << text(codes) << "\n"
        << caller.transcript();
    caller.finish();

    // The stream's end switches the machine off; after a call it ended itself, it waits on.
    ASSERT_TRUE(waitEvents([&] { return answer->state() == c.stateAfter; }, 40000))
        << "state " << answer->state() << " codes " << text(codes) << "\nboxes " << boxes.join('|').toStdString();
    ASSERT_TRUE(waitEvents([&] { return !lib.recording() && !lib.playing() && !answer->isPlaying(); }, 10000))
        << "recording " << lib.recording() << " playing " << lib.playing() << " window playing " << answer->isPlaying()
        << "\n"
        << "codes " + text(codes);

    // Switched off, the user's own recordings go where they went before, not into the messages.
    if (c.stateAfter == AnswerSequence::Off)
        EXPECT_EQ(lib.recordFolder().toStdString(), (folder + "/rec").toStdString());
    // Every message is deleted: first the one shown chosen, then each chosen as a user chooses it.
    QTableWidget* table = answer->messageTable();
    auto* remove = answer->findChild<QToolButton*>(QStringLiteral("toolRemoveMessage"));
    ASSERT_NE(remove, nullptr);
    for (int round = 0; round < 5 && !QDir(messages).entryList({ "*.wav" }, QDir::Files).isEmpty(); ++round) {
        ASSERT_TRUE(waitEvents([&] { return table->rowCount() > 0; }, 10000));
        // A row shown highlighted is the chosen one, which Delete deletes at one click.
        if (const QList<QTableWidgetItem*> shown = table->selectedItems(); !shown.isEmpty())
            ASSERT_EQ(table->currentItem(), shown.first()) << Answer::rowFile(shown.first()).toStdString();
        if (!table->currentItem())
            table->setCurrentCell(0, 0);
        const QString file = Answer::rowFile(table->currentItem());
        ASSERT_TRUE(remove->isEnabled());
        remove->click();
        EXPECT_TRUE(waitEvents([&] { return !QFileInfo::exists(file); }, 5000))
            << file.toStdString() << " stays: playing " << answer->isPlaying() << " recording " << lib.recording()
            << " answering " << answer->sequence().answering() << " state " << answer->state() << "\n"
            << "codes " + text(codes);
        if (QFileInfo::exists(file))
            break;
    }
    EXPECT_TRUE(QDir(messages).entryList({ "*.wav" }, QDir::Files).isEmpty());

    answer->close();
    endScene(lib, answer, live);
}

INSTANTIATE_TEST_SUITE_P(HangsUp, AnswerRtpCaller,
    ::testing::Values(RtpHangUp { "DuringTheStartMessage", AnswerSequence::PlayGreeting },
        RtpHangUp { "WhileRecorded", AnswerSequence::Recording },
        RtpHangUp { "AfterTheCall", AnswerSequence::Waiting, true, AnswerSequence::Waiting }),
    [](const ::testing::TestParamInfo<RtpHangUp>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Greetings, AnswerCall,
    ::testing::Values(Case { "AllPlayed", false }, Case { "StartMessageRefused", true }),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("JACK_NO_START_SERVER", "1", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
