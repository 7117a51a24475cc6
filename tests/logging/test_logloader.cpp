// Reading the log viewer's data: graph files with their time forms and midnights, the choice of
// log files by the rotation rule, call and SIP lines, and reading only what a log gained.

#include "logging/logloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TEST(CegText, TheTimeFormOfTheFirstLineSetsTheResolution)
{
    // Times are milliseconds since midnight: 10:00:02 is 10 * 3600000 + 2000 = 36002000. The
    // resolution is the step of the written form, 60000 for minutes and 1000 for seconds, and 0
    // once fractions appear.
    const struct {
        const char* text;
        int resolution;
        qint64 secondTime;
    } cases[] = {
        { "\"Time\",\"Delta\"\n10:01,3\n10:02,4\n", 60000, 10 * 3600000 + 2 * 60000 },
        { "\"Time\",\"Maximum\"\n10:00:00.200,3\n10:00:00.400,9\n", 0, 36000400 },
        { "\"Time\",\"Delta\"\n10:00:01,3\n10:00:02,4\n", 1000, 36002000 },
    };
    for (const auto& c : cases) {
        CegLoad load;
        parseCegText(c.text, load);
        ASSERT_EQ(load.points.size(), 2) << c.text;
        EXPECT_EQ(load.resolution, c.resolution) << c.text;
        EXPECT_EQ(load.points[1].time, c.secondTime) << c.text;
        ASSERT_EQ(load.beginnings.size(), 1);
    }
}

TEST(CegText, AMidnightGoesOnPastTheDayButAClockSetBackDoesNot)
{
    CegLoad load;
    parseCegText("\"Time\",\"Delta\"\n23:59:58,1\n23:59:59,1\n00:00:00,2\n00:00:01,1\n", load);
    ASSERT_EQ(load.points.size(), 4);
    // The fall from 23:59:59 to 00:00:00 adds a day of 86400000 ms, and the following line keeps
    // that offset, so the points stay in rising order.
    EXPECT_EQ(load.points[2].time, 86400000);
    EXPECT_EQ(load.points[3].time, 86401000);

    CegLoad stepped;
    // The clock goes back four seconds here, from 10:00:06 to 10:00:02, and the point keeps its
    // own time although it is then earlier than the one before.
    parseCegText("\"Time\",\"Delta\"\n10:00:05,1\n10:00:06,1\n10:00:02,1\n", stepped);
    ASSERT_EQ(stepped.points.size(), 3);
    EXPECT_EQ(stepped.points[2].time, 36002000) << "a few seconds back are not a day later";
}

TEST(CegText, DamagedLinesContributeNothingOrZero)
{
    CegLoad load;
    parseCegText("no comma here\n\"Time\",\"Delta\"\n,\nxx:yy,5\n10:00:01,-4\n10:00:02,abc\n"
                 "\xff\xfe,\x01\n10:00:03,7,extra\n",
        load);
    // How many damaged lines become points is left open; what is fixed is that no value is
    // negative, even for the -4.
    for (const GraphPoint& p : load.points)
        EXPECT_GE(p.value, 0);
    ASSERT_FALSE(load.points.isEmpty());
    // The last line has a third field, which must not spoil the 7 in its second.
    EXPECT_EQ(load.points.last().value, 7);
}

TEST(LogFiles, TheRotationRuleNamesTheFile)
{
    QTemporaryDir dir;
    // Each temporary QFile closes at the end of its statement and leaves an empty file; the choice
    // depends on the names alone.
    for (const char* n : { "log.2024.034.csv", "log.csv", "log.05.csv", "log.7.csv", "other.csv" })
        QFile(dir.filePath(n)).open(QIODevice::WriteOnly);
    EXPECT_EQ(logFilesFor(dir.path(), 6, QDate(2024, 2, 3)), QStringList { "log.2024.034.csv" });
    EXPECT_EQ(logFilesFor(dir.path(), 4, QDate(2024, 3, 5)), QStringList { "log.05.csv" });
    EXPECT_EQ(logFilesFor(dir.path(), 3, QDate(2024, 3, 3)), QStringList { "log.7.csv" }) << "a Sunday";
    EXPECT_EQ(logFilesFor(dir.path(), 0, QDate(2024, 3, 3)), QStringList { "log.csv" });
    // No file of that name: every log file.
    EXPECT_EQ(logFilesFor(dir.path(), 5, QDate(2024, 3, 3)).size(), 4);
    // 3 March 2024 is day 63, so rule 5 above finds no log.063.csv. The fallback gives the four
    // log files and leaves out other.csv.
    EXPECT_EQ(logFilesFor(dir.path(), 9, QDate(2024, 3, 3)).size(), 4);
}

QByteArray callLine(const char* when, const char* kind, const char* text)
{
    // The blank after the last bar stays in the parsed text, which is why the expected texts begin
    // with one.
    return QByteArray("0|") + when + "|" + kind + "| " + text + "\n";
}

TEST(LogLines, CallEventsRepeatsAndFilters)
{
    LogTextReader::Result r;
    QString previous;
    const QByteArray text = callLine("2026-03-05T10:00:00", "Call", "Studio 2 : Connected")
        + callLine("2026-03-05T10:00:01", "Call", "Studio 2 : Connected") // a repeat
        + callLine("2026-03-05T10:00:02", "Call", "UDP input ok") // filtered
        + callLine("2026-03-05T10:00:03", "SIP", "200 OK") // other mode
        + "0||Lib| engine line\n" + "garbage without fields\n" + "0|not a date|Call| x\n"
        + callLine("2026-03-04T23:00:00", "Call", "the day before : Connected")
        + callLine("2026-03-05T10:05:00", "Call", "Studio 2 : Closed by peer");
    LogTextReader::parseLines(text, QDate(2026, 3, 5), LogTextReader::Calls, r, previous);
    // Two of nine lines remain. The repeat, the UDP text, the SIP line, the engine line, the two
    // malformed ones and the line of 4 March give no entry.
    ASSERT_EQ(r.entries.size(), 2);
    EXPECT_EQ(r.entries[0].text, " Studio 2 : Connected");
    EXPECT_EQ(r.entries[0].time, 36000000);
    EXPECT_EQ(r.entries[1].time, 36300000);
    // The closing line at 10:05 is an entry but not an event.
    EXPECT_EQ(r.events.size(), 1);
    EXPECT_EQ(r.events.value(QTime(10, 0, 0)), " Studio 2 : Connected");
    EXPECT_TRUE(r.days.contains(QDate(2026, 3, 4))) << "another day's line still names its day";
}

TEST(LogLines, ASuccessAfterAProvisionalSipResponseMarksTheEarlierText)
{
    LogTextReader::Result r;
    QString previous;
    const QByteArray text
        = callLine("2026-03-05T10:00:00", "SIP", "180 Ringing") + callLine("2026-03-05T10:00:04", "SIP", "200 OK");
    LogTextReader::parseLines(text, QDate(2026, 3, 5), LogTextReader::Sip, r, previous);
    ASSERT_EQ(r.entries.size(), 2);
    // The event sits at the time of the 200 but carries the text of the 180 before it.
    EXPECT_EQ(r.events.value(QTime(10, 0, 4)), " 180 Ringing");
}

TEST(LogReader, ReadsOnlyWhatTheLogGainedAndStartsAgainWhenItWasEmptied)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("log.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(callLine("2026-03-05T10:00:00", "Call", "a : Connected"));
    f.write("0|2026-03-05T10:00:01|Call| half a li"); // still being written
    // The reader opens the file by its path, so buffered bytes must be written out first.
    f.flush();
    LogTextReader reader;
    auto r = reader.read(dir.path(), 1, QDate(2026, 3, 5), LogTextReader::Calls);
    // The line without its end is held back; taken now, its two halves would be parsed apart.
    ASSERT_EQ(r.entries.size(), 1);
    f.write("ne\n");
    f.write(callLine("2026-03-05T10:00:02", "Call", "b : Closed"));
    f.flush();
    r = reader.read(dir.path(), 1, QDate(2026, 3, 5), LogTextReader::Calls);
    // The result holds everything so far, not just the two lines gained, so the same reader object
    // must be used for each read.
    ASSERT_EQ(r.entries.size(), 3);
    EXPECT_EQ(r.entries[1].text, " half a line");
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(callLine("2026-03-05T11:00:00", "Call", "c : Connected"));
    f.close();
    // The file is now shorter than what was already read, and the old entries must go: one
    // remains, at 11 * 3600000 = 39600000.
    r = reader.read(dir.path(), 1, QDate(2026, 3, 5), LogTextReader::Calls);
    ASSERT_EQ(r.entries.size(), 1);
    EXPECT_EQ(r.entries[0].time, 39600000);
}

TEST(LogReader, DailyFilesOfOtherDaysOnlyNameTheirDay)
{
    QTemporaryDir dir;
    QFile a(dir.filePath("log.2024.034.csv"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write(callLine("2024-02-03T09:00:00", "Call", "x : Connected"));
    a.close();
    QFile b(dir.filePath("log.2024.035.csv"));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(callLine("2024-02-04T09:00:00", "Call", "y : Connected"));
    b.close();
    LogTextReader reader;
    // Day 34 under rule 7 gives 34 % 7 = 6, and there is no log.6.csv, so both daily files are
    // read.
    const auto r = reader.read(dir.path(), 7, QDate(2024, 2, 3), LogTextReader::Calls);
    ASSERT_EQ(r.entries.size(), 1);
    EXPECT_TRUE(r.days.contains(QDate(2024, 2, 4)));
}

} // namespace
