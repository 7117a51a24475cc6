/*
 * Builds the initial cross-talk record and lets the mutes override the send and output levels
 * asked for.
 */
#include "controller/gainstate.h"

#include <cstring>

GainState::GainState()
{
    // Sections at 80 and 100 Hz, Q 0.1 and 6, processing flag on.
    const uint16_t words[20] = { 80, 0, 100, 0, 0, 205, 1, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0 };
    // The words follow the record's memory layout, padding included: word 18 is 256, which on a
    // little-endian machine gives on = 0 and processing = 1.
    static_assert(sizeof words == sizeof xtalk);
    std::memcpy(&xtalk, words, sizeof words);
}

double GainState::sendDb(double send, bool heldByMuting, bool mixerApplies) const
{
    if (heldByMuting || micMuted)
        return kMutedDb;
    return mixerApplies ? 0.0 : send;
}

double GainState::outputDb(double level, bool returnMute) const
{
    return returnMute || outputMuting ? kMutedDb : level;
}
