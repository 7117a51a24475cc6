#pragma once
// The frame sink: where a decoder hands every picture. The preview window's view is one; the
// play-out outputs (NDI) implement the same interface, so a decoder knows only this.
// setFrameSize, setFrameRate and the drawing calls run on the decoder's thread; setSkipUntil on
// the seeking thread.

#include <atomic>
#include <cstdint>

class QGraphicsVideoItem;

class DecoderPreviewIF
{
public:
    virtual ~DecoderPreviewIF() = default;
    // Pictures stamped below timestamp [1/90000 s] are not drawn; -1 draws everything.
    virtual void setSkipUntil(int64_t timestamp) { skipUntil.store(timestamp); }
    virtual void setFrameSize(int width, int height) = 0;
    // The stream's frame rate (0/0 while unknown), before the size; a view has no use for it,
    // an output that stamps its pictures does.
    virtual void setFrameRate(int /*numerator*/, int /*denominator*/) { }
    virtual bool drawFrame(
        const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp)
        = 0;
    // NV12: uv interleaved, both planes with the same bytesPerLine.
    virtual bool drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp) = 0;
    virtual QGraphicsVideoItem* videoItem() = 0;

    std::atomic<int64_t> skipUntil { -1 };
};
