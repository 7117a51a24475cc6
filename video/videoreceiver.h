#pragma once
// The receiver of a companion video stream, as the controller uses it. Its behaviour comes
// with the video path; only the interface stands here.

#include <QString>

#include <atomic>
#include <cstdint>

class VideoPreview;

class VideoReceiver
{
public:
    // Receives on videoPort (-1: no socket, file playback) and shows on output
    // ("<Video/OutputDriver>@<Video/Output>"). The destructor stops its thread and frees the decoder.
    VideoReceiver(int videoPort, QString output);
    ~VideoReceiver();

    // type 0: decoder delay [ms] (the effective value is written back); 1: file-playback mode
    // flag; 2: display-mode code.
    void setParameter(int type, int* value);
    void setPreview(VideoPreview* sink);
    // Clears the reorder store and recreates the decoder.
    void restartDecoder();

    std::atomic<uint32_t> skippedFrames { 0 }; // video frames missing from the RTP timestamps
};
