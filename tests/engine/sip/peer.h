#pragma once
// Starts an outside program for an interop test in its own process group and stops it again.

#include "platform/testpeer.h"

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

class TestPeer
{
public:
    TestPeer() = default;
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;
    ~TestPeer() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::string& log)
    {
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            setsid();
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const int in = open("/dev/null", O_RDONLY);
            if (in >= 0)
                dup2(in, 0);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // Exit status after the program ended by itself within timeout_ms, -1 otherwise.
    int wait_exit(int timeout_ms)
    {
        for (int i = 0; i < timeout_ms / 10 && pid_ > 0; ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        if (wait_exit(3000) < 0 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// True while something holds the port (binding it fails).
inline bool port_in_use(const char* ip, int port, int type = SOCK_DGRAM)
{
    const int s = socket(AF_INET, type, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &sa.sin_addr);
    const int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool used = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0;
    close(s);
    return used;
}

inline bool wait_port(const char* ip, int port, int timeout_ms, int type = SOCK_DGRAM)
{
    for (int i = 0; i < timeout_ms / 20; ++i) {
        if (port_in_use(ip, port, type))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A port whose neighbours up to port + span - 1 are free for UDP and TCP on the given address.
inline int free_port_block(const char* ip, int span)
{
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
    return testpeer::tempDir("brenva-sip-");
}
