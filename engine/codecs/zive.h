#pragma once
// ZIVE: the engine's own low-delay block codec. An adaptive 4-bit (5-bit for ZIVE-s) difference
// coder on blocks of 32 samples (96 for ZIVE-s) with a per-block switchable pre-emphasis,
// error feedback in the encoder and de-emphasis with a mild smoothing filter in the decoder.
//
// Formats: 16-bit mono (21-byte blocks) and stereo (41), 24-bit mono (23) and stereo (45), and
// ZIVE-s (16-bit after decimating 48 kHz by 5, 96-sample blocks of 64 bytes).
//
// Each handle carries one stream's running state from its first block on, so every stream has
// its own handles. Threads: an encoder belongs to the thread that encodes the stream (audio
// input thread or file converter), a decoder to the receiver under its decoder lock.

#include <cstddef>
#include <cstdint>

struct ZiveEncoder;
struct ZiveDecoder;

// channels 1 or 2, bits 16 or 24; null for other values.
ZiveEncoder* zive_encoder_new(int channels, int bits);
ZiveEncoder* zive_s_encoder_new();
void zive_encoder_free(ZiveEncoder* encoder);

ZiveDecoder* zive_decoder_new(int channels, int bits);
ZiveDecoder* zive_s_decoder_new();
void zive_decoder_free(ZiveDecoder* decoder);

// Frees every handle of a set and leaves each null (the senders and receivers keep one per
// channel group).
template <typename Handle, size_t N> void zive_free_all(Handle* (&handles)[N])
{
    for (Handle*& h : handles) {
        if constexpr (requires { zive_encoder_free(h); })
            zive_encoder_free(h);
        else
            zive_decoder_free(h);
        h = nullptr;
    }
}

// Size of one block of the handle's format [bytes]; samples per channel in a block [samples].
int zive_encoder_block_bytes(const ZiveEncoder* encoder);
int zive_decoder_block_bytes(const ZiveDecoder* decoder);
int zive_decoder_block_samples(const ZiveDecoder* decoder);

// Encodes count 16-bit samples (interleaved for stereo) in place over the start of the buffer and
// returns the bytes written. A trailing part block is padded with silence when its output still
// fits in the buffer, else left out. -1 for a missing buffer or a handle of another format.
int zive_encode16(int16_t* samples, int count, ZiveEncoder* encoder);
// The same for 32-bit left-justified samples of a 24-bit handle (each taken as s >> 8).
int zive_encode24(int32_t* samples, int count, ZiveEncoder* encoder);
// ZIVE-s: decimates count 48 kHz samples by 5 and encodes blocks of 96 decimated samples.
int zive_s_encode(int32_t* samples, int count, ZiveEncoder* encoder);

// Decodes the whole blocks in length bytes, no more than out_capacity samples (in all) hold,
// and returns the samples written per channel. 16-bit formats and ZIVE-s write 16-bit values;
// the 24-bit formats write 16 times the 24-bit scale (shift left by 4 for 32-bit samples).
// 0 for a missing argument or a handle of another format.
int zive_decode16(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* decoder);
int zive_decode24(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* decoder);
int zive_s_decode(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* decoder);

// The reconstruction of the last coded block of one channel (block-size values), as the
// encoder tracked it and as the decoder rebuilt it; the two agree for the same stream.
const int64_t* zive_encoder_reconstruction(const ZiveEncoder* encoder, int channel);
const int64_t* zive_decoder_reconstruction(const ZiveDecoder* decoder, int channel);
