#pragma once
// Do-nothing engine-facade entry points for the controller tests' fake LiveLibApi tables.
// A test defines its own versions of the entries it watches; names declared in the test's own
// namespace hide these.

#include "controller/livelibapi.h"
#include "engine/livelib.h"

#include <algorithm>
#include <cstdint>

namespace stub
{
inline LiveLibHandle* fStart(LiveLibHandle* h)
{
    return h;
}
inline void fEnd(LiveLibHandle*)
{
}
inline int fInit(LiveLibHandle*, initlive*)
{
    return 0;
}
inline void fParam(LiveLibHandle*, int, int)
{
}
inline void fVoid(LiveLibHandle*)
{
}
inline int fInt(LiveLibHandle*)
{
    return 0;
}
inline void fGain1(LiveLibHandle*, double)
{
}
inline void fGain2(LiveLibHandle*, double, double)
{
}
inline void fPlayer(LiveLibHandle*, double, double, int)
{
}
inline void fXtalk(LiveLibHandle*, const XtalkSettings*, double, double, int)
{
}
inline int fReceive(LiveLibHandle*, uint8_t*, int)
{
    return 0;
}

// A facade that does nothing: the engine starts, every call succeeds, nothing arrives. Tests
// copy it and set the entries they watch.
inline LiveLibApi quietApi()
{
    LiveLibApi a;
    a.start = fStart;
    a.end = fEnd;
    a.init_connection = fInit;
    a.set_param = fParam;
    a.restart_sender = fVoid;
    a.restart_encoder = fVoid;
    a.restart_decoder = fInt;
    a.set_monitor_gain = fGain1;
    a.set_output_gain = fGain2;
    a.set_send_gain = fGain2;
    a.set_player_gain = fPlayer;
    a.set_xtalk_compensation = fXtalk;
    a.connect_on = fInt;
    a.connect_off = fVoid;
    a.receive_datagram = fReceive;
    a.sip_register = fInt;
    a.call_dismiss = fVoid;
    return a;
}
} // namespace stub

#include <deque>
#include <string>
#include <vector>

namespace stub
{
// A facade that records, in order, the calls the call-control tests watch, and answers from
// what the test put in it. One per process: the facade entries are plain functions.
struct Recorder {
    std::vector<std::string> calls;
    int connectResult = 0, takeResult = 0, registerResult = 0;
    std::deque<int> events; // poll results, one per SIP poll; none left: -1 (no event)
    int srtLinked = 0; // poll result for SRT connections
    std::string user, display, text; // texts of every poll
    double sendGain = 0; // [dB], the last one set
    double outputGain = 0, monitorGain = 0, playerGain = 0; // [dB], the last ones set
    int playerRouting = -1;

    void clear() { *this = Recorder(); }
    int count(const std::string& call) const
    {
        int n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
};
inline Recorder& recorder()
{
    static Recorder r;
    return r;
}

inline const LiveLibApi& recordingApi()
{
    static const LiveLibApi api = {
        .start = fStart,
        .end = [](LiveLibHandle*) { recorder().calls.push_back("end"); },
        .init_connection = fInit,
        .set_param = fParam,
        .restart_sender = [](LiveLibHandle*) { recorder().calls.push_back("restart_sender"); },
        .restart_encoder = [](LiveLibHandle*) { recorder().calls.push_back("restart_encoder"); },
        .restart_decoder =
            [](LiveLibHandle*) {
                recorder().calls.push_back("restart_decoder");
                return 0;
            },
        .set_monitor_gain = [](LiveLibHandle*, double db) { recorder().monitorGain = db; },
        .set_output_gain = [](LiveLibHandle*, double l, double) { recorder().outputGain = l; },
        .set_send_gain = [](LiveLibHandle*, double l, double) { recorder().sendGain = l; },
        .set_player_gain =
            [](LiveLibHandle*, double l, double, int routing) {
                recorder().playerGain = l;
                recorder().playerRouting = routing;
            },
        .set_xtalk_compensation = fXtalk,
        .connect_on =
            [](LiveLibHandle*) {
                recorder().calls.push_back("connect_on");
                return recorder().connectResult;
            },
        .connect_off = [](LiveLibHandle*) { recorder().calls.push_back("connect_off"); },
        .receive_datagram = fReceive,
        .sip_register =
            [](LiveLibHandle*) {
                recorder().calls.push_back("sip_register");
                return recorder().registerResult;
            },
        .poll_call_event =
            [](LiveLibHandle*, char* user, char* display, char* text) {
                Recorder& r = recorder();
                if (!user)
                    return r.srtLinked;
                r.user.copy(user, 255);
                user[std::min<size_t>(r.user.size(), 255)] = 0;
                r.display.copy(display, 255);
                display[std::min<size_t>(r.display.size(), 255)] = 0;
                r.text.copy(text, 255);
                text[std::min<size_t>(r.text.size(), 255)] = 0;
                if (r.events.empty())
                    return -1;
                const int w = r.events.front();
                r.events.pop_front();
                return w;
            },
        .call_dismiss = [](LiveLibHandle*) { recorder().calls.push_back("call_dismiss"); },
        .take_call =
            [](LiveLibHandle*) {
                recorder().calls.push_back("take_call");
                return recorder().takeResult;
            },
        .call_hangup = [](LiveLibHandle*) { recorder().calls.push_back("call_hangup"); },
    };
    return api;
}

// The event word of a SIP poll: status -1 when the event carries no response.
constexpr int sipEvent(int status, int kind)
{
    return static_cast<int>(static_cast<unsigned>(status) << 16) | kind;
}
} // namespace stub
