#pragma once
// The test signal every benchmark codes: two tones per channel, a little below full scale.
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int32_t> tone32(int frames, int channels)
{
    std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(i) * channels + c]
                = static_cast<int32_t>((0.4 * std::sin(i * 0.131 * (c + 1)) + 0.1 * std::sin(i * 1.7)) * 2147483647.0);
    return v;
}

// Where the sender's packets go when nobody looks at them.
inline void drop_packet(const uint8_t*, int)
{
}
