#include "video/decklinkoutput.h"

#include "logging/log.h"
#include "platform/decklink/decklinkruntime.h"

#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace brenva::decklink;

namespace
{

constexpr int kRingSize = 32;
constexpr int kQtUyvy = kDeckLinkOutputPixelFormat, kQtBgra8888 = 4, kQtArgb8888 = 1, kQtYuyv = 17;
// The support question asks with the default flags: in the generation we bind, 4 there means
// "SDI single link", which an HDMI device may answer with "no". The enable keeps RP188.
constexpr uint32_t kSupportFlags = 0;
// A forward step in the pictures' times larger than this [s] is a new time line, not a gap.
constexpr int64_t kForwardJumpSeconds = 3;
constexpr const char* kIteratorWarning
    = "A DeckLink iterator could not be created.  The DeckLink drivers may not be installed.";

constexpr BMDDisplayMode kHp25 = fourcc('H', 'p', '2', '5');
constexpr BMDDisplayMode kHp30 = fourcc('H', 'p', '3', '0');
constexpr BMDDisplayMode kHp50 = fourcc('H', 'p', '5', '0');
constexpr BMDDisplayMode kHp60 = fourcc('H', 'p', '6', '0');
constexpr BMDDisplayMode khp50 = fourcc('h', 'p', '5', '0');
constexpr BMDDisplayMode khp60 = fourcc('h', 'p', '6', '0');

class OutputCallback;

struct Slot {
    IDeckLinkMutableVideoFrame* frame = nullptr;
    uint8_t* bytes = nullptr;
    int64_t time = 0;
    std::atomic<int> onCard { 0 }; // schedulings of this frame the card has not completed
};

// The one output of the process. Start, stop and queueing hold `lock`; the callback holds its
// own lock and touches only the atomics and the slots it schedules.
struct OutputState {
    std::mutex lock;
    IDeckLinkIterator* iterator = nullptr;
    IDeckLink* device = nullptr;
    IDeckLinkOutput* output = nullptr;
    IDeckLinkDisplayMode* modeObject = nullptr;
    OutputCallback* callback = nullptr;
    std::atomic<int> displayMode { int(khp50) };
    int width = 1280, height = 720;
    int rowBytes = 2560;
    std::atomic<unsigned> prerollCount { 4 }, holdCount { 4 };
    int64_t frameDuration = 0, timeScale = 0;
    std::array<Slot, kRingSize> ring;
    std::atomic<int> writeIndex { 0 }, readIndex { 0 };
    std::atomic<int> lastSlot { -1 }; // the slot scheduled last: what a late decoder repeats
    unsigned queuedCount = 0;
    int64_t startTime = 0;
    // The pictures' times in card units, as given (lastInput) and as scheduled (input + offset):
    // a jump in the given times starts a new line after the last picture the card holds.
    bool haveInput = false;
    int64_t lastInput = 0, offset = 0, lastQueuedTime = 0;
    std::atomic<int64_t> lastScheduledTime { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<uint64_t> droppedFull { 0 }, repeats { 0 };
};

OutputState& state()
{
    static OutputState s;
    return s;
}

std::mutex g_listLock;
QList<VideoDeviceInfo> g_devices;

HRESULT createDeckLinkIterator(IDeckLinkIterator** out)
{
    std::string why;
    *out = createIterator(why);
    if (*out)
        return S_OK;
    log_printf(4, "DeckLink run-time: %s", why.c_str());
    std::fprintf(stderr, "%s\n", kIteratorWarning);
    return E_FAIL;
}

QString takeString(const char* s)
{
    const QString text = QString::fromUtf8(s ? s : "");
    std::free(const_cast<char*>(s));
    return text;
}

void releaseIf(IUnknown* p)
{
    if (p)
        p->Release();
}

// Schedules the picture at the read index unless it is not half a frame after the last one.
// The caller holds the callback's lock.
HRESULT scheduleNextFrame(OutputState& s)
{
    const int r = s.readIndex.load(std::memory_order_relaxed);
    if (r == s.writeIndex.load(std::memory_order_acquire))
        return S_OK;
    Slot& slot = s.ring[size_t(r)];
    HRESULT hr = S_OK;
    if (slot.time > s.lastScheduledTime.load() + s.frameDuration / 2) {
        slot.onCard.fetch_add(1);
        hr = s.output->ScheduleVideoFrame(slot.frame, slot.time, s.frameDuration, s.timeScale);
        if (hr == S_OK) {
            s.lastScheduledTime.store(slot.time);
            s.lastSlot.store(r);
        } else {
            slot.onCard.fetch_sub(1);
        }
    }
    s.readIndex.store((r + 1) % kRingSize, std::memory_order_release);
    return hr;
}

// The program's completion callback. Counted for real: the driver may hold it after the stop, up
// to its own end. It holds no reference to the output (that would keep both alive for ever): it
// calls the output only while attached, and the stop detaches it before it lets the output go.
class OutputCallback final : public IDeckLinkVideoOutputCallback
{
public:
    explicit OutputCallback(IDeckLinkOutput* output)
        : m_output(output)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        if (sameIid(iid, kIidUnknown) || sameIid(iid, kIidVideoOutputCallback)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame, uint32_t) override
    {
        OutputState& s = state();
        std::lock_guard<std::mutex> g(m_lock);
        if (m_detached || s.stopping.load())
            return S_OK;
        for (Slot& slot : s.ring) {
            if (completedFrame && slot.frame == completedFrame) {
                if (slot.onCard.load() > 0)
                    slot.onCard.fetch_sub(1, std::memory_order_release);
                break;
            }
        }
        uint32_t count = 0;
        if (m_output->GetBufferedVideoFrameCount(&count) != S_OK)
            return S_OK;
        while (count <= s.prerollCount.load() && !s.stopping.load()) {
            HRESULT hr;
            if (s.readIndex.load() == s.writeIndex.load(std::memory_order_acquire)) {
                // Nothing new: the frame shown last once more, a frame step later. Its slot
                // counts as on the card, so the decoder does not write into it meanwhile.
                const int last = s.lastSlot.load();
                if (last < 0)
                    break;
                Slot& slot = s.ring[size_t(last)];
                const int64_t t = s.lastScheduledTime.load() + s.frameDuration;
                slot.onCard.fetch_add(1);
                hr = m_output->ScheduleVideoFrame(slot.frame, t, s.frameDuration, s.timeScale);
                if (hr == S_OK) {
                    s.lastScheduledTime.store(t);
                    s.repeats.fetch_add(1);
                } else {
                    slot.onCard.fetch_sub(1);
                }
            } else {
                hr = scheduleNextFrame(s);
            }
            // A card that refuses frames would keep the count low for ever.
            if (hr != S_OK || m_output->GetBufferedVideoFrameCount(&count) != S_OK)
                break;
        }
        return S_OK;
    }
    HRESULT ScheduledPlaybackHasStopped() override { return S_OK; }

    // From now on the callback does nothing; returns once a running call has returned.
    void detach()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_detached = true;
    }
    std::mutex& lock() { return m_lock; }

private:
    ~OutputCallback() = default;

    std::atomic<ULONG> m_refs { 1 };
    IDeckLinkOutput* m_output;
    std::mutex m_lock;
    bool m_detached = false;
};

// Lets go of whatever a start made; the output calls only when it was opened.
void stopLocked(OutputState& s)
{
    if (s.output) {
        qInfo("Stop decklink");
        s.stopping.store(true);
        s.output->StopScheduledPlayback(0, nullptr, 0);
        s.output->DisableVideoOutput();
        s.output->SetScheduledFrameCompletionCallback(nullptr);
    }
    if (s.callback)
        s.callback->detach();
    for (Slot& slot : s.ring) {
        releaseIf(slot.frame);
        slot.frame = nullptr;
        slot.bytes = nullptr;
        slot.time = 0;
        slot.onCard.store(0);
    }
    releaseIf(s.modeObject);
    releaseIf(s.output);
    releaseIf(s.device);
    releaseIf(s.iterator);
    if (s.callback)
        s.callback->Release();
    s.modeObject = nullptr;
    s.output = nullptr;
    s.device = nullptr;
    s.iterator = nullptr;
    s.callback = nullptr;
    s.lastSlot.store(-1);
}

BMDDisplayMode matchInput(OutputState& s, int width, int fps)
{
    if (width == 352 || width == 640)
        return khp60;
    if (width == 1280)
        return fps == 30 ? khp60 : khp50;
    // Only whether the query call itself works counts here, not its answer.
    const BMDDisplayMode wanted = fps == 30 ? kHp60 : kHp50;
    BMDDisplayMode actual = 0;
    bool supported = false;
    const HRESULT hr = s.output->DoesSupportVideoMode(kVideoConnectionUnspecified, wanted, kFormat8BitYUV,
        kNoVideoOutputConversion, kSupportFlags, &actual, &supported);
    if (hr != S_OK)
        return fps == 30 ? kHp30 : kHp25;
    return wanted;
}

int startLocked(OutputState& s, int width, int fps, const QString& device)
{
    stopLocked(s);
    if (createDeckLinkIterator(&s.iterator) != S_OK) {
        qWarning("%s", kIteratorWarning);
        return 1;
    }
    IDeckLink* d = nullptr;
    while (!s.device && s.iterator->Next(&d) == S_OK && d) {
        const char* name = nullptr;
        if (d->GetDisplayName(&name) == S_OK && takeString(name) == device)
            s.device = d;
        else
            d->Release();
    }
    if (!s.device) {
        qWarning("DeckLink device %s not found", qUtf8Printable(device));
        return 1;
    }
    void* out = nullptr;
    HRESULT hr = s.device->QueryInterface(kIidOutput, &out);
    if (hr != S_OK || !out) {
        qWarning("Could not obtain the DeckLink output interface - result = %08x", unsigned(hr));
        return 1;
    }
    s.output = static_cast<IDeckLinkOutput*>(out);
    s.callback = new OutputCallback(s.output);
    if (s.displayMode.load() == 0) {
        s.displayMode.store(int(matchInput(s, width, fps)));
        s.prerollCount.store(3);
        s.holdCount.store(3);
    }
    const BMDDisplayMode mode = BMDDisplayMode(s.displayMode.load());
    BMDDisplayMode actual = 0;
    bool supported = false;
    hr = s.output->DoesSupportVideoMode(kVideoConnectionUnspecified, mode, kFormat8BitYUV, kNoVideoOutputConversion,
        kSupportFlags, &actual, &supported);
    if (hr != S_OK) {
        qWarning("Could not determine whether video mode is supported - result = %08x", unsigned(hr));
        return 1;
    }
    if (!supported) {
        qWarning("Video mode is not supported");
        return 1;
    }
    // This generation hands out the mode object apart from the support answer.
    hr = s.output->GetDisplayMode(mode, &s.modeObject);
    if (hr != S_OK || !s.modeObject) {
        qWarning("Could not determine whether video mode is supported - result = %08x", unsigned(hr));
        return 1;
    }
    s.width = int(s.modeObject->GetWidth());
    s.height = int(s.modeObject->GetHeight());
    s.rowBytes = s.width * 2;
    if (s.modeObject->GetFrameRate(&s.frameDuration, &s.timeScale) != S_OK || s.width <= 0 || s.height <= 0
        || s.timeScale <= 0) {
        qWarning("Video mode is not supported");
        return 1;
    }
    hr = s.output->EnableVideoOutput(mode, kVideoOutputRP188);
    if (hr != S_OK) {
        qWarning("Could not enable video output - result = %08x", unsigned(hr));
        return 1;
    }
    for (Slot& slot : s.ring) {
        hr = s.output->CreateVideoFrame(s.width, s.height, s.rowBytes, kFormat8BitYUV, 0, &slot.frame);
        void* bytes = nullptr;
        if (hr == S_OK && slot.frame)
            hr = slot.frame->GetBytes(&bytes);
        if (hr != S_OK || !bytes) {
            qWarning("Could not create a video frame - result = %08x", unsigned(hr));
            return 1;
        }
        slot.bytes = static_cast<uint8_t*>(bytes);
        // Black: U and V 128, Y 0; the first row, then copies of it.
        for (int i = 0; i + 1 < s.rowBytes; i += 2) {
            slot.bytes[i] = 0x80;
            slot.bytes[i + 1] = 0x00;
        }
        for (int r = 1; r < s.height; ++r)
            std::memcpy(slot.bytes + size_t(r) * size_t(s.rowBytes), slot.bytes, size_t(s.rowBytes));
    }
    s.writeIndex.store(0);
    s.readIndex.store(0);
    s.startTime = 0;
    s.lastScheduledTime.store(0);
    s.haveInput = false;
    s.offset = s.lastQueuedTime = 0;
    s.queuedCount = 0;
    s.stopping.store(false);
    hr = s.output->SetScheduledFrameCompletionCallback(s.callback);
    if (hr != S_OK) {
        qWarning("Could not set the frame completion callback - result = %08x", unsigned(hr));
        return 1;
    }
    return 0;
}

#if defined(__SSE2__)
// UYVY is the chroma row and the luma row interleaved byte by byte.
void interleave(uint8_t* d, const uint8_t* c, const uint8_t* l, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), _mm_unpacklo_epi8(cv, lv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i + 16), _mm_unpackhi_epi8(cv, lv));
    }
    for (; i < n; ++i) {
        d[2 * i] = c[i];
        d[2 * i + 1] = l[i];
    }
}
#else
void interleave(uint8_t* d, const uint8_t* c, const uint8_t* l, int n)
{
    for (int i = 0; i < n; ++i) {
        d[2 * i] = c[i];
        d[2 * i + 1] = l[i];
    }
}
#endif

} // namespace

void placeIntoUyvy(uint8_t* frame, int frameWidth, int frameHeight, int rowBytes, int width, int height, int pitch,
    const uint8_t* y, const uint8_t* uv)
{
    if (!frame || !y || width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0)
        return;
    if (pitch < width)
        pitch = width;
    const int w = std::min(width, frameWidth);
    const int h = std::min(height, frameHeight);
    // Even, so that every pixel pair starts a U Y V Y group.
    const int x0 = ((frameWidth - w) / 2) & ~1;
    const int y0 = (frameHeight - h) / 2;
    const int pairs = w / 2;
    for (int r = 0; r < h; ++r) {
        uint8_t* d = frame + size_t(y0 + r) * size_t(rowBytes) + size_t(2 * x0);
        if (!uv) {
            const uint8_t* p = y + size_t(r) * 2 * size_t(pitch);
            for (int i = 0; i < pairs; ++i) {
                d[4 * i] = p[4 * i + 1];
                d[4 * i + 1] = p[4 * i];
                d[4 * i + 2] = p[4 * i + 3];
                d[4 * i + 3] = p[4 * i + 2];
            }
            continue;
        }
        const uint8_t* l = y + size_t(r) * size_t(pitch);
        const uint8_t* c = uv + size_t(r / 2) * size_t(pitch);
        interleave(d, c, l, 2 * pairs);
        if (w & 1)
            d[2 * (w - 1) + 1] = l[w - 1];
    }
    // An odd height: the last chroma row also goes to the row below the picture.
    if (uv && (h & 1) && y0 + h < frameHeight) {
        uint8_t* d = frame + size_t(y0 + h) * size_t(rowBytes) + size_t(2 * x0);
        const uint8_t* c = uv + size_t(h / 2) * size_t(pitch);
        for (int i = 0; i < pairs; ++i) {
            d[4 * i] = c[2 * i];
            d[4 * i + 2] = c[2 * i + 1];
        }
    }
}

QList<VideoDeviceInfo> enumerateVideoDevices(bool* runtimeFound)
{
    std::lock_guard<std::mutex> g(g_listLock);
    g_devices.clear();
    IDeckLinkIterator* it = nullptr;
    const bool found = createDeckLinkIterator(&it) == S_OK;
    if (runtimeFound)
        *runtimeFound = found;
    if (!found) {
        qWarning("%s", kIteratorWarning);
        return g_devices;
    }
    IDeckLink* d = nullptr;
    while (it->Next(&d) == S_OK && d) {
        void* out = nullptr;
        if (d->QueryInterface(kIidOutput, &out) != S_OK || !out) {
            d->Release();
            continue;
        }
        auto* output = static_cast<IDeckLinkOutput*>(out);
        VideoDeviceInfo info;
        const char* name = nullptr;
        if (d->GetDisplayName(&name) == S_OK)
            info.displayName = takeString(name);
        name = nullptr;
        if (d->GetModelName(&name) == S_OK)
            info.modelName = takeString(name);
        qInfo("DeckLink device: %s", qUtf8Printable(info.displayName));
        qInfo("DeckLink model: %s", qUtf8Printable(info.modelName));
        d->Release();
        IDeckLinkDisplayModeIterator* modes = nullptr;
        if (output->GetDisplayModeIterator(&modes) == S_OK && modes) {
            IDeckLinkDisplayMode* m = nullptr;
            while (modes->Next(&m) == S_OK && m) {
                BMDTimeValue duration = 0;
                BMDTimeScale scale = 0;
                m->GetFrameRate(&duration, &scale);
                const float r = duration != 0 ? float(scale) / float(duration) : float(scale) / 1000.0f;
                DisplayModeEntry e;
                e.displayMode = int32_t(m->GetDisplayMode());
                e.frameRate = int32_t((double(r) + 0.0005) * 1000);
                const BMDFieldDominance f = m->GetFieldDominance();
                e.interlaced = f == kLowerFieldFirst || f == kUpperFieldFirst ? 1 : 0;
                VideoModeInfo mode;
                mode.size = QSize(int(m->GetWidth()), int(m->GetHeight()));
                mode.entries.append(e);
                const std::pair<BMDPixelFormat, int> formats[] = { { kFormat8BitYUV, kQtUyvy },
                    { kFormat8BitBGRA, kQtBgra8888 }, { kFormat8BitARGB, kQtArgb8888 } };
                for (const auto& [card, qt] : formats) {
                    BMDDisplayMode actual = 0;
                    bool supported = false;
                    if (output->DoesSupportVideoMode(kVideoConnectionUnspecified, BMDDisplayMode(e.displayMode), card,
                            kNoVideoOutputConversion, 0, &actual, &supported)
                            == S_OK
                        && supported)
                        mode.pixelFormats.append(qt);
                }
                info.modes.append(mode);
                m->Release();
            }
            modes->Release();
        }
        output->Release();
        g_devices.append(info);
    }
    it->Release();
    return g_devices;
}

void setDeckLinkDisplayMode(int mode)
{
    state().displayMode.store(mode);
}

int startDeckLinkOutput(int width, int /*height*/, int fps, const QString& device)
{
    OutputState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (startLocked(s, width, fps, device) == 0)
        return 0;
    stopLocked(s);
    return 1;
}

void stopDeckLinkOutput()
{
    OutputState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    stopLocked(s);
}

void queueDeckLinkFrame(int width, int height, const uint8_t* y, int64_t timestamp, const uint8_t* uv, int pitch)
{
    OutputState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    const int w = s.writeIndex.load(std::memory_order_relaxed);
    Slot& slot = s.ring[size_t(w)];
    if (!slot.frame || !y)
        return;
    // Never into a frame the card was given and has not shown, nor over one not yet read.
    const int next = (w + 1) % kRingSize;
    if (next == s.readIndex.load(std::memory_order_acquire) || slot.onCard.load(std::memory_order_acquire) > 0) {
        if (s.droppedFull.fetch_add(1) % 100 == 0)
            log_printf(3, "DeckLink output: no free frame, picture dropped");
        return;
    }
    placeIntoUyvy(slot.bytes, s.width, s.height, s.rowBytes, width, height, pitch > 0 ? pitch : width, y, uv);
    const int64_t input = timestamp * s.timeScale / 10000000;
    const int64_t step = input - s.lastInput;
    if (s.haveInput && (step < 0 || step > kForwardJumpSeconds * s.timeScale)) {
        // The far end restarted its stream: the new times go on after the last frame on the card
        // or waiting for it, never before it, and as far ahead of it as the start held pictures
        // back, or the frames the callback adds while the ring is empty would overtake them.
        const int64_t last = std::max(s.lastQueuedTime, s.lastScheduledTime.load());
        s.offset = last + int64_t(s.holdCount.load() + 1) * s.frameDuration - input;
        log_printf(3, "DeckLink output: picture times jumped by %lld, a new time line", (long long)step);
    }
    // The first time of a start is taken as it is, but never at or before 0: the schedule
    // takes only times after the last one, which a start sets to 0.
    if (!s.haveInput && input <= 0)
        s.offset = s.frameDuration - input;
    s.haveInput = true;
    s.lastInput = input;
    const int64_t time = input + s.offset;
    s.lastQueuedTime = time;
    if (s.startTime == 0)
        s.startTime = time;
    slot.time = time;
    s.writeIndex.store(next, std::memory_order_release);
    const unsigned hold = s.holdCount.load(), preroll = s.prerollCount.load();
    if (s.queuedCount <= hold) {
        ++s.queuedCount;
        return;
    }
    if (s.queuedCount >= hold + preroll)
        return;
    {
        std::lock_guard<std::mutex> c(s.callback->lock());
        scheduleNextFrame(s);
    }
    if (s.queuedCount == hold + preroll - 1)
        s.output->StartScheduledPlayback(s.startTime, s.timeScale, 1.0);
    ++s.queuedCount;
}

DeckLinkOutputStatus deckLinkOutputStatus()
{
    OutputState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    DeckLinkOutputStatus st;
    st.running = s.output != nullptr;
    st.displayMode = s.displayMode.load();
    st.prerollCount = s.prerollCount.load();
    st.holdCount = s.holdCount.load();
    st.droppedFull = s.droppedFull.load();
    st.repeats = s.repeats.load();
    return st;
}

DeckLinkVideoOutput::DeckLinkVideoOutput(QString device)
    : m_device(std::move(device))
{
}

bool DeckLinkVideoOutput::namesDeckLink(const QString& outputName)
{
    const QStringList parts = outputName.split(QLatin1Char('@'));
    return parts.size() >= 2 && parts.first() == QLatin1String("Blackmagic");
}

int64_t DeckLinkVideoOutput::carried(int64_t stamp)
{
    // The 32-bit stamp wraps every 13.25 hours: each picture moves on by its signed distance
    // from the one before, so a wrap is a step like any other.
    const auto now = uint32_t(stamp);
    m_time = m_haveStamp ? m_time + int32_t(now - m_lastStamp) : int64_t(now);
    m_haveStamp = true;
    m_lastStamp = now;
    return m_time;
}

void DeckLinkVideoOutput::setFrameRate(int numerator, int denominator)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rateNumerator = std::max(numerator, 0);
    m_rateDenominator = std::max(denominator, 0);
}

void DeckLinkVideoOutput::setFrameSize(int width, int height)
{
    int fps = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_width = width;
        m_height = height;
        fps = m_rateDenominator > 0 ? m_rateNumerator / m_rateDenominator : m_rateNumerator;
    }
    if (width > 0 && height > 0)
        startDeckLinkOutput(width, height, fps, m_device);
}

bool DeckLinkVideoOutput::drawFrame(
    const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp)
{
    if (pixelFormat != kQtYuyv || bytesPerLine < 2 * width)
        return false;
    int64_t time = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        time = carried(timestamp);
    }
    queueDeckLinkFrame(width, height, data, time * 1000 / 9, nullptr, bytesPerLine / 2);
    return true;
}

bool DeckLinkVideoOutput::drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp)
{
    // A seek decodes from the key frame before its target: those pictures are not shown.
    if (timestamp < skipUntil.load())
        return true;
    skipUntil.store(-1);
    int width = 0, height = 0;
    int64_t time = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        width = m_width;
        height = m_height;
        time = carried(timestamp);
    }
    if (width <= 0 || height <= 0 || bytesPerLine < width)
        return false;
    // [1/90000 s] to [100 ns]
    queueDeckLinkFrame(width, height, y, time * 1000 / 9, uv, bytesPerLine);
    return true;
}
