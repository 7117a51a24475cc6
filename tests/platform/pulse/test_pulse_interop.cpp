// The shared-mode endpoint and the device watch against a real PulseAudio daemon with a null
// sink, started here with its own runtime folder and socket.

#include "audio/audiodevicenotifications.h"
#include "audio/tonecheck.h"
#include "platform/pulse/pulseendpoint.h"
#include "platform/testpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

using namespace brenva;

namespace
{

// Each test gets its own sound daemon, started by the fixture, and drives the endpoint listing,
// the duplex stream or the device notifications against it. In the audio test a sine goes out
// through render(), passes the null sink, returns from the sink's monitor into captured(), and is
// then fitted against the tone that was sent. The client's sample count is the hand-over point
// between the stream's callbacks and the test body. The remaining tests stop the daemon or change
// its sinks with pactl and poll, with a time limit, until the effect shows.
constexpr int kRate = 48000;
constexpr double kTone = 1000.0;
constexpr double kAmp = 536870912.0; // 2^29, a quarter of full scale

class PulseServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/brenva-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directory(dir_ + "/rt");
        std::filesystem::create_directory(dir_ + "/home");
        std::filesystem::permissions(dir_ + "/rt", std::filesystem::perms::owner_all);
        // The variables are set before the daemon starts, so that it and the later pactl runs
        // inherit them.
        setenv("XDG_RUNTIME_DIR", (dir_ + "/rt").c_str(), 1);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        server_ = "unix:" + dir_ + "/rt/pulse.sock";
        setenv("PULSE_SERVER", server_.c_str(), 1);
        // With -n the default startup script is skipped, so the two modules given here are the
        // only ones requested. The negative idle time keeps the daemon alive while no client is
        // connected.
        ASSERT_TRUE(daemon_.start(
            { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/rt/pulse.sock", "-L",
                "module-null-sink sink_name=testsink rate=48000 channels=2" },
            dir_ + "/pa.log", 60));
        // A started process may not yet accept connections, so pactl is repeated until it gets an
        // answer.
        ASSERT_TRUE(testpeer::waitFor(
            [] {
                return testpeer::run({ "pactl", "info" }) == 0;
            },
            8000))
            << "pulseaudio did not come up";
    }
    void TearDown() override
    {
        // The daemon stops first because its socket and log lie in the folder removed next.
        daemon_.stop();
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    std::string server_;
    testpeer::Peer daemon_;
};

// Plays a tone and keeps the first channel of what comes back.
class ToneClient : public PulseStreamClient
{
public:
    // The buffer gets its full size here, so captured() never allocates. With keep 0 nothing is
    // recorded.
    explicit ToneClient(size_t keep)
        : kept_(keep, 0)
    {
    }
    // A frame is two 32-bit samples, 8 bytes, so 1920 bytes are 240 frames. Recording begins at
    // the first sample above a quarter of the amplitude; from then on every sample is kept,
    // silence included, so that a gap stays visible to the fit. All bytes are reported as taken
    // even when the buffer is full.
    int captured(const void* data, int bytes, int64_t) override
    {
        const auto* s = static_cast<const int32_t*>(data);
        size_t have = count_.load(std::memory_order_relaxed);
        for (int f = 0; f < bytes / 8 && have < kept_.size(); ++f)
            if (have > 0 || std::fabs(static_cast<double>(s[f * 2])) > kAmp / 4) // trim the leading silence
                kept_[have++] = s[f * 2];
        // Published after the samples are written: a reader that sees this count through count()
        // also sees the samples below it.
        count_.store(have, std::memory_order_release);
        return bytes;
    }
    int render(void* data, int bytes) override
    {
        auto* s = static_cast<int32_t*>(data);
        for (int f = 0; f < bytes / 8; ++f) {
            const auto v = static_cast<int32_t>(std::lrint(kAmp * std::sin(phase_)));
            // The phase carries over between calls, so the sine has no jump at buffer borders. One
            // cycle takes 48000 / 1000 = 48 frames, and the wrap at 2 pi keeps the value small.
            phase_ = std::fmod(phase_ + 2 * M_PI * kTone / kRate, 2 * M_PI);
            s[f * 2] = s[f * 2 + 1] = v;
        }
        return bytes;
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    std::vector<double> kept() const
    {
        // Only the published part is copied; the rest of the buffer may still be zero or being
        // written.
        return std::vector<double>(kept_.begin(), kept_.begin() + static_cast<long>(count()));
    }

private:
    std::vector<int32_t> kept_;
    std::atomic<size_t> count_ { 0 };
    double phase_ = 0;
};

} // namespace

TEST_F(PulseServer, ListsTheNullSinkAndItsMonitor)
{
    EndpointList list;
    std::string error;
    ASSERT_TRUE(pulse_list_endpoints(server_, list, error)) << error;
    ASSERT_EQ(list.render.size(), 1u);
    EXPECT_EQ(list.render[0].id, "testsink");
    EXPECT_TRUE(list.render[0].isDefault);
    EXPECT_EQ(list.render[0].rate, 48000);
    EXPECT_EQ(list.render[0].channels, 2);
    EXPECT_TRUE(list.render[0].exclusiveDevice.empty()); // a null sink has no hardware behind it
    ASSERT_EQ(list.capture.size(), 1u);
    EXPECT_EQ(list.capture[0].id, "testsink.monitor");
    EXPECT_TRUE(list.capture[0].isMonitor);
    EXPECT_FALSE(list.capture[0].name.empty());
}

TEST_F(PulseServer, ToneIntoTheSinkComesBackFromItsMonitor)
{
    // Room for one second of samples. The client is declared before the duplex that refers to it,
    // and so is destroyed after it.
    ToneClient client(kRate);
    PulseDuplex duplex(client);
    PulseDuplex::Config cfg;
    cfg.server = server_;
    cfg.captureId = "testsink.monitor";
    cfg.renderId = "testsink";
    cfg.latencyMs = 50; // the machine runs other tests beside this one, without real-time rights
    std::string error;
    ASSERT_TRUE(duplex.start(cfg, error)) << error;
    // The monitor delivers its first data about 1.5 s after we connect.
    EXPECT_TRUE(testpeer::waitFor([&] { return client.count() >= static_cast<size_t>(kRate); }, 10000));
    duplex.stop();
    EXPECT_FALSE(duplex.failed());
    ASSERT_GE(client.count(), static_cast<size_t>(kRate));

    auto k = client.kept();
    // Skips the first 0.1 s and takes 24000 samples, 500 whole cycles of the tone. The window ends
    // at sample 28800, within the 48000 asserted above.
    std::vector<double> window(k.begin() + 4800, k.begin() + 4800 + kRate / 2);
    ToneFit fit = fitTone(window, kTone, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.01); // level: unity through the sink
    EXPECT_LT(fit.maxResidual, kAmp * 0.01); // frequency right, no gap
}

TEST_F(PulseServer, OutputOnlyRuns)
{
    ToneClient client(0);
    PulseDuplex duplex(client);
    PulseDuplex::Config cfg;
    cfg.server = server_;
    std::string error;
    ASSERT_TRUE(duplex.start(cfg, error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(duplex.running());
    duplex.stop();
    EXPECT_FALSE(duplex.running());
}

TEST_F(PulseServer, UnknownDeviceFailsTheStart)
{
    ToneClient client(0);
    PulseDuplex duplex(client);
    PulseDuplex::Config cfg;
    cfg.server = server_;
    cfg.captureId = "nonesuch";
    std::string error;
    EXPECT_FALSE(duplex.start(cfg, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(duplex.running());
}

TEST_F(PulseServer, ServerThatGoesAwayHaltsTheLoopWithAReason)
{
    ToneClient client(kRate);
    PulseDuplex duplex(client);
    PulseDuplex::Config cfg;
    cfg.server = server_;
    cfg.captureId = "testsink.monitor";
    std::string error;
    ASSERT_TRUE(duplex.start(cfg, error)) << error;
    daemon_.stop();
    std::string reason;
    ASSERT_TRUE(testpeer::waitFor([&] { return duplex.failed(&reason); }, 5000));
    EXPECT_NE(reason.find("PulseAudio"), std::string::npos) << reason;
    // The failure may be reported before the loop has ended, hence the separate wait.
    EXPECT_TRUE(testpeer::waitFor([&] { return !duplex.running(); }, 2000));
    duplex.stop();

    EndpointList list;
    EXPECT_FALSE(pulse_list_endpoints(server_, list, error, 1000));
}

TEST_F(PulseServer, LoadingAndUnloadingASinkIsNotified)
{
    struct Change {
        QString id, name;
        unsigned state;
    };
    // The lambdas are connected without a receiver object, so they run in whichever thread emits
    // the signal; the mutex guards both vectors against that.
    std::mutex m;
    std::vector<Change> changes;
    std::vector<std::pair<QString, QString>> defaults;
    AudioDeviceNotifications notes;
    QObject::connect(&notes, &AudioDeviceNotifications::DeviceChanged, [&](QString id, QString name, unsigned st) {
        std::lock_guard<std::mutex> lk(m);
        changes.push_back({ id, name, st });
    });
    QObject::connect(&notes, &AudioDeviceNotifications::DefaultDeviceChanged, [&](QString flow, QString role) {
        std::lock_guard<std::mutex> lk(m);
        defaults.emplace_back(flow, role);
    });
    // The sink is loaded only once the watch is up, or its arrival could go unnoticed.
    ASSERT_TRUE(testpeer::waitFor([&] { return notes.watching(); }, 5000));

    const std::string log = dir_ + "/pactl.log";
    ASSERT_EQ(testpeer::run({ "pactl", "load-module", "module-null-sink", "sink_name=second",
                                "sink_properties=device.description=Second" },
                  5, log),
        0);
    // Takes the mutex itself, so it must not be called with m held; the test locks m for good only
    // after the last call.
    auto has = [&](const char* id, unsigned state) {
        std::lock_guard<std::mutex> lk(m);
        for (const auto& c : changes)
            if (c.id == QLatin1String(id) && c.state == state)
                return true;
        return false;
    };
    ASSERT_TRUE(testpeer::waitFor([&] { return has("second", 1) && has("second.monitor", 1); }, 5000));

    ASSERT_EQ(testpeer::run({ "pactl", "set-default-sink", "second" }), 0);
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            std::lock_guard<std::mutex> lk(m);
            for (const auto& d : defaults)
                if (d.first == QLatin1String("eRender") && d.second == QLatin1String("eConsole"))
                    return true;
            return false;
        },
        5000));

    ASSERT_EQ(testpeer::run({ "pactl", "unload-module", "module-null-sink" }), 0); // unloads both sinks
    ASSERT_TRUE(testpeer::waitFor([&] { return has("second", 4) && has("testsink", 4); }, 5000));
    std::lock_guard<std::mutex> lk(m);
    for (const auto& c : changes)
        if (c.id == QLatin1String("second")) {
            EXPECT_EQ(c.name, QStringLiteral("Second")); // the friendly name, also when it went away
        }
}
