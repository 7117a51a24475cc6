#pragma once
// Sample conversions between the device formats and the engine's 32-bit left-justified
// samples. Pure functions, real-time safe: no allocation, no lock, no log.

#include <cstdint>

namespace brenva
{

// The engine's input: bits 24 (3 bytes little-endian), 16, or anything else for 32-bit.
// Converts bytes of src into dst and returns the number of samples written, or -1 when the
// block needs more than capacity samples (nothing is written then).
int convert_input_block(const void* src, int bytes, int bits, int32_t* dst, int capacity);

// Packs a 32-bit block in place of the device's width: 24 gives the upper three bytes of each
// sample (least significant first), 16 the upper 16 bits (arithmetic shift), anything else
// copies. bytes is the size of the device block; returns the samples packed.
int pack_output_block(const int32_t* src, int bytes, int bits, void* dst);

// The mono output choice on an interleaved block: 1 silences the right, 2 the left channel of a
// two-channel block; any other choice or channel count changes nothing.
void apply_mono_output(int32_t* block, int frames, int channels, int mono);

// A 32-bit output request cut to what the output latency allows ([ms]; 0 = no cut).
int cap_output_bytes(int bytes, int channels, int rate, int latencyMs);

// The test tone that replaces the captured input: a coupled-form oscillator of a quarter of full
// scale. Type 0 off, 2 a 1 kHz tone, any other non-zero type 100 Hz.
struct ToneGenerator {
    float cosine = 0;
    float sine = 0;
    float amplitude = 0;
    float step = 0; // [rad/sample]

    void setup(int type, int rate);
    void fill(int32_t* block, int frames, int channels);
};

// Driver sample types (the numbers of the driver contract) to and from the host's 32-bit slots.
// src/dst point at one channel's buffer half; the slots are every stride-th sample of the
// interleaved block. Unknown types write nothing and return false.
bool asio_input_to_int32(long type, const void* src, int frames, int32_t* dst, int stride);
bool int32_to_asio_output(long type, const int32_t* src, int stride, int frames, void* dst);
// Bytes per sample of a driver type; previous for the type numbers that have no meaning.
int asio_sample_width(long type, int previous);

} // namespace brenva
