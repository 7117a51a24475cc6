// Received video played out on the simulated DeckLink card: ffmpeg's H.264 over RTP into a
// receiver whose output names the "Blackmagic" driver; the card shows every decoded picture
// centred, its luma equal to ffmpeg's own decode, on the card's frame slots. A failed start leaves
// the preview going, a restart of the receiver stops the output and starts it again, and a far
// end that restarts its sender is followed.

#include "capturesink.h"
#include "common/run_tool.h"
#include "common/testsupport.h"
#include "decklinkcard.h"
#include "ffmpegclip.h"
#include "video/ndivideooutput.h"
#include "video/videoreceiver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace decklinkcard;

namespace
{

const QString kOutput = QStringLiteral("Blackmagic@DeckLink Sim One");
constexpr int kWidth = 640, kHeight = 360; // 'hp60' by the match: x0 320, y0 180

// ffmpeg's luma of every picture, as MD5: the Y planes of its own decode (a conversion to
// grey would change the range).
std::vector<QByteArray> referenceLuma(const QString& clip, const std::string& dir)
{
    const QString raw = QString::fromStdString(dir) + QStringLiteral("/decoded.yuv");
    const testtool::Result r
        = testtool::run(QStringLiteral("ffmpeg -hide_banner -loglevel error -y -i %1 -f rawvideo -pix_fmt yuv420p %2")
                            .arg(testtool::quoted(clip), testtool::quoted(raw)));
    EXPECT_EQ(r.exit, 0) << r.out;
    QFile f(raw);
    std::vector<QByteArray> hashes;
    if (!f.open(QIODevice::ReadOnly))
        return hashes;
    const qint64 luma = qint64(kWidth) * kHeight, picture = luma * 3 / 2;
    for (;;) {
        const QByteArray p = f.read(picture);
        if (p.size() < picture)
            break;
        hashes.push_back(QCryptographicHash::hash(p.left(luma), QCryptographicHash::Md5).toHex());
    }
    return hashes;
}

class DeckLinkPlayout : public Card
{
protected:
    void SetUp() override
    {
        Card::SetUp();
        // A card at half its mode's rate: 30 frames a second, still a slot for each of the
        // stream's 25 pictures, and a margin of three 33 ms frames for a decoder late under load.
        card.setClock(FakeClockFast, 33333);
        card.setRecording(1);
    }
    // The luma MD5 of the i-th distinct picture shown; black around it checked.
    QByteArray shownLuma(int i)
    {
        const std::vector<uint8_t> f = distinct(i);
        EXPECT_EQ(f.size(), size_t(1280) * 2 * 720);
        if (f.size() != size_t(1280) * 2 * 720)
            return {};
        EXPECT_EQ(f[1], 0x00) << "black above and left";
        EXPECT_EQ(f[size_t(179) * 2560 + 641], 0x00);
        EXPECT_EQ(f[size_t(180) * 2560 + 639], 0x00);
        EXPECT_EQ(f[size_t(540) * 2560 + 641], 0x00) << "black below";
        QCryptographicHash md5(QCryptographicHash::Md5);
        QByteArray row(kWidth, 0);
        for (int r = 0; r < kHeight; ++r) {
            const uint8_t* src = f.data() + size_t(180 + r) * 2560 + 640;
            for (int x = 0; x < kWidth; ++x)
                row[x] = char(src[2 * x + 1]);
            md5.addData(row);
        }
        return md5.result().toHex();
    }
    // Waits until the card has shown count pictures, or let a newer one overtake them, since
    // the test began (at most 20 s).
    void settleCard(size_t count)
    {
        waitFor([&] { return card.distinctShown() + overtaken() >= int(count); }, 20000);
    }
    // Pictures a newer one overtook since the test began (one the decoder was too late with).
    int overtaken() { return int(deckLinkOutputStatus().skipped - skippedBefore); }
    const uint64_t skippedBefore = deckLinkOutputStatus().skipped;
    std::string dir = testsupport::tempDir("brenva-decklink-video");
};

TEST_F(DeckLinkPlayout, FfmpegRtpStreamIsShownCentredAtTheStreamTimes)
{
    const QString clip = ffmpegclip::make(dir, QString(), QStringLiteral("640x360"), 1);
    const std::vector<QByteArray> ref = referenceLuma(clip, dir);
    ASSERT_EQ(ref.size(), 25u);

    CaptureSink preview;
    std::unique_ptr<DecoderPreviewIF> output = makeVideoOutput(kOutput, nullptr);
    ASSERT_NE(output, nullptr);
    {
        const int port = testsupport::freePort(SOCK_DGRAM);
        VideoReceiver receiver(port, kOutput);
        int mode = 0; // "Match Input", as the controller passes the setting
        receiver.setParameter(2, &mode);
        receiver.setOutput(output.get());
        receiver.setPreview(&preview);
        const testtool::Result r = ffmpegclip::sendRtp(clip, port);
        ASSERT_EQ(r.exit, 0) << r.out;
        ffmpegclip::settle(preview);
        settleCard(preview.count());
        EXPECT_TRUE(deckLinkOutputStatus().running);
        EXPECT_EQ(deckLinkOutputStatus().displayMode, int(fourcc('h', 'p', '6', '0')));
        receiver.setPreview(nullptr);
    }
    EXPECT_FALSE(deckLinkOutputStatus().running) << "the receiver stopped the output";

    // Every picture the decoder gave, in order, from the first, but for one a newer one overtook
    // (the decoder was late with it on a busy machine).
    const int n = card.distinctShown();
    ASSERT_GE(preview.hashes.size(), ref.size() - 1);
    ASSERT_EQ(size_t(n + overtaken()), preview.hashes.size());
    EXPECT_LE(overtaken(), n / 5);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        const QByteArray luma = shownLuma(i);
        while (at < ref.size() && ref[at] != luma)
            ++at;
        ASSERT_LT(at, ref.size()) << "picture " << i << " shown in the stream's order";
        EXPECT_TRUE(i > 0 || at == 0) << "from the first";
    }
    // On the card's own slots, one after the other, each a frame of 1/60 s.
    std::vector<int64_t> t;
    uint64_t hash = 0;
    for (const FakeDeckLinkShown& s : shown()) {
        if (t.empty() || s.hash != hash)
            t.push_back(s.displayTime);
        hash = s.hash;
        EXPECT_EQ(s.timeScale, 60000);
        EXPECT_EQ(s.displayDuration, 1000);
    }
    ASSERT_EQ(int(t.size()), n);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_EQ((t[i] - t[0]) % 1000, 0) << i;
}

TEST_F(DeckLinkPlayout, AFailedStartLeavesThePreviewAndARestartStartsTheOutputAgain)
{
    const QString clip = ffmpegclip::make(dir, QString(), QStringLiteral("640x360"), 1);
    std::unique_ptr<DecoderPreviewIF> output = makeVideoOutput(kOutput, nullptr);
    CaptureSink preview;
    const int port = testsupport::freePort(SOCK_DGRAM);
    VideoReceiver receiver(port, kOutput);
    int mode = 0;
    receiver.setParameter(2, &mode);
    receiver.setOutput(output.get());
    receiver.setPreview(&preview);

    // The card refuses to enable its output: decoding and the preview go on.
    card.failCall("EnableVideoOutput", 0, brenva::decklink::E_FAIL);
    ASSERT_EQ(ffmpegclip::sendRtp(clip, port).exit, 0);
    ffmpegclip::settle(preview);
    const size_t c1 = preview.count();
    EXPECT_GE(c1, 24u);
    EXPECT_FALSE(deckLinkOutputStatus().running);
    EXPECT_EQ(card.distinctShown(), 0);

    // The next connection (a restart) starts it.
    receiver.restartDecoder();
    ASSERT_EQ(ffmpegclip::sendRtp(clip, port).exit, 0);
    ffmpegclip::settle(preview);
    const size_t c2 = preview.count();
    EXPECT_GE(c2, c1 + 24);
    settleCard(c2 - c1);
    EXPECT_TRUE(deckLinkOutputStatus().running);
    EXPECT_EQ(size_t(card.distinctShown() + overtaken()), c2 - c1);
    EXPECT_EQ(card.stats().enables, 1);

    // A restart stops it; the new decoder's pictures start it again.
    const int disables = card.stats().disables;
    receiver.restartDecoder();
    EXPECT_FALSE(deckLinkOutputStatus().running);
    EXPECT_EQ(card.stats().disables, disables + 1);
    ASSERT_EQ(ffmpegclip::sendRtp(clip, port).exit, 0);
    ffmpegclip::settle(preview);
    const size_t c3 = preview.count();
    settleCard(c3 - c1);
    EXPECT_TRUE(deckLinkOutputStatus().running);
    EXPECT_EQ(card.stats().enables, 2);
    EXPECT_EQ(size_t(card.distinctShown() + overtaken()), c3 - c1);
    receiver.setPreview(nullptr);
}

// ffmpeg sending a clip from a local RTP port (its RTCP port above it), with the given first
// sequence number, SSRC 4660, in real time; from: the sender's own address.
testtool::Result sendFrom(const QString& clip, int port, int localPort, int sequence, const char* from = "127.0.0.1")
{
    return testtool::run(QStringLiteral("ffmpeg -hide_banner -loglevel error -re -i %1 -c copy -f rtp -ssrc 4660 "
                                        "-seq %2 'rtp://127.0.0.1:%3?localrtpport=%4&localrtcpport=%5&localaddr=%6'")
                             .arg(testtool::quoted(clip))
                             .arg(sequence)
                             .arg(port)
                             .arg(localPort)
                             .arg(localPort + 1)
                             .arg(QLatin1String(from)),
        40);
}

// Datagrams the kernel dropped at a UDP port of this host for want of room in its socket (a
// receiver not scheduled for long on a busy machine): from /proc/net/udp.
uint64_t udpDrops(int port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    uint64_t drops = 0;
    f.readLine(); // the column names
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        // sl local rem st queues tr retrnsmt uid timeout inode ref pointer drops
        if (cols.size() >= 13 && cols[1].split(':').value(1).toInt(nullptr, 16) == port)
            drops += cols[12].toULongLong();
    }
    return drops;
}

// Whether a UDP socket of this host is bound at port.
bool udpBound(int port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    f.readLine();
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() >= 2 && cols[1].split(':').value(1).toInt(nullptr, 16) == port)
            return true;
    }
    return false;
}

// Pictures a dropped datagram can cost: those up to the next key frame (every fifth picture).
size_t lostFor(uint64_t drops)
{
    return size_t(drops) * 5;
}

// Whether the preview's latest pictures are the clip's last but one or its last (the last may
// wait for a next picture): all the sender sent has gone through the decoder.
bool shownUpTo(CaptureSink& preview, const std::vector<QByteArray>& ref)
{
    std::lock_guard<std::mutex> g(preview.lock);
    return !preview.hashes.empty() && ref.size() >= 2
        && (preview.hashes.back() == ref[ref.size() - 2] || preview.hashes.back() == ref.back());
}

// The far end's sender stops and starts again at once, with lower sequence numbers and other
// stamps, from another port or the same one: its pictures come back in the preview and on the
// card soon after. A sender on another address of the host stays refused.
TEST_F(DeckLinkPlayout, AFarEndSenderThatStartsAgainIsShownAgain)
{
    // Three seconds, a key frame every fifth picture: a picture soon after any start.
    const QString clip = ffmpegclip::make(dir, QStringLiteral(":keyint=5:min-keyint=5"), QStringLiteral("640x360"), 3);
    const std::vector<QByteArray> ref = ffmpegclip::referenceMd5(clip);
    ASSERT_EQ(ref.size(), 75u);
    const struct {
        const char* what;
        bool samePort;
    } cases[] = { { "from another port", false }, { "from the same port", true } };
    for (const auto& c : cases) {
        card.reset();
        card.setClock(FakeClockReal, 0); // the card keeps the stream's pace: the decoder leads it
        card.setRecording(2);
        CaptureSink preview;
        std::unique_ptr<DecoderPreviewIF> output = makeVideoOutput(kOutput, nullptr);
        const int port = testsupport::freePort(SOCK_DGRAM);
        VideoReceiver receiver(port, kOutput);
        int mode = 0;
        receiver.setParameter(2, &mode);
        receiver.setOutput(output.get());
        receiver.setPreview(&preview);
        const int first = testsupport::freePort(SOCK_DGRAM, true);
        int second = first;
        while (!c.samePort && (second == first || second == port))
            second = testsupport::freePort(SOCK_DGRAM, true);

        const testtool::Result r1 = sendFrom(clip, port, first, 40000);
        ASSERT_EQ(r1.exit, 0) << r1.out;
        // Counted once the clip's last pictures are through: a decoder held up on a busy machine
        // may pause for longer than any fixed wait.
        ASSERT_TRUE(waitFor([&] { return shownUpTo(preview, ref); }, 30000))
            << c.what << ": " << preview.count() << " of the " << ref.size() << " pictures sent, " << udpDrops(port)
            << " datagrams dropped by the kernel";
        ffmpegclip::settle(preview, ref.size()); // the last, unless it waits for a next picture
        const size_t before = preview.count();
        EXPECT_GE(before + lostFor(udpDrops(port)), ref.size() - 1) << c.what;
        // The card shows all it had once it repeats the last picture for a while.
        const uint64_t repeats = deckLinkOutputStatus().repeats;
        ASSERT_TRUE(waitFor([&] { return deckLinkOutputStatus().repeats >= repeats + 10; })) << c.what;
        const size_t shownBefore = shown().size();
        // Distinct pictures on the card since the restart (the last old one repeated is one).
        auto newOnCard = [&] {
            const std::vector<FakeDeckLinkShown> all = shown();
            std::vector<uint64_t> h;
            for (size_t i = shownBefore; i < all.size(); ++i)
                h.push_back(all[i].hash);
            std::sort(h.begin(), h.end());
            return int(std::unique(h.begin(), h.end()) - h.begin()) - 1;
        };

        // Timed from the new sender's socket at its port (ffmpeg's own start on a busy machine
        // takes seconds that are not the receiver's).
        using Clock = std::chrono::steady_clock;
        Clock::time_point senderUp = Clock::now();
        bool senderSeen = false;
        testtool::Result r2;
        std::thread sender([&] { r2 = sendFrom(clip, port, second, 1000); });
        const bool back = waitFor(
            [&] {
                if (!senderSeen && udpBound(second)) {
                    senderSeen = true;
                    senderUp = Clock::now();
                }
                return preview.count() > before && newOnCard() > 0;
            },
            30000);
        const auto after = Clock::now() - senderUp;
        sender.join();
        ASSERT_EQ(r2.exit, 0) << r2.out;
        ASSERT_TRUE(back) << c.what << ": no picture of the new stream";
        // About a second for the old port's silence, a few pictures to a key frame.
        EXPECT_LT(after, std::chrono::seconds(6)) << c.what << (senderSeen ? "" : " (from the restart)");
        const bool through = waitFor([&] { return preview.count() > before + 1 && shownUpTo(preview, ref); }, 30000);
        EXPECT_TRUE(through) << c.what << ": the new stream's last pictures did not come";
        const size_t again = preview.count() - before;
        EXPECT_GE(again, c.samePort ? 60u : 40u) << c.what << " (of 75)";
        waitFor([&] { return newOnCard() >= int(again) * 8 / 10; });
        EXPECT_GE(newOnCard(), int(again) * 8 / 10) << c.what << ": " << again << " in the preview";

        if (!c.samePort) {
            const testtool::Result r3 = sendFrom(clip, port, second, 20000, "127.0.0.2");
            ASSERT_EQ(r3.exit, 0) << r3.out;
            ffmpegclip::settle(preview);
            EXPECT_EQ(preview.count(), before + again) << "another address of the host is refused";
        }
        receiver.setPreview(nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
