#include "audio/ndibase.h"

#include <QSysInfo>
#include <QtDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brenva
{

namespace
{

std::atomic<NdiBinding*> g_process { nullptr };
std::once_flag g_processOnce;

} // namespace

NdiBinding::NdiBinding(std::unique_ptr<ndi::Runtime> runtime)
    : m_runtime(std::move(runtime))
{
    if (!m_runtime)
        return;
    const ndi::Api& a = m_runtime->api();
    if (!a.initialize()) {
        qWarning("Cannot run NDI.");
        return;
    }
    const ndi::FindCreate settings { true, nullptr, nullptr };
    m_finder = a.findCreateV2(&settings);
    if (m_finder)
        takeList();
}

NdiBinding::~NdiBinding() = default; // the run-time keeps its finder until it is unloaded

void NdiBinding::takeList()
{
    uint32_t count = 0;
    const ndi::Source* list = api().findGetCurrentSources(m_finder, &count);
    std::lock_guard lock(m_listLock);
    m_sources.clear();
    if (!list)
        count = 0;
    for (uint32_t i = 0; i < count; ++i)
        m_sources.emplace_back(list[i].ndiName ? list[i].ndiName : "", list[i].urlAddress ? list[i].urlAddress : "");
    if (count > 0 && m_localHost.isEmpty())
        m_localHost = QSysInfo::machineHostName().toUpper();
}

int NdiBinding::findSources(unsigned waitMs)
{
    if (!present())
        return 0;
    if (waitMs != 0)
        api().findWaitForSources(m_finder, waitMs);
    takeList();
    return sourceCount();
}

int NdiBinding::sourceCount() const
{
    std::lock_guard lock(m_listLock);
    return static_cast<int>(m_sources.size());
}

bool NdiBinding::source(int index, std::string& name, std::string& url) const
{
    std::lock_guard lock(m_listLock);
    if (index < 0 || index >= static_cast<int>(m_sources.size()))
        return false;
    name = m_sources[index].first;
    url = m_sources[index].second;
    return true;
}

QString NdiBinding::localHost() const
{
    std::lock_guard lock(m_listLock);
    return m_localHost;
}

NdiBinding* NdiBinding::process()
{
    return g_process.load(std::memory_order_acquire);
}

void NdiBinding::loadProcessRuntime()
{
    std::call_once(g_processOnce, [] {
        const std::string path = ndi::Runtime::libraryPath(std::getenv("NDI_RUNTIME_DIR_V5"));
        std::string why;
        std::unique_ptr<ndi::Runtime> runtime = ndi::Runtime::open(path, why);
        if (!runtime) {
            qInfo("NDI not available: %s", why.c_str());
            return;
        }
        auto* binding = new NdiBinding(std::move(runtime)); // kept for the whole run
        if (binding->present())
            g_process.store(binding, std::memory_order_release);
    });
}

} // namespace brenva

using namespace brenva;

NDIbase::NDIbase(NdiBinding* binding)
    : m_binding(binding)
    , m_receiveBuffer(new int32_t[kReceiveSamples])
    , m_silenceBuffer(new int32_t[kReceiveSamples]())
{
}

NDIbase::~NDIbase()
{
    destroyReceiver();
    std::unique_lock lock(m_senderLock);
    destroySenderLocked();
}

void NDIbase::loadRuntime(bool load)
{
    if (load)
        NdiBinding::loadProcessRuntime();
}

NdiBinding* NDIbase::binding() const
{
    NdiBinding* b = m_binding ? m_binding : NdiBinding::process();
    return b && b->present() ? b : nullptr;
}

int NDIbase::findSources(unsigned waitMs)
{
    NdiBinding* b = binding();
    return b ? b->findSources(waitMs) : 0;
}

int NDIbase::sourceCount() const
{
    NdiBinding* b = binding();
    return b ? b->sourceCount() : 0;
}

QString NDIbase::sourceName(int index) const
{
    NdiBinding* b = binding();
    std::string name, url;
    if (!b || !b->source(index, name, url))
        return {};
    return QString::fromStdString(name);
}

QString NDIbase::sourceDisplayName(const QString& name) const
{
    if (name.contains(QLatin1String(" (")))
        return name;
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() >= 2)
        return QStringLiteral("%1 (%2)").arg(parts[0], parts[1]);
    NdiBinding* b = binding();
    const QString host = b ? b->localHost() : QString();
    if (host.isEmpty() || name.startsWith(host))
        return name;
    return QStringLiteral("%1 (%2)").arg(host, name);
}

// ---- receiver -------------------------------------------------------------------------------

void NDIbase::connectReceiver(int sourceIndex)
{
    NdiBinding* b = binding();
    std::string name, url;
    if (!b || m_receiver || !b->source(sourceIndex, name, url))
        return;
    ndi::RecvCreateV3 settings {};
    settings.sourceToConnectTo = { name.c_str(), url.c_str() };
    settings.colorFormat = ndi::ColorUyvyBgra;
    settings.bandwidth = ndi::BandwidthHighest;
    settings.allowVideoFields = true;
    settings.ndiRecvName = m_senderName;
    m_receiver = b->api().recvCreateV3(&settings);
    m_pendingActive = false;
    m_lastSamples = 0;
}

void NDIbase::destroyReceiver()
{
    NdiBinding* b = binding();
    if (!b || !m_receiver)
        return;
    if (m_pendingActive)
        b->api().recvFreeAudioV2(m_receiver, &m_pending);
    m_pendingActive = false;
    b->api().recvDestroy(m_receiver);
    m_receiver = nullptr;
}

int NDIbase::silence(int* channels, int32_t** data, int64_t* timecode, int* rate)
{
    int samples = m_receiveRate * kCaptureWaitMs / 1000;
    // A high rate with many channels would need more than the silence buffer holds.
    samples = std::min(samples, kReceiveSamples / m_receiveChannels);
    *channels = m_receiveChannels;
    *data = m_silenceBuffer.get();
    *timecode = 0;
    *rate = m_receiveRate;
    return samples;
}

int NDIbase::captureAudio(int* channels, int32_t** data, int64_t* timecode, int* rate)
{
    NdiBinding* b = binding();
    if (!b || !m_receiver)
        return silence(channels, data, timecode, rate);
    const ndi::Api& api = b->api();
    if (!m_pendingActive) {
        ndi::AudioFrameV2 frame {};
        const ndi::FrameType type = api.recvCaptureV2(m_receiver, nullptr, &frame, nullptr, kCaptureWaitMs);
        if (type == ndi::FrameNone)
            return silence(channels, data, timecode, rate);
        if (type != ndi::FrameAudio)
            return m_lastSamples;
        // Only what fits the receive buffer is ever converted into it; a frame of an impossible
        // format is given back unread.
        const bool usable = frame.channels >= 1 && frame.channels <= kMaxChannels && frame.sampleRate > 0
            && frame.sampleRate <= 768000 && frame.samples > 0 && frame.data;
        if (!usable) {
            api.recvFreeAudioV2(m_receiver, &frame);
            if (frame.samples != 0)
                m_refused.fetch_add(1, std::memory_order_relaxed);
            return frame.samples == 0 ? 0 : m_lastSamples;
        }
        m_pending = frame;
        m_pendingActive = true;
        m_pendingOffset = 0;
    }
    // The next piece of the pending frame: the planes stay where they are, the piece starts
    // further into each.
    const int perPiece = kReceiveSamples / m_pending.channels;
    const int n = std::min(perPiece, m_pending.samples - m_pendingOffset);
    ndi::AudioFrameV2 piece = m_pending;
    piece.data = m_pending.data + m_pendingOffset;
    piece.samples = n;
    if (m_pending.timecode != ndi::kTimecodeSynthesize && m_pendingOffset > 0)
        piece.timecode = m_pending.timecode + static_cast<int64_t>(m_pendingOffset) * 10000000 / m_pending.sampleRate;
    ndi::AudioFrameInterleaved32s out {};
    out.sampleRate = m_pending.sampleRate;
    out.channels = m_pending.channels;
    out.samples = n;
    out.timecode = piece.timecode;
    out.referenceLevel = 0;
    out.data = m_receiveBuffer.get();
    api.audioToInterleaved32sV2(&piece, &out);
    m_pendingOffset += n;
    if (m_pendingOffset >= m_pending.samples) {
        api.recvFreeAudioV2(m_receiver, &m_pending);
        m_pendingActive = false;
    }
    m_receiveRate = out.sampleRate;
    m_receiveChannels = out.channels;
    m_lastSamples = n;
    *channels = out.channels;
    *data = out.data;
    *timecode = out.timecode;
    *rate = out.sampleRate;
    return n;
}

// ---- sender ---------------------------------------------------------------------------------

bool NDIbase::hasSender() const
{
    std::shared_lock lock(m_senderLock);
    return m_sender != nullptr;
}

void NDIbase::destroySenderLocked()
{
    NdiBinding* b = binding();
    if (b && m_sender)
        b->api().sendDestroy(m_sender);
    m_sender = nullptr;
    {
        std::lock_guard video(m_videoLock);
        std::vector<uint8_t>().swap(m_videoCopy);
    }
    m_senderKinds.fetch_and(~(ClockAudio | ClockVideo));
}

void NDIbase::createSender(int kinds)
{
    NdiBinding* b = binding();
    if (!b)
        return;
    std::unique_lock lock(m_senderLock);
    const int clocks = ClockAudio | ClockVideo;
    if (m_sender && (m_senderKinds.load() & clocks) != (kinds & clocks))
        destroySenderLocked();
    if (m_sender)
        return;
    const int before = m_senderKinds.fetch_or(kinds);
    const int now = before | kinds;
    const ndi::SendCreate settings { m_senderName, nullptr, (now & ClockVideo) != 0, (now & ClockAudio) != 0 };
    m_sender = b->api().sendCreate(&settings);
    m_formatWarned = false;
    if (!m_sender) {
        // Nobody holds a sender that does not exist: the asking user sees the failure.
        m_senderKinds.store(before);
        return;
    }
    ndi::MetadataFrame meta { 0, ndi::kTimecodeSynthesize, m_productMetadata };
    b->api().sendAddConnectionMetadata(m_sender, &meta);
}

void NDIbase::destroySender(int kinds)
{
    NdiBinding* b = binding();
    if (!b)
        return;
    std::unique_lock lock(m_senderLock);
    // A user that left never holds the sender again, or the other's end would keep it alive.
    m_senderKinds.fetch_and(~(kinds & kUsers));
    if (!m_sender || (m_senderKinds.load() & kUsers) != 0)
        return; // another user still needs it
    destroySenderLocked();
}

void NDIbase::sendAudio(int channels, int samples, int32_t* data, int rate)
{
    NdiBinding* b = binding();
    if (!b)
        return;
    std::shared_lock lock(m_senderLock);
    if (!m_sender)
        return;
    ndi::AudioFrameInterleaved32s frame {};
    frame.sampleRate = rate;
    frame.channels = channels;
    frame.samples = samples;
    frame.timecode = ndi::kTimecodeSynthesize;
    frame.referenceLevel = 0;
    frame.data = data;
    b->api().sendAudioInterleaved32s(m_sender, &frame);
}

void NDIbase::playframe(
    int xres, int yres, uint8_t* data, uint32_t fourCC, int stride, int allocatedHeight, int frameRateN, int frameRateD)
{
    NdiBinding* b = binding();
    if (!b || !data || xres <= 0 || yres <= 0)
        return;
    std::shared_lock lock(m_senderLock);
    if (!m_sender)
        return;
    ndi::VideoFrameV2 frame {};
    frame.xres = xres;
    frame.yres = yres;
    frame.fourCC = fourCC;
    frame.frameRateN = 30000;
    frame.frameRateD = 1001;
    if (frameRateN != 0 && frameRateD != 0) {
        frame.frameRateN = frameRateN;
        frame.frameRateD = frameRateD;
    }
    frame.frameFormat = ndi::FrameProgressive;
    frame.timecode = ndi::kTimecodeSynthesize;
    frame.data = data;
    // The line stride is in bytes for every format; the picture is read as the caller laid it out.
    frame.lineStride = stride >= xres ? stride : 0;
    const bool planar420 = fourCC == ndi::kFourccI420 || fourCC == ndi::kFourccNV12 || fourCC == ndi::kFourccYV12;
    std::unique_lock<std::mutex> video(m_videoLock, std::defer_lock);
    if (allocatedHeight > yres && stride >= xres) {
        if (planar420) {
            // A padded 4:2:0 picture: the luma rows, then the chroma rows of the shown height,
            // taken from behind the padded luma.
            const size_t lumaBytes = static_cast<size_t>(stride) * yres;
            const size_t chromaRows = (static_cast<size_t>(yres) + 1) / 2;
            const size_t need = lumaBytes + static_cast<size_t>(stride) * chromaRows;
            video.lock();
            if (m_videoCopy.size() < need)
                m_videoCopy.resize(need);
            uint8_t* dst = m_videoCopy.data();
            std::memcpy(dst, data, lumaBytes);
            const uint8_t* chroma = data + static_cast<size_t>(stride) * allocatedHeight;
            if (fourCC == ndi::kFourccNV12) {
                std::memcpy(dst + lumaBytes, chroma, static_cast<size_t>(stride) * chromaRows);
            } else {
                // Two planes of half width: each keeps its shown rows.
                const size_t half = static_cast<size_t>(stride) / 2;
                const size_t paddedPlane = half * ((static_cast<size_t>(allocatedHeight) + 1) / 2);
                std::memcpy(dst + lumaBytes, chroma, half * chromaRows);
                std::memcpy(dst + lumaBytes + half * chromaRows, chroma + paddedPlane, half * chromaRows);
            }
            frame.data = dst;
        } else if (fourCC != ndi::kFourccUYVY) {
            // UYVY is packed: its shown rows are the first ones and need no copy.
            if (!m_formatWarned) {
                const char fcc[5] = { static_cast<char>(fourCC & 0xff), static_cast<char>((fourCC >> 8) & 0xff),
                    static_cast<char>((fourCC >> 16) & 0xff), static_cast<char>((fourCC >> 24) & 0xff), 0 };
                qWarning("NDIbase::playframe NOT YET SUPPORTED CHROME FORMAT %.4s", fcc);
                m_formatWarned = true;
            }
            frame.yres = allocatedHeight;
        }
    }
    b->api().sendVideoV2(m_sender, &frame);
}

// ---- identity -------------------------------------------------------------------------------

void NDIbase::setSenderIdentity(
    const QString& longName, const QString& version, const QString& senderName, const QString& session)
{
    // The texts are attribute values of an XML element that every receiver parses.
    const QByteArray meta = QStringLiteral(
        "<ndi_product long_name=\"%1\" short_name=\"%1\" manufacturer=\"Quendal\" version=\"%2\" session=\"%3\" />")
                                .arg(longName.toHtmlEscaped(), version.toHtmlEscaped(), session.toHtmlEscaped())
                                .toUtf8();
    const QByteArray name = senderName.toUtf8();
    std::unique_lock lock(m_senderLock);
    std::memset(m_productMetadata, 0, sizeof m_productMetadata);
    if (meta.size() < static_cast<qsizetype>(sizeof m_productMetadata))
        std::memcpy(m_productMetadata, meta.constData(), static_cast<size_t>(meta.size()));
    std::memset(m_senderName, 0, sizeof m_senderName);
    if (name.size() < static_cast<qsizetype>(sizeof m_senderName))
        std::memcpy(m_senderName, name.constData(), static_cast<size_t>(name.size()));
}

QString NDIbase::senderName() const
{
    std::shared_lock lock(m_senderLock);
    return QString::fromUtf8(m_senderName);
}

QByteArray NDIbase::productMetadata() const
{
    std::shared_lock lock(m_senderLock);
    return QByteArray(m_productMetadata);
}
