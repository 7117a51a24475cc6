#pragma once
// Outside programs of the SIP interop tests, their ports and their folder (common/testsupport.h).

#include "common/testsupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// sipp, kamailio, baresip and friends; wait_exit gives the exit status after the program ended
// by itself within timeout_ms, -1 otherwise.
class TestPeer : public testsupport::ChildProcess
{
public:
    int wait_exit(int timeout_ms) { return waitExit(timeout_ms); }
};

// True while something holds the port (binding it fails).
inline bool port_in_use(const char* ip, int port, int type = SOCK_DGRAM)
{
    return testsupport::portInUse(ip, port, type);
}

inline bool wait_port(const char* ip, int port, int timeout_ms, int type = SOCK_DGRAM)
{
    return testsupport::waitPort(ip, port, timeout_ms, type);
}

// A port whose neighbours up to port + span - 1 are free for UDP and TCP on the given address.
inline int free_port_block(const char* ip, int span)
{
    if (const int p = testsupport::freePortBelowEphemeral(ip, span, 0))
        return p;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sa.sin_addr);
        bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t l = sizeof sa;
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &l);
        close(s);
        const int p = ntohs(sa.sin_port);
        if (p + span >= 65535)
            continue;
        bool ok = true;
        for (int k = 0; k < span && ok; ++k)
            ok = !port_in_use(ip, p + k) && !port_in_use(ip, p + k, SOCK_STREAM);
        if (ok)
            return p;
    }
    return -1;
}

inline std::string temp_dir()
{
    return testsupport::tempDir("brenva-sip-");
}
