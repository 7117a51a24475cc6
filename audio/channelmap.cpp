/*
 * Copies samples between a wide interleaved stream and a block of selected channels, frame by
 * frame. Samples are moved as plain bytes of sampleBytes each, so the format does not matter.
 */
#include "audio/channelmap.h"

#include <cstring>

namespace brenva
{

bool channel_indexes_valid(const int* index, int n, int streamChannels)
{
    for (int i = 0; i < n; ++i)
        if (index[i] < 0 || index[i] >= streamChannels)
            return false;
    return true;
}

void select_channels(
    const void* stream, int streamChannels, int sampleBytes, int frames, const int* index, int n, void* out)
{
    const auto* s = static_cast<const uint8_t*>(stream);
    auto* o = static_cast<uint8_t*>(out);
    const size_t inFrame = static_cast<size_t>(streamChannels) * sampleBytes;
    for (int f = 0; f < frames; ++f, s += inFrame) {
        // The output advances even for an invalid index, which keeps the later channels in place.
        // With indexes 2 and 0 on 16-bit samples, bytes 4 and 0 of the frame are read.
        for (int i = 0; i < n; ++i, o += sampleBytes) {
            const int c = index[i];
            if (c >= 0 && c < streamChannels)
                std::memcpy(o, s + static_cast<size_t>(c) * sampleBytes, static_cast<size_t>(sampleBytes));
            else
                std::memset(o, 0, static_cast<size_t>(sampleBytes));
        }
    }
}

void spread_channels(
    const void* block, int n, int sampleBytes, int frames, const int* index, int streamChannels, void* stream)
{
    const auto* b = static_cast<const uint8_t*>(block);
    auto* s = static_cast<uint8_t*>(stream);
    const size_t outFrame = static_cast<size_t>(streamChannels) * sampleBytes;
    for (int f = 0; f < frames; ++f, s += outFrame) {
        // The block advances past skipped channels too. When two entries name the same stream
        // channel, the later one wins.
        for (int i = 0; i < n; ++i, b += sampleBytes) {
            const int c = index[i];
            if (c >= 0 && c < streamChannels)
                std::memcpy(s + static_cast<size_t>(c) * sampleBytes, b, static_cast<size_t>(sampleBytes));
        }
    }
}

} // namespace brenva
