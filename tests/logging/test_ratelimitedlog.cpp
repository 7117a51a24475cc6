// The log of what peers cause as often as they send: first lines at once, the rest counted, one
// line with the count per source and kind an interval, and a bounded number of sources.
#include "logging/ratelimitedlog.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{

struct Limited {
    qint64 clock = 1000; // [ms]
    QStringList lines;
    RateLimitedLog log { 60000, [this](const QString& l) { lines << l; }, [this] { return clock; } };
};

TEST(RateLimitedLog, FirstLineAtOnceTheRestCountedOncePerInterval)
{
    struct Step {
        qint64 advance; // [ms] before the step
        const char* source;
        const char* kind;
        int events;
        bool endInterval; // the timer's turn after the events
        QStringList written; // what the step adds
    } steps[] = {
        { 0, "10.0.0.1", "refused", 1, false, { "refused 10.0.0.1 #0" } },
        { 10, "10.0.0.1", "refused", 999, false, {} },
        { 0, "10.0.0.2", "refused", 2, false, { "refused 10.0.0.2 #0" } },
        { 0, "10.0.0.1", "dropped", 1, false, { "dropped 10.0.0.1 #0" } },
        { 59000, "10.0.0.1", "refused", 5, true, {} },
        // The interval ends: the counts, and the flood goes on counting.
        { 1000, "10.0.0.1", "refused", 0, true,
            { "refused: 1004 more from 10.0.0.1 in 60 s", "refused: 1 more from 10.0.0.2 in 60 s" } },
        { 30000, "10.0.0.1", "refused", 3, false, {} },
        { 31000, "10.0.0.1", "refused", 0, true, { "refused: 3 more from 10.0.0.1 in 60 s" } },
        // Quiet for an interval: the next one is written at once again.
        { 61000, "10.0.0.1", "refused", 0, true, {} },
        { 0, "10.0.0.1", "refused", 1, false, { "refused 10.0.0.1 #0" } },
    };
    Limited l;
    for (const Step& s : steps) {
        l.clock += s.advance;
        l.lines.clear();
        for (int i = 0; i < s.events; ++i)
            l.log.note(s.source, s.kind, QStringLiteral("%1 %2 #%3").arg(s.kind, s.source).arg(i));
        if (s.endInterval)
            l.log.writeEnded();
        EXPECT_EQ(l.lines, s.written) << s.source << " " << s.kind << " at " << l.clock;
    }
}

// A line given as a maker is made only when it is written: a flood's counted events cost no text.
TEST(RateLimitedLog, MakesALineOnlyWhenItIsWritten)
{
    Limited l;
    int made = 0;
    const auto line = [&] {
        ++made;
        return QStringLiteral("refused 10.0.0.1");
    };
    for (int i = 0; i < 1000; ++i)
        l.log.note("10.0.0.1", "refused", line);
    EXPECT_EQ(made, 1);
    // The count is written, and the flood goes on counting; after a quiet interval a line again.
    l.clock += 60000;
    l.log.writeEnded();
    l.log.note("10.0.0.1", "refused", line);
    EXPECT_EQ(made, 1);
    l.clock += 60000;
    l.log.writeEnded();
    l.clock += 60000;
    l.log.writeEnded();
    l.log.note("10.0.0.1", "refused", line);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(l.lines,
        QStringList({ "refused 10.0.0.1", "refused: 999 more from 10.0.0.1 in 60 s",
            "refused: 1 more from 10.0.0.1 in 60 s", "refused 10.0.0.1" }));
}

TEST(RateLimitedLog, SourcesBeyondTheLimitShareOneCount)
{
    Limited l;
    for (int i = 0; i < 10 * RateLimitedLog::kMaxSources; ++i)
        l.log.note(QStringLiteral("192.0.2.%1:%2").arg(i % 256).arg(i), "refused", QStringLiteral("refused %1").arg(i));
    // One line per source that got a place, one for the rest together.
    EXPECT_EQ(l.lines.size(), RateLimitedLog::kMaxSources + 1);
    EXPECT_TRUE(l.lines.last().endsWith("(and others)")) << l.lines.last().toStdString();
    EXPECT_EQ(l.log.pending(), 9 * RateLimitedLog::kMaxSources - 1);
    l.lines.clear();
    l.clock += 60000;
    l.log.writeEnded();
    ASSERT_EQ(l.lines.size(), 1);
    EXPECT_EQ(l.lines[0], QStringLiteral("refused: %1 more from other senders in 60 s").arg(9 * 256 - 1));
}

TEST(RateLimitedLog, CountsAreWrittenWhenTheLogEnds)
{
    QStringList lines;
    {
        RateLimitedLog log(60000, [&](const QString& l) { lines << l; });
        for (int i = 0; i < 3; ++i)
            log.note("10.0.0.1", "refused", "refused 10.0.0.1");
    }
    EXPECT_EQ(lines, (QStringList { "refused 10.0.0.1", "refused: 2 more from 10.0.0.1 in 60 s" }));
}

// A source or kind that holds "%1" or "%2" is written as it is, and the count line keeps its
// own numbers.
TEST(RateLimitedLog, PercentSignsInTheTextsStayText)
{
    Limited l;
    for (int i = 0; i < 4; ++i)
        l.log.note("/br/%1/x%4", "unknown address %2", "first");
    l.clock += 60000;
    l.log.writeEnded();
    EXPECT_EQ(l.lines, (QStringList { "first", "unknown address %2: 3 more from /br/%1/x%4 in 60 s" }));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
