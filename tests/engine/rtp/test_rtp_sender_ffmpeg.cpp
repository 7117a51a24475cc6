// ffmpeg receives our RTP stream (from an SDP file that describes it) and decodes a tone of the
// right frequency and level, for every codec ffmpeg knows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "engine/codecs/signal_util.h"
#include "engine/initlive.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"
#include "engine/transports/peers.h"

namespace
{

// The send callback has no context argument, so the socket is passed through this global.
// through_ffmpeg opens and closes it for each run, which means only one stream can run at a time.
int g_socket = -1;

// The socket is already connected to ffmpeg's port, so no address is given here. The result of
// send is ignored: a lost datagram shows up only in the decoded audio.
void send_udp(const uint8_t* data, int length)
{
    send(g_socket, data, size_t(length), 0);
}

struct Case {
    const char* name;
    int codec, channels, rate, type, bitrate;
    int sip_payload; // payload type the SIP side negotiated, -1 none
    const char* media; // m= payload type
    const char* attributes; // rtpmap and fmtp lines
    double level_db; // expected level of the -6 dBFS tone, tolerance 1.5 dB
};

// Set by through_ffmpeg from the case before the callback is registered, and handed to the sender
// by sip_payload.
int g_sip_payload = -1;
int sip_payload(void*)
{
    return g_sip_payload;
}
// Only the address matters: it gives the sender a non-null context pointer, which sip_payload
// ignores.
int sip_token;

struct Wav {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
};

// Walks the RIFF chunks, taking the format from "fmt " and the samples from "data", where it
// stops. A file shorter than 20 bytes never enters the loop and comes back with rate 0, which the
// tests check before they divide by it.
Wav read_wav(const std::string& path)
{
    Wav w;
    auto b = peers::read_file(path);
    // Chunks start after the 12-byte header: "RIFF", a 4-byte size, "WAVE".
    size_t at = 12;
    while (at + 8 <= b.size()) {
        // Chunk sizes are little-endian. The top byte is widened to uint32_t first, because
        // shifting an int by 24 could run into the sign bit.
        uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
        if (!std::memcmp(&b[at], "fmt ", 4)) {
            // The chunk body starts at offset 8 with a 2-byte format tag, so the channel count is
            // at 10 and the sample rate at 12.
            w.channels = b[at + 10] | b[at + 11] << 8;
            w.rate = int(b[at + 12] | b[at + 13] << 8 | b[at + 14] << 16 | uint32_t(b[at + 15]) << 24);
        } else if (!std::memcmp(&b[at], "data", 4)) {
            // The size in the header may exceed what was written, so it is limited to the bytes
            // present; halving turns bytes into 16-bit samples.
            size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
            w.samples.resize(n);
            std::memcpy(w.samples.data(), &b[at + 8], n * 2);
            break;
        }
        // RIFF pads odd chunks to an even length: a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return w;
}

// What our sender sends and how ffmpeg is to take it.
struct Stream {
    int codec, channels, rate, type, bitrate, frames_per_packet;
    int sip_payload; // payload type the SIP side negotiated, -1 none
    const char* media; // m= payload type
    const char* attributes; // rtpmap and fmtp lines
};

struct Decoded {
    Wav wav;
    std::string log;
    bool exited = false; // ffmpeg ended by itself
    double sent = 0; // [s] of audio sent
};

// Sends a 1 kHz tone at -6 dBFS for the given time, at about four times real time, to ffmpeg,
// which decodes it (with the given output options) into a WAV file.
Decoded through_ffmpeg(const Stream& c, const std::vector<std::string>& output, double seconds, int timeout_s)
{
    Decoded d;
    const std::string dir = peers::temp_dir("rtpsend");
    const int port = peers::free_port(SOCK_DGRAM, true);
    EXPECT_GT(port, 0);
    // The temporary stream closes at the end of the statement, so the SDP file is complete before
    // ffmpeg starts.
    std::ofstream(dir + "/in.sdp") << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=brenva\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                   << "m=audio " << port << " RTP/AVP " << c.media << "\r\n"
                                   << c.attributes;
    // timeout ends ffmpeg after timeout_s seconds and kills it 2 seconds later if it is still
    // there, so a stream that never completes cannot hang the test. The whitelist is needed
    // because the SDP file makes ffmpeg open udp and rtp inputs.
    std::vector<std::string> argv = { "timeout", "-k", "2", std::to_string(timeout_s), "ffmpeg", "-nostdin",
        "-hide_banner", "-loglevel", "warning", "-protocol_whitelist", "file,udp,rtp", "-i", dir + "/in.sdp" };
    // ffmpeg applies options to the next file named, so these must come after the input and before
    // out.wav.
    argv.insert(argv.end(), output.begin(), output.end());
    argv.insert(argv.end(), { "-f", "wav", "-c:a", "pcm_s16le", "-y", dir + "/out.wav" });
    peers::Peer ff;
    EXPECT_TRUE(ff.start(argv, dir + "/ffmpeg.log"));
    // UDP does not hold packets for a port nobody has bound, so sending waits until ffmpeg
    // listens; otherwise the start of the stream would be lost.
    EXPECT_TRUE(peers::wait_port(SOCK_DGRAM, port, 8000)) << ff.log();

    g_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    EXPECT_EQ(connect(g_socket, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    initlive r {};
    initlive_defaults(r);
    r.station = nullptr;
    r.codec = c.codec;
    r.channels = c.channels;
    r.sample_rate = c.rate;
    r.input_rate = c.rate;
    r.bitrate = c.bitrate;
    r.connection_type = c.type;
    r.frames_per_packet = uint8_t(c.frames_per_packet);
    r.ptime = 0;
    r.comp_mode = 0;
    r.lf_value = 0;
    r.password = "secret";
    r.send_callback = send_udp;
    RtpSender* s = rtp_sender_create();
    EXPECT_EQ(rtp_sender_init_codec(s, &r), 0);
    g_sip_payload = c.sip_payload;
    rtp_sender_set_sip(s, &sip_token, sip_payload);

    // The frame length is read after the codec is set up, as this function does not choose it.
    const int spf = r.samples_per_frame;
    // Only whole frames are sent, and d.sent records the real length. With 1152-sample frames at
    // 48 kHz, 4 s gives 166 frames, or 3.984 s.
    const int frames = int(seconds * c.rate / spf);
    d.sent = double(frames) * spf / c.rate;
    std::vector<int32_t> block(size_t(spf) * c.channels);
    // ffmpeg leaves once it has the length asked for with -t, and the loop then stops early.
    for (int f = 0; f < frames && ff.running(); ++f) {
        // The phase comes from the sample's position in the whole stream, so the sine runs on
        // across block borders without clicks. Half of full scale is -6.02 dBFS, and every channel
        // gets the same sample.
        for (int i = 0; i < spf; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                block[size_t(i) * c.channels + ch] = int32_t(std::lround(
                    0.5 * 2147483647.0 * std::sin(2 * codec_test::kPi * 1000.0 * (double(f) * spf + i) / c.rate)));
        rtp_sender_encode_block(s, block.data());
        // A quarter of the frame's duration in microseconds: 960 samples at 48 kHz last 20 ms and
        // wait 5 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(spf) * 250000 / c.rate));
    }
    // The sender is stopped before the socket closes, since its callback writes to that socket.
    rtp_sender_stop(s);
    d.exited = ff.wait_exit(10000);
    d.log = ff.log();
    close(g_socket);
    rtp_sender_destroy(s);
    // The WAV is read after the wait for ffmpeg to exit, and before the directory that holds it is
    // removed.
    d.wav = read_wav(dir + "/out.wav");
    std::filesystem::remove_all(dir);
    return d;
}

class FfmpegReceives : public ::testing::TestWithParam<Case>
{
};

TEST_P(FfmpegReceives, DecodesTheTone)
{
    const Case& c = GetParam();
    if (!peers::have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    // Three seconds sent; ffmpeg takes the first one and a half.
    Decoded d
        = through_ffmpeg({ c.codec, c.channels, c.rate, c.type, c.bitrate, 1, c.sip_payload, c.media, c.attributes },
            { "-t", "1.5" }, 3, 20);
    EXPECT_TRUE(d.exited) << d.log;
    const Wav& w = d.wav;
    ASSERT_GT(w.rate, 0) << d.log;
    ASSERT_EQ(w.channels, c.channels) << d.log;
    // At least half a second per channel must have arrived before the tone is measured.
    ASSERT_GT(w.samples.size(), size_t(w.rate / 2) * w.channels) << d.log;
    // The first 0.2 s is left out so that codec start-up does not disturb the measurement; at 48
    // kHz that is 9600 samples per channel.
    const size_t skip = size_t(w.rate / 5);
    for (int ch = 0; ch < w.channels; ++ch) {
        EXPECT_NEAR(codec_test::dominant_frequency(w.samples, w.rate, 500, 2000, w.channels, ch, skip), 1000, 10);
        double amp = codec_test::tone_amplitude(w.samples, 1000, w.rate, w.channels, ch, skip, size_t(w.rate / 2));
        // An amplitude of 16384 gives 20 * log10(0.5) = -6.02 dB, so an undamaged tone lands on
        // the expected level.
        EXPECT_NEAR(20 * std::log10(amp / 32768.0), c.level_db, 1.5) << "channel " << ch;
    }
}

// Media numbers below 96 are the static RTP payload types, while 96 and above get their meaning
// from the rtpmap line. The rtpmap rate is the RTP clock and not always the audio rate: G722 is
// declared with 8000 although it carries 16 kHz audio, and MPA uses 90000 at any sample rate.
const Case kCases[] = {
    { "PCMU", CODEC_G711U, 1, 48000, CONN_RTP, 64000, -1, "0", "a=rtpmap:0 PCMU/8000\r\n", -6.0 },
    { "PCMA", CODEC_G711A, 1, 48000, CONN_RTP, 64000, -1, "8", "a=rtpmap:8 PCMA/8000\r\n", -6.0 },
    { "G722", CODEC_G722, 1, 48000, CONN_RTP, 64000, -1, "9", "a=rtpmap:9 G722/8000\r\n", -6.0 },
    { "L16_44k_stereo", CODEC_L16, 2, 44100, CONN_RTP, 1411200, -1, "10", "a=rtpmap:10 L16/44100/2\r\n", -6.0 },
    { "L16_48k_sip", CODEC_L16, 2, 48000, CONN_SIP, 1536000, -1, "97", "a=rtpmap:97 L16/48000/2\r\n", -6.0 },
    { "L24_48k_sip", CODEC_L24, 2, 48000, CONN_SIP, 2304000, -1, "97", "a=rtpmap:97 L24/48000/2\r\n", -6.0 },
    { "MP2", CODEC_MP2, 2, 48000, CONN_RTP, 192000, -1, "14", "a=rtpmap:14 MPA/90000\r\n", -6.0 },
    { "Opus", CODEC_OPUS_AUDIO, 2, 48000, CONN_SIP, 96000, 101, "101", "a=rtpmap:101 opus/48000/2\r\n", -6.0 },
    { "AAC_LC", CODEC_AAC_LC, 2, 48000, CONN_SIP, 128000, 96, "96",
        "a=rtpmap:96 mpeg4-generic/48000/2\r\na=fmtp:96 streamtype=5; profile-level-id=1; mode=AAC-hbr; "
        "sizelength=13; indexlength=3; indexdeltalength=3; config=1190\r\n",
        -6.0 },
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegReceives, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace
{

struct TimedCase {
    const char* name;
    Stream stream;
};

class FfmpegFollowsTheClock : public ::testing::TestWithParam<TimedCase>
{
};

// ffmpeg places the audio by the RTP timestamps (aresample=async fills and trims by them) and
// ends by itself once they reach 3.5 s: a clock that runs fast comes out broken up, one that
// runs slow never gets there.
TEST_P(FfmpegFollowsTheClock, FourSecondsComeOutAsFour)
{
    if (!peers::have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    // Four seconds are sent so that the timestamps can pass 3.5 s even after rounding down to
    // whole frames. The faster sending does not shorten the result, because the length follows the
    // timestamps and not the arrival times.
    Decoded d = through_ffmpeg(GetParam().stream, { "-af", "aresample=async=1", "-t", "3.5" }, 4, 30);
    EXPECT_TRUE(d.exited) << d.log;
    const Wav& w = d.wav;
    ASSERT_GT(w.rate, 0) << d.log;
    ASSERT_GT(w.channels, 0) << d.log;
    // Samples are interleaved, so the total is divided by the channel count before the rate.
    const double seconds = double(w.samples.size()) / w.channels / w.rate;
    EXPECT_NEAR(seconds, 3.5, 0.05) << d.log << " of " << d.sent << " s sent";
    // Skipped at both ends: of 3.5 s at 48 kHz, 168000 samples per channel, the level is taken
    // over the middle 148800.
    const size_t skip = size_t(w.rate / 5);
    for (int ch = 0; ch < w.channels; ++ch) {
        EXPECT_NEAR(codec_test::dominant_frequency(w.samples, w.rate, 500, 2000, w.channels, ch, skip), 1000, 10);
        // The level over the whole stream: a broken-up tone has lost some of it.
        double amp = codec_test::tone_amplitude(
            w.samples, 1000, w.rate, w.channels, ch, skip, w.samples.size() / w.channels - 2 * skip);
        EXPECT_NEAR(20 * std::log10(amp / 32768.0), -6.0, 1.5) << "channel " << ch;
    }
}

// Each access unit header takes 13 bits of size and 3 bits of index, 16 bits in all.
const char* const kAacStereo48k = "a=rtpmap:96 mpeg4-generic/48000/2\r\na=fmtp:96 streamtype=5; profile-level-id=1; "
                                  "mode=AAC-hbr; sizelength=13; indexlength=3; indexdeltalength=3; config=1190\r\n";

// These cases make the timestamp step differ from the sample count. MP2 runs on a 90000 clock:
// 1152 samples are 3240 ticks at 32 kHz but about 2351.02 at 44.1 kHz, where rounding must not add
// up. Opus keeps a 48000 clock, so 480 samples at 24 kHz are 960 ticks. With three frames per
// packet, the step must cover all three.
const TimedCase kTimedCases[] = {
    { "MP2_32k", { CODEC_MP2, 2, 32000, CONN_RTP, 192000, 1, -1, "14", "a=rtpmap:14 MPA/90000\r\n" } },
    { "MP2_44k1", { CODEC_MP2, 2, 44100, CONN_RTP, 192000, 1, -1, "14", "a=rtpmap:14 MPA/90000\r\n" } },
    { "MP2_24k", { CODEC_MP2, 2, 24000, CONN_RTP, 128000, 1, -1, "14", "a=rtpmap:14 MPA/90000\r\n" } },
    { "MP2_16k", { CODEC_MP2, 2, 16000, CONN_RTP, 128000, 1, -1, "14", "a=rtpmap:14 MPA/90000\r\n" } },
    { "MP2_48k_3_frames", { CODEC_MP2, 2, 48000, CONN_RTP, 192000, 3, -1, "14", "a=rtpmap:14 MPA/90000\r\n" } },
    { "Opus_3_frames",
        { CODEC_OPUS_AUDIO, 2, 48000, CONN_SIP, 96000, 3, 101, "101", "a=rtpmap:101 opus/48000/2\r\n" } },
    { "Opus_24k", { CODEC_OPUS_AUDIO, 2, 24000, CONN_SIP, 64000, 1, 101, "101", "a=rtpmap:101 opus/48000/2\r\n" } },
    { "AAC_LC_3_frames", { CODEC_AAC_LC, 2, 48000, CONN_SIP, 128000, 3, 96, "96", kAacStereo48k } },
};

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegFollowsTheClock, ::testing::ValuesIn(kTimedCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
