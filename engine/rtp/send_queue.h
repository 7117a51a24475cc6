#pragma once
// The send queue between the audio input thread and the sender thread: 16 frame slots filled
// by the audio thread and drained by a thread of its own into the encoder, so that capture
// never waits for an encoder. The block codecs and the keep-alive stream need no thread; their
// frames are encoded in place on the caller's thread.
//
// Threads: start and stop on the controller thread; push on the audio input thread (single
// producer); the sender thread is the single consumer. Indices are atomic: the producer
// publishes a slot before advancing the write index, the consumer reads the write index
// before the slot. The producer rings the thread's doorbell after each device block that queued
// frames, so a frame is encoded as soon as it is complete rather than at the next tick of a
// timer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/util.h"

struct RtpSender;
struct initlive;

constexpr int kSendQueueSlots = 16;
constexpr int kSendQueueSlotSamples = 16384; // [samples] one frame, all channels
// [ms] the longest the thread sleeps without a ring; only a safety net, frames ring it.
constexpr int kSendQueueIdleWaitMs = 200;

struct SendQueue {
    std::unique_ptr<int32_t[]> buffers[kSendQueueSlots];
    int32_t counts[kSendQueueSlots] = {}; // [samples] in each slot
    std::atomic<int32_t> read { 0 };
    std::atomic<int32_t> write { 0 };
    std::atomic<int32_t> idle_wait_ms { kSendQueueIdleWaitMs }; // [ms]
    Doorbell bell; // rung for every queued frame and for the stop
    std::atomic<RtpSender*> sender { nullptr };
    std::thread thread;
    std::atomic<bool> alive { false };
    std::atomic<uint32_t> dropped { 0 }; // frames that found the queue full
    std::atomic<uint32_t> encoded { 0 }; // frames the thread handed to the encoder
    std::atomic<uint32_t> wakeups { 0 }; // times the thread woke from its wait
};

// Null when the buffers cannot be allocated.
SendQueue* send_queue_create();
// Stops the thread, then frees the queue.
void send_queue_free(SendQueue* q);
// Binds the sender and chooses the mode by the record's CodecId: true when frames go through
// the sender thread, false when they are to be encoded in place (block codecs, keep-alive, or
// no thread could be started).
bool sender_thread_start(SendQueue* q, RtpSender* s, initlive* rec);
// Returns once the thread has ended and no longer touches the sender.
void sender_thread_stop(SendQueue* q);
// Audio input thread: copies one frame of count samples into the next slot. false when the
// queue is not running, the frame is too large, or the queue is full (the frame is dropped
// and counted: the frames already waiting stay intact).
bool send_queue_push(SendQueue* q, const int32_t* frame, int count);
// Audio input thread, after the frames of one device block are pushed: wakes the thread for
// them, one system call at most however many frames the block completed.
void send_queue_wake(SendQueue* q);
