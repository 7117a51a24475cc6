// The whole audio path through the real engine: a JACK server with the dummy driver (started
// here) and a small JACK client of the test that plays a tone into our capture port and keeps
// what our playback port gives. In between, the tone is encoded, sent as RTP to the
// connection's own port on loopback, received, decoded and played out.

#include "audio/tonecheck.h"
#include "controller/clivelib.h"
#include "platform/testpeer.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kRate = 48000;
constexpr double kHz = 1000.0;
constexpr float kAmp = 0.25f;

// The test's own JACK client: a tone out, and what comes in kept after the first loud sample.
struct ToneClient {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    double phase = 0;
    std::vector<float> kept = std::vector<float>(kRate * 4);
    std::atomic<size_t> count { 0 };

    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<ToneClient*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self->out, n));
        const auto* i = static_cast<const float*>(jack_port_get_buffer(self->in, n));
        const double w = 2 * M_PI * kHz / kRate;
        for (jack_nframes_t f = 0; f < n; ++f) {
            o[f] = static_cast<float>(kAmp * std::sin(self->phase));
            self->phase = std::fmod(self->phase + w, 2 * M_PI);
        }
        size_t have = self->count.load(std::memory_order_relaxed);
        for (jack_nframes_t f = 0; f < n && have < self->kept.size(); ++f)
            if (have > 0 || std::fabs(i[f]) > kAmp / 4)
                self->kept[have++] = i[f];
        self->count.store(have, std::memory_order_release);
        return 0;
    }
    bool open(const std::string& server)
    {
        jack_status_t status;
        client = jack_client_open("brenvatone", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
            &status, server.c_str());
        if (!client)
            return false;
        out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return out && in && jack_activate(client) == 0;
    }
    ~ToneClient()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

quint16 freeUdpPort()
{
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

bool waitFor(const std::function<bool()>& ready, int ms)
{
    return testpeer::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return ready();
        },
        ms);
}

class RtpAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("JACK_NO_START_SERVER", "1", 1);
        name_ = "brenva-r" + std::to_string(getpid());
        log_ = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
        ASSERT_TRUE(
            server_.start({ "jackd", "-n", name_, "-r", "-d", "dummy", "-r", "48000", "-p", "1024" }, log_, 60));
        ASSERT_TRUE(testpeer::waitFor([&] { return jack({ "jack_lsp" }) == 0; }, 8000)) << "jackd did not come up";
    }
    void TearDown() override
    {
        server_.stop();
        std::filesystem::remove(log_);
    }
    int jack(std::vector<std::string> cmd)
    {
        cmd.insert(cmd.begin(), { "env", "JACK_DEFAULT_SERVER=" + name_ });
        return testpeer::run(cmd, 5);
    }
    std::string name_, log_;
    testpeer::Peer server_;
};

TEST_F(RtpAudio, ToneGoesOutAsRtpAndComesBackThroughTheRealEngine)
{
    const quint16 port = freeUdpPort();
    CLiveLib lib; // the real engine
    StationProfile p {};
    std::strcpy(p.name, "Loop");
    std::strcpy(p.user, "Default user");
    std::snprintf(p.server, sizeof p.server, "127.0.0.1:%u", port);
    p.protocol = 36;
    p.encoder = 4;
    p.mode = 2;
    p.sample_rate = kRate;
    p.bitrate = 128000;
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    ASSERT_TRUE(lib.engineRunning());
    NetworkSelection& n = lib.network();
    n.ipv4Bind = QHostAddress(QHostAddress::LocalHost);
    n.ipv6Bind = QHostAddress(QHostAddress::LocalHostIPv6);
    n.ipv4Text = "127.0.0.1";
    n.ipv6Text.clear();
    n.ipv4List = { { QStringLiteral("lo"), n.ipv4Bind } };
    n.ipv6List.clear();

    const QString server = QString::fromStdString(name_);
    QiraAudioDevice in, out;
    in.name = out.name = server;
    in.channels = { AudioChannel { 0, QStringLiteral("brenvatone:out") }, AudioChannel { 1, QStringLiteral("brenvatone:out") } };
    out.channels = { AudioChannel { 0, QStringLiteral("brenvatone:in") }, AudioChannel { 1, QStringLiteral("brenvatone:in") } };
    ToneClient tone;
    ASSERT_TRUE(tone.open(name_));
    lib.NewAudioIO(server, in, out, 0, 0, 0, GeneratorOff);
    QString error;
    ASSERT_TRUE(lib.StartAudio(error)) << error.toStdString();

    // Sent to its own port: the socket is bound to the destination's port when that is free.
    ASSERT_EQ(lib.Connect(true), QString());
    ASSERT_EQ(lib.audioSockets().size(), 1);
    ASSERT_EQ(lib.audioSockets().first().socket->localPort(), port);
    lib.setMicOn(true);

    // Our ports to the tone client's, whatever the names of ours.
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            return jack({ "sh", "-c",
                       "for p in $(jack_lsp | grep -v -e '^system:' -e '^brenvatone:'); do case $p in *:out_1) "
                       "jack_connect $p brenvatone:in;; *:in_1) jack_connect brenvatone:out $p;; esac; done; "
                       "jack_lsp -c brenvatone:in | grep -q out_1" })
                == 0;
        },
        5000));

    ASSERT_TRUE(waitFor([&] { return tone.count.load() > size_t(kRate) * 2; }, 15000))
        << "kept " << tone.count.load() << " input state " << (lib.connectionRecord().state);
    const size_t have = tone.count.load(std::memory_order_acquire);
    // The last second: the jitter buffer has settled by then.
    std::vector<double> window(tone.kept.begin() + static_cast<long>(have - kRate), tone.kept.begin() + static_cast<long>(have));
    const ToneFit fit = fitTone(window, kHz, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.05);
    // A lost or repeated block, or a wrong frequency, leaves a residual near the amplitude.
    EXPECT_LT(fit.maxResidual, kAmp * 0.05);
    // The input light follows the stream: the talk time-out must not take it for a lost one.
    EXPECT_EQ(lib.connectionRecord().state & kLinkStateMask, InputReceiving);

    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
