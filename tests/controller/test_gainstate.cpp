// The levels the controller hands the engine: a mute wins over the mixer taking the send level,
// and either output mute silences the return.

#include "controller/gainstate.h"

#include <gtest/gtest.h>

TEST(GainState, SendLevelMutedBeforeTheMixerTakesIt)
{
    struct Case {
        bool held, micMuted, mixer;
        double want;
    };
    // When the mixer sets the level, the engine gets 0 dB, which leaves the signal unchanged, so
    // the -6 is not applied twice.
    const Case cases[] = {
        { false, false, false, -6.0 },
        { false, false, true, 0.0 },
        { true, false, false, GainState::kMutedDb },
        { false, true, false, GainState::kMutedDb },
        { false, true, true, GainState::kMutedDb },
        { true, true, true, GainState::kMutedDb },
    };
    for (const Case& c : cases) {
        GainState g;
        g.micMuted = c.micMuted;
        // Exact comparison of doubles works because the level is passed through or replaced, not
        // calculated. The flags print as digits, such as 011, to name the failing case.
        EXPECT_EQ(g.sendDb(-6.0, c.held, c.mixer), c.want) << c.held << c.micMuted << c.mixer;
    }
}

TEST(GainState, OutputLevelMutedByEitherMute)
{
    struct Case {
        bool returnMute, switchMuting;
        double want;
    };
    const Case cases[] = {
        { false, false, 3.0 },
        { true, false, GainState::kMutedDb },
        { false, true, GainState::kMutedDb },
        { true, true, GainState::kMutedDb },
    };
    for (const Case& c : cases) {
        GainState g;
        // One mute is stored in the object and the other is passed with each call, so both ways in
        // are tried, alone and together.
        g.outputMuting = c.switchMuting;
        EXPECT_EQ(g.outputDb(3.0, c.returnMute), c.want) << c.returnMute << c.switchMuting;
    }
}
