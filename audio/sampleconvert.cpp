/*
 * Moves samples between packed device layouts and 32-bit slots in which the signal fills the top
 * bits, so that 16, 24 and 32-bit sources share one scale. The block functions treat a whole
 * interleaved buffer of one width; the two driver functions treat one channel and step through the
 * interleaved block by a stride. Muting, the latency cut and the test tone use the 32-bit form.
 * Only the tone generator keeps state between calls.
 */
#include "audio/sampleconvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brenva
{

namespace
{

// The bytes are joined as unsigned values, so a set top bit can move into the sign position
// without signed overflow. Absent low bytes are passed as 0: 0x12, 0x34, 0x56, 0 give 0x12345600.
inline int32_t fromBytes(uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0)
{
    return static_cast<int32_t>((b3 << 24) | (b2 << 16) | (b1 << 8) | b0);
}

} // namespace

// Bytes that do not fill a whole sample are dropped: 7 bytes at 24 bits give 2 samples.
int convert_input_block(const void* src, int bytes, int bits, int32_t* dst, int capacity)
{
    if (bytes <= 0 || !src)
        return 0;
    const auto* p = static_cast<const uint8_t*>(src);
    if (bits == 24) {
        int samples = bytes / 3;
        if (samples > capacity)
            return -1;
        for (int i = 0; i < samples; ++i, p += 3)
            dst[i] = fromBytes(p[2], p[1], p[0], 0);
        return samples;
    }
    if (bits == 16) {
        int samples = bytes / 2;
        if (samples > capacity)
            return -1;
        for (int i = 0; i < samples; ++i, p += 2)
            dst[i] = fromBytes(p[1], p[0], 0, 0); // sign-extended and shifted by 16
        return samples;
    }
    int samples = bytes / 4;
    if (samples > capacity)
        return -1;
    std::memcpy(dst, src, static_cast<size_t>(samples) * 4);
    return samples;
}

// The caller must supply at least as many source samples as fit into bytes. A remainder smaller
// than one sample is left unwritten in dst.
int pack_output_block(const int32_t* src, int bytes, int bits, void* dst)
{
    if (bytes <= 0)
        return 0;
    if (bits == 24) {
        int samples = bytes / 3;
        auto* p = static_cast<uint8_t*>(dst);
        // Each sample is loaded before its three bytes are written, and writing at 3i never
        // overtakes reading at 4i, so this loop also works when dst is the source block.
        for (int i = 0; i < samples; ++i) {
            auto s = static_cast<uint32_t>(src[i]);
            *p++ = static_cast<uint8_t>(s >> 8);
            *p++ = static_cast<uint8_t>(s >> 16);
            *p++ = static_cast<uint8_t>(s >> 24);
        }
        return samples;
    }
    // The shift rounds downward, unlike driver type 16 below: 0x00018000 gives 1 here and 2 there.
    if (bits == 16) {
        int samples = bytes / 2;
        auto* p = static_cast<int16_t*>(dst);
        for (int i = 0; i < samples; ++i)
            p[i] = static_cast<int16_t>(src[i] >> 16);
        return samples;
    }
    int samples = bytes / 4;
    if (static_cast<const void*>(src) != dst)
        std::memmove(dst, src, static_cast<size_t>(samples) * 4);
    return samples;
}

void apply_mono_output(int32_t* block, int frames, int channels, int mono)
{
    if (channels != 2 || (mono != 1 && mono != 2))
        return;
    // This is the offset inside a frame of the channel to clear.
    const int silent = mono == 1 ? 1 : 0;
    for (int f = 0; f < frames; ++f)
        block[f * 2 + silent] = 0;
}

int cap_output_bytes(int bytes, int channels, int rate, int latencyMs)
{
    if (latencyMs == 0)
        return bytes;
    // Two channels at 48000 Hz and 10 ms allow 3840 bytes, so a request for 8192 is cut to 3840.
    // The product is formed in 64 bits because its factors could exceed 32 bits before the
    // division.
    int64_t allowed = int64_t(channels) * rate * latencyMs * 4 / 1000;
    return static_cast<int>(std::min<int64_t>(bytes, std::max<int64_t>(allowed, 0)));
}

void ToneGenerator::setup(int type, int rate)
{
    amplitude = 536870912.0f; // 2^29: a quarter of full scale
    cosine = 0;
    sine = 0;
    const double f = type == 2 ? 1000.0 : 100.0;
    // At 48000 Hz the 1 kHz tone advances about 0.131 rad per frame. A rate of 0 or less counts as
    // 48000, which avoids dividing by zero.
    step = static_cast<float>(f * 2.0 * M_PI / (rate > 0 ? rate : 48000));
}

void ToneGenerator::fill(int32_t* block, int frames, int channels)
{
    for (int f = 0; f < frames; ++f) {
        // The pair circles the point (0, amplitude): cosine swings around 0 and sine around
        // amplitude. Starting both at 0 makes the tone begin at silence without a click. The
        // second line must use the cosine just updated; with the old value the swing would grow
        // from frame to frame.
        cosine = cosine + step * (amplitude - sine);
        sine = sine + step * cosine;
        const auto v = static_cast<int32_t>(cosine); // toward zero
        for (int c = 0; c < channels; ++c)
            block[f * channels + c] = v;
    }
}

bool asio_input_to_int32(long type, const void* src, int frames, int32_t* dst, int stride)
{
    const auto* p = static_cast<const uint8_t*>(src);
    switch (type) {
    case 0: // 16-bit big-endian
        for (int i = 0; i < frames; ++i, p += 2)
            dst[i * stride] = fromBytes(p[0], p[1], 0, 0);
        return true;
    case 1: // 24-bit big-endian
        for (int i = 0; i < frames; ++i, p += 3)
            dst[i * stride] = fromBytes(p[0], p[1], p[2], 0);
        return true;
    case 2: // 32-bit big-endian
        for (int i = 0; i < frames; ++i, p += 4)
            dst[i * stride] = fromBytes(p[0], p[1], p[2], p[3]);
        return true;
    case 16: // 16-bit little-endian
        for (int i = 0; i < frames; ++i, p += 2)
            dst[i * stride] = fromBytes(p[1], p[0], 0, 0);
        return true;
    case 17: // 24-bit little-endian
        for (int i = 0; i < frames; ++i, p += 3)
            dst[i * stride] = fromBytes(p[2], p[1], p[0], 0);
        return true;
    case 18: // 32-bit little-endian
        for (int i = 0; i < frames; ++i, p += 4)
            dst[i * stride] = fromBytes(p[3], p[2], p[1], p[0]);
        return true;
    // The left shift pushes out the unused top byte, so its content does not matter: bytes 56 34
    // 12 00 become 0x12345600.
    case 27: // 24 bits right-justified in 32
        for (int i = 0; i < frames; ++i, p += 4)
            dst[i * stride] = static_cast<int32_t>(static_cast<uint32_t>(fromBytes(p[3], p[2], p[1], p[0])) << 8);
        return true;
    default:
        return false;
    }
}

// Only type 16 rounds; the other narrowing types cut off the low bits.
bool int32_to_asio_output(long type, const int32_t* src, int stride, int frames, void* dst)
{
    auto* p = static_cast<uint8_t*>(dst);
    switch (type) {
    case 0:
        for (int i = 0; i < frames; ++i) {
            auto s = static_cast<uint32_t>(src[i * stride]);
            *p++ = static_cast<uint8_t>(s >> 24);
            *p++ = static_cast<uint8_t>(s >> 16);
        }
        return true;
    case 1:
        for (int i = 0; i < frames; ++i) {
            auto s = static_cast<uint32_t>(src[i * stride]);
            *p++ = static_cast<uint8_t>(s >> 24);
            *p++ = static_cast<uint8_t>(s >> 16);
            *p++ = static_cast<uint8_t>(s >> 8);
        }
        return true;
    case 2:
        for (int i = 0; i < frames; ++i) {
            auto s = static_cast<uint32_t>(src[i * stride]);
            *p++ = static_cast<uint8_t>(s >> 24);
            *p++ = static_cast<uint8_t>(s >> 16);
            *p++ = static_cast<uint8_t>(s >> 8);
            *p++ = static_cast<uint8_t>(s);
        }
        return true;
    case 16:
        for (int i = 0; i < frames; ++i) {
            // Rounded in 64 bits so that the top of the range saturates instead of wrapping.
            int64_t v = (int64_t(src[i * stride]) + 32768) >> 16;
            // The largest input, 2147483647, reaches 32768 here and is clamped to 32767; narrowing
            // it directly would turn full positive into full negative.
            auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)));
            *p++ = static_cast<uint8_t>(s);
            *p++ = static_cast<uint8_t>(s >> 8);
        }
        return true;
    case 17:
        for (int i = 0; i < frames; ++i) {
            auto s = static_cast<uint32_t>(src[i * stride]);
            *p++ = static_cast<uint8_t>(s >> 8);
            *p++ = static_cast<uint8_t>(s >> 16);
            *p++ = static_cast<uint8_t>(s >> 24);
        }
        return true;
    case 18:
    case 27:
        // For type 27 the signed shift repeats the sign in the top byte: -256 becomes -1, written
        // as FF FF FF FF.
        for (int i = 0; i < frames; ++i) {
            int32_t v = src[i * stride];
            auto s = static_cast<uint32_t>(type == 27 ? (v >> 8) : v);
            *p++ = static_cast<uint8_t>(s);
            *p++ = static_cast<uint8_t>(s >> 8);
            *p++ = static_cast<uint8_t>(s >> 16);
            *p++ = static_cast<uint8_t>(s >> 24);
        }
        return true;
    default:
        return false;
    }
}

// A width does not imply a conversion: types 4 and 20 have 8 bytes here, yet both converters
// refuse them.
int asio_sample_width(long type, int previous)
{
    switch (type) {
    case 0:
    case 16:
        return 2;
    case 1:
    case 17:
        return 3;
    case 4:
    case 20:
        return 8;
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
    case 14:
    case 15:
    case 21:
    case 22:
    case 23:
        return previous;
    // Types 2, 18 and 27 end here, as does any number not listed.
    default:
        return 4;
    }
}

} // namespace brenva
