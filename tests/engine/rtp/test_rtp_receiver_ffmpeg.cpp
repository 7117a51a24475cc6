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
#include <deque>
#include <regex>
#include <thread>

#include "engine/audio.h"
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

// ffmpeg's datagrams of a 2 s tone, as sent (RTCP left out).
std::vector<std::vector<uint8_t>> capture_ffmpeg(const std::string& encoder, const std::string& dir, int packet_size,
    const std::string& source = "sine=frequency=1000:duration=2")
{
    Capture cap;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source + " " + encoder
        + " -f rtp 'rtp://127.0.0.1:" + std::to_string(cap.port) + "?pkt_size=" + std::to_string(packet_size) + "' > "
        + dir + "/ffmpeg.log 2>&1";
    EXPECT_EQ(run(cmd, 30), 0) << cmd;
    cap.finish();
    std::vector<std::vector<uint8_t>> out;
    for (auto& d : cap.datagrams)
        if (d.size() > 12 && !((d[1] & 0x7F) >= 72 && (d[1] & 0x7F) <= 76))
            out.push_back(d);
    return out;
}

// Datagrams replayed at their send times (read from their RTP timestamps at `clock` Hz) into a
// receiver whose output side plays 256-frame device blocks at 48 kHz stereo, as the engine's
// output does: asking the buffer itself, or fed by the output pull thread (at each datagram, and
// at the device call or the time the jitter buffer wants).
struct Playout {
    static constexpr int kDevice = 256; // [frames]
    std::vector<int32_t> audio; // as played from the first device block on, stereo
    uint64_t start_us = 0; // [us] the first device block
    uint64_t first_arrival_us = 0;
    uint64_t last_arrival_us = 0;
    uint64_t stream_us = 0; // [us] of audio sent
    int64_t first_block_us = -1; // [us] when the first decoded block began to play
    int underruns = 0; // device blocks short, between the first block and the last arrival
    int concealed = 0; // blocks concealed up to the last arrival
    int skipped = 0;
    int placeholders = 0;
    int resyncs = 0;
    uint64_t given_back_us = 0; // [us] taken out of the blocks to bring play-out to its setting

    int64_t latency_us() const { return first_block_us - int64_t(first_arrival_us); }
    // Played audio from t on [us], for `us`.
    std::vector<int32_t> span(uint64_t t, uint64_t us) const
    {
        const size_t from = size_t((t - start_us) * 48000 / 1000000) * 2;
        const size_t n = size_t(us * 48000 / 1000000) * 2;
        if (from >= audio.size())
            return {};
        return std::vector<int32_t>(audio.begin() + from, audio.begin() + std::min(audio.size(), from + n));
    }
};

Playout play_timed(const std::vector<std::vector<uint8_t>>& datagrams, int clock, uint32_t jitter, bool pull_thread,
    uint64_t tail_us = 700000)
{
    Playout out;
    Fixture f(32, jitter, 48000, 2);
    f.rec.output_latency = 2 * Playout::kDevice * 1000 / 48000; // two device blocks [ms]
    rtp_receiver_set_output(f.r.get(), 48000, 2);
    constexpr uint64_t kT0 = 1000000;
    std::vector<uint64_t> at;
    uint32_t ts0 = 0;
    int64_t unwrapped = 0;
    uint32_t prev = 0;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto& d = datagrams[i];
        const uint32_t ts = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
        if (i == 0)
            ts0 = prev = ts;
        unwrapped += int32_t(ts - prev);
        prev = ts;
        at.push_back(kT0 + uint64_t(std::max<int64_t>(unwrapped, 0)) * 1000000 / uint64_t(clock));
    }
    (void)ts0;
    out.first_arrival_us = at.front();
    out.last_arrival_us = at.back();
    out.stream_us = at.size() > 1 ? at.back() - at.front() + (at.back() - at[at.size() - 2]) : 0;
    std::deque<DecodedBlock*> queue;
    int offset = 0;
    auto queued = [&] {
        int n = -offset;
        for (const DecodedBlock* b : queue)
            n += b->frames;
        return n;
    };
    DecodedBlock* list[kPoolEntries];
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i)
            queue.push_back(list[i]);
    };
    const uint64_t block_us = uint64_t(Playout::kDevice) * 1000000 / 48000;
    double exact = double(kT0 + block_us / 3);
    uint64_t next_tick = uint64_t(exact);
    uint64_t next_poll = UINT64_MAX;
    PullLook look { kPullIdleUs, true };
    int64_t last_tick = -1;
    auto poll = [&](uint64_t t) {
        f.clock.now = t;
        const int64_t since = last_tick < 0 ? -1 : int64_t(t) - last_tick;
        const int due = output_frames_due(queued(), Playout::kDevice, 48000, since);
        FeedLook want = FeedLook::BeforeShort;
        take(receiver_pull(f.r.get(), list, due, output_timing(queued(), Playout::kDevice, 48000, since), &want));
        look = pull_next_look(want, queued(), Playout::kDevice, 48000, since);
        next_poll = t + uint64_t(look.sleep_us);
    };
    out.start_us = next_tick;
    size_t i = 0;
    const uint64_t end = out.last_arrival_us + tail_us;
    while (next_tick < end) {
        if (i < datagrams.size() && at[i] <= next_tick && (!pull_thread || at[i] <= next_poll)) {
            f.clock.now = at[i];
            f.feed(datagrams[i++]);
            if (pull_thread)
                poll(f.clock.now);
            continue;
        }
        if (pull_thread && next_poll < next_tick) {
            poll(next_poll);
            continue;
        }
        f.clock.now = next_tick;
        last_tick = int64_t(next_tick);
        if (!pull_thread && receiver_take_new_audio(f.r.get()))
            take(jitter_buffer_balance(f.r.get(), list));
        int need = Playout::kDevice;
        while (need > 0) {
            if (queue.empty() && !pull_thread)
                take(jitter_buffer_balance(f.r.get(), list));
            if (queue.empty())
                break;
            DecodedBlock* b = queue.front();
            if (out.first_block_us < 0)
                out.first_block_us = int64_t(next_tick) + int64_t(Playout::kDevice - need) * 1000000 / 48000;
            const int n = std::min(need, b->frames - offset);
            out.audio.insert(out.audio.end(), b->samples + offset * 2, b->samples + (offset + n) * 2);
            need -= n;
            offset += n;
            if (offset >= b->frames) {
                set_block_in_use(b, 0);
                queue.pop_front();
                offset = 0;
            }
        }
        if (need > 0) {
            out.audio.insert(out.audio.end(), size_t(need) * 2, 0);
            if (out.first_block_us >= 0 && next_tick < out.last_arrival_us)
                ++out.underruns;
        }
        if (next_tick <= out.last_arrival_us) {
            out.concealed = f.r->concealed_blocks.load();
            out.skipped = f.r->jb.skipped_packets.load();
            out.placeholders = f.r->jb.dummies_added.load();
            out.resyncs = f.r->jb.resyncs.load();
        }
        if (pull_thread && look.at_call)
            poll(next_tick);
        exact += double(Playout::kDevice) * 1e6 / 48000;
        next_tick = uint64_t(exact);
    }
    out.given_back_us = uint64_t(f.r->jb.shortened_frames.load()) * 1000000 / 48000;
    return out;
}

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

// MPEG audio frames split over several datagrams (RFC 2250 fragments) are buffered in time as
// whole frames are: with the pull thread the earliest packet waits the setting; with the device
// asking, the latency is that of the same stream in whole frames. Play starts without a gap.
TEST(RtpReceiverFfmpeg, FragmentedMpegIsBufferedInTime)
{
    struct Case {
        const char* what;
        std::string encoder;
        int fragments; // [bytes] of ffmpeg's datagrams that split every frame
        int whole; // [bytes] that carry one frame each
    } cases[] = {
        { "48 kHz 384 kbit/s, 2 datagrams a frame", "-ar 48000 -ac 2 -c:a mp2 -b:a 384k", 600, 1200 },
        { "32 kHz 384 kbit/s, 3 datagrams a frame", "-ar 32000 -ac 2 -c:a mp2 -b:a 384k", 600, 1800 },
        { "24 kHz 160 kbit/s, 2 datagrams a frame", "-ar 24000 -ac 2 -c:a mp2 -b:a 160k", 300, 600 },
    };
    constexpr uint32_t kSetting = 100; // [ms]
    const std::string dir = temp_dir();
    const double level = 0.125 / std::sqrt(2.0);
    for (const Case& c : cases) {
        const auto split = capture_ffmpeg(c.encoder, dir, c.fragments);
        const auto whole = capture_ffmpeg(c.encoder, dir, c.whole);
        ASSERT_GT(split.size(), whole.size() * 3 / 2) << c.what;
        for (bool pull_thread : { true, false }) {
            SCOPED_TRACE(std::string(c.what) + (pull_thread ? ", pull thread" : ", device asks"));
            const Playout w = play_timed(whole, 90000, kSetting, pull_thread);
            const Playout p = play_timed(split, 90000, kSetting, pull_thread);
            ASSERT_GE(p.first_block_us, 0);
            if (pull_thread)
                EXPECT_NEAR(double(p.latency_us()) / 1000, double(kSetting), 10.0);
            EXPECT_NEAR(double(p.latency_us()) / 1000, double(w.latency_us()) / 1000, 10.0);
            for (const Playout* o : { &p, &w }) {
                EXPECT_EQ(o->underruns, 0);
                EXPECT_EQ(o->concealed, 0);
                EXPECT_EQ(o->skipped, 0);
                EXPECT_EQ(o->placeholders, 0);
                EXPECT_EQ(o->resyncs, 0);
                // The tone whole from its first block to the end of the stream.
                const auto body = o->span(o->first_block_us + 20000, o->stream_us - 60000);
                EXPECT_LT(longest_gap(body, 2, 0, level / 4), 480u);
                EXPECT_NEAR(tone_amplitude(body, 1000, 48000, 2, 0, 0) / 2147483648.0, level, level * 0.2);
            }
        }
    }
    run("rm -rf " + dir);
}

// After the last packet the concealment fades by time: silent within about 100 ms, whatever the
// packet length, and without a step from full level to nothing.
TEST(RtpReceiverFfmpeg, StreamEndFadesWithinAboutATenthOfASecond)
{
    struct Case {
        const char* what;
        std::string source; // lavfi: the tone in frames of the packet's length
        std::string encoder;
        int packet_size; // [bytes]
        int clock; // [Hz] of the RTP timestamps
        double level; // of the tone
        bool whole_tone; // the stream's last packet holds the tone to its end (no coder padding)
    };
    const std::string tone8k = "sine=frequency=1000:duration=2:sample_rate=8000:samples_per_frame=";
    const Case cases[] = {
        { "PCMU, 160 samples a packet", tone8k + "160", "-c:a pcm_mulaw", 1400, 8000, 0.125, true },
        { "PCMU, 1024 samples a packet", tone8k + "1024", "-c:a pcm_mulaw", 1400, 8000, 0.125, true },
        { "MPEG Layer II, 3 frames a packet", "sine=frequency=1000:duration=2",
            "-ar 48000 -ac 2 -c:a mp2 -b:a 128k -max_delay 200000", 1400, 90000, 0.125 / std::sqrt(2.0), false },
    };
    const std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto datagrams = capture_ffmpeg(c.encoder, dir, c.packet_size, c.source);
        ASSERT_GT(datagrams.size(), 10u);
        const Playout p = play_timed(datagrams, c.clock, 100, true);
        ASSERT_GE(p.first_block_us, 0);
        // The last packet's audio ends, earlier by what play-out gave back on its way to the
        // setting (a long packet starts with more in hand than the setting asks).
        const uint64_t end = uint64_t(p.first_block_us) + p.stream_us - p.given_back_us;
        EXPECT_EQ(p.underruns, 0);
        EXPECT_EQ(p.concealed, 0);
        const auto before = p.span(end - 400000, 300000);
        EXPECT_NEAR(tone_amplitude(before, 1000, 48000, 2, 0, 0) / 2147483648.0, c.level, c.level * 0.2);
        // Silent from about 100 ms after the end on.
        const auto after = p.span(end + 110000, 400000);
        ASSERT_FALSE(after.empty());
        double peak = 0;
        for (int32_t v : after)
            peak = std::max(peak, std::abs(double(v)) / 2147483648.0);
        EXPECT_LT(peak, 0.001);
        if (!c.whole_tone)
            continue;
        // In between, the level falls in steps of a small part of the tone's (5 ms windows).
        const auto tail = p.span(end - 20000, 130000);
        double last = -1, largest_step = 0;
        for (size_t at = 0; at + 480 <= tail.size(); at += 480) {
            double w = 0;
            for (size_t i = at; i < at + 480; ++i)
                w = std::max(w, std::abs(double(tail[i])) / 2147483648.0);
            if (last >= 0)
                largest_step = std::max(largest_step, last - w);
            last = w;
        }
        EXPECT_LT(largest_step, c.level / 4);
    }
    run("rm -rf " + dir);
}
