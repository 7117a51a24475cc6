#pragma once
// A loopback peer in a child process, as another user (the test must run as root to be
// someone else) or as the test's own user. It connects over TCP or sends one UDP datagram,
// keeps its socket open until released, and reports on a pipe what happened: 'c' connected
// (or sent), 'd' data came back, 'e' the other side ended the connection, 'r' it reset its
// connection, 'x' a failure. TcpReset sends and resets at once (SO_LINGER {1, 0}), before a
// server that is not looking accepts; UdpFlood sends its datagram again and again, about
// kFloodPerMs a millisecond, until released (at most kFloodSeconds). UdpRotating sends it at the
// pace setRotation asks, from ever other ports: a fresh socket for each datagram, or a number of
// sockets in turn, opened at the start; it reports 's' for every kSentReport datagrams sent, and
// 'f' when it has sent as many as it was asked to (then it waits to be released).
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
#include <vector>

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
    enum class Kind { Tcp, Udp, TcpReset, UdpFlood, UdpRotating };
    static constexpr int kFloodSeconds = 60;
    static constexpr int kFloodPerMs = 10;
    static constexpr long kSentReport = 1000;
    static constexpr int kMaxRotation = 8192;

    // For UdpRotating: datagrams a second (0: as fast as it can), the sockets taken in turn (0: a
    // fresh one for each datagram, closed at once) and how many to send (0: until released).
    // Behind its pace by more than 100 ms (a busy computer), it does not make up for more.
    void setRotation(int perSecond, int sockets, long total = 0)
    {
        perSecond_ = perSecond;
        sockets_ = sockets < 0 ? 0 : (sockets > kMaxRotation ? kMaxRotation : sockets);
        total_ = total;
    }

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
        // The child allocates nothing: another thread of the test may hold the allocator's lock.
        rotation_.assign(kind == Kind::UdpRotating ? size_t(sockets_) : 0u, -1);
        int* const rotation = rotation_.data();
        const int sockets = kind == Kind::UdpRotating ? sockets_ : 0;
        const long perSecond = perSecond_;
        const long total = total_;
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
            } else if (kind == Kind::UdpRotating) {
                ::close(s);
                // From the source's address, on ports the kernel picks.
                sockaddr_in any = from;
                any.sin_port = 0;
                const auto fresh = [&] {
                    const int r = ::socket(AF_INET, SOCK_DGRAM, 0);
                    if (r >= 0 && source && ::bind(r, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                        ::close(r);
                        return -1;
                    }
                    return r;
                };
                for (int i = 0; i < sockets; ++i)
                    if ((rotation[i] = fresh()) < 0) {
                        say('x');
                        ::_exit(1);
                    }
                say('c');
                ::fcntl(release[0], F_SETFL, O_NONBLOCK);
                timespec start {};
                ::clock_gettime(CLOCK_MONOTONIC, &start);
                const long behindAtMost = perSecond / 10; // 100 ms
                long sent = 0, skipped = 0;
                for (long round = 1;; ++round) {
                    timespec now {};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    const long us = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000;
                    long due = perSecond > 0 ? us * perSecond / 1000000 - skipped : sent + 64;
                    if (perSecond > 0 && due - sent > behindAtMost) {
                        skipped += due - sent - behindAtMost;
                        due = sent + behindAtMost;
                    }
                    if (total > 0 && due > total)
                        due = total;
                    for (; sent < due; ++sent) {
                        const int r = sockets > 0 ? rotation[sent % sockets] : fresh();
                        (void)::sendto(r, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                        if (sockets == 0 && r >= 0)
                            ::close(r);
                        if ((sent + 1) % kSentReport == 0)
                            say('s');
                    }
                    if (total > 0 && sent == total) {
                        say('f');
                        ::fcntl(release[0], F_SETFL, 0); // its sockets held until released
                        break;
                    }
                    if (perSecond > 0) {
                        const timespec pause { 0, 200000 };
                        ::nanosleep(&pause, nullptr);
                    }
                    char c;
                    if ((perSecond > 0 || round % 64 == 0)
                        && (::read(release[0], &c, 1) == 0 || now.tv_sec - start.tv_sec > kFloodSeconds))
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
    // The datagrams a UdpRotating child has sent so far, to kSentReport.
    long sent()
    {
        long n = 0;
        for (char c : reports())
            n += c == 's' ? kSentReport : 0;
        return n;
    }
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
    int perSecond_ = 5000;
    int sockets_ = 0;
    long total_ = 0;
    std::vector<int> rotation_;
    int report_ = -1;
    int release_ = -1;
    std::string seen_;
};

} // namespace testsupport
