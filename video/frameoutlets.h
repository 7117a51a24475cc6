#pragma once
// Where both H.264 decoders hand their pictures: the play-out output (NDI) and then the frame
// sink, each told the picture size (and the output the frame rate) before its first picture
// and again when they change. The outlets never change during a delivery.

#include <cstdint>
#include <mutex>

class DecoderPreviewIF;

class FrameOutlets
{
public:
    // The sink (null: none; not owned).
    void setPreview(DecoderPreviewIF* sink);
    // The play-out output beside the sink (null: none; not owned).
    void setOutput(DecoderPreviewIF* output);
    // One NV12 picture (uv interleaved, both planes bytesPerLine apart), visible size
    // width x height, the stream's frame rate (0/0 while unknown) and its 90 kHz timestamp.
    // Decode thread.
    void deliver(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int width, int height, int rateNumerator,
        int rateDenominator, int64_t timestamp);

private:
    std::mutex m_lock;
    DecoderPreviewIF* m_sink = nullptr;
    bool m_announced = false;
    DecoderPreviewIF* m_output = nullptr;
    bool m_outputAnnounced = false;
    int m_width = 0, m_height = 0;
    int m_rateNumerator = 0, m_rateDenominator = 0; // of the stream; 0 while unknown
};
