#pragma once
// The shared-mode system-audio endpoints on PulseAudio (which PipeWire serves too): listing the
// sinks and sources with the default ones, and one capture plus one render stream on a loop
// thread of its own: captured blocks are handed on as they arrive, render blocks are pulled as
// the server plays them. Plain C++; the back end above it keeps its own flow and
// texts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace brenva
{

struct EndpointInfo {
    std::string id; // the server's name for the sink or source
    std::string name; // friendly name (its description)
    bool isDefault = false;
    bool isMonitor = false; // a sink's monitor source
    int index = -1; // the server's index
    int channels = 0;
    int rate = 0; // [Hz] of the mix format
    int bits = 0; // [bits] per sample of the mix format
    int minimumPeriodMs = 0; // [ms]
    std::string exclusiveDevice; // "hw:CARD,DEV" of the ALSA device behind it, when there is one
};

struct EndpointList {
    std::vector<EndpointInfo> capture;
    std::vector<EndpointInfo> render;
};

// Blocks the caller at most timeoutMs. server empty: the user's default server.
bool pulse_list_endpoints(const std::string& server, EndpointList& out, std::string& error, int timeoutMs = 3000);

// What the stream loop hands blocks to; called on the loop thread only.
class PulseStreamClient
{
public:
    virtual ~PulseStreamClient() = default;
    // A captured block; bytes is whole frames; timestamp in [us] from the stream position.
    virtual int captured(const void* data, int bytes, int64_t timestampUs) = 0;
    // Fills a render block of bytes; returns the bytes filled.
    virtual int render(void* data, int bytes) = 0;
};

class PulseDuplex
{
public:
    struct Config {
        std::string server; // empty: the default server
        std::string captureId; // empty: output only
        std::string renderId; // empty: the default sink
        int rate = 48000; // [Hz]
        int captureChannels = 2;
        int renderChannels = 2;
        int bits = 32; // [bits] 16, 24 (packed) or 32 per sample
        int latencyMs = 20; // [ms]
        int maxBlockFrames = 16384; // [frames] larger captured blocks are split
        std::string appName = "Brenva";
    };

    explicit PulseDuplex(PulseStreamClient& client);
    ~PulseDuplex();
    PulseDuplex(const PulseDuplex&) = delete;
    PulseDuplex& operator=(const PulseDuplex&) = delete;

    // Connects and sets the streams up; waits at most timeoutMs for the server.
    bool start(const Config& config, std::string& error, int timeoutMs = 5000);
    // Cooperative: the loop is woken, ends its pass and is joined. Never killed.
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire); }
    // The loop halted by itself (server gone, stream failed); reason says why.
    bool failed(std::string* reason = nullptr) const;
    uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    int64_t capturedFrames() const { return capturedFrames_.load(std::memory_order_relaxed); } // [frames]

private:
    static void contextStateTrampoline(pa_context* c, void* self);
    static void streamStateTrampoline(pa_stream* s, void* self);
    static void readTrampoline(pa_stream* s, size_t bytes, void* self);
    static void writeTrampoline(pa_stream* s, size_t bytes, void* self);
    static void underflowTrampoline(pa_stream* s, void* self);

    void contextState();
    void streamState();
    void readable();
    void writable(size_t bytes);
    void renderFrames(int64_t frames);
    void createStreams();
    void halt(const std::string& reason);
    void settle(bool ok, const std::string& error);
    void loop();
    void teardown();

    PulseStreamClient& client_;
    Config cfg_;
    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* capture_ = nullptr;
    pa_stream* playback_ = nullptr;
    int captureFrameBytes_ = 0;
    int renderFrameBytes_ = 0;
    std::thread thread_;
    std::atomic<bool> running_ { false };
    std::atomic<bool> quit_ { false };
    std::atomic<uint64_t> underruns_ { 0 };
    std::atomic<int64_t> capturedFrames_ { 0 };

    // Start hand-over and the halting reason: written by the loop thread, read by others.
    mutable std::mutex m_;
    std::condition_variable cv_;
    int settled_ = 0; // 0 pending, 1 ready, -1 failed
    std::string startError_;
    std::string failReason_;
    bool failed_ = false;
};

} // namespace brenva
