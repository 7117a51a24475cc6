#pragma once
// A loopback peer in a child process, as another user (the test must run as root to be
// someone else) or as the test's own user. It connects over TCP or sends one UDP datagram,
// keeps its socket open until released, and reports on a pipe what happened: 'c' connected
// (or sent), 'd' data came back, 'e' the other side ended the connection, 'r' it reset its
// connection, 'x' a failure. TcpReset sends and resets at once (SO_LINGER {1, 0}), before a
// server that is not looking accepts; UdpFlood sends its datagram again and again, about
// kFloodPerMs a millisecond, until released (at most kFloodSeconds).
// The child makes only system calls: the test process may hold locks in other threads.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace testsupport
{

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The unprivileged account "nobody"; false when there is none or the test cannot switch to it.
inline bool otherUser(UserIds& out)
{
    if (::geteuid() != 0)
        return false;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0)
        return false;
    out = { pw->pw_uid, pw->pw_gid };
    return true;
}

// A UDP socket of the test's user on a free port (loopback for IPv4, every address for IPv6), bound as
// asked; -1 when it cannot be.
inline int boundUdp(bool ipv6, bool v6only, bool reuse, uint16_t& port)
{
    const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    if (reuse)
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (ipv6) {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, v6only ? &on : &off, sizeof on);
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        socklen_t n = sizeof a;
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (rc == 0)
            rc = ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin6_port);
    } else {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (rc == 0)
            rc = ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    if (rc != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Where a peer sends from: an address of this computer (host order) and a port (0: any).
struct Source {
    uint32_t address = INADDR_LOOPBACK;
    uint16_t port = 0;
    bool reuse = false; // shares the port (SO_REUSEADDR)
};

class ForeignPeer
{
public:
    enum class Kind { Tcp, Udp, TcpReset, UdpFlood };
    static constexpr int kFloodSeconds = 60;
    static constexpr int kFloodPerMs = 10;

    ForeignPeer() = default;
    ForeignPeer(const ForeignPeer&) = delete;
    ForeignPeer& operator=(const ForeignPeer&) = delete;
    ~ForeignPeer() { finish(); }

    // as: the user to run as; nullptr keeps the test's own. bytes go to 127.0.0.1:port once
    // connected (TCP) or as the datagram (UDP), from the source when one is given.
    bool start(Kind kind, uint16_t port, const std::string& bytes, const UserIds* as, const Source* source = nullptr)
    {
        finish();
        int report[2], release[2];
        if (::pipe(report) != 0)
            return false;
        if (::pipe(release) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return false;
        }
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        if (source) {
            from.sin_addr.s_addr = htonl(source->address);
            from.sin_port = htons(source->port);
        }
        const char* data = bytes.data();
        const size_t size = bytes.size();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(release[1]);
            const int out = report[1];
            // Sockets of the test (a provider's consumers among them) must not stay open here.
            for (int fd = 3; fd < 4096; ++fd)
                if (fd != out && fd != release[0])
                    ::close(fd);
            const auto say = [out](char c) { (void)!::write(out, &c, 1); };
            if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) {
                say('x');
                ::_exit(1);
            }
            const bool tcp = kind == Kind::Tcp || kind == Kind::TcpReset;
            const int s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
            const int on = 1;
            if (s >= 0 && source && source->reuse)
                ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (s < 0 || (source && ::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)) {
                say('x');
                ::_exit(1);
            }
            if (tcp) {
                if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                    say('x');
                    ::_exit(1);
                }
                say('c');
                if (kind == Kind::TcpReset) {
                    const linger reset { 1, 0 };
                    if ((size && ::send(s, data, size, MSG_NOSIGNAL) != ssize_t(size))
                        || ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 || ::close(s) != 0) {
                        say('x');
                        ::_exit(1);
                    }
                    say('r');
                    char c;
                    (void)!::read(release[0], &c, 1);
                    ::_exit(0);
                }
                if (size && ::send(s, data, size, MSG_NOSIGNAL) != ssize_t(size))
                    say('x');
                char buffer[4096];
                bool told = false;
                for (;;) {
                    pollfd fds[2] = { { s, POLLIN, 0 }, { release[0], POLLIN, 0 } };
                    if (::poll(fds, 2, -1) < 0)
                        break;
                    if (fds[1].revents)
                        ::_exit(0);
                    const ssize_t n = ::read(s, buffer, sizeof buffer);
                    if (n > 0 && !told) {
                        say('d');
                        told = true;
                    }
                    if (n <= 0) {
                        say('e');
                        break;
                    }
                }
            } else if (kind == Kind::UdpFlood) {
                say('c');
                ::fcntl(release[0], F_SETFL, O_NONBLOCK);
                const time_t end = ::time(nullptr) + kFloodSeconds;
                for (long n = 1;; ++n) {
                    // A full receive buffer refuses nothing: the flood goes on.
                    (void)::sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    if (n % kFloodPerMs != 0)
                        continue;
                    const timespec pause { 0, 1000000 };
                    ::nanosleep(&pause, nullptr);
                    char c;
                    if (::read(release[0], &c, 1) == 0 || ::time(nullptr) > end)
                        ::_exit(0);
                }
            } else {
                if (::sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != ssize_t(size)) {
                    say('x');
                    ::_exit(1);
                }
                say('c');
            }
            char c;
            (void)!::read(release[0], &c, 1); // until the test lets go
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        if (pid_ < 0) {
            ::close(report[0]);
            ::close(release[1]);
            pid_ = -1;
            return false;
        }
        report_ = report[0];
        release_ = release[1];
        ::fcntl(report_, F_SETFL, O_NONBLOCK);
        return true;
    }

    // What the child reported so far, without waiting.
    const std::string& reports()
    {
        char buffer[16];
        ssize_t n;
        while (report_ >= 0 && (n = ::read(report_, buffer, sizeof buffer)) > 0)
            seen_.append(buffer, size_t(n));
        return seen_;
    }
    bool reported(char c) { return reports().find(c) != std::string::npos; }
    // Waits, without running any event loop, for the first report; false after 10 s.
    bool waitReport()
    {
        pollfd p { report_, POLLIN, 0 };
        return report_ >= 0 && (!reports().empty() || (::poll(&p, 1, 10000) == 1 && !reports().empty()));
    }

    // Waits, without running any event loop, until the child reported c (or a failure); false
    // after 10 s.
    bool waitFor(char c)
    {
        for (int i = 0; i < 1000 && report_ >= 0; ++i) {
            if (reported(c) || reported('x'))
                return reported(c);
            pollfd p { report_, POLLIN, 0 };
            ::poll(&p, 1, 10);
        }
        return reported(c);
    }

    // Lets the child close its socket and end; waits for it.
    void finish()
    {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                ::usleep(10000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        if (report_ >= 0)
            ::close(report_);
        report_ = -1;
        seen_.clear();
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int release_ = -1;
    std::string seen_;
};

} // namespace testsupport
