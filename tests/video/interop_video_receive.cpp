// The video receiver against real senders: ffmpeg's RTP muxer (aggregating small units, and
// single units only) and GStreamer's rtph264pay send over loopback; the pictures must equal
// ffmpeg's own decode of the same stream, also after reordering, and after a loss from the
// next key frame on. The received units also make a recording MP4 that ffprobe reads.

#include "capturesink.h"
#include "common/run_tool.h"
#include "common/testsupport.h"
#include "ffmpegclip.h"
#include "video/mp4file.h"
#include "video/playvideo.h"
#include "video/videoreceiver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using testtool::quoted;
using testtool::run;

const QString kOutput = QStringLiteral("System default@System default");

using ffmpegclip::referenceMd5;
using ffmpegclip::settle;

QString makeClip(const std::string& dir, const QString& x264)
{
    return ffmpegclip::make(dir, x264);
}

// The pictures equal the reference, all but the last, which waits for a next picture to
// begin before the decoder takes it as whole.
void expectSamePictures(const std::vector<QByteArray>& got, const std::vector<QByteArray>& ref)
{
    ASSERT_GE(ref.size(), 70u);
    ASSERT_GE(got.size() + 1, ref.size());
    ASSERT_LE(got.size(), ref.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != ref[i])
            ADD_FAILURE() << "picture " << i << " differs; found at "
                          << (std::find(ref.begin(), ref.end(), got[i]) - ref.begin());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], ref[i]) << "picture " << i;
}

void receiveFromSender(const QString& sender, const QString& reference)
{
    CaptureSink sink;
    const int port = testsupport::freePort(SOCK_DGRAM);
    VideoReceiver receiver(port, kOutput);
    ASSERT_EQ(receiver.boundPort(), port);
    receiver.setPreview(&sink);
    const testtool::Result r = run(sender.arg(port), 40);
    ASSERT_EQ(r.exit, 0) << r.out;
    settle(sink);
    receiver.setPreview(nullptr);
    expectSamePictures(sink.hashes, referenceMd5(reference));
    EXPECT_EQ(sink.w, 320);
    EXPECT_EQ(sink.h, 240);
}

// ffmpeg's RTP datagrams of a clip, in the order they were sent.
std::vector<std::vector<uint8_t>> capturePackets(const QString& clip)
{
    const int port = testsupport::freePort(SOCK_DGRAM);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const testtool::Result r = ffmpegclip::sendRtp(clip, port);
    EXPECT_EQ(r.exit, 0) << r.out;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> buf(65536);
    for (;;) {
        const ssize_t n = recv(s, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0)
            break;
        packets.emplace_back(buf.begin(), buf.begin() + n);
    }
    close(s);
    return packets;
}

void replay(VideoReceiver& receiver, const std::vector<std::vector<uint8_t>>& packets)
{
    for (const auto& p : packets) {
        receiver.processRtpPacket(p.data(), int(p.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the decoder keeps up
    }
}

class VideoReceive : public ::testing::Test
{
protected:
    std::string dir = testsupport::tempDir("brenva-video-rx");
};

} // namespace

TEST_F(VideoReceive, FfmpegAggregatingSenderGivesTheReferencePictures)
{
    const QString clip = makeClip(dir, QString());
    receiveFromSender(QStringLiteral("ffmpeg -hide_banner -loglevel error -re -i ") + quoted(clip)
            + QStringLiteral(" -c copy -f rtp rtp://127.0.0.1:%1"),
        clip);
}

TEST_F(VideoReceive, FfmpegSingleUnitModeGivesTheReferencePictures)
{
    const QString clip = makeClip(dir, QStringLiteral(":slice-max-size=1000"));
    receiveFromSender(QStringLiteral("ffmpeg -hide_banner -loglevel error -re -i ") + quoted(clip)
            + QStringLiteral(" -c copy -f rtp -rtpflags h264_mode0 rtp://127.0.0.1:%1"),
        clip);
}

TEST_F(VideoReceive, GstreamerPayloaderGivesTheReferencePictures)
{
    const QString stream = QString::fromStdString(dir) + QStringLiteral("/gst.h264");
    receiveFromSender(
        QStringLiteral("gst-launch-1.0 -q videotestsrc num-buffers=75 pattern=ball ! "
                       "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
                       "x264enc tune=zerolatency key-int-max=25 bframes=0 ! h264parse config-interval=-1 ! "
                       "video/x-h264,stream-format=byte-stream ! tee name=t ! queue ! "
                       "rtph264pay config-interval=-1 mtu=1200 ! udpsink host=127.0.0.1 port=%1 sync=true "
                       "t. ! queue ! filesink location=")
            + quoted(stream),
        stream);
}

TEST_F(VideoReceive, ReorderedPacketsGiveTheSamePicturesAndALossHealsAtTheNextKeyFrame)
{
    const QString clip = makeClip(dir, QString());
    const std::vector<QByteArray> ref = referenceMd5(clip);
    const auto packets = capturePackets(clip);
    ASSERT_GT(packets.size(), 100u);

    { // neighbours swapped throughout, and a packet held back by five places
        auto shuffled = packets;
        for (size_t i = 1; i + 1 < shuffled.size(); i += 3)
            std::swap(shuffled[i], shuffled[i + 1]);
        std::rotate(shuffled.begin() + 40, shuffled.begin() + 41, shuffled.begin() + 46);
        CaptureSink sink;
        VideoReceiver receiver(-1, kOutput);
        receiver.setPreview(&sink);
        replay(receiver, shuffled);
        settle(sink);
        receiver.setPreview(nullptr);
        expectSamePictures(sink.hashes, ref);
        EXPECT_EQ(receiver.skippedFrames(), 0u);
    }
    { // packets lost in the first group of pictures, duplicates and garbage between
        auto damaged = packets;
        damaged.erase(damaged.begin() + 30, damaged.begin() + 34);
        damaged.insert(damaged.begin() + 50, damaged[49]);
        damaged.insert(damaged.begin() + 60, std::vector<uint8_t>(40, 0xFF));
        damaged.insert(damaged.begin() + 61, std::vector<uint8_t> { 0x80, 0x60 });
        CaptureSink sink;
        VideoReceiver receiver(-1, kOutput);
        receiver.setPreview(&sink);
        replay(receiver, damaged);
        settle(sink);
        receiver.setPreview(nullptr);
        // From the second key frame (picture 25) on, the pictures are the reference's.
        const size_t tail = ref.size() - 25;
        ASSERT_GE(sink.hashes.size(), tail);
        const std::vector<QByteArray> gotTail(sink.hashes.end() - long(tail), sink.hashes.end());
        const std::vector<QByteArray> refTail(ref.end() - long(tail), ref.end());
        EXPECT_EQ(gotTail, refTail);
    }
}

// The peer's address stays; a new port of it is followed once the old one is a second silent.
TEST(VideoReceiverPeer, FollowsANewPortOfThePeerAfterASilenceAndRefusesOtherHosts)
{
    VideoReceiver receiver(-1, kOutput);
    auto from = [](const char* ip, int port) {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        return a;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const struct {
        int ms;
        const char* ip;
        int port;
        bool taken;
    } steps[] = {
        { 0, "192.0.2.1", 5000, true }, // the first sender is the peer
        { 100, "192.0.2.1", 6000, false }, // its port still speaks
        { 500, "192.0.2.1", 5000, true },
        { 1400, "192.0.2.1", 6000, false }, // 900 ms of silence: not yet
        { 1600, "192.0.2.1", 6000, true }, // 1100 ms: the sender started again there
        { 1700, "192.0.2.1", 5000, false }, // and the old port is the other one now
        { 9000, "192.0.2.2", 6000, false }, // another host, however long the silence
        { 9000, "192.0.2.2", 5000, false },
        { 9100, "192.0.2.1", 6000, true },
    };
    for (const auto& s : steps)
        EXPECT_EQ(receiver.acceptFrom(from(s.ip, s.port), t0 + std::chrono::milliseconds(s.ms)), s.taken)
            << s.ms << " ms, " << s.ip << ":" << s.port;

    // A peer set with any port: every port of it at once, nobody else.
    receiver.setPeer(0xC0000203, 0);
    EXPECT_TRUE(receiver.acceptFrom(from("192.0.2.3", 7000), t0));
    EXPECT_TRUE(receiver.acceptFrom(from("192.0.2.3", 7002), t0));
    EXPECT_FALSE(receiver.acceptFrom(from("192.0.2.1", 6000), t0 + std::chrono::seconds(20)));
}

// Only RTP makes its sender the peer; and once the call names the host, the first RTP port of
// that host is taken and followed as before.
TEST(VideoReceiverPeer, OnlyRtpFromTheCallsHostIsTaken)
{
    const struct {
        const char* what;
        std::vector<uint8_t> datagram;
        bool rtp;
    } kinds[] = {
        { "H.264 over RTP", { 0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65 }, true },
        { "with marker", { 0x80, 0x80 | 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65 }, true },
        { "sender report", { 0x80, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, false },
        { "receiver report", { 0x81, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, false },
        { "source description", { 0x81, 202, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, false },
        { "goodbye", { 0x81, 203, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0 }, false },
        { "version 1", { 0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65 }, false },
        { "STUN", { 0x00, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0 }, false },
        { "too short", { 0x80, 96, 0, 1 }, false },
    };
    for (const auto& k : kinds)
        EXPECT_EQ(VideoReceiver::isRtpVideo(k.datagram.data(), ssize_t(k.datagram.size())), k.rtp) << k.what;

    VideoReceiver receiver(-1, kOutput);
    auto from = [](const char* ip, int port) {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        return a;
    };
    const auto t0 = std::chrono::steady_clock::now();
    receiver.setPeerHost(0xC0000201); // 192.0.2.1
    const struct {
        int ms;
        const char* ip;
        int port;
        bool taken;
    } steps[] = {
        { 0, "192.0.2.9", 5000, false }, // another host speaks first
        { 10, "192.0.2.1", 5000, true }, // the call's host: its first port
        { 100, "192.0.2.1", 6000, false },
        { 1300, "192.0.2.1", 6000, true }, // followed after a second of silence
        { 1400, "192.0.2.1", 5000, false },
    };
    for (const auto& s : steps)
        EXPECT_EQ(receiver.acceptFrom(from(s.ip, s.port), t0 + std::chrono::milliseconds(s.ms)), s.taken)
            << s.ms << " ms, " << s.ip << ":" << s.port;
    // A new decoder hears the port again, but only from the call's host.
    receiver.restartDecoder();
    EXPECT_FALSE(receiver.acceptFrom(from("192.0.2.9", 5000), t0 + std::chrono::seconds(5)));
    EXPECT_TRUE(receiver.acceptFrom(from("192.0.2.1", 7000), t0 + std::chrono::seconds(5)));
}

// ffmpeg sending its sender report to the RTP port, from another port, before the first picture.
TEST_F(VideoReceive, ASenderReportFirstDoesNotCostTheFirstPictures)
{
    const QString clip = makeClip(dir, QString());
    receiveFromSender(QStringLiteral("ffmpeg -hide_banner -loglevel error -re -i ") + quoted(clip)
            + QStringLiteral(" -c copy -f rtp 'rtp://127.0.0.1:%1?rtcpport=%1'"),
        clip);
}

namespace
{

// A recording's companion MP4 made from the received units of a clip.
void record(const std::vector<std::vector<uint8_t>>& packets, const QString& path)
{
    Mp4File file;
    file.createForRecording(path);
    file.setVideoFormat(320, 240, 0, 90000);
    ASSERT_TRUE(file.openOutput());
    bool haveBase = false;
    uint32_t base = 0;
    VideoReceiver receiver(-1, kOutput);
    receiver.setRecordingTap([&](const uint8_t* unit, int length, uint32_t timestamp) {
        if (!haveBase) {
            base = timestamp;
            haveBase = true;
        }
        file.writeVideoNal(reinterpret_cast<const char*>(unit), length, int(timestamp - base));
    });
    for (const auto& p : packets)
        receiver.processRtpPacket(p.data(), int(p.size()));
    ASSERT_TRUE(file.close());
}

} // namespace

TEST_F(VideoReceive, ReceivedUnitsMakeARecordingThatFfprobeReads)
{
    const QString clip = makeClip(dir, QString());
    const QString path = QString::fromStdString(dir) + QStringLiteral("/call.mp4");
    record(capturePackets(clip), path);
    const testtool::Result r = run(QStringLiteral("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                                  "stream=codec_name,width,height,nb_read_frames:format=duration "
                                                  "-of default=nw=1 %1")
                                       .arg(quoted(path)));
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("codec_name=h264"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("width=320"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nb_read_frames=75"), std::string::npos) << r.out;
    const size_t d = r.out.find("duration=");
    ASSERT_NE(d, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(d + 9)), 3.0, 0.1) << r.out;
}

TEST_F(VideoReceive, PlaybackBesideTheSoundShowsTheRecordedPictures)
{
    const QString clip = makeClip(dir, QString());
    const std::vector<QByteArray> ref = referenceMd5(clip);
    record(capturePackets(clip), QString::fromStdString(dir) + QStringLiteral("/call.mp4"));
    const QString wav = QString::fromStdString(dir) + QStringLiteral("/call.wav");

    PlayVideo player;
    EXPECT_FALSE(player.openForAudioFile(QString::fromStdString(dir) + QStringLiteral("/other.wav")));
    EXPECT_TRUE(player.errorText().isEmpty()) << "no companion video is no error";
    EXPECT_FALSE(player.start(true, 0));
    EXPECT_EQ(player.errorText(), QStringLiteral("VideoDecoder not set"));
    ASSERT_TRUE(player.openForAudioFile(wav));

    { // the still picture at 1.5 s: decoded from the key frame at 1 s, only picture 37 shown
        CaptureSink sink;
        VideoReceiver receiver(-1, kOutput);
        receiver.setPreview(&sink);
        player.setReceiver(&receiver);
        ASSERT_TRUE(player.showFrameAt(1500));
        settle(sink);
        receiver.setPreview(nullptr);
        player.setReceiver(nullptr);
        ASSERT_EQ(sink.hashes.size(), 1u);
        EXPECT_EQ(sink.hashes[0], ref[37]);
    }
    { // played from the start at the file's pace
        CaptureSink sink;
        VideoReceiver receiver(-1, kOutput);
        receiver.setPreview(&sink);
        player.setReceiver(&receiver);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.start(true, 0));
        ASSERT_TRUE(player.wait(10000));
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
        settle(sink);
        player.start(false, 0);
        receiver.setPreview(nullptr);
        player.setReceiver(nullptr);
        EXPECT_EQ(sink.hashes, ref);
    }
}
