#pragma once
// The answering machine's sequence: when a caller's audio arrives it plays the start message
// and a beep, records the caller up to the maximum message time, plays the beep again and the
// end message, and ends the call. A state machine in the GUI thread, moved by the controller's
// call events, two single-shot timers and the player's confirmations.
//
// It plays and records nothing itself: everything goes through an AnswerPort, which the window
// implements over the live window and the controller (tests implement it over the controller
// alone). Every step that waits on the player has a time limit: a sound that is refused, never
// confirmed, never starts or never ends is skipped with a log line, and the sequence goes on.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// What the sequence drives. Loading and playing may call back into the sequence (fileLoaded,
// fileRefused, playbackEnded) before they return.
class AnswerPort
{
public:
    virtual ~AnswerPort() = default;
    // Loads a sound file into the controller's player; the answer comes back as fileLoaded or
    // fileRefused.
    virtual void loadPlayFile(const QString& path) = 0;
    // The file the controller confirmed as loaded; empty when none.
    virtual QString loadedFile() const = 0;
    // [ms] of the loaded file; 0 when unknown.
    virtual qint64 loadedLengthMs() const = 0;
    // Plays the loaded file from its start; the end comes back as playbackEnded.
    virtual void startPlaying() = 0;
    // Stops a playback this port started; no playbackEnded follows.
    virtual void stopPlaying() = 0;
    // A playback this port started has not ended yet.
    virtual bool playing() const = 0;
    // The controller's player runs.
    virtual bool playerRunning() const = 0;
    // Starts or stops the controller's recording (the live window's record button).
    virtual void setRecording(bool on) = 0;
    virtual bool recording() const = 0;
    virtual void setRecordMode(int mode) = 0;
    virtual void setRecordTarget(const QString& folder, const QString& baseName, int counter, const QString& pattern)
        = 0;
    virtual void announceRecordCounter(int counter) = 0;
    virtual bool connectionActive() const = 0;
    virtual int connectState() const = 0;
    // The connect button.
    virtual void connectStation(bool on) = 0;
    // The microphone muted without hanging up.
    virtual void muteMic(bool mute) = 0;
    // Ends the caller's call (the mic button off).
    virtual void endCall() = 0;
    // The controller's player routing (1: the file replaces the input in what is sent).
    virtual void applyPlayerRouting(int mode) = 0;
    // The ON button shows on.
    virtual void showOn(bool on) = 0;
    // The sound being played is shown as selected; -1 none.
    virtual void showSound(int role) = 0;
};

// The controller's play and record settings as the window found them at its last show.
struct SavedEngineState {
    QString playFile;
    QString recordFolder;
    QString recordName;
    QString recordPattern;
    int recordCounter = 1;
    int recordMode = 0;
    int playerMode = 1;
};

class AnswerSequence : public QObject
{
    Q_OBJECT
public:
    // AnswerState
    enum State {
        Off = 1,
        Waiting = 2,
        SelectGreeting = 3,
        PlayGreeting = 4,
        SelectBeep = 5,
        PlayBeep = 6,
        StartingRecord = 7,
        Recording = 8,
        RecordStopped = 9,
        SelectBeepAfter = 10,
        PlayBeepAfter = 11,
        SelectGoodbye = 12,
        PlayGoodbye = 13,
        Releasing = 14,
    };
    // The three sounds, by role.
    enum Sound { StartMessage = 0, Beep = 1, EndMessage = 2 };

    // [s] the longest maximum message time (the record timer counts in ms in an int)
    static constexpr int kMaxMessageSeconds = 2147483;

    // sound: the file of a role (empty or missing: that sound is skipped). The port outlives
    // the sequence.
    AnswerSequence(AnswerPort& port, std::function<QString(int)> sound, QObject* parent = nullptr);

    int state() const { return m_state; }
    int pendingStep() const { return m_nextOp; }
    bool on() const { return m_state >= Waiting; }
    bool answering() const { return m_state > Waiting; }
    // [s]; 0: the end message alone. False, and nothing changes, for a negative or too long time.
    bool setMaxTime(int seconds);
    int maxTime() const { return m_maxTime; }
    void setMessagesFolder(const QString& folder) { m_messagesFolder = folder; }
    const QString& messagesFolder() const { return m_messagesFolder; }
    void setSavedState(const SavedEngineState& s) { m_saved = s; }
    const SavedEngineState& savedState() const { return m_saved; }
    const QString& lastMessage() const { return m_lastMessage; }

    // Delays between steps [ms]; tests shorten them.
    struct Delays {
        int answer = 1500; // from the caller's audio to the start message
        int toRecord = 1000; // from the beep to the recording
        int recordStop = 100; // from the maximum time to the end of the recording
        int toBeep = 500; // from the end of the recording to the beep
        int release = 2000; // from the end message to ending the call
        // Time limits
        int loadLimit = 4000; // a sound's load may take this long before it is skipped
        int startLimit = 3000; // a playback may take this long to start
        int playMargin = 3000; // a playback may run this much beyond the file's length
        int unknownLength = 120000; // a playback of a file of unknown length may run this long
    };
    void setDelays(const Delays& d) { m_delays = d; }

public slots:
    // The ON button.
    void switchOn(bool on);
    // The controller's UpdateCall.
    void callEvent(const QString& name, int code);
    void connectionsChanged(int newCount, int previousCount);
    // The port's answers.
    void fileLoaded(const QString& path);
    void fileRefused();
    void playbackEnded();
    // The controller's recording has stopped: a target left to put back is put back now.
    void recordingStopped();
    // The window closes: switched off, the saved settings restored.
    void close();

private slots:
    void onNextOpTimer();
    void onRecordTimer();
    void onStepLimit();

private:
    void runStep(int step);
    void stepAfter(int step, int ms);
    void doNext();
    void selectSound(int role);
    void playLoaded();
    void restorePlayFile();
    // The recording target, mode and counter found at the last show.
    void restoreRecordTarget();
    void armLimit(int ms);
    void skipSound(const char* why);

    AnswerPort& m_port;
    std::function<QString(int)> m_sound;
    int m_state = Off;
    int m_nextOp = 0; // AnswerStep; 0 none
    int m_maxTime = 60; // [s]
    QString m_messagesFolder;
    QString m_lastMessage;
    SavedEngineState m_saved;
    Delays m_delays;
    QTimer m_nextOpTimer;
    QTimer m_recordTimer;
    QTimer m_stepLimit; // the time limit of the select and play steps
    bool m_checkStart = false; // the limit running checks that a playback started
    bool m_targetChanged = false; // the recording target is the messages folder
};
