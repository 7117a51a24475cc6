#include "video/videodecoder.h"

#include "video/decoderintel.h"
#include "video/h264decoder.h"

#include <atomic>

namespace
{

std::atomic<int> g_choice { 1 };

} // namespace

int videoDecoderChoice()
{
    return g_choice.load();
}

void setVideoDecoderChoice(int type)
{
    g_choice.store(type);
}

void createVideoDecoder(VideoDecoder& holder, int type)
{
    holder.m_intel.reset();
    holder.m_software.reset();
    if (type == 1)
        holder.m_intel = std::make_unique<DecoderIntel>();
    else
        holder.m_software = std::make_unique<H264Decoder>();
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::usable() const
{
    return m_intel ? m_intel->usable() : m_software && m_software->usable();
}

DecoderBase* VideoDecoder::decoder() const
{
    if (m_intel)
        return m_intel.get();
    return m_software.get();
}

bool VideoDecoder::queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last)
{
    return decoder() && decoder()->queueNal(nal, length, timestamp, last);
}

void VideoDecoder::setPreview(DecoderPreviewIF* sink)
{
    if (decoder())
        decoder()->setPreview(sink);
}

void VideoDecoder::setOutput(DecoderPreviewIF* output)
{
    if (decoder())
        decoder()->setOutput(output);
}

unsigned VideoDecoder::setDelay(unsigned ms)
{
    return decoder() ? decoder()->setDelay(ms) : ms;
}

int VideoDecoder::frameRate() const
{
    return decoder() ? decoder()->frameRate() : 0;
}

uint64_t VideoDecoder::pictures() const
{
    return decoder() ? decoder()->pictures() : 0;
}
