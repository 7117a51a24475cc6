#pragma once
// Records of the meter tick and the status texts, and the controller's history behind them.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>

// What the level meter hands in, once for the send side and once for the receive side.
// Values on the engine's scale: 0 loudest .. 79 silent; a send peak carries 0x10000 when clipped.
struct MeterValueRecord {
    int32_t level[8];
    int32_t peak[8];
    int32_t channels; // shown by the meter; 0 none, -1 no engine
};

// One per-channel level summary for the manager (bar scale 0..60, 80 clipping).
struct ChannelLevelBlock {
    uint8_t count;
    uint8_t level[8];
};

// Statistics, level summaries, CPU and quality history kept between meter ticks.
struct StatusHistory {
    int32_t link[9] {}; // last link statistics of the engine
    int32_t peer[9] {}; // last peer statistics
    // remote level maxima: output mean, output change, input mean, input change, local and
    // peer jitter class
    int outMeanMax = 0, outChangeMax = 0, inMeanMax = 0, inChangeMax = 0, localClassMax = 0, peerClassMax = 0;
    int prevOutMean = 0, prevInMean = 0, levelTicks = 0;
    uint32_t levelWord[2] {};
    ChannelLevelBlock outBlock {}, inBlock {};
    int channelTicks = 0;
    // CPU: previous system idle and total, previous process time, last total difference [us]
    uint64_t prevIdle = 0, prevTotal = 0, prevProcess = 0, lastTotalDiff = 0;
    // quality
    int prevMissing = 0, prevSequence = 0, prevRedDrops = 0, divisor = 1;
    bool prevActive = false;
};

// The remote connect commands waiting to run, one after the other.
struct RemoteCommandQueue {
    std::deque<QString> pending;
    bool running = false;
    int pauseMs = 100; // [ms] after each button, for the live window's slots to run
};
