#pragma once
// JACK carries floats in [-1, 1); the host works on 32-bit integer samples (left-justified,
// the driver sample type 18). Real-time safe.

#include <cmath>
#include <cstdint>

namespace brenva
{

inline int32_t jack_float_to_int32(float x)
{
    double v = static_cast<double>(x) * 2147483648.0;
    if (!(v == v))
        return 0; // NaN
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(std::lrint(v));
}

inline float jack_int32_to_float(int32_t x)
{
    return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0));
}

inline void jack_floats_to_int32(const float* src, int32_t* dst, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i)
        dst[i] = jack_float_to_int32(src[i]);
}

inline void jack_int32_to_floats(const int32_t* src, float* dst, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i)
        dst[i] = jack_int32_to_float(src[i]);
}

} // namespace brenva
