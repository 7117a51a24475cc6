#pragma once
// The receiver's decoder: a holder of exactly one of the two H.264 decoders, the Intel
// hardware one or the software one, and the process-wide choice between them. The choice
// starts at Intel; the receiver turns it to software for the rest of the process when an
// Intel decoder does not start (see VideoReceiver).

#include <cstdint>
#include <memory>

class DecoderBase;
class DecoderIntel;
class DecoderPreviewIF;
class H264Decoder;

class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // False for an Intel decoder without session and a software one whose codec did not open.
    bool usable() const;
    bool isIntel() const { return m_intel != nullptr; }
    // As the decoders' own (see DecoderBase); nothing happens, or false, while it holds none.
    bool queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last = false);
    void setPreview(DecoderPreviewIF* sink);
    void setOutput(DecoderPreviewIF* output);
    unsigned setDelay(unsigned ms);
    int frameRate() const;
    uint64_t pictures() const;

private:
    friend void createVideoDecoder(VideoDecoder& holder, int type);
    DecoderBase* decoder() const; // the one held, null before the first is made

    std::unique_ptr<DecoderIntel> m_intel;
    std::unique_ptr<H264Decoder> m_software;
};

// The process-wide decoder choice: 1 Intel, 0 software. Any thread.
int videoDecoderChoice();
void setVideoDecoderChoice(int type);

// Makes the holder's decoder: type 1 an Intel decoder, any other the software one. The
// decoder it held before goes first, so that two never run at once.
void createVideoDecoder(VideoDecoder& holder, int type);
