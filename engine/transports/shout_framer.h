#pragma once
// Cuts the byte stream a source client sends into ADTS and MPEG audio frames, so that the
// stream's play time is known however the bytes are split between calls. Plain C++.

#include <cstddef>
#include <cstdint>

struct ShoutFramer {
    int owed = 0; // [bytes] still owed to the current frame
    uint8_t carry[7] = {}; // start of a header cut by the end of the last call
    int carry_count = 0; // [bytes]
    int samples = 0; // [samples] per frame of the last header
    int rate = 0; // [Hz] of the last header
    uint64_t frames = 0; // [frames] whole frames seen
    uint64_t clock_us = 0; // [us] play time of the whole frames
    uint64_t clock_rest = 0; // remainder of clock_us in [samples * 1e6 mod rate] units
};

// Header at p (at least 6 bytes readable): frame length [bytes], samples per frame and rate
// [Hz] as the stream clock counts them. Returns false when p holds no usable header.
// ADTS below 32000 Hz is counted as 2048 samples at twice the rate (implicit SBR).
bool shout_frame_header(const uint8_t* p, int* length, int* samples, int* rate);

void shout_framer_reset(ShoutFramer* framer);

// Counts the frames in the next piece of the stream.
void shout_framer_feed(ShoutFramer* framer, const uint8_t* data, size_t length);
