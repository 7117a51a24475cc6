// Adaptive jitter buffer: when received packets are decoded and how many decoded blocks wait
// for the output. A fixed part (the station's setting) and a dynamic part (following the peak
// jitter) make the latency; the buffer fills before playout, refills when the output runs dry,
// and skips packets or inserts placeholders when the waiting count drifts for long.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/initlive.h"
#include "engine/rtp/receiver.h"
#include "engine/tables.h"
#include "logging/log.h"

namespace
{

int count_ready(const RtpReceiver* r)
{
    int n = 0;
    for (const DecodedBlock& b : r->pool)
        n += block_in_use(&b) != 0;
    return n;
}

void queue_entry(RtpReceiver* r, int i)
{
    if (r->queue_count >= kPoolEntries)
        return;
    r->queue[r->queue_write] = i;
    r->queue_write = (r->queue_write + 1) % kPoolEntries;
    ++r->queue_count;
}

// Decodes the next packet into entry i; true when it got samples.
bool decode_into(RtpReceiver* r, int i)
{
    DecodedBlock& b = r->pool[i];
    r->handed[i] = false;
    b.frames = 0;
    int n = rtp_check_payload(r, &b);
    if (n <= 0)
        return false;
    b.frames = n;
    set_block_in_use(&b, 1);
    return true;
}

// Entries decoded but not yet given to the output go back to the pool.
void drop_queued(RtpReceiver* r)
{
    while (r->queue_count > 0) {
        int i = r->queue[r->queue_read];
        r->queue_read = (r->queue_read + 1) % kPoolEntries;
        --r->queue_count;
        set_block_in_use(&r->pool[i], 0);
    }
    r->queue_read = r->queue_write = 0;
}

// Drops count packets from the front of the slots. They count as handed out, so that the
// next packet follows them rather than being held back as if they were missing.
void skip_packets(RtpReceiver* r, int count)
{
    for (int k = 0; k < count; ++k) {
        int i = receiver_pick_slot(r);
        if (i < 0)
            break;
        r->skipped_packets.fetch_add(1, std::memory_order_relaxed);
        if (r->key[i] > 0) {
            const int seq = (r->key[i] - 1) & 0xFFFF;
            for (int h = 0; h < 4; ++h)
                r->history[h] = r->history[h + 1];
            r->history[4] = seq;
            r->last_key = seq;
        }
        r->key[i] = kKeyFree;
        r->length[i] = 0;
    }
}

} // namespace

bool jitter_buffer_pool_init(RtpReceiver* r)
{
    r->pool_samples.reset(new (std::nothrow) int32_t[size_t(kPoolEntries) * kPoolSamples]);
    if (!r->pool_samples)
        return false;
    for (int i = 0; i < kPoolEntries; ++i)
        r->pool[i].samples = r->pool_samples.get() + size_t(i) * kPoolSamples;
    jitter_buffer_pool_clear(r);
    return true;
}

// Entries are written by a decode before they are handed out, so their samples stay as they are.
void jitter_buffer_pool_clear(RtpReceiver* r)
{
    for (int i = 0; i < kPoolEntries; ++i) {
        set_block_in_use(&r->pool[i], 0);
        r->pool[i].frames = 0;
        r->handed[i] = false;
    }
    r->queue_read = r->queue_write = r->queue_count = 0;
}

int jitter_buffer_insert_dummies(RtpReceiver* r, int count)
{
    int added = 0;
    for (int i = 0; i < kSlotCount && added < count; ++i) {
        if (r->key[i] != kKeyFree)
            continue;
        r->key[i] = kKeyDummy;
        r->length[i] = 0;
        ++added;
        r->dummies_added.fetch_add(1, std::memory_order_relaxed);
    }
    return added;
}

void jitter_buffer_set_word(RtpReceiver* r, uint32_t word, bool add_dummies)
{
    // The word may come from a peer's description: both parts are held to sane ranges.
    uint32_t fixed = std::min<uint32_t>(word & 0xFFFF, kMaxJitterMs);
    int32_t dyn = std::clamp<int32_t>(static_cast<int16_t>(word >> 16), 0, kMaxJitterMs);
    if (add_dummies) {
        r->latency_counter = 2 * r->packets_per_second;
        uint32_t old = r->fixed_ms.load(std::memory_order_relaxed);
        if (r->decoder_codec >= 0 && fixed > old) {
            int count = static_cast<int>((int64_t(fixed) - old) * r->packets_per_second / 1000);
            int added = jitter_buffer_insert_dummies(r, count);
            log_printf(4, "add dummy buffs: %d", added);
        }
    }
    r->fixed_ms.store(fixed, std::memory_order_relaxed);
    r->dynamic_max_ms.store(dyn, std::memory_order_relaxed);
    if (r->dynamic_us.load(std::memory_order_relaxed) > int64_t(dyn) * 1000)
        r->dynamic_us.store(int64_t(dyn) * 1000, std::memory_order_relaxed);
}

void jitter_buffer_update_targets(RtpReceiver* r, int n)
{
    if (n <= 0)
        return;
    if (r->average_samples)
        r->average_samples += (n - r->average_samples) / 8;
    else
        r->average_samples = n;
    const int64_t avg = std::max(r->average_samples, 1);
    const int64_t rate = r->out_rate;
    int64_t out_latency = r->rec && r->rec->output_latency > 0 ? r->rec->output_latency : 80;
    int64_t ot = rate * out_latency / (avg * 1000);
    if (r->codec == CODEC_ZIVE && r->rec && r->rec->frames_per_packet > 2)
        ot = 4;
    r->output_target = static_cast<int>(std::clamp<int64_t>(ot, 3, 64));
    r->packets_per_second = static_cast<int>(std::max<int64_t>(rate / avg, 1));
    int64_t fixed = r->fixed_ms.load(std::memory_order_relaxed);
    int64_t bt = (fixed + r->dynamic_us.load(std::memory_order_relaxed) / 1000) * rate / (avg * 1000);
    r->buffer_target = static_cast<int>(std::clamp<int64_t>(bt, 0, kMaxBufferTarget));
    r->total_latency_ms = static_cast<int>((int64_t(r->output_target) + r->buffer_target) * avg * 1000 / rate);
    log_printf(4, "iLatency=%d,AverageScnt=%d,buflatency=%d,womlatency=%d", static_cast<int>(fixed), r->average_samples,
        r->buffer_target, r->output_target);
}

void jitter_buffer_decode(RtpReceiver* r)
{
    log_printf(4, "WomDoneMsg");
    if (r->buffering) {
        int waiting = receiver_count_packets(r);
        if (waiting < r->buffer_target) {
            receiver_set_state(r, kStateBuffering);
            log_printf(4, "Bufferlatency not met yet,have %d UDP buffers available for decoding", waiting);
            return;
        }
        log_printf(4, "have %d UDP buffers available for decoding", waiting);
        int ready = 0;
        for (int i = 0; i < kPoolEntries && ready < r->output_target; ++i) {
            if (block_in_use(&r->pool[i])) {
                ++ready;
                continue;
            }
            const int before = r->buffer_target;
            log_printf(4, "Decoding WomDoneMsg.LoadUdp=%d", i);
            if (decode_into(r, i))
                queue_entry(r, i);
            if (r->buffer_target < before) {
                // The first blocks showed shorter packets than assumed: start again from a
                // buffer of the right length.
                drop_queued(r);
                while (receiver_count_packets(r) > r->buffer_target) {
                    skip_packets(r, 1);
                    receiver_set_state(r, kStateBuffering);
                }
            }
            break;
        }
        if (count_ready(r) < r->output_target || r->queue_count == 0)
            return;
        r->buffering = false;
        r->output_request = false;
        r->new_audio.store(true, std::memory_order_release);
        return;
    }
    if (r->output_request) {
        int filled = 0;
        for (int i = 0; i < kPoolEntries && filled < r->output_target; ++i) {
            if (block_in_use(&r->pool[i]))
                continue;
            if (receiver_count_packets(r) == 0)
                break;
            if (decode_into(r, i)) {
                queue_entry(r, i);
                ++filled;
            }
        }
        r->output_request = false;
        r->new_audio.store(true, std::memory_order_release);
    }
}

int jitter_buffer_balance(RtpReceiver* r, DecodedBlock** list)
{
    if (!r || !list)
        return 0;
    std::lock_guard<std::mutex> lock(r->packet_lock);
    const uint64_t now_ms = receiver_now_us(r) / 1000;
    if (r->state_marker && now_ms < r->state_time_ms + 500) {
        log_printf(4, "diff=%d", static_cast<int>(now_ms - r->state_time_ms));
    } else if (r->rec) {
        int32_t old = initlive_load(r->rec->state);
        int code = old & kLinkStateMask;
        // The idle and no-input codes belong to the audio paths.
        if (code != kStateIdle && code != kStateNoInput)
            initlive_store(r->rec->state, old & ~kLinkStateMask);
        r->state_marker = false;
        r->conceal_start_ms = 0;
    }
    // While the buffer fills, packets are only stored; the receive side starts playout.
    if (r->buffering)
        return 0;

    int ready = count_ready(r);
    int waiting = receiver_count_packets(r);
    log_printf(4, "rbiu=%d", ready);
    for (int i = 0; i < kPoolEntries && ready < r->output_target && waiting > 0; ++i) {
        if (block_in_use(&r->pool[i]))
            continue;
        if (decode_into(r, i)) {
            queue_entry(r, i);
            ++ready;
        }
        waiting = receiver_count_packets(r);
        if (r->buffering)
            break; // a run of lost packets reset the stream while decoding
    }
    log_printf(4, "emptywom2 =%d", waiting);
    r->total_buffered = ready + waiting;

    int popped = 0;
    while (r->queue_count > 0 && popped < kPoolEntries) {
        int i = r->queue[r->queue_read];
        r->queue_read = (r->queue_read + 1) % kPoolEntries;
        --r->queue_count;
        if (!block_in_use(&r->pool[i]))
            continue;
        r->handed[i] = true;
        list[popped++] = &r->pool[i];
    }
    if (r->buffering || r->new_payload)
        return popped;

    const int pps = std::max(r->packets_per_second.load(std::memory_order_relaxed), 1);
    if (r->latency_counter <= 2 * pps) {
        if (std::abs(waiting - r->buffer_target) >= pps / 64 + 2) {
            r->latency_counter += popped;
            log_printf(4, "Latency counter: %d", r->latency_counter);
        } else {
            r->latency_counter = 0;
        }
    } else {
        receiver_set_state(r, kStateBuffering);
        int excess = waiting - r->buffer_target;
        if (excess > 0) {
            skip_packets(r, excess);
            log_printf(4, "Skp buffs : %d", excess);
        } else if (excess < 0) {
            int added = jitter_buffer_insert_dummies(r, -excess);
            log_printf(4, "add dummy buffs: %d", added);
        }
        r->latency_counter = 0;
    }
    ready = count_ready(r);
    if (ready == 1) {
        log_printf(4, "warn resync");
        r->output_request = true;
    } else if (ready == 0) {
        log_printf(3, "Resync");
        r->resyncs.fetch_add(1, std::memory_order_relaxed);
        receiver_reset(r, 1);
        r->buffering = true;
    }
    return popped;
}
