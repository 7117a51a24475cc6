// The NDI binding and the NDI audio back end against the fake run-time (tests/platform/ndi):
// sources, receiving in pieces that fit, the shared sender's kinds, padded pictures, and the
// back end's two threads moving a tone both ways.

#include "audio/ndiaudio.h"
#include "audio/ndibase.h"
#include "audio/tonecheck.h"
#include "platform/ndi/fakendi.h"

#include <QSysInfo>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace brenva;
using namespace std::chrono_literals;

namespace
{

// Warnings the code under test logs, kept for the checks.
std::mutex g_logLock;
// Guarded by g_logLock, since messages may arrive from the back end's threads while a test counts
// them. It is global because Qt takes a plain function as its message handler, with no room for an
// object.
QStringList g_log;
// Runs on whichever thread logs. Severity and source position are dropped, so the checks compare
// text alone.
void keepLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard l(g_logLock);
    g_log << text;
}
// Counts entries equal to the whole text, not ones that merely contain it, so a test must give the
// complete message.
int logCount(const QString& text)
{
    std::lock_guard l(g_logLock);
    return static_cast<int>(g_log.count(text));
}

// Loads the same library path twice: once for the controls with which a test scripts and inspects
// the fake, once as the run-time that the binding calls. The base holds a raw pointer to the
// binding and is therefore declared after it, which also makes it the first of the two to be
// destroyed.
class NdiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string path = ndi::Runtime::libraryPath(FAKE_NDI_DIR);
        ASSERT_TRUE(load_fake_ndi_controls(path.c_str(), fake));
        // Comes before the run-time is opened, because opening already depends on the fake's
        // settings, such as whether initialisation succeeds.
        fake.reset();
        std::string why;
        auto runtime = ndi::Runtime::open(path, why);
        ASSERT_TRUE(runtime) << why;
        binding = std::make_unique<NdiBinding>(std::move(runtime));
        ASSERT_TRUE(binding->present());
        base = std::make_unique<NDIbase>(binding.get());
        qInstallMessageHandler(keepLog);
        std::lock_guard l(g_logLock);
        g_log.clear();
    }
    void TearDown() override
    {
        // The base goes first so that whatever it does to its sender and receiver on the way out
        // is included in the misuse count below, and anything it logs still reaches keepLog.
        base.reset();
        qInstallMessageHandler(nullptr);
        // GoogleTest runs TearDown even when an assertion in SetUp failed. The controls may then
        // never have been loaded, and this pointer is still null from the member's empty
        // initialiser.
        if (fake.sender) {
            EXPECT_EQ(fake.sender().misuse, 0) << "a call on a sender or receiver that was gone";
        }
    }
    // Replaces the list the fake announces; an empty vector makes the network look empty. The
    // sources share one address, so tests tell them apart by name.
    void sources(std::vector<const char*> names)
    {
        std::vector<const char*> urls(names.size(), "192.0.2.1:5961");
        fake.setSources(names.data(), urls.data(), static_cast<int>(names.size()));
    }
    // A planar tone frame: every channel the same sine of freq at amplitude, from sample first.
    static std::vector<float> tone(int channels, int samples, double freq, int rate, int64_t first, float amp = 0.5f)
    {
        // Planar layout: sample i of channel c sits at c * samples + i. Passing k * 480 as first
        // for the k-th frame continues the sine without a phase jump, which lets a later fit span
        // many frames.
        std::vector<float> p(static_cast<size_t>(channels) * samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                p[static_cast<size_t>(c) * samples + i]
                    = amp * static_cast<float>(std::sin(2 * M_PI * freq * static_cast<double>(first + i) / rate));
        return p;
    }

    // The empty initialiser sets the function pointers to null, which TearDown relies on.
    FakeNdiControls fake {};
    std::unique_ptr<NdiBinding> binding;
    std::unique_ptr<NDIbase> base;
};

} // namespace

TEST(NdiWithoutRuntime, EverythingIsQuietAndSilenceComesIn)
{
    NDIbase ndi(nullptr); // the process has loaded no run-time
    EXPECT_FALSE(ndi.runtimePresent());
    EXPECT_EQ(ndi.findSources(50), 0);
    ndi.connectReceiver(0);
    EXPECT_FALSE(ndi.hasReceiver());
    int channels = 0, rate = 0;
    int32_t* data = nullptr;
    int64_t tc = 1;
    // Without a run-time the caller still gets a usable block: 120 ms of stereo silence at 48 kHz,
    // 48000 * 0.12 = 5760 samples per channel. The time code starts as 1 above so that the 0
    // proves it was written.
    EXPECT_EQ(ndi.captureAudio(&channels, &data, &tc, &rate), 5760);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(tc, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[5760 * 2 - 1], 0);
    // Asking for a sender must not register a holder when none can be made. The audio and video
    // calls that follow have no result to check; they only have to return.
    ndi.createSender(5);
    EXPECT_EQ(ndi.senderKinds(), 0);
    int32_t block[960] = {};
    ndi.sendAudio(2, 480, block, 48000);
    uint8_t pic[64] = {};
    ndi.playframe(4, 4, pic, ndi::kFourccUYVY, 8, 4, 0, 0);

    // The back end over it: no sources, and the initialisation names the input.
    NDIaudio audio(&ndi);
    audio.refreshDevices();
    EXPECT_EQ(audio.errorText(), QStringLiteral("No NDI sources"));
    EXPECT_FALSE(audio.initDevices(QStringLiteral("STUDIO (Mic)"), QString(), 10));
    EXPECT_EQ(
        audio.errorText(), QStringLiteral("NDIaudio::initCaptureDevice: Unable to find input device: STUDIO (Mic)"));
    EXPECT_FALSE(audio.start());
}

// Opens the library itself instead of using the fixture, whose SetUp insists on a binding that is
// present. The failure has to be set before Runtime::open.
TEST(NdiWithoutRuntime, FailedInitialisationCountsAsAbsent)
{
    const std::string path = ndi::Runtime::libraryPath(FAKE_NDI_DIR);
    FakeNdiControls fake {};
    ASSERT_TRUE(load_fake_ndi_controls(path.c_str(), fake));
    fake.reset();
    fake.setInitOk(0);
    std::string why;
    NdiBinding binding(ndi::Runtime::open(path, why));
    EXPECT_FALSE(binding.present());
    NDIbase ndi(&binding);
    EXPECT_FALSE(ndi.runtimePresent());
    EXPECT_EQ(ndi.findSources(0), 0);
    // The fake's settings live in the loaded library and not in this test's objects, so the
    // failing initialisation is taken back before another test opens it.
    fake.reset();
}

TEST_F(NdiTest, SourcesAndTheirDisplayNames)
{
    // The expected prefix is computed at run time because a bare name is completed with the name
    // of the machine the test runs on, in upper case.
    const QString host = QSysInfo::machineHostName().toUpper();
    // Before any list came back no host name is known: names stay as they are.
    EXPECT_EQ(base->sourceDisplayName(QStringLiteral("Mic 1")), QStringLiteral("Mic 1"));
    sources({ "STUDIO-PC (Mic 1)", "STUDIO-PC (Mic 2)" });
    ASSERT_EQ(base->findSources(10), 2);
    EXPECT_EQ(base->sourceName(1), QStringLiteral("STUDIO-PC (Mic 2)"));
    // An index just past the end yields an empty string, so a stale selection does not read
    // outside the list.
    EXPECT_EQ(base->sourceName(2), QString());
    struct Case {
        // Four rules: a full "HOST (name)" stays, "HOST/name" is rewritten to that form, a bare
        // name gets this machine's host, and a name that already starts with this host is left
        // alone. "Mic 1" changes here although it did not before findSources, because a list has
        // now come back.
        QString in, out;
    } cases[] = {
        { QStringLiteral("STUDIO-PC (Mic 1)"), QStringLiteral("STUDIO-PC (Mic 1)") },
        { QStringLiteral("STUDIO-PC/Mic 1"), QStringLiteral("STUDIO-PC (Mic 1)") },
        { QStringLiteral("Mic 1"), host + QStringLiteral(" (Mic 1)") },
        { host + QStringLiteral("-Out"), host + QStringLiteral("-Out") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(base->sourceDisplayName(c.in), c.out) << c.in.toStdString();
    // The list follows the network.
    sources({});
    EXPECT_EQ(base->findSources(0), 0);
}

// Kinds are bit sets. 5 is 4 + 1 and 11 is 8 + 2 + 1, so together they read 15. One network sender
// serves both users, is rebuilt only when a new user needs a clock it lacks, and ends with its
// last user.
TEST_F(NdiTest, SenderIsSharedByItsKinds)
{
    base->setSenderIdentity(QStringLiteral("BRENVA"), QStringLiteral("6.3.33"), QStringLiteral("Studio 1"),
        QStringLiteral("a \"quoted\" <call> & more"));
    base->createSender(5); // the NDI audio output
    EXPECT_EQ(base->senderKinds(), 5);
    // A snapshot, not a live view, so it has to be fetched again after each step that should
    // change the counters.
    FakeNdiSenderState s = fake.sender();
    EXPECT_EQ(s.created, 1);
    EXPECT_EQ(s.clockAudio, 1);
    EXPECT_EQ(s.clockVideo, 0);
    EXPECT_STREQ(s.name, "Studio 1");
    // The session text stays inside its attribute.
    EXPECT_STREQ(s.metadata,
        "<ndi_product long_name=\"BRENVA\" short_name=\"BRENVA\" manufacturer=\"Quendal\" version=\"6.3.33\" "
        "session=\"a &quot;quoted&quot; &lt;call&gt; &amp; more\" />");

    base->createSender(11); // the video output asks for both clocks: rebuilt
    EXPECT_EQ(base->senderKinds(), 15);
    s = fake.sender();
    // The counters run over the whole test: a clock cannot be added to a living sender, so the
    // first one is destroyed and a second created.
    EXPECT_EQ(s.created, 2);
    EXPECT_EQ(s.destroyed, 1);
    EXPECT_EQ(s.clockVideo, 1);
    base->createSender(11); // same clocks: kept
    EXPECT_EQ(fake.sender().created, 2);
    base->destroySender(5); // the video output still holds it
    EXPECT_EQ(fake.sender().alive, 1);
    // The mask picks out the bits that count as holders. The 8 that came with 11 is left, which is
    // what keeps the sender alive.
    EXPECT_EQ(base->senderKinds() & NDIbase::kUsers, 8);
    base->destroySender(11); // nobody holds it: a dead source must not stay on the network
    EXPECT_EQ(fake.sender().alive, 0);
    EXPECT_EQ(base->senderKinds(), 0);

    // After audio ran once, the video output alone still ends its sender.
    base->createSender(5);
    base->destroySender(5);
    EXPECT_EQ(fake.sender().alive, 0);
    base->createSender(11);
    EXPECT_EQ(fake.sender().alive, 1);
    base->destroySender(11);
    EXPECT_EQ(fake.sender().alive, 0);
    EXPECT_EQ(base->senderKinds(), 0);

    // A sender the run-time cannot make is held by nobody.
    NDIbase other(binding.get());
    fake.setFailSender(1);
    other.createSender(5);
    EXPECT_FALSE(other.hasSender());
    EXPECT_EQ(other.senderKinds(), 0);
}

// Texts over the limit are dropped whole rather than cut. For the sender name the boundary is
// tested from both sides: 64 characters leave it empty, 63 are kept. A later identity that fits
// replaces the empty one.
TEST_F(NdiTest, IdentityTextsThatDoNotFitAreEmpty)
{
    base->setSenderIdentity(
        QString(300, QLatin1Char('x')), QStringLiteral("1"), QString(64, QLatin1Char('n')), QStringLiteral("s"));
    EXPECT_TRUE(base->productMetadata().isEmpty());
    EXPECT_TRUE(base->senderName().isEmpty());
    base->setSenderIdentity(
        QStringLiteral("B"), QStringLiteral("1"), QString(63, QLatin1Char('n')), QStringLiteral("s"));
    EXPECT_FALSE(base->productMetadata().isEmpty());
    EXPECT_EQ(base->senderName().size(), 63);
}

TEST_F(NdiTest, CaptureHandsOnFramesAndSilence)
{
    sources({ "STUDIO-PC (Mic 1)" });
    base->findSources(0);
    base->setSenderIdentity(QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("Codec A"), QString());
    // The list holds one source, so index 1 is the first invalid one. The call leaves no receiver
    // behind and does not fall back to source 0.
    base->connectReceiver(1); // outside the list
    EXPECT_FALSE(base->hasReceiver());
    base->connectReceiver(0);
    ASSERT_TRUE(base->hasReceiver());
    FakeNdiReceiverState r = fake.receiver();
    EXPECT_STREQ(r.source, "STUDIO-PC (Mic 1)");
    EXPECT_STREQ(r.url, "192.0.2.1:5961");
    EXPECT_STREQ(r.name, "Codec A");
    EXPECT_EQ(r.colorFormat, 1);
    EXPECT_EQ(r.bandwidth, 100);

    int channels = 0, rate = 0;
    int32_t* data = nullptr;
    int64_t tc = 0;
    const std::vector<float> frame = tone(2, 480, 1000, 48000, 0);
    fake.pushAudio(48000, 2, 480, frame.data(), 123456780);
    ASSERT_EQ(base->captureAudio(&channels, &data, &tc, &rate), 480);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(tc, 123456780);
    // Sample 12 of a 1 kHz tone at 48 kHz is a quarter period, so the value is the peak: 0.5 *
    // 2^31 = 1073741824. It moves from planar position 480 + 12 to interleaved position 2 * 12 +
    // 1. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(data[2 * 12 + 1], frame[480 + 12] * 2147483648.0, 2); // interleaved, right channel

    // A status change: the previous count, the outputs as the caller left them.
    fake.pushFrameType(100);
    channels = rate = 0;
    data = nullptr;
    // The return value alone does not tell that samples arrived: it is still 480 here. A caller
    // has to clear its data pointer before the call and look at it afterwards.
    EXPECT_EQ(base->captureAudio(&channels, &data, &tc, &rate), 480);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(data, nullptr);

    // Nothing within 120 ms: 120 ms of silence at the last received format, time code 0.
    fake.pushAudio(44100, 1, 441, tone(1, 441, 1000, 44100, 0).data(), 1);
    EXPECT_EQ(base->captureAudio(&channels, &data, &tc, &rate), 441);
    const auto t0 = std::chrono::steady_clock::now();
    // Silence takes the format of the last audio frame, here mono at 44100: 44100 * 0.12 = 5292
    // samples, which makes 5291 the last index. The time check asks for only 100 ms, to leave room
    // for timer inaccuracy.
    EXPECT_EQ(base->captureAudio(&channels, &data, &tc, &rate), 5292);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(tc, 0);
    EXPECT_EQ(data[5291], 0);

    base->destroyReceiver();
    EXPECT_EQ(fake.receiver().alive, 0);
    // Frames belong to the run-time until they are given back; zero means each captured one was
    // returned.
    EXPECT_EQ(fake.receiver().outstandingFrames, 0);
}

// Frames larger than the receive buffer are handed out over several captureAudio calls. The buffer
// holds a fixed number of values across all channels, 131072, so the samples per piece shrink as
// channels grow: 65536 for stereo, 2048 for 64 channels.
TEST_F(NdiTest, FramesOfEverySizeFitTheReceiveBuffer)
{
    sources({ "SRC (A)" });
    base->findSources(0);
    base->connectReceiver(0);
    ASSERT_TRUE(base->hasReceiver());
    struct Case {
        int channels, samples;
    } cases[] = {
        { 2, 1 }, // the smallest
        { 2, 65536 }, // exactly the buffer
        { 2, 65537 }, // one sample per channel more
        { 8, 48000 }, // a second of 8 channels
        { 1, 300000 }, // more than twice the buffer
        { 64, 2049 }, // the most channels
    };
    for (const Case& c : cases) {
        // A ramp per channel shows every sample landing once and in order.
        std::vector<float> planar(static_cast<size_t>(c.channels) * c.samples);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.samples; ++i)
                planar[static_cast<size_t>(ch) * c.samples + i] = static_cast<float>((i % 1000) + ch) / 4096.0f;
        // Dividing by 4096 keeps each ramp value exact in a float, and the largest, (999 + 63) /
        // 4096, stays well below full scale. One step is 2^31 / 4096 = 524288 after conversion, so
        // a misplaced sample is far outside the tolerance of 2.
        fake.pushAudio(48000, c.channels, c.samples, planar.data(), 10000000);
        int got = 0, pieces = 0;
        bool inOrder = true;
        int64_t lastTc = -1;
        // The limit on pieces ends the loop if the frame is handed out in far too many small
        // parts.
        while (got < c.samples && pieces < 100) {
            int channels = 0, rate = 0;
            int32_t* data = nullptr;
            int64_t tc = 0;
            const int n = base->captureAudio(&channels, &data, &tc, &rate);
            ASSERT_GT(n, 0);
            ASSERT_EQ(channels, c.channels);
            ASSERT_LE(n * channels, NDIbase::kReceiveSamples);
            // Pieces of one frame must not repeat its time code: each has to lie later than the
            // one before. Starting at -1 lets the first piece pass.
            EXPECT_GT(tc, lastTc);
            lastTc = tc;
            // Stops comparing at the first mismatch, so a shifted frame gives one failure instead
            // of thousands.
            for (int i = 0; i < n && inOrder; ++i)
                for (int ch = 0; ch < channels; ++ch) {
                    const double want = (((got + i) % 1000) + ch) / 4096.0 * 2147483648.0;
                    if (std::fabs(data[static_cast<size_t>(i) * channels + ch] - want) > 2)
                        inOrder = false;
                }
            got += n;
            ++pieces;
        }
        EXPECT_EQ(got, c.samples) << c.channels << "x" << c.samples;
        EXPECT_TRUE(inOrder) << c.channels << "x" << c.samples;
        const int perPiece = NDIbase::kReceiveSamples / c.channels;
        // Rounded-up division, so no extra or empty piece is allowed. 8 x 48000 has 131072 / 8 =
        // 16384 samples per piece and needs 3; 2 x 65536 needs exactly 1 and 2 x 65537 needs 2.
        EXPECT_EQ(pieces, (c.samples + perPiece - 1) / perPiece);
    }
    // Measured inside the fake: no single conversion may write more values than the buffer holds,
    // whatever the frame size.
    EXPECT_LE(fake.receiver().largestConversion, NDIbase::kReceiveSamples);
    EXPECT_EQ(fake.receiver().outstandingFrames, 0);

    // Impossible formats are given back unread.
    struct Bad {
        // Each row breaks one thing only: no channels, one channel over the limit of 64, a rate of
        // 0, missing data, a negative rate.
        int rate, channels, samples;
        bool data;
    } bad[] = { { 48000, 0, 480, true }, { 48000, 65, 10, true }, { 0, 2, 480, true }, { 48000, 2, 480, false },
        { -1, 2, 480, true } };
    for (const Bad& b : bad) {
        // At least one channel's worth is allocated, so the row with 0 channels still passes a
        // real data pointer and is refused for its channel count.
        std::vector<float> planar(static_cast<size_t>(std::max(b.channels, 1)) * b.samples, 0.25f);
        fake.pushAudio(b.rate, b.channels, b.samples, b.data ? planar.data() : nullptr, 1);
        int channels = 0, rate = 0;
        int32_t* data = nullptr;
        int64_t tc = 0;
        base->captureAudio(&channels, &data, &tc, &rate);
        EXPECT_EQ(data, nullptr) << b.rate << " " << b.channels;
    }
    // One refusal is counted per row, and the next check shows that a refused frame is still
    // returned to the run-time.
    EXPECT_EQ(base->refusedFrames(), std::size(bad));
    EXPECT_EQ(fake.receiver().outstandingFrames, 0);

    // A receiver that goes while a frame is half handed out gives the frame back.
    std::vector<float> big(2 * 100000, 0.1f);
    fake.pushAudio(48000, 2, 100000, big.data(), 1);
    int channels = 0, rate = 0;
    int32_t* data = nullptr;
    int64_t tc = 0;
    EXPECT_EQ(base->captureAudio(&channels, &data, &tc, &rate), 65536);
    // 100000 - 65536 = 34464 samples per channel are still to be handed out, so the base keeps the
    // run-time's frame until they are fetched or the receiver goes.
    EXPECT_EQ(fake.receiver().outstandingFrames, 1);
    base->destroyReceiver();
    EXPECT_EQ(fake.receiver().outstandingFrames, 0);
}

TEST_F(NdiTest, PaddedPicturesSendTheShownRows)
{
    uint8_t pic[16] = {};
    base->playframe(4, 2, pic, ndi::kFourccUYVY, 8, 2, 0, 0); // no sender: nothing
    EXPECT_EQ(fake.video().frames, 0);
    base->createSender(3);

    // NV12 1920x1080 in 1088 rows: luma rows, then the chroma from behind the padded luma.
    auto nv12 = [](int w, int shown, int rows) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * rows * 3 / 2);
        for (size_t i = 0; i < static_cast<size_t>(w) * rows; ++i)
            p[i] = static_cast<uint8_t>(i / w < static_cast<size_t>(shown) ? 0x10 : 0xEE); // padding 0xEE
        for (size_t i = static_cast<size_t>(w) * rows; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(
                (i - static_cast<size_t>(w) * rows) / w < static_cast<size_t>(shown / 2) ? 0x80 : 0xEE);
        return p;
    };
    for (auto [w, shown, rows] : { std::tuple { 1920, 1080, 1088 }, std::tuple { 3840, 2160, 2176 } }) {
        std::vector<uint8_t> p = nv12(w, shown, rows);
        // The arguments give the shown height and the allocated rows separately. For 1920 x 1080
        // the chroma is read from 1920 * 1088 = 2088960 but must be sent directly after the shown
        // luma, at 1920 * 1080 = 2073600.
        base->playframe(w, shown, p.data(), ndi::kFourccNV12, w, rows, 25, 1);
        const FakeNdiVideo v = fake.video();
        EXPECT_EQ(v.xres, w);
        EXPECT_EQ(v.yres, shown);
        EXPECT_EQ(v.stride, w);
        EXPECT_EQ(v.frameRateN, 25);
        std::vector<uint8_t> sent(static_cast<size_t>(w) * shown * 3 / 2 + 16);
        ASSERT_EQ(fake.videoBytes(sent.data(), static_cast<int>(sent.size())), w * shown * 3 / 2);
        EXPECT_EQ(std::count(sent.begin(), sent.begin() + static_cast<long>(w) * shown, 0x10), w * shown);
        EXPECT_EQ(std::count(sent.begin() + static_cast<long>(w) * shown, sent.begin() + w * shown * 3 / 2, 0x80),
            w * shown / 2);
    }

    // I420: the two half-width chroma planes each keep their place.
    {
        // With these sizes U starts at 16 * 8 = 128 and V at 128 + 8 * 4 = 160. Only 3 of the 4
        // chroma rows are shown, so the sent picture is 96 + 24 + 24 = 144 bytes, with V at 120.
        const int w = 16, shown = 6, rows = 8;
        std::vector<uint8_t> p(static_cast<size_t>(w) * rows * 3 / 2, 0xEE);
        std::fill(p.begin(), p.begin() + w * shown, 0x10);
        uint8_t* u = p.data() + w * rows;
        uint8_t* v = u + (w / 2) * (rows / 2);
        std::fill(u, u + (w / 2) * (shown / 2), 0x40);
        std::fill(v, v + (w / 2) * (shown / 2), 0xC0);
        base->playframe(w, shown, p.data(), ndi::kFourccI420, w, rows, 0, 0);
        std::vector<uint8_t> sent(static_cast<size_t>(w) * shown * 3 / 2);
        ASSERT_EQ(fake.videoBytes(sent.data(), static_cast<int>(sent.size())), w * shown * 3 / 2);
        const auto lu = sent.begin() + w * shown;
        EXPECT_EQ(std::count(sent.begin(), lu, 0x10), w * shown);
        EXPECT_EQ(std::count(lu, lu + (w / 2) * (shown / 2), 0x40), (w / 2) * (shown / 2));
        EXPECT_EQ(std::count(lu + (w / 2) * (shown / 2), sent.end(), 0xC0), (w / 2) * (shown / 2));
        // A frame rate passed as 0/0 is replaced by 30000/1001, so the run-time is not given a
        // zero denominator.
        EXPECT_EQ(fake.video().frameRateN, 30000);
        EXPECT_EQ(fake.video().frameRateD, 1001);
    }

    // UYVY is packed: the first rows are the picture, sent in place.
    {
        std::vector<uint8_t> p(static_cast<size_t>(8) * 6, 0x55);
        base->playframe(4, 4, p.data(), ndi::kFourccUYVY, 8, 6, 0, 0);
        // Packed rows have no plane behind them to move up, so cutting the padding only takes a
        // smaller height: 4 of the 6 rows, with the stride unchanged.
        EXPECT_EQ(fake.video().yres, 4);
        EXPECT_EQ(fake.video().stride, 8);
    }

    // Another format: sent with its full allocated height, one warning.
    {
        std::vector<uint8_t> p(static_cast<size_t>(16) * 6, 0x55);
        base->playframe(4, 4, p.data(), ndi::kFourccBGRA, 16, 6, 0, 0);
        // Sent twice on purpose: the warning must appear for the format once and not for each
        // picture. Here the height stays 6, so the two extra rows do go out.
        base->playframe(4, 4, p.data(), ndi::kFourccBGRA, 16, 6, 0, 0);
        EXPECT_EQ(fake.video().yres, 6);
        EXPECT_EQ(fake.video().xres, 4);
        EXPECT_EQ(fake.video().stride, 16);
        EXPECT_EQ(logCount(QStringLiteral("NDIbase::playframe NOT YET SUPPORTED CHROME FORMAT BGRA")), 1);
    }
    base->destroySender(3);
}

// ---- the back end ---------------------------------------------------------------------------

namespace
{

// The controller's side: keeps what came in (with the formats it was told of) and plays a
// 1 kHz tone out.
class ToneSink : public AudioBlockSink
{
public:
    // Sizes are in bytes, so size / 4 is the number of 32-bit values over all channels. The lock
    // is needed because the test reads blocks while the capture thread adds to them. Each block is
    // stored even when takeNothing makes the sink report that it consumed none.
    int AudioInputBuffer(int* buff, int size, qint64 ts) override
    {
        std::lock_guard l(lock);
        blocks.push_back({ std::vector<int32_t>(buff, buff + size / 4), ts, rate, channels });
        return takeNothing ? 0 : size;
    }
    // Works without the lock, as phase is touched only here. It assumes stereo 32-bit blocks.
    // Counting samples in an integer keeps rounding errors from building up in the phase, which
    // the residual check in ToneFlowsInAndOut depends on. Returning 0 leaves the buffer unwritten
    // and plays the part of an empty output.
    int AudioOutputBuffer(int* buff, int size) override
    {
        if (silent.load())
            return 0;
        const int frames = size / 4 / 2;
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<int32_t>(0.25 * 2147483647.0 * std::sin(2 * M_PI * 1000 * phase++ / 48000));
            buff[2 * i] = buff[2 * i + 1] = v;
        }
        return size;
    }
    // Updates the format that the next stored block is labelled with. A change reported too late
    // would therefore show up as a block carrying the old rate or channel count.
    void AudioInputFormatChanged(int r, int c, int bits) override
    {
        std::lock_guard l(lock);
        rate = r;
        channels = c;
        formatChanges.push_back({ r, c, bits });
    }
    struct Block {
        std::vector<int32_t> samples;
        qint64 ts;
        int rate, channels; // what the sink was told before this block
    };
    std::mutex lock;
    std::vector<Block> blocks;
    std::vector<std::tuple<int, int, int>> formatChanges;
    // Same values as the fixture's input format, so a first frame in 48 kHz stereo needs no change
    // report to be labelled correctly.
    int rate = 48000, channels = 2;
    // Not atomic, so it has to be set before the threads start, whereas silent may be switched at
    // any time.
    bool takeNothing = false;
    std::atomic<bool> silent { false };
    int64_t phase = 0;
};

// Polls every 5 ms until the condition holds or the limit has passed. The condition is called
// without any lock held, so it has to take sink.lock itself when it reads the sink.
template <typename F> bool waitFor(F f, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

// Adds a configured back end on top of the scripted run-time. The back end is given pointers to
// the slots, the sink and the flag, which the fixture owns, so it is declared last and goes before
// them.
class NdiAudioTest : public NdiTest
{
protected:
    void SetUp() override
    {
        NdiTest::SetUp();
        sources({ "STUDIO-PC (Mic 1)", "STUDIO-PC (Mic 2)" });
        // Set before refreshDevices below, since the one render device takes its name from the
        // sender name.
        base->setSenderIdentity(
            QStringLiteral("BRENVA"), QStringLiteral("6.3.33"), QStringLiteral("Codec A"), QString());
        for (AudioFormatSlot* f : { &in, &out }) {
            f->format.setSampleRate(48000);
            f->format.setChannelCount(2);
            f->format.setSampleFormat(QAudioFormat::Int32);
        }
        audio = std::make_unique<NDIaudio>(base.get());
        audio->setFormats(&in, &out);
        audio->setSink(&sink);
        audio->setMissingInputFlag(&missing);
        audio->refreshDevices();
    }
    void TearDown() override
    {
        // The back end uses the base, so it has to be gone before the parent's TearDown destroys
        // that.
        audio.reset();
        NdiTest::TearDown();
    }
    AudioFormatSlot in, out;
    ToneSink sink;
    std::atomic<bool> missing { false };
    std::unique_ptr<NDIaudio> audio;
};

TEST_F(NdiAudioTest, ListsSourcesAndChoosesByDisplayName)
{
    ASSERT_EQ(audio->captureDevices().size(), 2);
    EXPECT_EQ(audio->captureDevices()[1].name, QStringLiteral("STUDIO-PC (Mic 2)"));
    EXPECT_EQ(audio->captureDevices()[1].sourceIndex, 1);
    ASSERT_EQ(audio->renderDevices().size(), 1);
    EXPECT_EQ(audio->renderDevices()[0].name, QSysInfo::machineHostName().toUpper() + QStringLiteral(" (Codec A)"));

    struct Case {
        QString input;
        // A period of 1 is raised to 10 ms while 20 is kept. The first row also shows that the
        // "HOST/name" spelling finds its source; a source of -1 marks the row that has to fail.
        int period, wantPeriod, wantSource;
    } cases[] = {
        { QStringLiteral("STUDIO-PC/Mic 2"), 1, 10, 1 },
        { QStringLiteral("STUDIO-PC (Mic 1)"), 20, 20, 0 },
        { QStringLiteral("STUDIO-PC (Mic 9)"), 10, 10, -1 },
    };
    for (const Case& c : cases) {
        const bool ok = audio->initDevices(c.input, QStringLiteral("anything"), c.period);
        EXPECT_EQ(audio->period(), c.wantPeriod);
        if (c.wantSource < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(audio->errorText(),
                QStringLiteral("NDIaudio::initCaptureDevice: Unable to find input device: STUDIO-PC (Mic 9)"));
            EXPECT_FALSE(audio->start());
            continue;
        }
        ASSERT_TRUE(ok) << audio->errorText().toStdString();
        EXPECT_EQ(audio->selectedCapture()->sourceIndex, c.wantSource);
        // The requested output name "anything" matches nothing, yet initialisation succeeds: there
        // is a single render device and it is always chosen.
        EXPECT_EQ(audio->selectedRender(), &audio->renderDevices()[0]);
        EXPECT_EQ(in.bits, 32);
        EXPECT_EQ(out.format.sampleFormat(), QAudioFormat::Int32);
    }
}

TEST_F(NdiAudioTest, RenderBlocksFollowThePeriod)
{
    // The period of 1 is raised to 10 ms, hence 48000 * 0.010 = 480 frames; 20 ms gives 960. A
    // frame is two 32-bit samples, 8 bytes, so the blocks are 3840 and 7680 bytes.
    for (auto [period, frames] : { std::pair { 1, 480 }, std::pair { 20, 960 } }) {
        ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), period));
        ASSERT_TRUE(audio->start()) << audio->errorText().toStdString();
        ASSERT_NE(audio->renderThread(), nullptr);
        EXPECT_EQ(audio->renderThread()->framesPerBlock(), frames);
        EXPECT_EQ(audio->renderThread()->blockBytes(), frames * 8);
        audio->stop();
    }
}

TEST_F(NdiAudioTest, ToneFlowsInAndOut)
{
    ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), 10));
    ASSERT_TRUE(audio->start()) << audio->errorText().toStdString();
    EXPECT_EQ(fake.receiver().alive, 1);
    EXPECT_EQ(fake.sender().alive, 1);
    EXPECT_EQ(fake.sender().clockAudio, 1);

    // In: fifty 10 ms frames of a 1 kHz tone from the source.
    for (int k = 0; k < 50; ++k) {
        const std::vector<float> f = tone(2, 480, 1000, 48000, static_cast<int64_t>(k) * 480);
        // Time codes count in units of 100 ns: 10 ms is 100000, and the start of 10000000 is one
        // second. The sink gets microseconds, so block 1 goes in as 10100000 and is expected as
        // 1010000.
        fake.pushAudio(48000, 2, 480, f.data(), 10000000 + static_cast<int64_t>(k) * 100000);
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(sink.lock);
        // At least 50, not exactly: once the pushed frames are used up, blocks of silence may
        // follow. The checks below therefore look only at the first 50.
        return sink.blocks.size() >= 50;
    }));
    // Out: the clocked sender paces the render thread at real time.
    const auto t0 = std::chrono::steady_clock::now();
    const int blocks0 = fake.sentBlocks();
    std::this_thread::sleep_for(300ms);
    // Divides by the time that really passed, because a sleep may last longer than asked. At 10 ms
    // per block the ideal is 100 per second; the wide limits below allow for a busy machine but
    // still catch a thread that runs unpaced.
    const double paced
        = (fake.sentBlocks() - blocks0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    audio->stop();
    EXPECT_EQ(fake.receiver().alive, 0);
    EXPECT_EQ(fake.sender().alive, 0);

    {
        std::lock_guard l(sink.lock);
        std::vector<double> left;
        for (size_t b = 0; b < 50; ++b) {
            ASSERT_EQ(sink.blocks[b].samples.size(), 960u);
            EXPECT_EQ(sink.blocks[b].ts, 1000000 + static_cast<int64_t>(b) * 10000); // [us]
            for (size_t i = 0; i < 480; ++i)
                left.push_back(sink.blocks[b].samples[2 * i]);
        }
        // The fit runs over all 50 frames as one signal. Since the tone was generated without
        // phase jumps, a lost, repeated or swapped block would leave a residual of the order of
        // the amplitude.
        const ToneFit fit = fitTone(left, 1000, 48000);
        EXPECT_NEAR(fit.amplitude, 0.5 * 2147483648.0, 1e6);
        EXPECT_LT(fit.maxResidual, 1e5);
    }
    EXPECT_GT(paced, 60); // about 100 blocks per second
    EXPECT_LT(paced, 140);

    int channels = 0, rate = 0;
    std::vector<int32_t> sent(48000 * 2);
    const int values = fake.sentAudio(sent.data(), static_cast<int>(sent.size()), &channels, &rate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    // At least ten stereo blocks of 480 frames. The count may be larger than the buffer, which is
    // why the loop below limits it before indexing.
    ASSERT_GE(values, 960 * 10);
    std::vector<double> left;
    for (int i = 0; i < std::min(values, 48000 * 2) / 2; ++i)
        left.push_back(sent[static_cast<size_t>(2 * i)]);
    const ToneFit fit = fitTone(left, 1000, 48000);
    EXPECT_NEAR(fit.amplitude, 0.25 * 2147483647.0, 1e6);
    EXPECT_LT(fit.maxResidual, 1e4);
}

TEST_F(NdiAudioTest, FormatChangeIsPublishedBeforeItsBlock)
{
    ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), 10));
    ASSERT_TRUE(audio->start());
    fake.pushAudio(48000, 2, 480, tone(2, 480, 1000, 48000, 0).data(), 10);
    fake.pushAudio(44100, 2, 441, tone(2, 441, 1000, 44100, 0).data(), 20);
    fake.pushAudio(44100, 6, 441, tone(6, 441, 1000, 44100, 0).data(), 30);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(sink.lock);
        return sink.blocks.size() >= 3;
    }));
    // Stops before the lock is taken: a capture thread waiting for sink.lock could not finish
    // while the test held it. Stopping also ends the writes to the input slot that is read at the
    // end.
    audio->stop();
    std::lock_guard l(sink.lock);
    // Three frames but only two reports: the first matches the configured 48 kHz stereo. The
    // second changes the rate alone, the third the channel count alone.
    EXPECT_EQ(sink.formatChanges, (std::vector<std::tuple<int, int, int>> { { 44100, 2, 32 }, { 44100, 6, 32 } }));
    EXPECT_EQ(sink.blocks[0].rate, 48000);
    EXPECT_EQ(sink.blocks[1].rate, 44100);
    EXPECT_EQ(sink.blocks[1].samples.size(), 882u);
    EXPECT_EQ(sink.blocks[2].channels, 6);
    EXPECT_EQ(sink.blocks[2].samples.size(), 441u * 6);
    // The shared slot follows the stream too, so it ends with the format of the last frame and not
    // the one the fixture configured.
    EXPECT_EQ(in.format.sampleRate(), 44100);
    EXPECT_EQ(in.format.channelCount(), 6);
}

TEST_F(NdiAudioTest, SilentSourceIsReportedOnceAndRestored)
{
    ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), 10));
    ASSERT_TRUE(audio->start());
    // captureAudio answers such a frame with a count but no data, so passing it on by the count
    // alone would hand the sink a null buffer.
    fake.pushFrameType(100); // a status change is not a block
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(sink.lock);
        return sink.blocks.size() >= 3;
    }));
    {
        std::lock_guard l(sink.lock);
        for (const auto& b : sink.blocks) {
            // Each block is one capture timeout: 120 ms at 48 kHz, 5760 frames of two channels.
            // Their time stamp of 0 separates them from received audio.
            EXPECT_EQ(b.samples.size(), 5760u * 2);
            EXPECT_EQ(b.ts, 0);
        }
    }
    EXPECT_TRUE(missing.load());
    // A single frame clears the flag. Nothing follows it, so the next timeout sets the flag again
    // about 120 ms later, and the two waits have to come in this order.
    fake.pushAudio(48000, 2, 480, tone(2, 480, 1000, 48000, 0).data(), 10000000);
    ASSERT_TRUE(waitFor([&] { return !missing.load(); }));
    ASSERT_TRUE(waitFor([&] { return missing.load(); }));
    audio->stop();
    EXPECT_FALSE(missing.load());
    // Several silent blocks passed, but only the two transitions into silence are logged. Of the
    // two restorations one comes from the pushed frame and the other from stop(), which also
    // clears the flag.
    EXPECT_EQ(logCount(QStringLiteral("Audio input Missing Data")), 2);
    EXPECT_EQ(logCount(QStringLiteral("Audio input Data restored")), 2);
}

TEST_F(NdiAudioTest, UnderrunsAreRecordedAndDoNotStopTheThreads)
{
    ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), 10));
    // Both directions fail at once: the output gives 0 bytes and the input reports 0 bytes taken.
    // They are set before start() so that the very first blocks already meet them.
    sink.silent.store(true); // audio switched off: the output entry point gives nothing
    sink.takeNothing = true;
    ASSERT_TRUE(audio->start());
    fake.pushAudio(48000, 2, 480, tone(2, 480, 1000, 48000, 0).data(), 10);
    const int blocks0 = fake.sentBlocks();
    std::this_thread::sleep_for(200ms);
    // Still paced by the sender: silence blocks, not a spinning thread.
    EXPECT_LT(fake.sentBlocks() - blocks0, 40);
    EXPECT_GT(fake.sentBlocks() - blocks0, 5);
    // The two numbers are the bytes delivered and the bytes wanted: 0 out of 480 * 8 = 3840.
    EXPECT_EQ(audio->renderThread()->errorText(),
        QStringLiteral("NDIaudioRenderThread::run: Render Buffer handling UnderrunError 0 3840"));
    EXPECT_TRUE(audio->running());
    audio->stop();
}

// Start is all or nothing. If either direction cannot be opened, the error names that direction
// and neither a sender nor a receiver may be left alive.
TEST_F(NdiAudioTest, ThreadsThatCannotStartFailTheStart)
{
    struct Case {
        bool failSender, failReceiver;
        QString error;
    } cases[] = {
        { false, true, QStringLiteral("NDIaudioRenderThread::startThread: Unable to start NDI input.") },
        { true, false, QStringLiteral("NDIaudioRenderThread::startThread: Unable to start NDI output.") },
    };
    for (const Case& c : cases) {
        // Both switches are set in each round, so the second case also takes back the receiver
        // failure of the first. The devices are initialised again before each attempt.
        fake.setFailSender(c.failSender);
        fake.setFailReceiver(c.failReceiver);
        ASSERT_TRUE(audio->initDevices(QStringLiteral("STUDIO-PC (Mic 1)"), QString(), 10));
        EXPECT_FALSE(audio->start());
        EXPECT_EQ(audio->errorText(), c.error);
        EXPECT_FALSE(audio->running());
        EXPECT_EQ(fake.sender().alive, 0);
        EXPECT_EQ(fake.receiver().alive, 0);
    }
}
