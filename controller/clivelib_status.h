#pragma once
// Records of the meter tick and the status texts, and the controller's history behind them.

#include <QString>
#include <QStringList>

#include <cstdint>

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

// The system's and this process's CPU times at the last Info window tick.
struct CpuHistory {
    // previous system idle and total, previous process time, last total difference [us]
    uint64_t prevIdle = 0, prevTotal = 0, prevProcess = 0, lastTotalDiff = 0;
};
