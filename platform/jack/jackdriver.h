#pragma once
// A JACK client in the place of an ASIO driver: the driver list is the JACK servers this user
// can reach, loading a driver opens a client on that server (never starting one), the channels
// are the server's physical ports, buffer size and sample rate are the server's, and JACK's
// process callback is the buffer switch. Samples cross as 32-bit integers (type 18).
//
// A server that goes away is a state (lost()), never a crash: after it, every call answers
// ASE_NotPresent and the client is closed from the caller's thread.
//
// libjack serves one server per process at a time: while any driver of this process has a
// client open, init() on another server fails with a message naming the one in use.

#include "platform/jack/asiodriver.h"

#include <atomic>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace brenva
{

class JackDriver final : public AsioDriver
{
public:
    // init() asks a server that dropped the client open this many times in all, waiting
    // kOpenBackOffMs before the second try and twice as long before each further one.
    static constexpr int kOpenTries = 5;
    static constexpr int kOpenBackOffMs = 100;

    // server: the JACK server name ("default" for the default server).
    explicit JackDriver(std::string server, std::string clientName = "brenva");
    ~JackDriver() override;

    bool init() override;
    void exit() override;
    std::string errorMessage() const override { return error_; }
    long getChannels(long* inputs, long* outputs) override;
    long getBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity) override;
    long canSampleRate(double rate) override;
    long getSampleRate(double* rate) override;
    long setSampleRate(double rate) override;
    long outputReady() override { return ASE_NotPresent; } // JACK takes the block when the callback returns
    long createBuffers(AsioBufferInfo* infos, long count, long frames, AsioCallbacks* callbacks) override;
    long disposeBuffers() override;
    long getChannelInfo(AsioChannelInfo* info) override;
    long getLatencies(long* input, long* output) override;
    long start() override;
    long stop() override;
    bool lost(char* reason, size_t capacity) const override;

    // The name JACK gave our client (unique on the server), empty before init.
    std::string clientName() const { return actualName_; }
    // Our port names, in buffer order ("client:in_1", "client:out_1", ...).
    std::vector<std::string> portNames() const;
    // Process cycles JACK reported as overruns, and cycles skipped because the size changed.
    uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
    uint64_t skippedCycles() const { return skipped_.load(std::memory_order_relaxed); }

private:
    struct Buffer {
        bool isInput = false;
        long channel = 0;
        jack_port_t* port = nullptr;
        std::vector<int32_t> halves[2];
    };

    static int processTrampoline(uint32_t frames, void* self);
    static void shutdownTrampoline(int code, const char* reason, void* self);
    static int xrunTrampoline(void* self);
    static int bufferSizeTrampoline(uint32_t frames, void* self);
    static int sampleRateTrampoline(uint32_t rate, void* self);

    int process(uint32_t frames); // JACK's real-time thread
    void closeClient();
    bool usable();
    void refreshPhysicalPorts();

    std::string server_;
    std::string requestedName_;
    std::string actualName_;
    std::string error_;
    jack_client_t* client_ = nullptr;
    bool active_ = false;
    std::vector<std::string> physicalIn_; // capture ports (they output into the graph)
    std::vector<std::string> physicalOut_; // playback ports

    // Set up on the GUI thread before activation, read by the process thread while active.
    // The callbacks and the size are also read by JACK's notification thread: atomics.
    std::vector<Buffer> buffers_;
    std::atomic<AsioCallbacks*> callbacks_ { nullptr };
    bool timeInfo_ = false;
    std::atomic<uint32_t> frames_ { 0 }; // [frames] per half
    long index_ = 0; // process thread only
    int64_t position_ = 0; // [frames] process thread only
    AsioTime time_ {}; // process thread only

    std::atomic<uint32_t> serverFrames_ { 0 }; // [frames] the server's size, from its callback
    std::atomic<uint32_t> serverRate_ { 0 }; // [Hz]
    std::atomic<bool> lost_ { false };
    char lostReason_[160] = {}; // written once, before lost_ is set
    std::atomic<uint64_t> xruns_ { 0 };
    std::atomic<uint64_t> skipped_ { 0 };
};

// Servers are found by their sockets in JACK's folder and kept when they answer there.
class JackServerList final : public AsioDriverList
{
public:
    explicit JackServerList(std::string clientName = "brenva", std::string socketDir = "/dev/shm");
    std::vector<std::string> names() override;
    std::unique_ptr<AsioDriver> load(const std::string& name) override;

    // Server names whose socket files exist, without asking the servers.
    std::vector<std::string> candidates() const;

private:
    std::string clientName_;
    std::string socketDir_;
};

} // namespace brenva
