#pragma once
// Many UDP sockets bound on loopback, so that every look-up of the kernel's socket tables pays
// for a busy computer. The open-file limit is raised to its hard limit first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

struct LoopbackSockets {
    std::vector<int> fds;
    explicit LoopbackSockets(int count)
    {
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < count; ++i) {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                if (s >= 0)
                    ::close(s);
                break;
            }
            fds.push_back(s);
        }
    }
    ~LoopbackSockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
    LoopbackSockets(const LoopbackSockets&) = delete;
    LoopbackSockets& operator=(const LoopbackSockets&) = delete;
};
