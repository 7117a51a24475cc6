// SRT transport against srt-live-transmit and ffmpeg on loopback.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/transports/peers.h"
#include "engine/transports/shout_framer.h"
#include "engine/transports/srt_test_util.h"
#include "engine/transports/srt_transport.h"

namespace
{

using peers::Peer;

// Runs the SRT transport against other programs, srt-live-transmit and ffmpeg, started as child
// processes on loopback. Where srt-live-transmit sits in the middle, plain UDP is used on its far
// side: a test feeds datagrams in or reads them out, or lets ffmpeg decode them. The listening
// side is brought up before its caller, and the tests wait for a child's port before sending to
// it, because UDP drops what arrives too early. Payloads are either numbered patterns or real MP2
// frames in RTP, so content, order and message borders can be checked.
class UdpSocket
{
public:
    // Port 0 lets the system choose, which is enough for a socket that only sends. A constructor
    // has no result, so whether bind worked is kept for bound().
    explicit UdpSocket(int port = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpSocket() { close(fd_); }
    bool bound() const { return bound_; }
    // One datagram, or empty after timeout_ms.
    std::vector<uint8_t> receive(int timeout_ms)
    {
        pollfd p { fd_, POLLIN, 0 };
        // A time-out and a poll error both come back as an empty vector.
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        // recv cuts off what does not fit, so the buffer must stay larger than the biggest
        // datagram a test expects.
        uint8_t buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t> {};
    }
    void send_to(int port, const std::vector<uint8_t>& data)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// An RTP packet as the sender makes it for MP2: payload type 14, 90 kHz clock, the 4-byte MPEG
// audio header, then the frame.
std::vector<uint8_t> rtp_mp2(uint16_t seq, uint32_t ts, const uint8_t* frame, size_t n)
{
    // Twelve bytes of RTP header and four of MPEG audio header. The latter stay zero, which means
    // that the payload begins at the start of a frame.
    std::vector<uint8_t> p(16 + n, 0);
    // RTP version 2 in the top two bits, without padding, extension or contributing sources.
    p[0] = 0x80;
    p[1] = 14;
    // RTP fields are big-endian: sequence number 300 is stored as 1 and 44.
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    // The stream's source identifier. It has to be the same in each packet, or a receiver would
    // see separate streams.
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    std::memcpy(p.data() + 16, frame, n);
    return p;
}

// Byte i is n * 13 + i modulo 256, so packet 2 starts with 26, 27, 28. The first byte repeats only
// after 256 packets, so a lost or swapped neighbour shows at once.
std::vector<uint8_t> numbered(int n, int size)
{
    std::vector<uint8_t> p(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 13 + i);
    return p;
}

class SrtInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running.
        if (!peers::have("srt-live-transmit"))
            GTEST_SKIP() << "srt-live-transmit missing";
        dir_ = peers::temp_dir("srt");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when no folder was made and the name is still empty.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

} // namespace

// Our caller's packets come out of srt-live-transmit unchanged, with and without a passphrase;
// a wrong passphrase does not connect.
TEST_F(SrtInterop, CallerToSrtLiveTransmitListener)
{
    // The cast gives both entries the same type; the list could not be deduced from a bare nullptr
    // next to a string.
    for (const char* pass : { static_cast<const char*>(nullptr), "0123456789abc" }) {
        const int srt_port = peers::free_port(SOCK_DGRAM);
        UdpSocket out;
        const int out_port = peers::free_port(SOCK_DGRAM);
        // Bound before srt-live-transmit starts, so its first datagram already has a reader.
        UdpSocket sink(out_port);
        // The port was free when it was looked up, but could have been taken since.
        ASSERT_TRUE(sink.bound());
        std::string uri = "srt://127.0.0.1:" + std::to_string(srt_port) + "?mode=listener";
        if (pass)
            uri += std::string("&passphrase=") + pass;
        Peer slt;
        // The timeout command ends the child after 30 seconds, and kills it 2 seconds later if
        // needed, so a hanging test leaves no process behind.
        ASSERT_TRUE(slt.start({ "timeout", "-k", "2", "30", "srt-live-transmit", "-a", "yes", "-t", "0", uri,
                                  "udp://127.0.0.1:" + std::to_string(out_port) },
            dir_ + "/slt.log"));
        ASSERT_TRUE(peers::wait_port(SOCK_DGRAM, srt_port, 15000)) << slt.log();

        // The refused attempt comes first, so the good caller after it also shows that the
        // listener is still usable.
        if (pass) {
            Srt wrong(kSrtTransmitter, local(srt_port), "wrong-secret-9");
            EXPECT_EQ(srt_transport_connect(&wrong.t), 1);
        }
        Srt tx(kSrtTransmitter, local(srt_port), pass);
        ASSERT_EQ(srt_transport_connect(&tx.t), 0) << tx.t.error << slt.log();
        for (int n = 0; n < 40; ++n) {
            // Short and full-size messages alternate, so joined or split messages would show up as
            // wrong lengths.
            const auto p = numbered(n, n % 2 ? kSrtMaxMessage : 172);
            ASSERT_EQ(srt_transport_send(&tx.t, p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
        }
        for (int n = 0; n < 40; ++n) {
            const auto got = sink.receive(3000);
            ASSERT_EQ(got, numbered(n, n % 2 ? kSrtMaxMessage : 172)) << "packet " << n << slt.log();
        }
        srt_transport_close(&tx.t);
        slt.stop();
    }
}

// srt-live-transmit calls our listener; when it goes away the receiver says 2, and the next
// caller is accepted and heard.
TEST_F(SrtInterop, SrtLiveTransmitCallerComesBack)
{
    const int srt_port = peers::free_port(SOCK_DGRAM);
    // Made once, outside the loop: both callers must be served by the same listener.
    Srt rx(kSrtReceiver, local(srt_port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0) << rx.t.error;
    UdpSocket feeder;
    for (int round = 0; round < 2; ++round) {
        const int in_port = peers::free_port(SOCK_DGRAM);
        Peer slt;
        ASSERT_TRUE(slt.start({ "timeout", "-k", "2", "30", "srt-live-transmit", "-a", "no", "-t", "0",
                                  "udp://127.0.0.1:" + std::to_string(in_port) + "?mode=listener",
                                  "srt://127.0.0.1:" + std::to_string(srt_port) + "?mode=caller" },
            dir_ + "/slt" + std::to_string(round) + ".log"));
        ASSERT_TRUE(peers::wait_port(SOCK_DGRAM, in_port, 15000)) << slt.log();
        std::vector<uint8_t> msg;
        int got = 0;
        int r = kSrtNothing;
        // Feed until the stream is through; the first datagrams may come before SRT is up.
        for (int n = 0; n < 300 && got < 10; ++n) {
            feeder.send_to(in_port, numbered(n, 400));
            // The 20 ms wait also paces the feeding, so 300 turns without a message take about 6
            // seconds.
            r = poll_receive(&rx.t, msg, 20);
            // Several messages can be due at once, so they are drained before the next datagram is
            // fed.
            while (r == kSrtReceived) {
                // Only the size is compared. Early datagrams may be lost, so the number of the
                // message that arrives is not known.
                EXPECT_EQ(msg.size(), 400u);
                ++got;
                r = poll_receive(&rx.t, msg, 5);
            }
        }
        EXPECT_GE(got, 10) << "round " << round << slt.log();
        EXPECT_EQ(srt_transport_state(&rx.t), 1);
        slt.stop();
        int result = kSrtNothing;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        // Messages still queued may come out before the loss is reported, so other results are
        // passed over until the deadline.
        while (result != kSrtCallerBroken && std::chrono::steady_clock::now() < end)
            result = poll_receive(&rx.t, msg, 100);
        EXPECT_EQ(result, kSrtCallerBroken) << "round " << round;
    }
}

// ffmpeg's own SRT caller streams RTP to our listener.
TEST_F(SrtInterop, FfmpegCallerToOurListener)
{
    if (!peers::have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    const int srt_port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(srt_port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0);
    Peer ff;
    ASSERT_TRUE(
        ff.start({ "timeout", "-k", "2", "20", "ffmpeg", "-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i",
                     "sine=frequency=1000:duration=3", "-ac", "2", "-ar", "48000", "-c:a", "mp2", "-b:a", "128k", "-f",
                     "rtp", "srt://127.0.0.1:" + std::to_string(srt_port) + "?mode=caller&pkt_size=1316" },
            dir_ + "/ff.log"));
    std::vector<uint8_t> msg;
    int packets = 0;
    int last_seq = -1;
    // Later than the 20 seconds after which the child is ended, so the loop also stops when ffmpeg
    // never connects.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (packets < 20 && std::chrono::steady_clock::now() < end) {
        if (poll_receive(&rx.t, msg, 100) != kSrtReceived)
            continue;
        ASSERT_GE(msg.size(), 8u);
        // RTCP packets carry their type, 200 to 204, in the whole second byte. RTP with payload
        // type 14 has 14 there, or 142 with the marker bit, so the two cannot be confused.
        if (msg[1] >= 200 && msg[1] <= 204)
            continue; // ffmpeg's RTCP reports travel in the same stream
        // The audio frame starts at offset 16, behind 12 bytes of RTP and 4 of MPEG audio header.
        ASSERT_GE(msg.size(), 16u);
        EXPECT_EQ(msg[0] >> 6, 2); // RTP version 2
        // The mask removes the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(msg[1] & 0x7F, 14); // MPEG audio
        const int seq = (msg[2] << 8) | msg[3];
        if (last_seq >= 0) {
            // The mask handles the wrap: 65535 is followed by 0. The first packet only sets the
            // starting point.
            EXPECT_EQ(seq, (last_seq + 1) & 0xFFFF);
        }
        last_seq = seq;
        int len, samples, rate;
        EXPECT_TRUE(shout_frame_header(msg.data() + 16, &len, &samples, &rate));
        ++packets;
    }
    EXPECT_EQ(packets, 20) << ff.log();
    ff.stop();
}

// Our caller's MP2 RTP passes srt-live-transmit and ffmpeg decodes it.
TEST_F(SrtInterop, CallerStreamDecodesInFfmpeg)
{
    if (!peers::have("ffmpeg") || !peers::have("ffprobe"))
        GTEST_SKIP() << "ffmpeg missing";
    const std::string tone = dir_ + "/tone.mp2";
    int st = 0;
    peers::run("timeout 20 ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i sine=frequency=1000:duration=4 "
               "-ac 2 -ar 48000 -c:a mp2 -b:a 192k -f mp2 -y "
            + tone,
        &st);
    ASSERT_EQ(st, 0);
    const auto mp2 = peers::read_file(tone);
    // Four seconds at 192 kbit/s are about 96000 bytes, so a much smaller file means that the
    // encoder did not do its work.
    ASSERT_GT(mp2.size(), 10000u);

    const int rtp_port = peers::free_port(SOCK_DGRAM, true);
    const int srt_port = peers::free_port(SOCK_DGRAM);
    {
        // The block closes the file, so the description is on disk before ffmpeg opens it.
        std::ofstream sdp(dir_ + "/in.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=srt\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << rtp_port << " RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n";
    }
    const std::string wav = dir_ + "/out.wav";
    Peer ff;
    // The chain is started from its far end: decoder, then srt-live-transmit, then our caller.
    // With -t 2 ffmpeg stops by itself after two seconds of audio, which the wait for its exit
    // below relies on.
    ASSERT_TRUE(ff.start({ "timeout", "-k", "2", "40", "ffmpeg", "-hide_banner", "-nostdin", "-protocol_whitelist",
                             "file,udp,rtp", "-i", dir_ + "/in.sdp", "-t", "2", "-y", wav },
        dir_ + "/ff.log"));
    ASSERT_TRUE(peers::wait_port(SOCK_DGRAM, rtp_port, 15000)) << ff.log();
    Peer slt;
    ASSERT_TRUE(slt.start({ "timeout", "-k", "2", "30", "srt-live-transmit", "-a", "no", "-t", "0",
                              "srt://127.0.0.1:" + std::to_string(srt_port) + "?mode=listener",
                              "udp://127.0.0.1:" + std::to_string(rtp_port) },
        dir_ + "/slt.log"));
    ASSERT_TRUE(peers::wait_port(SOCK_DGRAM, srt_port, 15000)) << slt.log();
    Srt tx(kSrtTransmitter, local(srt_port));
    ASSERT_EQ(srt_transport_connect(&tx.t), 0) << tx.t.error;

    uint16_t seq = 0;
    uint32_t ts = 0;
    size_t pos = 0;
    int frames = 0;
    while (pos + 7 <= mp2.size()) {
        int len, samples, rate;
        // The length is looked at only once the header is accepted. A frame cut off at the end of
        // the file ends the loop.
        if (!shout_frame_header(mp2.data() + pos, &len, &samples, &rate) || pos + len > mp2.size())
            break;
        const auto p = rtp_mp2(seq++, ts, mp2.data() + pos, static_cast<size_t>(len));
        ASSERT_LE(p.size(), static_cast<size_t>(kSrtMaxMessage));
        EXPECT_EQ(srt_transport_send(&tx.t, p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
        // Samples at 48 kHz become ticks of the 90 kHz clock: 1152 * 90 / 48 = 2160. Multiplying
        // first keeps the division exact, and the factor holds for 48 kHz only.
        ts += static_cast<uint32_t>(samples) * 90 / 48;
        pos += static_cast<size_t>(len);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(12)); // twice real time
    }
    // A frame lasts 24 ms, so four seconds hold about 166.
    EXPECT_GT(frames, 150);
    // The WAV file is read only after ffmpeg has exited and finished writing it.
    EXPECT_TRUE(ff.wait_exit(20000)) << ff.log();
    srt_transport_close(&tx.t);
    slt.stop();
    const std::string probe = peers::run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:"
                                         "format=duration -of compact=p=0 "
        + wav);
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe << ff.log();
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    // sox prints its statistics on the error output, hence the redirection.
    const std::string stat = peers::run("sox " + wav + " -n stat 2>&1");
    const auto at = stat.find("RMS     amplitude:");
    ASSERT_NE(at, std::string::npos) << stat;
    // The label is 18 characters long, so the number follows at that offset; atof skips the blanks
    // before it.
    EXPECT_GT(std::atof(stat.c_str() + at + 18), 0.05) << stat; // the tone (RMS 0.088), not silence
}
