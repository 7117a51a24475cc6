#pragma once
// A stream and the simulated card, each on its own clock: the pictures of a stream of some rate
// are handed to the DeckLink output at their times (a few milliseconds of decoder jitter, a stall
// if asked), while the card's manual clock is stepped at its mode's rate made a little fast or
// slow. The same run gives the same result every time. What the card showed is measured per
// 10 s of the stream's time: the distinct pictures, the delay from hand-over to the first showing,
// and the longest a picture was held.

#include "platform/decklink/fakedecklink.h"
#include "video/decklinkoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace cardclock
{

struct Row {
    const char* what;
    int mode; // the card's display mode (FourCC)
    int rateNumerator, rateDenominator; // the stream's pictures per second
    double cardError = 0; // the card's clock against the stream's: 0.005 is 0.5 % fast
    double stallAt = 0, stall = 0; // [s] the decoder hands nothing for `stall`, then all it held at once
    double seconds = 60; // [s] of the stream
};

struct Window {
    double from = 0; // [s] of the stream's time
    int shown = 0; // distinct pictures first shown in it
    int allowed = 0; // the pictures the slower of the two clocks allows in 10 s
    double maxDelay = 0; // [s] hand-over to first showing
    int longestHold = 0; // [card frames] the same picture shown in a row (not the first, at the start)
};

struct Result {
    bool started = false;
    std::string failure; // what went wrong with the run itself
    std::vector<Window> windows;
    int underruns = 0; // card frames with nothing new scheduled
    double cardPeriod = 0; // [s] of one card frame
    double picturePeriod = 0; // [s] of one picture
    unsigned prerollCount = 0, holdCount = 0;
};

constexpr int kWidth = 64, kHeight = 48;

// A small NV12 picture that carries its number in every luma row.
struct Picture {
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight);
    std::vector<uint8_t> uv = std::vector<uint8_t>(kWidth * kHeight / 2);
    void fill(uint32_t n)
    {
        for (int r = 0; r < kHeight; ++r)
            for (int i = 0; i < kWidth; ++i)
                y[size_t(r * kWidth + i)] = i < 4 ? uint8_t(n >> (8 * i)) : uint8_t(n * 7 + uint32_t(i + r));
        for (size_t i = 0; i < uv.size(); ++i)
            uv[i] = uint8_t(n * 3 + uint32_t(i));
    }
};

inline uint64_t fnv(const std::vector<uint8_t>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The hash the card keeps (recording 3) of a frame of that size showing picture p: its middle row.
inline uint64_t middleRowHash(const Picture& p, int frameWidth, int frameHeight)
{
    std::vector<uint8_t> row(size_t(frameWidth) * 2);
    for (size_t i = 0; i < row.size(); i += 2) {
        row[i] = 0x80;
        row[i + 1] = 0x00;
    }
    const int x0 = ((frameWidth - kWidth) / 2) & ~1, y0 = (frameHeight - kHeight) / 2;
    const int r = frameHeight / 2 - y0;
    for (int i = 0; i < kWidth; ++i)
        row[size_t(2 * x0 + 2 * i + 1)] = p.y[size_t(r * kWidth + i)];
    for (int i = 0; i < kWidth / 2; ++i) {
        row[size_t(2 * x0 + 4 * i)] = p.uv[size_t((r / 2) * kWidth + 2 * i)];
        row[size_t(2 * x0 + 4 * i + 2)] = p.uv[size_t((r / 2) * kWidth + 2 * i + 1)];
    }
    return fnv(row);
}

// Runs the row on the card of that name; the output is stopped at the end.
inline Result run(FakeDeckLinkControls& card, const Row& row, const QString& device)
{
    Result res;
    card.reset();
    card.setRecording(3);
    setDeckLinkDisplayMode(row.mode);
    const int fps = row.rateNumerator / row.rateDenominator;
    if (startDeckLinkOutput(kWidth, kHeight, fps, device) != 0) {
        res.failure = "the output did not start";
        return res;
    }
    int frameWidth = 0, frameHeight = 0;
    int64_t duration = 0, scale = 0;
    for (const VideoDeviceInfo& d : enumerateVideoDevices())
        for (const VideoModeInfo& m : d.modes)
            if (d.displayName == device && m.entries.value(0).displayMode == row.mode) {
                frameWidth = m.size.width();
                frameHeight = m.size.height();
                scale = m.entries[0].frameRate;
            }
    // The modes of the simulated card: n/1001 below 1000 x n, the rest whole.
    duration = scale % 1000 ? 1001 : 1000;
    scale = scale % 1000 ? (scale + 60) / 1000 * 1000 : scale;
    if (frameWidth <= 0 || scale <= 0) {
        res.failure = "no such mode";
        stopDeckLinkOutput();
        return res;
    }
    res.cardPeriod = double(duration) / double(scale) / (1.0 + row.cardError);
    res.picturePeriod = double(row.rateDenominator) / double(row.rateNumerator);
    const DeckLinkOutputStatus status = deckLinkOutputStatus();
    res.prerollCount = status.prerollCount;
    res.holdCount = status.holdCount;

    const int pictures = int(row.seconds / res.picturePeriod);
    std::vector<double> handed(static_cast<size_t>(pictures));
    uint32_t noise = 12345;
    double last = 0;
    for (int i = 0; i < pictures; ++i) {
        double t = i * res.picturePeriod;
        if (row.stall > 0 && t >= row.stallAt && t < row.stallAt + row.stall)
            t = row.stallAt + row.stall;
        noise = noise * 1103515245u + 12345u;
        t += double((noise >> 16) % 8) * 0.001; // the decoder's jitter, up to 7 ms
        last = std::max(last, t);
        handed[size_t(i)] = last;
    }

    std::unordered_map<uint64_t, int> byHash;
    Picture p;
    double startedAt = 0;
    long stepped = 0;
    auto stepTo = [&](double t) {
        if (!res.started)
            return true;
        const long due = long(std::floor((t - startedAt) / res.cardPeriod));
        if (due <= stepped)
            return true;
        const int n = int(due - stepped);
        if (card.step(n) != n) {
            res.failure = "the card stopped";
            return false;
        }
        stepped = due;
        return true;
    };
    for (int i = 0; i < pictures; ++i) {
        if (!stepTo(handed[size_t(i)]))
            break;
        p.fill(uint32_t(i));
        byHash[middleRowHash(p, frameWidth, frameHeight)] = i;
        const int64_t time = int64_t(i) * 10000000 * row.rateDenominator / row.rateNumerator;
        queueDeckLinkFrame(kWidth, kHeight, p.y.data(), time, p.uv.data());
        if (!res.started && card.stats().starts > 0) {
            res.started = true;
            startedAt = handed[size_t(i)];
        }
    }
    stepTo(row.seconds);
    const FakeDeckLinkStats stats = card.stats();
    res.underruns = stats.underruns;
    std::vector<FakeDeckLinkShown> shown(size_t(card.shown(nullptr, 0)));
    shown.resize(size_t(std::min(card.shown(shown.data(), int(shown.size())), int(shown.size()))));
    stopDeckLinkOutput();

    const int windows = int(row.seconds / 10);
    res.windows.resize(size_t(windows));
    for (int w = 0; w < windows; ++w) {
        Window& win = res.windows[size_t(w)];
        win.from = w * 10.0;
        win.allowed = int(std::min(10.0 / res.picturePeriod, 10.0 / res.cardPeriod));
    }
    std::vector<bool> seen(static_cast<size_t>(pictures));
    int run = 0, runOf = -2, first = -1;
    for (const FakeDeckLinkShown& s : shown) {
        // The card's k-th step (from 1) shows the frames due at the start time + (k - 1) frames.
        const double k = double(s.cardTime - stats.startTime) / double(duration) + 1;
        const double at = startedAt + k * res.cardPeriod;
        const int w = int(at / 10);
        if (w < 0 || w >= windows)
            continue;
        Window& win = res.windows[size_t(w)];
        const auto it = byHash.find(s.hash);
        const int id = it == byHash.end() ? -1 : it->second;
        run = id == runOf ? run + 1 : 1;
        // The first picture stays on until the next one is due: that is the start, not a hold.
        if (runOf != -2 && id != first)
            win.longestHold = std::max(win.longestHold, run);
        if (runOf == -2)
            first = id;
        runOf = id;
        if (id < 0 || seen[size_t(id)])
            continue;
        seen[size_t(id)] = true;
        ++win.shown;
        win.maxDelay = std::max(win.maxDelay, at - handed[size_t(id)]);
    }
    return res;
}

} // namespace cardclock
