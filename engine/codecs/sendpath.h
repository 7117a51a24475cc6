#pragma once
// The engine's small signal blocks: the send-path processing of captured audio (DC blocking,
// cross-talk high-pass sections, send gain, clip detection, peak limiter) and the gain-and-mix
// operations of the input and output paths, all with the same soft limiter. Samples are 32-bit
// left-justified; processing runs at 24 bits (value >> 8) in 64-bit intermediates and every
// result saturates, so no gain or offset can wrap a sample.
//
// Set-up (biquad_design, send_path_set_gains) runs on the controller thread while the audio
// thread processes; the values it hands over are atomic words, and the states the audio thread
// owns are cleared by the audio thread itself at its next block.

#include <atomic>
#include <cstdint>

// The record the controller passes to livelib_set_xtalk_compensation.
struct XtalkSettings {
    uint16_t frequency[3]; // [Hz]
    int16_t gain[3]; // [dB * 10]; read only by section types without audio effect
    uint16_t q[3]; // [* 10]; likewise
    int32_t type[3]; // 10 = state-variable high-pass; any other value has no audio effect
    int32_t gain_offset; // [dB]
    uint8_t on;
    uint8_t processing;
};

constexpr int kSendPathSections = 3;
constexpr int kSendPathChannels = 8;
constexpr int32_t kSendGainUnity = 1024; // send gains: 1024 = 0 dB
constexpr int32_t kClipLevel = 0x72FF0000; // a sample above this magnitude counts as clipped

struct SendPath {
    // Controller writes, audio thread reads.
    std::atomic<uint8_t> on { 0 };
    std::atomic<uint8_t> processing { 0 };
    std::atomic<int32_t> type[kSendPathSections] = {};
    std::atomic<int32_t> damping[kSendPathSections] = {}; // Q28
    std::atomic<int32_t> frequency[kSendPathSections] = {}; // Q28
    std::atomic<int32_t> gain_left { kSendGainUnity };
    std::atomic<int32_t> gain_right { kSendGainUnity };
    std::atomic<int32_t> device_rate { 48000 }; // [Hz]: the clip hold lasts one second
    std::atomic<uint32_t> reset_request { 0 }; // bumped by the set-up
    double gain_offset_db = 0; // controller only
    double gain_db[2] = { 0, 0 }; // controller only: last gains set

    // Audio thread only.
    uint32_t reset_seen = 0;
    int64_t band[kSendPathSections][2] = {};
    int64_t low[kSendPathSections][2] = {};
    int64_t dc[kSendPathChannels] = {};
    int32_t envelope[kSendPathChannels] = {};

    // Audio thread writes, controller reads (meters).
    std::atomic<int32_t> clip_hold[kSendPathChannels] = {}; // [samples]
};

// Builds the limiter table once; any thread.
const uint32_t* limiter_table();

// Sets up the cross-talk sections and the send gains. A null record switches the cross-talk
// processing off (as the all-zero record does). Clears the sections, DC blockers and limiter
// envelopes (at the audio thread's next block).
void biquad_design(SendPath& p, const XtalkSettings* settings, double left_db, double right_db, int device_rate);

// Send gains [dB]: -60 or less mutes; otherwise 10^((dB + offset) / 20) * 1024, the offset being
// the cross-talk gain offset while cross-talk compensation is on.
void send_path_set_gains(SendPath& p, double left_db, double right_db);
int32_t send_gain_value(double db, double offset_db);

// Processes one captured block (frames x channels) from in to out (in == out allowed).
void send_path_process(SendPath& p, const int32_t* in, int32_t* out, int frames, int channels);

// The soft limiter on one value at 24-bit scale: holds peaks near 0x780000.
int64_t limit_sample(int64_t v, int32_t& envelope);

// Gain-and-mix operations of the input and output paths. Gains are Q24 (2^24 = unity), taken
// as (sample * gain) >> 32 into the 24-bit scale. Each call site keeps its own envelope.
// out = A * ga + B * gb (either source may be null), n samples.
void mix_two(const int32_t* a, int32_t ga, const int32_t* b, int32_t gb, int32_t* out, int n, int32_t& envelope);
// out = (A >> 8) + (B >> 8), n samples.
void add_two(const int32_t* a, const int32_t* b, int32_t* out, int n, int32_t& envelope);
// Interleaved stereo, n frames: left and right gains, one envelope for both channels.
void stereo_gain(const int32_t* in, int32_t gl, int32_t gr, int32_t* out, int n, int32_t& envelope);
// Interleaved stereo sum of two sources with left and right gains each, n frames.
void stereo_mix(const int32_t* a, int32_t al, int32_t ar, const int32_t* b, int32_t bl, int32_t br, int32_t* out, int n,
    int32_t& envelope);
// Mono, n samples.
void mono_gain(const int32_t* in, int32_t g, int32_t* out, int n, int32_t& envelope);
// Expands a mono block of n frames in place to channels (the buffer holds n * channels), then
// limits every sample.
void expand_channels(int32_t* block, int n, int channels, int32_t& envelope);
