#pragma once
// Outside programs for the transport tests: started in their own process group with their
// output in a file, stopped by their id; free loopback ports; a temporary folder
// (common/testsupport.h).

#include "common/testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peers
{

inline std::string temp_dir(const char* tag)
{
    return testsupport::tempDir(std::string("brenva-") + tag + "-");
}

// A port nobody uses right now on 127.0.0.1 (type SOCK_STREAM or SOCK_DGRAM). With pair, an
// even port whose neighbour above is free too.
inline int free_port(int type, bool pair = false)
{
    return testsupport::freePort(type, pair);
}

// True once somebody holds the port on 127.0.0.1.
inline bool port_taken(int type, int port)
{
    return testsupport::portHeld("127.0.0.1", port, type);
}

inline bool wait_port(int type, int port, int timeout_ms)
{
    return testsupport::waitPort("127.0.0.1", port, timeout_ms, type);
}

// wait_exit: true when the program ended by itself within timeout_ms.
class Peer : public testsupport::ChildProcess
{
public:
    bool start(const std::vector<std::string>& argv, const std::string& log_file)
    {
        return ChildProcess::start(argv, log_file);
    }
    bool wait_exit(int timeout_ms) { return waitExit(timeout_ms) >= 0; }
    int exit_status() const { return exitStatus(); }
};

// Runs a command to the end (bounded by the command itself, e.g. through timeout) and returns
// its standard output.
inline std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    const std::string text = testsupport::readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool have(const char* program)
{
    return run(std::string("command -v ") + program + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

} // namespace peers
