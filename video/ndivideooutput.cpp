#include "video/ndivideooutput.h"

#include "audio/ndibase.h"
#include "logging/log.h"
#include "platform/ndi/ndiruntime.h"
#include "video/decklinkoutput.h"

#include <cstring>

namespace
{

constexpr int kBothClocks = NDIbase::ClockAudio | NDIbase::ClockVideo | NDIbase::VideoUser;
// Larger pictures than 8K are not a stream this program receives.
constexpr int kMaxSide = 8192;

} // namespace

NdiVideoOutput::NdiVideoOutput(NDIbase* ndi)
    : m_ndi(ndi)
{
}

NdiVideoOutput::~NdiVideoOutput()
{
    if (m_ndi)
        m_ndi->destroySender(kBothClocks);
}

bool NdiVideoOutput::namesNdi(const QString& outputName)
{
    return outputName.section(QLatin1Char('@'), 0, 0).startsWith(QLatin1String("NDI"), Qt::CaseSensitive);
}

void NdiVideoOutput::setFrameSize(int width, int height)
{
    const bool usable = width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_width = usable ? width : 0;
        m_height = usable ? height : 0;
    }
    if (m_ndi && usable) {
        m_ndi->createSender(kBothClocks);
        log_printf(4, "NDI video output %dx%d", width, height);
    }
}

void NdiVideoOutput::setFrameRate(int numerator, int denominator)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rateNumerator = numerator > 0 && denominator > 0 ? numerator : 0;
    m_rateDenominator = numerator > 0 && denominator > 0 ? denominator : 0;
}

bool NdiVideoOutput::drawFrame(const uint8_t*, int, int, int, int, int64_t)
{
    return false;
}

bool NdiVideoOutput::drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp)
{
    // A seek decodes from the key frame before its target: those pictures are not sent.
    if (timestamp < skipUntil.load())
        return true;
    skipUntil.store(-1);
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_ndi || !y || !uv || m_width <= 0 || m_height <= 0 || bytesPerLine < m_width)
        return false;
    const size_t luma = size_t(bytesPerLine) * size_t(m_height);
    const size_t chroma = size_t(bytesPerLine) * size_t((m_height + 1) / 2);
    m_picture.resize(luma + chroma);
    std::memcpy(m_picture.data(), y, luma);
    std::memcpy(m_picture.data() + luma, uv, chroma);
    m_ndi->playframe(m_width, m_height, m_picture.data(), brenva::ndi::kFourccNV12, bytesPerLine, m_height,
        m_rateNumerator, m_rateDenominator);
    return true;
}

std::unique_ptr<DecoderPreviewIF> makeVideoOutput(const QString& outputName, NDIbase* ndi)
{
    if (DeckLinkVideoOutput::namesDeckLink(outputName)) {
        if (ndi)
            ndi->destroySender(kBothClocks);
        return std::make_unique<DeckLinkVideoOutput>(outputName.section(QLatin1Char('@'), 1));
    }
    if (!ndi)
        return nullptr;
    if (NdiVideoOutput::namesNdi(outputName))
        return std::make_unique<NdiVideoOutput>(ndi);
    ndi->destroySender(kBothClocks);
    return nullptr;
}
