#pragma once
// What CLiveLib applies to the engine's levels beside the stored gains: the cross-talk record
// and its switch, the microphone mute and the short output muting of a switch click. GUI thread
// only; the engine copies what it is given.

#include <cstdint>

// The cross-talk settings record handed whole to the engine: three filter sections of
// frequency [Hz], gain [dB x 10] and Q [x 10], their types, a gain offset [dB] and two flags.
struct CrossTalkRecord {
    uint16_t frequency[3];
    int16_t gain[3];
    uint16_t q[3];
    int32_t type[3];
    int32_t gainOffset;
    uint8_t on;
    uint8_t processing;
};
static_assert(sizeof(CrossTalkRecord) == 40, "the engine reads it as a fixed record");

class GainState
{
public:
    static constexpr double kMutedDb = -100.0; // [dB]

    GainState(); // the initial cross-talk record

    // The send level for the engine [dB]: muted while the call is held by muting or the
    // microphone is muted; 0 dB while the mixer applies the level itself; else send.
    double sendDb(double send, bool heldByMuting, bool mixerApplies) const;
    // The output level for the engine [dB]: muted with the return mute or the switch muting.
    double outputDb(double level, bool returnMute) const;

    CrossTalkRecord xtalk {};
    bool xtalkOn = false;
    bool micMuted = false;
    bool outputMuting = false;
};
