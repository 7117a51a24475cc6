// Jitter buffer: packets wait in sequence order until their block is due. The level held
// (waiting packets and decoded blocks together) follows a target made of the station's fixed
// part, the dynamic part measured from the jitter and, while delayed duplicates arrive, the
// sender's duplicate delay. A packet missing when its block is due is concealed and play-out
// goes on; the buffer starts again from empty only when the stream has stopped.
#include "engine/rtp/jitter_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/tables.h"
#include "logging/log.h"

namespace
{

// A packet this far ahead of the stream, or this far behind it, belongs to another stream: the
// sender restarted (after the rule of thumb of RFC 3550, appendix A.1).
constexpr int kMaxDropout = 3000; // [packets]
constexpr int kBehindWindow = 1024; // [packets] a late packet or copy is recognised within
// A stream silent this long (or longer than the jitter word's parts) has stopped.
constexpr int kStopMs = 500; // [ms]
// Duplicates protect while copies keep arriving; the floor goes this long after the last.
constexpr uint64_t kDuplicateHoldUs = 10000000; // [us]
// A frame is put together from at most this many datagrams in one turn.
constexpr int kMaxParts = 16;
// A packet at most this many turns behind, all given up for want of packets, falls back the whole
// way when another did within this time: the stream runs behind play-out.
constexpr int kMaxRewind = 3; // [packets]
constexpr uint64_t kRewindWithinUs = 1000000; // [us]
// Packets of a late event that arrive this soon after it came with it (a held-up burst).
constexpr uint64_t kEventSettleUs = 40000; // [us]
// A late event smaller than this is the stream's own jitter.
constexpr int64_t kMinEventUs = 10000; // [us]
// Less than this beyond the hold at the start is left where it is.
constexpr int64_t kMinStartBackUs = 2000; // [us]
// The output side is behind once it stays behind this long.
constexpr uint64_t kBehindForUs = 50000; // [us]
// What the output side fell behind by beyond this is dropped in whole packets rather than taken
// out of the blocks that play.
constexpr int64_t kShortenLagUs = 250000; // [us]
// Play-out moves ahead by shortening at most this share of what plays, 1/n.
constexpr int kGiveBackShare = 3;
// The longest period of the sound searched for when shortening: a 50 Hz tone.
constexpr int kLowestHz = 50;
// A packet that came in time waits at most this much beyond the hold (and a late event being
// measured); beyond it the oldest audio the latest packets waited beyond the hold is dropped,
// down to half of it.
constexpr int64_t kCeilingUs = 100000; // [us]
// Time late packets added this long after the output side fell behind is given back once
// unneeded, at most this much.
constexpr uint64_t kStarvedForUs = 5000000; // [us]
constexpr int64_t kMaxKeptUs = 1000000; // [us]
// A late-history entry that no longer counts.
constexpr int64_t kUnmeasured = INT64_MAX / 4;

// Sequence numbers a and b: b - a in -32768..32767.
int serial_diff(int a, int b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(b - a));
}

} // namespace

bool JitterBuffer::init()
{
    slot_data_.reset(new (std::nothrow) uint8_t[size_t(kSlotCount) * kSlotBytes]);
    slot_of_.reset(new (std::nothrow) int16_t[65536]);
    probe_data_.reset(new (std::nothrow) uint8_t[kSlotBytes]);
    payload_.reset(new (std::nothrow) uint8_t[kSlotBytes + 8]());
    pool_samples_.reset(new (std::nothrow) int32_t[size_t(kPoolEntries) * kPoolSamples]);
    if (!slot_data_ || !slot_of_ || !probe_data_ || !payload_ || !pool_samples_)
        return false;
    std::fill_n(slot_of_.get(), 65536, int16_t(-1));
    for (int i = 0; i < kSlotCount; ++i)
        seq_[i] = -1;
    for (int i = 0; i < kPoolEntries; ++i)
        pool[i].samples = pool_samples_.get() + size_t(i) * kPoolSamples;
    restart();
    return true;
}

void JitterBuffer::configure(int out_rate, int output_latency_ms)
{
    out_rate_ = out_rate > 0 ? out_rate : 48000;
    output_latency_ms_ = output_latency_ms > 0 ? output_latency_ms : 80;
}

void JitterBuffer::restart()
{
    clear_store();
    clear_order();
    clear_pool();
    average_samples_ = 0;
    targets_made_of_ = {};
    parts_ = 256;
    packets_per_second_ = 20;
    output_target_ = 3;
    buffer_target_ = 3;
    applied_need_us_ = 0;
    trim_frames_ = 0;
    pending_ahead_us_ = 0;
    short_frames_ = 0;
    range_us_ = -1;
    wait_max_ = INT64_MIN;
    wait_min_ = INT64_MAX;
    late_now_ = false;
    for (int64_t& w : wait_history_)
        w = INT64_MIN;
    late_windows_ = 0;
    total_latency_ms_ = 50;
    total_buffered_ = 0;
    dynamic_us_ = 0;
    peak_us_ = 0;
    buffering_ = true;
    output_request_ = false;
    latency_counter_ = 0;
    level_min_ = 1 << 30;
    level_max_ = -1;
    dup_active_ = false;
    dup_delay_ms_ = 0;
    missing = 0;
    skipped_packets = 0;
    dummies_added = 0;
    resyncs = 0;
    late_packets = 0;
    restarts = 0;
    rewinds = 0;
    shortened_frames = 0;
}

void JitterBuffer::reset(int reason)
{
    log_printf(3, "ResetReceiver :%d", reason);
    clear_store();
    clear_order();
}

void JitterBuffer::follow_new_stream(int reason)
{
    reset(reason);
    restarts.fetch_add(1, std::memory_order_relaxed);
    if (!buffering_)
        insert_dummies(std::max(buffer_target_ - level(), 0));
}

void JitterBuffer::clear_store()
{
    free_count_ = 0;
    for (int i = kSlotCount - 1; i >= 0; --i) {
        if (seq_[i] >= 0) {
            slot_of_[seq_[i]] = -1;
            seq_[i] = -1;
        }
        length_[i] = 0;
        free_slots_[free_count_++] = int16_t(i);
    }
    std::memset(waiting_bits_, 0, sizeof waiting_bits_);
    waiting_ = 0;
    dummies_ = 0;
    front_ = -1;
    newest_ = -1;
    probe_seq_ = -1;
    parts_taken_ = 0;
    // Moves of play-out planned on the packets that were here.
    trim_frames_ = 0;
    pending_ahead_us_ = 0;
    short_frames_ = 0;
    compress_us_ = 0;
    lag_us_ = 0;
    credit_ = 0;
    stuck_ = 0;
    drop_us_ = 0;
    kept_us_ = 0;
    starved_at_us_ = 0;
    event_back_us_ = 0;
    event_windows_ = 0;
}

void JitterBuffer::clear_order()
{
    expected_ = -1;
    std::memset(received_, 0, sizeof received_);
    std::memset(starved_, 0, sizeof starved_);
    consecutive_missing_ = 0;
    gap_passed_ = false;
}

void JitterBuffer::clear_pool()
{
    for (DecodedBlock& b : pool) {
        set_block_in_use(&b, 0);
        b.frames = 0;
    }
    queue_read_ = queue_write_ = queue_count_ = 0;
    handed_count_ = 0;
    free_entry_count_ = 0;
    for (int i = kPoolEntries - 1; i >= 0; --i)
        free_entries_[free_entry_count_++] = int16_t(i);
}

// ---- store ------------------------------------------------------------------------------------

// The packet due next waits already (not a placeholder).
bool JitterBuffer::next_waits() const
{
    return dummies_ == 0 && front_ >= 0 && front_ == expected_;
}

int JitterBuffer::waiting_blocks() const
{
    return count_packets() * 256 / std::max(parts_, 256);
}

int JitterBuffer::count_packets() const
{
    return waiting_ + dummies_;
}

// Frees the earliest packet's slot; the next one in serial order becomes the earliest.
void JitterBuffer::remove_front()
{
    const int seq = front_;
    const int i = slot_of_[seq];
    slot_of_[seq] = -1;
    seq_[i] = -1;
    length_[i] = 0;
    free_slots_[free_count_++] = int16_t(i);
    waiting_bits_[seq >> 6] &= ~(uint64_t(1) << (seq & 63));
    if (--waiting_ == 0) {
        front_ = -1;
        return;
    }
    // Some packet waits: the search ends at it, usually in the same word.
    int word = seq >> 6;
    uint64_t bits = waiting_bits_[word] & (~uint64_t(0) << (seq & 63));
    while (!bits) {
        word = (word + 1) & (65536 / 64 - 1);
        bits = waiting_bits_[word];
    }
    front_ = (word << 6) | __builtin_ctzll(bits);
}

void JitterBuffer::store(int key, const uint8_t* payload, int length, uint64_t arrival_us)
{
    const int seq = (key - 1) & 0xFFFF;
    int i = slot_of_[seq];
    if (i < 0) {
        if (count_packets() >= kSlotCount) {
            // Full: the packet due next gives way.
            if (dummies_ > 0)
                --dummies_;
            else
                remove_front();
        }
        i = free_slots_[--free_count_];
        slot_of_[seq] = int16_t(i);
        seq_[i] = seq;
        waiting_bits_[seq >> 6] |= uint64_t(1) << (seq & 63);
        if (waiting_++ == 0 || serial_diff(front_, seq) < 0)
            front_ = seq;
    }
    length = std::clamp(length, 0, kSlotBytes);
    if (length > 0)
        std::memcpy(slot_data_.get() + size_t(i) * kSlotBytes, payload, size_t(length));
    length_[i] = length;
    arrival_[i] = arrival_us;
    mark_ring_[seq & (kBehindWindow - 1)] = mark_pending_;
    if (newest_ < 0 || serial_diff(newest_, seq) > 0)
        newest_ = seq;
}

int JitterBuffer::insert_dummies(int count)
{
    const int added = std::clamp(kSlotCount - count_packets(), 0, std::max(count, 0));
    dummies_ += added;
    dummies_added.fetch_add(added, std::memory_order_relaxed);
    return added;
}

void JitterBuffer::mark_passed(int seq, bool received)
{
    const int bit = seq & (kBehindWindow - 1);
    starved_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
    if (received)
        received_[bit >> 6] |= uint64_t(1) << (bit & 63);
    else
        received_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
}

void JitterBuffer::mark_starved(int seq, bool starved)
{
    const int bit = seq & (kBehindWindow - 1);
    if (starved)
        starved_[bit >> 6] |= uint64_t(1) << (bit & 63);
    else
        starved_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
}

// Every turn from seq to the one due was given up while no packet waited.
bool JitterBuffer::starved_since(int seq) const
{
    for (int s = seq; s != expected_; s = (s + 1) & 0xFFFF) {
        const int bit = s & (kBehindWindow - 1);
        if (!((starved_[bit >> 6] >> (bit & 63)) & 1))
            return false;
    }
    return true;
}

// A packet from seq to the one due was played.
bool JitterBuffer::played_since(int seq) const
{
    for (int s = seq; s != expected_; s = (s + 1) & 0xFFFF)
        if (was_received(s))
            return true;
    return false;
}

bool JitterBuffer::was_received(int seq) const
{
    const int bit = seq & (kBehindWindow - 1);
    return (received_[bit >> 6] >> (bit & 63)) & 1;
}

PutResult JitterBuffer::put(int seq, const uint8_t* payload, int length, uint64_t arrival_us, uint8_t mark)
{
    seq &= 0xFFFF;
    mark_pending_ = mark;
    now_us_ = arrival_us;
    const int ref = expected_ >= 0 ? expected_ : newest_;
    if (ref >= 0) {
        const int d = serial_diff(ref, seq);
        if (expected_ >= 0 && d < 0 && d >= -kBehindWindow) {
            if (was_received(seq)) {
                note_copy(seq, mark, arrival_us);
                return PutResult::Copy;
            }
            // Its turn and every one after it passed concealed: play-out can fall back to it
            // rather than drop it, and play on from there; nothing plays twice or out of order.
            // Without the output side's timing it does so only for turns given up for want
            // of packets (it could not take back the rest of a whole packet).
            const bool unplayed = !played_since(seq);
            const bool starved = unplayed && starved_since(seq);
            const int64_t ahead = ahead_us();
            const bool near = starved && d >= -kMaxRewind;
            const bool again = near && arrival_us < last_starved_us_ + kRewindWithinUs;
            if (near)
                last_starved_us_ = arrival_us;
            const int64_t run_us = int64_t(-d) * packet_us();
            // A run of turns given up with nothing waiting whose packets come after all is a
            // late event (a sender that stalled, a burst the network held).
            const bool held_up = starved && d <= -2
                && run_us >= std::max<int64_t>(2 * packet_us(), int64_t(output_latency_ms_) * 1000);
            if (unplayed && (ahead >= 0 || again || held_up)) {
                const int64_t packet = packet_us();
                log_printf(4, "packet %d after its turn, play-out falls back", seq);
                const int64_t band = std::max<int64_t>(packet / 8, 2000);
                // Turns given up with nothing waiting, and not for the first time: the stream
                // runs just behind play-out (a slow sender clock) and needs the whole of it. A
                // packet late on its own is taken as one that came too late: play-out ends up
                // further back by what it lacked and the band, as the latest of its window, and
                // the rest of the turns it fell back is taken out of the blocks that play.
                int64_t back = run_us;
                if (!held_up && !again && ahead >= 0)
                    back = std::clamp<int64_t>(band + guard_us() - (ahead + int64_t(dummies_ + d) * packet), 0, run_us);
                if (!held_up)
                    keep(back + compress_us_);
                for (int s = seq; s != expected_; s = (s + 1) & 0xFFFF)
                    mark_starved(s, false);
                expected_ = seq;
                gap_passed_ = false;
                rewinds.fetch_add(1, std::memory_order_relaxed);
                compress_us_ = run_us - back;
                // Play-out is as far ahead as the packets allow: nothing is left to give back.
                lag_us_ = 0;
                drop_us_ = 0;
                shift_waits(back);
                if (held_up && ahead >= 0)
                    note_event(run_us);
                else if (ahead >= 0)
                    wait_min_ = std::min(wait_min_, guard_us() + band);
            } else {
                late_packets.fetch_add(1, std::memory_order_relaxed);
                // What it would have waited: its block was |d| blocks before the one due next,
                // which plays after the placeholders that wait (a move back made for the packets
                // late before it is not asked for again). A packet that came too late ends the
                // window at the next step, so that the rest of the tail is not dropped while the
                // window runs.
                if (ahead >= 0) {
                    wait_min_ = std::min(wait_min_, ahead + int64_t(dummies_ + d) * packet_us());
                    late_now_ = true;
                }
                return PutResult::Late;
            }
        }
        if (d > kMaxDropout || d < -kBehindWindow) {
            if (probe_seq_ >= 0 && seq == ((probe_seq_ + 1) & 0xFFFF)) {
                // Two packets in a row far from the old stream: the sender restarted. Its
                // packets are kept; the old ones are gone.
                log_printf(3, "new stream at %d (was %d)", seq, ref);
                const int first = probe_seq_;
                // Play-out keeps its latency: the gap is concealed rather than played short.
                follow_new_stream(-3);
                store(first + 1, probe_data_.get(), probe_length_, probe_arrival_);
                store(seq + 1, payload, length, arrival_us);
                return PutResult::Restarted;
            }
            probe_seq_ = seq;
            probe_length_ = std::clamp(length, 0, kSlotBytes);
            if (probe_length_ > 0)
                std::memcpy(probe_data_.get(), payload, size_t(probe_length_));
            probe_arrival_ = arrival_us;
            return PutResult::Probation;
        }
    }
    probe_seq_ = -1;
    if (slot_of_[seq] >= 0) {
        note_copy(seq, mark, arrival_us);
        return PutResult::Copy;
    }
    // A duplicate standing in for a lost first copy was sent late on purpose: its jitter is
    // measured from when its first copy was due.
    if (dup_active_ && (mark & 1) && (mark >> 2) > 0)
        arrival_us -= std::min<uint64_t>(arrival_us, uint64_t(mark >> 2) * 20000);
    store(seq + 1, payload, length, arrival_us);
    return PutResult::Stored;
}

// A copy of seq arrived. The sender marks its delayed duplicates: the first copy carries the
// delay in 20 ms steps in bits 2-7 of the timestamp's first byte, the duplicate the same with
// bit 0 set. A copy of the network's own has the same byte as its first.
void JitterBuffer::note_copy(int seq, uint8_t mark, uint64_t arrival_us)
{
    const uint8_t first = mark_ring_[seq & (kBehindWindow - 1)];
    if (!(mark & 1) || (first & 1) || (first | 1) != mark || (mark >> 2) == 0)
        return;
    const int delay = (mark >> 2) * 20 + 19; // the mark rounds down to its step
    if (!dup_active_ || delay != dup_delay_ms_)
        log_printf(3, "duplicates delayed by %d ms", (mark >> 2) * 20);
    dup_active_ = true;
    dup_delay_ms_ = delay;
    dup_seen_us_ = arrival_us;
    recompute_target();
}

// ---- play-out order ---------------------------------------------------------------------------

PoppedPacket JitterBuffer::pop(uint8_t* payload, Conceal conceal)
{
    PoppedPacket out;
    // Just after a missing packet's turn the next one waits until its block is due: the missing
    // one may still come, and play-out can then fall back to it.
    if (gap_passed_ && conceal == Conceal::Never && dummies_ == 0)
        return out;
    if (conceal != Conceal::Never)
        gap_passed_ = false;
    for (;;) {
        if (dummies_ > 0) {
            --dummies_;
            out.length = kKeyDummy;
            return out;
        }
        const int seq = front_;
        if (seq >= 0) {
            const int d = expected_ < 0 ? 0 : serial_diff(expected_, seq);
            if (d == 0) {
                const int i = slot_of_[seq];
                int len = length_[i];
                if (len > kSlotBytes) {
                    log_printf(4, "Error, RecMsg size=%d", len);
                    len = kSlotBytes;
                }
                if (payload && len > 0)
                    std::memcpy(payload, slot_data_.get() + size_t(i) * kSlotBytes, size_t(len));
                out.length = len;
                out.seq = seq;
                out.arrival_us = arrival_[i];
                remove_front();
                mark_passed(seq, true);
                expected_ = (seq + 1) & 0xFFFF;
                consecutive_missing_ = 0;
                return out;
            }
            if (d < 0) {
                // Stored before its turn was given up: too late now.
                remove_front();
                late_packets.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (conceal == Conceal::Never)
                return out;
        } else if (conceal != Conceal::Always || expected_ < 0) {
            return out;
        }
        if ((pending_ahead_us_ > 0 || compress_us_ > 0) && seq >= 0) {
            // A lost packet's turn is where play-out moves ahead: it passes unheard, or when
            // the move is shorter than a packet, its concealment plays only what is left of it.
            int64_t& move = pending_ahead_us_ > 0 ? pending_ahead_us_ : compress_us_;
            const int64_t packet = packet_us();
            if (move >= packet) {
                move -= packet;
                mark_passed(expected_, false);
                expected_ = (expected_ + 1) & 0xFFFF;
                missing.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            short_frames_ = std::max<int>(int((packet - move) * out_rate_ / 1000000), 1);
            move = 0;
        }
        // The packet due is missing: its turn passes.
        gap_passed_ = seq >= 0;
        out.length = kPopMissing;
        out.seq = expected_;
        mark_passed(expected_, false);
        mark_starved(expected_, seq < 0);
        expected_ = (expected_ + 1) & 0xFFFF;
        if (seq >= 0 && payload && seq == expected_) {
            const int i = slot_of_[seq];
            out.next_length = std::clamp(length_[i], 0, kSlotBytes);
            std::memcpy(payload, slot_data_.get() + size_t(i) * kSlotBytes, size_t(out.next_length));
        }
        missing.fetch_add(1, std::memory_order_relaxed);
        ++consecutive_missing_;
        return out;
    }
}

// ---- decoded blocks ---------------------------------------------------------------------------

// Queued entries are in use until handed out; only those handed out may have come back.
int JitterBuffer::ready_blocks() const
{
    int n = queue_count_;
    for (int k = 0; k < handed_count_; ++k)
        n += block_in_use(&pool[handed_[k]]) != 0;
    return n;
}

// The entries the output side gave back come back to the free ones, the last given back on
// top (its samples are the likeliest still in the cache). Returns the blocks decoded and not
// yet played, as ready_blocks, so that a step looks at the handed-out ones once.
int JitterBuffer::collect_played()
{
    int kept = 0;
    for (int k = 0; k < handed_count_; ++k) {
        const int i = handed_[k];
        if (block_in_use(&pool[i]))
            handed_[kept++] = int16_t(i);
        else
            free_entries_[free_entry_count_++] = int16_t(i);
    }
    handed_count_ = kept;
    return queue_count_ + handed_count_;
}

int64_t JitterBuffer::queued_frames() const
{
    int64_t frames = 0;
    for (int k = 0; k < queue_count_; ++k)
        frames += pool[queue_[(queue_read_ + k) % kPoolEntries]].frames;
    return frames;
}

// Blocks shortened to move play-out ahead hold less than the packets the target counts: the
// output side takes frames, and more blocks make up for them.
bool JitterBuffer::held_short() const
{
    if (average_samples_ <= 0)
        return false;
    int64_t frames = queued_frames();
    for (int k = 0; k < handed_count_; ++k)
        frames += pool[handed_[k]].frames;
    return 2 * frames < int64_t(2 * output_target_ - 1) * average_samples_;
}

// An entry not in use (it stays free until queued); -1 none. Each step collects the played
// entries when it starts; they are looked at again only when none is free.
int JitterBuffer::free_entry()
{
    if (free_entry_count_ == 0)
        collect_played();
    return free_entry_count_ > 0 ? free_entries_[free_entry_count_ - 1] : -1;
}

void JitterBuffer::queue_entry(int i)
{
    if (queue_count_ >= kPoolEntries)
        return;
    for (int k = free_entry_count_ - 1; k >= 0; --k)
        if (free_entries_[k] == i) {
            free_entries_[k] = free_entries_[--free_entry_count_];
            break;
        }
    queue_[queue_write_] = i;
    queue_write_ = (queue_write_ + 1) % kPoolEntries;
    ++queue_count_;
}

void JitterBuffer::drop_queued()
{
    while (queue_count_ > 0) {
        set_block_in_use(&pool[queue_[queue_read_]], 0);
        free_entries_[free_entry_count_++] = int16_t(queue_[queue_read_]);
        queue_read_ = (queue_read_ + 1) % kPoolEntries;
        --queue_count_;
    }
    queue_read_ = queue_write_ = 0;
}

// -1 nothing to pop, 0 popped but nothing decoded, 1 a block queued.
int JitterBuffer::decode_into(JitterBufferHost& host, Conceal conceal)
{
    const int e = free_entry();
    if (e < 0)
        return -1;
    DecodedBlock& b = pool[e];
    b.frames = 0;
    const bool timed = ahead_us() >= 0;
    const bool first = buffering_ && ready_blocks() == 0;
    PoppedPacket p = pop(payload_.get(), conceal);
    // Far behind: the oldest packets are dropped while the next one is here. They decode all the
    // same, so that the codec's state runs on.
    while (drop_us_ >= packet_us() && p.length > 0 && parts_taken_ == 0 && parts_ == 256 && next_waits()) {
        host.decode_block(p, payload_.get(), &b);
        drop_us_ -= packet_us();
        skipped_packets.fetch_add(1, std::memory_order_relaxed);
        p = pop(payload_.get(), Conceal::Never);
    }
    // Less than a packet is taken out of the blocks that play.
    if (drop_us_ > 0 && drop_us_ < packet_us()) {
        lag_us_ += drop_us_;
        drop_us_ = 0;
    }
    // A move ahead under way counts as made: the blocks before this one will be that much shorter.
    const int64_t ahead = timed ? ahead_us(compress_us_ + lag_us_ + drop_us_) : -1;
    if (first && p.length > 0)
        first_arrival_us_ = p.arrival_us;
    if (p.length > 0 && ahead >= 0) {
        const int64_t wait = int64_t(now_us_) - int64_t(p.arrival_us) + ahead;
        note_wait(wait, p.arrival_us);
        const int64_t cut = ceiling_cut(wait);
        if (cut > 0) {
            drop_us_ = cut;
            shift_waits(-drop_us_);
            log_printf(3, "latency above its ceiling: %d ms dropped", int(drop_us_ / 1000));
        }
    }
    if (p.length == 0)
        return -1;
    int n = host.decode_block(p, payload_.get(), &b);
    // A frame split over datagrams: the parts that wait already complete it in this turn, so
    // that it plays as one block, whatever its packetisation.
    int datagrams = parts_taken_ + (p.length > 0 ? 1 : 0);
    while (p.length > 0 && n <= 0 && datagrams < kMaxParts && host.holds_part_of_frame() && next_waits()) {
        const PoppedPacket more = pop(payload_.get(), Conceal::Never);
        if (more.length <= 0)
            break;
        if (ahead >= 0)
            note_wait(int64_t(now_us_) - int64_t(more.arrival_us) + ahead, more.arrival_us);
        n = host.decode_block(more, payload_.get(), &b);
        ++datagrams;
    }
    if (n > 0 && datagrams > 0)
        parts_ = average_samples_ == 0 ? datagrams * 256 : parts_ + (datagrams * 256 - parts_) / 4;
    parts_taken_ = p.length > 0 && n <= 0 ? std::min(datagrams, kMaxParts) : 0;
    if (p.length == kKeyDummy && trim_frames_ > 0) {
        // A placeholder that moves play-out by less than a packet.
        n = std::min(n, trim_frames_);
        trim_frames_ = 0;
    }
    if (p.length == kPopMissing && short_frames_ > 0) {
        // A lost packet's turn shortened: play-out moves ahead by the rest.
        n = std::min(n, short_frames_);
        short_frames_ = 0;
    }
    // A packet that carried part of a frame gives nothing until the rest comes.
    partial_ = p.length > 0 && n <= 0;
    if (n <= 0)
        return 0;
    const int decoded = n; // the packet's length, however much of it plays
    const bool after_concealed = last_concealed_;
    last_concealed_ = p.length < 0;
    // A second packet decoded with this one that could not join its block plays after it.
    int apart = -1, apart_frames = 0;
    if (compress_us_ + lag_us_ <= 0)
        credit_ = 0;
    if (compress_us_ + lag_us_ > 0 && p.length > 0 && dummies_ == 0 && !after_concealed) {
        // Play-out moves ahead by whole periods of the sound taken out of the blocks that play:
        // a moment's quicker pace at the sound's own pitch rather than a gap. The period of a
        // low tone is as long as a packet: the next packet, when it waits, joins the block, so
        // that a distance that long is searched. What is taken out is a share of what plays,
        // in longer steps less often where the sound's period is long. A block after a
        // concealment is crossfaded from it already and plays whole.
        const int64_t move = compress_us_ + lag_us_;
        const int want = static_cast<int>((move * out_rate_ + 999999) / 1000000);
        const int longest = out_rate_ / kLowestHz;
        int total = n;
        if (n < 2 * longest && want >= out_rate_ / 1000 && parts_ == 256 && parts_taken_ == 0
            && !host.holds_part_of_frame() && next_waits() && free_entry_count_ >= 2) {
            const int e2 = free_entries_[free_entry_count_ - 2];
            DecodedBlock& b2 = pool[e2];
            b2.frames = 0;
            const PoppedPacket q = pop(payload_.get(), Conceal::Never);
            if (ahead >= 0)
                note_wait(
                    int64_t(now_us_) - int64_t(q.arrival_us) + ahead + int64_t(n) * 1000000 / out_rate_, q.arrival_us);
            const int more = host.decode_block(q, payload_.get(), &b2);
            if (more > 0) {
                update_targets(more);
                const int joined = host.append_block(&b, n, &b2, more);
                if (joined > 0)
                    total = joined;
                else
                    apart = e2, apart_frames = more;
            } else {
                // Part of a frame: the next packet completes it.
                partial_ = true;
                parts_taken_ = 1;
            }
        }
        credit_ = std::min(credit_ + total / kGiveBackShare, 2 * longest);
        // Sound with no period (noise, a dense chord) that gave none for half a second gives up
        // frames anywhere.
        const bool any = stuck_ > packets_per_second() / 2;
        const int taken = std::clamp(host.shorten_block(&b, total, want, credit_, any), 0, total - 1);
        credit_ = std::max(credit_ - taken, 0);
        n = total - taken;
        const int64_t left = taken >= want ? 0 : std::max<int64_t>(move - int64_t(taken) * 1000000 / out_rate_, 0);
        lag_us_ = std::min(lag_us_, left);
        compress_us_ = left - lag_us_;
        shortened_frames.fetch_add(taken, std::memory_order_relaxed);
        // The sound leaves no whole period within what is left to move (a low tone held long):
        // what is left stays, and the windows find it again once it has grown.
        stuck_ = taken == 0 && credit_ >= longest ? stuck_ + 1 : 0;
        if (stuck_ > 2 * packets_per_second()) {
            log_printf(4, "no whole period of the sound within %d ms: play-out stays", int(move / 1000));
            compress_us_ = lag_us_ = 0;
            stuck_ = 0;
        }
    }
    b.frames = n;
    set_block_in_use(&b, 1);
    queue_entry(e);
    if (p.length > 0)
        update_targets(decoded);
    if (apart < 0)
        return 1;
    pool[apart].frames = apart_frames;
    set_block_in_use(&pool[apart], 1);
    queue_entry(apart);
    return 2;
}

// Latency does not stay far above what the stream needs, whatever moved play-out back: above the
// ceiling the oldest audio goes at once (the windows move play-out ahead only on what several
// agree, and by shortening blocks). [us] to drop for a packet that waited wait; 0 none. Only
// what the latest packets of recent windows waited beyond the hold goes: a route whose delay
// rises now and then keeps what its rises need (kept to the guard, the next rise's late tail
// came too late). Nothing goes while the output side may be behind: its lag is given back on
// its own, and cut here too it would be given back twice.
int64_t JitterBuffer::ceiling_cut(int64_t wait) const
{
    const int64_t over = wait - hold_us() - event_back_us_ - kCeilingUs;
    const bool behind = offset_high_since_us_ != 0 || int64_t(now_us_) - int64_t(held_at_us_) > int64_t(kBehindForUs);
    if (over <= 0 || drop_us_ != 0 || buffering_ || behind)
        return 0;
    int64_t slack = late_windows_ > 0 ? INT64_MAX : 0;
    for (int k = 0; k < late_windows_; ++k)
        slack = std::min(slack, late_history_[k]);
    const int64_t keep = std::max({ packet_us() / 8, int64_t(2000), hold_us() - guard_us() });
    const int64_t cut = std::min(over + kCeilingUs / 2, slack - keep);
    return cut >= packet_us() ? cut : 0;
}

// ---- targets ----------------------------------------------------------------------------------

void JitterBuffer::set_word(uint32_t word, bool add_dummies, bool decoder_active)
{
    const uint32_t fixed = std::min<uint32_t>(jitter_word_fixed(word), kMaxJitterMs);
    const int32_t dyn = std::clamp<int32_t>(jitter_word_dynamic_signed(word), 0, kMaxJitterMs);
    fixed_ms_.store(fixed, std::memory_order_relaxed);
    dynamic_max_ms_.store(dyn, std::memory_order_relaxed);
    if (dynamic_us_.load(std::memory_order_relaxed) > int64_t(dyn) * 1000)
        dynamic_us_.store(int64_t(dyn) * 1000, std::memory_order_relaxed);
    if (add_dummies) // the next balance step looks at the drift at once
        latency_counter_ = 2 * packets_per_second();
    recompute_target(add_dummies && decoder_active);
}

void JitterBuffer::set_measured(int64_t dynamic_us, int64_t peak_us)
{
    dynamic_us_.store(std::clamp<int64_t>(dynamic_us, 0, int64_t(dynamic_max_ms()) * 1000), std::memory_order_relaxed);
    peak_us_ = std::max<int64_t>(peak_us, 0);
}

void JitterBuffer::set_output_lead(int blocks)
{
    output_lead_ = std::clamp(blocks, 1, 16);
}

// The level to hold [packets]: what the measured jitter needs on top of the fixed part, and
// while duplicates arrive, their delay and the jitter on top of it.
int64_t JitterBuffer::packet_us() const
{
    return std::max<int64_t>(int64_t(std::max(average_samples_, 1)) * 1000000 / out_rate_, 1);
}

int64_t JitterBuffer::need_us() const
{
    int64_t need = int64_t(fixed_ms()) * 1000 + dynamic_us();
    if (dup_active_)
        need = std::max(need, int64_t(dup_delay_ms_) * 1000 + peak_us_ + packet_us());
    return need;
}

// The output side asks for a whole device period at once: the packet due must be there a
// period before it plays.
int JitterBuffer::least_packets() const
{
    const int64_t packet = packet_us();
    const int64_t device_us = int64_t(output_latency_ms_) * 500;
    return static_cast<int>((device_us + 2 * packet - 1) / packet);
}

int JitterBuffer::target_packets() const
{
    const int64_t packet = packet_us();
    // Nearest, not rounded up: a packet length that wobbles around a step must not move it.
    const int64_t packets = (need_us() + packet / 2) / packet;
    return static_cast<int>(std::clamp<int64_t>(std::max<int64_t>(packets, least_packets()), 1, kMaxBufferTarget));
}

namespace
{
// [us] the thread that feeds the output side asks for the next block at most this long before
// the device takes it (the pull thread's lead).
constexpr int64_t kFeedLeadUs = 4000;
} // namespace

// [us] the wait held for the packet that comes earliest: the need, and at least a device period
// (the output side takes a whole one at once). A time, not whole packets: at a low setting
// play-out is not held a packet further back than the device needs. The feeding thread looks
// when a block is due rather than on a clock of its own, so nothing is added for its looks.
int64_t JitterBuffer::hold_us() const
{
    return std::max(need_us(), int64_t(output_latency_ms_) * 500);
}

// [us] the least a packet must wait to be in time: its block is asked for a device period (or the
// feeding thread's lead) before the device takes it.
int64_t JitterBuffer::guard_us() const
{
    return std::min<int64_t>(int64_t(output_latency_ms_) * 500, kFeedLeadUs);
}

void JitterBuffer::update_targets(int n)
{
    if (n <= 0)
        return;
    if (average_samples_)
        average_samples_ += (n - average_samples_) / 8;
    else
        average_samples_ = n;
    // Most packets change nothing the targets are made of: the same inputs give the same
    // targets again.
    if (target_inputs() == targets_made_of_)
        return;
    recompute_target();
}

JitterBuffer::TargetInputs JitterBuffer::target_inputs() const
{
    return { average_samples_, out_rate_, output_latency_ms_, fixed_output_target_, buffering_, need_us(),
        applied_need_us_ };
}

void JitterBuffer::recompute_target(bool grow)
{
    if (average_samples_ <= 0)
        return;
    const int64_t avg = std::max(average_samples_, 1);
    const int64_t rate = out_rate_;
    packets_per_second_ = static_cast<int>(std::max<int64_t>(rate / avg, 1));
    // Decoded ahead: a device period and one block more, so that the output side finds the
    // next block decoded. This is part of the level held, not added to it.
    int64_t ot = (rate * output_latency_ms_ / 2 + avg * 1000 - 1) / (avg * 1000) + 1;
    if (fixed_output_target_ > 0)
        ot = fixed_output_target_;
    output_target_ = static_cast<int>(std::clamp<int64_t>(ot, 2, 64));
    buffer_target_ = target_packets();
    total_latency_ms_ = static_cast<int>(int64_t(buffer_target_) * avg * 1000 / rate);
    // A grown need (jitter word, measured jitter, duplicates) takes effect at once: play-out
    // falls back by the added time. The packet length settling does not count.
    const int64_t need = need_us();
    const int64_t packet = packet_us();
    if (grow && !buffering_ && need >= applied_need_us_ + packet) {
        const int count = static_cast<int>((need - applied_need_us_) / packet);
        const int added = insert_dummies(count);
        applied_need_us_ += int64_t(count) * packet;
        log_printf(4, "add dummy buffs: %d", added);
    } else if (!grow || buffering_ || need < applied_need_us_) {
        applied_need_us_ = need;
    }
    log_printf(4, "iLatency=%d,AverageScnt=%d,buflatency=%d,womlatency=%d", static_cast<int>(fixed_ms()),
        average_samples_, buffer_target_, output_target_);
    targets_made_of_ = target_inputs();
}

// ---- the two steps ----------------------------------------------------------------------------

void JitterBuffer::decode_step(JitterBufferHost& host)
{
    if (hold_)
        return;
    if (log_detail())
        log_printf(4, "WomDoneMsg");
    if (buffering_) {
        try_start(host);
        return;
    }
    if (output_request_) {
        const int before = queue_count_;
        int ready = collect_played();
        while (ready < output_target_ || held_short()) {
            const int got = decode_into(host, Conceal::Never);
            if (got < 0)
                break;
            ready += got;
        }
        if (ready >= output_target_)
            output_request_ = false;
        if (queue_count_ > before)
            new_audio_.store(true, std::memory_order_release);
    }
}

// Buffering: play-out starts once the level reaches its target, or, with the output side's
// timing known, once the first packet will have waited what the earliest packet is held at.
bool JitterBuffer::try_start(JitterBufferHost& host)
{
    // The first packet is decoded at once: its length sets the target the buffer fills to.
    if (average_samples_ == 0 && ready_blocks() == 0)
        decode_into(host, Conceal::Never);
    const int have = level();
    bool enough = average_samples_ > 0;
    int64_t beyond_hold = 0;
    if (enough && held_us_ >= 0) {
        // The first packet may have come early among those that follow: play-out starts no
        // nearer than the level-based start would, with the level that start waits for. What
        // it waited beyond the hold is taken back like a late event's once the packets after
        // it show how much of it they need.
        const int64_t waited = int64_t(now_us_) - int64_t(first_arrival_us_) + held_left_us();
        const bool long_enough = waited >= std::max(hold_us(), int64_t(least_packets()) * packet_us());
        // After the stream stopped nothing waits: the receive state stays what the input path
        // says (it hangs up when the stream is gone for good).
        if (long_enough && have == 0)
            return false;
        enough = long_enough && have >= buffer_target_;
        beyond_hold = waited - hold_us();
    } else if (enough) {
        enough = have >= buffer_target_;
    }
    if (!enough) {
        host.report_state(3);
        log_printf(4, "Bufferlatency not met yet,have %d UDP buffers available for decoding", have);
        return false;
    }
    log_printf(4, "have %d UDP buffers available for decoding", have);
    while (ready_blocks() < output_target_ && decode_into(host, Conceal::Never) >= 0) { }
    if (queue_count_ == 0)
        return false;
    buffering_ = false;
    output_request_ = false;
    offset_base_us_ = INT64_MIN;
    offset_high_since_us_ = 0;
    applied_need_us_ = need_us();
    latency_counter_ = 0;
    level_min_ = 1 << 30;
    level_max_ = -1;
    wait_max_ = INT64_MIN;
    wait_min_ = INT64_MAX;
    late_now_ = false;
    if (beyond_hold >= kMinStartBackUs)
        note_event(beyond_hold, true);
    new_audio_.store(true, std::memory_order_release);
    return true;
}

void JitterBuffer::stop_stream(JitterBufferHost& host)
{
    log_printf(3, "Resync");
    resyncs.fetch_add(1, std::memory_order_relaxed);
    reset(-1);
    drop_queued();
    buffering_ = true;
    output_request_ = false;
    host.stream_stopped();
    host.report_state(3);
}

int64_t JitterBuffer::held_left_us() const
{
    return std::max<int64_t>(held_us_ - (int64_t(now_us_) - int64_t(held_at_us_)), 0);
}

int64_t JitterBuffer::ahead_us(int64_t less_us) const
{
    if (held_us_ < 0 || buffering_)
        return -1;
    // By frames: a block shortened, or joined by the next packet, is as long as it plays.
    const int64_t queued = queued_frames() * 1000000 / out_rate_ - less_us;
    if (period_us_ <= 0)
        return held_left_us() + queued;
    // Whole calls, rounded down also before the first frame held.
    const int64_t at = phase_us_ + queued;
    const int64_t calls = at >= 0 ? at / period_us_ : -((-at + period_us_ - 1) / period_us_);
    return held_left_us() + calls * period_us_;
}

void JitterBuffer::note_handed(int frames)
{
    if (held_us_ < 0)
        return;
    const int64_t us = int64_t(frames) * 1000000 / out_rate_;
    if (period_us_ <= 0) {
        held_us_ += us;
        return;
    }
    held_us_ += (phase_us_ + us) / period_us_ * period_us_;
    phase_us_ = (phase_us_ + us) % period_us_;
}

int JitterBuffer::balance(JitterBufferHost& host, DecodedBlock** list, uint64_t now_us, int due, OutputTiming out)
{
    const int64_t held_us = out.held_us;
    now_us_ = now_us;
    held_us_ = held_us;
    held_at_us_ = now_us;
    period_us_ = std::max<int64_t>(out.period_us, 0);
    phase_us_ = period_us_ > 0 ? std::clamp<int64_t>(out.phase_us, 0, period_us_ - 1) : 0;
    if (dup_active_ && now_us > dup_seen_us_ + kDuplicateHoldUs) {
        dup_active_ = false;
        log_printf(3, "duplicates ended");
        recompute_target();
    }
    if (hold_ || (buffering_ && (held_us_ < 0 || !try_start(host))))
        return 0;
    if (held_us >= 0 && host.stream_settled())
        note_offset(int64_t(now_us) + held_us + phase_us_ - handed_frames_ * 1000000 / out_rate_);

    // Top up the decoded blocks in sequence order. A missing packet is concealed only when its
    // block is due (the output side holds fewer than its lead): until then it may still come.
    int ready = collect_played();
    if (log_detail())
        log_printf(4, "rbiu=%d", ready);
    // Blocks decoded but not yet handed out meet what is due as well.
    int64_t made = queued_frames();
    // After part of a frame the next packet completes it: it is not given up in the same pass.
    const bool wait_for_rest = partial_;
    partial_ = false;
    for (int guard = 0; (ready < output_target_ || held_short()) && guard < kPoolEntries; ++guard) {
        const bool now_due = !wait_for_rest && (due < 0 ? ready < output_lead_ : made < due);
        const Conceal c = now_due ? Conceal::Always : Conceal::Never;
        const int got = decode_into(host, c);
        if (got < 0)
            break;
        for (int k = 1; k <= got; ++k)
            ++ready, made += pool[queue_[(queue_write_ + kPoolEntries - k) % kPoolEntries]].frames;
        const int stop_ms = std::max<int>(kStopMs, int(fixed_ms()) + dynamic_max_ms());
        const int limit = std::max(stop_ms * packets_per_second() / 1000, 5);
        if (consecutive_missing_ >= limit) {
            if (count_packets() == 0) {
                stop_stream(host);
                return 0;
            }
            // Far ahead of a long gap: play from the packets that wait.
            log_printf(3, "gap of %d packets, jumping ahead", consecutive_missing_);
            clear_order();
        }
        if (got == 0)
            break; // nothing came of it this time (no decoder yet)
    }
    const int waiting = count_packets();
    if (log_detail())
        log_printf(4, "emptywom2 =%d", waiting);
    total_buffered_ = ready + waiting;

    int popped = 0;
    while (queue_count_ > 0 && popped < kPoolEntries) {
        const int i = queue_[queue_read_];
        queue_read_ = (queue_read_ + 1) % kPoolEntries;
        --queue_count_;
        if (block_in_use(&pool[i])) {
            handed_[handed_count_++] = int16_t(i);
            list[popped++] = &pool[i];
            handed_frames_ += pool[i].frames;
            note_handed(pool[i].frames);
        }
    }
    if (host.stream_settled())
        correct_drift(host, now_us, popped);
    if (collect_played() < output_target_)
        output_request_ = true; // the receive side decodes the next packet at once
    return popped;
}

FeedLook JitterBuffer::next_look() const
{
    if (hold_)
        return FeedLook::OnPacket;
    // A start with something to play waits for the output side's periods to pass; with nothing
    // it waits for a packet.
    if (buffering_)
        return count_packets() > 0 || ready_blocks() > 0 ? FeedLook::AtCall : FeedLook::OnPacket;
    // Playing: a block is decoded or a missing packet concealed when the output side needs one.
    return FeedLook::BeforeShort;
}

void JitterBuffer::note_wait(int64_t wait_us, uint64_t arrival_us)
{
    // While the output side seems behind its packets wait longer by its lag, not by the network's.
    if (offset_high_since_us_ != 0)
        return;
    if (event_back_us_ > 0) {
        // The packets held up with the event come together and play as soon as they can: their
        // short waits say nothing of what the stream needs.
        if (arrival_us < event_at_us_ + kEventSettleUs)
            return;
        event_wait_min_ = std::min(event_wait_min_, wait_us);
        event_wait_max_ = std::max(event_wait_max_, wait_us);
        ++event_seen_;
    }
    wait_max_ = std::max(wait_max_, wait_us);
    wait_min_ = std::min(wait_min_, wait_us);
}

// Play-out fell back by back_us for packets that came late together (at_start: it started that
// much further back than the hold).
void JitterBuffer::note_event(int64_t back_us, bool at_start)
{
    if (event_back_us_ == 0) {
        // The stream's own spread before it; before the first windows, the packets after it
        // show it.
        event_range_us_ = range_us_;
        start_event_ = at_start;
        event_windows_ = 0;
    }
    event_back_us_ += back_us;
    event_at_us_ = now_us_;
    event_wait_min_ = INT64_MAX;
    event_wait_max_ = INT64_MIN;
    event_seen_ = 0;
    compress_us_ = 0;
}

// Enough packets came after a late event to tell: play-out moves ahead by what the event added
// and none of them needs, the earliest still waiting the hold and the latest at least the guard
// with a margin. A stream whose delay rose needs it all, and keeps it.
void JitterBuffer::end_event(JitterBufferHost& host)
{
    // What the output side fell behind by since it last counted, too little to count alone.
    if (offset_base_us_ != INT64_MIN && offset_us_ > offset_base_us_) {
        event_back_us_ += offset_us_ - offset_base_us_;
        offset_base_us_ = offset_us_;
    }
    const int64_t range = event_range_us_ < 0 ? event_wait_max_ - event_wait_min_ : event_range_us_;
    const int64_t band = std::max<int64_t>(packet_us() / 8, 2000);
    const int64_t margin = std::max(band, range / 8);
    int64_t room = std::min(event_wait_max_ - hold_us(), event_wait_min_ - guard_us() - margin);
    // What the windows before the event saw still holds.
    for (int k = 0; k < late_windows_; ++k)
        if (!((event_windows_ >> k) & 1))
            room = std::min(room, late_history_[k] - margin);
    const int64_t back = std::min(event_back_us_, whole_calls(room));
    // An event within the stream's own spread is jitter: the windows see to it. What the start
    // waited beyond the hold is not.
    const bool one_off = start_event_ || event_back_us_ >= std::max(kMinEventUs, range);
    const int64_t short_us = hold_us() - event_wait_max_;
    keep(one_off && back >= band ? event_back_us_ - back : event_back_us_);
    if (one_off && back >= band) {
        log_printf(4, "late event of %d ms passed: play-out moves ahead by %d ms", int(event_back_us_ / 1000),
            int(back / 1000));
        compress_us_ = back;
        pending_ahead_us_ = 0;
        shift_waits(-back);
        for (int k = 0; k < late_windows_; ++k)
            if ((event_windows_ >> k) & 1)
                late_history_[k] = kUnmeasured;
        host.report_state(3);
    } else if (one_off && short_us >= margin) {
        // The delay rose for good, and play-out fell back by less than the hold needs on top.
        log_printf(4, "late event of %d ms lasts: play-out falls back by %d ms more", int(event_back_us_ / 1000),
            int(short_us / 1000));
        move_back(short_us);
        pending_ahead_us_ = 0;
        shift_waits(short_us);
        host.report_state(3);
    }
    event_back_us_ = 0;
    event_windows_ = 0;
}

// offset_us: when the output side takes the frame after all those handed to it, less their
// length. It holds while the output plays as time passes; it rises when the output side took
// less (a device that missed its calls, or ran dry), and play-out is that much further back.
void JitterBuffer::note_offset(int64_t offset_us)
{
    offset_us_ = offset_us;
    if (offset_base_us_ == INT64_MIN || offset_us < offset_base_us_) {
        offset_base_us_ = offset_us;
        offset_high_since_us_ = 0;
        return;
    }
    // Counted with the part of a call held, it moves by less than a period while the device
    // keeps time (two missed calls of a long period must count); a call that came late and
    // caught up moves it for a moment only.
    const int64_t rise = offset_us - offset_base_us_;
    if (rise < std::max<int64_t>(kMinEventUs, int64_t(output_latency_ms_) * 750)) {
        offset_high_since_us_ = 0;
        return;
    }
    if (offset_high_since_us_ == 0)
        offset_high_since_us_ = now_us_;
    if (now_us_ < offset_high_since_us_ + kBehindForUs)
        return;
    offset_high_since_us_ = 0;
    log_printf(4, "output side %d ms behind: given back", int(rise / 1000));
    offset_base_us_ = offset_us;
    give_back(rise);
}

// Play-out fell back by us for packets that came late, and the stream may need it. While the
// output side falls behind now and then, the machine is short of processor time and the
// lateness likely its own: the time is given back as soon as one window does not need it.
void JitterBuffer::keep(int64_t us)
{
    if (starved_at_us_ != 0 && now_us_ < starved_at_us_ + kStarvedForUs)
        kept_us_ = std::min(kept_us_ + std::max<int64_t>(us, 0), kMaxKeptUs);
}

// The output side lost us of play-out (its thread did not run, or ran dry for want of the
// feeding thread): the packets came in time and play-out goes back to where it was, by
// shortening the blocks that play, or when far behind by dropping the oldest packets.
void JitterBuffer::give_back(int64_t us)
{
    starved_at_us_ = now_us_;
    lag_us_ += us;
    if (lag_us_ > kShortenLagUs) {
        drop_us_ += lag_us_ - kShortenLagUs / 2;
        lag_us_ = kShortenLagUs / 2;
    }
}

// Play-out moved back by us (ahead when negative): what was measured before waits that much
// longer now; the windows that must agree start again.
void JitterBuffer::shift_waits(int64_t us)
{
    for (int k = 0; k < late_windows_; ++k)
        late_history_[k] += us;
    for (int64_t& w : wait_history_)
        w = INT64_MIN;
    if (wait_max_ != INT64_MIN)
        wait_max_ += us;
    if (wait_min_ != INT64_MAX)
        wait_min_ += us;
}

void JitterBuffer::shift_late_history(int64_t newest)
{
    for (int k = kLateWindows - 1; k > 0; --k)
        late_history_[k] = late_history_[k - 1];
    late_history_[0] = newest;
    late_windows_ = std::min(late_windows_ + 1, kLateWindows);
    event_windows_ = (event_windows_ << 1) & ((1u << kLateWindows) - 1);
}

// With the output side's timing known, play-out is held by two waits of each window: the
// longest (the packet that came earliest) at the need, and the shortest (the latest packet) at
// least at the guard, so that the late tail plays even when the setting is below the jitter.
// Both are times: play-out moves by what they are off, whole packets or not.
void JitterBuffer::hold_waits(JitterBufferHost& host, int64_t wait_max, int64_t wait_min)
{
    const int64_t packet = packet_us();
    const int64_t hold = hold_us();
    const int64_t band = std::max<int64_t>(packet / 8, 2000);
    const int64_t late = wait_min == INT64_MAX ? INT64_MAX : wait_min - guard_us();
    // planned: a move is decided; moved: play-out moved now (the receive state shows it).
    auto window_done = [&](bool planned, bool moved) {
        if (moved)
            host.report_state(3);
        if (planned)
            for (int64_t& w : wait_history_)
                w = INT64_MIN; // measured before the move
        latency_counter_ = 0;
        level_min_ = 1 << 30;
        level_max_ = -1;
    };
    if (late < 0) {
        // The latest packet waited less than the guard, or came too late: play-out falls back
        // at once by a little more than it lacked (the next may come later still), and no move
        // ahead is left planned.
        pending_ahead_us_ = 0;
        const int64_t back = band - late;
        move_back(back);
        for (int k = 0; k < late_windows_; ++k)
            late_history_[k] += back;
        note_event(back);
        shift_late_history(band);
        event_windows_ |= 1;
        window_done(true, true);
        return;
    }
    if (late != INT64_MAX) {
        shift_late_history(late);
        if (wait_max != INT64_MIN) {
            const int64_t range = wait_max - wait_min;
            range_us_ = std::max(range, range_us_ - range_us_ / 8);
        }
    }
    // A move ahead that found no gap to take in a few windows is made by shortening the blocks
    // that play, where a listener does not hear it.
    if (pending_ahead_us_ > 0 && ++pending_age_ < kGapWindows) {
        window_done(false, false);
        return;
    }
    if (pending_ahead_us_ > 0) {
        compress_us_ += pending_ahead_us_;
        log_printf(4, "play-out moves ahead by %d ms", int(pending_ahead_us_ / 1000));
    }
    pending_ahead_us_ = 0;
    if (wait_max == INT64_MIN) {
        window_done(false, false);
        return;
    }
    // Play-out moves only on what every recent window saw (the earliest packet of a window
    // varies), and only when off by more than a little. Ahead, it keeps what the latest packets
    // of the last windows needed.
    int64_t low = wait_max - hold;
    int64_t high = low;
    for (int64_t w : wait_history_) {
        const int64_t off = w == INT64_MIN ? 0 : w - hold; // not measured yet: no move
        low = std::min(low, off);
        high = std::max(high, off);
    }
    for (int k = kWaitWindows - 2; k > 0; --k)
        wait_history_[k] = wait_history_[k - 1];
    wait_history_[0] = wait_max;
    int64_t slack = INT64_MAX;
    for (int k = 0; k < late_windows_; ++k)
        slack = std::min(slack, late_history_[k]);
    bool planned = false, moved = false;
    // Ahead, the latest packets keep a margin above the guard, since a later window's latest
    // comes later still now and then: the band, or an eighth of the window's spread of waits
    // (for Gaussian delays about 0.6 sigma, how far the latest of some thousand packets lies
    // beyond the latest of eight windows).
    const int64_t spread = wait_max != INT64_MIN && wait_min != INT64_MAX ? (wait_max - wait_min) / 8 : 0;
    const int64_t tail = slack == INT64_MAX ? slack : slack - std::max(band, spread);
    const int64_t ahead = whole_calls(std::min(low, tail));
    // Time late packets added while the machine was short of processor time (which spreads the
    // waits widely) is taken back once a single window's packets did not need it, rather than
    // when several agree. Soon after the output side last fell behind, all that such a window
    // did not need goes: not every way play-out fell back then is counted as kept, and the
    // windows measured while starved would hold the rest for as long as they are remembered.
    const int64_t unneeded
        = late == INT64_MAX ? 0 : whole_calls(std::min(wait_max - hold, late - std::max(band, spread)));
    if (starved_at_us_ != 0 && now_us_ < starved_at_us_ + kStarvedForUs)
        kept_us_ = std::max(kept_us_, std::min(unneeded, kMaxKeptUs));
    if (ahead < band && std::min(unneeded, kept_us_) >= band) {
        const int64_t back = std::min(unneeded, kept_us_);
        log_printf(4, "late packets' %d ms unneeded: play-out moves ahead", int(back / 1000));
        kept_us_ -= back;
        compress_us_ += back;
        for (int k = 0; k < late_windows_; ++k)
            late_history_[k] -= back;
        planned = true;
    } else if (ahead >= band) {
        // Ahead at the next lost packets if any come (their turns pass without concealment, so
        // that no packet that came is lost).
        pending_ahead_us_ = ahead;
        pending_age_ = 0;
        for (int k = 0; k < late_windows_; ++k)
            late_history_[k] -= pending_ahead_us_;
        planned = true;
    } else if (high <= -band) {
        move_back(-high);
        for (int k = 0; k < late_windows_; ++k)
            late_history_[k] -= high;
        planned = moved = true;
    }
    window_done(planned, moved);
}

// [us] of a wait a move ahead may take: the output side takes whole periods, and a move by part
// of one takes a whole one from the packets that fall just after a call.
int64_t JitterBuffer::whole_calls(int64_t slack_us) const
{
    if (period_us_ <= 0 || slack_us <= 0 || slack_us == INT64_MAX)
        return slack_us;
    return slack_us / period_us_ * period_us_;
}

// Placeholders for us of play-out: whole packets and one short one for the rest.
void JitterBuffer::move_back(int64_t us)
{
    if (us < 1000)
        return;
    compress_us_ = 0;
    const int64_t packet = packet_us();
    const int whole = int(us / packet);
    const int64_t rest = us - int64_t(whole) * packet;
    const int trimmed = rest >= 1000 ? 1 : 0;
    const int added = insert_dummies(whole + trimmed);
    if (trimmed && added == whole + trimmed)
        trim_frames_ = std::max<int>(int(rest * out_rate_ / 1000000), 1);
    log_printf(4, "add dummy buffs: %d", added);
}

// A level away from the target for a whole window (about two seconds of play-out) is brought
// back: a surplus seen even at its lowest is taken out of the blocks that play, a shortage seen
// even at its highest is filled with placeholders. Jitter moves the level within the window and does not count.
void JitterBuffer::correct_drift(JitterBufferHost& host, uint64_t, int popped)
{
    // A fifth of a second of packets after a late event shows what they need; the windows before
    // it still bound what is given back.
    if (event_back_us_ > 0 && event_seen_ >= std::max(packets_per_second() / 5, 8))
        end_event(host);
    const int now_level = level();
    level_min_ = std::min(level_min_, now_level);
    level_max_ = std::max(level_max_, now_level);
    const int pps = std::max(packets_per_second(), 1);
    if (latency_counter_ <= 2 * pps && !late_now_) {
        latency_counter_ += popped;
        return;
    }
    const int64_t wait_max = wait_max_, wait_min = wait_min_;
    wait_max_ = INT64_MIN;
    wait_min_ = INT64_MAX;
    late_now_ = false;
    if (wait_max != INT64_MIN || wait_min != INT64_MAX) {
        hold_waits(host, wait_max, wait_min);
        return;
    }
    const int tolerance = pps / 64 + 2;
    const int target = buffer_target_;
    if (level_max_ >= 0 && level_min_ - target >= tolerance && compress_us_ == 0) {
        // Taken out of the blocks that play rather than dropped.
        const int excess = std::min(level_min_ - target, waiting_blocks());
        host.report_state(3);
        compress_us_ = int64_t(excess) * packet_us();
        log_printf(4, "play-out moves ahead by %d blocks", excess);
    } else if (level_max_ >= 0 && target - level_max_ >= tolerance) {
        host.report_state(3);
        compress_us_ = 0;
        const int added = insert_dummies(target - level_max_);
        log_printf(4, "add dummy buffs: %d", added);
    }
    latency_counter_ = 0;
    level_min_ = 1 << 30;
    level_max_ = -1;
}
