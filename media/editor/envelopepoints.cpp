/*
 * Turns playlist items into one row of waveform points and derives the time text and overview
 * figures that go with them. buildPoints lays the shown items end to end, records in itemStarts
 * where each begins and fills in the peaks; refillValues later rewrites the peaks over that same
 * layout. Both take an item's length from itemPoints, so they agree on where it ends.
 */
#include "media/editor/envelopepoints.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace envelope
{

namespace
{

std::array<int16_t, 256> makeTable()
{
    std::array<int16_t, 256> t {};
    // Bytes below 8 rise in 1 dB steps from the bottom, which also keeps 0 out of log10. The two
    // scales meet evenly: 7 gives -310 and 8, truncated from the logarithm, gives -300.
    for (int v = 0; v < 256; ++v)
        t[size_t(v)] = v < 8 ? int16_t(kBottomTenths + 10 * v) : int16_t(std::trunc(200.0 * std::log10(v / 255.0)));
    return t;
}

int32_t itemPoints(const PlaylistItem& it)
{
    const int32_t fpp = framesPerPoint(it.sample_rate);
    // Frames past the last full point are dropped: 100000 frames at 44100 Hz make 113 points of
    // 882.
    return fpp > 0 && it.total > 0 ? it.total / fpp : 0;
}

void fillItem(Points& p, const PlaylistItem& it, int32_t start, int32_t n)
{
    const int64_t size = it.level ? it.level_size : 0;
    for (int32_t j = 0; j < n; ++j) {
        uint16_t best = 0;
        if (size > 0) {
            // Each span ends where the next begins, so no byte is skipped: 3 bytes over 2 points
            // give 0..1 and 1..3. With fewer bytes than points some spans are empty and their
            // points stay 0.
            const int64_t from = int64_t(j) * size / n;
            const int64_t to = (int64_t(j) + 1) * size / n;
            for (int64_t b = from; b < to; ++b)
                best = std::max<uint16_t>(best, it.level[b]);
        }
        p.values[size_t(start + j)] = best;
    }
}

} // namespace

int levelTenths(int value)
{
    static const std::array<int16_t, 256> table = makeTable();
    return table[size_t(std::clamp(value, 0, 255))];
}

Points buildPoints(PlaylistItem* items, int count, int index)
{
    Points p;
    if (!items || count <= 0)
        return p;
    if (index >= 0) {
        p.shownFirst = index < count ? index : 0;
        p.shownCount = 1;
    } else {
        p.shownCount = count;
    }
    p.itemStarts.reserve(size_t(p.shownCount) + 1);
    for (int i = 0; i < p.shownCount; ++i) {
        p.itemStarts.push_back(p.total);
        p.total += itemPoints(items[p.shownFirst + i]);
    }
    p.itemStarts.push_back(p.total);
    if (p.total != 0) {
        p.values.assign(size_t(p.total), 0);
        for (int i = 0; i < p.shownCount; ++i) {
            PlaylistItem& it = items[p.shownFirst + i];
            const int32_t n = itemPoints(it);
            if (it.part_count <= 0 || !it.parts) {
                // Ends on a full point, not at the file's last frame. It must be set before the
                // range is read from parts[0] below.
                const PlaylistPart whole { 0, 0, int32_t(int64_t(n) * framesPerPoint(it.sample_rate)), 0 };
                it.set_parts(&whole, 1);
            }
            fillItem(p, it, p.itemStarts[size_t(i)], n);
        }
    }
    if (p.shownCount == 1) {
        const PlaylistItem& it = items[p.shownFirst];
        const int32_t fpp = framesPerPoint(it.sample_rate);
        if (fpp > 0 && it.part_count > 0 && it.parts) {
            p.rangeStart = it.parts[0].start / fpp;
            p.rangeEnd = it.parts[0].end / fpp;
        }
    } else {
        p.rangeStart = 0;
        p.rangeEnd = p.total;
    }
    return p;
}

void refillValues(Points& p, const PlaylistItem* items)
{
    if (!items || p.values.empty())
        return;
    for (int i = 0; i < p.shownCount; ++i) {
        const PlaylistItem& it = items[p.shownFirst + i];
        const int32_t start = p.itemStarts[size_t(i)];
        const int32_t n = p.itemStarts[size_t(i) + 1] - start;
        // An item whose length or rate has changed since buildPoints no longer fits its slot and
        // keeps its old values.
        if (n == itemPoints(it))
            fillItem(p, it, start, n);
    }
}

QString timeText(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    const int64_t h = ms / 3600000, m = (ms % 3600000) / 60000, s = (ms % 60000) / 1000, c = (ms % 1000) / 10;
    if (h > 0)
        return QString::asprintf("%dh:%02dm:%02ds.%02d", int(h), int(m), int(s), int(c));
    if (m > 0)
        return QString::asprintf("%dm:%02ds.%02d", int(m), int(s), int(c));
    return QString::asprintf("%ds.%02d", int(s), int(c));
}

Overview overview(int32_t total, int32_t rangeStart, int32_t rangeEnd, int32_t cursor)
{
    Overview o;
    if (total == 0)
        return o;
    o.selectionStart = int32_t(int64_t(rangeStart) * 1000 / total);
    // Start and width are rounded down separately, so they may add up to less than 1000: points
    // 1..3 of 3 give 333 and 666.
    o.selectionWidth = int32_t((int64_t(rangeEnd) - rangeStart) * 1000 / total);
    o.playPosition = cursor >= 1 ? int32_t(int64_t(cursor) * 1000 / total) : 0;
    return o;
}

} // namespace envelope
