#pragma once
// The NDI play-out of decoded video: a frame sink that hands every picture to the program's NDI
// sender. It (re)creates the sender for audio and video when the decoder learns the picture
// format, and switches the sender's video off when it goes. Pictures arrive as NV12 with the
// chroma apart from the luma; the sender takes one contiguous picture, so each is copied once.

#include "video/decoderpreviewif.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class NDIbase;

class NdiVideoOutput final : public DecoderPreviewIF
{
public:
    explicit NdiVideoOutput(NDIbase* ndi);
    ~NdiVideoOutput() override;
    NdiVideoOutput(const NdiVideoOutput&) = delete;
    NdiVideoOutput& operator=(const NdiVideoOutput&) = delete;

    void setFrameSize(int width, int height) override;
    void setFrameRate(int numerator, int denominator) override;
    // Only NV12 goes out: false.
    bool drawFrame(
        const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp) override;
    bool drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp) override;
    QGraphicsVideoItem* videoItem() override { return nullptr; }

    // True when the output name ("<driver>@<device>") names the NDI driver: the driver part
    // starts with "NDI", in capitals.
    static bool namesNdi(const QString& outputName);

private:
    NDIbase* m_ndi;
    std::mutex m_lock; // size and rate come from the decoder, possibly from a new one
    int m_width = 0, m_height = 0;
    int m_rateNumerator = 0, m_rateDenominator = 0;
    std::vector<uint8_t> m_picture; // luma rows, then chroma rows, at the decoder's stride
};

// The play-out output an output name asks for: an NdiVideoOutput for the NDI driver (none
// without an NDI object), a DeckLinkVideoOutput for the "Blackmagic" driver. For any other driver
// there is none. Except for NDI the NDI sender's video is switched off.
std::unique_ptr<DecoderPreviewIF> makeVideoOutput(const QString& outputName, NDIbase* ndi);
