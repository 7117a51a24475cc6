#pragma once
// G.722 at 64 kbit/s (mode 1: 6 bits lower band, 2 bits upper band per octet) with the
// engine's 48 kHz front end: the encoder decimates 32-bit left-justified 48 kHz mono samples by
// 3 and hands the 16 kHz signal to spandsp's coder; the decoder has spandsp rebuild the two
// sub-bands and returns 16 kHz samples in the same 32-bit format.
//
// Each encoder and decoder has its own state, so several streams (a connection beside a file
// converter) can code at once. Threads: one owner per state (the sender thread or the file
// converter for an encoder; the receiver under its decoder lock for a decoder).

#include <cstdint>

#include "engine/codecs/decimator.h"

// A new encoder: filter history zeroed, band state reset. Free it with fir_state_free.
DecimatorState* g722_encoder_new();

// Encodes count 48 kHz samples in place: returns count / 6 octets written at the start of the
// same buffer. count should be a multiple of 6; trailing samples are dropped. -1 when the
// buffer or state is missing or is not a G.722 state.
int g722_encode(int32_t* samples, int count, DecimatorState* state);

struct G722Decoder;
G722Decoder* g722_decoder_new();
void g722_decoder_free(G722Decoder* decoder);
// Back to the standard's reset values (called when a G.722 stream starts).
void g722_decoder_reset(G722Decoder* decoder);

// Decodes count octets into 16 kHz samples (two per octet); decodes only as many octets as
// out_capacity samples hold. Returns the samples written; 0 for 0 octets. Past full scale the
// output is limited, never wrapped.
int g722_decode(G722Decoder* decoder, int32_t* out, int out_capacity, const uint8_t* octets, int count);
