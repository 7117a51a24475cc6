// The system-audio back end's device choice and format negotiation against endpoints made up
// here (exclusive mode cannot stream without a sound card on the test machine).

#include "audio/backendchoice.h"
#include "audio/wasapi.h"

#include <gtest/gtest.h>

using namespace brenva;

namespace
{

EndpointInfo endpoint(const char* id, const char* name, bool isDefault, int channels = 2, int rate = 48000)
{
    EndpointInfo e;
    e.id = id;
    e.name = name;
    e.isDefault = isDefault;
    e.channels = channels;
    e.rate = rate;
    e.bits = 32;
    e.minimumPeriodMs = 3;
    e.exclusiveDevice = "null"; // ALSA's sink/source without hardware, opened like a hw: device
    return e;
}

// Stereo devices whose only exclusive format is 48000 Hz, 24 valid bits in 32-bit containers.
class FakeEndpoints : public WasapiEndpoints
{
public:
    // Filled in before the object moves into Wasapi, which owns it from then on.
    EndpointList endpoints;
    bool list(EndpointList& out, std::string&) override
    {
        out = endpoints;
        return true;
    }
    // Ignores the endpoint's own rate, so Speakers mixes at 44100 Hz but still offers 48000 Hz
    // here. For stereo, blockAlign is 2 * 4 = 8 and avgBytesPerSec 384000.
    std::optional<WaveFormat> bestExclusiveFormat(const EndpointInfo& e, bool) override
    {
        WaveFormat f;
        f.channels = e.channels;
        f.rate = 48000;
        f.containerBits = 32;
        f.validBits = 24;
        f.channelMask = channelMaskFor(e.channels);
        f.blockAlign = f.channels * 4;
        f.avgBytesPerSec = f.blockAlign * f.rate;
        return f;
    }
};

// Wasapi gets pointers to both slots and writes the negotiated formats back into them, so the
// tests read their results there. The slots are declared before `w` and therefore outlive it.
struct Negotiation : ::testing::Test {
    AudioFormatSlot in, out;
    std::unique_ptr<Wasapi> w;

    void SetUp() override
    {
        auto ep = std::make_unique<FakeEndpoints>();
        // The default microphone is second in the list, so taking the first entry cannot pass for
        // finding the default.
        ep->endpoints.capture = { endpoint("mic1", "Desk mic", false), endpoint("mic2", "Line in", true) };
        ep->endpoints.render = { endpoint("spk1", "Speakers", true, 2, 44100), endpoint("hdmi", "HDMI", false, 8) };
        w = std::make_unique<Wasapi>(std::move(ep));
        // 96000 Hz is above what either endpoint list offers, so a rate left unnegotiated stands
        // out.
        request(in, 96000, 2, 32);
        request(out, 96000, 2, 32);
        w->setFormats(&in, &out);
        // Empty names list all the devices. InitWasapi chooses from this listing, so it has to
        // come first.
        w->getDeviceInfo(QString(), QString());
        ASSERT_TRUE(w->errorText().isEmpty());
    }
    static void request(AudioFormatSlot& s, int rate, int channels, int bits)
    {
        s.format.setSampleRate(rate);
        s.format.setChannelCount(channels);
        // Widths other than 16 become Int32 here; a test that needs UInt8 or Float must set the
        // sample format after this call.
        s.format.setSampleFormat(bits == 16 ? QAudioFormat::Int16 : QAudioFormat::Int32);
        s.bits = bits;
    }
};

TEST_F(Negotiation, DeviceChoiceByNameWithTheDefaultAsFallback)
{
    const struct {
        const char* input;
        const char* chosen;
    } cases[] = {
        { "Desk mic", "Desk mic" },
        { "System default", "Line in" },
        { "No such device", "Line in" },
    };
    for (const auto& c : cases) {
        // HDMI is not the default output, so its choice below shows a match by name rather than
        // the fallback.
        ASSERT_TRUE(w->InitWasapi(QString::fromLatin1(c.input), QStringLiteral("HDMI"), 20, false)) << c.input;
        ASSERT_NE(w->chosenCapture(), nullptr);
        EXPECT_EQ(w->chosenCapture()->name, QString::fromLatin1(c.chosen)) << c.input;
        EXPECT_EQ(w->chosenRender()->name, QStringLiteral("HDMI"));
        w->deInitWasapi();
    }
}

TEST_F(Negotiation, NoDefaultAndNoMatchIsAnError)
{
    auto ep = std::make_unique<FakeEndpoints>();
    ep->endpoints.capture = { endpoint("mic1", "Desk mic", false) };
    ep->endpoints.render = { endpoint("spk1", "Speakers", true) };
    Wasapi lone(std::move(ep));
    lone.setFormats(&in, &out);
    lone.getDeviceInfo(QString(), QString());
    // The only microphone is neither called Gone nor marked as default, so the fallback has
    // nothing to take. The error text carries the requested name.
    EXPECT_FALSE(lone.InitWasapi(QStringLiteral("Gone"), QStringLiteral("Speakers"), 20, false));
    EXPECT_EQ(lone.errorText(), QStringLiteral("Wasapi::initCaptureDevice: Unable to find device: Gone"));
    EXPECT_FALSE(lone.StartWasapi()); // refuses while an error is set
}

TEST_F(Negotiation, OutputOnlyNeedsNoCaptureDevice)
{
    // An empty input name means playback only. The requested latency of 100 comes back as 60, so
    // callers must read latency() rather than rely on what they asked for.
    ASSERT_TRUE(w->InitWasapi(QString(), QStringLiteral("Speakers"), 100, false));
    EXPECT_TRUE(w->outputOnly());
    EXPECT_EQ(w->chosenCapture(), nullptr);
    EXPECT_EQ(w->latency(), 60);
}

TEST_F(Negotiation, SharedModeTakesTheMixRate)
{
    // Each direction takes the rate of its own endpoint, so input and output may end up different:
    // 48000 and 44100 from the same 96000 request.
    ASSERT_TRUE(w->InitWasapi(QStringLiteral("Desk mic"), QStringLiteral("Speakers"), 20, false));
    EXPECT_EQ(in.format.sampleRate(), 48000);
    EXPECT_EQ(out.format.sampleRate(), 44100);
    EXPECT_EQ(in.bits, 32);
    // A format the shared server cannot carry is refused with the device's text.
    w->deInitWasapi();
    request(in, 48000, 2, 8);
    in.format.setSampleFormat(QAudioFormat::UInt8);
    EXPECT_FALSE(w->InitWasapi(QStringLiteral("Desk mic"), QStringLiteral("Speakers"), 20, false));
    EXPECT_EQ(w->errorText(), QStringLiteral("Wasapi::initCaptureDevice: Format unsupported (8)"));
    w->deInitWasapi();
    // The slot is filled again because it still holds the refused format. This time the width is
    // fine and Float alone causes the refusal, so the text has no number.
    request(in, 48000, 2, 32);
    in.format.setSampleFormat(QAudioFormat::Float);
    EXPECT_FALSE(w->InitWasapi(QStringLiteral("Desk mic"), QStringLiteral("Speakers"), 20, false));
    EXPECT_EQ(w->errorText(), QStringLiteral("Wasapi::initCaptureDevice: Format unsupported"));
}

TEST_F(Negotiation, ExclusiveModeTakesTheBestFormat)
{
    // Above the device's best rate the request drops to it; the bits are the containers'.
    ASSERT_TRUE(w->InitWasapi(QStringLiteral("Desk mic"), QStringLiteral("Speakers"), 5, true));
    EXPECT_EQ(in.format.sampleRate(), 48000);
    // 24 valid bits travel in 32-bit containers, and the slot reports the 32 that buffer sizes
    // depend on.
    EXPECT_EQ(in.bits, 32);
    EXPECT_EQ(in.format.channelCount(), 2);
    EXPECT_EQ(w->capturePeriodMs(), 5);
    w->deInitWasapi();
    // Below it the stream takes the request; a latency under the minimum period gives that.
    request(in, 44100, 2, 16);
    // Only the rate of the request survives: 44100 Hz stays, while 16 bits become the device's
    // 32-bit container. A period of 2 ms is raised to the endpoint's minimum of 3.
    ASSERT_TRUE(w->InitWasapi(QStringLiteral("Desk mic"), QStringLiteral("Speakers"), 2, true));
    EXPECT_EQ(in.format.sampleRate(), 44100);
    EXPECT_EQ(in.bits, 32);
    EXPECT_EQ(in.format.sampleFormat(), QAudioFormat::Int32);
    EXPECT_EQ(w->capturePeriodMs(), 3);
}

TEST_F(Negotiation, DeviceRecordsCarryMixAndBestFormats)
{
    ASSERT_EQ(w->renderDevices().size(), 2);
    const WasapiDeviceInfo& hdmi = w->renderDevices()[1];
    EXPECT_EQ(hdmi.mixFormat.channels, 8);
    // 255 is eight set bits, one for each of the 8 channels.
    EXPECT_EQ(hdmi.bestFormat.channelMask, 255u);
    EXPECT_TRUE(w->renderDevices()[0].isDefaultRender);
    EXPECT_EQ(w->captureDevices().size(), 2);
    // A listing for one device keeps that one and the default only.
    auto ep = std::make_unique<FakeEndpoints>();
    ep->endpoints.capture = { endpoint("a", "A", false), endpoint("b", "B", false), endpoint("c", "C", true) };
    Wasapi one(std::move(ep));
    // A matches by name and C stays as the default, while B is neither and drops out.
    one.getDeviceInfo(QStringLiteral("A"), QStringLiteral("X"));
    ASSERT_EQ(one.captureDevices().size(), 2);
    EXPECT_EQ(one.captureDevices()[0].name, QStringLiteral("A"));
    EXPECT_TRUE(one.captureDevices()[1].isDefaultCapture);
}

TEST(DeviceNames, DuplicatesKeepTheWidestAndOnATieTheLater)
{
    // `kept` holds indices into `in`, in ascending order. With A 2, B 2, A 4 the wider A at index
    // 2 replaces the one at 0, which leaves 1 and 2, so B now comes before A.
    const struct {
        QList<DeviceNameEntry> in;
        QList<int> kept;
    } cases[] = {
        { { { "USB", 2 }, { "USB", 8 } }, { 1 } },
        { { { "USB", 8 }, { "USB", 2 } }, { 0 } },
        { { { "USB", 2 }, { "USB", 2 } }, { 1 } },
        { { { "A", 2 }, { "B", 2 }, { "A", 4 } }, { 1, 2 } },
        { { { "A", 2 }, { "B", 2 } }, { 0, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(deduplicated_by_name(c.in), c.kept);
}

} // namespace
