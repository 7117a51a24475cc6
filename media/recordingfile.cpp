/*
 * Lays out the headers of a recording byte by byte: a fixed head that goes before the audio and a
 * chunk head that goes before the peaks. Both begin as zero-filled arrays into which the
 * little-endian helpers and memcpy put single fields, so a field that is not set stays zero.
 * Nothing here keeps state or touches a file; the caller writes the bytes and fills in the sizes
 * later.
 */
#include "media/recordingfile.h"

#include <cstdio>
#include <cstring>

namespace recfile
{

void putU16(char* at, uint16_t v)
{
    at[0] = static_cast<char>(v & 0xFF);
    at[1] = static_cast<char>(v >> 8);
}

void putU32(char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Starts at the last byte, the most significant one. The cast to uint8_t keeps a char above 127
// from spreading its sign bits over the result.
uint32_t getU32(const char* at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(at[i]);
    return v;
}

uint64_t timeReference(const QTime& timeOfDay, int sampleRate)
{
    if (!timeOfDay.isValid() || sampleRate <= 0)
        return 0;
    // The product needs 64 bits: one hour at 48000 Hz is 3600000 x 48000 / 1000 = 172800000, but
    // passes 172 billion before the division.
    return static_cast<uint64_t>(timeOfDay.msecsSinceStartOfDay()) * static_cast<uint64_t>(sampleRate) / 1000u;
}

QByteArray levelTimestamp(const QDateTime& at)
{
    const QDate d = at.date();
    const QTime t = at.time();
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d:%03d", d.year(), d.month(), d.day(), t.hour(),
        t.minute(), t.second(), t.msec());
    return QByteArray(text);
}

QByteArray makeHead(int channels, int sampleRate, int bitsPerSample, const QDateTime& start, uint64_t timeRef)
{
    QByteArray head(kHeadSize, '\0');
    char* h = head.data();
    std::memcpy(h + 0, "RIFF", 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "bext", 4);
    // The bext contents run from offset 20 to 623, 604 bytes, so the next chunk starts at 624.
    putU32(h + 16, 604);
    const QDate d = start.date();
    const QTime t = start.time();
    char text[32];
    // Plain digits whatever the language: readers parse these fields.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    std::memcpy(h + 340, text, 10);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
    std::memcpy(h + 350, text, 8);
    putU32(h + 358, static_cast<uint32_t>(timeRef & 0xFFFFFFFFu));
    putU32(h + 362, static_cast<uint32_t>(timeRef >> 32));
    std::memcpy(h + 624, "fmt ", 4);
    putU32(h + 628, 16);
    putU16(h + 632, 1);
    putU16(h + 634, static_cast<uint16_t>(channels));
    putU32(h + 636, static_cast<uint32_t>(sampleRate));
    // 24-bit stereo gives 3 x 2 = 6 bytes per frame, and at 48000 Hz 288000 bytes per second.
    const int blockAlign = bitsPerSample / 8 * channels;
    putU32(h + 640, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(blockAlign));
    putU16(h + 644, static_cast<uint16_t>(blockAlign));
    putU16(h + 646, static_cast<uint16_t>(bitsPerSample));
    std::memcpy(h + 648, "data", 4);
    return head;
}

QByteArray makeLevelHead(int channels, uint32_t peakBytes, uint32_t posPeakOfPeaks, const QDateTime& stamp)
{
    QByteArray head(kLevelHeadSize, '\0');
    char* h = head.data();
    std::memcpy(h + 0, "levl", 4);
    // 120 is the 128-byte head without its own id and size fields.
    putU32(h + 4, 120 + peakBytes);
    putU32(h + 8, 0);
    putU32(h + 12, 1);
    putU32(h + 16, 1);
    putU32(h + 20, kPeakRunFrames);
    putU32(h + 24, static_cast<uint32_t>(channels));
    putU32(h + 28, channels > 0 ? peakBytes / static_cast<uint32_t>(channels) : 0);
    putU32(h + 32, posPeakOfPeaks);
    putU32(h + 36, kLevelHeadSize);
    const QByteArray ts = levelTimestamp(stamp);
    std::memcpy(h + 40, ts.constData(), static_cast<size_t>(qMin<qsizetype>(ts.size(), 27)));
    return head;
}

} // namespace recfile
