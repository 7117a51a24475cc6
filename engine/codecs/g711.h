#pragma once
// G.711 A-law and u-law at 8 kHz with the engine's 48 kHz front end: the encoder decimates
// 32-bit left-justified 48 kHz mono samples by 6, the decoder returns 8 kHz samples in the
// same 32-bit format. Companding is that of the ITU-T G.191 reference (negative values
// enter as their one's complement).
//
// Threads: an encoder state belongs to one sender (sender thread or file converter); the
// decoder keeps no state and may be called from any thread.

#include <cstdint>

#include "engine/codecs/decimator.h"

// A new encoder filter state (position 0, ring zeroed); free it with fir_state_free.
DecimatorState* g711_encoder_new();

// Encodes count 48 kHz samples in place: returns count / 6 codes written as bytes at the start
// of the same buffer (trailing samples are dropped). ulaw 1 selects u-law, 0 A-law.
// -1 when the buffer or state is missing.
int g711_encode(int ulaw, int32_t* samples, int count, DecimatorState* state);

// Expands count codes into 8 kHz samples (16-bit value << 16); at most out_capacity samples
// are written. Returns the samples written. ulaw 0 selects A-law, any other value u-law.
int g711_decode(int32_t* out, int out_capacity, const uint8_t* codes, int count, int ulaw);

// One 16-bit linear sample to a code and back, as G.191 does.
uint8_t g711_linear_to_alaw(int32_t v);
uint8_t g711_linear_to_ulaw(int32_t v);
int16_t g711_alaw_to_linear(uint8_t code);
int16_t g711_ulaw_to_linear(uint8_t code);
