#pragma once
// Our own declarations of the few DeckLink interfaces the video output calls, as the driver's
// run-time (libDeckLinkAPI.so of Blackmagic's Desktop Video) lays them out on Linux. They are
// the generation that the iterator factory "CreateDeckLinkIteratorInstance_0004" serves and
// whose output interface has the identifier BE2D9020-461E-442F-84B7-E949CB953B9D (Desktop
// Video 11.5 up to 14.2.1; newer drivers keep serving it beside their own).
//
// Every slot up to the last one we call is declared, in the driver's order, so that the tables
// line up; the slots we never call are declared with opaque arguments.

#include <cstdint>

namespace brenva::decklink
{

using HRESULT = int32_t;
using ULONG = uint32_t;
using BMDDisplayMode = uint32_t;
using BMDPixelFormat = uint32_t;
using BMDFieldDominance = uint32_t;
using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;

// An interface identifier, passed by value as the run-time does.
struct REFIID {
    uint8_t bytes[16];
};

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

constexpr REFIID kIidOutput
    = { { 0xBE, 0x2D, 0x90, 0x20, 0x46, 0x1E, 0x44, 0x2F, 0x84, 0xB7, 0xE9, 0x49, 0xCB, 0x95, 0x3B, 0x9D } };
constexpr REFIID kIidVideoOutputCallback
    = { { 0x20, 0xAA, 0x52, 0x25, 0x19, 0x58, 0x47, 0xCB, 0x82, 0x0B, 0x80, 0xA8, 0xD5, 0x21, 0xA6, 0xEE } };
constexpr REFIID kIidUnknown
    = { { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

inline bool sameIid(const REFIID& a, const REFIID& b)
{
    for (int i = 0; i < 16; ++i)
        if (a.bytes[i] != b.bytes[i])
            return false;
    return true;
}

constexpr BMDPixelFormat kFormat8BitYUV = fourcc('2', 'v', 'u', 'y');
constexpr BMDPixelFormat kFormat8BitBGRA = fourcc('B', 'G', 'R', 'A');
constexpr BMDPixelFormat kFormat8BitARGB = 32;
constexpr BMDFieldDominance kLowerFieldFirst = fourcc('l', 'o', 'w', 'r');
constexpr BMDFieldDominance kUpperFieldFirst = fourcc('u', 'p', 'p', 'r');
constexpr uint32_t kVideoConnectionUnspecified = 0;
constexpr uint32_t kNoVideoOutputConversion = fourcc('n', 'o', 'n', 'e');
constexpr uint32_t kVideoOutputRP188 = 1 << 2; // the output flags 4
constexpr uint32_t kOutputFrameCompleted = 0;
constexpr uint32_t kOutputFrameFlushed = 3;

// Strings the run-time hands out are the caller's, freed with free().
class IUnknown
{
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Not virtual: a destructor slot would shift the driver's table. Objects go through Release.
    ~IUnknown() = default;
};

class IDeckLinkDisplayMode : public IUnknown
{
public:
    virtual HRESULT GetName(const char** name) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
    virtual BMDFieldDominance GetFieldDominance() = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown
{
public:
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;
};

class IDeckLinkVideoFrame : public IUnknown
{
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
};

// Only the frame's bytes are used; the setters after them are never called.
class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame
{
};

class IDeckLinkVideoOutputCallback : public IUnknown
{
public:
    virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame, uint32_t result) = 0;
    virtual HRESULT ScheduledPlaybackHasStopped() = 0;
};

class IDeckLinkOutput : public IUnknown
{
public:
    virtual HRESULT DoesSupportVideoMode(uint32_t connection, BMDDisplayMode requestedMode,
        BMDPixelFormat requestedPixelFormat, uint32_t conversionMode, uint32_t flags, BMDDisplayMode* actualMode,
        bool* supported)
        = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** mode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT SetScreenPreviewCallback(void* previewCallback) = 0;
    virtual HRESULT EnableVideoOutput(BMDDisplayMode displayMode, uint32_t flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT SetVideoOutputFrameMemoryAllocator(void* allocator) = 0;
    virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
        uint32_t flags, IDeckLinkMutableVideoFrame** frame)
        = 0;
    virtual HRESULT CreateAncillaryData(BMDPixelFormat pixelFormat, void** buffer) = 0;
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) = 0;
    virtual HRESULT ScheduleVideoFrame(
        IDeckLinkVideoFrame* frame, BMDTimeValue displayTime, BMDTimeValue displayDuration, BMDTimeScale timeScale)
        = 0;
    virtual HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) = 0;
    virtual HRESULT GetBufferedVideoFrameCount(uint32_t* count) = 0;
    virtual HRESULT EnableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channels, uint32_t type) = 0;
    virtual HRESULT DisableAudioOutput() = 0;
    virtual HRESULT WriteAudioSamplesSync(void* buffer, uint32_t count, uint32_t* written) = 0;
    virtual HRESULT BeginAudioPreroll() = 0;
    virtual HRESULT EndAudioPreroll() = 0;
    virtual HRESULT ScheduleAudioSamples(
        void* buffer, uint32_t count, BMDTimeValue streamTime, BMDTimeScale timeScale, uint32_t* written)
        = 0;
    virtual HRESULT GetBufferedAudioSampleFrameCount(uint32_t* count) = 0;
    virtual HRESULT FlushBufferedAudioSamples() = 0;
    virtual HRESULT SetAudioCallback(void* callback) = 0;
    virtual HRESULT StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale, double speed) = 0;
    virtual HRESULT StopScheduledPlayback(
        BMDTimeValue stopPlaybackAtTime, BMDTimeValue* actualStopTime, BMDTimeScale timeScale)
        = 0;
};

class IDeckLink : public IUnknown
{
public:
    virtual HRESULT GetModelName(const char** name) = 0;
    virtual HRESULT GetDisplayName(const char** name) = 0;
};

class IDeckLinkIterator : public IUnknown
{
public:
    // S_OK with a device, S_FALSE after the last one.
    virtual HRESULT Next(IDeckLink** device) = 0;
};

using CreateIteratorFunc = IDeckLinkIterator* (*)();

} // namespace brenva::decklink
