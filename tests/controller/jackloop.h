#pragma once
// A controller on the real engine whose RTP goes to its own port on loopback, with JACK audio:
// a dummy-driver server of the test's own and a JACK client of the test that plays a tone into
// the controller's capture ports and keeps what its playback ports give.

#include "common/jackclient.h"
#include "common/testsupport.h"
#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "platform/testpeer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jackloop
{

constexpr int kRate = 48000;
constexpr double kHz = 1000.0;
constexpr float kAmp = 0.25f;

inline quint16 freeUdpPort()
{
    if (const int p = testsupport::freePortBelowEphemeral("127.0.0.1", 1, SOCK_DGRAM))
        return static_cast<quint16>(p);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Waits with the event loop running: the controller's queued signals must be delivered.
inline bool waitFor(const std::function<bool()>& ready, int ms)
{
    return testpeer::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return ready();
        },
        ms);
}

// The test's own JACK client: a tone out while `tone` is set, and what comes in kept from the
// first loud sample on.
struct ToneClient {
    explicit ToneClient(std::string clientName, int seconds = 4, bool toneOn = true)
        : name(std::move(clientName))
        , kept(static_cast<size_t>(kRate * seconds))
        , tone(toneOn)
    {
    }
    std::string name;
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    double phase = 0;
    std::vector<float> kept;
    std::atomic<bool> tone;
    std::atomic<size_t> count { 0 };
    std::atomic<uint64_t> frames { 0 }; // the server's frames since this client started: stream time
    // Cycles the server missed, as it told this client, and how much was kept at each telling.
    std::atomic<int> xruns { 0 };
    std::mutex xrunLock;
    std::vector<size_t> xrunAt;
    std::vector<std::chrono::steady_clock::time_point> xrunTimes;

    static int xrun(void* arg)
    {
        auto* self = static_cast<ToneClient*>(arg);
        std::lock_guard<std::mutex> g(self->xrunLock);
        self->xrunAt.push_back(self->count.load(std::memory_order_acquire));
        self->xrunTimes.push_back(std::chrono::steady_clock::now());
        self->xruns.fetch_add(1);
        return 0;
    }
    std::vector<size_t> xrunPositions()
    {
        std::lock_guard<std::mutex> g(xrunLock);
        return xrunAt;
    }
    std::vector<std::chrono::steady_clock::time_point> xrunMoments()
    {
        std::lock_guard<std::mutex> g(xrunLock);
        return xrunTimes;
    }

    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<ToneClient*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self->out, n));
        const auto* i = static_cast<const float*>(jack_port_get_buffer(self->in, n));
        const double w = 2 * M_PI * kHz / kRate;
        const bool on = self->tone.load(std::memory_order_relaxed);
        for (jack_nframes_t f = 0; f < n; ++f) {
            o[f] = on ? static_cast<float>(kAmp * std::sin(self->phase)) : 0.0f;
            self->phase = std::fmod(self->phase + w, 2 * M_PI);
        }
        size_t have = self->count.load(std::memory_order_relaxed);
        for (jack_nframes_t f = 0; f < n && have < self->kept.size(); ++f)
            if (have > 0 || std::fabs(i[f]) > kAmp / 4)
                self->kept[have++] = i[f];
        self->count.store(have, std::memory_order_release);
        self->frames.fetch_add(n, std::memory_order_relaxed);
        return 0;
    }
    bool open(const std::string& server)
    {
        client = testsupport::openJackClient(name.c_str(), server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        jack_set_xrun_callback(client, xrun, this);
        return out && in && jack_activate(client) == 0;
    }
    // Connects the first ports of every other client (out_1 to our in, our out to in_1), the
    // server's own left alone, through this client's own connection (a jack_connect process for
    // each port takes seconds on a loaded machine). True once our input is fed by an out_1.
    bool wireFirstPorts()
    {
        auto endsWith = [](const std::string& s, const char* tail) {
            const size_t n = std::strlen(tail);
            return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
        };
        if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
            for (const char** p = ports; *p; ++p) {
                const std::string port = *p;
                if (port.rfind("system:", 0) == 0)
                    continue;
                if (endsWith(port, ":out_1"))
                    jack_connect(client, port.c_str(), jack_port_name(in));
                else if (endsWith(port, ":in_1"))
                    jack_connect(client, jack_port_name(out), port.c_str());
            }
            jack_free(ports);
        }
        bool fed = false;
        if (const char** from = jack_port_get_all_connections(client, in)) {
            for (const char** p = from; *p; ++p)
                fed = fed || endsWith(*p, ":out_1");
            jack_free(from);
        }
        return fed;
    }
    // The last `frames` kept samples.
    std::vector<double> tail(size_t frames) const
    {
        const size_t have = count.load(std::memory_order_acquire);
        const size_t from = have > frames ? have - frames : 0;
        return std::vector<double>(kept.begin() + static_cast<long>(from), kept.begin() + static_cast<long>(have));
    }
    ~ToneClient()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

// A fixture with a JACK dummy server of its own, named after the test program and its pid.
// An SC-RTP station with 24-bit PCM to 127.0.0.1:port, which it also binds.
// jitterMs: its fixed extra jitter buffer.
inline StationProfile loopStation(quint16 port, int jitterMs = 0)
{
    StationProfile p {};
    std::strcpy(p.name, "Loop");
    std::strcpy(p.user, "Default user");
    std::snprintf(p.server, sizeof p.server, "127.0.0.1:%u", port);
    p.protocol = 36;
    p.encoder = 4;
    p.mode = 2;
    p.sample_rate = kRate;
    p.bitrate = 128000;
    p.jitter = uint32_t(jitterMs);
    return p;
}

class JackLoopTest : public ::testing::Test
{
protected:
    explicit JackLoopTest(const char* prefix)
        : prefix_(prefix)
    {
    }
    void SetUp() override
    {
        setenv("JACK_NO_START_SERVER", "1", 1);
        // A name of its own for each test: a server just stopped may still hold the last one.
        static int counter = 0;
        name_ = prefix_ + std::to_string(getpid()) + "-" + std::to_string(++counter);
        log_ = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
        ASSERT_TRUE(
            server_.start({ "jackd", "-n", name_, "-r", "-d", "dummy", "-r", "48000", "-p", "1024" }, log_, 60));
        ASSERT_TRUE(testpeer::waitFor([&] { return jack({ "jack_lsp" }) == 0; }, 20000)) << "jackd did not come up";
    }
    void TearDown() override
    {
        server_.stop(testsupport::kJackGraceMs);
        std::filesystem::remove(log_);
    }
    int jack(std::vector<std::string> cmd)
    {
        cmd.insert(cmd.begin(), { "env", "JACK_DEFAULT_SERVER=" + name_ });
        return testpeer::run(cmd, 5);
    }

    // An SC-RTP station with 24-bit PCM to 127.0.0.1:port, started on the real engine with the
    // tone client as its audio and connected; port is where it sends and what it binds.
    void loopToSelf(CLiveLib& lib, ToneClient& tone, quint16 port, int jitterMs = 0)
    {
        StationProfile p = loopStation(port, jitterMs);
        lib.NewProfile(&p);
        lib.StartLivelib(0);
        ASSERT_TRUE(lib.engineRunning());
        pinToLoopback(lib);

        const QString server = QString::fromStdString(name_);
        const QString out = QString::fromStdString(tone.name + ":out");
        const QString in = QString::fromStdString(tone.name + ":in");
        QiraAudioDevice input, output;
        input.name = output.name = server;
        input.channels = { AudioChannel { 0, out }, AudioChannel { 1, out } };
        output.channels = { AudioChannel { 0, in }, AudioChannel { 1, in } };
        ASSERT_TRUE(tone.open(name_));
        lib.NewAudioIO(server, input, output, 0, 0, 0, GeneratorOff);
        QString error;
        ASSERT_TRUE(lib.StartAudio(error)) << error.toStdString();
        ASSERT_EQ(lib.Connect(true), QString());
        wireTone(tone);
    }

    // The controller's ports to the tone client's, whatever the names of the controller's.
    void wireTone(ToneClient& tone)
    {
        ASSERT_TRUE(testpeer::waitFor([&] { return tone.wireFirstPorts(); }, 30000)) << "no out_1 port to wire";
    }

    std::string prefix_, name_, log_;
    testpeer::Peer server_;
};

} // namespace jackloop
