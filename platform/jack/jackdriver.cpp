#include "platform/jack/jackdriver.h"

#include "logging/log.h"
#include "platform/jack/jacksamples.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace brenva
{

namespace
{

void jackErrorToLog(const char* text)
{
    log_printf(3, "JACK: %s", text);
}

void jackInfoToLog(const char* text)
{
    log_printf(4, "JACK: %s", text);
}

void routeJackMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(jackErrorToLog);
        jack_set_info_function(jackInfoToLog);
    });
}

void copyName(char (&dst)[32], const std::string& src)
{
    size_t n = std::min(src.size(), sizeof(dst) - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// libjack keeps one picture of one server per process (its engine, graph and semaphore
// table, replaced by each client that opens): clients on two servers at once run on each
// other's graph, stall, and crash once the other server goes. So this process holds clients on
// one server at a time: the server of its first open client, until the last one closes.
struct ServerInUse {
    std::mutex m;
    std::string name;
    int clients = 0;
};

ServerInUse& serverInUse()
{
    static ServerInUse s;
    return s;
}

// True when a client may open on server; otherwise inUse names the server that holds us.
bool claimServer(const std::string& server, std::string& inUse)
{
    ServerInUse& s = serverInUse();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.clients > 0 && s.name != server) {
        inUse = s.name;
        return false;
    }
    s.name = server;
    ++s.clients;
    return true;
}

void releaseServer()
{
    ServerInUse& s = serverInUse();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.clients > 0 && --s.clients == 0)
        s.name.clear();
}

} // namespace

JackDriver::JackDriver(std::string server, std::string clientName)
    : server_(std::move(server))
    , requestedName_(std::move(clientName))
{
    routeJackMessages();
}

JackDriver::~JackDriver()
{
    exit();
}

bool JackDriver::init()
{
    if (client_)
        return !lost_.load(std::memory_order_acquire);
    std::string inUse;
    if (!claimServer(server_, inUse)) {
        error_ = "JACK server \"" + server_ + "\" cannot be used while this program runs on server \"" + inUse + "\"";
        log_printf(3, "%s", error_.c_str());
        return false;
    }
    jack_status_t status {};
    // Never start a server: the driver list only offers servers that run.
    auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    int tries = 0;
    while (!client_) {
        ++tries;
        client_ = jack_client_open(requestedName_.c_str(), options, &status, server_.c_str());
        // A server that took the connection but dropped the request (libjack's read of the
        // answer failed): on a busy machine jackd can be that slow, and a moment later it
        // answers. A server that is not there fails at the connection and is not asked again.
        if (client_ || status != (JackFailure | JackServerError) || tries == kOpenTries)
            break;
        const int waitMs = kOpenBackOffMs << (tries - 1);
        log_printf(3, "JACK server \"%s\" dropped the client open (status 0x%x), try %d of %d again in %d ms",
            server_.c_str(), static_cast<unsigned>(status), tries + 1, kOpenTries, waitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    if (!client_) {
        releaseServer();
        char text[200];
        std::snprintf(text, sizeof text, "JACK server \"%s\" not reachable (status 0x%x, %d %s)", server_.c_str(),
            static_cast<unsigned>(status), tries, tries == 1 ? "try" : "tries");
        error_ = text;
        log_printf(3, "%s", text);
        return false;
    }
    // A new client: whatever ended the previous one is history (its callbacks can no longer run).
    lost_.store(false, std::memory_order_release);
    actualName_ = jack_get_client_name(client_);
    serverFrames_.store(jack_get_buffer_size(client_), std::memory_order_relaxed);
    serverRate_.store(jack_get_sample_rate(client_), std::memory_order_relaxed);
    jack_set_process_callback(client_, &JackDriver::processTrampoline, this);
    jack_on_info_shutdown(
        client_, [](jack_status_t code, const char* reason, void* self) { shutdownTrampoline(code, reason, self); },
        this);
    jack_set_xrun_callback(client_, &JackDriver::xrunTrampoline, this);
    jack_set_buffer_size_callback(client_, &JackDriver::bufferSizeTrampoline, this);
    jack_set_sample_rate_callback(client_, &JackDriver::sampleRateTrampoline, this);
    refreshPhysicalPorts();
    error_.clear();
    log_printf(3, "JACK client \"%s\" on server \"%s\": %u frames at %u Hz, %zu capture and %zu playback ports",
        actualName_.c_str(), server_.c_str(), serverFrames_.load(), serverRate_.load(), physicalIn_.size(),
        physicalOut_.size());
    return true;
}

void JackDriver::exit()
{
    stop();
    disposeBuffers();
    closeClient();
}

void JackDriver::closeClient()
{
    if (!client_)
        return;
    jack_client_close(client_);
    releaseServer();
    client_ = nullptr;
    active_ = false;
    physicalIn_.clear();
    physicalOut_.clear();
}

bool JackDriver::usable()
{
    return client_ && !lost_.load(std::memory_order_acquire);
}

void JackDriver::refreshPhysicalPorts()
{
    physicalIn_.clear();
    physicalOut_.clear();
    if (!usable())
        return;
    auto collect = [this](unsigned long flags, std::vector<std::string>& into) {
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        if (!ports)
            return;
        for (const char** p = ports; *p; ++p)
            into.emplace_back(*p);
        jack_free(ports);
    };
    // A physical port that outputs into the graph is a capture channel for us.
    collect(JackPortIsPhysical | JackPortIsOutput, physicalIn_);
    collect(JackPortIsPhysical | JackPortIsInput, physicalOut_);
}

long JackDriver::getChannels(long* inputs, long* outputs)
{
    if (!usable())
        return ASE_NotPresent;
    if (!active_)
        refreshPhysicalPorts();
    *inputs = static_cast<long>(physicalIn_.size());
    *outputs = static_cast<long>(physicalOut_.size());
    return ASE_OK;
}

long JackDriver::getBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity)
{
    if (!usable())
        return ASE_NotPresent;
    long frames = static_cast<long>(jack_get_buffer_size(client_));
    *minSize = *maxSize = *preferred = frames;
    *granularity = 0; // the server's size is the only one
    return ASE_OK;
}

long JackDriver::canSampleRate(double rate)
{
    if (!usable())
        return ASE_NotPresent;
    return rate == static_cast<double>(jack_get_sample_rate(client_)) ? ASE_OK : ASE_NoClock;
}

long JackDriver::getSampleRate(double* rate)
{
    if (!usable())
        return ASE_NotPresent;
    *rate = static_cast<double>(jack_get_sample_rate(client_));
    return ASE_OK;
}

long JackDriver::setSampleRate(double rate)
{
    // The rate is the server's; a client cannot change it.
    return canSampleRate(rate);
}

long JackDriver::createBuffers(AsioBufferInfo* infos, long count, long frames, AsioCallbacks* callbacks)
{
    if (!usable())
        return ASE_NotPresent;
    if (active_ || !buffers_.empty())
        return ASE_InvalidMode;
    if (count <= 0 || !infos || !callbacks)
        return ASE_InvalidParameter;
    if (frames != static_cast<long>(jack_get_buffer_size(client_)))
        return ASE_InvalidMode;
    refreshPhysicalPorts();
    buffers_.resize(static_cast<size_t>(count));
    int nIn = 0, nOut = 0;
    for (long i = 0; i < count; ++i) {
        Buffer& b = buffers_[static_cast<size_t>(i)];
        b.isInput = infos[i].isInput;
        b.channel = infos[i].channelNum;
        size_t available = b.isInput ? physicalIn_.size() : physicalOut_.size();
        if (b.channel < 0 || static_cast<size_t>(b.channel) >= available) {
            error_ = "JACK: no such channel";
            disposeBuffers();
            return ASE_InvalidParameter;
        }
        char name[32];
        std::snprintf(name, sizeof name, b.isInput ? "in_%d" : "out_%d", b.isInput ? ++nIn : ++nOut);
        b.port = jack_port_register(
            client_, name, JACK_DEFAULT_AUDIO_TYPE, b.isInput ? JackPortIsInput : JackPortIsOutput, 0);
        if (!b.port) {
            error_ = std::string("JACK: cannot register port ") + name;
            disposeBuffers();
            return ASE_NoMemory;
        }
        // Allocated here, before activation: the process callback never allocates.
        b.halves[0].assign(static_cast<size_t>(frames), 0);
        b.halves[1].assign(static_cast<size_t>(frames), 0);
        infos[i].buffers[0] = b.halves[0].data();
        infos[i].buffers[1] = b.halves[1].data();
    }
    frames_.store(static_cast<uint32_t>(frames), std::memory_order_release);
    callbacks_.store(callbacks, std::memory_order_release);
    timeInfo_ = callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1
        && callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    index_ = 0;
    position_ = 0;
    return ASE_OK;
}

long JackDriver::disposeBuffers()
{
    if (active_)
        stop();
    if (buffers_.empty())
        return ASE_InvalidMode;
    if (client_ && lost_.load(std::memory_order_acquire))
        closeClient(); // see stop()
    if (usable()) {
        for (Buffer& b : buffers_)
            if (b.port)
                jack_port_unregister(client_, b.port);
    }
    buffers_.clear();
    callbacks_.store(nullptr, std::memory_order_release);
    frames_.store(0, std::memory_order_release);
    return ASE_OK;
}

long JackDriver::getChannelInfo(AsioChannelInfo* info)
{
    if (!usable())
        return ASE_NotPresent;
    const auto& ports = info->isInput ? physicalIn_ : physicalOut_;
    if (info->channel < 0 || static_cast<size_t>(info->channel) >= ports.size())
        return ASE_InvalidParameter;
    info->isActive = std::any_of(buffers_.begin(), buffers_.end(),
        [info](const Buffer& b) { return b.isInput == info->isInput && b.channel == info->channel; });
    info->channelGroup = 0;
    info->type = kAsioInt32LSB;
    copyName(info->name, ports[static_cast<size_t>(info->channel)]);
    return ASE_OK;
}

long JackDriver::getLatencies(long* input, long* output)
{
    if (!usable())
        return ASE_NotPresent;
    long frames = static_cast<long>(jack_get_buffer_size(client_));
    jack_latency_range_t in { 0, 0 }, out { 0, 0 };
    if (!physicalIn_.empty())
        if (jack_port_t* p = jack_port_by_name(client_, physicalIn_.front().c_str()))
            jack_port_get_latency_range(p, JackCaptureLatency, &in);
    if (!physicalOut_.empty())
        if (jack_port_t* p = jack_port_by_name(client_, physicalOut_.front().c_str()))
            jack_port_get_latency_range(p, JackPlaybackLatency, &out);
    *input = static_cast<long>(in.max);
    *output = static_cast<long>(out.max) + frames; // our block is played one cycle later
    return ASE_OK;
}

long JackDriver::start()
{
    if (!usable())
        return ASE_NotPresent;
    if (buffers_.empty())
        return ASE_InvalidMode;
    if (active_)
        return ASE_OK;
    if (jack_activate(client_) != 0) {
        error_ = "JACK: cannot activate the client";
        return ASE_HWMalfunction;
    }
    active_ = true;
    for (const Buffer& b : buffers_) {
        const char* own = jack_port_name(b.port);
        const std::string& phys = (b.isInput ? physicalIn_ : physicalOut_)[static_cast<size_t>(b.channel)];
        int rc = b.isInput ? jack_connect(client_, phys.c_str(), own) : jack_connect(client_, own, phys.c_str());
        // A refused connection leaves the channel silent; the port stays for routing by hand.
        if (rc != 0 && rc != EEXIST)
            log_printf(3, "JACK: cannot connect %s and %s", own, phys.c_str());
    }
    return ASE_OK;
}

long JackDriver::stop()
{
    if (!active_)
        return ASE_OK;
    active_ = false;
    if (usable()) {
        jack_deactivate(client_);
    } else {
        // The server is gone but our process thread may still be finishing a cycle: closing
        // the client joins it, before anything it reads is freed.
        closeClient();
    }
    return ASE_OK;
}

bool JackDriver::lost(char* reason, size_t capacity) const
{
    if (!lost_.load(std::memory_order_acquire))
        return false;
    if (reason && capacity) {
        size_t n = std::min(capacity - 1, std::strlen(lostReason_));
        std::memcpy(reason, lostReason_, n);
        reason[n] = 0;
    }
    return true;
}

std::vector<std::string> JackDriver::portNames() const
{
    std::vector<std::string> names;
    for (const Buffer& b : buffers_)
        names.emplace_back(jack_port_name(b.port));
    return names;
}

int JackDriver::processTrampoline(uint32_t frames, void* self)
{
    return static_cast<JackDriver*>(self)->process(frames);
}

// Real-time: converts, calls the host, converts back. No allocation, no lock, no log.
int JackDriver::process(uint32_t frames)
{
    AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (frames != frames_.load(std::memory_order_relaxed) || !cb) {
        // The server changed its size under us: play silence until the host sets up again.
        for (Buffer& b : buffers_)
            if (!b.isInput)
                std::memset(jack_port_get_buffer(b.port, frames), 0, frames * sizeof(float));
        if (cb)
            skipped_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    const long idx = index_;
    for (Buffer& b : buffers_)
        if (b.isInput)
            jack_floats_to_int32(
                static_cast<const float*>(jack_port_get_buffer(b.port, frames)), b.halves[idx].data(), frames);
    if (timeInfo_) {
        time_.samplePosition = static_cast<double>(position_);
        time_.systemTimeNs = static_cast<int64_t>(jack_get_time()) * 1000;
        time_.sampleRate = serverRate_.load(std::memory_order_relaxed);
        cb->bufferSwitchTimeInfo(&time_, idx, true);
    } else {
        cb->bufferSwitch(idx, true);
    }
    for (Buffer& b : buffers_)
        if (!b.isInput)
            jack_int32_to_floats(
                b.halves[idx].data(), static_cast<float*>(jack_port_get_buffer(b.port, frames)), frames);
    position_ += frames;
    index_ = idx ^ 1;
    return 0;
}

// Runs like a signal handler: copies the reason and sets the flag, nothing else.
void JackDriver::shutdownTrampoline(int code, const char* reason, void* self)
{
    auto* d = static_cast<JackDriver*>(self);
    if (d->lost_.load(std::memory_order_relaxed))
        return;
    size_t i = 0;
    const char* prefix = "JACK server shut down: ";
    for (; prefix[i] && i + 1 < sizeof d->lostReason_; ++i)
        d->lostReason_[i] = prefix[i];
    for (const char* r = reason ? reason : ""; *r && i + 1 < sizeof d->lostReason_; ++r, ++i)
        d->lostReason_[i] = *r;
    d->lostReason_[i] = 0;
    d->lost_.store(true, std::memory_order_release);
}

int JackDriver::xrunTrampoline(void* self)
{
    static_cast<JackDriver*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// JACK's notification thread. Our halves have the old size: the host is asked to set up again,
// and until it does the process callback plays silence.
int JackDriver::bufferSizeTrampoline(uint32_t frames, void* self)
{
    auto* d = static_cast<JackDriver*>(self);
    d->serverFrames_.store(frames, std::memory_order_relaxed);
    AsioCallbacks* cb = d->callbacks_.load(std::memory_order_acquire);
    const uint32_t ours = d->frames_.load(std::memory_order_relaxed);
    if (cb && ours != 0 && frames != ours)
        cb->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    return 0;
}

int JackDriver::sampleRateTrampoline(uint32_t rate, void* self)
{
    auto* d = static_cast<JackDriver*>(self);
    uint32_t old = d->serverRate_.exchange(rate, std::memory_order_relaxed);
    AsioCallbacks* cb = d->callbacks_.load(std::memory_order_acquire);
    if (old != 0 && old != rate && cb)
        cb->sampleRateDidChange(rate);
    return 0;
}

} // namespace brenva
