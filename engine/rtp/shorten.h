#pragma once
// Shortening a decoded block without a gap a listener hears: whole periods of the sound are
// taken out where the block most resembles itself that many frames later, and the two sides are
// crossfaded, so that a tone goes on in phase at its own pitch.

#include <cstdint>

// Takes up to `want` frames out of the `frames` interleaved frames of `channels` channels at
// samples, at most `cap` of them (a silent block gives up to half of itself), played at rate
// [Hz]; the frames after move forward. Returns the frames taken out: 0 when no whole period of
// the sound fits within want and cap. any: a block with no period (noise) gives up frames all
// the same.
int shorten_block(int32_t* samples, int frames, int channels, int want, int cap, int rate, bool any = false);
