/*
 * Passes decoded pictures to two optional receivers, the output first and then the sink. One mutex
 * guards the pointers, the last size and rate, and a flag per receiver that says whether it knows
 * them. The setters announce a size already known at once; otherwise deliver does so before
 * drawing.
 */
#include "video/frameoutlets.h"

#include "logging/log.h"
#include "video/decoderpreviewif.h"

void FrameOutlets::setPreview(DecoderPreviewIF* sink)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_announced = false;
    m_sink = sink;
    if (sink && m_width > 0 && m_height > 0) {
        sink->setFrameSize(m_width, m_height);
        m_announced = true;
    }
}

void FrameOutlets::setOutput(DecoderPreviewIF* output)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_outputAnnounced = false;
    m_output = output;
    if (output && m_width > 0 && m_height > 0) {
        output->setFrameRate(m_rateNumerator, m_rateDenominator);
        output->setFrameSize(m_width, m_height);
        m_outputAnnounced = true;
    }
}

void FrameOutlets::deliver(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int width, int height,
    int rateNumerator, int rateDenominator, int64_t timestamp)
{
    // Invalid rates become 0/0, so a change from 0/1 to 0/0 is not announced as a new rate.
    if (rateNumerator <= 0 || rateDenominator <= 0)
        rateNumerator = rateDenominator = 0;
    // Held while drawing: once setPreview(nullptr) returns, the old sink is no longer in use. A
    // receiver must not call the setters from its drawing calls, as the mutex is not recursive.
    std::lock_guard<std::mutex> g(m_lock);
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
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
            m_output->setFrameSize(width, height);
            m_outputAnnounced = true;
        }
        if (!m_output->drawNV12Frame(y, uv, bytesPerLine, timestamp))
            log_printf(4, "error draw frame");
    }
    if (!m_sink)
        return;
    if (!m_announced) {
        m_sink->setFrameSize(width, height);
        m_announced = true;
    }
    if (!m_sink->drawNV12Frame(y, uv, bytesPerLine, timestamp))
        log_printf(4, "error draw frame");
}
