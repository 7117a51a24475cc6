// The answering sequence against a stand-in of the controller's player and recorder: the order
// of what a caller hears and what is recorded, the ways a call ends, and the sounds that fail
// (refused, never confirmed, never started, never ended, missing), none of which may stall it.

#include "media/answering/answersequence.h"
#include "media/answering/greetingfiles.h"
#include "tests/common/qtwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

using testsupport::waitUntil;

// The controller and the live window as the sequence sees them: loads confirm at once, plays
// end after lengthMs, a recording stops into a new file that is loaded (auto-load), ending
// the call reports code 101 through the event loop.
class FakePort : public AnswerPort
{
public:
    AnswerSequence* seq = nullptr;
    QStringList events; // what happened, in order
    QSet<QString> refuse, ignoreLoad, neverStart, neverEnd; // file names (without folder)
    QString loaded;
    bool isPlaying = false, running = false, isRecording = false, active = true;
    int state = 10; // ConnectState
    int lengthMs = 150;
    QString messages; // folder of the recordings
    int recordings = 0;
    int routing = 0;
    int hangups = 0; // code 101 delivered after endCall
    bool mutedMic = false, onShown = false;
    bool hangUpWhileRecordStarts = false;

    void loadPlayFile(const QString& path) override
    {
        const QString name = QFileInfo(path).fileName();
        events << QStringLiteral("load ") + name;
        if (ignoreLoad.contains(name))
            return;
        if (refuse.contains(name)) {
            loaded.clear();
            seq->fileRefused();
            return;
        }
        loaded = path;
        seq->fileLoaded(path);
    }
    QString loadedFile() const override { return loaded; }
    qint64 loadedLengthMs() const override { return lengthMs; }
    void startPlaying() override
    {
        const QString name = QFileInfo(loaded).fileName();
        events << QStringLiteral("play ") + name;
        isPlaying = true;
        if (neverStart.contains(name))
            return;
        running = true;
        if (neverEnd.contains(name))
            return;
        const int generation = ++playGeneration;
        QTimer::singleShot(lengthMs, seq, [this, generation] {
            if (!isPlaying || generation != playGeneration)
                return;
            isPlaying = running = false;
            seq->playbackEnded();
        });
    }
    void stopPlaying() override
    {
        events << QStringLiteral("stop");
        ++playGeneration;
        isPlaying = running = false;
    }
    bool playing() const override { return isPlaying; }
    bool playerRunning() const override { return running; }
    void setRecording(bool on) override
    {
        if (on == isRecording)
            return;
        if (on && hangUpWhileRecordStarts) {
            // The live window pauses and runs pending events before its recording starts.
            hangUpWhileRecordStarts = false;
            seq->callEvent(QString(), 101);
        }
        isRecording = on;
        events << (on ? QStringLiteral("record on") : QStringLiteral("record off"));
        if (!on) {
            const QString file = messages + QStringLiteral("/Message %1.wav").arg(++recordings);
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.close();
            // The controller loads the finished recording when nothing plays.
            loaded = file;
            seq->fileLoaded(file);
        }
    }
    bool recording() const override { return isRecording; }
    void setRecordMode(int mode) override { events << QStringLiteral("mode %1").arg(mode); }
    void setRecordTarget(const QString& folder, const QString& name, int counter, const QString& pattern) override
    {
        events << QStringLiteral("target %1 %2 %3").arg(QFileInfo(folder).fileName(), name, pattern);
    }
    void announceRecordCounter(int counter) override { events << QStringLiteral("counter %1").arg(counter); }
    bool connectionActive() const override { return active; }
    int connectState() const override { return state; }
    void connectStation(bool on) override { events << QStringLiteral("connect %1").arg(on); }
    void muteMic(bool mute) override { mutedMic = mute; }
    void endCall() override
    {
        events << QStringLiteral("end call");
        QTimer::singleShot(0, seq, [this] {
            seq->callEvent(QString(), 101);
            ++hangups;
        });
    }
    void applyPlayerRouting(int mode) override { routing = mode; }
    void showOn(bool on) override { onShown = on; }
    void showSound(int) override { }

    // Only the loads, plays, stops and recordings.
    QStringList media() const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QLatin1String("load ")) || e.startsWith(QLatin1String("play ")) || e == "stop"
                || e.startsWith(QLatin1String("record")) || e == "end call")
                out << e;
        return out;
    }

private:
    int playGeneration = 0;
};

class AnswerSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(greetings.writeMissing().size(), 3);
        port.messages = dir.filePath(QStringLiteral("Messages"));
        QDir().mkpath(port.messages);
        port.seq = &seq;
        seq.setMessagesFolder(port.messages);
        AnswerSequence::Delays d;
        d.answer = 10;
        d.toRecord = 10;
        d.recordStop = 10;
        d.toBeep = 10;
        d.release = 10;
        d.loadLimit = 300;
        d.startLimit = 300;
        d.playMargin = 300;
        d.unknownLength = 2000;
        seq.setDelays(d);
        ASSERT_TRUE(seq.setMaxTime(1));
    }
    // What the user recorded into before the machine was switched on: "Recordings/Show".
    SavedEngineState userTarget() const
    {
        SavedEngineState s;
        s.recordFolder = dir.filePath(QStringLiteral("Recordings"));
        s.recordName = QStringLiteral("Show");
        s.recordPattern = QStringLiteral("%b_%n");
        s.recordCounter = 7;
        return s;
    }
    // On, a caller's audio, and back to waiting.
    void answerOneCall(int limitMs = 8000)
    {
        seq.switchOn(true);
        ASSERT_EQ(seq.state(), AnswerSequence::Waiting);
        port.events.clear();
        const int hangupsBefore = port.hangups;
        seq.callEvent(QStringLiteral("caller"), 52);
        ASSERT_TRUE(waitUntil([&] { return seq.answering(); }, 2000));
        ASSERT_TRUE(
            waitUntil([&] { return seq.state() == AnswerSequence::Waiting && seq.pendingStep() == 0; }, limitMs))
            << "stalled in state " << seq.state() << ": " << port.events.join(" | ").toStdString();
        // The hang-up the machine caused has been reported before the next call comes.
        ASSERT_TRUE(waitUntil([&] { return port.hangups == hangupsBefore + 1; }, 2000));
    }

    QTemporaryDir dir;
    GreetingFiles greetings { dir.filePath(QStringLiteral("Greetings")) };
    FakePort port;
    AnswerSequence seq { port, [this](int role) { return greetings.path(role); } };
};

const QString kStart = QStringLiteral("1-Start message.wav");
const QString kBeep = QStringLiteral("2-Beep.wav");
const QString kEnd = QStringLiteral("3-End message.wav");

TEST_F(AnswerSequenceTest, OneCallHearsStartBeepRecordsThenBeepEndAndIsEnded)
{
    QElapsedTimer t;
    t.start();
    answerOneCall();
    const QStringList expected
        = { "load " + kStart, "play " + kStart, "load " + kBeep, "play " + kBeep, "record on", "record off",
              "load " + kBeep, "play " + kBeep, "load " + kEnd, "play " + kEnd, "end call", "load Message 1.wav" };
    QStringList media = port.media();
    // The hang-up that the end of the call reports may come before or after the reload.
    ASSERT_GE(media.size(), expected.size()) << media.join(" | ").toStdString();
    EXPECT_EQ(media.mid(0, expected.size()), expected) << media.join(" | ").toStdString();
    EXPECT_TRUE(port.events.contains(QStringLiteral("mode 2")));
    EXPECT_TRUE(port.events.contains(QStringLiteral("target Messages Message %t %b")));
    EXPECT_EQ(QFileInfo(seq.lastMessage()).fileName(), QStringLiteral("Message 1.wav"));
    // The message was recorded for the maximum time.
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_TRUE(port.mutedMic);
    EXPECT_EQ(port.routing, 1);
    EXPECT_TRUE(seq.on());
}

TEST_F(AnswerSequenceTest, ZeroMaximumTimePlaysTheEndMessageAlone)
{
    ASSERT_TRUE(seq.setMaxTime(0));
    answerOneCall();
    EXPECT_EQ(port.media().mid(0, 3), QStringList({ "load " + kEnd, "play " + kEnd, "end call" }))
        << port.media().join(" | ").toStdString();
    EXPECT_FALSE(port.events.contains(QStringLiteral("record on")));
}

TEST_F(AnswerSequenceTest, NegativeOrOverlongMaximumTimeIsRefused)
{
    EXPECT_FALSE(seq.setMaxTime(-1));
    EXPECT_FALSE(seq.setMaxTime(AnswerSequence::kMaxMessageSeconds + 1));
    EXPECT_EQ(seq.maxTime(), 1);
    EXPECT_TRUE(seq.setMaxTime(AnswerSequence::kMaxMessageSeconds));
}

// A sound that fails in any of the ways a player can fail is skipped; the caller still hears
// the others, is recorded and the call ends.
TEST_F(AnswerSequenceTest, AFailingSoundIsSkippedAndTheSequenceGoesOn)
{
    struct Case {
        const char* name;
        QSet<QString> FakePort::*fault;
        QString file;
    };
    const Case cases[] = {
        { "greeting refused", &FakePort::refuse, kStart },
        { "greeting never confirmed", &FakePort::ignoreLoad, kStart },
        { "greeting never starts", &FakePort::neverStart, kStart },
        { "greeting never ends", &FakePort::neverEnd, kStart },
        { "beep refused", &FakePort::refuse, kBeep },
        { "beep never ends", &FakePort::neverEnd, kBeep },
        { "end message never confirmed", &FakePort::ignoreLoad, kEnd },
        { "end message never starts", &FakePort::neverStart, kEnd },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seq.switchOn(false);
        port.refuse.clear();
        port.ignoreLoad.clear();
        port.neverStart.clear();
        port.neverEnd.clear();
        port.loaded.clear();
        (port.*c.fault).insert(c.file);
        answerOneCall();
        const QStringList media = port.media();
        EXPECT_TRUE(media.contains(QStringLiteral("record on"))) << media.join(" | ").toStdString();
        EXPECT_TRUE(media.contains(QStringLiteral("end call"))) << media.join(" | ").toStdString();
        EXPECT_FALSE(port.isPlaying);
        EXPECT_FALSE(port.isRecording);
    }
}

TEST_F(AnswerSequenceTest, MissingGreetingFileIsSkipped)
{
    ASSERT_TRUE(QFile::remove(greetings.path(GreetingFiles::StartMessage)));
    answerOneCall();
    const QStringList media = port.media();
    EXPECT_FALSE(media.contains("play " + kStart));
    EXPECT_EQ(media.mid(0, 3), QStringList({ "load " + kBeep, "play " + kBeep, "record on" }))
        << media.join(" | ").toStdString();
}

TEST_F(AnswerSequenceTest, CallerHangingUpWhilePlayingOrRecordingCancels)
{
    const struct {
        const char* name;
        int state;
    } cases[] = { { "start message", AnswerSequence::PlayGreeting }, { "recording", AnswerSequence::Recording } };
    port.lengthMs = 600;
    ASSERT_TRUE(seq.setMaxTime(30));
    const QString saved = dir.filePath(QStringLiteral("show.wav"));
    QFile(saved).open(QIODevice::WriteOnly);
    SavedEngineState s;
    s.playFile = saved;
    seq.setSavedState(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seq.switchOn(true);
        seq.callEvent(QString(), 52);
        ASSERT_TRUE(waitUntil([&] { return seq.state() == c.state; }, 5000)) << seq.state();
        port.events.clear();
        seq.callEvent(QString(), 101);
        EXPECT_EQ(seq.state(), AnswerSequence::Waiting);
        EXPECT_EQ(seq.pendingStep(), 0);
        EXPECT_FALSE(port.isPlaying);
        EXPECT_FALSE(port.isRecording);
        // The user's play file comes back (and, after a recording, the user's target).
        EXPECT_GE(port.events.indexOf(QStringLiteral("load show.wav")), 0) << port.events.join(" | ").toStdString();
        EXPECT_EQ(port.events.contains(QStringLiteral("counter 1")), c.state == AnswerSequence::Recording);
        // Nothing left running moves the sequence later on.
        testsupport::pump(800);
        EXPECT_EQ(seq.state(), AnswerSequence::Waiting);
    }
}

// The caller hangs up while a sound still plays during the recording (a beep that has not
// ended): both stop, so that no recording runs on after the call.
TEST_F(AnswerSequenceTest, HangUpStopsPlayingAndRecordingAlike)
{
    ASSERT_TRUE(seq.setMaxTime(30));
    seq.switchOn(true);
    seq.callEvent(QString(), 52);
    ASSERT_TRUE(waitUntil([&] { return seq.state() == AnswerSequence::Recording; }, 5000)) << seq.state();
    port.isPlaying = port.running = true;
    seq.callEvent(QString(), 101);
    EXPECT_EQ(seq.state(), AnswerSequence::Waiting);
    EXPECT_FALSE(port.isPlaying);
    EXPECT_FALSE(port.isRecording) << port.events.join(" | ").toStdString();
}

// The caller hangs up while the recording is being started (the live window runs the hang-up
// from inside its start): no recording runs on after the call, so every message can be deleted.
TEST_F(AnswerSequenceTest, HangUpWhileTheRecordingStartsLeavesNoRecording)
{
    ASSERT_TRUE(seq.setMaxTime(30));
    port.hangUpWhileRecordStarts = true;
    seq.switchOn(true);
    seq.callEvent(QString(), 52);
    ASSERT_TRUE(waitUntil([&] { return port.events.contains(QStringLiteral("record on")); }, 5000))
        << port.events.join(" | ").toStdString();
    testsupport::pump(300);
    EXPECT_FALSE(port.isRecording) << port.events.join(" | ").toStdString();
    EXPECT_EQ(seq.state(), AnswerSequence::Waiting);
    EXPECT_EQ(seq.pendingStep(), 0);
}

TEST_F(AnswerSequenceTest, FailedCallSwitchesOffButRegisteredDisconnectDoesNot)
{
    seq.switchOn(true);
    port.state = 3; // registered
    seq.callEvent(QString(), 51);
    EXPECT_TRUE(seq.on());
    seq.callEvent(QString(), 11); // busy
    EXPECT_FALSE(seq.on());
    EXPECT_FALSE(port.onShown);
    EXPECT_FALSE(port.mutedMic);
    // Off: a caller's audio starts nothing.
    seq.callEvent(QString(), 52);
    testsupport::pump(100);
    EXPECT_EQ(seq.state(), AnswerSequence::Off);
}

TEST_F(AnswerSequenceTest, SwitchingOnConnectsOnlyWhenNoConnectionIsActive)
{
    port.active = false;
    seq.switchOn(true);
    EXPECT_TRUE(port.events.contains(QStringLiteral("connect 1")));
    seq.switchOn(false);
    port.events.clear();
    port.active = true;
    seq.switchOn(true);
    EXPECT_FALSE(port.events.contains(QStringLiteral("connect 1")));
}

TEST_F(AnswerSequenceTest, ClosingWhileRecordingStopsAndRestoresTheSavedTarget)
{
    SavedEngineState s = userTarget();
    s.recordMode = 0;
    s.playerMode = 2;
    seq.setSavedState(s);
    ASSERT_TRUE(seq.setMaxTime(30));
    seq.switchOn(true);
    seq.callEvent(QString(), 52);
    ASSERT_TRUE(waitUntil([&] { return seq.state() == AnswerSequence::Recording; }, 5000));
    port.events.clear();
    seq.close();
    EXPECT_EQ(seq.state(), AnswerSequence::Off);
    EXPECT_FALSE(port.isRecording);
    EXPECT_EQ(port.routing, 2);
    EXPECT_TRUE(port.events.contains(QStringLiteral("target Recordings Show %b_%n")));
    EXPECT_TRUE(port.events.contains(QStringLiteral("mode 0")));
    EXPECT_EQ(port.events.last(), QStringLiteral("counter 7"));
}

// The machine's own target ("Message" in the messages folder) lasts only while a caller is
// answered: once the caller is done, whether the machine stays on (SIP) or goes off (an RTP
// caller hung up, or the ON button), the user's recordings go where they went before.
TEST_F(AnswerSequenceTest, TheUsersRecordingTargetComesBackOnceTheCallerIsDone)
{
    seq.setSavedState(userTarget());
    const auto lastTarget = [&] {
        QString last;
        for (const QString& e : port.events)
            if (e.startsWith(QLatin1String("target ")))
                last = e;
        return last;
    };
    for (int how : { 0, 1, 2 }) {
        SCOPED_TRACE(how == 0 ? "stays on" : how == 1 ? "caller hung up" : "ON button");
        answerOneCall();
        EXPECT_TRUE(port.events.contains(QStringLiteral("target Messages Message %t %b")));
        EXPECT_EQ(lastTarget(), QStringLiteral("target Recordings Show %b_%n"))
            << port.events.join(" | ").toStdString();
        EXPECT_TRUE(port.events.contains(QStringLiteral("counter 7")));
        EXPECT_TRUE(seq.on());
        if (how == 1) {
            port.state = 10; // not SIP registered: a stream that ended
            seq.callEvent(QString(), 51);
        } else if (how == 2) {
            seq.switchOn(false);
        }
        EXPECT_EQ(seq.on(), how == 0);
        EXPECT_EQ(lastTarget(), QStringLiteral("target Recordings Show %b_%n"));
        if (how == 0)
            seq.switchOn(false);
    }
    // Off without a call in between: the target was never changed, nothing is put back.
    seq.switchOn(true);
    port.events.clear();
    seq.switchOn(false);
    EXPECT_FALSE(port.events.contains(QStringLiteral("target Recordings Show %b_%n")));
}

// ---- greeting files ---------------------------------------------------------------------------

TEST(GreetingFiles, MissingSoundsAreWrittenAndNothingElseIsTouched)
{
    QTemporaryDir dir;
    GreetingFiles g(dir.filePath(QStringLiteral("Greetings")));
    QDir().mkpath(g.folder());
    // The user's own beep and another greeting, but no start message.
    const QByteArray own("RIFF-own-beep");
    for (const QString& name : { QStringLiteral("2-Beep.wav"), QStringLiteral("0-Jingle.wav") }) {
        QFile f(g.folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(own);
    }
    EXPECT_EQ(g.writeMissing(), QList<int>({ GreetingFiles::StartMessage, GreetingFiles::EndMessage }));
    for (const QString& name : { QStringLiteral("2-Beep.wav"), QStringLiteral("0-Jingle.wav") }) {
        QFile f(g.folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), own) << name.toStdString();
    }
    EXPECT_EQ(g.wavFiles().size(), 4);
    EXPECT_EQ(g.roleOf(g.folder() + "/3-End message.wav"), GreetingFiles::EndMessage);
    EXPECT_EQ(g.roleOf(g.folder() + "/0-Jingle.wav"), -1);
    // Reverting rewrites the three and leaves the other.
    ASSERT_TRUE(g.revertToBuiltIn());
    EXPECT_EQ(QFileInfo(g.path(GreetingFiles::Beep)).size(), builtInSound(GreetingFiles::Beep).size());
    EXPECT_TRUE(QFileInfo::exists(g.folder() + "/0-Jingle.wav"));
}

TEST(GreetingFiles, BuiltInSoundsArePcmWavOfTheirLengths)
{
    QTemporaryDir dir;
    const struct {
        int role;
        int channels;
        double seconds;
    } cases[] = { { GreetingFiles::StartMessage, 2, 4.6 }, { GreetingFiles::Beep, 1, 0.88 },
        { GreetingFiles::EndMessage, 2, 4.5 } };
    for (const auto& c : cases) {
        const QByteArray wav = builtInSound(c.role);
        const QString path = dir.filePath(QStringLiteral("s%1.wav").arg(c.role));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wav);
        f.close();
        EXPECT_EQ(GreetingFiles::checkPcmWav(path), QString()) << c.role;
        const qint64 frames = (wav.size() - 44) / (2 * c.channels);
        EXPECT_EQ(frames, qint64(c.seconds * 48000)) << c.role;
    }
}

// Files made by sox in the formats a user may pick: only PCM of 16, 24 or 32 bits is taken, and
// the reason for a refusal says what is wrong; a refused import leaves the greeting as it was.
TEST(GreetingImport, OnlyPcmWavIsTakenAndARefusalSaysWhy)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QStringList encoding;
        const char* reason; // empty: taken
    } cases[] = {
        { "pcm16.wav", { "-b", "16", "-e", "signed-integer" }, "" },
        { "pcm24.wav", { "-b", "24", "-e", "signed-integer" }, "" },
        { "float.wav", { "-b", "32", "-e", "floating-point" }, "floating-point" },
        { "alaw.wav", { "-b", "8", "-e", "a-law" }, "compressed" },
        { "pcm8.wav", { "-b", "8", "-e", "unsigned-integer" }, "8 bits" },
        { "tone.flac", { "-b", "16" }, "not a WAV" },
    };
    const QString target = dir.filePath(QStringLiteral("1-Start message.wav"));
    const QByteArray before = builtInSound(GreetingFiles::StartMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        QStringList args = { "-n", "-r", "48000", "-c", "1" };
        args << c.encoding << file << QStringList({ "synth", "0.5", "sine", "440" });
        QProcess sox;
        sox.start(QStringLiteral("sox"), args);
        ASSERT_TRUE(sox.waitForFinished(30000));
        ASSERT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
        {
            QFile t(target);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(before);
        }
        const QString why = GreetingFiles::importFile(file, target);
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        if (*c.reason == 0) {
            EXPECT_EQ(why, QString());
            QFile src(file);
            ASSERT_TRUE(src.open(QIODevice::ReadOnly));
            EXPECT_EQ(t.readAll(), src.readAll());
        } else {
            EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
            EXPECT_EQ(t.readAll(), before);
        }
    }
    EXPECT_FALSE(GreetingFiles::importFile(dir.filePath(QStringLiteral("absent.wav")), target).isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
