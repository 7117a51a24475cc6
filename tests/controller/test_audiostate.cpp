// The clocks of the audio state, as the device threads advance them: recorded time, the play
// position with its lead and end, and the time marks.

#include "controller/audiostate.h"

#include <gtest/gtest.h>

namespace
{

TEST(AudioStateClocks, RecordedTimeCountsWholeSeconds)
{
    AudioState a;
    EXPECT_FALSE(a.countRecorded(47999, 48000)) << "still second 0";
    EXPECT_TRUE(a.countRecorded(1, 48000));
    EXPECT_EQ(a.recordSeconds(), 1);
    EXPECT_TRUE(a.countRecorded(48000 * 59, 48000));
    EXPECT_EQ(a.recordMinutes(), 1);
    EXPECT_EQ(a.recordSeconds(), 0);
    EXPECT_TRUE(a.countRecorded(48000, 0)) << "no rate: taken as 48 kHz";
    EXPECT_EQ(a.recordSeconds(), 1);
    a.resetRecordedTime();
    EXPECT_EQ(a.recordMinutes(), 0);
    EXPECT_EQ(a.recordSeconds(), 0);
    EXPECT_FALSE(a.countRecorded(100, 48000));
}

TEST(AudioStateClocks, PlayPositionLeadsAndStopsAtTheEnd)
{
    AudioState a;
    EXPECT_EQ(a.advancePlay(4800, 48000, 120).positionMs, -1) << "no item rate: nothing plays";

    // A 44.1 kHz item of 1.5 s played out through a 48 kHz device, 100 ms per block.
    a.setPlayClock(44100, 66150, 0, 2);
    a.setPlayPosition(0);
    const AudioState::PlayStep first = a.advancePlay(4800, 48000, 120);
    EXPECT_EQ(a.playedSamples(), 4410);
    EXPECT_EQ(a.remainingSamples(), 66150 - 4410);
    EXPECT_EQ(first.positionMs, -1) << "within the lead of the start";
    AudioState::PlayStep step;
    for (int i = 0; i < 5; ++i)
        step = a.advancePlay(4800, 48000, 120);
    EXPECT_EQ(step.positionMs, 600 - 120);
    EXPECT_EQ(a.playSeconds(), 1);
    for (int i = 0; i < 9; ++i)
        step = a.advancePlay(4800, 48000, 120);
    EXPECT_EQ(a.remainingSamples(), 0);
    EXPECT_EQ(a.playedSamples(), 66150);
    EXPECT_EQ(step.positionMs, 1500 - 120);

    // A start from the middle: no position until the lead has gone by again.
    a.setPlayClock(48000, 48000, 0, 1);
    a.setPlayPosition(96000);
    EXPECT_EQ(a.advancePlay(480, 48000, 120).positionMs, -1);
}

TEST(AudioStateClocks, TimeMarksAreSetOnceAndCleared)
{
    AudioState a;
    a.resetTimeMarks(1000);
    EXPECT_EQ(a.firstOutputMark(), -1);
    a.markFirstOutput(1500);
    a.markFirstOutput(1600);
    EXPECT_EQ(a.firstOutputMark(), 1500);
    a.markInput(0); // no device time stamp: nothing
    a.resetTimeMarks(2000);
    EXPECT_EQ(a.firstOutputMark(), -1);
}

} // namespace
