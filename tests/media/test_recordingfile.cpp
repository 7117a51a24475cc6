/*
 * Checks the byte layout of a recording's WAV headers and the arithmetic behind them. The tests
 * call free functions in recfile that take what they need as arguments, so no file is written and
 * the order of the tests does not matter. The head tests compare fixed byte offsets, so moving or
 * resizing one field breaks the checks after it.
 */
#include "media/recordingfile.h"

#include <gtest/gtest.h>

namespace
{

// Reads two bytes, low byte first. The casts to uint8_t matter because QByteArray holds char,
// which may be signed: without them 0xFF would widen to -1 and spoil the other half.
uint16_t u16(const QByteArray& b, int at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

TEST(RecordingFile, TimeReference)
{
    struct {
        QTime time;
        int rate;
        uint64_t expected;
    } cases[] = {
        { QTime(12, 0), 48000, 2073600000ull },
        { QTime(18, 0), 96000, 6220800000ull },
        { QTime(0, 0), 48000, 0 },
        { QTime(0, 0, 0, 1), 44100, 44 }, // rounded down
        { QTime(23, 59, 59, 999), 48000, 4147199952ull },
        { QTime(), 48000, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(recfile::timeReference(c.time, c.rate), c.expected) << c.time.toString().toStdString();
}

TEST(RecordingFile, HeadLayout)
{
    // 18:00 at 96000 Hz is 64800 * 96000 = 6220800000 samples, more than 32 bits hold, so both
    // halves are exercised: 1 * 2^32 + 1925832704.
    const QDateTime start(QDate(2026, 12, 15), QTime(18, 0, 0));
    const QByteArray h = recfile::makeHead(2, 96000, 24, start, recfile::timeReference(start.time(), 96000));
    ASSERT_EQ(h.size(), 656);
    EXPECT_EQ(h.left(4), "RIFF");
    EXPECT_EQ(recfile::getU32(h.constData() + 4), 0u);
    EXPECT_EQ(h.mid(8, 8), "WAVEbext");
    EXPECT_EQ(recfile::getU32(h.constData() + 16), 604u);
    EXPECT_EQ(h.mid(20, 320), QByteArray(320, '\0')) << "description, originator, reference";
    EXPECT_EQ(h.mid(340, 10), "2026-12-15");
    EXPECT_EQ(h.mid(350, 8), "18:00:00");
    EXPECT_EQ(recfile::getU32(h.constData() + 358), 1925832704u);
    EXPECT_EQ(recfile::getU32(h.constData() + 362), 1u);
    EXPECT_EQ(h.mid(366, 258), QByteArray(258, '\0')) << "version, UMID, reserved, coding history";
    EXPECT_EQ(h.mid(624, 4), "fmt ");
    EXPECT_EQ(recfile::getU32(h.constData() + 628), 16u);
    EXPECT_EQ(u16(h, 632), 1);
    EXPECT_EQ(u16(h, 634), 2);
    EXPECT_EQ(recfile::getU32(h.constData() + 636), 96000u);
    EXPECT_EQ(recfile::getU32(h.constData() + 640), 96000u * 6);
    EXPECT_EQ(u16(h, 644), 6);
    EXPECT_EQ(u16(h, 646), 24);
    EXPECT_EQ(h.mid(648, 4), "data");
    EXPECT_EQ(recfile::getU32(h.constData() + 652), 0u);

    const QByteArray m = recfile::makeHead(1, 44100, 16, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 7);
    EXPECT_EQ(m.mid(340, 18), "2026-01-0203:04:05");
    EXPECT_EQ(recfile::getU32(m.constData() + 640), 88200u);
    EXPECT_EQ(u16(m, 644), 2);
    EXPECT_EQ(u16(m, 646), 16);
}

TEST(RecordingFile, LevelHeadLayout)
{
    const QDateTime stamp(QDate(2026, 12, 15), QTime(9, 5, 7, 42));
    const QByteArray l = recfile::makeLevelHead(2, 1124, 4711, stamp);
    ASSERT_EQ(l.size(), 128);
    EXPECT_EQ(l.left(4), "levl");
    // The first field is the chunk size, 120 fixed bytes plus 1124 peak bytes. 562 is 1124 divided
    // by the two channels.
    const uint32_t expected[] = { 120 + 1124, 0, 1, 1, 256, 2, 562, 4711, 128 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(recfile::getU32(l.constData() + 4 + 4 * i), expected[i]) << "field " << i;
    EXPECT_EQ(l.mid(40, 24), QByteArray("2026:12:15:09:05:07:042") + '\0');
    EXPECT_EQ(l.mid(64), QByteArray(64, '\0'));
}

TEST(RecordingFile, PeakBytes)
{
    // One step of the peak byte is 2^23, so INT32_MAX gives 255 and 2^23 - 1 still gives 0.
    EXPECT_EQ(recfile::peakByte(recfile::magnitude(INT32_MAX)), 255);
    EXPECT_EQ(recfile::peakByte(recfile::magnitude(1 << 23)), 1);
    EXPECT_EQ(recfile::peakByte(recfile::magnitude(-(1 << 23))), 1);
    EXPECT_EQ(recfile::peakByte(recfile::magnitude((1 << 23) - 1)), 0);
    EXPECT_LT(recfile::magnitude(INT32_MIN), 0) << "-2^31 is not counted";
}

} // namespace
