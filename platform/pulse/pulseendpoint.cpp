/*
 * Lists PulseAudio sinks and sources, and runs a render stream with an optional capture stream.
 * Listing blocks the caller while it drives a private main loop until three server replies, a
 * failure or a timeout. PulseDuplex connects on the caller's thread, then gives its main loop to a
 * thread of its own: a ready context creates the streams, and ready streams reach settle(), which
 * releases the waiting start(). Audio then passes through the client's captured() and render(),
 * while a fatal error goes to halt(), which ends the loop. The PulseAudio objects are freed only
 * once that thread is joined.
 */
#include "platform/pulse/pulseendpoint.h"

#include "logging/log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace brenva
{

namespace
{

// 24 means packed samples of three bytes; a value other than 16 or 24 falls back to signed 32
// bits.
pa_sample_format_t sampleFormatFor(int bits)
{
    switch (bits) {
    case 16:
        return PA_SAMPLE_S16LE;
    case 24:
        return PA_SAMPLE_S24LE;
    default:
        return PA_SAMPLE_S32LE;
    }
}

// Widens to 64 bits before turning milliseconds into microseconds, and takes zero or negative
// times as 1 ms. For 20 ms at 48000 Hz, stereo, 32 bits: 960 frames of 8 bytes give 7680.
uint32_t bytesFor(int ms, const pa_sample_spec& spec)
{
    return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(std::max(ms, 1)) * 1000, &spec));
}

// One listing on a private main loop, bounded by a time event.
struct Lister {
    // Points at the caller's list, which the sink and source callbacks fill directly.
    EndpointList* out = nullptr;
    std::string defaultSink, defaultSource;
    // Replies still awaited: -1 until the context is ready, then 3 counting down to 0, which means
    // complete.
    int pending = 0;
    bool failed = false;
    bool timedOut = false;
    std::string error;
};

// Reported for every endpoint alike; it is not asked from the server.
constexpr int kSharedMinimumPeriodMs = 10;

// The ALSA card and device a sink or source sits on, for exclusive use of the same hardware.
std::string hwDeviceOf(const pa_proplist* p)
{
    // Builds for example "hw:1,0" from card 1 and device 0. Without a card the result is empty,
    // while a missing device number counts as 0.
    const char* card = p ? pa_proplist_gets(p, "alsa.card") : nullptr;
    const char* dev = p ? pa_proplist_gets(p, "alsa.device") : nullptr;
    if (!card || !*card)
        return {};
    return std::string("hw:") + card + "," + (dev && *dev ? dev : "0");
}

void onSink(pa_context*, const pa_sink_info* i, int eol, void* ud)
{
    auto* l = static_cast<Lister*>(ud);
    // A nonzero eol closes the listing and comes without an entry, so i must not be read here.
    if (eol) {
        --l->pending;
        return;
    }
    EndpointInfo e;
    e.id = i->name ? i->name : "";
    e.name = i->description ? i->description : e.id;
    e.index = static_cast<int>(i->index);
    e.channels = i->sample_spec.channels;
    e.rate = static_cast<int>(i->sample_spec.rate);
    // Storage size rather than significant bits: a 24-bit sample kept in four bytes is listed as
    // 32.
    e.bits = static_cast<int>(pa_sample_size(&i->sample_spec) * 8);
    e.minimumPeriodMs = kSharedMinimumPeriodMs;
    e.exclusiveDevice = hwDeviceOf(i->proplist);
    l->out->render.push_back(e);
}

void onSource(pa_context*, const pa_source_info* i, int eol, void* ud)
{
    auto* l = static_cast<Lister*>(ud);
    if (eol) {
        --l->pending;
        return;
    }
    EndpointInfo e;
    e.id = i->name ? i->name : "";
    e.name = i->description ? i->description : e.id;
    e.index = static_cast<int>(i->index);
    // A monitor source names the sink it listens to; an ordinary input holds PA_INVALID_INDEX.
    e.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    e.channels = i->sample_spec.channels;
    e.rate = static_cast<int>(i->sample_spec.rate);
    e.bits = static_cast<int>(pa_sample_size(&i->sample_spec) * 8);
    e.minimumPeriodMs = kSharedMinimumPeriodMs;
    e.exclusiveDevice = hwDeviceOf(i->proplist);
    l->out->capture.push_back(e);
}

void onServer(pa_context*, const pa_server_info* i, void* ud)
{
    // The default names are only stored here, because the endpoint lists may not be complete yet;
    // they are matched up after the loop.
    auto* l = static_cast<Lister*>(ud);
    if (i) {
        l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
        l->defaultSource = i->default_source_name ? i->default_source_name : "";
    }
    --l->pending;
}

void onListerState(pa_context* c, void* ud)
{
    auto* l = static_cast<Lister*>(ud);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        // One count for each of the three requests below, set before any reply can be dispatched.
        l->pending = 3;
        pa_operation_unref(pa_context_get_server_info(c, onServer, l));
        pa_operation_unref(pa_context_get_sink_info_list(c, onSink, l));
        pa_operation_unref(pa_context_get_source_info_list(c, onSource, l));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        l->failed = true;
        l->error = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(c));
        break;
    default:
        break;
    }
}

void onListerTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud)
{
    // Only sets a flag; running the event is what brings the blocking iterate call back to the
    // loop condition.
    static_cast<Lister*>(ud)->timedOut = true;
}

} // namespace

bool pulse_list_endpoints(const std::string& server, EndpointList& out, std::string& error, int timeoutMs)
{
    out = EndpointList {};
    Lister l;
    l.out = &out;
    // Not 0, which would end the loop below before the context had even connected.
    l.pending = -1;
    pa_mainloop* m = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(m);
    pa_context* c = pa_context_new(api, "Brenva device list");
    pa_context_set_state_callback(c, onListerState, &l);
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), static_cast<pa_usec_t>(timeoutMs) * 1000);
    // The loop blocks without a limit of its own, so a silent server is only given up through this
    // event.
    pa_time_event* te = api->time_new(api, &tv, onListerTimeout, &l);
    // A refused connect sets the same fields as a failed context, so the loop is skipped and the
    // common clean-up still runs.
    if (pa_context_connect(c, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        l.failed = true;
        l.error = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(c));
    }
    while (!l.failed && !l.timedOut && l.pending != 0)
        if (pa_mainloop_iterate(m, 1, nullptr) < 0)
            break;
    // Taken before the clean-up, because pa_context_disconnect() moves the context to TERMINATED,
    // which runs onListerState() again and sets l.failed even after a good listing.
    const bool ok = !l.failed && !l.timedOut && l.pending == 0;
    if (!ok)
        error = l.failed ? l.error : std::string("PulseAudio: no answer from the server");
    // The time event and the context both depend on the main loop's API, so the loop is freed
    // last.
    api->time_free(te);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(m);
    // A failure part way may leave some entries behind; the caller gets an empty list instead of a
    // partial one.
    if (!ok) {
        out = EndpointList {};
        return false;
    }
    for (auto& e : out.render)
        e.isDefault = e.id == l.defaultSink;
    for (auto& e : out.capture)
        e.isDefault = e.id == l.defaultSource;
    error.clear();
    return true;
}

PulseDuplex::PulseDuplex(PulseStreamClient& client)
    : client_(client)
{
}

PulseDuplex::~PulseDuplex()
{
    stop();
}

bool PulseDuplex::start(const Config& config, std::string& error, int timeoutMs)
{
    // Also ends a stream that is already running, even if the new configuration is then refused.
    stop();
    cfg_ = config;
    // The channel limits also keep the later casts to uint8_t from losing digits. The capture
    // channels count only when a capture source is named.
    if (cfg_.rate <= 0 || cfg_.renderChannels <= 0 || cfg_.renderChannels > static_cast<int>(PA_CHANNELS_MAX)
        || (!cfg_.captureId.empty()
            && (cfg_.captureChannels <= 0 || cfg_.captureChannels > static_cast<int>(PA_CHANNELS_MAX)))) {
        error = "PulseAudio: invalid stream format";
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        settled_ = 0;
        startError_.clear();
        failReason_.clear();
        failed_ = false;
    }
    // An earlier halt() or stop() leaves this set, and loop() would then return at once.
    quit_.store(false);
    capturedFrames_.store(0);
    underruns_.store(0);
    mainloop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(mainloop_), cfg_.appName.c_str());
    pa_context_set_state_callback(context_, &PulseDuplex::contextStateTrampoline, this);
    if (pa_context_connect(
            context_, cfg_.server.empty() ? nullptr : cfg_.server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        error = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context_));
        teardown();
        return false;
    }
    // Set before the thread exists: loop() clears it on exit, and a later store here could
    // overwrite that and show a dead loop as running.
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { loop(); });

    std::unique_lock<std::mutex> lk(m_);
    // The predicate covers a result that arrives before the wait begins, as well as spurious
    // wake-ups.
    if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return settled_ != 0; }))
        startError_ = "PulseAudio: no answer from the server";
    if (settled_ == 1)
        return true;
    error = startError_;
    // stop() joins the loop thread, which may itself need this mutex in settle() or halt();
    // holding it here would deadlock.
    lk.unlock();
    stop();
    return false;
}

// Must not be called from the loop thread, so not from a client callback either: a thread cannot
// join itself. Repeated calls find nothing left to release.
void PulseDuplex::stop()
{
    if (thread_.joinable()) {
        // The flag goes first, so that the woken loop sees it instead of blocking again.
        quit_.store(true, std::memory_order_release);
        pa_mainloop_wakeup(mainloop_);
        thread_.join();
    }
    running_.store(false, std::memory_order_release);
    teardown();
}

bool PulseDuplex::failed(std::string* reason) const
{
    // The flag and its text are read under one lock and so belong together. They outlast stop()
    // and are cleared by the next start() that gets past its format check.
    std::lock_guard<std::mutex> lk(m_);
    if (failed_ && reason)
        *reason = failReason_;
    return failed_;
}

void PulseDuplex::teardown()
{
    // Runs with no loop thread alive. Streams go before the context and the context before the
    // main loop, as each depends on the next. Callbacks are removed first, since disconnecting
    // changes states and would otherwise call back into this object and end in halt().
    for (pa_stream** s : { &capture_, &playback_ }) {
        if (*s) {
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_write_callback(*s, nullptr, nullptr);
            pa_stream_set_underflow_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (mainloop_) {
        pa_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

// The loop thread: every callback below runs here, so the streams need no lock.
void PulseDuplex::loop()
{
    // A halt() inside a callback takes effect here, after the current iteration has finished.
    while (!quit_.load(std::memory_order_acquire)) {
        if (pa_mainloop_iterate(mainloop_, 1, nullptr) < 0)
            break;
    }
    running_.store(false, std::memory_order_release);
}

// Only the first outcome counts. Stream state changes may report ready again, and halt() calls
// this even after a successful start; both then change nothing.
void PulseDuplex::settle(bool ok, const std::string& error)
{
    std::lock_guard<std::mutex> lk(m_);
    if (settled_ != 0)
        return;
    settled_ = ok ? 1 : -1;
    startError_ = error;
    cv_.notify_all();
}

void PulseDuplex::halt(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        // Before the start has settled, the error belongs to start() and travels through settle();
        // failed_ is kept for a stream that had been up.
        if (settled_ == 1 && !failed_) {
            failed_ = true;
            failReason_ = reason;
        }
    }
    settle(false, reason);
    log_printf(3, "%s", reason.c_str());
    quit_.store(true, std::memory_order_release);
}

// PulseAudio takes plain function pointers, so these static functions turn the user data back into
// the object. The byte count is dropped for reading, as readable() asks for the size itself.
void PulseDuplex::contextStateTrampoline(pa_context*, void* self)
{
    static_cast<PulseDuplex*>(self)->contextState();
}

void PulseDuplex::streamStateTrampoline(pa_stream*, void* self)
{
    static_cast<PulseDuplex*>(self)->streamState();
}

void PulseDuplex::readTrampoline(pa_stream*, size_t, void* self)
{
    static_cast<PulseDuplex*>(self)->readable();
}

void PulseDuplex::writeTrampoline(pa_stream*, size_t bytes, void* self)
{
    static_cast<PulseDuplex*>(self)->writable(bytes);
}

void PulseDuplex::underflowTrampoline(pa_stream*, void* self)
{
    static_cast<PulseDuplex*>(self)->underruns_.fetch_add(1, std::memory_order_relaxed);
}

void PulseDuplex::contextState()
{
    switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY:
        createStreams();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Covers a connection refused during start() as well as one lost later; halt() tells the
        // two apart.
        halt(std::string("PulseAudio server connection lost: ") + pa_strerror(pa_context_errno(context_)));
        break;
    default:
        break;
    }
}

void PulseDuplex::createStreams()
{
    pa_sample_spec rs { sampleFormatFor(cfg_.bits), static_cast<uint32_t>(cfg_.rate),
        static_cast<uint8_t>(cfg_.renderChannels) };
    renderFrameBytes_ = static_cast<int>(pa_frame_size(&rs));
    // ADJUST_LATENCY lets the server tune the device's own latency, so that the total comes near
    // the buffer sizes requested below.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

    playback_ = pa_stream_new(context_, "Brenva output", &rs, nullptr);
    // Creation also fails for a format PulseAudio rejects, such as a rate beyond its limit.
    if (!playback_) {
        halt(std::string("PulseAudio: cannot create the render stream: ") + pa_strerror(pa_context_errno(context_)));
        return;
    }
    // The callbacks are in place before the stream connects, so no state change or first write
    // request is missed.
    pa_stream_set_state_callback(playback_, &PulseDuplex::streamStateTrampoline, this);
    pa_stream_set_underflow_callback(playback_, &PulseDuplex::underflowTrampoline, this);
    pa_stream_set_write_callback(playback_, &PulseDuplex::writeTrampoline, this);
    pa_buffer_attr pb;
    // The value -1 leaves a field to the server; only the target fill is chosen here. With 20 ms
    // latency it is 40 ms, or 15360 bytes for 48000 Hz stereo at 32 bits.
    pb.maxlength = static_cast<uint32_t>(-1);
    pb.tlength = bytesFor(cfg_.latencyMs * 2, rs);
    pb.prebuf = static_cast<uint32_t>(-1);
    pb.minreq = static_cast<uint32_t>(-1);
    pb.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(
            playback_, cfg_.renderId.empty() ? nullptr : cfg_.renderId.c_str(), &pb, flags, nullptr, nullptr)
        < 0) {
        halt(std::string("PulseAudio: cannot connect the render stream: ") + pa_strerror(pa_context_errno(context_)));
        return;
    }

    if (cfg_.captureId.empty())
        return;
    pa_sample_spec cs { sampleFormatFor(cfg_.bits), static_cast<uint32_t>(cfg_.rate),
        static_cast<uint8_t>(cfg_.captureChannels) };
    captureFrameBytes_ = static_cast<int>(pa_frame_size(&cs));
    capture_ = pa_stream_new(context_, "Brenva input", &cs, nullptr);
    if (!capture_) {
        halt(std::string("PulseAudio: cannot create the capture stream: ") + pa_strerror(pa_context_errno(context_)));
        return;
    }
    pa_stream_set_state_callback(capture_, &PulseDuplex::streamStateTrampoline, this);
    pa_stream_set_read_callback(capture_, &PulseDuplex::readTrampoline, this);
    pa_buffer_attr cb;
    cb.maxlength = static_cast<uint32_t>(-1);
    cb.tlength = cb.prebuf = cb.minreq = static_cast<uint32_t>(-1);
    // For a record stream this sets the size of the blocks delivered: one latency period, half the
    // render target.
    cb.fragsize = bytesFor(cfg_.latencyMs, cs);
    if (pa_stream_connect_record(capture_, cfg_.captureId.c_str(), &cb, flags) < 0)
        halt(std::string("PulseAudio: cannot connect the capture stream: ") + pa_strerror(pa_context_errno(context_)));
}

void PulseDuplex::streamState()
{
    // Serves both streams, so each change looks at the pair; capture_ may still be null while the
    // render stream connects.
    for (pa_stream* s : { capture_, playback_ }) {
        if (!s)
            continue;
        pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            halt(std::string(s == capture_ ? "PulseAudio capture stream failed: " : "PulseAudio render stream failed: ")
                + pa_strerror(pa_context_errno(context_)));
            return;
        }
    }
    const bool playReady = playback_ && pa_stream_get_state(playback_) == PA_STREAM_READY;
    // With a capture source configured, a capture stream not yet created counts as not ready, so
    // start() cannot return early.
    const bool capReady = cfg_.captureId.empty() || (capture_ && pa_stream_get_state(capture_) == PA_STREAM_READY);
    if (playReady && capReady)
        settle(true, {});
}

// Each captured block is handed on; large fragments go in pieces the controller's staging can
// take. Rendering is pulled by the render stream itself (writable()): the two directions have
// their own pace, so jitter of one never starves the other.
void PulseDuplex::readable()
{
    while (capture_ && pa_stream_readable_size(capture_) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(capture_, &data, &bytes) < 0) {
            halt(std::string("PulseAudio: capture read failed: ") + pa_strerror(pa_context_errno(context_)));
            return;
        }
        // An empty buffer holds no fragment, so there is nothing to drop either.
        if (bytes == 0)
            break;
        const int64_t frames = static_cast<int64_t>(bytes) / captureFrameBytes_;
        // A null pointer with a nonzero size marks a gap. The position still advances over it, so
        // later timestamps stay in line with the stream.
        if (data) {
            const auto* p = static_cast<const uint8_t*>(data);
            for (int64_t done = 0; done < frames;) {
                // With a limit of 16384, a fragment of 40000 frames goes out as 16384, 16384 and
                // 7232. The limit must be positive for the loop to advance.
                const int64_t n = std::min<int64_t>(frames - done, cfg_.maxBlockFrames);
                const int64_t pos = capturedFrames_.load(std::memory_order_relaxed);
                // The timestamp is that of the block's first frame, counted from the start: at
                // 48000 Hz, position 960 gives 20000 us.
                client_.captured(
                    p + done * captureFrameBytes_, static_cast<int>(n * captureFrameBytes_), pos * 1000000 / cfg_.rate);
                capturedFrames_.store(pos + n, std::memory_order_relaxed);
                done += n;
            }
        } else {
            // A hole in the capture stream: nothing to hand on.
            capturedFrames_.fetch_add(frames, std::memory_order_relaxed);
        }
        // Releases the fragment that peek exposed; the pointer given to the client is not valid
        // beyond this.
        pa_stream_drop(capture_);
    }
}

// The render stream asks for bytes as the server plays them.
void PulseDuplex::writable(size_t bytes)
{
    // Rounds down to whole frames: 7683 bytes at 8 bytes a frame ask for 960.
    renderFrames(static_cast<int64_t>(bytes) / renderFrameBytes_);
}

void PulseDuplex::renderFrames(int64_t frames)
{
    if (!playback_ || pa_stream_get_state(playback_) != PA_STREAM_READY || frames <= 0)
        return;
    size_t room = pa_stream_writable_size(playback_);
    size_t want = static_cast<size_t>(frames) * renderFrameBytes_;
    // The value -1 is the error return of the size query, and as an unsigned number it would
    // otherwise pass for unlimited room.
    if (room == static_cast<size_t>(-1) || room < want)
        return; // no room in this pass: nothing is written
    while (want > 0) {
        void* buf = nullptr;
        size_t n = want;
        // n goes in as the wish and comes back as what the server's buffer offers, possibly less,
        // hence the loop.
        if (pa_stream_begin_write(playback_, &buf, &n) < 0 || !buf || n == 0) {
            halt(std::string("PulseAudio: render write failed: ") + pa_strerror(pa_context_errno(context_)));
            return;
        }
        n -= n % renderFrameBytes_;
        int got = client_.render(buf, static_cast<int>(n));
        // A negative or oversized return from the client is forced into the buffer's range, then
        // cut to whole frames so the channels stay aligned.
        size_t keep = static_cast<size_t>(std::clamp(got, 0, static_cast<int>(n)));
        keep -= keep % renderFrameBytes_;
        if (keep == 0) {
            // A begun write has to be either committed or cancelled; with nothing to play, this
            // pass ends.
            pa_stream_cancel_write(playback_);
            return;
        }
        pa_stream_write(playback_, buf, keep, nullptr, 0, PA_SEEK_RELATIVE);
        want -= std::min(want, n);
    }
}

} // namespace brenva
