#pragma once
// Helpers for tests of the SIP layer: drive a stack's event loop the way the agent does.
#include "engine/sip/sipclient.h"
#include "engine/sip/sipstack.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct PolledEvent {
    int type;
    int status;
    bool operator==(const PolledEvent& o) const { return type == o.type && status == o.status; }
};

// Polls events (50 ms waits, automatic actions after each) until `stop` returns true for one
// or the time runs out. Returns what was seen.
template <class Stop>
std::vector<PolledEvent> poll_until(SipStack* s, int timeout_ms, Stop stop, std::vector<SipEvent*>* keep = nullptr)
{
    std::vector<PolledEvent> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        SipEvent* ev = sipstack_event_wait(s, 0, 50);
        sipstack_lock(s);
        sipstack_automatic_action(s);
        sipstack_unlock(s);
        if (!ev)
            continue;
        seen.push_back({ ev->type, sipstack_event_status(ev) });
        const bool done = stop(ev);
        if (keep)
            keep->push_back(ev);
        else
            sipstack_event_free(ev);
        if (done)
            break;
    }
    return seen;
}

inline std::string data_file(const char* name)
{
    const char* src = std::getenv("BRENVA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/engine/sip/data/" + name;
}

// The event code in the low 16 bits of an agent's poll result.
inline int event_of(int word)
{
    return static_cast<int16_t>(word & 0xFFFF);
}

// Polls an agent like the controller tick; `on` sees every result and returns true to stop.
template <class On> std::vector<int> poll_agent(SipClient* c, int ms, On on)
{
    std::vector<int> events;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        char d[256], t[256], u[256];
        const int w = sip_poll_event(c, d, t, u);
        if (w == -1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        events.push_back(event_of(w));
        if (on(w))
            break;
    }
    return events;
}
