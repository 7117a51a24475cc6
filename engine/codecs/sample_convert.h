#pragma once
// Sample-format helpers shared by the codecs. The engine carries audio as 32-bit signed
// left-justified samples (full scale at 2^31).

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Rounds a 32-bit sample to 16 bits. Computed in 64 bits: near positive full scale the plain
// (s + 0x8000) >> 16 would wrap to the negative end.
constexpr int32_t round_to_16(int32_t s)
{
    const int64_t v = (static_cast<int64_t>(s) + 0x8000) >> 16;
    return v > 32767 ? 32767 : static_cast<int32_t>(v);
}

constexpr int32_t clamp_to(int64_t v, int64_t lo, int64_t hi)
{
    return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

constexpr int16_t saturate_16(int64_t v)
{
    return static_cast<int16_t>(clamp_to(v, -32768, 32767));
}

// 16-bit samples to left-justified 32-bit ones, eight at a time: each sample goes above 16 zero
// bits, which is one interleave of the vector with zeros (the compiler's own vector code
// sign-extends first, only to shift the sign out again).
inline void widen_16(const int16_t* __restrict in, int32_t* __restrict out, int count)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(zero, v));
    }
#else
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            out[i + k] = static_cast<int32_t>(static_cast<uint32_t>(in[i + k]) << 16);
#endif
    for (; i < count; ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << 16);
}
