#pragma once
// Shortening a decoded block without a gap a listener hears: a few frames are taken out where the
// block most resembles itself that many frames later, and the two sides are crossfaded.

#include <cstdint>

// Takes up to `want` frames out of the `frames` interleaved frames of `channels` channels at
// samples, at most `cap` of them (a silent block gives up to half of itself); the frames after
// move forward. Returns the frames taken out.
int shorten_block(int32_t* samples, int frames, int channels, int want, int cap);
