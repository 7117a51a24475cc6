#pragma once
// Byte layout of a recording: a broadcast-wave file (RIFF/WAVE with "bext", PCM "fmt ", "data"
// and a trailing "levl" peak-envelope chunk). The head has a fixed size so that the engine's
// WAV reader and the level-chunk rewriter can rely on the data starting at offset 656.

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

// What a recording starts with. The controller fills channels, rate, bits and the video
// fields and leaves the rest zero.
struct RecordingFormat {
    int32_t channels = 0; // 1 to 8
    int32_t sampleRate = 0; // [Hz] frames per second
    int32_t bitsPerSample = 0; // 16 or 24
    int32_t reserved = 0; // zero
    int32_t videoWidth = 0; // [pixels], low 16 bits used
    int32_t videoHeight = 0; // [pixels], low 16 bits used
    int32_t videoFrameRate = 0; // [frames per 1000 s]; 0 = no video
};

namespace recfile
{

constexpr int kHeadSize = 656; // [bytes] RIFF, bext, fmt and data headers
constexpr int kLevelHeadSize = 128; // [bytes] "levl" chunk header up to the peaks
constexpr int kRiffSizeOffset = 4;
constexpr int kDataSizeOffset = 652;
constexpr int kPeakRunFrames = 256; // [frames] audio frames per peak byte
constexpr int kMaxChannels = 8;
constexpr uint32_t kNoPeakPosition = 0xFFFFFFFFu;

void putU16(char* at, uint16_t v);
void putU32(char* at, uint32_t v);
uint32_t getU32(const char* at);

// Samples since local midnight at start: time of day [ms] x rate / 1000, rounded down; an
// invalid time counts as 0.
uint64_t timeReference(const QTime& timeOfDay, int sampleRate);

// "yyyy:MM:dd:hh:mm:ss:zzz", 23 ASCII characters, independent of the user's locale.
QByteArray levelTimestamp(const QDateTime& at);

// The 656-byte head with both sizes 0: origination date and time from start, and the time
// reference [samples since local midnight].
QByteArray makeHead(int channels, int sampleRate, int bitsPerSample, const QDateTime& start, uint64_t timeRef);

// The 128-byte "levl" head for peakBytes bytes of peaks (its chunk size excludes a pad byte).
QByteArray makeLevelHead(int channels, uint32_t peakBytes, uint32_t posPeakOfPeaks, const QDateTime& stamp);

// Largest magnitude of a 32-bit sample as one peak byte; -2^31 has none and gives -1.
inline int32_t magnitude(int32_t v)
{
    return v == INT32_MIN ? -1 : (v < 0 ? -v : v);
}
inline uint8_t peakByte(int32_t maxMagnitude)
{
    return static_cast<uint8_t>(maxMagnitude >> 23);
}

} // namespace recfile
