// CLiveLib's audio path end to end: its entry points between a real back end (a JACK server
// with the dummy driver, a PulseAudio daemon with a null sink, both started here) and an engine
// stand-in that plays a tone out and keeps what comes in.

#include "audio/tonecheck.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "jackloop.h"
#include "platform/pulsedaemon.h"
#include "platform/testpeer.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr double kAmp = 536870912.0; // 2^29

// ---- engine stand-in --------------------------------------------------------------------------
// Output: a tone of g_toneHz on every channel. Input: channel 0 of every block is kept.
std::atomic<double> g_toneHz { 1000.0 };
double g_phase = 0;
std::vector<int32_t> g_kept(kRate * 4);
std::atomic<size_t> g_keptCount { 0 };
std::atomic<int> g_inputCalls { 0 }, g_outputCalls { 0 };
RecordTap g_tap {};

LiveLibHandle* eStart(LiveLibHandle* h)
{
    return h;
}
void eEnd(LiveLibHandle*)
{
}
int eInit(LiveLibHandle*, initlive*)
{
    return 0;
}
void eParam(LiveLibHandle*, int, int)
{
}
void eVoid(LiveLibHandle*)
{
}
int eInt(LiveLibHandle*)
{
    return 0;
}
void eGain1(LiveLibHandle*, double)
{
}
void eGain2(LiveLibHandle*, double, double)
{
}
void ePlayer(LiveLibHandle*, double, double, int)
{
}
void eXtalk(LiveLibHandle*, const XtalkSettings*, double, double, int)
{
}

int g_channels = 2; // of both directions in these tests
AudioDeviceFormat g_format {}; // the last one handed to the engine

void eFormat(LiveLibHandle*, const AudioDeviceFormat* f)
{
    g_format = *f;
}

RecordTap* eInput(LiveLibHandle*, int32_t* block, int frames, int)
{
    g_inputCalls.fetch_add(1);
    size_t have = g_keptCount.load(std::memory_order_relaxed);
    for (int f = 0; f < frames && have < g_kept.size(); ++f)
        if (have > 0 || std::fabs(static_cast<double>(block[f * g_channels])) > kAmp / 4) // skip leading silence
            g_kept[have++] = block[f * g_channels];
    g_keptCount.store(have, std::memory_order_release);
    g_tap.buffer = block;
    g_tap.frames = frames;
    g_tap.channels = g_channels;
    return &g_tap;
}

int32_t* eOutput(LiveLibHandle*, int32_t* block, int frames)
{
    g_outputCalls.fetch_add(1);
    const double w = 2 * M_PI * g_toneHz.load() / kRate;
    for (int f = 0; f < frames; ++f) {
        const auto v = static_cast<int32_t>(std::lrint(kAmp * std::sin(g_phase)));
        g_phase = std::fmod(g_phase + w, 2 * M_PI);
        for (int c = 0; c < g_channels; ++c)
            block[f * g_channels + c] = v;
    }
    return block;
}

LiveLibApi makeEngine()
{
    LiveLibApi api {};
    api.start = eStart;
    api.end = eEnd;
    api.init_connection = eInit;
    api.set_param = eParam;
    api.restart_sender = eVoid;
    api.restart_encoder = eVoid;
    api.restart_decoder = eInt;
    api.set_monitor_gain = eGain1;
    api.set_output_gain = eGain2;
    api.set_send_gain = eGain2;
    api.set_player_gain = ePlayer;
    api.set_xtalk_compensation = eXtalk;
    api.audio_input = eInput;
    api.audio_output = eOutput;
    api.set_audio_format = eFormat;
    return api;
}
const LiveLibApi kEngine = makeEngine();

void resetEngine()
{
    g_keptCount.store(0);
    g_format = {};
    g_inputCalls.store(0);
    g_outputCalls.store(0);
    g_phase = 0;
}

std::vector<double> kept()
{
    size_t n = g_keptCount.load(std::memory_order_acquire);
    return std::vector<double>(g_kept.begin(), g_kept.begin() + static_cast<long>(n));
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

// One second of tone after the first block has passed, fitted.
void expectToneBack(double hz)
{
    ASSERT_TRUE(waitFor([] { return g_keptCount.load() > size_t(kRate) + 4096; }, 10000))
        << "kept " << g_keptCount.load() << " in " << g_inputCalls.load() << " out " << g_outputCalls.load();
    auto k = kept();
    std::vector<double> window(k.begin() + 4096, k.begin() + 4096 + kRate);
    ToneFit fit = fitTone(window, hz, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.05);
    // A lost or repeated block, or a wrong frequency, leaves a residual near the amplitude.
    EXPECT_LT(fit.maxResidual, kAmp * 0.05);
}

StationProfile station(int rate)
{
    StationProfile p {};
    std::strcpy(p.name, "Studio A");
    p.protocol = 32;
    p.mode = 2;
    p.sample_rate = rate;
    p.bitrate = 128000;
    return p;
}

QiraAudioDevice device(const QString& name, const QString& a, const QString& b)
{
    QiraAudioDevice d;
    d.name = name;
    d.channels = { AudioChannel { 0, a }, AudioChannel { 1, b } };
    return d;
}

struct Engine {
    CLiveLib lib { fakeHost() };
    explicit Engine(int rate = kRate)
    {
        resetEngine();
        lib.setEngineApi(&kEngine);
        StationProfile p = station(rate);
        lib.NewProfile(&p);
        lib.StartLivelib(0);
    }
    ~Engine()
    {
        lib.AudioOff();
        lib.StopLivelib();
    }
};

// ---- without an audio server ------------------------------------------------------------------

TEST(ControllerAudio, StandardDevicesStartNothingAndTakeNothing)
{
    Engine e;
    ASSERT_TRUE(e.lib.engineRunning());
    e.lib.NewAudioIO(QStringLiteral("Standard Windows"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, 0);
    EXPECT_EQ(e.lib.AudioOn(), 0);
    EXPECT_FALSE(CLiveLib::audioIsOn());
    int32_t block[64] = {};
    EXPECT_EQ(e.lib.AudioInputBuffer(block, sizeof block, 0), 0);
    EXPECT_EQ(e.lib.AudioOutputBuffer(block, sizeof block), 0);
    EXPECT_EQ(g_inputCalls.load() + g_outputCalls.load(), 0);
    // The toolkit's list always ends with the default entry.
    const QList<QiraAudioDevice> outs = e.lib.AudioDevices(true, QStringLiteral("Off"), QString());
    ASSERT_FALSE(outs.isEmpty());
    EXPECT_EQ(outs.last().name, QStringLiteral("System default"));
    EXPECT_EQ(outs.last().channels.size(), 2);
}

TEST(ControllerAudio, DeviceRatesFollowTheStation)
{
    const struct {
        int station, device;
    } cases[] = { { 32000, 48000 }, { 44100, 44100 }, { 48000, 48000 }, { 16000, 48000 } };
    for (const auto& c : cases) {
        Engine e(c.station);
        e.lib.NewAudioIO(QStringLiteral("Off"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, 0);
        EXPECT_EQ(e.lib.connectionRecord().input_rate, c.device) << c.station;
        EXPECT_EQ(e.lib.connectionRecord().output_rate, c.device) << c.station;
        EXPECT_EQ(e.lib.connectionRecord().input_channels, 2);
        // The engine works in its own copy, which it must be handed.
        const initlive& r = e.lib.connectionRecord();
        EXPECT_EQ(g_format.input_rate, r.input_rate);
        EXPECT_EQ(g_format.input_channels, r.input_channels);
        EXPECT_EQ(g_format.output_rate, r.output_rate);
        EXPECT_EQ(g_format.output_channels, r.output_channels);
    }
}

TEST(ControllerAudio, AJackServerThatIsNotThereGivesTheStartMessage)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    Engine e;
    e.lib.NewAudioIO(QStringLiteral("brenva-nowhere"), device("brenva-nowhere", "a", "b"),
        device("brenva-nowhere", "c", "d"), 0, 0, 0);
    QString error;
    EXPECT_FALSE(e.lib.StartAudio(error));
    EXPECT_EQ(error,
        QStringLiteral("Can not start audio I/O.\nPlease check the sample-rate or connections.\nInput: "
                       "brenva-nowhere\nOutput: brenva-nowhere"));
    EXPECT_FALSE(CLiveLib::audioIsOn());
    EXPECT_FALSE(e.lib.engineRunning()); // a failed start winds the engine down
}

// ---- JACK -------------------------------------------------------------------------------------

std::string portEnding(const std::string& server, const std::string& suffix)
{
    std::string cmd = "env JACK_DEFAULT_SERVER=" + server + " timeout 5 jack_lsp";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char line[512];
    std::string found;
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0
            && s.rfind("system:", 0) != 0)
            found = s;
    }
    pclose(p);
    return found;
}

class JackAudio : public jackloop::JackLoopTest
{
protected:
    JackAudio()
        : JackLoopTest("brenva-c")
    {
    }
    // Our client's outputs into its own inputs.
    bool loopBack()
    {
        std::string out1, in1;
        if (!testpeer::waitFor(
                [&] {
                    out1 = portEnding(name_, ":out_1");
                    in1 = portEnding(name_, ":in_1");
                    return !out1.empty() && !in1.empty();
                },
                5000))
            return false;
        return jack({ "jack_connect", out1, in1 }) == 0;
    }
    void select(CLiveLib& lib, GENERATORTYPE type)
    {
        const QString server = QString::fromStdString(name_);
        EXPECT_TRUE(lib.AsioDriverNames().contains(server));
        lib.NewAudioIO(server, device(server, "system:capture_1", "system:capture_2"),
            device(server, "system:playback_1", "system:playback_2"), 0, 0, 0, type);
    }
};

TEST_F(JackAudio, EngineToneLeavesThroughTheServerAndComesBack)
{
    Engine e;
    select(e.lib, GeneratorOff);
    // The channel entries of the dialog are the server's ports.
    const QList<QiraAudioDevice> ins
        = e.lib.AudioDevices(false, QString::fromStdString(name_), QString::fromStdString(name_));
    ASSERT_GE(ins.size(), 2);
    EXPECT_EQ(ins[0].channels.value(0).name, QStringLiteral("system:capture_1"));

    g_toneHz = 1000.0;
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    EXPECT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(e.lib.connectionRecord().output_latency, 2 * 1024 * 1000 / kRate);
    ASSERT_TRUE(loopBack());
    expectToneBack(1000.0);
    EXPECT_EQ(e.lib.AudioOff(), 0);
    EXPECT_FALSE(CLiveLib::audioIsOn());
}

TEST_F(JackAudio, GeneratorReplacesTheCapturedInput)
{
    Engine e;
    select(e.lib, Generator1kHz);
    g_toneHz = 300.0; // what comes back must not be what the engine sees
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    ASSERT_TRUE(loopBack());
    // The coupled-form oscillator runs a little sharp of its step: 2 asin(step / 2) per sample.
    const double step = 1000.0 * 2 * M_PI / kRate;
    expectToneBack(2 * std::asin(step / 2) * kRate / (2 * M_PI));
}

TEST_F(JackAudio, ServerThatGoesAwayTurnsAudioOff)
{
    Engine e;
    select(e.lib, GeneratorOff);
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    ASSERT_TRUE(waitFor([] { return g_outputCalls.load() > 2; }, 5000));
    server_.stop();
    EXPECT_TRUE(waitFor([] { return !CLiveLib::audioIsOn(); }, 5000));
    EXPECT_TRUE(e.lib.engineRunning()); // the call stays up
}

// No sound server for this user, a JACK server beside: the start says what failed and what to
// choose in words a user acts on, the choice offers only what runs, and no second notice shows.
TEST_F(JackAudio, WithoutASoundServerTheStartNamesItAndWhatElseRuns)
{
    const std::string none = testpeer::tempDir("brenva-nopulse-") + "/none.sock";
    const char* before = getenv("PULSE_SERVER");
    const std::string kept = before ? before : "";
    setenv("PULSE_SERVER", ("unix:" + none).c_str(), 1);
    FakeHost& host = fakeHost();
    host.notices.clear();
    {
        Engine e;
        e.lib.NewAudioIO(QStringLiteral("Wasapi Shared Mode"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, 0);
        QString error;
        EXPECT_FALSE(e.lib.StartAudio(error));
        EXPECT_FALSE(e.lib.engineRunning());
        for (const char* said : { "sound server (PulseAudio or PipeWire) is not running", "\"System default\"", "JACK",
                 "Settings > Audio inputs and outputs" })
            EXPECT_TRUE(error.contains(QLatin1String(said))) << said << " in: " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("Wasapi"))) << error.toStdString();
        EXPECT_TRUE(host.notices.empty()) << "the caller shows the failure, once";

        EXPECT_FALSE(e.lib.AudioDriverProblem(QStringLiteral("Wasapi Shared Mode")).isEmpty());
        EXPECT_FALSE(e.lib.AudioDriverProblem(QStringLiteral("Wasapi Exclusive Mode")).isEmpty());
        EXPECT_EQ(e.lib.AudioDriverProblem(QStringLiteral("ASIO")), QString());
    }
    if (before)
        setenv("PULSE_SERVER", kept.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

// ---- PulseAudio (the "Wasapi" texts) ----------------------------------------------------------

class PulseAudio : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pulse_.start({ "testsink" })); }
    void TearDown() override { pulse_.stop(); }
    testpeer::PulseDaemon pulse_;
};

TEST_F(PulseAudio, SharedModeToneThroughTheSinkAndItsMonitor)
{
    Engine e;
    // The dialog's lists: every capture endpoint by name, and the default's channels.
    const QList<QiraAudioDevice> ins = e.lib.AudioDevices(false, QStringLiteral("Wasapi"), QString());
    QString monitor;
    for (const QiraAudioDevice& d : ins)
        if (d.name.contains(QLatin1String("Monitor")))
            monitor = d.name;
    ASSERT_FALSE(monitor.isEmpty());
    const QList<QiraAudioDevice> outs
        = e.lib.AudioDevices(true, QStringLiteral("Wasapi"), QStringLiteral("System default"));
    ASSERT_EQ(outs.size(), 2);
    EXPECT_EQ(outs[0].name, QStringLiteral("System default"));
    EXPECT_EQ(outs[0].channels.value(0).name, QStringLiteral("L"));
    EXPECT_EQ(outs[1].channels.value(0).name, QStringLiteral("R"));
    EXPECT_EQ(outs[0].sampleRates.value(0), 48000);

    e.lib.NewAudioIO(QStringLiteral("Wasapi"), device(monitor, "L", "R"), QiraAudioDevice(true), 0, 0, 60);
    EXPECT_EQ(e.lib.connectionRecord().input_rate, 48000);
    EXPECT_EQ(e.lib.connectionRecord().input_channels, 2);
    g_toneHz = 1000.0;
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    expectToneBack(1000.0);
    e.lib.AudioOff();
    EXPECT_FALSE(CLiveLib::audioIsOn());
}

TEST_F(PulseAudio, UnknownInputFallsBackToTheDefaultDevice)
{
    Engine e;
    e.lib.NewAudioIO(QStringLiteral("Wasapi"), device(QStringLiteral("No such microphone"), "L", "R"),
        QiraAudioDevice(true), 0, 0, 60);
    // The name shown is then the one really used.
    const QList<QiraAudioDevice> ins = e.lib.AudioDevices(false, QStringLiteral("Wasapi"), QString());
    bool listed = false;
    QString error;
    ASSERT_TRUE(e.lib.StartAudio(error)) << error.toStdString();
    for (const QiraAudioDevice& d : ins)
        listed = listed || d.name != QStringLiteral("System default");
    EXPECT_TRUE(listed);
    EXPECT_TRUE(waitFor([] { return g_inputCalls.load() > 2; }, 5000));
}

} // namespace
