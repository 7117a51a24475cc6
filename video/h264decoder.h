#pragma once
// The software H.264 decoder of the video path on libavcodec (low delay, units handed in one by
// one), and the one the receiver falls back to when the Intel decoder does not start. Units
// wait in the decoder queue; every picture goes to the outlets as NV12 with its 90 kHz
// timestamp.

#include "video/decoderbase.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class H264Decoder : public DecoderBase
{
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // False when the codec could not be opened: such a decoder takes no units.
    bool usable() const { return m_codec != nullptr; }

private:
    void sendPicture(uint8_t* data, int length, uint32_t timestamp);
    void receive();
    void deliver(const AVFrame* f);

    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_nv12; // converted picture when the decoder's own is not 4:2:0
    std::vector<uint8_t> m_uv; // interleaved chroma beside the decoder's own luma
};
