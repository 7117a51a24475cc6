// The ASIO host over a real JACK server (dummy driver, started here): a tone leaves through
// our client's output port, comes back into its input port and is checked for frequency,
// level and continuity; a server that goes away is reported, not crashed on.

#include "audio/asiohost.h"
#include "audio/tonecheck.h"
#include "platform/jack/jackdriver.h"
#include "platform/testpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace brenva;

namespace
{

constexpr int kRate = 48000;
constexpr double kTone = 1000.0;
constexpr double kAmp = 536870912.0; // 2^29

// Stands in for the controller: plays a tone on every output channel and keeps what comes in.
class LoopSink : public AudioBlockSink
{
public:
    explicit LoopSink(size_t keepFrames)
        : kept_(keepFrames, 0)
    {
    }

    int AudioInputBuffer(int* buff, int size, qint64 timestamp_us) override
    {
        const int frames = size / 4 / channels;
        size_t have = count_.load(std::memory_order_relaxed);
        for (int f = 0; f < frames && have < kept_.size(); ++f)
            kept_[have++] = buff[f * channels];
        count_.store(have, std::memory_order_release);
        lastTimestamp_.store(timestamp_us, std::memory_order_relaxed);
        return size;
    }

    int AudioOutputBuffer(int* buff, int size) override
    {
        const int frames = size / 4 / channels;
        for (int f = 0; f < frames; ++f) {
            const auto v = static_cast<int32_t>(std::lrint(kAmp * std::sin(phase_)));
            phase_ += 2 * M_PI * kTone / kRate;
            if (phase_ > 2 * M_PI)
                phase_ -= 2 * M_PI;
            for (int c = 0; c < channels; ++c)
                buff[f * channels + c] = v;
        }
        return size;
    }

    std::vector<double> kept() const
    {
        size_t n = count_.load(std::memory_order_acquire);
        return std::vector<double>(kept_.begin(), kept_.begin() + static_cast<long>(n));
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }

    int channels = 2;
    std::atomic<qint64> lastTimestamp_ { 0 };

private:
    std::vector<int32_t> kept_;
    std::atomic<size_t> count_ { 0 };
    double phase_ = 0;
};

QiraAudioDevice selection(const char* a, const char* b)
{
    QiraAudioDevice d;
    d.name = QStringLiteral("ignored");
    d.channels = { AudioChannel { 0, QString::fromLatin1(a) }, AudioChannel { 1, QString::fromLatin1(b) } };
    return d;
}

class JackServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("JACK_NO_START_SERVER", "1", 1);
        static int counter = 0;
        name_ = "brenva-t" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        log_ = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
        // A long period keeps the server's deadlines easy for a test machine running other tests.
        ASSERT_TRUE(
            server_.start({ "jackd", "-n", name_, "-r", "-d", "dummy", "-r", "48000", "-p", "1024" }, log_, 60));
        ASSERT_TRUE(testpeer::waitFor([&] { return jack({ "jack_lsp" }) == 0; }, 8000)) << "jackd did not come up";
    }
    void TearDown() override
    {
        server_.stop(testsupport::kJackGraceMs);
        std::filesystem::remove(log_);
    }
    int jack(std::vector<std::string> cmd) { return jackOn(name_, std::move(cmd)); }
    static int jackOn(const std::string& server, std::vector<std::string> cmd)
    {
        cmd.insert(cmd.begin(), { "env", "JACK_DEFAULT_SERVER=" + server });
        return testpeer::run(cmd, 5);
    }
    // Plays the host's outputs into its inputs and waits until `frames` of the tone came back.
    static void loopAndWait(AsioHost& host, LoopSink& sink, size_t frames)
    {
        const std::string client = static_cast<JackDriver*>(host.driver())->clientName();
        ASSERT_EQ(testpeer::run({ "env", "JACK_DEFAULT_SERVER=" + std::string(host.state().driverName), "jack_connect",
                                    client + ":out_1", client + ":in_1" },
                      5),
            0);
        ASSERT_TRUE(testpeer::waitFor([&] { return toneFrom(sink.kept()).size() > frames; }, 10000))
            << "kept " << sink.count();
    }
    // What came back from the first loud sample on.
    static std::vector<double> toneFrom(std::vector<double> k)
    {
        size_t first = 0;
        while (first < k.size() && std::fabs(k[first]) < kAmp / 4)
            ++first;
        k.erase(k.begin(), k.begin() + static_cast<long>(first));
        return k;
    }

    std::string name_;
    std::string log_;
    testpeer::Peer server_;
};

} // namespace

TEST_F(JackServer, ToneThroughOurClientAndBack)
{
    JackServerList servers;
    AsioHost host(servers);
    EXPECT_TRUE(host.driverNames().contains(QString::fromStdString(name_)));

    LoopSink sink(kRate * 3);
    host.setSink(&sink);
    int rate = host.startAsio(QString::fromStdString(name_), selection("system:capture_1", "system:capture_2"),
        selection("system:playback_1", "system:playback_2"), kRate);
    ASSERT_EQ(rate, kRate) << host.errorText().toStdString();
    EXPECT_EQ(host.bufferFrames(), 1024);
    EXPECT_EQ(host.state().inputBuffers, 2);
    EXPECT_EQ(host.state().outputBuffers, 2);
    EXPECT_EQ(host.state().channelInfos[0].type, kAsioInt32LSB);
    ASSERT_EQ(host.asioStart(), ASE_OK);

    auto* driver = static_cast<JackDriver*>(host.driver());
    const std::string client = driver->clientName();
    ASSERT_EQ(jack({ "jack_connect", client + ":out_1", client + ":in_1" }), 0);

    // Wait for the tone to arrive, then for a second of it.
    ASSERT_TRUE(testpeer::waitFor(
        [&] {
            auto k = sink.kept();
            size_t first = 0;
            while (first < k.size() && std::fabs(k[first]) < kAmp / 4)
                ++first;
            return first < k.size() && k.size() - first > kRate + 1024;
        },
        8000));
    host.stopAsio();
    EXPECT_FALSE(host.driverLost());

    auto k = sink.kept();
    size_t first = 0;
    while (first < k.size() && std::fabs(k[first]) < kAmp / 4)
        ++first;
    std::vector<double> window(
        k.begin() + static_cast<long>(first + 1024), k.begin() + static_cast<long>(first + 1024 + kRate));
    ToneFit fit = fitTone(window, kTone, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.01);
    // A lost or repeated block, or a wrong frequency, leaves a residual near the amplitude.
    EXPECT_LT(fit.maxResidual, kAmp * 0.01) << "xruns " << driver->xruns();
    EXPECT_GT(sink.lastTimestamp_.load(), 0);
}

TEST_F(JackServer, ServerThatGoesAwayIsReported)
{
    JackServerList servers;
    AsioHost host(servers);
    LoopSink sink(kRate);
    host.setSink(&sink);
    ASSERT_EQ(host.startAsio(QString::fromStdString(name_), selection("system:capture_1", "system:capture_2"),
                  selection("system:playback_1", "system:playback_2"), kRate),
        kRate);
    ASSERT_EQ(host.asioStart(), ASE_OK);
    ASSERT_TRUE(testpeer::waitFor([&] { return sink.count() > 0; }, 5000));

    server_.stop(testsupport::kJackGraceMs);
    QString reason;
    ASSERT_TRUE(testpeer::waitFor([&] { return host.driverLost(&reason); }, 5000));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("JACK server shut down"))) << reason.toStdString();
    host.stopAsio(); // no crash, no hang on a dead server
    EXPECT_FALSE(host.buffersCreated());

    // The server is gone from the list and a new start fails cleanly.
    EXPECT_FALSE(host.driverNames().contains(QString::fromStdString(name_)));
    EXPECT_EQ(host.startAsio(QString::fromStdString(name_), selection("a", "b"), selection("c", "d"), kRate), 2);
}

TEST_F(JackServer, BufferSizeChangeAsksForAResetAndPlaysSilenceMeanwhile)
{
    JackServerList servers;
    AsioHost host(servers);
    LoopSink sink(kRate);
    host.setSink(&sink);
    ASSERT_EQ(host.startAsio(QString::fromStdString(name_), selection("system:capture_1", "system:capture_2"),
                  selection("system:playback_1", "system:playback_2"), kRate),
        kRate);
    ASSERT_EQ(host.asioStart(), ASE_OK);
    ASSERT_TRUE(testpeer::waitFor([&] { return sink.count() > 0; }, 5000));
    EXPECT_FALSE(host.resetRequested());

    ASSERT_EQ(jack({ "jack_bufsize", "512" }), 0);
    ASSERT_TRUE(testpeer::waitFor([&] { return host.resetRequested(); }, 5000));
    auto* driver = static_cast<JackDriver*>(host.driver());
    const size_t before = sink.count();
    ASSERT_TRUE(testpeer::waitFor([&] { return driver->skippedCycles() > 5; }, 5000));
    EXPECT_EQ(sink.count(), before); // the host is not called with blocks of the wrong size

    // Setting up again picks the new size.
    host.stopAsio();
    ASSERT_EQ(host.startAsio(QString::fromStdString(name_), selection("system:capture_1", "system:capture_2"),
                  selection("system:playback_1", "system:playback_2"), kRate),
        kRate);
    EXPECT_EQ(host.bufferFrames(), 512);
    EXPECT_FALSE(host.resetRequested());
    host.stopAsio();
}

// Clients of one process share libjack's picture of one server (its engine, graph and
// semaphores): a client opened on a second server while ours runs would take that picture
// with it, and our audio would stall, or crash once the second server went away.
TEST_F(JackServer, AnotherServerBesideTheRunningOneIsListedWithoutDisturbingIt)
{
    const std::string other = name_ + "-other";
    const std::string otherLog = log_ + "-other";
    testpeer::Peer otherServer;
    ASSERT_TRUE(
        otherServer.start({ "jackd", "-n", other, "-r", "-d", "dummy", "-r", "48000", "-p", "1024" }, otherLog, 60));
    ASSERT_TRUE(testpeer::waitFor([&] { return jackOn(other, { "jack_lsp" }) == 0; }, 20000))
        << "no second server: " << otherServer.log();

    JackServerList servers;
    AsioHost host(servers);
    LoopSink sink(kRate * 8);
    host.setSink(&sink);
    ASSERT_EQ(host.startAsio(QString::fromStdString(name_), selection("system:capture_1", "system:capture_2"),
                  selection("system:playback_1", "system:playback_2"), kRate),
        kRate);
    ASSERT_EQ(host.asioStart(), ASE_OK);
    loopAndWait(host, sink, kRate / 4);

    // The lists of the selection dialog while on air: both servers, and our server's channels.
    const QStringList names = host.driverNames();
    EXPECT_TRUE(names.contains(QString::fromStdString(name_)));
    EXPECT_TRUE(names.contains(QString::fromStdString(other)));
    const QList<QiraAudioDevice> inputs = host.deviceEntries(false, QString::fromStdString(name_));
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[1].channels.value(0).name, QStringLiteral("system:capture_2"));
    // The other server's channels cannot be read from here while ours runs: no entries, no harm.
    EXPECT_TRUE(host.deviceEntries(true, QString::fromStdString(other)).isEmpty());
    JackDriver second(other);
    EXPECT_FALSE(second.init());
    EXPECT_NE(second.errorMessage().find(name_), std::string::npos) << second.errorMessage();

    const size_t before = sink.count();
    ASSERT_TRUE(testpeer::waitFor([&] { return sink.count() > before + kRate * 2; }, 10000))
        << "the running client stalled at " << sink.count();
    const std::vector<double> tone = toneFrom(sink.kept());
    ASSERT_GT(tone.size(), size_t(kRate * 2));
    const ToneFit fit = fitTone(std::vector<double>(tone.end() - kRate * 2, tone.end()), kTone, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.01);
    EXPECT_LT(fit.maxResidual, kAmp * 0.01) << "a block lost or repeated";

    // The other server going away is none of our client's business.
    otherServer.stop(testsupport::kJackGraceMs);
    std::filesystem::remove(otherLog);
    const int64_t processed = host.processedFrames();
    EXPECT_TRUE(testpeer::waitFor([&] { return host.processedFrames() > processed + kRate / 2; }, 10000));
    EXPECT_FALSE(host.driverLost());
    host.stopAsio();
}
