#pragma once
// Stands in for a JACK server too busy to answer: it takes the server's socket name and hangs
// up on every client request, which libjack reports as a server that failed the open. With a
// real server of that name running, the real socket is moved aside first and put back in
// place before the request number handBackAfter is hung up on, so the next open reaches it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

class DroppingServer
{
public:
    explicit DroppingServer(const std::string& server, int handBackAfter = 0)
        : path_("/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0")
        // Not under a "jack_" name: a server list must not offer the moved socket.
        , aside_("/dev/shm/brenva-aside-" + std::to_string(getpid()) + "-" + server)
        , handBackAfter_(handBackAfter)
    {
        if (handBackAfter_ > 0 && std::rename(path_.c_str(), aside_.c_str()) != 0)
            return;
        moved_ = handBackAfter_ > 0;
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0)
            return;
        bound_ = true;
        if (pipe(stop_) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingServer()
    {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : { stop_[0], stop_[1], listen_ })
            if (fd >= 0)
                close(fd);
        if (moved_)
            handBack();
        else if (bound_ && !handedBack_)
            unlink(path_.c_str());
    }
    DroppingServer(const DroppingServer&) = delete;
    DroppingServer& operator=(const DroppingServer&) = delete;

    bool listening() const { return thread_.joinable(); }
    // Connections on which a request arrived (a server list's check sends none).
    int requests() const { return requests_.load(); }

private:
    void serve()
    {
        for (;;) {
            pollfd fds[2] = { { stop_[0], POLLIN, 0 }, { listen_, POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0 || fds[0].revents)
                return;
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // libjack writes its request at once; the bound only keeps a silent client from
            // holding the stand-in.
            pollfd in { c, POLLIN, 0 };
            char buf[256];
            if (poll(&in, 1, 10000) > 0 && read(c, buf, sizeof buf) > 0) {
                if (++requests_ == handBackAfter_ && moved_)
                    handBack();
            }
            close(c);
        }
    }
    void handBack()
    {
        // rename() replaces our socket's name with the real one in one step.
        if (std::rename(aside_.c_str(), path_.c_str()) == 0)
            handedBack_ = true;
        moved_ = false;
    }

    std::string path_, aside_;
    int handBackAfter_;
    int listen_ = -1;
    int stop_[2] = { -1, -1 };
    bool bound_ = false;
    std::atomic<bool> moved_ { false }, handedBack_ { false };
    std::atomic<int> requests_ { 0 };
    std::thread thread_;
};
