#include "video/h264decoder.h"

#include "logging/log.h"
#include "video/decoderpreviewif.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

H264Decoder::H264Decoder()
    : m_ring(kEntries)
{
    for (Entry& e : m_ring) {
        e.data.resize(kEntryBytes);
        e.data[0] = e.data[1] = e.data[2] = 0;
        e.data[3] = 1;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (c) {
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->thread_type = FF_THREAD_SLICE; // frame threads would hold pictures back
        c->thread_count = 0;
        if (avcodec_open2(c, codec, nullptr) < 0)
            avcodec_free_context(&c);
    }
    m_picture.resize(size_t(kPictureBytes) + AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!c || !m_packet || !m_frame) {
        log_printf(3, "H.264 decoder cannot start");
        avcodec_free_context(&c);
        return;
    }
    m_codec = c;
    log_printf(3, "Start H.264 decoder (libavcodec)");
    m_thread = std::thread([this] { run(); });
}

H264Decoder::~H264Decoder()
{
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    sws_freeContext(m_sws);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
}

bool H264Decoder::queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last)
{
    if (!m_codec || !nal || length <= 0)
        return false;
    if (length > kEntryBytes - 4) {
        log_printf(3, "video unit of %d bytes too long for the decoder, dropped", length);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        if (!m_running)
            return false;
        if (((m_write + 1) % kEntries) == m_read) {
            if (m_dropped.fetch_add(1) % 100 == 0)
                log_printf(3, "video decoder queue full, unit dropped");
            return false;
        }
        Entry& e = m_ring[size_t(m_write)];
        std::memcpy(e.data.data() + 4, nal, size_t(length));
        e.length = length + 4;
        e.timestamp = timestamp;
        e.last = last;
        m_write = (m_write + 1) % kEntries;
    }
    m_wake.notify_one();
    return true;
}

unsigned H264Decoder::setDelay(unsigned ms)
{
    const int count = (int(ms) + 16) / 33 - 7;
    std::lock_guard<std::mutex> g(m_queueLock);
    if (count < 0) {
        m_holdBack = 0;
        return 231;
    }
    m_holdBack = count;
    return ms;
}

void H264Decoder::setPreview(DecoderPreviewIF* sink)
{
    std::lock_guard<std::mutex> g(m_sinkLock);
    m_announced = false;
    m_sink = sink;
    if (sink && m_width > 0 && m_height > 0) {
        sink->setFrameSize(m_width, m_height);
        m_announced = true;
    }
}

void H264Decoder::setOutput(DecoderPreviewIF* output)
{
    std::lock_guard<std::mutex> g(m_sinkLock);
    m_outputAnnounced = false;
    m_output = output;
    if (output && m_width > 0 && m_height > 0) {
        output->setFrameRate(m_rateNumerator, m_rateDenominator);
        output->setFrameSize(m_width, m_height);
        m_outputAnnounced = true;
    }
}

void H264Decoder::run()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (m_running) {
        while (m_running && (m_write - m_read + kEntries) % kEntries > m_holdBack) {
            // The entry at the read index is not written while it is unread (full check), so
            // it is decoded outside the lock and writers never wait for a decode.
            const Entry& e = m_ring[size_t(m_read)];
            lock.unlock();
            decode(e);
            lock.lock();
            m_read = (m_read + 1) % kEntries;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void H264Decoder::decode(const Entry& e)
{
    if (m_pictureFill > 0 && e.timestamp != m_pictureTimestamp)
        sendPicture(); // its last unit was lost: decode what came
    if (m_pictureFill + e.length > kPictureBytes) {
        log_printf(3, "video picture over %d bytes, dropped", kPictureBytes);
        m_pictureFill = 0;
        return;
    }
    std::memcpy(m_picture.data() + m_pictureFill, e.data.data(), size_t(e.length));
    m_pictureFill += e.length;
    m_pictureTimestamp = e.timestamp;
    if (e.last)
        sendPicture();
}

void H264Decoder::sendPicture()
{
    std::memset(m_picture.data() + m_pictureFill, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->data = m_picture.data();
    m_packet->size = m_pictureFill;
    m_packet->pts = m_pictureTimestamp;
    m_packet->dts = m_pictureTimestamp;
    m_pictureFill = 0;
    if (avcodec_send_packet(m_codec, m_packet) == 0)
        receive();
    av_packet_unref(m_packet);
}

void H264Decoder::receive()
{
    while (avcodec_receive_frame(m_codec, m_frame) == 0) {
        const AVRational rate = m_codec->framerate;
        if (rate.num > 0)
            m_frameRate.store(rate.den > 0 ? rate.num / rate.den : rate.num);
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
        m_sws = sws_getCachedContext(
            m_sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_sws)
            return;
        stride = (w + 31) & ~31;
        m_nv12.resize(size_t(stride) * size_t(h) + size_t(stride) * size_t((h + 1) / 2));
        uint8_t* dst[2] = { m_nv12.data(), m_nv12.data() + size_t(stride) * size_t(h) };
        const int dstStride[2] = { stride, stride };
        sws_scale(m_sws, f->data, f->linesize, 0, h, dst, dstStride);
        y = dst[0];
        m_uv.assign(dst[1], dst[1] + size_t(stride) * size_t((h + 1) / 2));
    }
    const int64_t timestamp = int64_t(uint32_t(f->pts));
    const AVRational rate = m_codec->framerate;
    const int rateNumerator = rate.num > 0 && rate.den > 0 ? rate.num : 0;
    const int rateDenominator = rateNumerator > 0 ? rate.den : 0;
    std::lock_guard<std::mutex> g(m_sinkLock);
    if (w != m_width || h != m_height) {
        m_width = w;
        m_height = h;
        m_announced = false;
        m_outputAnnounced = false;
    }
    if (rateNumerator != m_rateNumerator || rateDenominator != m_rateDenominator) {
        m_rateNumerator = rateNumerator;
        m_rateDenominator = rateDenominator;
        m_outputAnnounced = false;
    }
    if (m_output) {
        if (!m_outputAnnounced) {
            m_output->setFrameRate(m_rateNumerator, m_rateDenominator);
            m_output->setFrameSize(w, h);
            m_outputAnnounced = true;
        }
        if (!m_output->drawNV12Frame(y, m_uv.data(), stride, timestamp))
            log_printf(4, "error draw frame");
    }
    if (!m_sink)
        return;
    if (!m_announced) {
        m_sink->setFrameSize(w, h);
        m_announced = true;
    }
    if (!m_sink->drawNV12Frame(y, m_uv.data(), stride, timestamp))
        log_printf(4, "error draw frame");
}
