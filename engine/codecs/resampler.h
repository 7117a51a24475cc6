#pragma once
// Sample-rate converter: one polyphase interpolator over a long Hann-windowed sinc, for 32-bit
// left-justified samples, 1 to 8 interleaved channels. The sender converts captured audio to
// the codec rate, the receiver decoded audio to the output device rate.
//
// Set-up runs on the controller or datagram thread; conversion runs on the audio or sender
// thread that owns the state. Integer arithmetic only while converting; nothing allocates.

#include <cstdint>

constexpr int kSrcPrototypeTaps = 7681; // length of the prototype impulse response
constexpr int kSrcMaxChannels = 8;

// The prototype T: 27658 * sinc(x / 522.45) * Hann, x = -3840..3840 (T[3840] = 27658).
const int32_t* src_prototype();

struct SampleRateConverter {
    int32_t in_rate = 0; // [Hz]
    int32_t out_rate = 0; // [Hz]
    int32_t up = 0; // L: output steps per phase cycle
    int32_t down = 0; // M: phase advance per output frame
    int32_t phase = 0; // 0 <= phase < L, kept between calls
    int32_t taps = 0; // [frames] of input each output frame reads
    // Working coefficients, polyphase order: phase p's taps lie at [p * taps, (p + 1) * taps).
    // Each phase sums to unity (2^27).
    int32_t coefficients[kSrcPrototypeTaps + 2048];
};

// Prepares a converter from in_rate to out_rate [Hz]. Rates that are both multiples of 100 Hz
// step in units of 100 Hz; others (22050, 11025) use their exact ratio. false for rates the
// converter cannot take (below 1000 Hz, or an output needing more than 2048 phases); the
// converter then produces nothing.
bool src_setup(SampleRateConverter& s, int in_rate, int out_rate);
// The sender's and the receiver's set-up, with their log lines.
bool src_setup_sender(SampleRateConverter& s, int in_rate, int out_rate);
bool src_setup_receiver(SampleRateConverter& s, int in_rate, int out_rate);

// Converts interleaved frames. Reads at most available frames of in and writes at most max_out
// frames to out; stops before the filter would read past the input. Returns the input frames
// consumed (the caller presents the rest again in front of the next input); *produced gets
// the frames written.
int src_convert(
    SampleRateConverter& s, const int32_t* in, int available, int32_t* out, int max_out, int channels, int* produced);

// Input frames needed to produce n output frames from the current phase.
int src_input_needed(const SampleRateConverter& s, int n);
