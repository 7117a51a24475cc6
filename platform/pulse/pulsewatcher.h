#pragma once
// Device changes of the system-audio server: sinks and sources that come and go, and a new
// default sink or source. Events arrive on PulseAudio's own thread.

#include <atomic>
#include <map>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

namespace brenva
{

// Endpoint states in the numbering the device dialog knows.
enum EndpointState : unsigned {
    kEndpointActive = 1,
    kEndpointDisabled = 2,
    kEndpointNotPresent = 4,
    kEndpointUnplugged = 8,
};

enum EndpointFlow { kFlowRender = 0, kFlowCapture = 1 };
enum EndpointRole { kRoleConsole = 0 };

class PulseDeviceEvents
{
public:
    virtual ~PulseDeviceEvents() = default;
    // PulseAudio's thread. id: the sink or source name; name: its description.
    virtual void deviceStateChanged(const std::string& id, const std::string& name, unsigned state) = 0;
    virtual void defaultDeviceChanged(int flow, int role) = 0;
};

class PulseDeviceWatcher
{
public:
    explicit PulseDeviceWatcher(PulseDeviceEvents& events);
    ~PulseDeviceWatcher();
    PulseDeviceWatcher(const PulseDeviceWatcher&) = delete;
    PulseDeviceWatcher& operator=(const PulseDeviceWatcher&) = delete;

    // Connects in the background; false when not even that could begin.
    bool start(const std::string& server = {});
    void stop();
    // Subscribed and holding the first picture of the devices.
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // The server went away; nothing more will be reported.
    bool lost() const { return lost_.load(std::memory_order_acquire); }

    struct InfoRequest {
        PulseDeviceWatcher* self;
        bool report;
    };

private:
    struct Known {
        std::string id;
        std::string name;
    };

    static void stateTrampoline(pa_context* c, void* self);
    static void eventTrampoline(pa_context* c, unsigned type, uint32_t index, void* self);

    void contextState();
    void event(unsigned type, uint32_t index);
    void refreshDefaults(bool report);

    PulseDeviceEvents& events_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    // PulseAudio's thread only.
    std::map<uint32_t, Known> sinks_, sources_;
    std::string defaultSink_, defaultSource_;
    int snapshotPending_ = 0;
    InfoRequest reportingRequest_ { this, true };
    InfoRequest quietRequest_ { this, false };
    std::atomic<bool> ready_ { false };
    std::atomic<bool> lost_ { false };
};

} // namespace brenva
