#pragma once
// What the SIP end-to-end tests of the controller share, beside the peer harness: a network
// namespace of their own (so that the controller finds a usable interface and nothing leaves
// the machine), kamailio as registrar and proxy, baresip, and what each side received.

#include "audio/tonecheck.h"
#include "controller/callstate.h"
#include "controller/netns.h"
#include "engine/sip/kamailio.h"
#include "platform/testpeer.h"
#include "tests/controller/keeponfailure.h"
#include "tests/controller/peerharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sipinterop
{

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
    if (!ns.addInterface(std::string(kAddress) + "/24"))
        return -1;
    return ns.runSelf(test, limitSec);
}

// Outside the namespace: makes one, runs the current test again inside it and ends the test
// with that result. Inside: nothing.
#define SIP_TEST_IN_NAMESPACE(limitSec)                                                                                \
    do {                                                                                                               \
        if (!testns::inChild()) {                                                                                      \
            const auto* info_ = ::testing::UnitTest::GetInstance()->current_test_info();                               \
            std::string skip_;                                                                                         \
            const int rc_ = sipinterop::runInNamespace(                                                                \
                std::string(info_->test_suite_name()) + "." + info_->name(), limitSec, skip_);                         \
            if (!skip_.empty())                                                                                        \
                GTEST_SKIP() << skip_;                                                                                 \
            EXPECT_EQ(rc_, 0);                                                                                         \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

inline std::string readText(const std::string& path)
{
    return peerharness::readFile(path);
}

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
        // baresip's sine source is paced by a timer of its own, which falls behind its clock
        // when the machine is busy: at a real-time priority it sends in time, as a studio
        // peer on a machine of its own would.
        if (realTimeAllowed())
            argv.insert(argv.begin(), { "chrt", "-f", "10" });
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
    static bool realTimeAllowed()
    {
        static const bool allowed = testpeer::run({ "chrt", "-f", "10", "true" }, 10) == 0;
        return allowed;
    }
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

// What a controller peer printed, with the SIP lines of its program.
struct SipPeerOutput : peerharness::PeerOutput {
    std::string text;
    double callFreq = -1, callLevel = -1; // "sip result": [Hz], amplitude; -1 when none came

    explicit SipPeerOutput(const peerharness::Peer& p)
        : PeerOutput(p.output())
        , text(p.transcript())
    {
        const size_t at = text.find("\nsip result ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at + 1, "sip result freq=%lf level=%lf", &callFreq, &callLevel);
    }
    // UpdateCall codes in order, without the repeats of ringing and registration countdown.
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (int c : callCodes())
            if (c != CallIncomingRinging && c != CallOutgoingRinging && c != CallRegistrationCountdown)
                out.push_back(c);
        return out;
    }
    int count(int code) const
    {
        const std::vector<int> all = callCodes();
        return static_cast<int>(std::count(all.begin(), all.end(), code));
    }
};

// A controller peer's options for a station registered at registrar as user (password
// "secret"), sending the given codec (G.722 unless told).
inline const std::vector<std::string> kStationG722 = { "--codec", "9", "--channels", "1", "--bitrate", "64000" };

inline std::vector<std::string> stationOptions(
    const std::string& registrar, const std::string& user, const std::vector<std::string>& codec = kStationG722)
{
    std::vector<std::string> o = { "--type", "34", "--rate", "48000", "--sip-server", registrar, "--sip-user", user,
        "--sip-password", "secret", "--display-name", user };
    o.insert(o.end(), codec.begin(), codec.end());
    return o;
}

// A work directory, a JACK server with room for two peers and kamailio as registrar and proxy.
struct SipScene {
    // maxExpires: the longest registration kamailio grants [s].
    explicit SipScene(const std::string& tag, int maxExpires = 3600)
        : dir(tag)
        , maxExpires(maxExpires)
    {
    }
    ::testing::AssertionResult start()
    {
        testns::announceFiles(dir.path());
        // Within half the time of a run inside the namespace: the call needs the rest.
        if (!jack.start(dir, 1024, 48000, 2, 120, 25000))
            return ::testing::AssertionFailure() << "jackd did not come up: no free JACK server place (other "
                                                    "programs held all of them) or no answer (see its logs)";
        if (!kam.start(false, false, maxExpires))
            return ::testing::AssertionFailure() << kam.log();
        registrar = "127.0.0.1:" + std::to_string(kam.port());
        return ::testing::AssertionSuccess();
    }
    // A controller peer's options for a station registered here as user that calls peerUser
    // (when it calls), then extra.
    std::vector<std::string> station(const std::string& user, const std::string& peerUser,
        const std::vector<std::string>& extra, const std::vector<std::string>& codec = kStationG722) const
    {
        std::vector<std::string> o = stationOptions(registrar, user, codec);
        o.insert(o.end(), { "--dest", peerUser + "@" + registrar });
        o.insert(o.end(), extra.begin(), extra.end());
        return o;
    }
    // Starts a station and waits until it is registered: kamailio answers a call to it with 404
    // before that.
    static ::testing::AssertionResult startRegistered(
        peerharness::Peer& p, const std::vector<std::string>& options, int limitSec)
    {
        if (!p.start(options, limitSec))
            return ::testing::AssertionFailure() << "did not start";
        if (!p.waitForState(ConnectSipReady, 8000))
            return ::testing::AssertionFailure() << p.transcript();
        return ::testing::AssertionSuccess();
    }
    peerharness::WorkDir dir;
    int maxExpires;
    KeepOnFailure keep { dir };
    peerharness::JackServer jack;
    Kamailio kam;
    std::string registrar;
};

} // namespace sipinterop
