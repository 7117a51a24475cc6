#pragma once
// The RTP receiver of a connection: header and extension parsing, sequence and jitter
// statistics (receiver.cpp); the jitter buffer it holds (jitter_buffer.h); the decoder dispatch
// that recognises the stream and decodes, conceals and converts (decoder.cpp).
//
// Threads: the datagram thread stores packets (rtp_receive_datagram) and decodes while the
// buffer fills or when the output side asked for more; the output side (an audio device thread,
// or the output pull thread) runs the balance step. Both hold the packet lock for all their
// work; decoding also takes the decoder lock, so a restart from the controller never frees a
// decoder in use. Statistics are read without a lock (single words, possibly stale).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/mp2_decoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/resampler.h"
#include "engine/payload_record.h"
#include "engine/rtp/jitter_buffer.h"
#include "engine/rtp/mpeg_payload.h"
#include "engine/rtp/receiver_types.h"

struct initlive;
struct SipClient;
struct SrtTransport;
struct ZiveDecoder;
struct G722Decoder;

constexpr int kLastBlockSamples = 32768; // [samples] the concealment copy holds; also the
                                         // most one packet may decode to
constexpr int kConvertSamples = 32768; // [samples] of the converter's input buffer
// A SIP peer's new SSRC is taken after this many packets in a row carry it; single stray
// packets of another SSRC are dropped.
constexpr int kSsrcSwitchPackets = 4;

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

struct RtpReceiver final : JitterBufferHost {
    std::mutex packet_lock; // jitter buffer, detection, statistics kept while receiving
    std::mutex decoder_lock; // decoder handles

    JitterBuffer jb; // packet lock
    uint32_t plain_counter = 0; // sequence numbers of connection types without RTP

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
    bool new_payload = true; // the next packet is detected anew
    int last_frames = 1024; // [frames] of the last decoded block
    int conceal_run = 0; // blocks concealed in a row
    int64_t conceal_frames = 0; // [frames] concealed in this run, at the stream's rate
    std::unique_ptr<int32_t[]> last_block; // kLastBlockSamples
    // The last decoded block in the pool entry it was decoded into, while not yet copied to
    // last_block: it is copied only when it is needed or its entry is about to be written.
    const int32_t* last_at = nullptr;
    int last_at_samples = 0;
    std::unique_ptr<int32_t[]> convert_in; // kConvertSamples, unconverted samples first
    std::unique_ptr<int32_t[]> convert_out; // kPoolSamples
    int convert_remainder = 0; // [frames] waiting in convert_in
    bool convert_on = false;
    std::unique_ptr<SampleRateConverter> converter;
    std::unique_ptr<uint8_t[]> popped; // kSlotBytes + 8: a packet popped outside the buffer's steps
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

    // ---- sequence and jitter statistics ----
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
    std::atomic<int32_t> concealed_blocks { 0 };
    std::atomic<int32_t> fec_recovered { 0 }; // missing packets rebuilt from the next one's FEC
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

    // The jitter buffer's host (packet lock held).
    int decode_block(const PoppedPacket& p, uint8_t* payload, DecodedBlock* out) override;
    bool stream_settled() const override { return !new_payload; }
    void stream_stopped() override;
    void report_state(int code) override;
    bool holds_part_of_frame() const override;
    int shorten_block(DecodedBlock* b, int frames, int want, int cap, bool any) override;
    int append_block(DecodedBlock* to, int frames, DecodedBlock* from, int more) override;
};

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
// The output format blocks are decoded for (takes effect when the decoder opens again).
void rtp_receiver_set_output(RtpReceiver* r, int rate, int channels);
// Datagram thread.
void receiver_count_video_bytes(RtpReceiver* r, const uint8_t* data, int length);
void rtp_receiver_set_srt(RtpReceiver* r, SrtTransport* t);
void rtp_receiver_set_sip(RtpReceiver* r, SipClient* c);
// Output side: fills list with up to 128 decoded blocks and returns their number.
int jitter_buffer_balance(RtpReceiver* r, DecodedBlock** list);
// The same for an output side fed by its own thread, which says how many frames are due now (0:
// none yet) and its timing (held_us -1: unknown); look (may be null) gets when the jitter buffer
// wants the thread to look next.
int receiver_pull(RtpReceiver* r, DecodedBlock** list, int due_frames, OutputTiming out = {}, FeedLook* look = nullptr);
// Either of the two: due -1 as jitter_buffer_balance, else as receiver_pull.
int receiver_balance(RtpReceiver* r, DecodedBlock** list, int due, OutputTiming out = {}, FeedLook* look = nullptr);
void rtp_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out);
uint32_t rtp_receiver_jitter_word(RtpReceiver* r);
// Output side: true once after the jitter buffer has queued new blocks for it.
bool receiver_take_new_audio(RtpReceiver* r);
// Receive-state code (bits 0-2 of the record's state word): the output side reports 1 on an
// underrun, the input path 4 when nothing came within the talk time-out. Any thread.
void receiver_set_state(RtpReceiver* r, int code);

// ---- receiver.cpp ----
uint64_t receiver_now_us(RtpReceiver* r);
// Packet lock held. Logs the reason and empties the store and the play-out order.
void receiver_reset(RtpReceiver* r, int reason);
// Packet lock held. The next packet in sequence order: its length (copied to destination when
// given, at most kSlotBytes), 0 when none waits, -1 missing (a later packet waits), -2 a
// placeholder. The statistics follow the packets handed out.
int receiver_pop_packet(RtpReceiver* r, uint8_t* destination);
int receiver_count_packets(const RtpReceiver* r);
// Tests: a clock of their own (null function: the process clock).
void rtp_receiver_set_clock(RtpReceiver* r, ReceiverClock clock);
// SIP side: the payload both ends agreed on; null (and a receiver that never got one) takes
// the stream to be the codec we send. Controller thread.
void rtp_receiver_set_payload(RtpReceiver* r, const PayloadRecord* payload);
// Packet lock held: the statistics of a packet handed out for decoding.
void receiver_count_popped(RtpReceiver* r, const PoppedPacket& p);

// ---- jitter buffer steps (packet lock held) ----
void jitter_buffer_decode(RtpReceiver* r);

// ---- decoder.cpp (packet lock held) ----
// Pops the next packet (concealing one only when a later one waits), detects, decodes, conceals
// and converts into entry; samples per channel written.
int rtp_check_payload(RtpReceiver* r, DecodedBlock* entry);
// Detects, decodes or conceals one popped packet and converts into entry.
int rtp_decode_popped(RtpReceiver* r, const PoppedPacket& p, uint8_t* payload, DecodedBlock* entry);
// Takes up to want frames out of a decoded entry of frames where it is not heard; the frames taken.
int rtp_shorten_block(RtpReceiver* r, DecodedBlock* entry, int frames, int want, int cap, bool any);
// The more frames of from after the frames of to, where they fit: the frames to holds then, 0 none.
int rtp_append_block(RtpReceiver* r, DecodedBlock* to, int frames, DecodedBlock* from, int more);
int net_decoder_init(RtpReceiver* r, int codec, int channels, const uint8_t* payload, int size);
int net_decode(RtpReceiver* r, int32_t* out, int capacity, int size, const uint8_t* payload);
void net_decoder_close(RtpReceiver* r);
// Closes the decoder and frees the handles the receiver keeps for its whole life.
void receiver_decoder_free(RtpReceiver* r);
bool receiver_decoder_buffers(RtpReceiver* r);
