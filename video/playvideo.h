#pragma once
// Plays the companion MP4 of an audio file ("<base name>.mp4" beside it) in step with the
// sound: its H.264 samples go, stamped on a 90 kHz clock summed from the sample durations, into
// a file-mode VideoReceiver whose decoder shows them. A seek decodes from the last key frame
// before the target and shows pictures only from the target on.

#include "video/mp4file.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

class VideoReceiver;

class PlayVideo : public QThread
{
    Q_OBJECT
public:
    PlayVideo();
    ~PlayVideo() override;

    // False when there is no such file (no error) or it cannot be read (error text set).
    bool openForAudioFile(const QString& path);
    // on: plays from ms; off: stops (waits up to 2000 ms). False with an error text.
    bool start(bool on, int ms);
    // Decodes up to ms without playing, so that one picture shows.
    bool showFrameAt(qint64 ms);
    // The receiver fed with the units (null: none; not owned).
    void setReceiver(VideoReceiver* receiver);
    // Play waits until this answers true (the sound output has started); none: at once.
    void setAudioStarted(std::function<bool()> started);
    QString errorText() const;

protected:
    void run() override;

private:
    int step(); // [ms] until the next step
    void seek();

    mutable std::recursive_mutex m_mutex; // file, position, receiver
    QString m_error;
    Mp4File m_file;
    VideoReceiver* m_receiver = nullptr;
    uint32_t m_position = 0; // [1/90000 s] of the next sample
    std::atomic<uint32_t> m_target { 0 }; // [ms], 0: none
    std::atomic<bool> m_running { false };
    std::function<bool()> m_audioStarted;
};
