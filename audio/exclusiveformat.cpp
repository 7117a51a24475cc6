/*
 * Searches for a format the endpoint accepts by trying fixed lists from the largest values down,
 * and fills in the derived fields of the first match.
 */
#include "audio/exclusiveformat.h"

#include "logging/log.h"

namespace brenva
{

uint32_t channelMaskFor(int channels)
{
    switch (channels) {
    case 0:
        return 0;
    case 1:
        return 4;
    case 2:
        return 3;
    case 3:
        return 11;
    case 4:
        return 263;
    case 5:
        return 1543;
    case 6:
        return 63;
    case 7:
        return 1591;
    case 8:
        return 255;
    case 9:
        return 1855;
    default:
        if (channels < 0)
            return 0;
        // Sets one bit per channel, so 10 channels give 1023. From 32 on the full mask is
        // returned, because shifting a 32-bit value by 32 is undefined.
        return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

std::optional<WaveFormat> findBestFormat(ExclusiveFormatTester& endpoint)
{
    static const int kChannels[] = { 64, 48, 32, 24, 16, 8, 6, 4, 2, 1 };
    static const int kRates[] = { 192000, 96000, 48000, 44100, 32000 };
    static const int kLayouts[][2] = { { 32, 32 }, { 32, 24 }, { 24, 24 }, { 16, 16 } };
    // Channels are the outer loop, so 8 channels at 32000 Hz win over 6 at 192000 Hz.
    for (int ch : kChannels)
        for (int rate : kRates)
            for (const auto& layout : kLayouts) {
                if (!endpoint.supports(PcmFormat { ch, rate, layout[0], layout[1] }))
                    continue;
                WaveFormat f;
                f.channels = ch;
                f.rate = rate;
                f.containerBits = layout[0];
                f.validBits = layout[1];
                f.channelMask = channelMaskFor(ch);
                // The container counts, not the valid bits: two channels of 24 bits in 32 take 8
                // bytes per frame.
                f.blockAlign = ch * layout[0] / 8;
                f.avgBytesPerSec = f.blockAlign * rate;
                return f;
            }
    log_printf(2, "No format found");
    return std::nullopt;
}

} // namespace brenva
