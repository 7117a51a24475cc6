#pragma once
// What the receiver hands out: the decoded blocks of its pool and its statistics. The engine
// object passes both on; they belong to the receiver, so the receiver does not need the
// engine's headers.

#include <atomic>
#include <cstdint>

// One decoded block of the receiver's pool. The output side copies its samples and then clears
// ready, which gives the block back to the receiver.
struct DecodedBlock {
    std::atomic<int32_t> ready { 0 };
    int32_t* samples = nullptr; // interleaved, output device channels
    int32_t frames = 0; // [frames]
};

// When the jitter buffer next wants the thread that feeds the output side to look, besides the
// packets that ring it: only at a packet (nothing else can move it on), at the output side's next
// call (a start waits for the device's periods to pass), or just before the output side runs
// short (a block is needed then, and a missing packet's turn passes).
enum class FeedLook : uint8_t { OnPacket, AtCall, BeforeShort };

// The output side's timing at a step. Its device takes whole periods at its calls: a block goes
// with the call that takes its first frame, not when that frame plays.
struct OutputTiming {
    int64_t held_us = -1; // [us] until the call that takes the first frame after those held; -1 unknown
    int64_t period_us = 0; // [us] between calls; 0 unknown
    int64_t phase_us = 0; // [us] of that call's frames already held
};

struct ReceiverStatistics {
    int32_t peer_status[2]; // the two 16-bit words of the peer's status extension
    int32_t peak_jitter_us; // [us]
    int32_t sequence_errors;
    int32_t total_latency_ms; // [ms]
    int32_t copies; // further copies of the last watched packet
    int32_t packets_per_second;
    int32_t buffered; // filled packet slots plus queued decoded blocks
    int32_t missing; // packets missing at playout
    int32_t fixed_latency_ms; // [ms]
    int32_t dynamic_latency_us; // [us]
    int32_t peer_value; // the single byte the peer last reported
};
