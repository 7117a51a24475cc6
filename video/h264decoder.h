#pragma once
// The software H.264 decoder of the video path on libavcodec (low delay, units handed in one by
// one), and the one the receiver falls back to when the Intel decoder does not start. Units
// wait in the decoder queue; every picture goes to the outlets as NV12 with its 90 kHz
// timestamp.

#include "video/decoderqueue.h"
#include "video/frameoutlets.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DecoderPreviewIF;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class H264Decoder
{
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // False when the codec could not be opened: such a decoder takes no units.
    bool usable() const { return m_codec != nullptr; }
    // One unit, header byte first, no start code; last: it ends its picture (RTP marker). A
    // picture is decoded when its last unit or a unit with another timestamp arrives.
    // False when the unit was not queued.
    bool queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last = false);
    // The sink (null: none; not owned). Never changes during a delivery.
    void setPreview(DecoderPreviewIF* sink);
    // The play-out output (NDI) beside the sink (null: none; not owned); told the frame rate and
    // size like the sink. Never changes during a delivery.
    void setOutput(DecoderPreviewIF* output);
    // Units held back for a delay [ms]; returns the delay in effect.
    unsigned setDelay(unsigned ms);
    // Frames per second from the stream, 0 while unknown. Any thread.
    int frameRate() const { return m_frameRate.load(); }
    // Pictures decoded so far (for tests and statistics).
    uint64_t pictures() const { return m_pictures.load(); }
    uint64_t droppedUnits() const { return m_queue.droppedUnits(); }

private:
    void sendPicture(uint8_t* data, int length, uint32_t timestamp);
    void receive();
    void deliver(const AVFrame* f);

    DecoderQueue m_queue;
    FrameOutlets m_outlets;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_nv12; // converted picture when the decoder's own is not 4:2:0
    std::vector<uint8_t> m_uv; // interleaved chroma beside the decoder's own luma
    std::atomic<int> m_frameRate { 0 };
    std::atomic<uint64_t> m_pictures { 0 };
};
