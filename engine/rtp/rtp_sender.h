#pragma once
// The sender half of a connection: one encoder chosen by the connection's CodecId, the RTP
// packetiser with its header state, frame aggregation, header extensions (status "BR", "LF" and
// the two codec-description blocks of the Mayah compatibility mode), delayed duplicate packets
// and the stop packets of a plain RTP stream. Packets leave through the record's send callback,
// the SRT transport, or (Shoutcast/Icecast) the source client as bare frames.
//
// Threads: set-up, reset, parameters and the transport bindings run on the controller thread
// while no frame is being encoded (the sender thread is stopped around them). Encoding runs on
// exactly one thread at a time (sender thread, audio input thread, or the file converter) and
// allocates nothing; every buffer belongs to the sender and is made once in rtp_sender_create.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/resampler.h"
#include "engine/codecs/sendpath.h"
#include "engine/tables.h"

struct initlive;
struct CodecDescription;
struct ZiveEncoder;
struct DecimatorState;
struct ShoutClient;
struct SrtTransport;

// What the status extension reports of the receive side.
struct SenderReceiveStatus {
    int32_t missing; // packets missing at playout
    int32_t peak_jitter_us; // [us]
    int32_t latency_ms; // [ms] current buffer latency
};
// Reads the receiver's counters (sender thread; torn values only spoil one status word).
using SenderReceiveStatusFn = bool (*)(void* receiver, SenderReceiveStatus* out);
// The payload type the SIP agent negotiated for the stream; negative when none.
using SenderPayloadTypeFn = int (*)(void* sip);

constexpr int kSenderPacketBytes = 16396; // [bytes] header, extension and payload
constexpr int kSenderAggregateBytes = 32768; // [bytes]
constexpr int kSenderMaxFramesPerPacket = 8;
constexpr int kSenderDuplicateSlots = 256;
constexpr int kSenderMaxDuplicateDelay = 250; // [packets]
constexpr int kSenderMaxSamples = 16384; // one frame, all channels [samples]
constexpr int kCompatBlockBytes = 40;

struct DuplicateSlot {
    int32_t length; // [bytes]; 0 = empty
    uint8_t data[kSenderPacketBytes];
};

struct RtpSender {
    ZiveEncoder* zive[5] = {}; // ZIVE, ZIVE-s, ZIVE24-SURR groups
    ZiveEncoder* zive_channel[16] = {}; // ZIVE-24 with more than two channels
    int zive_groups = 0;
    int zive_group_channels[5] = {};
    DecimatorState* g7xx = nullptr;
    OpusEncoderFront opus;
    AacEncoder aac;
    Mp2Encoder mp2;
    int keep_alive = 0;

    // Frame aggregation.
    int agg_frames = 0;
    int agg_bytes = 0; // [bytes]
    int agg_samples = 0; // timestamp samples held
    uint8_t aggregate[kSenderAggregateBytes];
    uint16_t au_headers[kSenderMaxFramesPerPacket] = {};
    int agg_payload_type = -1; // the payload type argument the held frames came with
    OpusFrameJoiner opus_join; // Opus frames held become one Opus packet
    uint8_t joined[OpusEncoderFront::kMaxPacket * kSenderMaxFramesPerPacket + 8];

    std::atomic<int32_t> status_mode { 1 }; // 1 = send the "BR" status extension
    uint8_t scratch[kSenderMaxSamples * 4]; // encoded frame [bytes]
    int32_t channel_scratch[kSenderMaxSamples];
    int16_t pcm16[kSenderMaxSamples];

    // Sample-rate conversion of captured audio to the network rate.
    int32_t src_out[kSenderMaxSamples];
    SampleRateConverter src;
    int32_t src_in[2 * kSenderMaxSamples];
    bool convert = false;
    int src_left = 0; // [frames] kept from the last block
    int estimated_input = 0; // [frames] needed for one output frame

    int channels = 0;
    int device_rate = 0; // [Hz]
    int network_rate = 0; // [Hz]
    int codec = CODEC_NO_ENCODING;
    const CodecDescription* description = nullptr; // of codec; never null once created
    int frame_size = 0; // [samples] per channel
    int frames_per_packet = 1;

    uint32_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t clock_remainder = 0; // of the 90 kHz clock scaling [samples x 90000 mod rate]

    std::atomic<int32_t> duplicate_ms { 0 }; // [ms]
    int duplicate_delay = 0; // [packets] 0..250
    int duplicate_index = 0;
    int packets_per_second = 0;
    std::atomic<uint32_t> duplicate_reset { 0 }; // bumped by a change of the delay
    uint32_t duplicate_reset_seen = 0;
    std::unique_ptr<DuplicateSlot[]> duplicates;

    uint8_t packet[kSenderPacketBytes];
    int packet_length = 0;

    bool compat = false;
    std::atomic<int32_t> opus_control { 0 }; // PARAM_OPUS_CONTROL
    int32_t recording = 0; // engine parameter PARAM_RECORDING, stored only
    int32_t spare = 0; // engine parameter PARAM_SENDER_SPARE, stored only
    uint8_t compat_block[2][kCompatBlockBytes] = {};
    uint32_t ssrc = 0;
    int connection_type = 0;

    initlive* rec = nullptr; // null = no encoder set up
    std::atomic<ShoutClient*> shout { nullptr };
    std::atomic<SrtTransport*> srt { nullptr };
    std::atomic<void*> receiver { nullptr };
    std::atomic<SenderReceiveStatusFn> receive_status { nullptr };
    std::atomic<void*> sip { nullptr };
    std::atomic<SenderPayloadTypeFn> sip_payload_type { nullptr };

    SendPath send_path;

    // Counters for the statistics and the tests.
    std::atomic<uint32_t> packets_sent { 0 };
    std::atomic<uint32_t> frames_dropped { 0 }; // frames that could not be packed
};

// Null when memory runs out. The sender starts with no encoder (CodecId 33).
RtpSender* rtp_sender_create();
void rtp_sender_destroy(RtpSender* s);
// Releases the encoder and forgets the record.
void rtp_sender_reset(RtpSender* s);
// Sets up the encoder for the record's CodecId and starts a new stream (sequence and timestamp
// 0). Writes the frame size to rec->samples_per_frame. 0, or -1 when the codec cannot be set up
// with these settings (no encoder is left then and nothing is sent).
int rtp_sender_init_codec(RtpSender* s, initlive* rec);
// One frame of frame size x channels samples at the capture rate: converts, encodes and sends.
// The encoded bytes are written back over the block; returns their count.
int rtp_sender_encode_block(RtpSender* s, int32_t* block);
// One frame at the network rate: encodes it in place and sends it; returns the encoded bytes.
int rtp_sender_encode_send(RtpSender* s, int32_t* frame);
// Builds and sends one packet; samples = timestamp increment before clock scaling; payload
// type -1 chooses by CodecId.
void rtp_send_packet(RtpSender* s, const uint8_t* payload, int length, int samples, int payload_type);
void rtp_sender_stop(RtpSender* s);
// Parameters 13, 17, 18, 21, 23; others are ignored.
void rtp_sender_set_param(RtpSender* s, int id, int value);

void rtp_sender_set_receiver(RtpSender* s, void* receiver, SenderReceiveStatusFn fn);
void rtp_sender_set_sip(RtpSender* s, void* sip, SenderPayloadTypeFn fn);
void rtp_sender_set_shout(RtpSender* s, ShoutClient* c);
void rtp_sender_set_srt(RtpSender* s, SrtTransport* t);

// The format byte of payload type 22 for a codec, channel count and rate.
uint8_t rtp_format_byte(int codec, int channels, int rate);
// The SSRC a set-up derives: CRC-32 of the password for the plain RTP types, else null.
uint32_t rtp_ssrc_from_password(int connection_type, const char* password);
// The Opus frame [samples per channel] for a ptime [ms] (0 = the codec's default): the
// largest Opus frame duration not above ptime.
int rtp_opus_frame_size(int codec, int ptime_ms, int rate);
