#pragma once
// The control side of the simulated DeckLink card the tests build (fake_decklink_runtime.cpp),
// a libDeckLinkAPI.so that exports the driver's iterator factory. Its devices:
//   "DeckLink Sim One" (model "DeckLink Mini Monitor 4K"): hp50 hp59 hp60 Hp25 Hp30 Hp50 Hp60
//     Hi50, Hp29 (refuses '2vuy') and 4k25 (not a mode the dialog offers);
//   "DeckLink Sim Recorder" (model "DeckLink Mini Recorder"): no output;
//   "DeckLink Sim Two" (model "DeckLink Duo 2"): hp50 Hp25 Hp50.
// A card thread moves the stream time on by one frame per frame step (from the playback's start
// time), shows the latest frame due by then and completes every due one (ScheduledFrameCompleted);
// the buffered count is of the frames not yet due. A stop flushes the frames left. Tests reach the controls through
// dlsym on the library the code under test loaded, so both see one state.

#include <cstdint>
#include <string>
#include <type_traits>

#include <dlfcn.h>

extern "C" {
struct FakeDeckLinkShown {
    int64_t displayTime; // as scheduled
    int64_t displayDuration; // as scheduled
    int64_t timeScale;
    uint64_t hash; // of the frame's bytes (0 unless recording)
    int64_t cardTime; // the card's stream time at the step that showed it
};
struct FakeDeckLinkStats {
    int iterators, devices, outputs, modeObjects, frames; // alive now
    int enables, disables, starts, stops; // calls so far
    int scheduled, scheduledWhileStopped, underruns;
    uint32_t lastEnableMode, lastEnableFlags, lastSupportFlags;
    int64_t startTime, startTimeScale;
    int cardThreads; // running
    // What the completion callback's AddRef answered when the card took it, and its Release
    // when the card let go of it.
    uint32_t callbackAddRef, callbackRelease;
};
}

enum FakeDeckLinkClock { FakeClockManual = 0, FakeClockReal = 1, FakeClockFast = 2 };

struct FakeDeckLinkControls {
    void (*reset)();
    // The next call of that name (after skip successful ones) fails with hr: "factory",
    // "QueryInterface", "DoesSupportVideoMode", "GetDisplayMode", "EnableVideoOutput",
    // "CreateVideoFrame", "SetScheduledFrameCompletionCallback".
    void (*failCall)(const char* name, int skip, int32_t hr);
    // Manual: the card shows a frame only at step; real: at the mode's rate; fast: every
    // periodUs microseconds.
    void (*setClock)(int clock, int periodUs);
    // Manual clock: n frame steps, each done with its callback; returns the steps made (fewer
    // when playback is not running).
    int (*step)(int n);
    // 1: keep the hash and the bytes of every shown frame (a repeat of the same bytes is kept
    // once); 2: only the hashes (long runs); 3: only a hash of the frame's middle row (runs of
    // hours, with pictures told apart there); 0: neither.
    void (*setRecording)(int on);
    int (*shown)(FakeDeckLinkShown* out, int cap); // returns the number shown so far
    // The kept bytes: the i-th distinct shown picture; returns its size (0: none).
    int (*shownBytes)(int index, uint8_t* out, int cap);
    int (*distinctShown)();
    uint32_t (*buffered)();
    FakeDeckLinkStats (*stats)();
    // 1: EnableVideoOutput waits until this is set to 0 again (a card slow to start).
    void (*holdStart)(int on);
};

// Resolves the controls of the fake at path (loading it, or finding it loaded).
inline bool resolveFakeDeckLink(const std::string& path, FakeDeckLinkControls& c)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    bool ok = true;
    auto get = [&](const char* name, auto& slot) {
        void* p = dlsym(h, name);
        ok = ok && p;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    get("fakeDeckLinkReset", c.reset);
    get("fakeDeckLinkFailCall", c.failCall);
    get("fakeDeckLinkSetClock", c.setClock);
    get("fakeDeckLinkStep", c.step);
    get("fakeDeckLinkSetRecording", c.setRecording);
    get("fakeDeckLinkShown", c.shown);
    get("fakeDeckLinkShownBytes", c.shownBytes);
    get("fakeDeckLinkDistinctShown", c.distinctShown);
    get("fakeDeckLinkBuffered", c.buffered);
    get("fakeDeckLinkStats", c.stats);
    get("fakeDeckLinkHoldStart", c.holdStart);
    return ok;
}
