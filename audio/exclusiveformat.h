#pragma once
// The best exclusive-mode PCM format of one endpoint: the widest channel count, then the
// highest rate, then the deepest samples that the endpoint accepts.

#include "platform/alsa/alsaformat.h"

#include <cstdint>
#include <optional>

namespace brenva
{

struct WaveFormat {
    int channels = 0;
    int rate = 0; // [Hz]
    int containerBits = 0; // [bits]
    int validBits = 0; // [bits]
    uint32_t channelMask = 0;
    int blockAlign = 0; // [bytes] per frame
    int avgBytesPerSec = 0; // [bytes]
};

// The speaker mask put into every format built here, by channel count.
uint32_t channelMaskFor(int channels);

// Tries channels 64 .. 1, rates 192000 .. 32000 and the sample layouts (32/32, 32/24, 24/24,
// 16/16), outermost first; the first format the endpoint takes wins. Nothing when none does.
std::optional<WaveFormat> findBestFormat(ExclusiveFormatTester& endpoint);

} // namespace brenva
