#pragma once
// What the controller needs of the program around it: the settings object, the identity text,
// the connect sounds, the incoming-call notice, folders, and the makers of the redial
// countdown, of the video player and receiver and of a recording's companion MP4. The program (app/) implements it;
// tests fake it. The controller knows no window or video class: what a maker does not give (null) is a feature that is
// off. It shows nothing itself either: notices and questions go to the host. GUI thread only.

#include "media/recordingvideo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QSettings;
class DecoderPreviewIF;
class NDIbase;

// The automatic-redial countdown, as the controller drives it.
class RedialCountdown
{
public:
    virtual ~RedialCountdown() = default;
    // Sets the countdown [s] and the number of tries, and refills the tries left.
    virtual void SetRedial(int delaySeconds, int tries) = 0;
    virtual int tries() const = 0; // configured
    virtual int triesUsed() const = 0; // a redial is in progress while the two differ
    // Starts a countdown to the next try; false when no tries are left (the series starts
    // again at the next failure).
    virtual bool StartRedial(const QString& errorText, const QString& target) = 0;
};

// The receiver of a companion video stream (or of the pictures of a played file).
class VideoReceiverControl
{
public:
    // Stops its thread and frees the decoder.
    virtual ~VideoReceiverControl() = default;
    // type 0: decoder delay [ms] (the effective value is written back); 1: file-playback mode
    // flag; 2: display-mode code.
    virtual void setParameter(int type, int* value) = 0;
    // The frame sink; null clears it.
    virtual void setPreview(DecoderPreviewIF* sink) = 0;
    // Clears the reorder store and recreates the decoder.
    virtual void restartDecoder() = 0;
    // Video frames missing from the received RTP timestamps; any thread.
    virtual uint32_t skippedFrames() const = 0;
    virtual void resetSkippedFrames() = 0;
    // Every whole unit received from the network, on the receiver's thread (never in file mode).
    using RecordingTap = std::function<void(const uint8_t* unit, int length, uint32_t timestamp)>;
    virtual void setRecordingTap(RecordingTap) { }
    // The controller's NDI sender object: pictures go out through it when the output names the
    // NDI driver; for any other output its video is switched off.
    virtual void setNdiSender(NDIbase*) { }
    // The call's peer, once known (IPv4, host order): video is taken from that host only.
    virtual void setPeerHost(uint32_t) { }
};

// The player of the video that belongs to an audio file.
class VideoFilePlayer
{
public:
    virtual ~VideoFilePlayer() = default;
    // Opens "<audio file's base name>.mp4" beside the audio file; false when there is none or
    // it cannot be read.
    virtual bool openForAudioFile(const QString& path) = 0;
    // on: plays from positionMs; off: stops (waits up to 2000 ms).
    virtual void start(bool on, int positionMs) = 0;
    // Decodes up to ms without playing, so that one picture shows.
    virtual void showFrameAt(qint64 ms) = 0;
    // The receiver fed with the decoded pictures (null: none; not owned).
    virtual void setReceiver(VideoReceiverControl* receiver) = 0;
    // Play waits until started answers true (the sound output has begun); any thread.
    virtual void setAudioStarted(std::function<bool()> started) { }
};

// A notice for the user; the controller waits for no answer.
struct HostNotice {
    enum class Kind { Information, Warning, Critical };
    Kind kind = Kind::Information;
    QString title;
    QString text;
    bool richText = false; // HTML; what came from outside is escaped in it
    bool modal = false; // the program's other windows wait while it stands
    // A notice of a non-empty slot replaces the text of that slot's notice still shown, and its
    // text can be selected.
    QString slot;
    // A button beside Ok and what it does when pressed (empty: Ok only).
    QString actionText;
    std::function<void()> action;
};

class ProgramHost
{
public:
    virtual ~ProgramHost() = default;

    // The program's settings; null: every setting the controller reads takes its default.
    virtual QSettings* settings() = 0;
    // UTF-8 text the engine sends as its SIP user-agent text ("Brenva(_<version>_)...").
    virtual QByteArray identityText() = 0;
    // The connect and disconnect sounds; the caller never waits for the sound device. Empty
    // stops the sound.
    virtual void playSound(const QString& sound) = 0;
    // type 1: a call from caller rings (pop-up and ring tone); 2: it still rings; any other
    // type: the ringing is over.
    virtual void incomingCallNotification(int type, const QString& caller) = 0;
    // The program's folder of that kind joined with sub; the folder exists afterwards.
    virtual QString folder(int kind, const QString& sub) = 0;

    // Shows a notice; a program without windows shows nothing (the controller logs what matters).
    virtual void showNotice(const HostNotice&) { }
    // Asks with the choices and Cancel and waits for the answer: the index of the choice, -1 when
    // cancelled or when nobody can answer.
    virtual int askChoice(const QString& title, const QString& text, const QStringList& choices) { return -1; }
    // Closes every question still waiting for an answer, unanswered: an unattended call must
    // not wait on one.
    virtual void dismissQuestions() { }

    // Makers; each may give null. The redial countdown calls timeout when it ran out or the
    // user asked to redial now.
    virtual std::unique_ptr<RedialCountdown> createRedial(std::function<void()> timeout) = 0;
    virtual std::unique_ptr<VideoFilePlayer> createVideoPlayer() = 0;
    // Receives on videoPort (-1: no socket, file playback) and shows on output
    // ("<Video/OutputDriver>@<Video/Output>").
    virtual std::unique_ptr<VideoReceiverControl> createVideoReceiver(int videoPort, const QString& output) = 0;
    // The companion MP4 of one recording writer (made only when video reaches that writer).
    virtual std::unique_ptr<RecordingVideo> createRecordingVideo() = 0;
};

// A host that gives defaults, plays and shows nothing and makes nothing: the host of a
// controller made without one.
ProgramHost& quietProgramHost();
