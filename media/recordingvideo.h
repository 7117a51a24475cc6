#pragma once
// The companion MP4 of a recording, as the recording writer drives it. The MP4 writer of the
// video path implements it; tests use a fake.

#include <QString>

class RecordingVideo
{
public:
    virtual ~RecordingVideo() = default;
    // Sets the output file name and waits for the first key frame again.
    virtual void createForRecording(const QString& path) = 0;
    // frameRate [frames per 1000 s], timeScale [ticks per s]; only stored.
    virtual void setVideoFormat(int width, int height, int frameRate, int timeScale) = 0;
    // Creates the output file and writes its head; afterwards the output counts as open.
    virtual bool openOutput() = 0;
    virtual bool isOutputOpen() const = 0;
    // True while the output is open and no key frame (IDR unit) has reached it yet.
    virtual bool isRecording() const = 0;
    // One H.264 unit; timestamp [1/90000 s] from the first unit of the recording.
    virtual bool writeVideoNal(const char* data, int length, int timestamp) = 0;
    // Completes the file when writing succeeded and closes the output.
    virtual bool close() = 0;
};
