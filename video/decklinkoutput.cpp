#include "video/decklinkoutput.h"

#include "logging/log.h"
#include "platform/decklink/decklinkruntime.h"

#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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
// Pictures kept while the card starts: room in the ring beside the card's queue.
constexpr size_t kKeptDuringStart = 24;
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

// What a ring frame holds. Free: the writer may take it once the card has completed every
// scheduling of it; Writing: the writer fills it; Waiting: a picture not yet shown; Current: the
// picture shown last, which the card repeats until a newer one is due.
enum class Use { Free, Writing, Waiting, Current };

struct Slot {
    IDeckLinkMutableVideoFrame* frame = nullptr;
    uint8_t* bytes = nullptr;
    int64_t time = 0; // when it is due, on the card's time line [1/timeScale s]
    Use use = Use::Free; // under ringLock
    int onCard = 0; // schedulings the card has not completed; under ringLock
};

// The one output of the process. Start, stop and queueing hold `lock`; the callback holds its
// own lock. The writer and the callback share the slots' uses, the waiting list and the current
// slot under `ringLock`, held only to pick a slot, never while copying or calling the card.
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
    std::mutex ringLock;
    std::array<int, kRingSize> waiting {}; // slots in the order their pictures arrived
    int waitingCount = 0;
    int current = -1;
    // The card's time line [1/timeScale s]: the slot scheduled last, and the card's own time as
    // the callback last saw it (the slot on screen). The first slot of a start is one frame.
    std::atomic<int64_t> lastScheduledTime { 0 }, cardTime { 0 };
    std::atomic<bool> playing { false };
    // Until then [card time line] the card catches up after its start: the pictures that came
    // while it started go out one a frame, oldest first, as long as they are due.
    int64_t catchUpUntil = 0; // under ringLock
    // The writer's mapping: a picture of time `input` is due at input + base + lead, where base
    // follows the lowest (card time - input) of the arrivals, that is of the pictures least late.
    bool haveInput = false;
    int64_t lastInput = 0, base = 0;
    bool late = false; // arrivals later than the margin since lateSince, the least late lateLowest
    int64_t lateSince = 0, lateLowest = 0;
    std::atomic<bool> stopping { false };
    std::atomic<uint64_t> droppedFull { 0 }, repeats { 0 }, skipped { 0 };
};

OutputState& state()
{
    static OutputState s;
    return s;
}

// Stops asked for from outside: a start asked for before one of them is not carried out.
std::atomic<uint64_t> g_stops { 0 };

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

// The card's next slot: the newest waiting picture due by then (the ones before it are skipped),
// else the current one again; with nothing shown yet, the first waiting. While the card catches
// up after its start, the oldest due one. S_FALSE when there is nothing to show. The caller holds
// the callback's lock (or no callback runs yet).
HRESULT scheduleSlot(OutputState& s)
{
    const int64_t t = s.lastScheduledTime.load() + s.frameDuration;
    int chosen = -1;
    bool repeat = false;
    {
        std::lock_guard<std::mutex> g(s.ringLock);
        int pick = -1;
        if (t < s.catchUpUntil && s.waitingCount > 0 && s.ring[size_t(s.waiting[0])].time <= t) {
            pick = 0;
        } else {
            if (s.waitingCount > 0 && s.current >= 0)
                s.catchUpUntil = 0; // caught up: the oldest waiting is not yet due
            for (int i = 0; i < s.waitingCount; ++i)
                if (s.ring[size_t(s.waiting[size_t(i)])].time <= t)
                    pick = i;
            if (pick < 0 && s.current < 0 && s.waitingCount > 0)
                pick = 0;
        }
        if (pick >= 0) {
            for (int i = 0; i < pick; ++i)
                s.ring[size_t(s.waiting[size_t(i)])].use = Use::Free;
            s.skipped.fetch_add(uint64_t(pick), std::memory_order_relaxed);
            chosen = s.waiting[size_t(pick)];
            std::copy(s.waiting.begin() + pick + 1, s.waiting.begin() + s.waitingCount, s.waiting.begin());
            s.waitingCount -= pick + 1;
            if (s.current >= 0)
                s.ring[size_t(s.current)].use = Use::Free;
            s.current = chosen;
            s.ring[size_t(chosen)].use = Use::Current;
        } else if (s.current >= 0) {
            chosen = s.current;
            repeat = true;
        } else {
            return S_FALSE;
        }
        s.ring[size_t(chosen)].onCard++;
    }
    Slot& slot = s.ring[size_t(chosen)];
    const HRESULT hr = s.output->ScheduleVideoFrame(slot.frame, t, s.frameDuration, s.timeScale);
    if (hr != S_OK) {
        std::lock_guard<std::mutex> g(s.ringLock);
        slot.onCard--;
        return hr;
    }
    s.lastScheduledTime.store(t);
    if (repeat)
        s.repeats.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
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
        if (completedFrame) {
            std::lock_guard<std::mutex> r(s.ringLock);
            for (Slot& slot : s.ring) {
                if (slot.frame == completedFrame) {
                    if (slot.onCard > 0)
                        slot.onCard--;
                    break;
                }
            }
        }
        uint32_t count = 0;
        if (m_output->GetBufferedVideoFrameCount(&count) != S_OK)
            return S_OK;
        // The frames still buffered are the ones after the slot on screen.
        s.cardTime.store(s.lastScheduledTime.load() - int64_t(count) * s.frameDuration);
        while (count <= s.prerollCount.load() && !s.stopping.load()) {
            // A card that refuses frames would keep the count low for ever.
            if (scheduleSlot(s) != S_OK || m_output->GetBufferedVideoFrameCount(&count) != S_OK)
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
    {
        std::lock_guard<std::mutex> g(s.ringLock);
        for (Slot& slot : s.ring) {
            releaseIf(slot.frame);
            slot.frame = nullptr;
            slot.bytes = nullptr;
            slot.time = 0;
            slot.use = Use::Free;
            slot.onCard = 0;
        }
        s.waitingCount = 0;
        s.current = -1;
        s.catchUpUntil = 0;
    }
    s.playing.store(false);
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
    // The card's first slot is one frame on its time line, so that no time is at or below 0.
    s.lastScheduledTime.store(0);
    s.cardTime.store(0);
    s.playing.store(false);
    s.haveInput = false;
    s.lastInput = s.base = 0;
    s.late = false;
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

// [100 ns] in units of the mode's time scale, without overflow for years of a stream.
int64_t cardUnits(const OutputState& s, int64_t t)
{
    return t / 10000000 * s.timeScale + t % 10000000 * s.timeScale / 10000000;
}

// A slot for the next picture: a free one the card is done with, else the one of the oldest
// waiting picture, which is dropped (the card stands still or the ring is full of pictures not
// yet due). -1 when neither is there. `lock` is held.
int takeSlot(OutputState& s)
{
    std::lock_guard<std::mutex> g(s.ringLock);
    for (int i = 0; i < kRingSize; ++i) {
        Slot& slot = s.ring[size_t(i)];
        if (slot.use == Use::Free && slot.onCard == 0) {
            slot.use = Use::Writing;
            return i;
        }
    }
    if (s.waitingCount == 0)
        return -1;
    const int w = s.waiting[0];
    std::copy(s.waiting.begin() + 1, s.waiting.begin() + s.waitingCount, s.waiting.begin());
    s.waitingCount--;
    s.ring[size_t(w)].use = Use::Writing;
    if (s.droppedFull.fetch_add(1) % 100 == 0)
        log_printf(3, "DeckLink output: no free frame, the oldest waiting picture dropped");
    return w;
}

// When a picture of that time [1/timeScale s], that arrived age [1/timeScale s] ago, is due on
// the card's time line: a fixed lead after its arrival when it is among the least late, less for
// one the decoder was late with. The offset (base) follows the least late arrivals: down at once
// (pictures earlier than before: a card slower than the sender, or the end of a burst), up by a
// 64th of each picture's step (a card faster than the sender, up to 1.5 %). `lock` is held.
int64_t dueTime(OutputState& s, int64_t input, int64_t age)
{
    const int64_t now = s.cardTime.load() - age;
    const int64_t margin = int64_t(s.holdCount.load()) * s.frameDuration;
    const int64_t lead = int64_t(s.prerollCount.load() + 1) * s.frameDuration + margin;
    const int64_t arrival = now - input;
    const int64_t step = input - s.lastInput;
    if (!s.haveInput || step < 0 || step > kForwardJumpSeconds * s.timeScale) {
        if (s.haveInput)
            log_printf(3, "DeckLink output: picture times jumped by %lld, a new time line", (long long)step);
        s.base = arrival;
        s.late = false;
    } else {
        s.base = std::min(s.base + step / 64, arrival);
        if (arrival - s.base <= margin) {
            s.late = false;
        } else if (!s.late) {
            s.late = true;
            s.lateSince = now;
            s.lateLowest = arrival;
        } else {
            // Late by more than the margin for a second of the card's time: the stream fell
            // behind for good (a stall it did not make up), not a burst after one.
            s.lateLowest = std::min(s.lateLowest, arrival);
            if (now - s.lateSince >= s.timeScale) {
                log_printf(3, "DeckLink output: pictures late for a second, a new time line");
                s.base = s.lateLowest;
                s.late = false;
            }
        }
    }
    s.haveInput = true;
    s.lastInput = input;
    return input + s.base + lead;
}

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
    g_stops.fetch_add(1);
    stopLocked(s);
}

namespace
{

// A picture handed age [100 ns] ago (kept while the card started).
void queueAged(int width, int height, const uint8_t* y, int64_t timestamp, const uint8_t* uv, int pitch, int64_t age)
{
    OutputState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.output || !s.ring[0].frame || !y)
        return;
    const int w = takeSlot(s);
    if (w < 0)
        return;
    Slot& slot = s.ring[size_t(w)];
    placeIntoUyvy(slot.bytes, s.width, s.height, s.rowBytes, width, height, pitch > 0 ? pitch : width, y, uv);
    const int64_t time = dueTime(s, cardUnits(s, timestamp), cardUnits(s, age));
    {
        std::lock_guard<std::mutex> r(s.ringLock);
        slot.time = time;
        slot.use = Use::Waiting;
        s.waiting[size_t(s.waitingCount++)] = w;
    }
    if (s.playing.load())
        return;
    // The first picture starts the card at once: it fills the card's queue (shown, then held
    // until the next is due) and the callback goes on from there.
    {
        std::lock_guard<std::mutex> c(s.callback->lock());
        {
            std::lock_guard<std::mutex> r(s.ringLock);
            s.catchUpUntil = s.frameDuration + s.timeScale;
        }
        for (unsigned i = 0; i <= s.prerollCount.load(); ++i)
            if (scheduleSlot(s) != S_OK)
                break;
    }
    const HRESULT hr = s.output->StartScheduledPlayback(s.frameDuration, s.timeScale, 1.0);
    if (hr != S_OK)
        qWarning("Could not start the scheduled playback - result = %08x", unsigned(hr));
    s.playing.store(true);
}

} // namespace

void queueDeckLinkFrame(int width, int height, const uint8_t* y, int64_t timestamp, const uint8_t* uv, int pitch)
{
    queueAged(width, height, y, timestamp, uv, pitch, 0);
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
    st.skipped = s.skipped.load();
    return st;
}

DeckLinkVideoOutput::DeckLinkVideoOutput(QString device)
    : m_device(std::move(device))
{
}

DeckLinkVideoOutput::~DeckLinkVideoOutput()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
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
    std::lock_guard<std::mutex> g(m_lock);
    m_width = width;
    m_height = height;
    if (width <= 0 || height <= 0)
        return;
    m_startWidth = width;
    m_startFps = m_rateDenominator > 0 ? m_rateNumerator / m_rateDenominator : m_rateNumerator;
    m_stopsAtRequest = g_stops.load();
    ++m_request;
    m_ready = false;
    m_kept.clear();
    if (!m_thread.joinable())
        m_thread = std::thread([this] { starter(); });
    m_wake.notify_all();
}

void DeckLinkVideoOutput::starter()
{
    std::unique_lock<std::mutex> l(m_lock);
    for (;;) {
        m_wake.wait(l, [&] { return m_quit || m_request != m_handled; });
        if (m_quit)
            return;
        const uint64_t request = m_request;
        const int width = m_startWidth, fps = m_startFps;
        const uint64_t stops = m_stopsAtRequest;
        l.unlock();
        {
            OutputState& s = state();
            std::lock_guard<std::mutex> g(s.lock);
            // The receiver stopped the output after the decoder asked: it stays stopped.
            if (g_stops.load() == stops && startLocked(s, width, fps, m_device) != 0)
                stopLocked(s);
        }
        l.lock();
        m_handled = request;
        if (m_request != request)
            continue;
        m_ready = true;
        const auto now = std::chrono::steady_clock::now();
        for (const Kept& k : m_kept) {
            const int64_t age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - k.handed).count() / 100;
            queueAged(k.width, k.height, k.y.data(), k.time, k.uv.empty() ? nullptr : k.uv.data(), k.pitch, age);
        }
        m_kept.clear();
    }
}

void DeckLinkVideoOutput::hand(
    int width, int height, const uint8_t* y, int64_t time, const uint8_t* uv, int pitch, size_t yBytes, size_t uvBytes)
{
    if (m_ready) {
        queueDeckLinkFrame(width, height, y, time, uv, pitch);
        return;
    }
    // Only while the card starts; the oldest goes when the ring could not take them all.
    if (m_kept.size() >= kKeptDuringStart)
        m_kept.erase(m_kept.begin());
    Kept k;
    k.y.assign(y, y + yBytes);
    if (uv)
        k.uv.assign(uv, uv + uvBytes);
    k.width = width;
    k.height = height;
    k.pitch = pitch;
    k.time = time;
    k.handed = std::chrono::steady_clock::now();
    m_kept.push_back(std::move(k));
}

bool DeckLinkVideoOutput::drawFrame(
    const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp)
{
    if (pixelFormat != kQtYuyv || bytesPerLine < 2 * width || !data || height <= 0)
        return false;
    std::lock_guard<std::mutex> g(m_lock);
    const int64_t time = carried(timestamp);
    hand(width, height, data, time * 1000 / 9, nullptr, bytesPerLine / 2, size_t(bytesPerLine) * size_t(height), 0);
    return true;
}

bool DeckLinkVideoOutput::drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp)
{
    // A seek decodes from the key frame before its target: those pictures are not shown.
    if (timestamp < skipUntil.load())
        return true;
    skipUntil.store(-1);
    std::lock_guard<std::mutex> g(m_lock);
    const int width = m_width, height = m_height;
    const int64_t time = carried(timestamp);
    if (width <= 0 || height <= 0 || bytesPerLine < width || !y || !uv)
        return false;
    // [1/90000 s] to [100 ns]
    hand(width, height, y, time * 1000 / 9, uv, bytesPerLine, size_t(bytesPerLine) * size_t(height),
        size_t(bytesPerLine) * size_t((height + 1) / 2));
    return true;
}
