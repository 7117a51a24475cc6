#pragma once
// What the SIP end-to-end tests of the controller share: a network namespace of their own (so
// that the controller finds a usable interface and nothing leaves the machine), a JACK server
// with the dummy driver, kamailio as registrar and proxy, baresip, the controller peer program
// and what each of them received.

#include "audio/tonecheck.h"
#include "controller/callstate.h"
#include "controller/netns.h"
#include "engine/sip/kamailio.h"
#include "platform/testpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sipinterop
{

constexpr int kRate = 48000; // [Hz] of the JACK server
// The namespace's one interface; kamailio listens on the namespace's loopback.
constexpr const char* kAddress = "10.77.0.1";

// Runs the named test of this program inside a fresh namespace with one veth pair (the
// controller skips loopback interfaces) and a default route over it; its exit code. A reason
// in skip, and 0, when namespaces cannot be made here.
inline int runInNamespace(const std::string& test, int limitSec, std::string& skip)
{
    testns::NetNs ns("sip");
    if (ns.name().empty()) {
        skip = "needs root for a network namespace";
        return 0;
    }
    if (ns.ip({ "link", "add", "va", "type", "veth", "peer", "name", "vb" }) != 0
        || ns.ip({ "addr", "add", std::string(kAddress) + "/24", "dev", "va" }) != 0
        || ns.ip({ "link", "set", "va", "up" }) != 0 || ns.ip({ "link", "set", "vb", "up" }) != 0
        || ns.ip({ "route", "add", "default", "dev", "va" }) != 0)
        return -1;
    return ns.runSelf(test, limitSec);
}

// Outside the namespace: makes one, runs the current test again inside it and ends the test
// with that result. Inside: nothing.
#define SIP_TEST_IN_NAMESPACE(limitSec)                                                                               \
    do {                                                                                                              \
        if (!testns::inChild()) {                                                                                     \
            const auto* info_ = ::testing::UnitTest::GetInstance()->current_test_info();                              \
            std::string skip_;                                                                                        \
            const int rc_ = sipinterop::runInNamespace(                                                               \
                std::string(info_->test_suite_name()) + "." + info_->name(), limitSec, skip_);                        \
            if (!skip_.empty())                                                                                       \
                GTEST_SKIP() << skip_;                                                                                \
            EXPECT_EQ(rc_, 0);                                                                                        \
            return;                                                                                                   \
        }                                                                                                             \
    } while (0)

// A directory of the test's own, removed with everything in it at the end of the scope.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const std::string& tag)
        : path((std::filesystem::temp_directory_path() / ("brenva-" + tag + "-" + std::to_string(getpid()))).string())
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline std::string readText(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A JACK server with the dummy driver under a name of its own.
class JackServer
{
public:
    bool start(const std::string& dir, const std::string& tag = "s")
    {
        name_ = "brenva-" + tag + std::to_string(getpid());
        setenv("JACK_NO_START_SERVER", "1", 1);
        // JACK allows only a few servers on a machine at once ("Too many servers already
        // active"): a server that gave up is started again while others end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        while (std::chrono::steady_clock::now() < until) {
            if (!server_.start(
                    { "jackd", "-n", name_, "-r", "-d", "dummy", "-r", std::to_string(kRate), "-p", "1024" },
                    dir + "/jackd.log", 60))
                return false;
            if (testpeer::waitFor([&] { return !server_.running() || run("jack_lsp") == 0; }, 10000)
                && server_.running())
                return true;
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }
    // A shell command with this server as the default one; its exit code.
    int run(const std::string& command)
    {
        return testpeer::run({ "env", "JACK_DEFAULT_SERVER=" + name_, "sh", "-c", command }, 5);
    }
    const std::string& name() const { return name_; }
    void stop() { server_.stop(); }

private:
    std::string name_;
    testpeer::Peer server_;
};

// The samples of a 16-bit PCM WAV file (first channel) and its rate.
inline std::vector<double> readWav(const std::string& path, int& rate)
{
    std::vector<double> out;
    rate = 0;
    std::ifstream f(path, std::ios::binary);
    char riff[12];
    if (!f.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0)
        return out;
    int channels = 1;
    char id[4];
    uint32_t size = 0;
    while (f.read(id, 4) && f.read(reinterpret_cast<char*>(&size), 4)) {
        if (std::memcmp(id, "fmt ", 4) == 0) {
            std::vector<char> fmt(size);
            f.read(fmt.data(), size);
            channels = static_cast<uint8_t>(fmt[2]);
            std::memcpy(&rate, fmt.data() + 4, 4);
        } else if (std::memcmp(id, "data", 4) == 0) {
            // A writer that was not closed leaves the size open: take what is there.
            const std::string rest(std::istreambuf_iterator<char>(f), {});
            const size_t bytes = size == 0 || size > rest.size() ? rest.size() : size;
            std::vector<int16_t> s(bytes / 2);
            std::memcpy(s.data(), rest.data(), s.size() * 2);
            for (size_t k = 0; k + static_cast<size_t>(channels) <= s.size(); k += static_cast<size_t>(channels))
                out.push_back(s[k] / 32768.0);
            break;
        } else {
            f.seekg(size, std::ios::cur);
        }
    }
    return out;
}

// baresip, headless, with a sine source and its decoded audio dumped to a WAV file.
class Baresip
{
public:
    // account: the line of the accounts file; extra: further arguments (-e commands).
    bool start(const std::string& dir, int sipPort, double toneHz, const std::string& account,
        const std::vector<std::string>& extra, int limitSec)
    {
        dir_ = dir + "/baresip";
        std::filesystem::create_directories(dir_);
        const int rtp = free_port_block("127.0.0.1", 16);
        std::ofstream(dir_ + "/config") << "poll_method\tepoll\nsip_listen\t" << kAddress << ":" << sipPort
                                        << "\naudio_source\tausine," << static_cast<int>(toneHz)
                                        << "\nausrc_srate\t48000\nausrc_channels\t2\nauplay_srate\t48000\n"
                                           "auplay_channels\t2\naudio_alert\tnone\nrtp_ports\t"
                                        << rtp << "-" << rtp + 15
                                        << "\nmodule_path\t/usr/lib/baresip/modules\nmodule\tg711.so\n"
                                           "module\tg722.so\nmodule\tl16.so\nmodule\topus.so\nmodule\tausine.so\n"
                                           "module\tsndfile.so\nmodule_app\taccount.so\nmodule_app\tmenu.so\n"
                                           "snd_path\t"
                                        << dir_ << "\n";
        std::ofstream(dir_ + "/accounts") << account << "\n";
        std::vector<std::string> argv = { "baresip", "-n", kAddress, "-f", dir_, "-t", std::to_string(limitSec) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        return peer_.start(argv, dir_ + "/baresip.log", limitSec + 5);
    }
    std::string log() const { return readText(dir_ + "/baresip.log"); }
    // What baresip decoded from us, and its rate.
    std::vector<double> received(int& rate) const
    {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().string().ends_with("-dec.wav"))
                return readWav(e.path().string(), rate);
        rate = 0;
        return {};
    }
    bool running() { return peer_.running(); }
    void stop() { peer_.stop(); }

private:
    std::string dir_;
    testpeer::Peer peer_;
};

// The tone found in the last part of a recording: amplitude and largest deviation from it.
inline ToneFit lastTone(const std::vector<double>& x, int rate, double hz, double seconds)
{
    const size_t n = std::min(x.size(), static_cast<size_t>(seconds * rate));
    return fitTone(std::vector<double>(x.end() - static_cast<long>(n), x.end()), hz, rate);
}

// Consecutive repeats removed: the path of a value through its changes.
inline std::vector<int> changes(const std::vector<int>& v)
{
    std::vector<int> out;
    for (int x : v)
        if (out.empty() || out.back() != x)
            out.push_back(x);
    return out;
}

// One controller peer program and what it printed.
class ControllerPeer
{
public:
    bool start(const std::string& dir, const std::string& name, const std::vector<std::string>& args, int limitSec)
    {
        out_ = dir + "/" + name + ".out";
        std::vector<std::string> argv = { peerProgram() };
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), { "--log", dir + "/" + name + ".log" });
        return peer_.start(argv, out_, limitSec);
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(readText(out_));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // A line that is `line` or begins with it and a blank.
    bool printed(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line || l.rfind(line + " ", 0) == 0)
                return true;
        return false;
    }
    bool ended() { return !peer_.running(); }
    void stop() { peer_.stop(); }
    // ConnectState values in the order reported.
    std::vector<int> states() const { return numbers("state "); }
    // UpdateCall codes in order, without the repeated ringing and countdown codes.
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (int c : numbers("call "))
            if (c != CallIncomingRinging && c != CallOutgoingRinging && c != CallRegistrationCountdown)
                out.push_back(c);
        return out;
    }
    // How often code c was reported.
    int count(int c) const
    {
        const std::vector<int> all = numbers("call ");
        return static_cast<int>(std::count(all.begin(), all.end(), c));
    }
    // The caller text of the first code c.
    std::string text(int c) const
    {
        const std::string head = "call " + std::to_string(c);
        for (const std::string& l : lines())
            if (l.rfind(head + " ", 0) == 0)
                return l.substr(head.size() + 1);
            else if (l == head)
                return std::string();
        return "(none)";
    }
    // The analysis printed while the call was up.
    std::map<std::string, double> callResult() const
    {
        std::map<std::string, double> r;
        bool after = false;
        for (const std::string& l : lines()) {
            if (l == "sip result")
                after = true;
            else if (after && l.rfind("result ", 0) == 0) {
                std::istringstream in(l.substr(7));
                for (std::string kv; in >> kv;)
                    if (const size_t eq = kv.find('='); eq != std::string::npos)
                        r[kv.substr(0, eq)] = std::stod(kv.substr(eq + 1));
                break;
            }
        }
        return r;
    }
    // One value of that analysis (freq [Hz], level...); -1 when there was none.
    double heard(const std::string& what) const
    {
        const auto r = callResult();
        return r.count(what) ? r.at(what) : -1.0;
    }
    std::string output() const { return readText(out_); }

private:
    static std::string peerProgram()
    {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "controllerpeer").string();
    }
    std::vector<int> numbers(const std::string& head) const
    {
        std::vector<int> out;
        for (const std::string& l : lines())
            if (l.rfind(head, 0) == 0)
                out.push_back(std::atoi(l.c_str() + head.size()));
        return out;
    }
    std::string out_;
    testpeer::Peer peer_;
};

} // namespace sipinterop
