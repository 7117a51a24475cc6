#pragma once
// The player of the video that belongs to an audio file, as the controller uses it. Its
// behaviour comes with the video path; only the interface stands here.

#include <QString>
#include <QThread>

class VideoReceiver;

class PlayVideo : public QThread
{
    Q_OBJECT
public:
    PlayVideo();
    ~PlayVideo() override;

    // Opens "<audio file's base name>.mp4" beside the audio file; false when there is none or
    // it cannot be read.
    bool openForAudioFile(const QString& path);
    // on: plays from positionMs; off: stops (waits up to 2000 ms).
    void start(bool on, int positionMs);
    // Decodes up to ms without playing, so that one picture shows.
    void showFrameAt(qint64 ms);
    // The receiver fed with the decoded pictures (null: none; not owned). Taken under the
    // player's own lock, which its thread holds while it hands a picture over.
    void setReceiver(VideoReceiver* receiver);

protected:
    void run() override;
};
