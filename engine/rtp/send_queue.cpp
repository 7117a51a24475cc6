// Sender thread and send queue.
#include "engine/rtp/send_queue.h"

#include <cstring>
#include <new>

#include "engine/codec_description.h"
#include "engine/initlive.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"
#include "logging/log.h"

namespace
{

// Frames pass through a ring of slots: send_queue_push copies one in at the write index, and the
// thread begun by sender_thread_start encodes from the read index, then sleeps on the bell once
// the ring is empty. A push does not ring, so send_queue_wake has to follow it for prompt
// encoding. Clearing alive ends both sides: pushes are refused, and the loop leaves after the
// frame in hand.
void sender_thread_main(SendQueue* q)
{
    while (q->alive.load(std::memory_order_acquire)) {
        // Taken before the look at the queue: a frame queued after the look rings past it.
        const uint32_t seen = q->bell.rings();
        int r = q->read.load(std::memory_order_relaxed);
        while (r != q->write.load(std::memory_order_acquire)) {
            RtpSender* s = q->sender.load(std::memory_order_acquire);
            if (!s || !q->alive.load(std::memory_order_acquire))
                break;
            int32_t* frame = q->buffers[r].get();
            rtp_sender_encode_block(s, frame);
            q->encoded.fetch_add(1, std::memory_order_relaxed);
            r = (r + 1) % kSendQueueSlots;
            // Advanced only after encoding, because the encoder writes its bytes back over the
            // slot and the producer could otherwise refill it meanwhile.
            q->read.store(r, std::memory_order_release);
        }
        if (!q->alive.load(std::memory_order_acquire))
            break;
        q->bell.wait(seen, int64_t(q->idle_wait_ms.load(std::memory_order_relaxed)) * 1000);
        q->wakeups.fetch_add(1, std::memory_order_relaxed);
    }
}

void empty_queue(SendQueue* q)
{
    q->read.store(0);
    q->write.store(0);
}

} // namespace

SendQueue* send_queue_create()
{
    auto* q = new (std::nothrow) SendQueue;
    if (!q)
        return nullptr;
    for (auto& b : q->buffers) {
        b.reset(new (std::nothrow) int32_t[kSendQueueSlotSamples]());
        if (!b) {
            delete q;
            return nullptr;
        }
    }
    return q;
}

void send_queue_free(SendQueue* q)
{
    if (!q)
        return;
    // A std::thread destroyed while still joinable ends the program, so the join comes before the
    // delete.
    sender_thread_stop(q);
    delete q;
}

bool sender_thread_start(SendQueue* q, RtpSender* s, initlive* rec)
{
    if (!q || !rec)
        return false;
    // A running thread is ended first, so that it never encodes while the sender is rebound.
    sender_thread_stop(q);
    // The codecs that encode on the audio thread need no sender thread.
    const CodecDescription* d = codec_description(rec->codec);
    // A codec without a description passes this test and gets the thread.
    if (d && !d->sender_thread)
        return false;
    if (!s)
        return false;
    empty_queue(q);
    // Bound before the thread exists, since its loop encodes nothing while the sender is null.
    q->sender.store(s, std::memory_order_release);
    q->alive.store(true, std::memory_order_release);
    try {
        q->thread = std::thread(sender_thread_main, q);
    } catch (...) {
        log_printf(3, "Sender thread could not be started; encoding in place");
        q->alive.store(false);
        q->sender.store(nullptr);
        return false;
    }
    return true;
}

void sender_thread_stop(SendQueue* q)
{
    if (!q)
        return;
    q->alive.store(false, std::memory_order_release);
    q->sender.store(nullptr, std::memory_order_release);
    // Rung after alive is cleared, so that a sleeping thread wakes and sees it instead of sleeping
    // out its idle wait.
    q->bell.ring();
    // Joined, not waited for: the encoder is reset right after this returns.
    if (q->thread.joinable())
        q->thread.join();
    empty_queue(q);
}

bool send_queue_push(SendQueue* q, const int32_t* frame, int count)
{
    if (!q || !frame || count <= 0 || count > kSendQueueSlotSamples || !q->alive.load(std::memory_order_acquire))
        return false;
    const int w = q->write.load(std::memory_order_relaxed);
    const int next = (w + 1) % kSendQueueSlots;
    // Equal indices mean empty, so one slot stays free and at most 15 frames wait: with read at 0
    // and write at 15, next is 0 and the new frame is dropped.
    if (next == q->read.load(std::memory_order_acquire)) {
        q->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::memcpy(q->buffers[w].get(), frame, size_t(count) * 4);
    q->counts[w] = count;
    q->write.store(next, std::memory_order_release);
    return true;
}

void send_queue_wake(SendQueue* q)
{
    if (q)
        q->bell.ring();
}
