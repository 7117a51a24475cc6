#pragma once
// State of the engine's audio entry points that the engine record does not carry: the work
// buffer of the input side, the tone mailbox and the two tone generators, the output side's
// limiter envelopes. Made once with the engine; the device threads only use it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/rtp/receiver_types.h"

// Largest part of a device block processed in one pass [frames]; longer blocks are taken in
// parts, so no block outgrows the rings and the monitor and decoded-ring corrections stay
// meaningful at high device rates.
constexpr int kAudioChunkFrames = 4096;
// Latency marks are held below a quarter of the ring [frames].
constexpr int kAudioMaxLatencyFrames = 4096;

// One side's two oscillators.
struct ToneSide {
    int32_t count = 0; // [frames] left to play
    int32_t on_threshold = 0; // [frames] the tone sounds while count exceeds it
    int32_t coefficient[2] = {};
    int32_t state[2][2] = {}; // x, y per oscillator
    uint32_t seen = 0; // last mailbox sequence taken
};

struct AudioState {
    std::unique_ptr<int32_t[]> work; // kRingWords: the send signal of one input block
    // Tone requests: sequence (high 32 bits), kind and key (bits 24..31 / 16..23), duration
    // [ms] (low 16). Written by the controller (DTMF) and the input side (warning beep);
    // each side takes a request once, at the start of a block.
    std::atomic<uint64_t> tone_request { 0 };
    std::atomic<uint32_t> tone_sequence { 0 };
    ToneSide send_tone; // input thread
    ToneSide output_tone; // output thread
    std::atomic<int32_t> output_tone_busy { 0 }; // [frames], for the warning beep check
    int32_t input_envelope = 0; // input thread's limiter envelope
    int32_t output_envelope = 0; // output thread's limiter envelope
    int32_t decoded_envelope = 0; // record-mode gains into the decoded ring
    std::atomic<uint32_t> frames_dropped { 0 }; // frames the send queue could not take
};

struct LiveEngine;
// Null when memory runs out.
AudioState* audio_state_create();
void audio_state_free(AudioState* a);

// When the output pull thread looks next, besides the packets that ring it: at the device's
// next call (the call rings it) and at the latest after sleep_us.
struct PullLook {
    int64_t sleep_us;
    bool at_call;
    bool operator==(const PullLook&) const = default;
};

// The output pull thread: keeps the output queue fed from the jitter buffer, asking for a block
// to be concealed when the queue holds less than the output side takes at once and a little
// more. Returns when the jitter buffer wants the next look.
PullLook engine_feed_output(LiveEngine* e);
// How many frames missing packets must be concealed for now (0: none yet): the device's next call
// is near and the output queue holds less than it takes, by that many. A sender on a long device
// period sends in bursts; a packet missing just after our call may still come before the next
// one. since_call_us < 0: the device's timing is not known yet, and blocks are due whenever the
// queue is short of a period and 3 ms.
int output_frames_due(int queued_frames, int device_frames, int rate, int64_t since_call_us);
// How long until the device takes the first frame after the queued ones [us]; -1 unknown.
int64_t output_held_us(int queued_frames, int device_frames, int rate, int64_t since_call_us);
// The same with the device's period and how much of that call's period is queued already.
OutputTiming output_timing(int queued_frames, int device_frames, int rate, int64_t since_call_us);

// [us] the output pull thread sleeps when nothing comes sooner, and while the device is not
// calling: packets, the device's first call and the controller ring it awake.
constexpr int64_t kPullIdleUs = 1000000;
// [us] a block is due this long before the device takes it: the pull thread may wake late
// under load.
constexpr int64_t kPullLeadUs = 4000;
// The next look after one that left queued_frames in the output queue, with want from the jitter
// buffer: at each of the device's calls while it starts or plays, and on a period longer than the
// lead also where a block for the next call is due; never by time while the device is quiet.
PullLook pull_next_look(FeedLook want, int queued_frames, int device_frames, int rate, int64_t since_call_us);

// Whether a packet rings the output pull thread. Not while the thread waits for the device's
// next call (waits_for_call) and what is queued serves that call: the look after it decodes the
// packet in time for the call after, behind the queued frames, so it plays no later. While the
// device's timing is unknown or it stopped calling, every packet rings.
bool packet_rings_pull(bool waits_for_call, int queued_frames, int device_frames, int rate, int64_t since_call_us);
// The same for an engine now (datagram thread).
bool engine_packet_rings_pull(LiveEngine* e);

// Level scale of a meter value (0 loudest .. 79 silent).
int meter_level(int32_t value);
// Q16 oscillator coefficient of a frequency [Hz] at a rate [Hz].
int32_t tone_coefficient(int frequency, int rate);
