/*
 * Holds the video parts and feeds received units to the current recording, opening its video on
 * the first one.
 */
#include "controller/videostate.h"

#include "audio/ndibase.h"
#include "media/recordingwriter.h"

VideoState::VideoState()
    : m_ndi(std::make_unique<NDIbase>())
{
}

VideoState::~VideoState()
{
    // The player first: its thread may be handing a picture to the receiver.
    player.reset();
    receiver.reset();
}

void VideoState::noteSize(int width, int height)
{
    m_width.store(width);
    m_height.store(height);
}

void VideoState::offerUnit(RecordingWriter& w, const uint8_t* unit, int length, uint32_t timestamp)
{
    uint32_t base = 0;
    {
        std::lock_guard lock(m_recordLock);
        if (m_writer != &w) {
            // On failure m_writer stays unchanged, so the next unit tries again.
            if (!w.OpenVideo(m_width.load(), m_height.load(), 0))
                return;
            m_writer = &w;
            m_base = timestamp;
        }
        base = m_base;
    }
    // Unsigned subtraction survives a timestamp wrap: base 4294967290 and timestamp 10 give 16.
    // The write itself runs outside the lock.
    w.WriteVideo(reinterpret_cast<const char*>(unit), length, static_cast<int>(timestamp - base));
}

void VideoState::forgetWriter()
{
    std::lock_guard lock(m_recordLock);
    m_writer = nullptr;
}
