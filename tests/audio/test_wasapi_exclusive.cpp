// Exclusive streaming through ALSA's "null" PCM, opened by name exactly as a hw: device is: no
// sound card exists on the test machine, but the loop, its callbacks, stop and restart do.

#include "audio/wasapi.h"
#include "common/alloc_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace brenva;

namespace
{

// Both directions share this description; only the id, the display name and the PCM name differ.
// InitWasapi is later given the display name, while pcm is the name that gets opened.
EndpointInfo endpoint(const char* id, const char* name, const char* pcm)
{
    EndpointInfo e;
    e.id = id;
    e.name = name;
    e.isDefault = true;
    e.channels = 2;
    e.rate = 48000;
    e.bits = 32;
    e.minimumPeriodMs = 3;
    e.exclusiveDevice = pcm;
    return e;
}

// Stands in for real device enumeration: it hands back whatever lists the test filled in and
// offers one format for both directions, whichever endpoint is asked about.
class NullEndpoints : public WasapiEndpoints
{
public:
    EndpointList endpoints;
    int channels = 2;
    bool list(EndpointList& out, std::string&) override
    {
        out = endpoints;
        return true;
    }
    std::optional<WaveFormat> bestExclusiveFormat(const EndpointInfo&, bool) override
    {
        WaveFormat f;
        f.channels = channels;
        f.rate = 48000;
        f.containerBits = 32;
        f.validBits = 32;
        f.channelMask = channelMaskFor(channels);
        // Four bytes per 32-bit sample: 2 channels give 8-byte frames and 384000 bytes a second, 8
        // channels give 32 and 1536000.
        f.blockAlign = channels * 4;
        f.avgBytesPerSec = f.blockAlign * f.rate;
        return f;
    }
};

// Counts blocks; runs on the loop thread.
struct CountingSink : AudioBlockSink {
    // Atomic because the loop thread writes them while the test thread polls them.
    std::atomic<int> inputs { 0 }, outputs { 0 }, badSizes { 0 };
    std::atomic<qint64> lastStamp { -1 };
    // Two Int32 channels, as make() sets in the format slots. It stays 8 for an eight-channel
    // device too, since the sink is handed the selected pair.
    int frameBytes = 8;
    int AudioInputBuffer(int*, int size, qint64 ts) override
    {
        if (size <= 0 || size % frameBytes)
            ++badSizes;
        // Starting from -1 lets a first stamp of 0 pass; equal stamps pass as well.
        if (ts < lastStamp.load())
            ++badSizes; // capture time never runs backwards
        lastStamp = ts;
        ++inputs;
        return size;
    }
    int AudioOutputBuffer(int* buff, int size) override
    {
        if (size <= 0 || size % frameBytes)
            ++badSizes;
        for (int i = 0; i < size / 4; ++i)
            buff[i] = 0x1000;
        ++outputs;
        return size;
    }
};

// w is declared last and so destroyed first, while the slots and the sink whose addresses it was
// given still exist.
struct Exclusive : ::testing::Test {
    AudioFormatSlot in, out;
    CountingSink sink;
    std::unique_ptr<Wasapi> w;

    // Each call replaces w with a new object. channels widens only the device; the slots stay at
    // two channels.
    void make(const char* capturePcm, const char* renderPcm, int channels = 2)
    {
        auto ep = std::make_unique<NullEndpoints>();
        ep->channels = channels;
        ep->endpoints.capture = { endpoint("mic", "Line in", capturePcm) };
        ep->endpoints.render = { endpoint("spk", "Speakers", renderPcm) };
        w = std::make_unique<Wasapi>(std::move(ep));
        for (AudioFormatSlot* s : { &in, &out }) {
            s->format.setSampleRate(48000);
            s->format.setChannelCount(2);
            s->format.setSampleFormat(QAudioFormat::Int32);
            s->bits = 32;
        }
        w->setFormats(&in, &out);
        w->setSink(&sink);
        w->getDeviceInfo(QString(), QString());
    }

    // Waits (bounded) until the sink has seen more blocks in both directions.
    bool blocksFlow(bool capture)
    {
        // The counters run on across restarts, so progress is measured from here: with 40 outputs
        // already seen, the 51st is the first to satisfy the check.
        const int i0 = sink.inputs, o0 = sink.outputs;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (sink.outputs > o0 + 10 && (!capture || sink.inputs > i0 + 10))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

} // namespace

TEST_F(Exclusive, DuplexRunsStopsAndRestarts)
{
    make("null", "null");
    ASSERT_TRUE(w->InitWasapi(QStringLiteral("Line in"), QStringLiteral("Speakers"), 10, true))
        << w->errorText().toStdString();
    int finished = 0;
    // No event loop runs in this test, so the count checked right after StopWasapi() requires the
    // signal to have arrived by the time that call returns.
    QObject::connect(w.get(), &Wasapi::finishedThread, [&] { ++finished; });
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(w->StartWasapi()) << w->errorText().toStdString();
        EXPECT_TRUE(w->isRunning());
        EXPECT_TRUE(blocksFlow(true)) << "round " << round;
        // The count is taken inside the scope but asserted after it, when counting is off. It
        // covers all threads, so blocksFlow() must not allocate either; the earlier blocksFlow()
        // call keeps start-up allocations out.
        long allocations;
        {
            alloc_counter::Scope scope; // the running loop allocates nothing
            const bool flowing = blocksFlow(true);
            allocations = scope.count();
            EXPECT_TRUE(flowing);
        }
        EXPECT_EQ(allocations, 0);
        w->poll(); // a healthy loop is left alone
        EXPECT_TRUE(w->isRunning());
        w->StopWasapi();
        EXPECT_FALSE(w->isRunning());
        EXPECT_EQ(finished, round + 1);
        const int after = sink.outputs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(sink.outputs, after) << "no callbacks once stopped";
        // Without this the second round's first stamp, lower than the last one, would be counted
        // in badSizes.
        sink.lastStamp = -1; // a restart counts capture time from zero again
    }
    EXPECT_EQ(sink.badSizes, 0);
    EXPECT_TRUE(w->errorText().isEmpty());
}

TEST_F(Exclusive, OutputOnlyAndWideDevicesStream)
{
    make("null", "null", 8);
    w->setChannelSelection({ 6, 7 }, { 0, 1 });
    // An empty capture name asks for output only, hence no input blocks below.
    ASSERT_TRUE(w->InitWasapi(QString(), QStringLiteral("Speakers"), 10, true)) << w->errorText().toStdString();
    ASSERT_TRUE(w->StartWasapi()) << w->errorText().toStdString();
    EXPECT_TRUE(blocksFlow(false));
    w->StopWasapi();
    EXPECT_EQ(sink.inputs, 0);
    EXPECT_EQ(sink.badSizes, 0);

    // The same object is initialised again after a stop, this time with capture.
    ASSERT_TRUE(w->InitWasapi(QStringLiteral("Line in"), QStringLiteral("Speakers"), 10, true));
    ASSERT_TRUE(w->StartWasapi()) << w->errorText().toStdString();
    EXPECT_TRUE(blocksFlow(true)); // the selected two of eight channels reach the sink
    // Called while streaming, without StopWasapi() first: it has to end the loop itself.
    w->deInitWasapi();
    EXPECT_FALSE(w->isRunning());
}

TEST_F(Exclusive, UnopenableDeviceGivesTheClientError)
{
    // The error text tells which direction failed. In the last row the endpoint is listed but its
    // PCM name is empty, which must fail like an unknown name.
    const struct {
        const char* capture;
        const char* render;
        const char* error;
    } cases[] = {
        { "brenva_no_such_pcm", "null", "Wasapi::captureAudioClient: Could not initialize audio capture client." },
        { "null", "brenva_no_such_pcm", "Wasapi::initRenderDevice: Could not initialize audio render client." },
        { "", "null", "Wasapi::captureAudioClient: Could not initialize audio capture client." },
    };
    for (const auto& c : cases) {
        make(c.capture, c.render);
        EXPECT_FALSE(w->InitWasapi(QStringLiteral("Line in"), QStringLiteral("Speakers"), 10, true)) << c.capture;
        EXPECT_EQ(w->errorText(), QString::fromLatin1(c.error)) << c.capture << " " << c.render;
        // A failed InitWasapi() must leave nothing that can be started.
        EXPECT_FALSE(w->StartWasapi());
        EXPECT_FALSE(w->isRunning());
    }
}
