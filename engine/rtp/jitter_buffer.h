#pragma once
// The jitter buffer of a receiver: the packet store keyed by sequence number, the play-out
// order with on-time concealment, the latency target and its drift correction, and the pool of
// decoded blocks the output side plays. It knows nothing of RTP headers or codecs: the receiver
// puts payloads in and decodes what the buffer pops through the host interface below.
//
// Threads: every call is made with the receiver's packet lock held, except the reads of the
// atomic counters. The output side plays a handed-out block and frees it by clearing its ready
// flag without the lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/rtp/receiver_types.h"
#include "logging/log.h"

constexpr int kSlotCount = 512;
constexpr int kSlotBytes = 16384; // [bytes] of payload per slot; datagrams stay below
constexpr int kPoolEntries = 128;
constexpr int kPoolSamples = 32768; // [samples] per decoded block, all channels
constexpr int kMaxBufferTarget = 507; // [packets]
constexpr int kKeyFree = 0;
constexpr int kKeyDummy = -2;
constexpr int kPopMissing = -1;
// The jitter word's parts are held to this (they may come from a peer's description).
constexpr int kMaxJitterMs = 5000; // [ms]

// Detail lines written for every packet are only formatted when the log wants them: a call
// that writes nothing still costs more than the level check.
inline bool log_detail()
{
    return log_level() >= 4;
}

// A pool entry is in use from its decode until the output side has played it.
inline bool block_in_use(const DecodedBlock* b)
{
    return b->ready.load(std::memory_order_acquire) != 0;
}
inline void set_block_in_use(DecodedBlock* b, int v)
{
    b->ready.store(v, std::memory_order_release);
}

// A packet handed out for decoding: its payload length (0 none, kPopMissing for a packet whose
// turn came and went, kKeyDummy for a placeholder), sequence number and arrival time.
struct PoppedPacket {
    int length = 0;
    int seq = -1;
    uint64_t arrival_us = 0;
    // A missing packet: the bytes of the next one, copied into the payload when it waits
    // already (a codec may rebuild the missing one from it), else 0.
    int next_length = 0;
};

// What the jitter buffer needs of its receiver.
class JitterBufferHost
{
public:
    // Decodes (length > 0) or conceals (length < 0) into out; frames per channel at the output
    // rate, 0 when nothing came of it.
    virtual int decode_block(const PoppedPacket& p, uint8_t* payload, DecodedBlock* out) = 0;
    // False while the decoder is being chosen: the drift correction waits.
    virtual bool stream_settled() const = 0;
    // The stream stopped and the buffer starts again from empty: the next packet is detected anew.
    virtual void stream_stopped() = 0;
    virtual void report_state(int code) = 0;
    // The decoder holds the first part of a frame whose rest comes in the next datagrams.
    virtual bool holds_part_of_frame() const { return false; }
    // Takes up to want frames out of a decoded block of frames where a listener does not hear it
    // (at most cap unless the block is silent), in whole periods of the sound, or with any, where
    // it has none, anywhere; returns the frames taken out.
    virtual int shorten_block(DecodedBlock*, int /*frames*/, int /*want*/, int /*cap*/, bool /*any*/) { return 0; }
    // The more frames of from after the frames of to, where they fit; returns the frames to holds
    // then, 0 when they do not fit (both stay as they are).
    virtual int append_block(DecodedBlock* /*to*/, int /*frames*/, DecodedBlock* /*from*/, int /*more*/) { return 0; }

protected:
    ~JitterBufferHost() = default;
};

enum class PutResult {
    Stored,
    Copy, // a copy of a packet that is waiting or has been played: not stored
    Late, // its turn has passed: not stored
    Probation, // far from the stream: held aside until the next packet confirms a new stream
    Restarted, // confirmed a new stream: the old one's packets are gone, this one's are kept
};

class JitterBuffer
{
public:
    JitterBuffer() = default;
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Buffers of the store and the pool; false when out of memory.
    bool init();
    // Output rate [Hz] and the output side's latency [ms] (two device periods).
    void configure(int out_rate, int output_latency_ms);
    // Back to the state of a new stream: store, pool and targets cleared, buffering.
    void restart();
    // Logs the reason and empties the store and the play-out order (a new stream follows).
    void reset(int reason);
    // reset, and while playing, placeholders so that the new stream plays at the same latency.
    void follow_new_stream(int reason);

    // ---- receive side ----
    // seq: the packet's sequence number (16 bits); mark: the first byte of its RTP timestamp,
    // which carries the sender's duplicate delay.
    PutResult put(int seq, const uint8_t* payload, int length, uint64_t arrival_us, uint8_t mark);
    // The decode step of the receive side: fills the buffer at start, and decodes packets in
    // order when the output side asked for more.
    void decode_step(JitterBufferHost& host);
    bool wants_decode() const { return buffering_ || output_request_; }

    // ---- output side ----
    // Tops up the decoded blocks, conceals a missing packet when its block is due, corrects a
    // lasting drift, and hands the queued blocks to list (at most kPoolEntries). due: the frames
    // the output side needs now (0: none yet); -1: a block is due when it holds fewer blocks than
    // its lead.
    // out: the output side's timing (held_us -1: unknown); with it the buffer measures how long
    // each packet waits.
    int balance(JitterBufferHost& host, DecodedBlock** list, uint64_t now_us, int due = -1, OutputTiming out = {});
    // After a balance step: when the next one is wanted, besides the packets that arrive.
    FeedLook next_look() const;
    // Decoded blocks the output side must always hold; below it a missing packet is concealed
    // at once (1 when the output side decodes on its own thread, more when it is fed by another).
    void set_output_lead(int blocks);

    // ---- play-out order ----
    enum class Conceal { Never, WhenLaterWaits, Always };
    // The next packet in sequence order into payload (at most kSlotBytes).
    PoppedPacket pop(uint8_t* payload, Conceal conceal);
    int count_packets() const;
    int insert_dummies(int count);

    // ---- the jitter word and the target ----
    // Fixed ms low, dynamic maximum ms high, both clamped. A grown fixed part puts placeholders
    // in, so that play-out falls back by the added time, when a decoder is active.
    void set_word(uint32_t word, bool add_dummies, bool decoder_active);
    // The dynamic latency [us] and peak jitter [us] the receiver measured.
    void set_measured(int64_t dynamic_us, int64_t peak_us);
    // After a decoded block of frames per channel at the output rate.
    void update_targets(int frames);
    // A codec whose packets decode in bursts holds this many blocks (0: none).
    void set_fixed_output_target(int blocks) { fixed_output_target_ = blocks; }
    void forget_packet_size()
    {
        average_samples_ = 0;
        targets_made_of_ = {};
    }
    // Receive side: true once after blocks were queued for the output.
    bool take_new_audio() { return new_audio_.exchange(false, std::memory_order_acq_rel); }
    // Tests and tools: packets are only stored, nothing decodes until a pop.
    void hold_packets(bool on) { hold_ = on; }

    uint32_t fixed_ms() const { return fixed_ms_.load(std::memory_order_relaxed); }
    int32_t dynamic_max_ms() const { return dynamic_max_ms_.load(std::memory_order_relaxed); }
    int64_t dynamic_us() const { return dynamic_us_.load(std::memory_order_relaxed); }
    int packets_per_second() const { return packets_per_second_.load(std::memory_order_relaxed); }
    int output_target() const { return output_target_; }
    int buffer_target() const { return buffer_target_; }
    int total_latency_ms() const { return total_latency_ms_.load(std::memory_order_relaxed); }
    int total_buffered() const { return total_buffered_.load(std::memory_order_relaxed); }
    int average_samples() const { return average_samples_; }
    int latency_counter() const { return latency_counter_; }
    bool buffering() const { return buffering_; }
    int duplicate_delay_ms() const { return dup_active_ ? dup_delay_ms_ : 0; }
    int ready_blocks() const;
    // Waiting packets in decoded blocks: a frame split over several datagrams counts once.
    int waiting_blocks() const;
    // Level [blocks]: what waits and what is decoded but not yet played, in played time.
    int level() const { return waiting_blocks() + ready_blocks(); }
    // [1/256] datagrams per decoded block, smoothed (256: one each).
    int datagrams_per_block() const { return parts_; }

    // What happened to the stream (statistics, benchmarks, diagnostics).
    std::atomic<int32_t> missing { 0 }; // packets concealed at their play-out time
    std::atomic<int32_t> skipped_packets { 0 }; // packets that came, dropped to bound the latency
    std::atomic<int32_t> dummies_added { 0 };
    std::atomic<int32_t> resyncs { 0 }; // re-buffers from empty
    std::atomic<int32_t> late_packets { 0 }; // arrived after their turn
    std::atomic<int32_t> restarts { 0 }; // sender restarts followed
    std::atomic<int32_t> rewinds { 0 }; // play-out fell back to a packet after its turn
    std::atomic<int32_t> shortened_frames { 0 }; // taken out of decoded blocks to move play-out ahead

    DecodedBlock pool[kPoolEntries];

private:
    bool next_waits() const;
    int slot_of(int seq) const { return slot_of_[seq]; }
    void remove_front();
    void clear_store();
    void clear_order();
    void mark_passed(int seq, bool received);
    bool was_received(int seq) const;
    bool played_since(int seq) const;
    void mark_starved(int seq, bool starved);
    bool starved_since(int seq) const;
    void store(int key, const uint8_t* payload, int length, uint64_t arrival_us);
    int decode_into(JitterBufferHost& host, Conceal conceal);
    int collect_played();
    int free_entry();
    void queue_entry(int i);
    void drop_queued();
    void clear_pool();
    void note_copy(int seq, uint8_t mark, uint64_t arrival_us);
    void recompute_target(bool grow = true);
    struct TargetInputs {
        int average_samples = 0;
        int out_rate = 0;
        int output_latency_ms = 0;
        int fixed_output_target = 0;
        bool buffering = false;
        int64_t need_us = 0;
        int64_t applied_need_us = 0;
        bool operator==(const TargetInputs&) const = default;
    };
    TargetInputs target_inputs() const;
    void correct_drift(JitterBufferHost& host, uint64_t now_us, int popped);
    void hold_waits(JitterBufferHost& host, int64_t wait_max, int64_t wait_min);
    void note_wait(int64_t wait_us, uint64_t arrival_us);
    void note_event(int64_t back_us, bool at_start = false);
    void end_event(JitterBufferHost& host);
    void shift_late_history(int64_t newest);
    int64_t ceiling_cut(int64_t wait) const;
    void shift_waits(int64_t us);
    void note_offset(int64_t offset_us);
    void give_back(int64_t us);
    void keep(int64_t us);
    bool try_start(JitterBufferHost& host);
    void move_back(int64_t us);
    void stop_stream(JitterBufferHost& host);
    int target_packets() const;
    int least_packets() const;
    int64_t hold_us() const;
    int64_t guard_us() const;
    int64_t packet_us() const;
    int64_t need_us() const; // [us] the latency the jitter word, the jitter and duplicates need
    // [us] until a block decoded now is taken by the output side, with less_us of the blocks
    // before it taken out
    int64_t ahead_us(int64_t less_us = 0) const;
    int64_t held_left_us() const; // [us] of what the output side held at its last step, not yet played
    void note_handed(int frames); // the output side holds a block more
    bool held_short() const;
    int64_t queued_frames() const; // [frames] decoded, not yet handed out
    int64_t whole_calls(int64_t slack_us) const;

    // Store. A waiting packet's slot is found by its sequence number, and the packet handed out
    // next is kept at hand, so that no step looks at every slot. Placeholders have no payload:
    // they only take their share of the slots.
    std::unique_ptr<uint8_t[]> slot_data_; // kSlotCount x kSlotBytes
    std::unique_ptr<int16_t[]> slot_of_; // 65536: by sequence number, its slot; -1 none
    uint64_t waiting_bits_[65536 / 64] = {}; // by sequence number: a packet waits
    int32_t seq_[kSlotCount] = {}; // the sequence number a slot holds; -1 free
    int32_t length_[kSlotCount] = {};
    uint64_t arrival_[kSlotCount] = {};
    int16_t free_slots_[kSlotCount] = {};
    int free_count_ = 0;
    int waiting_ = 0; // packets that wait
    int dummies_ = 0; // placeholders that wait
    int front_ = -1; // the earliest packet that waits, in serial order; -1 none
    int newest_ = -1; // highest sequence number stored since the reset; -1 none
    // A packet far from the stream, held until the next one says whether the sender restarted.
    std::unique_ptr<uint8_t[]> probe_data_; // kSlotBytes
    int probe_seq_ = -1;
    int probe_length_ = 0;
    uint64_t probe_arrival_ = 0;
    std::unique_ptr<uint8_t[]> payload_; // kSlotBytes + 8: the packet popped for decoding

    // Play-out order: the sequence number due next, and which of the last 1024 were received.
    int expected_ = -1; // -1: none handed out since the reset
    uint64_t received_[16] = {};
    uint64_t starved_[16] = {}; // turns given up while no packet waited
    uint64_t last_starved_us_ = 0; // [us] a packet last came just after such a turn
    uint8_t mark_ring_[1024] = {}; // the timestamp's first byte of each packet stored
    uint8_t mark_pending_ = 0;
    int consecutive_missing_ = 0;
    bool gap_passed_ = false; // a turn passed concealed while a later packet waited
    bool last_concealed_ = false; // the last block decoded was a concealment
    bool partial_ = false; // the last packet decoded held part of a frame only
    int parts_ = 256; // [1/256 datagrams] per decoded block, smoothed
    int parts_taken_ = 0; // datagrams of the frame being put together

    // Decoded blocks: each entry is free, queued, or handed to the output side until it
    // clears its ready flag; only the handed-out ones need looking at.
    std::unique_ptr<int32_t[]> pool_samples_;
    int16_t free_entries_[kPoolEntries] = {};
    int free_entry_count_ = 0;
    int16_t handed_[kPoolEntries] = {};
    int handed_count_ = 0;
    int queue_[kPoolEntries] = {};
    int queue_read_ = 0;
    int queue_write_ = 0;
    int queue_count_ = 0;

    // Targets.
    std::atomic<uint32_t> fixed_ms_ { 0 }; // [ms]
    std::atomic<int32_t> dynamic_max_ms_ { 0 }; // [ms]; 0 = no dynamic part
    std::atomic<int64_t> dynamic_us_ { 0 }; // [us]
    int64_t peak_us_ = 0;
    int out_rate_ = 48000;
    int output_latency_ms_ = 80;
    int output_lead_ = 1;
    int fixed_output_target_ = 0;
    int average_samples_ = 0; // [frames] per decoded packet, smoothed
    std::atomic<int> packets_per_second_ { 20 };
    int output_target_ = 3; // [blocks] decoded ahead
    int buffer_target_ = 3; // [packets] the level held: waiting and decoded together
    int64_t applied_need_us_ = 0; // [us] the need play-out has been moved back for
    TargetInputs targets_made_of_; // what the targets were last worked out from
    std::atomic<int> total_latency_ms_ { 50 };
    std::atomic<int> total_buffered_ { 0 };
    bool buffering_ = true;
    bool output_request_ = false;
    bool hold_ = false;
    std::atomic<bool> new_audio_ { false };

    // Drift correction over a window of played blocks: the lowest and highest level seen.
    int latency_counter_ = 0; // blocks handed out in this window
    int level_min_ = 1 << 30;
    int level_max_ = -1;
    uint64_t now_us_ = 0; // [us] the latest arrival or output step
    int64_t wait_max_ = INT64_MIN; // [us] the longest a packet waited in this window
    int64_t wait_min_ = INT64_MAX; // [us] the shortest, a packet that came late counted too
    bool late_now_ = false; // a packet came too late to be held: the window ends at once
    static constexpr int kWaitWindows = 4; // windows that must agree before play-out moves
    static constexpr int kGapWindows = 3; // windows a move ahead waits for a lost packet
    int64_t wait_history_[kWaitWindows - 1] = { INT64_MIN, INT64_MIN, INT64_MIN };
    // [us] beyond the guard the latest packet waited, in the last windows: play-out moves ahead
    // only by what none of them lacked.
    static constexpr int kLateWindows = 8;
    int64_t late_history_[kLateWindows] = {};
    int late_windows_ = 0; // of them measured
    int64_t held_us_ = -1; // [us] what the output side held at its last step; -1 unknown
    int64_t period_us_ = 0; // [us] of the output side's calls; 0 unknown
    int64_t phase_us_ = 0; // [us] of the call held_us_ ends at, already held
    uint64_t held_at_us_ = 0;
    uint64_t first_arrival_us_ = 0; // [us] of the packet play-out starts with
    int trim_frames_ = 0; // the next placeholder plays at most this many frames (0: whole)
    int64_t pending_ahead_us_ = 0; // [us] play-out moves ahead by at the next lost packets
    int short_frames_ = 0; // the next concealed packet plays at most this many frames (0: whole)
    int pending_age_ = 0; // [windows] the move has waited for a gap
    // [us] play-out moves ahead by, taken out of the blocks decoded next where it is not heard
    // (a lost packet's turn, silence, or a few frames of a block crossfaded).
    int64_t compress_us_ = 0;
    // [us] the output side fell behind by (its thread did not run), given back the same way; the
    // packets came in time, so it is not the network's and no late event takes it.
    int64_t lag_us_ = 0;
    int credit_ = 0; // [frames] shortening may take out now, a share of what played meanwhile
    int stuck_ = 0; // [blocks] in a row the sound gave no whole period to take out
    // [us] play-out moves ahead by dropping whole packets that wait, the oldest first: the output
    // side fell far behind, or the latency passed its ceiling.
    int64_t drop_us_ = 0;
    // [us] late packets made play-out fall back by, kept for now as the stream's need, while the
    // machine is short of processor time (the output side last fell behind at starved_at_us_).
    int64_t kept_us_ = 0;
    uint64_t starved_at_us_ = 0;

    // A late event: play-out fell back at once for packets held up together (a sender that
    // stalled, a burst the network held). What the packets after it wait tells whether the
    // stream needs the added time; a one-off is taken back within seconds.
    int64_t event_back_us_ = 0; // [us] play-out fell back by, not yet known to be needed
    uint64_t event_at_us_ = 0; // [us] of the last fall back
    int64_t event_range_us_ = 0; // [us] the spread of waits the stream showed before it; -1 none yet
    bool start_event_ = false; // the event is what the start waited beyond the hold
    int64_t event_wait_min_ = INT64_MAX; // [us] the shortest and longest waits of the packets after it
    int64_t event_wait_max_ = INT64_MIN;
    int event_seen_ = 0; // packets after it measured
    unsigned event_windows_ = 0; // bit k: late_history_[k] measured the event
    int64_t range_us_ = -1; // [us] the spread of waits of recent windows, decaying; -1 none yet
    int64_t handed_frames_ = 0; // [frames] handed to the output side
    int64_t offset_base_us_ = INT64_MIN; // [us] the output side's play clock against ours; none yet
    int64_t offset_us_ = 0; // [us] the latest
    uint64_t offset_high_since_us_ = 0; // [us] it has been well above the base since; 0 not

    // Delayed duplicates: the delay the sender marks, while copies keep arriving.
    bool dup_active_ = false;
    int dup_delay_ms_ = 0;
    uint64_t dup_seen_us_ = 0;
};
