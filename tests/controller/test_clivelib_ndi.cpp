// CLiveLib with the "NDI" driver over the fake NDI run-time (tests/platform/ndi): the source's
// audio reaches the engine, the engine's output leaves through our sender, and without a
// run-time the start fails with the input message and nothing else changes.

#include "audio/ndibase.h"
#include "audio/tonecheck.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "platform/ndi/fakendi.h"
#include "stubengine.h"

#include <QApplication>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr double kAmp = 536870912.0; // 2^29

// Engine stand-in: keeps channel 0 of what comes in, plays a 440 Hz tone out.
std::vector<int32_t> g_kept(kRate * 4);
std::atomic<size_t> g_keptCount { 0 };
std::atomic<int> g_lastInputChannels { 0 };
double g_phase = 0;
RecordTap g_tap {};

RecordTap* eInput(LiveLibHandle*, int32_t* block, int frames, int)
{
    const int channels = 2;
    size_t have = g_keptCount.load(std::memory_order_relaxed);
    for (int f = 0; f < frames && have < g_kept.size(); ++f)
        if (have > 0 || std::abs(block[f * channels]) > kAmp / 8) // from the first sound on
            g_kept[have++] = block[f * channels];
    g_keptCount.store(have, std::memory_order_release);
    g_tap.buffer = block;
    g_tap.frames = frames;
    g_tap.channels = channels;
    return &g_tap;
}

int32_t* eOutput(LiveLibHandle*, int32_t* block, int frames)
{
    for (int f = 0; f < frames; ++f) {
        const auto v = static_cast<int32_t>(std::lrint(kAmp * std::sin(g_phase)));
        g_phase = std::fmod(g_phase + 2 * M_PI * 440 / kRate, 2 * M_PI);
        block[2 * f] = block[2 * f + 1] = v;
    }
    return block;
}

LiveLibApi makeEngine()
{
    LiveLibApi a = stub::quietApi();
    a.audio_input = eInput;
    a.audio_output = eOutput;
    return a;
}
const LiveLibApi kEngine = makeEngine();

QiraAudioDevice device(const QString& name)
{
    QiraAudioDevice d;
    d.name = name;
    d.channels = { AudioChannel { 0, QStringLiteral("L") }, AudioChannel { 1, QStringLiteral("R") } };
    return d;
}

struct Engine {
    CLiveLib lib { fakeHost() };
    Engine()
    {
        g_keptCount.store(0);
        g_phase = 0;
        lib.setEngineApi(&kEngine);
        StationProfile p {};
        std::strcpy(p.name, "Studio A");
        p.protocol = 32;
        p.mode = 2;
        p.sample_rate = kRate;
        p.bitrate = 128000;
        lib.NewProfile(&p);
        lib.StartLivelib(0);
    }
    ~Engine()
    {
        lib.AudioOff();
        lib.StopLivelib();
    }
};

bool waitFor(const std::function<bool()>& ready, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether this run has a run-time: the test is registered once with the fake's folder in
// NDI_RUNTIME_DIR_V5 and once with a value the loader must refuse.
bool expectRuntime()
{
    return qEnvironmentVariable("BRENVA_EXPECT_NDI") == QLatin1String("1");
}

} // namespace

TEST(ControllerNdi, SourceToEngineAndEngineToSender)
{
    if (!expectRuntime())
        GTEST_SKIP() << "this run has no NDI run-time";
    FakeNdiControls fake {};
    ASSERT_TRUE(load_fake_ndi_controls(brenva::ndi::Runtime::libraryPath(FAKE_NDI_DIR).c_str(), fake));
    fake.reset();
    const char* names[] = { "STUDIO-PC (Mic 1)", "STUDIO-PC (Mic 2)" };
    const char* urls[] = { "192.0.2.7:5961", "192.0.2.7:5962" };
    fake.setSources(names, urls, 2);

    Engine e;
    ASSERT_NE(e.lib.ndiBase(), nullptr);
    ASSERT_TRUE(e.lib.ndiBase()->runtimePresent());
    e.lib.ndiBase()->setSenderIdentity(
        QStringLiteral("BRENVA"), QStringLiteral("6.3.33"), QStringLiteral("Codec A"), QStringLiteral("idle"));

    // The selection dialog's lists: every source, and our sender as the one output.
    const QList<QiraAudioDevice> ins = e.lib.AudioDevices(false, QStringLiteral("NDI"), QString());
    ASSERT_EQ(ins.size(), 2);
    EXPECT_EQ(ins[1].name, QStringLiteral("STUDIO-PC (Mic 2)"));
    EXPECT_EQ(ins[1].channels.size(), 2);
    EXPECT_EQ(ins[1].minimumLatencyMs, 3);
    EXPECT_EQ(e.lib.AudioDevices(false, QStringLiteral("NDI"), QStringLiteral("STUDIO-PC (Mic 1)")).size(), 1);
    const QList<QiraAudioDevice> outs = e.lib.AudioDevices(true, QStringLiteral("NDI"), QString());
    ASSERT_EQ(outs.size(), 1);

    e.lib.NewAudioIO(QStringLiteral("NDI"), device(QStringLiteral("STUDIO-PC/Mic 1")), device(outs[0].name), 0, 0, 10);
    EXPECT_EQ(e.lib.connectionRecord().input_rate, kRate);
    EXPECT_EQ(e.lib.connectionRecord().input_channels, 2);
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    EXPECT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(fake.receiver().alive, 1);
    EXPECT_STREQ(fake.receiver().source, "STUDIO-PC (Mic 1)");
    EXPECT_STREQ(fake.receiver().name, "Codec A");
    EXPECT_STREQ(fake.sender().name, "Codec A");

    // The source sends a 1 kHz tone in 10 ms frames until the checks below are done, kept
    // ahead of real time: a source that stops is "not Active" 120 ms later, so the input is
    // judged while it still sends.
    std::atomic<bool> sending { true };
    std::thread source([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; sending.load(); ++k) {
            std::vector<float> planar(2 * 480);
            for (int i = 0; i < 480; ++i)
                planar[i] = planar[480 + i]
                    = 0.25f * static_cast<float>(std::sin(2 * M_PI * 1000 * (k * 480 + i) / kRate));
            fake.pushAudio(kRate, 2, 480, planar.data(), 100000000 + static_cast<int64_t>(k) * 100000);
            // At most 400 ms ahead of the clock.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * k - 400));
        }
    });
    struct Stop {
        std::atomic<bool>& sending;
        std::thread& source;
        void now()
        {
            sending.store(false);
            if (source.joinable())
                source.join();
        }
        ~Stop() { now(); }
    } stopSource { sending, source };
    ASSERT_TRUE(waitFor([] { return g_keptCount.load() >= size_t(kRate); }, 30000)) << g_keptCount.load();
    {
        std::vector<double> window(g_kept.begin(), g_kept.begin() + kRate);
        const ToneFit fit = fitTone(window, 1000, kRate);
        EXPECT_NEAR(fit.amplitude, 0.25 * 2147483648.0, 0.25 * 2147483648.0 * 0.01);
        EXPECT_LT(fit.maxResidual, 0.25 * 2147483648.0 * 0.01); // no lost or repeated frame
    }
    EXPECT_TRUE(waitFor([&] { return !e.lib.AudioInputText(false).contains(QLatin1String("not Active")); }, 10000))
        << e.lib.AudioInputText(false).toStdString();
    stopSource.now();

    // Our sender carries the engine's output.
    ASSERT_TRUE(waitFor([&] { return fake.sentBlocks() > 60; }, 30000));
    e.lib.AudioOff();
    EXPECT_FALSE(CLiveLib::audioIsOn());
    EXPECT_EQ(fake.receiver().alive, 0);
    EXPECT_EQ(fake.sender().alive, 0);
    int channels = 0, rate = 0;
    std::vector<int32_t> sent(kRate * 2);
    const int values = fake.sentAudio(sent.data(), static_cast<int>(sent.size()), &channels, &rate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, kRate);
    ASSERT_GE(values, kRate);
    std::vector<double> left;
    for (int i = 0; i < kRate / 2; ++i)
        left.push_back(sent[static_cast<size_t>(2 * i)]);
    const ToneFit fit = fitTone(left, 440, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.01);
    EXPECT_LT(fit.maxResidual, kAmp * 0.01);
    EXPECT_EQ(fake.sender().misuse, 0);
}

TEST(ControllerNdi, UnknownSourceFailsWithTheInputMessage)
{
    Engine e;
    e.lib.NewAudioIO(
        QStringLiteral("NDI"), device(QStringLiteral("NOWHERE (Mic)")), device(QStringLiteral("x")), 0, 0, 10);
    QString error;
    EXPECT_FALSE(e.lib.StartAudio(error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Can not start audio Input."))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("NOWHERE (Mic)")));
    EXPECT_FALSE(CLiveLib::audioIsOn());
}

TEST(ControllerNdi, AbsentRuntimeLeavesNdiNotAvailable)
{
    if (expectRuntime())
        GTEST_SKIP() << "this run has the fake run-time";
    Engine e;
    ASSERT_NE(e.lib.ndiBase(), nullptr);
    EXPECT_FALSE(e.lib.ndiBase()->runtimePresent());
    EXPECT_TRUE(e.lib.AudioDevices(false, QStringLiteral("NDI"), QString()).isEmpty());
    EXPECT_EQ(e.lib.AudioDevices(true, QStringLiteral("NDI"), QString()).size(), 1); // our own name
    e.lib.ndiBase()->createSender(3);
    EXPECT_EQ(e.lib.ndiBase()->senderKinds(), 0);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    NDIbase::loadRuntime(true); // as the main window's start-up does, once
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
