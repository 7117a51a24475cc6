// ffmpeg as the RTP sender: it encodes a 1 kHz tone and sends it to a loopback UDP socket;
// every datagram goes through our receiver, jitter buffer and decoders, and the played audio
// must carry the tone at its level. The datagrams are taken as fast as ffmpeg sends them and
// fed on a packet clock of our own, so the test runs in well under real time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "engine/codecs/signal_util.h"
#include "rtp_test_util.h"

using namespace rtp_test;
using namespace codec_test;

namespace
{

struct Capture {
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop { false };
    std::vector<std::vector<uint8_t>> datagrams;
    std::thread th;

    Capture()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        th = std::thread([this] {
            std::vector<uint8_t> buf(65536);
            while (!stop.load()) {
                pollfd p { fd, POLLIN, 0 };
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                if (n > 0)
                    datagrams.emplace_back(buf.begin(), buf.begin() + n);
            }
        });
    }
    ~Capture()
    {
        stop = true;
        th.join();
        close(fd);
    }
    void finish()
    {
        // ffmpeg has exited: take what is still queued, then stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = true;
        th.join();
        th = std::thread([] {});
    }
};

struct Result {
    std::vector<int32_t> audio; // 48 kHz stereo
    int packets = 0;
    std::string sdp;
    int fec_recovered = 0;
    int concealed = 0;
};

// dropped: RTP packets (counted from 0) that never reach the receiver.
Result run_ffmpeg(const std::string& encoder, int connection_type, const std::string& dir, bool from_sdp,
    const std::vector<int>& dropped = {})
{
    Result res;
    Capture cap;
    const std::string sdp = dir + "/x.sdp";
    const std::string cmd
        = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:duration=2 " + encoder
        + " -f rtp -sdp_file " + sdp + " 'rtp://127.0.0.1:" + std::to_string(cap.port) + "?pkt_size=1200' > " + dir
        + "/ffmpeg.log 2>&1";
    int rc = run(cmd, 30);
    cap.finish();
    EXPECT_EQ(rc, 0) << cmd;
    auto sdp_bytes = read_file(sdp);
    res.sdp.assign(sdp_bytes.begin(), sdp_bytes.end());
    res.packets = static_cast<int>(cap.datagrams.size());

    Fixture f(connection_type, 60, 48000, 2);
    if (from_sdp) {
        PayloadRecord pr;
        std::smatch m;
        if (std::regex_search(res.sdp, m, std::regex(R"(a=rtpmap:(\d+) ([^/\s]+)/(\d+)(?:/(\d+))?)"))) {
            pr.payload_type = std::stoi(m[1]);
            std::snprintf(pr.name, sizeof pr.name, "%s", m[2].str().c_str());
            pr.clock_rate = std::stoi(m[3]);
            pr.channels = m[4].matched ? std::stoi(m[4]) : 1;
        }
        if (std::regex_search(res.sdp, m, std::regex(R"(config=([0-9A-Fa-f]+))"))) {
            std::snprintf(pr.config, sizeof pr.config, "%s", m[1].str().c_str());
            // ffmpeg leaves out the frame length a peer of our family writes.
            std::snprintf(pr.constant_duration, sizeof pr.constant_duration, "1024");
        }
        rtp_receiver_set_payload(f.r.get(), &pr);
    }
    DecodedBlock* list[kPoolEntries];
    int index = 0;
    for (auto& d : cap.datagrams) {
        if (d.size() >= 2 && (d[1] & 0x7F) >= 72 && (d[1] & 0x7F) <= 76)
            continue; // RTCP on the same port
        f.clock.now += 20000;
        // The output side is not asked in between: the next packet comes before the gap plays.
        if (std::find(dropped.begin(), dropped.end(), index++) != dropped.end())
            continue;
        f.feed(d);
        int n = jitter_buffer_balance(f.r.get(), list);
        for (int i = 0; i < n; ++i) {
            res.audio.insert(res.audio.end(), list[i]->samples, list[i]->samples + list[i]->frames * 2);
            set_block_in_use(list[i], 0);
        }
    }
    res.fec_recovered = f.r->fec_recovered.load();
    res.concealed = f.r->concealed_blocks.load();
    return res;
}

} // namespace

TEST(RtpReceiverFfmpeg, ToneThroughEachCodec)
{
    struct Case {
        const char* what;
        std::string encoder;
        int connection_type;
        bool from_sdp;
        double level; // expected peak of the tone [fraction of full scale]
    };
    // lavfi's sine has a peak of 1/8; ffmpeg spreads the mono tone over two channels at -3 dB.
    const double stereo = 0.125 / std::sqrt(2.0);
    const Case cases[] = {
        { "PCMU (PT 0)", "-ar 8000 -ac 1 -c:a pcm_mulaw", 32, false, 0.125 },
        { "PCMA (PT 8)", "-ar 8000 -ac 1 -c:a pcm_alaw", 32, false, 0.125 },
        { "G.722 (PT 9)", "-ar 16000 -ac 1 -c:a g722", 32, false, 0.125 },
        { "L16 stereo 44.1 kHz (PT 10)", "-ar 44100 -ac 2 -c:a pcm_s16be", 32, false, stereo },
        { "L16 mono 44.1 kHz (PT 11)", "-ar 44100 -ac 1 -c:a pcm_s16be", 32, false, 0.125 },
        { "MPEG Layer II (PT 14)", "-ar 48000 -ac 2 -c:a mp2 -b:a 192k", 32, false, stereo },
        { "Opus over SIP", "-ar 48000 -ac 2 -c:a libopus -b:a 64k", 34, true, stereo },
        { "AAC (mpeg4-generic) over SIP", "-ar 48000 -ac 2 -c:a aac -b:a 128k", 34, true, stereo },
        // Several frames per packet, other rates, frames split over packets.
        { "Opus, 3 frames per packet", "-ar 48000 -ac 2 -c:a libopus -b:a 64k -frame_duration 60", 34, true, stereo },
        { "AAC, 3 access units per packet", "-ar 48000 -ac 2 -c:a aac -b:a 128k -max_delay 200000", 34, true, stereo },
        { "MPEG Layer II 32 kHz", "-ar 32000 -ac 2 -c:a mp2 -b:a 192k", 32, false, stereo },
        { "MPEG Layer II 44.1 kHz", "-ar 44100 -ac 2 -c:a mp2 -b:a 192k", 32, false, stereo },
        { "MPEG Layer II 24 kHz", "-ar 24000 -ac 2 -c:a mp2 -b:a 128k", 32, false, stereo },
        { "MPEG Layer II 16 kHz", "-ar 16000 -ac 2 -c:a mp2 -b:a 96k", 32, false, stereo },
        { "MPEG Layer II 384 kbit/s in fragments", "-ar 32000 -ac 2 -c:a mp2 -b:a 384k", 32, false, stereo },
        { "MPEG Layer III", "-ar 48000 -ac 2 -c:a libmp3lame -b:a 128k", 32, false, stereo },
    };
    const std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_ffmpeg(c.encoder, c.connection_type, dir, c.from_sdp);
        ASSERT_GT(r.packets, 10) << r.sdp;
        // At least a second of the two came out, with the tone at its frequency and level.
        ASSERT_GT(r.audio.size(), size_t(48000 * 2)) << r.sdp;
        const size_t skip = 4800;
        EXPECT_NEAR(dominant_frequency(r.audio, 48000, 900, 1100, 2, 0, skip), 1000, 10);
        EXPECT_NEAR(dominant_frequency(r.audio, 48000, 900, 1100, 2, 1, skip), 1000, 10);
        const double amp = tone_amplitude(r.audio, 1000, 48000, 2, 0, skip) / 2147483648.0;
        EXPECT_NEAR(amp, c.level, c.level * 0.2);
        // Whole: no stretch of 10 ms without the tone, up to the encoder's last frames.
        const std::vector<int32_t> body(r.audio.begin(), r.audio.end() - 2 * 4800);
        EXPECT_LT(longest_gap(body, 2, skip, c.level / 4), 480u);
    }
    run("rm -rf " + dir);
}

TEST(RtpReceiverFfmpeg, OpusInBandFecRebuildsDroppedPackets)
{
    // ffmpeg's libopus with in-band FEC and an expected loss of 20 %: two packets dropped in
    // the first half second (libopus stops adding FEC once its voice detector takes the steady
    // tone for background) are rebuilt from the packets after them, and the tone plays whole.
    const std::string dir = temp_dir();
    const Result r = run_ffmpeg(
        "-ar 48000 -ac 1 -c:a libopus -b:a 24k -application voip -fec:a 1 -packet_loss 20", 34, dir, true, { 10, 20 });
    ASSERT_GT(r.packets, 50) << r.sdp;
    EXPECT_EQ(r.fec_recovered, 2);
    EXPECT_EQ(r.concealed, 0);
    const size_t skip = 4800;
    const double amp = tone_amplitude(r.audio, 1000, 48000, 2, 0, skip) / 2147483648.0;
    EXPECT_NEAR(amp, 0.125, 0.125 * 0.2);
    const std::vector<int32_t> body(r.audio.begin(), r.audio.end() - 2 * 4800);
    EXPECT_LT(longest_gap(body, 2, skip, 0.125 / 4), 480u);
    run("rm -rf " + dir);
}
