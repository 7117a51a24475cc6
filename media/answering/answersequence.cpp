/*
 * Answers a call as a state machine: m_state says what is going on now, m_nextOp which numbered
 * step runs next. A step runs at once through runStep or later through stepAfter, and both end in
 * onNextOpTimer, which holds the steps. Steps that load or play a sound then wait; the player's
 * answer or the step limit leads to doNext, which picks the following step from the state. With
 * recording the steps run 3, 4, 5, 6, 9, 10, 5, 6, 7, 8, 11, 12; with a maximum time of 0 they
 * start at 7. Steps 13, 2 and 14 cancel, switch off and restore the saved settings.
 */
#include "media/answering/answersequence.h"

#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <climits>

namespace
{

// UpdateCall codes that end a call or a registration with a failure: the machine goes off.
bool isFailure(int code)
{
    switch (code) {
    case 3:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 16:
    case 17:
    case 18:
    case 181:
    case 182:
        return true;
    default:
        return false;
    }
}

const char* soundName(int role)
{
    switch (role) {
    case AnswerSequence::StartMessage:
        return "start message";
    case AnswerSequence::Beep:
        return "beep";
    default:
        return "end message";
    }
}

// An empty path matches nothing, not even another empty one, so "no file loaded" is not taken for
// "no sound set". The absolute paths are compared as text, so a relative and an absolute spelling
// of one file match.
bool samePath(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The controller's ConnectState and UpdateCall codes this sequence follows.
constexpr int kSipRegistered = 3;
constexpr int kCallEnded = 0;
constexpr int kCallDisconnected = 51;
constexpr int kCallFirstStream = 52; // the caller's audio has started to arrive
constexpr int kCallClosedByPeer = 101;

} // namespace

AnswerSequence::AnswerSequence(AnswerPort& port, std::function<QString(int)> sound, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_sound(std::move(sound))
{
    for (QTimer* t : { &m_nextOpTimer, &m_recordTimer, &m_stepLimit })
        t->setSingleShot(true);
    connect(&m_nextOpTimer, &QTimer::timeout, this, &AnswerSequence::onNextOpTimer);
    connect(&m_recordTimer, &QTimer::timeout, this, &AnswerSequence::onRecordTimer);
    connect(&m_stepLimit, &QTimer::timeout, this, &AnswerSequence::onStepLimit);
}

bool AnswerSequence::setMaxTime(int seconds)
{
    // The upper bound keeps m_maxTime * 1000 in step 9 within an int: 2147483 s gives 2147483000
    // ms, just under 2147483647, while one second more would overflow.
    if (seconds < 0 || seconds > kMaxMessageSeconds)
        return false;
    m_maxTime = seconds;
    return true;
}

// Runs the step inside the caller, and steps can nest: if the greeting is already loaded, step 3
// runs step 4 before it returns. Code after a runStep or a port call must therefore expect m_state
// and m_nextOp to have changed.
void AnswerSequence::runStep(int step)
{
    m_nextOp = step;
    onNextOpTimer();
}

// One timer and one m_nextOp serve every delayed step, so a new delayed step replaces the one
// still pending.
void AnswerSequence::stepAfter(int step, int ms)
{
    m_nextOp = step;
    m_nextOpTimer.start(std::max(ms, 0));
}

void AnswerSequence::armLimit(int ms)
{
    m_stepLimit.start(std::max(ms, 1));
}

void AnswerSequence::onNextOpTimer()
{
    // Also reached directly through runStep, when a delayed step may still be pending. Stopping
    // the timer drops it, so that a cancel during the pause after the beep, for example, is not
    // followed by step 9.
    m_nextOpTimer.stop();
    for (;;) {
        const int step = m_nextOp;
        switch (step) {
        case 1:
            qInfo("AM: Set On");
            restorePlayFile();
            m_port.showOn(true);
            if (!m_port.connectionActive())
                m_port.connectStation(true);
            m_port.muteMic(true);
            m_port.applyPlayerRouting(1);
            m_state = Waiting;
            return;
        case 2:
            qInfo("AM: Set Off");
            m_port.showOn(false);
            // Step 13 needs the state as it was to stop the playback or recording, so it runs
            // before the state becomes Off. It also puts the play file back, which this step does
            // not do itself when nobody is being answered.
            if (m_state > Waiting)
                runStep(13);
            m_port.muteMic(false);
            m_port.applyPlayerRouting(m_saved.playerMode);
            // The user's recordings must not go on into the messages folder as "Message".
            if (m_targetChanged)
                restoreRecordTarget();
            m_state = Off;
            return;
        case 3:
            qInfo("AM: Select Greet");
            m_state = SelectGreeting;
            selectSound(StartMessage);
            return;
        case 4:
            qInfo("AM: Play Greetings");
            m_state = PlayGreeting;
            playLoaded();
            return;
        case 5:
            qInfo("AM: Select Beep");
            // Steps 5 and 6 serve both beeps, and the state left behind tells them apart: coming
            // from PlayGreeting it is the beep before the recording, coming from RecordStopped the
            // one after it.
            m_state = m_state == PlayGreeting ? SelectBeep : SelectBeepAfter;
            selectSound(Beep);
            return;
        case 6:
            qInfo("AM: Play Beep");
            m_state = m_state == SelectBeep ? PlayBeep : PlayBeepAfter;
            playLoaded();
            return;
        case 7:
            qInfo("AM: Select Goodbye");
            m_state = SelectGoodbye;
            selectSound(EndMessage);
            return;
        case 8:
            qInfo("AM: Play Goodbye");
            m_state = PlayGoodbye;
            playLoaded();
            return;
        case 9:
            qInfo("AM: Start Recording");
            m_state = StartingRecord;
            m_port.setRecordMode(2); // the received stream: the caller alone
            m_port.setRecordTarget(m_messagesFolder, QStringLiteral("Message"), 1, QStringLiteral("%t %b"));
            m_targetChanged = true;
            m_port.setRecording(true);
            if (m_state != StartingRecord) {
                // The live window runs pending events before its recording starts: a hang-up
                // handled meanwhile found nothing to stop, and the recording would run on.
                if (m_port.recording())
                    m_port.setRecording(false);
                return;
            }
            m_state = Recording;
            m_recordTimer.start(m_maxTime * 1000);
            return;
        case 10:
            qInfo("AM: Stop Recording");
            // Set before the recording is stopped, so that a file loaded from here until the beep
            // step is noted by doNext as the last message.
            m_state = RecordStopped;
            m_port.setRecording(false);
            m_recordTimer.stop();
            stepAfter(5, m_delays.toBeep);
            return;
        case 11:
            qInfo("AM: Disconnect Caller");
            m_state = Releasing;
            // The caller has heard the end message: the call ends here rather than waiting on
            // the caller, so that the line is free for the next one.
            m_port.endCall();
            // Set after endCall: if the hang-up is reported before that call returns, step 13 runs
            // inside it and clears m_nextOp. Step 12 follows either way.
            m_nextOp = 12;
            continue;
        case 12:
            // The caller's message, not the saved play file, is left in the player. m_lastMessage
            // is kept from call to call, so a call without a recording loads the previous message
            // again.
            if (!m_lastMessage.isEmpty())
                m_port.loadPlayFile(m_lastMessage);
            m_state = Waiting;
            // Between callers the user's recordings go where they went before.
            if (m_targetChanged)
                restoreRecordTarget();
            // Cleared only while it is still 12, so a step scheduled during the port calls above
            // is kept.
            if (m_nextOp == 12)
                m_nextOp = 0;
            return;
        case 13:
            qInfo("AM: Cancel");
            m_stepLimit.stop();
            m_recordTimer.stop();
            // Both: a recording left running would refuse every delete until a restart.
            if (m_port.playing())
                m_port.stopPlaying();
            if (m_port.recording())
                m_port.setRecording(false);
            // Only ever lowered: a cancel that arrives when the machine is off must not switch it
            // on.
            if (m_state > Waiting)
                m_state = Waiting;
            m_nextOp = 0;
            restorePlayFile();
            // If the recording has already stopped, the target goes back here. If it is still
            // stopping, restoreRecordTarget returns early, m_targetChanged stays set and
            // recordingStopped does it later.
            if (m_targetChanged)
                restoreRecordTarget();
            return;
        case 14:
            qInfo("AM: restoring state");
            m_stepLimit.stop();
            m_state = Off;
            m_nextOp = 0;
            restorePlayFile();
            m_port.applyPlayerRouting(m_saved.playerMode);
            restoreRecordTarget();
            return;
        default:
            return;
        }
    }
}

// Called when the current wait is over, whether the sound was loaded, ended or skipped. The limit
// is stopped first because the next step may arm it again for itself.
void AnswerSequence::doNext()
{
    m_stepLimit.stop();
    m_checkStart = false;
    switch (m_state) {
    case SelectGreeting:
        runStep(4);
        break;
    case PlayGreeting:
        m_port.showSound(-1);
        runStep(5);
        break;
    case SelectBeep:
    case SelectBeepAfter:
        runStep(6);
        break;
    case PlayBeep:
        m_port.showSound(-1);
        stepAfter(9, m_delays.toRecord);
        break;
    case RecordStopped:
        // No step is run here: step 10 has already scheduled step 5, and this only notes the file
        // while that delay runs.
        m_lastMessage = m_port.loadedFile();
        break;
    case PlayBeepAfter:
        m_port.showSound(-1);
        runStep(7);
        break;
    case SelectGoodbye:
        runStep(8);
        break;
    case PlayGoodbye:
        m_port.showSound(-1);
        stepAfter(11, m_delays.release);
        break;
    default:
        break;
    }
}

void AnswerSequence::selectSound(int role)
{
    m_port.showSound(role);
    const QString path = m_sound ? m_sound(role) : QString();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        skipSound("is missing");
        return;
    }
    // With the file already in the player there is no load to wait for, so the sequence goes
    // straight on to playing it.
    if (samePath(path, m_port.loadedFile())) {
        doNext();
        return;
    }
    // Armed first: the confirmation may come, and the next step run, before the load returns.
    armLimit(m_delays.loadLimit);
    m_port.loadPlayFile(path);
}

void AnswerSequence::playLoaded()
{
    // The limit works in two stages: the first checks that the player runs after startLimit, the
    // second that the playback ends. onStepLimit tells them apart by this flag.
    m_checkStart = true;
    armLimit(m_delays.startLimit);
    m_port.startPlaying();
}

void AnswerSequence::skipSound(const char* why)
{
    m_stepLimit.stop();
    m_checkStart = false;
    int role = EndMessage;
    switch (m_state) {
    case SelectGreeting:
    case PlayGreeting:
        role = StartMessage;
        break;
    case SelectBeep:
    case PlayBeep:
    case SelectBeepAfter:
    case PlayBeepAfter:
        role = Beep;
        break;
    case SelectGoodbye:
    case PlayGoodbye:
        break;
    default:
        return;
    }
    qWarning("AM: the %s %s; skipped", soundName(role), why);
    // Each select state is numbered one below its play state (3 and 4, 5 and 6, 10 and 11, 12 and
    // 13). Adding 1 lets doNext go on as after a playback, so a missing first beep still leads to
    // the toRecord pause and step 9.
    switch (m_state) {
    case SelectGreeting:
    case SelectBeep:
    case SelectBeepAfter:
    case SelectGoodbye:
        // As if the sound had been played.
        m_state += 1;
        break;
    default:
        // A stop asked for here brings no playbackEnded, so the doNext below is the only one for
        // this sound.
        if (m_port.playing())
            m_port.stopPlaying();
        break;
    }
    doNext();
}

void AnswerSequence::onStepLimit()
{
    switch (m_state) {
    case SelectGreeting:
    case SelectBeep:
    case SelectBeepAfter:
    case SelectGoodbye:
        skipSound("was not loaded in time");
        return;
    case PlayGreeting:
    case PlayBeep:
    case PlayBeepAfter:
    case PlayGoodbye:
        if (!m_checkStart) {
            skipSound("did not end in time");
            return;
        }
        if (!m_port.playerRunning()) {
            skipSound("did not start playing");
            return;
        }
        m_checkStart = false;
        {
            // The time already spent is taken off: a 10000 ms file gets 10000 + 3000 - 3000 =
            // 10000 ms more, 13000 ms from its start. An 880 ms file would get 880 ms and is
            // raised to playMargin, 3000 ms.
            const qint64 length = m_port.loadedLengthMs();
            const qint64 rest
                = length > 0 ? length + m_delays.playMargin - m_delays.startLimit : m_delays.unknownLength;
            armLimit(static_cast<int>(std::clamp<qint64>(rest, m_delays.playMargin, INT_MAX)));
        }
        return;
    default:
        return;
    }
}

void AnswerSequence::restorePlayFile()
{
    if (!m_saved.playFile.isEmpty() && QFileInfo(m_saved.playFile).isFile())
        m_port.loadPlayFile(m_saved.playFile);
    else
        m_port.showSound(-1);
}

void AnswerSequence::restoreRecordTarget()
{
    // A recording still stopping keeps its target until it has stopped (recordingStopped).
    if (m_port.recording())
        return;
    m_targetChanged = false;
    m_port.setRecordTarget(m_saved.recordFolder, m_saved.recordName, m_saved.recordCounter, m_saved.recordPattern);
    m_port.setRecordMode(m_saved.recordMode);
    m_port.announceRecordCounter(m_saved.recordCounter);
}

void AnswerSequence::switchOn(bool on)
{
    // Switching on counts only when off and switching off only when on, so a repeated request does
    // not load files or connect again.
    if (on && m_state <= Off)
        runStep(1);
    else if (!on && m_state >= Waiting)
        runStep(2);
}

void AnswerSequence::callEvent(const QString&, int code)
{
    if (code == kCallEnded || code == kCallClosedByPeer) {
        qInfo("Disconnected");
        // Waiting is included because the state stays Waiting during the answer delay: a caller
        // who hangs up within it has step 3 or 7 pending, and step 13 drops it.
        if (m_state >= Waiting)
            runStep(13);
        return;
    }
    if (m_state < Waiting)
        return;
    if (isFailure(code)) {
        runStep(2);
    } else if (code == kCallDisconnected) {
        // Code 51 alone does not switch the machine off; it does so only when the connection is no
        // longer registered.
        if (m_port.connectState() != kSipRegistered)
            runStep(2);
    } else if (code == kCallFirstStream) {
        stepAfter(m_maxTime != 0 ? 3 : 7, m_delays.answer);
    }
}

void AnswerSequence::connectionsChanged(int newCount, int previousCount)
{
    if (m_state < Waiting)
        return;
    // A count of 1 is the resting level: going from 1 to 2 schedules an answer, from 2 to 3 does
    // nothing, and falling back to 1 cancels an answer in progress.
    if (newCount > previousCount && previousCount == 1)
        stepAfter(m_maxTime != 0 ? 3 : 7, m_delays.answer);
    else if (newCount < previousCount && newCount == 1 && m_state > Waiting)
        runStep(13);
}

void AnswerSequence::fileLoaded(const QString& path)
{
    switch (m_state) {
    case SelectGreeting:
    case SelectBeep:
    case SelectBeepAfter:
    case SelectGoodbye:
        // Only the sound asked for moves the sequence on.
        if (samePath(path,
                m_sound ? m_sound(m_state == SelectGreeting ? StartMessage
                        : m_state == SelectGoodbye          ? EndMessage
                                                            : Beep)
                        : QString()))
            doNext();
        return;
    case RecordStopped:
        doNext();
        return;
    default:
        return;
    }
}

void AnswerSequence::fileRefused()
{
    // A refusal carries no path, so one that arrives in a select state counts against the sound
    // being selected; in other states it is ignored.
    switch (m_state) {
    case SelectGreeting:
    case SelectBeep:
    case SelectBeepAfter:
    case SelectGoodbye:
        skipSound("was refused by the player");
        return;
    default:
        return;
    }
}

void AnswerSequence::playbackEnded()
{
    switch (m_state) {
    case PlayGreeting:
    case PlayBeep:
    case PlayBeepAfter:
    case PlayGoodbye:
        doNext();
        return;
    default:
        return;
    }
}

void AnswerSequence::onRecordTimer()
{
    // The state stays Recording during the recordStop delay, so a hang-up in that time still runs
    // step 13, which stops the recording and drops step 10.
    if (m_state == Recording)
        stepAfter(10, m_delays.recordStop);
    else
        runStep(13);
}

void AnswerSequence::recordingStopped()
{
    // While a caller is still being answered the target stays as it is, and step 12 or 13 puts it
    // back.
    if (m_state <= Waiting && m_targetChanged)
        restoreRecordTarget();
}

void AnswerSequence::close()
{
    if (m_state > Waiting)
        runStep(13);
    if (m_state >= Waiting)
        runStep(2);
    // Runs even when the machine was already off, so the saved settings are restored on every
    // close.
    runStep(14);
}
