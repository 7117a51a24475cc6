#pragma once
// The numbers behind the editor's waveform: the level scale, the 20 ms points of the items
// shown, and the conversions between points, milliseconds and frames. No widgets, so the
// waveform's arithmetic is tested without a display.
// Threads: any (pure functions and values).

#include "engine/soundfile/playlist.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace envelope
{

constexpr int kPointMs = 20; // one point of the waveform [ms]
constexpr int kBottomTenths = -380; // the bottom of the level scale [0.1 dB]
constexpr int kInset = 6; // the painting area's inset on every side [pixels]

// Frames of one point at rate: rate / 50, integer division (882 at 44100 Hz, 960 at 48000 Hz).
constexpr int32_t framesPerPoint(uint32_t rate)
{
    return int32_t(rate / 50);
}

// Tenths of a dB below full scale of a level byte (values above 255 count as 255).
int levelTenths(int value);

// The points of the items shown and where each item begins in them.
struct Points {
    std::vector<uint16_t> values; // one level byte per point
    std::vector<int32_t> itemStarts; // shown items + 1 entries; the last is the total
    int32_t total = 0; // [points]
    int32_t rangeStart = 0; // [points]
    int32_t rangeEnd = 0; // [points], exclusive
    int shownFirst = 0; // index of the first item shown
    int shownCount = 0;
};

// Item index alone when index >= 0 (item 0 when out of range), else all count items. Items
// without parts get one over the whole file (that is written into the item, as the waveform
// writes its range there). Items whose rate is below 50 Hz are not known yet and count as
// empty.
Points buildPoints(PlaylistItem* items, int count, int index);
// Fills only the values again from the items' level data, keeping everything else (the level
// data came later, from the background scan).
void refillValues(Points& p, const PlaylistItem* items);

// The time text of the editor's counters: "%dh:%02dm:%02ds.%02d", "%dm:%02ds.%02d" or "%ds.%02d".
QString timeText(int64_t ms);

// The overview bar's values in per mille of the file.
struct Overview {
    int32_t selectionStart = 0;
    int32_t selectionWidth = 0;
    int32_t playPosition = 0;
};
Overview overview(int32_t total, int32_t rangeStart, int32_t rangeEnd, int32_t cursor);

// Cursor in frames of an item at rate for a point (64-bit: an hour at 192 kHz does not fit
// 32 bits once multiplied).
inline int64_t pointToFrames(int32_t point, uint32_t rate)
{
    return int64_t(point) * framesPerPoint(rate);
}

} // namespace envelope
