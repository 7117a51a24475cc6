#pragma once
// The RTP receiver of a connection: packet slots keyed by sequence number, header and
// extension parsing, sequence and jitter statistics (receiver.cpp); the adaptive jitter buffer
// over the slots and a pool of decoded blocks (jitter_buffer.cpp); the decoder dispatch that
// recognises the stream and decodes, conceals and converts (decoder.cpp).
//
// Threads: the datagram thread stores packets (rtp_receive_datagram) and may decode while the
// buffer fills; the output side (an audio device thread, or the output pull thread) runs the
// balance step. Both hold the packet lock for all their work; decoding also takes the decoder
// lock, so a restart from the controller never frees a decoder in use. Statistics are read
// without a lock (single words, possibly stale).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/mp2_decoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/resampler.h"
#include "engine/payload_record.h"
#include "engine/rtp/mpeg_payload.h"
#include "engine/rtp/receiver_types.h"

struct initlive;
struct SipClient;
struct SrtTransport;
struct ZiveDecoder;
struct G722Decoder;

constexpr int kSlotCount = 512;
constexpr int kSlotBytes = 16384; // [bytes] of payload per slot; datagrams stay below
constexpr int kPoolEntries = 128;
constexpr int kPoolSamples = 32768; // [samples] per decoded block, all channels
constexpr int kLastBlockSamples = 32768; // [samples] the concealment copy holds; also the
                                         // most one packet may decode to
constexpr int kConvertSamples = 32768; // [samples] of the converter's input buffer
constexpr int kMaxBufferTarget = 507; // [packets]
constexpr int kKeyFree = 0;
constexpr int kKeyDummy = -2;
constexpr int kPopMissing = -1;
// A SIP peer's new SSRC is taken after this many packets in a row carry it; single stray
// packets of another SSRC are dropped.
constexpr int kSsrcSwitchPackets = 4;
// The jitter word's parts are held to this (they may come from a peer's description).
constexpr int kMaxJitterMs = 5000; // [ms]

// Receive-state codes (bits 0-2 of the record's state word).
enum ReceiveState {
    kStateReceiving = 0,
    kStateIdle = 1,
    kStateConcealing = 2,
    kStateBuffering = 3,
    kStateNoInput = 4,
    kStateConcealingLong = 6,
};

// Monotonic time source [us]; tests inject their own.
struct ReceiverClock {
    uint64_t (*now_us)(void* context) = nullptr;
    void* context = nullptr;
};

struct RtpReceiver {
    std::mutex packet_lock; // slots, pool, jitter-buffer state, detection
    std::mutex decoder_lock; // decoder handles

    // ---- packet slots (packet lock) ----
    std::unique_ptr<uint8_t[]> slot_data; // kSlotCount x kSlotBytes
    int32_t key[kSlotCount] = {}; // 0 free, seq + 1 waiting, -2 dummy
    int32_t length[kSlotCount] = {}; // [bytes] of payload
    uint64_t arrival[kSlotCount] = {}; // [us]
    uint32_t plain_counter = 0; // keys of connection types without RTP

    // ---- stream ----
    int connection_type = 0;
    uint32_t ssrc = 0; // of the last packet, as stored in it
    int payload_type = -1; // of the last packet
    uint32_t ssrc_candidate = 0; // SIP: a new SSRC seen, not yet taken
    int ssrc_candidate_count = 0;

    // ---- detected stream and decoders (decoder dispatch) ----
    int codec = -1; // detected CodecId; -1 none
    int channels = 1;
    int net_rate = 48000; // [Hz]
    int bitrate_kbps = 0; // [kbit/s]
    int decoder_codec = -1; // CodecId of the open decoder; -1 none
    int out_rate = 48000; // [Hz]
    int out_channels = 2;
    int mpeg_frame_bytes = 0; // [bytes]
    int64_t aac_average_bitrate = 64000; // [bit/s]
    int64_t aac_frames = 0;
    bool crossfade = false;
    int last_frames = 1024; // [frames] of the last decoded block
    std::unique_ptr<int32_t[]> last_block; // kLastBlockSamples
    std::unique_ptr<int32_t[]> convert_in; // kConvertSamples, unconverted samples first
    std::unique_ptr<int32_t[]> convert_out; // kPoolSamples
    int convert_remainder = 0; // [frames] waiting in convert_in
    bool convert_on = false;
    std::unique_ptr<SampleRateConverter> converter;
    std::unique_ptr<uint8_t[]> payload; // kSlotBytes + 8: the popped packet
    std::unique_ptr<MpegPayload> mpeg; // MPEG audio frames being put together
    ZiveDecoder* zive_main = nullptr;
    ZiveDecoder* zive_group[5] = {};
    ZiveDecoder* zive_channel[16] = {};
    G722Decoder* g722 = nullptr;
    AacDecoder aac;
    OpusDecoderFront opus;
    Mp2Decoder mp2;
    PayloadRecord negotiated; // from the SIP side; payload type -2 = ours
    bool clearmode = false; // engine parameter 19

    // ---- jitter buffer (packet lock) ----
    // Words the statistics read without the lock are atomics (relaxed).
    std::atomic<uint32_t> fixed_ms { 0 }; // [ms]
    std::atomic<int32_t> dynamic_max_ms { 0 }; // [ms]; 0 = no dynamic part
    std::atomic<int64_t> dynamic_us { 0 }; // [us]
    int average_samples = 0; // [frames] per decoded packet, smoothed
    std::atomic<int> packets_per_second { 20 };
    int output_target = 3; // [blocks]
    int buffer_target = 3; // [packets]
    std::atomic<int> total_latency_ms { 50 }; // [ms]
    int latency_counter = 0;
    std::atomic<int> total_buffered { 0 };
    int consecutive_missing = 0;
    bool buffering = true;
    bool output_request = false;
    bool new_payload = true;
    std::atomic<bool> new_audio { false }; // read and cleared by the output side
    std::unique_ptr<int32_t[]> pool_samples; // kPoolEntries x kPoolSamples
    DecodedBlock pool[kPoolEntries];
    bool handed[kPoolEntries] = {}; // given to the output side, not yet returned
    int queue[kPoolEntries] = {};
    int queue_read = 0;
    int queue_write = 0;
    int queue_count = 0;

    // ---- sequence history and statistics ----
    int history[5] = { -1, -1, -1, -1, -1 }; // last decoded sequence numbers, oldest first
    std::atomic<int32_t> peer_status1 { -1 }, peer_status2 { -1 };
    std::atomic<int32_t> peer_value { 0 };
    std::atomic<int32_t> peak_jitter_us { 0 };
    int64_t envelope_us = 0;
    int64_t previous_interarrival_us = 0;
    uint64_t peak_time_us = 0;
    uint64_t decay_time_us = 0;
    std::atomic<int32_t> sequence_errors { 0 };
    int last_key = -1; // sequence number last handed out; -1 none
    uint64_t last_arrival_us = 0;
    std::atomic<int32_t> missing { 0 };
    // What the jitter buffer did about it (benchmarks and diagnostics).
    std::atomic<int32_t> concealed_blocks { 0 };
    std::atomic<int32_t> skipped_packets { 0 };
    std::atomic<int32_t> dummies_added { 0 };
    std::atomic<int32_t> resyncs { 0 };
    int watched_key = 0;
    int watched_copies = 0;
    int watch_countdown = 0;
    std::atomic<int32_t> last_copies { 0 };
    int64_t video_bytes = 0;
    uint64_t video_time_us = 0;
    uint32_t video_timestamp = 0;

    // ---- receive state ----
    // The output side sets the state too, without the packet lock.
    std::atomic<bool> state_marker { false };
    std::atomic<uint64_t> state_time_ms { 0 }; // [ms]
    std::atomic<uint64_t> conceal_start_ms { 0 }; // [ms]; 0 = no concealment run

    std::atomic<bool> ssrc_filter { false }; // engine parameter 14
    std::atomic<int> talk_timeout_s { 0 }; // engine parameter 3 [s]; stored only

    initlive* rec = nullptr;
    SipClient* sip = nullptr;
    SrtTransport* srt = nullptr;
    std::unique_ptr<uint8_t[]> srt_buffer; // kSlotBytes
    ReceiverClock clock;
};

// A pool entry is in use from its decode until the output side has played it.
inline bool block_in_use(const DecodedBlock* b)
{
    return b->ready.load(std::memory_order_acquire) != 0;
}
inline void set_block_in_use(DecodedBlock* b, int v)
{
    b->ready.store(v, std::memory_order_release);
}

// ---- the receiver's entry points (engine/parts/receiver.cpp maps the engine's onto them) ----
// Null when the receiver cannot be made.
RtpReceiver* rtp_receiver_create(initlive* rec);
void rtp_receiver_destroy(RtpReceiver* r);
// Datagram thread. 0 stored, 1 empty payload, 2/3 header errors, 5 SSRC filtered, -1 too
// short; for SRT connections the transport's result when it gave no message.
int rtp_receive_datagram(RtpReceiver* r, uint8_t* data, int length);
// Ids 3 (talk timeout), 14 (SSRC filter), 16 (jitter word), 19 (clear mode).
void rtp_receiver_set_param(RtpReceiver* r, int id, int value);
// Controller thread: back to the state of a new receiver, decoder closed.
void receiver_restart(RtpReceiver* r);
// Datagram thread.
void receiver_count_video_bytes(RtpReceiver* r, const uint8_t* data, int length);
void rtp_receiver_set_srt(RtpReceiver* r, SrtTransport* t);
void rtp_receiver_set_sip(RtpReceiver* r, SipClient* c);
// Output side: fills list with up to 128 decoded blocks and returns their number.
int jitter_buffer_balance(RtpReceiver* r, DecodedBlock** list);
void rtp_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out);
uint32_t rtp_receiver_jitter_word(RtpReceiver* r);
// Output side: true once after the jitter buffer has queued new blocks for it.
bool receiver_take_new_audio(RtpReceiver* r);
// Receive-state code (bits 0-2 of the record's state word): the output side reports 1 on an
// underrun, the input path 4 when nothing came within the talk time-out. Any thread.
void receiver_set_state(RtpReceiver* r, int code);

// ---- receiver.cpp ----
uint64_t receiver_now_us(RtpReceiver* r);
// Packet lock held. Logs the reason and empties the slots and the sequence history.
void receiver_reset(RtpReceiver* r, int reason);
// Packet lock held. The next packet in sequence order: its length (copied to destination when
// given, at most kSlotBytes), 0 when none waits, -1 missing, -2 a dummy placeholder.
int receiver_pop_packet(RtpReceiver* r, uint8_t* destination);
// Packet lock held. Slot of the packet that goes out next, -1 when all are free.
int receiver_pick_slot(const RtpReceiver* r);
int receiver_count_packets(const RtpReceiver* r);
// Tests: a clock of their own (null function: the process clock).
void rtp_receiver_set_clock(RtpReceiver* r, ReceiverClock clock);
// SIP side: the payload both ends agreed on; null (and a receiver that never got one) takes
// the stream to be the codec we send. Controller thread.
void rtp_receiver_set_payload(RtpReceiver* r, const PayloadRecord* payload);

// ---- jitter_buffer.cpp (packet lock held) ----
void jitter_buffer_decode(RtpReceiver* r);
void jitter_buffer_update_targets(RtpReceiver* r, int samples);
// Sets the jitter word (fixed ms low, dynamic maximum ms high), clamped.
void jitter_buffer_set_word(RtpReceiver* r, uint32_t word, bool add_dummies);
bool jitter_buffer_pool_init(RtpReceiver* r);
void jitter_buffer_pool_clear(RtpReceiver* r);
int jitter_buffer_insert_dummies(RtpReceiver* r, int count);

// ---- decoder.cpp (packet lock held) ----
// Pops, detects, decodes, conceals and converts into entry; samples per channel written.
int rtp_check_payload(RtpReceiver* r, DecodedBlock* entry);
int net_decoder_init(RtpReceiver* r, int codec, int channels, const uint8_t* payload, int size);
int net_decode(RtpReceiver* r, int32_t* out, int capacity, int size, const uint8_t* payload);
void net_decoder_close(RtpReceiver* r);
// Closes the decoder and frees the handles the receiver keeps for its whole life.
void receiver_decoder_free(RtpReceiver* r);
bool receiver_decoder_buffers(RtpReceiver* r);
