#pragma once
// Picking the selected channels out of a wider device stream, and spreading a block of the
// selected channels back into one. Indexes come from the settings and are checked here: an
// index outside the stream reads silence and writes nothing. Real-time safe.

#include <cstdint>

namespace brenva
{

// True when every index names a channel of the stream.
bool channel_indexes_valid(const int* index, int n, int streamChannels);

// out: n interleaved channels; channel i of frame f = stream channel index[i] of frame f.
void select_channels(
    const void* stream, int streamChannels, int sampleBytes, int frames, const int* index, int n, void* out);

// The reverse: channel i of block goes to stream channel index[i]; unnamed stream channels keep
// their content.
void spread_channels(
    const void* block, int n, int sampleBytes, int frames, const int* index, int streamChannels, void* stream);

} // namespace brenva
