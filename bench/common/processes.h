#pragma once
// Outside programs for the benchmarks that run whole programs: spawning under timeout(1) so
// nothing outlives a benchmark that dies, stopping, waiting for a JACK server or a line of
// output, and free loopback ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchproc
{

// Runs argv with stdout and stderr to files; every program goes under timeout(1), so nothing
// outlives a benchmark that dies.
inline pid_t spawn(std::vector<std::string> argv, int limitSeconds, const std::string& out, const std::string& err)
{
    argv.insert(argv.begin(), { "timeout", "-k", "2", std::to_string(limitSeconds) });
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "timeout", &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits up to ms for the process to end; then stops it (TERM, then KILL).
inline void finish(pid_t pid, int ms)
{
    if (pid <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

inline bool running(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

inline bool jackUp(const std::string& server, pid_t pid)
{
    const std::string cmd = "jack_lsp -s '" + server + "' >/dev/null 2>&1";
    for (int i = 0; i < 80 && running(pid); ++i) {
        if (std::system(cmd.c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Starts a JACK dummy server of its own name and waits until it answers. JACK allows only a few
// servers at once: another test's may hold the last place for a while, so it is tried again.
// -1 when it never came up; the logs are dir/jackd.log and dir/jackd.err.
inline pid_t startJackDummy(const std::string& name, int rate, int period, int limitSeconds, const std::string& dir)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const pid_t server
            = spawn({ "jackd", "-n", name, "-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period) },
                limitSeconds, dir + "/jackd.log", dir + "/jackd.err");
        if (jackUp(name, server))
            return server;
        finish(server, 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return -1;
}

// Waits up to ms for a line that starts with text in the file.
inline bool waitForLine(const std::string& file, const std::string& text, int ms, pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until && running(pid)) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(text, 0) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// An even UDP port on loopback that is free now, with the next one free too (RTCP).
inline int freePort()
{
    for (int tries = 0; tries < 50; ++tries) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(s);
            continue;
        }
        close(s);
        const int port = ntohs(a.sin_port) & ~1;
        bool free = port > 1024;
        for (int p = port; free && p < port + 4; ++p) {
            int t = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in b {};
            b.sin_family = AF_INET;
            b.sin_addr.s_addr = htonl(INADDR_ANY);
            b.sin_port = htons(static_cast<uint16_t>(p));
            free = bind(t, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
            close(t);
        }
        if (free)
            return port;
    }
    return -1;
}

} // namespace benchproc
