// Our sender to our receiver for every codec the engine sends: a tone through the RtpSender's
// encoder and packetiser, the datagrams through the RtpReceiver, the jitter buffer and the
// decoders; the tone must come out at its frequency and level on every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/codecs/signal_util.h"
#include "engine/initlive.h"
#include "engine/payload_record.h"
#include "engine/rtp/receiver.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"

using namespace codec_test;

namespace
{

std::vector<std::vector<uint8_t>> g_sent;
void collect(const uint8_t* data, int length)
{
    g_sent.emplace_back(data, data + length);
}

// The SIP side of a call that agreed on payload type 97.
int agreed_type(void*)
{
    return 97;
}
int g_call;

uint64_t g_now = 1000000;
uint64_t now_us(void*)
{
    return g_now;
}

struct Case {
    const char* name;
    int codec, channels, bitrate;
    double tolerance; // of the level
    int connection_type = CONN_RTP;
    const char* config = nullptr; // the call's AudioSpecificConfig (AAC over SIP)
    int rate = 48000; // [Hz] of the stream
    int frames_per_packet = 1;
    const char* sip_name = "mpeg4-generic"; // the encoding the call agreed on
};

void run(const Case& c)
{
    SCOPED_TRACE(c.name);
    g_sent.clear();
    initlive tx;
    initlive_defaults(tx);
    tx.codec = c.codec;
    tx.channels = c.channels;
    tx.sample_rate = c.rate;
    tx.input_rate = c.rate;
    tx.frames_per_packet = uint8_t(c.frames_per_packet);
    tx.bitrate = c.bitrate;
    tx.send_callback = collect;
    tx.connection_type = c.connection_type;
    RtpSender* s = rtp_sender_create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(rtp_sender_init_codec(s, &tx), 0);
    if (c.connection_type == CONN_SIP)
        rtp_sender_set_sip(s, &g_call, agreed_type);
    const int frame = tx.samples_per_frame;
    ASSERT_GT(frame, 0);
    const int total = c.rate * 3 / 2;
    const double peak = 0.5;
    std::vector<int32_t> tone = sine32(1000, c.rate, total + frame, peak, c.channels);
    std::vector<int32_t> block(size_t(frame) * c.channels + 64);
    for (int pos = 0; pos + frame <= total; pos += frame) {
        std::copy(
            tone.begin() + size_t(pos) * c.channels, tone.begin() + size_t(pos + frame) * c.channels, block.begin());
        rtp_sender_encode_block(s, block.data());
    }
    rtp_sender_destroy(s);
    ASSERT_GT(g_sent.size() * size_t(c.frames_per_packet), 10u);

    const int out_ch = c.channels;
    initlive rx;
    initlive_defaults(rx);
    rx.output_rate = 48000;
    rx.output_channels = out_ch;
    rx.jitter = 60;
    rx.connection_type = c.connection_type;
    // A SIP receiver decodes what the call agreed: here what the sender sends.
    rx.codec = c.codec;
    rx.channels = c.channels;
    rx.sample_rate = c.rate;
    rx.bitrate = c.bitrate;
    RtpReceiver* r = rtp_receiver_create(&rx);
    ASSERT_NE(r, nullptr);
    if (c.config) {
        PayloadRecord agreed;
        agreed.payload_type = 97;
        agreed.clock_rate = std::strcmp(c.sip_name, "opus") ? c.rate : 48000;
        agreed.channels = c.channels;
        std::strcpy(agreed.name, c.sip_name);
        std::strcpy(agreed.constant_duration, "1024");
        std::strcpy(agreed.config, c.config);
        std::strcpy(agreed.mode, "AAC-hbr");
        rtp_receiver_set_payload(r, &agreed);
    }
    rtp_receiver_set_clock(r, ReceiverClock { &now_us, nullptr });
    std::vector<int32_t> audio;
    DecodedBlock* list[kPoolEntries];
    const uint64_t step = uint64_t(total) * 1000000 / c.rate / g_sent.size();
    for (auto& d : g_sent) {
        g_now += step;
        rtp_receive_datagram(r, d.data(), static_cast<int>(d.size()));
        int n = jitter_buffer_balance(r, list);
        for (int i = 0; i < n; ++i) {
            audio.insert(audio.end(), list[i]->samples, list[i]->samples + size_t(list[i]->frames) * out_ch);
            set_block_in_use(list[i], 0);
        }
    }
    const int detected = r->codec;
    // A second and a half of stream: the controller is told that audio is being decoded.
    EXPECT_EQ(rx.peer_flags & 1, 1);
    rtp_receiver_destroy(r);
    // The Opus payload does not tell the three applications apart: the receiver reports Opus audio.
    EXPECT_EQ(detected, c.codec == 20 || c.codec == 21 ? 22 : c.codec);
    ASSERT_GT(audio.size(), size_t(24000) * out_ch);
    const size_t skip = 4800;
    for (int ch = 0; ch < out_ch; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_NEAR(dominant_frequency(audio, 48000, 900, 1100, out_ch, ch, skip), 1000, 10);
        double amp = tone_amplitude(audio, 1000, 48000, out_ch, ch, skip) / 2147483648.0;
        EXPECT_NEAR(amp, peak, peak * c.tolerance);
    }
    if (c.frames_per_packet > 1 || c.rate != 48000) {
        // The whole tone, at the output rate, without a gap; the jitter buffer still holds the
        // last few packets.
        const double packet = double(frame) * c.frames_per_packet * 48000 / c.rate;
        const double played = double(audio.size()) / out_ch;
        EXPECT_LT(played, 1.5 * 48000 + 4800);
        EXPECT_GT(played, 1.5 * 48000 - 5 * packet - 4800);
        EXPECT_LT(longest_gap(audio, out_ch, skip, 0.125), 200u);
    }
}

} // namespace

TEST(RtpSenderToReceiver, EveryCodec)
{
    const Case cases[] = {
        { "MP2 stereo", 0, 2, 192000, 0.2 },
        { "MP2 mono", 0, 1, 128000, 0.2 },
        { "MP2 dual mono", 31, 2, 192000, 0.2 },
        { "AAC-HE", 3, 2, 64000, 0.35 },
        { "AAC-HEv2", 4, 2, 48000, 0.35 },
        { "AAC-LC", 25, 2, 128000, 0.3 },
        { "AAC-LD", 26, 1, 64000, 0.3 },
        { "AAC-ELD", 28, 2, 128000, 0.3 },
        { "AAC-ELDv2", 30, 2, 64000, 0.35 },
        { "G711-A", 7, 1, 64000, 0.2 },
        { "G711-u", 8, 1, 64000, 0.2 },
        { "G722", 9, 1, 64000, 0.2 },
        { "L16 mono", 10, 1, 768000, 0.05 },
        { "L16 stereo", 10, 2, 1536000, 0.05 },
        { "L16 6 channels", 10, 6, 0, 0.05 },
        { "L16-SURR 6", 11, 6, 0, 0.05 },
        { "L24 stereo", 23, 2, 0, 0.05 },
        { "L24-SURR 8", 24, 8, 0, 0.05 },
        { "ZIVE mono", 12, 1, 0, 0.2 },
        { "ZIVE stereo", 12, 2, 0, 0.2 },
        { "ZIVE-24 stereo", 13, 2, 0, 0.2 },
        { "ZIVE-24 4 channels", 13, 4, 0, 0.2 },
        { "ZIVE-24 8 channels", 13, 8, 0, 0.2 },
        { "ZIVE24-SURR 6", 14, 6, 0, 0.2 },
        { "ZIVE24-SURR 8", 14, 8, 0, 0.2 },
        { "ZIVE-s", 18, 1, 0, 0.35 },
        { "Opus low delay", 20, 1, 64000, 0.3 },
        { "Opus voice", 21, 1, 64000, 0.3 },
        { "Opus audio stereo", 22, 2, 64000, 0.3 },
        { "AAC-LC over SIP", 25, 2, 128000, 0.3, CONN_SIP, "1190" },
        { "G722 over SIP", 9, 1, 64000, 0.2, CONN_SIP },
    };
    for (const Case& c : cases)
        run(c);
}

// The station's frames per packet with each codec that aggregates, at the rates it runs at.
TEST(RtpSenderToReceiver, FramesPerPacketAndRates)
{
    const Case cases[] = {
        { "MP2 48k x3", 0, 2, 192000, 0.2, CONN_RTP, nullptr, 48000, 3 },
        { "MP2 48k x8", 0, 2, 384000, 0.2, CONN_RTP, nullptr, 48000, 8 },
        { "MP2 44.1k x1", 0, 2, 192000, 0.2, CONN_RTP, nullptr, 44100, 1 },
        { "MP2 44.1k x4", 0, 2, 192000, 0.2, CONN_RTP, nullptr, 44100, 4 },
        { "MP2 32k x2", 0, 2, 192000, 0.2, CONN_RTP, nullptr, 32000, 2 },
        { "MP2 24k x1", 0, 1, 64000, 0.2, CONN_RTP, nullptr, 24000, 1 },
        { "MP2 16k x3", 0, 2, 128000, 0.2, CONN_RTP, nullptr, 16000, 3 },
        { "AAC-LC ADTS x3", 25, 2, 128000, 0.3, CONN_RTP, nullptr, 48000, 3 },
        { "AAC-LC SIP x2", 25, 2, 128000, 0.3, CONN_SIP, "1190", 48000, 2 },
        { "AAC-LC SIP x8", 25, 2, 128000, 0.3, CONN_SIP, "1190", 48000, 8 },
        { "AAC-LC SIP 44.1k x3", 25, 2, 128000, 0.3, CONN_SIP, "1210", 44100, 3 },
        { "Opus x3", 22, 2, 64000, 0.3, CONN_RTP, nullptr, 48000, 3 },
        { "Opus x6", 22, 2, 64000, 0.3, CONN_RTP, nullptr, 48000, 6 },
        { "Opus x8", 22, 2, 64000, 0.3, CONN_RTP, nullptr, 48000, 8 },
        { "Opus voice 24k x4", 21, 1, 32000, 0.3, CONN_RTP, nullptr, 24000, 4 },
        { "Opus SIP x3", 22, 2, 64000, 0.3, CONN_SIP, "", 48000, 3, "opus" },
        { "L24 x4", 23, 2, 0, 0.05, CONN_RTP, nullptr, 48000, 4 },
    };
    for (const Case& c : cases)
        run(c);
}
