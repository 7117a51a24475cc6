// A simulated DeckLink card behind the driver's iterator factory (see fakedecklink.h).

#include "fakedecklink.h"
#include "platform/decklink/decklinkapi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace brenva::decklink;

namespace
{

struct ModeSpec {
    BMDDisplayMode mode;
    const char* name;
    int width, height;
    int64_t duration, scale;
    BMDFieldDominance field;
    std::vector<BMDPixelFormat> formats;
};
struct DeviceSpec {
    const char* display;
    const char* model;
    bool output;
    std::vector<ModeSpec> modes;
};

constexpr BMDFieldDominance kProgressive = fourcc('p', 'r', 'o', 'g');
const std::vector<BMDPixelFormat> kAll = { kFormat8BitYUV, kFormat8BitBGRA, kFormat8BitARGB };
const std::vector<BMDPixelFormat> kYuvBgra = { kFormat8BitYUV, kFormat8BitBGRA };

const std::vector<DeviceSpec>& devices()
{
    static const std::vector<DeviceSpec> d = {
        { "DeckLink Sim One", "DeckLink Mini Monitor 4K", true,
            {
                { fourcc('h', 'p', '5', '0'), "720p50", 1280, 720, 1000, 50000, kProgressive, kAll },
                { fourcc('h', 'p', '5', '9'), "720p59.94", 1280, 720, 1001, 60000, kProgressive, kAll },
                { fourcc('h', 'p', '6', '0'), "720p60", 1280, 720, 1000, 60000, kProgressive, kAll },
                { fourcc('H', 'p', '2', '5'), "1080p25", 1920, 1080, 1000, 25000, kProgressive, kYuvBgra },
                { fourcc('H', 'p', '3', '0'), "1080p30", 1920, 1080, 1000, 30000, kProgressive, kYuvBgra },
                { fourcc('H', 'p', '5', '0'), "1080p50", 1920, 1080, 1000, 50000, kProgressive, kYuvBgra },
                { fourcc('H', 'p', '6', '0'), "1080p60", 1920, 1080, 1000, 60000, kProgressive, kYuvBgra },
                { fourcc('H', 'i', '5', '0'), "1080i50", 1920, 1080, 1000, 25000, kUpperFieldFirst, kYuvBgra },
                { fourcc('H', 'p', '2', '9'), "1080p29.97", 1920, 1080, 1001, 30000, kProgressive,
                    { kFormat8BitBGRA } },
                { fourcc('4', 'k', '2', '5'), "2160p25", 3840, 2160, 1000, 25000, kProgressive, kYuvBgra },
            } },
        { "DeckLink Sim Recorder", "DeckLink Mini Recorder", false, {} },
        { "DeckLink Sim Two", "DeckLink Duo 2", true,
            {
                { fourcc('h', 'p', '5', '0'), "720p50", 1280, 720, 1000, 50000, kProgressive, kYuvBgra },
                { fourcc('H', 'p', '2', '5'), "1080p25", 1920, 1080, 1000, 25000, kProgressive, kYuvBgra },
                { fourcc('H', 'p', '5', '0'), "1080p50", 1920, 1080, 1000, 50000, kProgressive, kYuvBgra },
            } },
    };
    return d;
}

// Everything the tests see, under one lock.
struct Control {
    std::mutex lock;
    std::string failName;
    int failSkip = 0;
    HRESULT failResult = E_FAIL;
    int clock = FakeClockManual;
    int periodUs = 1000;
    int recording = 0;
    bool holdStart = false;
    std::condition_variable startWake;
    std::vector<FakeDeckLinkShown> shown;
    std::vector<std::vector<uint8_t>> distinct;
    FakeDeckLinkStats stats {};
};
Control g;

// True (once) when the call of that name is to fail; hr is set to its result.
bool failing(const char* name, HRESULT& hr)
{
    std::lock_guard<std::mutex> l(g.lock);
    if (g.failName != name)
        return false;
    if (g.failSkip > 0) {
        --g.failSkip;
        return false;
    }
    g.failName.clear();
    hr = g.failResult;
    return true;
}

void count(int FakeDeckLinkStats::*field, int delta)
{
    std::lock_guard<std::mutex> l(g.lock);
    g.stats.*field += delta;
}

template <typename Base> class Counted : public Base
{
public:
    explicit Counted(int FakeDeckLinkStats::*alive)
        : m_alive(alive)
    {
        count(m_alive, 1);
    }
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            count(m_alive, -1);
            destroy();
        }
        return left;
    }

protected:
    virtual void destroy() = 0;
    std::atomic<ULONG> m_refs { 1 };
    int FakeDeckLinkStats::*m_alive;
};

class Mode final : public Counted<IDeckLinkDisplayMode>
{
public:
    explicit Mode(const ModeSpec& m)
        : Counted(&FakeDeckLinkStats::modeObjects)
        , m_spec(m)
    {
    }
    HRESULT GetName(const char** name) override
    {
        *name = strdup(m_spec.name);
        return S_OK;
    }
    BMDDisplayMode GetDisplayMode() override { return m_spec.mode; }
    long GetWidth() override { return m_spec.width; }
    long GetHeight() override { return m_spec.height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override
    {
        *duration = m_spec.duration;
        *scale = m_spec.scale;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override { return m_spec.field; }

private:
    void destroy() override { delete this; }
    ModeSpec m_spec;
};

class ModeIterator final : public Counted<IDeckLinkDisplayModeIterator>
{
public:
    explicit ModeIterator(const std::vector<ModeSpec>& modes)
        : Counted(&FakeDeckLinkStats::iterators)
        , m_modes(modes)
    {
    }
    HRESULT Next(IDeckLinkDisplayMode** mode) override
    {
        if (m_next >= m_modes.size()) {
            *mode = nullptr;
            return S_FALSE;
        }
        *mode = new Mode(m_modes[m_next++]);
        return S_OK;
    }

private:
    void destroy() override { delete this; }
    const std::vector<ModeSpec>& m_modes;
    size_t m_next = 0;
};

class Frame final : public Counted<IDeckLinkMutableVideoFrame>
{
public:
    Frame(int w, int h, int rowBytes, BMDPixelFormat f)
        : Counted(&FakeDeckLinkStats::frames)
        , m_w(w)
        , m_h(h)
        , m_rowBytes(rowBytes)
        , m_format(f)
        , m_bytes(size_t(rowBytes) * size_t(h), 0xEE)
    {
    }
    long GetWidth() override { return m_w; }
    long GetHeight() override { return m_h; }
    long GetRowBytes() override { return m_rowBytes; }
    BMDPixelFormat GetPixelFormat() override { return m_format; }
    uint32_t GetFlags() override { return 0; }
    HRESULT GetBytes(void** buffer) override
    {
        *buffer = m_bytes.data();
        return S_OK;
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void destroy() override { delete this; }
    int m_w, m_h, m_rowBytes;
    BMDPixelFormat m_format;
    std::vector<uint8_t> m_bytes;
};

uint64_t fnv(const std::vector<uint8_t>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

class Output;
std::mutex g_outputsLock;
std::vector<Output*> g_outputs; // the ones with a card thread, for the step control

class Output final : public Counted<IDeckLinkOutput>
{
public:
    explicit Output(const DeviceSpec& d)
        : Counted(&FakeDeckLinkStats::outputs)
        , m_device(d)
    {
    }

    HRESULT DoesSupportVideoMode(uint32_t, BMDDisplayMode mode, BMDPixelFormat format, uint32_t, uint32_t flags,
        BMDDisplayMode* actual, bool* supported) override
    {
        HRESULT hr = S_OK;
        if (failing("DoesSupportVideoMode", hr))
            return hr;
        {
            std::lock_guard<std::mutex> l(g.lock);
            g.stats.lastSupportFlags = flags;
        }
        const ModeSpec* m = find(mode);
        *supported = m && std::find(m->formats.begin(), m->formats.end(), format) != m->formats.end();
        if (actual)
            *actual = *supported ? mode : 0;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** out) override
    {
        HRESULT hr = S_OK;
        *out = nullptr;
        if (failing("GetDisplayMode", hr))
            return hr;
        const ModeSpec* m = find(mode);
        if (!m)
            return E_INVALIDARG;
        *out = new Mode(*m);
        return S_OK;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** it) override
    {
        *it = new ModeIterator(m_device.modes);
        return S_OK;
    }
    HRESULT SetScreenPreviewCallback(void*) override { return E_NOTIMPL; }
    HRESULT EnableVideoOutput(BMDDisplayMode mode, uint32_t flags) override
    {
        HRESULT hr = S_OK;
        if (failing("EnableVideoOutput", hr))
            return hr;
        const ModeSpec* m = find(mode);
        if (!m)
            return E_INVALIDARG;
        std::unique_lock<std::mutex> l(g.lock);
        g.startWake.wait(l, [] { return !g.holdStart; });
        g.stats.enables++;
        g.stats.lastEnableMode = mode;
        g.stats.lastEnableFlags = flags;
        m_mode = *m;
        m_enabled = true;
        return S_OK;
    }
    HRESULT DisableVideoOutput() override
    {
        stopCard();
        std::lock_guard<std::mutex> l(g.lock);
        g.stats.disables++;
        m_enabled = false;
        return S_OK;
    }
    HRESULT SetVideoOutputFrameMemoryAllocator(void*) override { return E_NOTIMPL; }
    HRESULT CreateVideoFrame(int32_t w, int32_t h, int32_t rowBytes, BMDPixelFormat format, uint32_t,
        IDeckLinkMutableVideoFrame** frame) override
    {
        HRESULT hr = S_OK;
        *frame = nullptr;
        if (failing("CreateVideoFrame", hr))
            return hr;
        if (w <= 0 || h <= 0 || rowBytes < 2 * w)
            return E_INVALIDARG;
        *frame = new Frame(w, h, rowBytes, format);
        return S_OK;
    }
    HRESULT CreateAncillaryData(BMDPixelFormat, void**) override { return E_NOTIMPL; }
    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame*) override { return E_NOTIMPL; }
    HRESULT ScheduleVideoFrame(
        IDeckLinkVideoFrame* frame, BMDTimeValue time, BMDTimeValue duration, BMDTimeScale scale) override
    {
        std::lock_guard<std::mutex> l(g.lock);
        if (!m_enabled || m_stopping) {
            g.stats.scheduledWhileStopped++;
            return E_FAIL;
        }
        frame->AddRef();
        const auto at = std::upper_bound(
            m_queue.begin(), m_queue.end(), time, [](BMDTimeValue t, const Queued& q) { return t < q.time; });
        m_queue.insert(at, Queued { static_cast<Frame*>(frame), time, duration, scale });
        g.stats.scheduled++;
        return S_OK;
    }
    HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* cb) override
    {
        HRESULT hr = S_OK;
        if (failing("SetScheduledFrameCompletionCallback", hr))
            return hr;
        IDeckLinkVideoOutputCallback* old = nullptr;
        const ULONG refs = cb ? cb->AddRef() : 0;
        {
            std::lock_guard<std::mutex> l(g.lock);
            old = m_callback;
            m_callback = cb;
            if (cb)
                g.stats.callbackAddRef = refs;
        }
        if (old) {
            const ULONG left = old->Release();
            std::lock_guard<std::mutex> l(g.lock);
            g.stats.callbackRelease = left;
        }
        return S_OK;
    }
    HRESULT GetBufferedVideoFrameCount(uint32_t* n) override
    {
        std::lock_guard<std::mutex> l(g.lock);
        *n = uint32_t(m_queue.size());
        return S_OK;
    }
    HRESULT EnableAudioOutput(uint32_t, uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT DisableAudioOutput() override { return E_NOTIMPL; }
    HRESULT WriteAudioSamplesSync(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT BeginAudioPreroll() override { return E_NOTIMPL; }
    HRESULT EndAudioPreroll() override { return E_NOTIMPL; }
    HRESULT ScheduleAudioSamples(void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetBufferedAudioSampleFrameCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT FlushBufferedAudioSamples() override { return E_NOTIMPL; }
    HRESULT SetAudioCallback(void*) override { return E_NOTIMPL; }
    HRESULT StartScheduledPlayback(BMDTimeValue start, BMDTimeScale scale, double) override
    {
        {
            std::lock_guard<std::mutex> l(g.lock);
            if (!m_enabled || m_thread.joinable())
                return E_FAIL;
            g.stats.starts++;
            g.stats.startTime = start;
            g.stats.startTimeScale = scale;
            g.stats.cardThreads++;
            m_now = start - m_mode.duration;
            m_stopping = false;
            m_credits = 0;
        }
        AddRef(); // the card thread's
        {
            std::lock_guard<std::mutex> l(g_outputsLock);
            g_outputs.push_back(this);
        }
        m_thread = std::thread([this] { card(); });
        return S_OK;
    }
    HRESULT StopScheduledPlayback(BMDTimeValue, BMDTimeValue* actual, BMDTimeScale) override
    {
        if (actual)
            *actual = 0;
        {
            std::lock_guard<std::mutex> l(g.lock);
            g.stats.stops++;
        }
        // Like a driver, the stop does not wait for the card: flushed frames may still be
        // reported afterwards.
        signalStop();
        return S_OK;
    }

    // Manual clock: n steps; returns those made.
    int step(int n)
    {
        std::unique_lock<std::mutex> l(g.lock);
        const long target = m_done + n;
        m_credits += n;
        m_wake.notify_all();
        m_doneWake.wait_for(l, std::chrono::seconds(20), [&] { return m_done >= target || m_stopping; });
        return int(n - std::max(0L, target - m_done));
    }

private:
    struct Queued {
        Frame* frame;
        BMDTimeValue time;
        BMDTimeValue duration;
        BMDTimeScale scale;
    };

    const ModeSpec* find(BMDDisplayMode mode) const
    {
        for (const ModeSpec& m : m_device.modes)
            if (m.mode == mode)
                return &m;
        return nullptr;
    }

    void signalStop()
    {
        std::lock_guard<std::mutex> l(g.lock);
        m_stopping = true;
        m_wake.notify_all();
        m_doneWake.notify_all();
    }
    void stopCard() { signalStop(); }

    void destroy() override
    {
        signalStop();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // the card thread let go last: it only returns now
            else
                m_thread.join();
        }
        IDeckLinkVideoOutputCallback* cb = nullptr;
        {
            std::lock_guard<std::mutex> l(g.lock);
            cb = m_callback;
            m_callback = nullptr;
        }
        if (cb)
            cb->Release();
        delete this;
    }

    // One frame step: the stream time moves on by one frame; of the frames due by then the
    // latest is shown and every due one is completed. True to go on.
    bool tick()
    {
        std::unique_lock<std::mutex> l(g.lock);
        if (g.clock == FakeClockManual) {
            m_wake.wait(l, [&] { return m_credits > 0 || m_stopping; });
        } else {
            const auto period = g.clock == FakeClockReal
                ? std::chrono::microseconds(m_mode.duration * 1000000 / std::max<int64_t>(m_mode.scale, 1))
                : std::chrono::microseconds(g.periodUs);
            m_wake.wait_for(l, period, [&] { return m_stopping; });
        }
        if (m_stopping)
            return false;
        if (m_credits > 0)
            --m_credits;
        m_now += m_mode.duration;
        std::vector<Queued> due;
        while (!m_queue.empty() && m_queue.front().time <= m_now) {
            due.push_back(m_queue.front());
            m_queue.pop_front();
        }
        if (due.empty()) {
            g.stats.underruns++; // the card holds its last picture
        } else {
            const Queued& q = due.back();
            FakeDeckLinkShown s { q.time, q.duration, q.scale, 0, m_now };
            if (g.recording == 3) {
                const std::vector<uint8_t>& b = q.frame->bytes();
                const size_t row = size_t(q.frame->GetRowBytes());
                const size_t at = row * size_t(q.frame->GetHeight() / 2);
                s.hash = fnv(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + row)));
            } else if (g.recording) {
                s.hash = fnv(q.frame->bytes());
                if (g.recording == 1 && (g.shown.empty() || g.shown.back().hash != s.hash))
                    g.distinct.push_back(q.frame->bytes());
            }
            g.shown.push_back(s);
        }
        IDeckLinkVideoOutputCallback* cb = m_callback;
        if (cb && !due.empty())
            cb->AddRef();
        l.unlock();
        for (const Queued& q : due) {
            if (cb)
                cb->ScheduledFrameCompleted(q.frame, kOutputFrameCompleted);
            q.frame->Release();
        }
        if (cb && !due.empty())
            cb->Release();
        l.lock();
        ++m_done;
        m_doneWake.notify_all();
        return true;
    }

    void card()
    {
        while (tick()) { }
        std::deque<Queued> left;
        IDeckLinkVideoOutputCallback* cb = nullptr;
        {
            std::lock_guard<std::mutex> l(g.lock);
            left.swap(m_queue);
            cb = m_callback;
            if (cb)
                cb->AddRef();
        }
        for (const Queued& q : left) {
            if (cb)
                cb->ScheduledFrameCompleted(q.frame, kOutputFrameFlushed);
            q.frame->Release();
        }
        if (cb) {
            cb->ScheduledPlaybackHasStopped();
            cb->Release();
        }
        {
            std::lock_guard<std::mutex> l(g_outputsLock);
            g_outputs.erase(std::remove(g_outputs.begin(), g_outputs.end(), this), g_outputs.end());
        }
        count(&FakeDeckLinkStats::cardThreads, -1);
        Release();
    }

    const DeviceSpec& m_device;
    ModeSpec m_mode {};
    bool m_enabled = false;
    bool m_stopping = false;
    IDeckLinkVideoOutputCallback* m_callback = nullptr;
    std::deque<Queued> m_queue;
    long m_credits = 0, m_done = 0;
    BMDTimeValue m_now = 0; // the card's stream time
    std::condition_variable m_wake, m_doneWake;
    std::thread m_thread;
};

class Device final : public Counted<IDeckLink>
{
public:
    explicit Device(const DeviceSpec& d)
        : Counted(&FakeDeckLinkStats::devices)
        , m_spec(d)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!sameIid(iid, kIidOutput) || !m_spec.output)
            return E_NOINTERFACE;
        HRESULT hr = S_OK;
        if (failing("QueryInterface", hr))
            return hr;
        *out = new Output(m_spec);
        return S_OK;
    }
    HRESULT GetModelName(const char** name) override
    {
        *name = strdup(m_spec.model);
        return S_OK;
    }
    HRESULT GetDisplayName(const char** name) override
    {
        *name = strdup(m_spec.display);
        return S_OK;
    }

private:
    void destroy() override { delete this; }
    const DeviceSpec& m_spec;
};

class Iterator final : public Counted<IDeckLinkIterator>
{
public:
    Iterator()
        : Counted(&FakeDeckLinkStats::iterators)
    {
    }
    HRESULT Next(IDeckLink** device) override
    {
        if (m_next >= devices().size()) {
            *device = nullptr;
            return S_FALSE;
        }
        *device = new Device(devices()[m_next++]);
        return S_OK;
    }

private:
    void destroy() override { delete this; }
    size_t m_next = 0;
};

} // namespace

extern "C" {

#if defined(FAKE_DECKLINK_OLD_GENERATION)
__attribute__((visibility("default"))) IDeckLinkIterator* CreateDeckLinkIteratorInstance_0003()
#else
__attribute__((visibility("default"))) IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004()
#endif
{
    HRESULT hr = S_OK;
    if (failing("factory", hr))
        return nullptr;
    return new Iterator;
}

__attribute__((visibility("default"))) void fakeDeckLinkReset()
{
    std::lock_guard<std::mutex> l(g.lock);
    g.failName.clear();
    g.clock = FakeClockManual;
    g.recording = 0;
    g.holdStart = false;
    g.startWake.notify_all();
    g.shown.clear();
    g.distinct.clear();
    const FakeDeckLinkStats alive = g.stats;
    g.stats = {};
    g.stats.iterators = alive.iterators;
    g.stats.devices = alive.devices;
    g.stats.outputs = alive.outputs;
    g.stats.modeObjects = alive.modeObjects;
    g.stats.frames = alive.frames;
    g.stats.cardThreads = alive.cardThreads;
}

__attribute__((visibility("default"))) void fakeDeckLinkFailCall(const char* name, int skip, int32_t hr)
{
    std::lock_guard<std::mutex> l(g.lock);
    g.failName = name ? name : "";
    g.failSkip = skip;
    g.failResult = hr;
}

__attribute__((visibility("default"))) void fakeDeckLinkSetClock(int clock, int periodUs)
{
    std::lock_guard<std::mutex> l(g.lock);
    g.clock = clock;
    g.periodUs = std::max(periodUs, 1);
}

__attribute__((visibility("default"))) int fakeDeckLinkStep(int n)
{
    Output* o = nullptr;
    {
        std::lock_guard<std::mutex> l(g_outputsLock);
        if (g_outputs.empty())
            return 0;
        o = g_outputs.back();
        o->AddRef();
    }
    const int made = o->step(n);
    o->Release();
    return made;
}

__attribute__((visibility("default"))) void fakeDeckLinkHoldStart(int on)
{
    std::lock_guard<std::mutex> l(g.lock);
    g.holdStart = on != 0;
    g.startWake.notify_all();
}

__attribute__((visibility("default"))) void fakeDeckLinkSetRecording(int on)
{
    std::lock_guard<std::mutex> l(g.lock);
    g.recording = on;
}

__attribute__((visibility("default"))) int fakeDeckLinkShown(FakeDeckLinkShown* out, int cap)
{
    std::lock_guard<std::mutex> l(g.lock);
    for (int i = 0; i < cap && size_t(i) < g.shown.size(); ++i)
        out[i] = g.shown[size_t(i)];
    return int(g.shown.size());
}

__attribute__((visibility("default"))) int fakeDeckLinkShownBytes(int index, uint8_t* out, int cap)
{
    std::lock_guard<std::mutex> l(g.lock);
    if (index < 0 || size_t(index) >= g.distinct.size())
        return 0;
    const std::vector<uint8_t>& b = g.distinct[size_t(index)];
    if (out)
        std::memcpy(out, b.data(), std::min(size_t(std::max(cap, 0)), b.size()));
    return int(b.size());
}

__attribute__((visibility("default"))) int fakeDeckLinkDistinctShown()
{
    std::lock_guard<std::mutex> l(g.lock);
    return int(g.distinct.size());
}

__attribute__((visibility("default"))) uint32_t fakeDeckLinkBuffered()
{
    Output* o = nullptr;
    {
        std::lock_guard<std::mutex> l(g_outputsLock);
        if (g_outputs.empty())
            return 0;
        o = g_outputs.back();
        o->AddRef();
    }
    uint32_t n = 0;
    o->GetBufferedVideoFrameCount(&n);
    o->Release();
    return n;
}

__attribute__((visibility("default"))) FakeDeckLinkStats fakeDeckLinkStats()
{
    std::lock_guard<std::mutex> l(g.lock);
    return g.stats;
}
}
