#pragma once
// What the end-to-end tests and benchmarks need to run controllers in processes of their own
// (tests/controller/controllerpeer.cpp): a JACK server with the dummy driver under a unique
// name, a peer process with its output in files, the parsing of its output lines, free ports,
// and the tone analysis the peer uses. No test framework here: benchmarks include it too.
//
//   WorkDir dir("mytest");                      // logs of every process, kept on request
//   JackServer jack;  jack.start(dir);           // room for two peers
//   Peer a(dir, "a", jack, 0), b(dir, "b", jack, 1);
//   a.start({"--dest", ":5004", "--tone", "700", "--live"});  a.waitForLine("connect", 10000);
//   b.start({"--dest", "127.0.0.1:5004", "--tone", "1100", "--live"});
//   a.waitForState(10, 8000);  ...  a.terminate(); b.terminate(); a.wait(10000); b.wait(10000);
//   PeerOutput o = a.output();                   // states, UpdateCall codes, the tone heard

#include "platform/testpeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace peerharness
{

// ---- tone analysis ----------------------------------------------------------------------

inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1;
            for (size_t k = 0; k < len / 2; ++k, z *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest frequency of x [Hz]; x.size() a power of two (Hann window, the peak bin
// refined on the log spectrum). 0 for too short a block.
inline double dominantFrequency(const std::vector<double>& x, double rate)
{
    const size_t n = x.size();
    if (n < 1024 || (n & (n - 1)) != 0)
        return 0;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fft(a);
    size_t best = 1;
    for (size_t k = 2; k < n / 2 - 1; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    const double l = std::log(std::abs(a[best - 1]) + 1e-12), c = std::log(std::abs(a[best]) + 1e-12),
                 r = std::log(std::abs(a[best + 1]) + 1e-12);
    const double d = l - 2 * c + r;
    const double offset = d < 0 ? 0.5 * (l - r) / d : 0;
    return (double(best) + offset) * rate / double(n);
}

// Amplitude of the sine of frequency hz that fits x best (least squares).
inline double fittedAmplitude(const std::vector<double>& x, double hz, double rate)
{
    const double w = 2 * M_PI * hz / rate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double c = std::cos(w * double(n)), s = std::sin(w * double(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    if (det <= 0)
        return 0;
    return std::hypot((xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det);
}

// The tone's amplitude as most of the window holds it: the median of 20 ms block fits. A
// receiver starved of CPU on a busy machine skips or repeats a block now and then; a fit over the
// whole window reads those phase jumps as a lower level, the median does not.
inline double blockAmplitude(const std::vector<double>& x, double hz, double rate)
{
    const size_t block = static_cast<size_t>(rate / 50);
    std::vector<double> fits;
    for (size_t at = 0; block > 0 && at + block <= x.size(); at += block)
        fits.push_back(
            fittedAmplitude(std::vector<double>(x.begin() + long(at), x.begin() + long(at + block)), hz, rate));
    if (fits.empty())
        return fittedAmplitude(x, hz, rate);
    std::nth_element(fits.begin(), fits.begin() + long(fits.size() / 2), fits.end());
    return fits[fits.size() / 2];
}

// ---- files, names and ports -------------------------------------------------------------

inline std::string readFile(const std::string& path)
{
    return testsupport::readFile(path);
}

// A fresh directory for one test's files; removed at the end unless keep() was called (a
// failing test keeps its logs for the reader).
class WorkDir
{
public:
    explicit WorkDir(const std::string& tag)
    {
        std::string t = (std::filesystem::temp_directory_path() / ("brenva-" + tag + "-XXXXXX")).string();
        if (!mkdtemp(t.data()))
            return;
        path_ = t;
        // icecast2 runs as its own user and must reach its log directory below this one.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms(0755), ec);
    }
    ~WorkDir()
    {
        std::error_code ec;
        if (!keep_ && !path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

// A name no other test process uses at the same time (JACK servers, mounts).
inline std::string uniqueName(const std::string& tag)
{
    static std::atomic<int> counter { 0 };
    return "brenva-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

inline bool udpPortFree(int port)
{
    return !testsupport::portInUse("127.0.0.1", port);
}

// A port on 127.0.0.1 that was free a moment ago (type SOCK_DGRAM or SOCK_STREAM); 0 on error.
// A UDP port starts a block of 16 free ports that no other call of this process handed out:
// a controller hunts for its own socket from the port it sends to upwards in steps of 4, and
// one at the port above may take the video.
inline int freePort(int type)
{
    static std::mutex lock;
    static std::vector<int> given;
    std::lock_guard<std::mutex> hold(lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = testsupport::freePort(type);
        if (port <= 0)
            return 0;
        if (type != SOCK_DGRAM)
            return port;
        if (port % 2 != 0 || port > 65535 - 16)
            continue;
        bool fits = std::none_of(given.begin(), given.end(), [&](int g) { return std::abs(g - port) < 16; });
        for (int k = 0; fits && k < 16; ++k)
            fits = udpPortFree(port + k);
        if (fits) {
            given.push_back(port);
            return port;
        }
    }
    return 0;
}

// ---- processes ----------------------------------------------------------------------------

// A process in its own group under timeout(1), stdout and stderr to their own files, stopped by
// its pid: TERM to the group, KILL after a grace time.
class Process : public testsupport::ChildProcess
{
public:
    bool start(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath, int limitSec,
        const std::vector<std::string>& env = {})
    {
        Launch l;
        l.outPath = outPath;
        l.errPath = errPath;
        l.limitSec = limitSec;
        l.env = env;
        return launch(std::move(argv), l);
    }

    // Waits up to ms for the end; then stops it. Its exit code, or -1 when it had to be stopped.
    int wait(int ms)
    {
        const int code = waitExit(ms);
        if (code < 0)
            stop();
        return code;
    }

    void terminate() { signalGroup(SIGTERM); }
    std::string output() const { return log(); }
    int exitCode() const { return exitStatus(); }
};

// ---- JACK ---------------------------------------------------------------------------------

// jackd with the dummy driver under a unique name, no realtime; ready once jack_lsp answers.
// JACK keeps few servers at once on a machine (8, and a shared table of its memory segments).
// A server that finds no free place ends at once (other tests hold them all on a busy machine):
// it is started again a moment later, until one frees or upWithinMs has passed. A server that
// runs but does not answer is given up after a while and tried again as well. A few peers share
// a server, each with two of its system ports (see Peer); the peers take turns to open their
// clients (see controllerpeer).
class JackServer
{
public:
    // upWithinMs bounds the whole start, so that a test's own limit leaves room for the rest.
    bool start(const WorkDir& dir, int periodFrames = 1024, int rate = 48000, int peers = 2, int limitSec = 120,
        int upWithinMs = 60000)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(upWithinMs);
        const auto left = [&] {
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        };
        for (int attempt = 0; left() > 0; ++attempt) {
            name_ = uniqueName("jack");
            const std::string log = dir.file(name_ + ".log");
            if (!process_.start({ "jackd", "-n", name_, "-r", "-d", "dummy", "-r", std::to_string(rate), "-p",
                                    std::to_string(periodFrames), "-C", std::to_string(2 * peers), "-P",
                                    std::to_string(2 * peers) },
                    log, log, limitSec))
                return false;
            // Generous while it runs: with many servers and builds beside it, a server and its
            // first client can take many seconds to come up.
            const bool answered = testpeer::waitFor(
                [&] {
                    return !process_.running()
                        || testpeer::run(
                               { "env", "JACK_DEFAULT_SERVER=" + name_, "JACK_NO_START_SERVER=1", "jack_lsp" }, 10)
                        == 0;
                },
                std::max(0, std::min(20000, left())));
            if (answered && process_.running())
                return true;
            process_.stop(testsupport::kJackGraceMs);
            testpeer::waitFor([] { return false; }, std::max(0, std::min(500 * std::min(attempt + 1, 4), left())));
        }
        return false;
    }
    void stop() { process_.stop(testsupport::kJackGraceMs); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Process process_;
};

// ---- the controller peer ----------------------------------------------------------------

// What a peer printed (see controllerpeer.cpp).
struct PeerOutput {
    bool ready = false;
    bool connected = false; // "connect ok"
    std::string connectError, micError;
    bool micOn = false;
    std::vector<int> states; // ConnectState values in order
    std::vector<std::pair<int, std::string>> calls; // UpdateCall codes and texts in order
    bool haveResult = false;
    double freq = 0, level = 0, own = 0, second = 0, rms = 0; // [Hz], amplitudes
    double block = 0; // amplitude most 20 ms blocks hold (phase jumps between them do not count)
    int xruns = 0; // cycles its JACK server missed, as the server told the tone client
    // The "window" lines: the tone while streaming, in the fields above.
    struct Tone {
        double freq = 0, level = 0, own = 0, second = 0, rms = 0, block = 0;
    };
    std::vector<Tone> windows;
    bool ended = false;

    // The tone fields as a window gave them.
    void take(const Tone& t)
    {
        haveResult = true;
        freq = t.freq;
        level = t.level;
        own = t.own;
        second = t.second;
        rms = t.rms;
        block = t.block;
    }

    bool reached(int state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
    bool hasCall(int code) const
    {
        return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.first == code; });
    }
    std::string callText(int code) const
    {
        for (const auto& c : calls)
            if (c.first == code)
                return c.second;
        return {};
    }
    std::vector<int> callCodes() const
    {
        std::vector<int> v;
        for (const auto& c : calls)
            v.push_back(c.first);
        return v;
    }
};

inline PeerOutput parsePeerOutput(const std::string& text)
{
    PeerOutput o;
    std::istringstream in(text);
    std::string line;
    auto rest = [&](size_t from) { return line.size() > from ? line.substr(from) : std::string(); };
    while (std::getline(in, line)) {
        if (line == "ready") {
            o.ready = true;
        } else if (line.rfind("state ", 0) == 0) {
            o.states.push_back(std::atoi(line.c_str() + 6));
        } else if (line.rfind("call ", 0) == 0) {
            const size_t space = line.find(' ', 5);
            o.calls.emplace_back(std::atoi(line.c_str() + 5), space == std::string::npos ? "" : rest(space + 1));
        } else if (line == "connect ok") {
            o.connected = true;
        } else if (line.rfind("connect error", 0) == 0) {
            o.connectError = rest(14);
        } else if (line == "mic ok") {
            o.micOn = true;
        } else if (line.rfind("mic error", 0) == 0) {
            o.micError = rest(10);
        } else if (line.rfind("result ", 0) == 0) {
            size_t samples = 0;
            const int got = std::sscanf(line.c_str(),
                "result freq=%lf level=%lf own=%lf second=%lf rms=%lf samples=%zu block=%lf", &o.freq, &o.level, &o.own,
                &o.second, &o.rms, &samples, &o.block);
            o.haveResult = got >= 5;
            if (got < 7)
                o.block = o.level;
        } else if (line.rfind("window ", 0) == 0) {
            PeerOutput::Tone t;
            size_t samples = 0;
            if (std::sscanf(line.c_str(), "window freq=%lf level=%lf own=%lf second=%lf rms=%lf samples=%zu block=%lf",
                    &t.freq, &t.level, &t.own, &t.second, &t.rms, &samples, &t.block)
                == 7)
                o.windows.push_back(t);
        } else if (line.rfind("xruns ", 0) == 0) {
            o.xruns = std::atoi(line.c_str() + 6);
        } else if (line == "end") {
            o.ended = true;
        }
    }
    return o;
}

// The peer program, built beside the tests (CONTROLLER_PEER is set by their CMake lines).
inline std::string peerProgram()
{
#ifdef CONTROLLER_PEER
    return CONTROLLER_PEER;
#else
    return "controllerpeer";
#endif
}

// One controller peer; slot k of its JACK server gives it system ports 2k+1 and 2k+2. Its
// options are those of controllerpeer.
class Peer
{
public:
    Peer(const WorkDir& dir, std::string name, const JackServer& jack, int slot)
        : dir_(dir)
        , name_(std::move(name))
        , jack_(jack)
        , slot_(slot)
    {
    }

    bool start(std::vector<std::string> options, int limitSec = 30)
    {
        options.insert(options.begin(),
            { peerProgram(), "--jack", jack_.name(), "--ports", std::to_string(2 * slot_), "--log",
                dir_.file(name_ + ".lib.log") });
        return process_.start(options, dir_.file(name_ + ".out"), dir_.file(name_ + ".err"), limitSec);
    }

    // Waits until a line of the output starts with prefix (false when time ran out).
    bool waitForLine(const std::string& prefix, int ms)
    {
        return testpeer::waitFor(
            [&] {
                const std::string text = "\n" + process_.output();
                return text.find("\n" + prefix) != std::string::npos;
            },
            ms);
    }

    bool waitForState(int state, int ms) { return waitForLine("state " + std::to_string(state), ms); }

    // Asks it to end: it prints its result and closes. Peers that listen to each other are
    // asked together, then waited for: one that ends early leaves the other a silent tail.
    void terminate() { process_.terminate(); }
    // Asks it to end and waits; kills it after ms. Its exit code, or -1.
    int finish(int ms = 8000)
    {
        process_.terminate();
        return process_.wait(ms);
    }
    int wait(int ms) { return process_.wait(ms); }

    PeerOutput output() const { return parsePeerOutput(process_.output()); }
    // Everything the peer printed, for a failure message.
    std::string transcript() const { return name_ + " (" + dir_.file(name_ + ".*") + "):\n" + process_.output(); }

private:
    const WorkDir& dir_;
    std::string name_;
    const JackServer& jack_;
    int slot_;
    Process process_;
};

} // namespace peerharness
