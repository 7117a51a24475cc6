#pragma once
// An SRT transport that cleans up after itself, and receive polling, for the SRT tests.

#include "engine/transports/srt_transport.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct Srt {
    SrtTransport t;
    Srt(int type, const std::string& server, const char* pass = nullptr)
    {
        SrtSettings s;
        s.connection_type = type;
        s.server = server.c_str();
        s.passphrase = pass;
        srt_transport_create(&t, &s);
    }
    ~Srt() { srt_transport_cleanup(&t); }
};

inline std::string local(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Polls the receiver until it returns something other than "nothing", or the time is up.
inline int poll_receive(SrtTransport* rx, std::vector<uint8_t>& msg, int timeout_ms)
{
    uint8_t buf[kSrtMaxMessage];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int len = 0;
        const int r = srt_transport_receive(rx, buf, sizeof buf, &len);
        if (r != kSrtNothing) {
            msg.assign(buf, buf + len);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kSrtNothing;
}
