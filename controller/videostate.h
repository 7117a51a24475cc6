#pragma once
// The controller's video: the receiver in the slot (the connection's network video, or the
// pictures of a played file while no connection is up), the companion-video player, the
// picture size a decoder learnt, the MP4 the received video went into, and the program's NDI
// binding, which the receiver sends through and the NDI audio back end borrows. CLiveLib owns
// one.
//
// Threads: the receiver, the player and the NDI binding belong to the GUI thread (the NDI
// binding is made once and outlives both the back end and the receiver); the size is atomic
// (any decoder thread notes it); the recording's video base is taken under its own lock by the
// receiver's thread.

#include "controller/programhost.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class NDIbase;
class RecordingWriter;

class VideoState
{
public:
    VideoState();
    ~VideoState();
    VideoState(const VideoState&) = delete;
    VideoState& operator=(const VideoState&) = delete;

    NDIbase* ndi() const { return m_ndi.get(); }

    // Any thread: a decoder learnt the picture size.
    void noteSize(int width, int height);
    // A new connection: the width is unknown again until a decoder learns it.
    void forgetWidth() { m_width.store(0); }

    // Receiver's thread: one received unit into w. The first unit after w changed opens w's MP4
    // with the noted size and is its time base; nothing is written when it cannot open.
    void offerUnit(RecordingWriter& w, const uint8_t* unit, int length, uint32_t timestamp);
    // The writers changed: the next unit opens the MP4 of whichever takes it.
    void forgetWriter();

    std::unique_ptr<VideoReceiverControl> receiver;
    std::unique_ptr<VideoFilePlayer> player; // null: the program plays no companion video

private:
    std::unique_ptr<NDIbase> m_ndi;
    std::atomic<int> m_width { 0 }, m_height { 0 };
    std::mutex m_recordLock; // the writer the video went to and its base
    const RecordingWriter* m_writer = nullptr; // whose MP4 the received video opened
    uint32_t m_base = 0; // [1/90000 s] RTP timestamp of that writer's first unit
};
