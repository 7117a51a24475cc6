/*
 * Decodes whole Annex B pictures with libavcodec and hands them on as NV12. The queue's thread
 * calls sendPicture, which feeds one packet; receive then drains the finished frames, and deliver
 * interleaves or converts the chroma before the outlets get the picture. Codec, packet, frame and
 * buffers are used on that thread without a lock, so it starts after they exist and ends before
 * they are freed.
 */
#include "video/h264decoder.h"

#include "logging/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// libavcodec may read past the end of a packet, so this many bytes of padding are asked for.
H264Decoder::H264Decoder()
    : DecoderBase(AV_INPUT_BUFFER_PADDING_SIZE)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (c) {
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->thread_type = FF_THREAD_SLICE; // frame threads would hold pictures back
        c->thread_count = 0;
        // avcodec_free_context also sets c to null, so the check below catches a codec that did
        // not open as well as one not found.
        if (avcodec_open2(c, codec, nullptr) < 0)
            avcodec_free_context(&c);
    }
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!c || !m_packet || !m_frame) {
        log_printf(3, "H.264 decoder cannot start");
        avcodec_free_context(&c);
        return;
    }
    m_codec = c;
    log_printf(3, "Start H.264 decoder (libavcodec)");
    m_queue.start([this](uint8_t* data, int length, uint32_t timestamp) { sendPicture(data, length, timestamp); });
}

H264Decoder::~H264Decoder()
{
    // Has to come first: a decode still running uses the objects freed below.
    m_queue.stop();
    sws_freeContext(m_sws);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
}

void H264Decoder::sendPicture(uint8_t* data, int length, uint32_t timestamp)
{
    // The packet only borrows the queue's buffer. It has no buffer reference of its own, so
    // av_packet_unref clears the fields and frees no picture data.
    m_packet->data = data;
    m_packet->size = length;
    m_packet->pts = timestamp;
    m_packet->dts = timestamp;
    if (avcodec_send_packet(m_codec, m_packet) == 0)
        receive();
    av_packet_unref(m_packet);
}

void H264Decoder::receive()
{
    while (avcodec_receive_frame(m_codec, m_frame) == 0) {
        noteFrameRate(m_codec->framerate.num, m_codec->framerate.den);
        deliver(m_frame);
        av_frame_unref(m_frame);
    }
}

void H264Decoder::deliver(const AVFrame* f)
{
    m_pictures.fetch_add(1);
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0)
        return;
    const uint8_t* y = nullptr;
    int stride = 0;
    const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    if (planar420) {
        y = f->data[0];
        stride = f->linesize[0];
        // The outlets take one bytesPerLine for both planes, so the chroma rows get the luma
        // stride. Odd sizes round up: 1080 lines need 540 chroma rows, 1081 need 541.
        m_uv.resize(size_t(stride) * size_t((h + 1) / 2));
        for (int r = 0; r < (h + 1) / 2; ++r) {
            const uint8_t* u = f->data[1] + r * f->linesize[1];
            const uint8_t* v = f->data[2] + r * f->linesize[2];
            uint8_t* o = m_uv.data() + size_t(r) * size_t(stride);
            for (int c = 0; c < (w + 1) / 2; ++c) {
                o[2 * c] = u[c];
                o[2 * c + 1] = v[c];
            }
        }
    } else {
        // The context is reused while size and format stay the same and replaced when they change.
        m_sws = sws_getCachedContext(
            m_sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_sws)
            return;
        // Rounds the width up to a multiple of 32: 1300 becomes 1312, 1280 stays.
        stride = (w + 31) & ~31;
        m_nv12.resize(size_t(stride) * size_t(h) + size_t(stride) * size_t((h + 1) / 2));
        uint8_t* dst[2] = { m_nv12.data(), m_nv12.data() + size_t(stride) * size_t(h) };
        const int dstStride[2] = { stride, stride };
        sws_scale(m_sws, f->data, f->linesize, 0, h, dst, dstStride);
        y = dst[0];
        m_uv.assign(dst[1], dst[1] + size_t(stride) * size_t((h + 1) / 2));
    }
    const AVRational rate = m_codec->framerate;
    m_outlets.deliver(y, m_uv.data(), stride, w, h, rate.num, rate.den, int64_t(uint32_t(f->pts)));
}
