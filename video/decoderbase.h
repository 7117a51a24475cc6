#pragma once
// What the two H.264 decoders share: the unit queue that their decode thread drains, the
// outlets their pictures go to, and what the receiver reads of them. A decoder starts the
// queue at the end of its construction, once it can decode, and stops it first when it goes.

#include "video/decoderqueue.h"
#include "video/frameoutlets.h"

#include <atomic>
#include <cstdint>

class DecoderPreviewIF;

class DecoderBase
{
public:
    DecoderBase(const DecoderBase&) = delete;
    DecoderBase& operator=(const DecoderBase&) = delete;

    // One unit, header byte first, no start code; last: it ends its picture (RTP marker). A
    // picture is decoded when its last unit or a unit with another timestamp arrives.
    // False when the unit was not queued (also always for a decoder that cannot decode).
    bool queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last = false)
    {
        return m_queue.queueNal(nal, length, timestamp, last);
    }
    // The sink (null: none; not owned). Never changes during a delivery.
    void setPreview(DecoderPreviewIF* sink) { m_outlets.setPreview(sink); }
    // The play-out output (NDI) beside the sink (null: none; not owned); told the frame rate and
    // size like the sink. Never changes during a delivery.
    void setOutput(DecoderPreviewIF* output) { m_outlets.setOutput(output); }
    // Units held back for a delay [ms]; returns the delay in effect.
    unsigned setDelay(unsigned ms) { return m_queue.setDelay(ms); }
    // Frames per second from the stream, 0 while unknown. Any thread.
    int frameRate() const { return m_frameRate.load(); }
    // Pictures decoded so far (for tests and statistics).
    uint64_t pictures() const { return m_pictures.load(); }
    uint64_t droppedUnits() const { return m_queue.droppedUnits(); }

protected:
    // padding [bytes]: zeros the codec may read behind a picture.
    explicit DecoderBase(int padding = 0)
        : m_queue(padding)
    {
    }
    ~DecoderBase() = default;

    // Decode thread: the stream's frame rate as a fraction (numerator 0: unknown).
    void noteFrameRate(int numerator, int denominator)
    {
        if (numerator > 0)
            m_frameRate.store(denominator > 0 ? numerator / denominator : numerator);
    }

    DecoderQueue m_queue;
    FrameOutlets m_outlets;
    std::atomic<uint64_t> m_pictures { 0 };

private:
    std::atomic<int> m_frameRate { 0 };
};
