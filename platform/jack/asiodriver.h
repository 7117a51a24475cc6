#pragma once
// The driver contract the ASIO host is written against: the calls it makes of a driver and the
// callbacks a driver makes of it. Plain C++; the JACK client below is the real driver, tests
// put fakes in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brenva
{

// Driver call results.
enum AsioResult : long {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

// Sample types by number, as drivers report them in their channel info.
enum AsioSampleType : long {
    kAsioInt16MSB = 0,
    kAsioInt24MSB = 1,
    kAsioInt32MSB = 2,
    kAsioFloat32MSB = 3,
    kAsioFloat64MSB = 4,
    kAsioInt16LSB = 16,
    kAsioInt24LSB = 17,
    kAsioInt32LSB = 18,
    kAsioFloat32LSB = 19,
    kAsioFloat64LSB = 20,
    kAsioInt32LSB24 = 27,
};

// Message selectors of the host message callback.
enum AsioMessageSelector : long {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
};

struct AsioBufferInfo {
    bool isInput = false;
    long channelNum = 0; // driver channel number
    void* buffers[2] = { nullptr, nullptr }; // the two halves, filled by createBuffers
};

struct AsioChannelInfo {
    long channel = 0; // in: the channel asked for
    bool isInput = false; // in
    bool isActive = false;
    long channelGroup = 0;
    long type = kAsioInt32LSB; // AsioSampleType
    char name[32] = {};
};

struct AsioTime {
    double samplePosition = 0; // [frames] since start
    int64_t systemTimeNs = 0; // [ns] monotonic time of the block
    double sampleRate = 0; // [Hz]
    uint32_t flags = 0;
};

// What the host hands the driver at createBuffers. Called on the driver's thread.
class AsioCallbacks
{
public:
    virtual ~AsioCallbacks() = default;
    virtual void bufferSwitch(long index, bool direct) = 0;
    virtual void sampleRateDidChange(double rate) = 0;
    virtual long asioMessage(long selector, long value, void* message, double* opt) = 0;
    virtual AsioTime* bufferSwitchTimeInfo(AsioTime* params, long index, bool direct) = 0;
};

// One loaded driver. Every call but the callbacks comes from the controller's GUI thread.
class AsioDriver
{
public:
    virtual ~AsioDriver() = default;
    virtual bool init() = 0;
    virtual void exit() = 0;
    virtual std::string errorMessage() const = 0;
    virtual long getChannels(long* inputs, long* outputs) = 0;
    virtual long getBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity) = 0; // [frames]
    virtual long canSampleRate(double rate) = 0;
    virtual long getSampleRate(double* rate) = 0;
    virtual long setSampleRate(double rate) = 0;
    virtual long outputReady() = 0;
    virtual long createBuffers(AsioBufferInfo* infos, long count, long frames, AsioCallbacks* callbacks) = 0;
    virtual long disposeBuffers() = 0;
    virtual long getChannelInfo(AsioChannelInfo* info) = 0;
    virtual long getLatencies(long* input, long* output) = 0; // [frames]
    virtual long start() = 0;
    virtual long stop() = 0;
    // The driver's server went away. Any thread; reason is copied with the terminating zero.
    virtual bool lost(char* reason, size_t capacity) const = 0;
};

// The installed drivers, and loading one of them by name.
class AsioDriverList
{
public:
    virtual ~AsioDriverList() = default;
    virtual std::vector<std::string> names() = 0;
    virtual std::unique_ptr<AsioDriver> load(const std::string& name) = 0;
};

} // namespace brenva
