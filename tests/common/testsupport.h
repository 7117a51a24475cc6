#pragma once
// What the tests share for outside programs: a child process in its own process group with
// its output in a log file, stopped by its id; loopback ports that are free or taken; a
// temporary folder removed when the test program ends. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{

// A fresh folder "/tmp/<tag>XXXXXX" that servers dropping privileges can reach (0755),
// removed with everything in it when the test program ends (kept when BRENVA_KEEP_TEST_FILES
// is set, for a look after a failure). Empty when none can be made.
// jackd killed before it has left its server slot keeps that slot until the machine restarts;
// a machine has eight, so jackd gets time to go by itself.
constexpr int kJackGraceMs = 10000;

inline std::string tempDir(const std::string& tag)
{
    struct Made {
        std::vector<std::string> dirs;
        ~Made()
        {
            if (std::getenv("BRENVA_KEEP_TEST_FILES"))
                return;
            std::error_code ec;
            for (const auto& d : dirs)
                std::filesystem::remove_all(d, ec);
        }
    };
    static Made made;
    std::string pattern = "/tmp/" + tag + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    chmod(pattern.c_str(), 0755);
    made.dirs.push_back(pattern);
    return pattern;
}

// True while something holds port on ip (binding it ourselves fails). TCP ports in TIME_WAIT
// count as free.
inline bool portInUse(const char* ip, int port, int type = SOCK_DGRAM)
{
    const int s = socket(AF_INET, type, 0);
    if (s < 0)
        return false;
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

// True while a socket of this namespace is bound to port on ip or on every address (for TCP: a
// listening one), as the kernel lists them. Unlike portInUse it binds nothing: a probe holding
// the port for a moment makes the peer that binds it just then fail ("Address already in use").
inline bool portHeld(const char* ip, int port, int type = SOCK_DGRAM)
{
    in_addr v4 {};
    if (inet_pton(AF_INET, ip, &v4) != 1)
        return false;
    in6_addr mapped {};
    inet_pton(AF_INET6, ("::ffff:" + std::string(ip)).c_str(), &mapped);
    // Each 32-bit word of an address is printed as the number its bytes make in memory.
    const auto sameWords = [](const std::string& hex, const uint32_t* words, int n) {
        for (int i = 0; i < n; ++i)
            if (uint32_t(std::stoul(hex.substr(size_t(i) * 8, 8), nullptr, 16)) != words[i])
                return false;
        return true;
    };
    const uint32_t any[4] = {};
    const bool anyWanted = v4.s_addr == INADDR_ANY;
    const bool tcp = type == SOCK_STREAM;
    for (const char* file : { tcp ? "/proc/net/tcp" : "/proc/net/udp", tcp ? "/proc/net/tcp6" : "/proc/net/udp6" }) {
        std::ifstream table(file);
        std::string line;
        std::getline(table, line); // column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state))
                continue;
            const size_t colon = local.find(':');
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            if (tcp && state != "0A") // listening
                continue;
            const std::string address = local.substr(0, colon);
            const int words = int(address.size() / 8);
            if (anyWanted || sameWords(address, any, words)
                || (words == 1 ? sameWords(address, &v4.s_addr, 1)
                               : sameWords(address, reinterpret_cast<const uint32_t*>(mapped.s6_addr), 4)))
                return true;
        }
    }
    return false;
}

// Waits up to timeoutMs until somebody holds the port.
inline bool waitPort(const char* ip, int port, int timeoutMs, int type = SOCK_DGRAM)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (portHeld(ip, port, type))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A port below the kernel's ephemeral range whose span neighbours are free for the given types
// (SOCK_DGRAM, SOCK_STREAM or 0 for both); 0 when none is found. Below that range, no connection
// or port-0 bind of a test running beside us can be handed the port between our pick and the
// peer's bind. even: an even port, as an RTP port with its RTCP port above it.
inline int freePortBelowEphemeral(const char* ip, int span, int type, bool even = false)
{
    int low = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1)
            low = 32768;
        std::fclose(f);
    }
    static std::mt19937 pick(std::random_device {}() ^ static_cast<unsigned>(getpid()));
    const int first = 10000, last = low - span - 1;
    for (int attempt = 0; last > first && attempt < 200; ++attempt) {
        int port = std::uniform_int_distribution<int>(first, last)(pick);
        if (even)
            port &= ~1;
        bool free = true;
        for (int k = 0; k < span && free; ++k)
            free = (type == SOCK_STREAM || !portInUse(ip, port + k, SOCK_DGRAM))
                && (type == SOCK_DGRAM || !portInUse(ip, port + k, SOCK_STREAM));
        if (free)
            return port;
    }
    return 0;
}

// A port nobody uses right now on ip (type SOCK_STREAM or SOCK_DGRAM); 0 when none is found.
// With pair, an even port whose neighbour above is free too (RTP and RTCP).
inline int freePort(int type, bool pair = false, const char* ip = "127.0.0.1")
{
    if (const int port = freePortBelowEphemeral(ip, pair ? 2 : 1, type, pair))
        return port;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, type, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t len = sizeof a;
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        close(fd);
        if (!ok)
            continue;
        const int port = ntohs(a.sin_port);
        if (!pair)
            return port;
        const int rtp = port & ~1;
        if (!portInUse(ip, rtp, type) && !portInUse(ip, rtp + 1, type))
            return rtp;
    }
    return 0;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An outside program in a process group of its own: standard input from /dev/null, output and
// errors into a log file. Stopped (TERM to the group, KILL after a grace time) when the object
// goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] (looked up on PATH). limitSec > 0 bounds it by timeout(1); append keeps
    // what the log file already holds.
    bool start(std::vector<std::string> argv, const std::string& logPath, int limitSec = 0, bool append = false)
    {
        Launch l;
        l.outPath = logPath;
        l.limitSec = limitSec;
        l.appendOut = append;
        return launch(std::move(argv), l);
    }

    // The whole choice: errors to a file of their own (empty: with the output), environment
    // entries ("NAME=value") added for the program.
    struct Launch {
        std::string outPath, errPath;
        int limitSec = 0; // [s]; 0 unbounded
        // [s] timeout(1) waits after its TERM before it kills. A TERM that stop() sends reaches
        // timeout(1) too: shorter than stop()'s grace, it would kill jackd in the middle of
        // leaving its server slot (see kJackGraceMs).
        int killAfterSec = kJackGraceMs / 1000 + 2;
        bool appendOut = false;
        std::vector<std::string> env;
    };
    bool launch(std::vector<std::string> argv, const Launch& l)
    {
        stop();
        if (argv.empty())
            return false;
        if (l.limitSec > 0)
            argv.insert(argv.begin(), { "timeout", "-k", std::to_string(l.killAfterSec), std::to_string(l.limitSec) });
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        log_ = l.outPath;
        exitStatus_ = -1;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            for (const std::string& e : l.env)
                putenv(const_cast<char*>(e.c_str()));
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(l.outPath.empty() ? "/dev/null" : l.outPath.c_str(),
                O_WRONLY | O_CREAT | (l.appendOut ? O_APPEND : O_TRUNC), 0644);
            const int err = l.errPath.empty() ? out : open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ < 0)
            pid_ = -1;
        return pid_ > 0;
    }

    // A signal to the program's whole group.
    void signalGroup(int sig)
    {
        if (pid_ > 0)
            kill(-pid_, sig);
    }

    // False once the program has ended (its exit status is then kept).
    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }

    // Waits up to timeoutMs for the program to end by itself: its exit status, or -1 while it
    // still runs.
    int waitExit(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running()) {
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitStatus_;
    }

    void stop(int graceMs = 3000)
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        if (waitExit(graceMs) < 0 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid() const { return pid_; }
    int exitStatus() const { return exitStatus_; } // -1 until it ended
    std::string log() const { return readFile(log_); }

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string log_;
};

} // namespace testsupport
