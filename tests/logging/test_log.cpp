#include "logging/filelogthread.h"
#include "logging/log.h"
#include "logging/logevents.h"
#include "logtestutil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <string>
#include <thread>

#include <csignal>

namespace
{

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("sub/log.csv"));
        log_configure(1, path.toLocal8Bit().constData());
        log_truncate();
    }
    void TearDown() override { log_configure(0, ""); }
    QTemporaryDir dir;
    QString path;
};

TEST_F(LogTest, LineLayout)
{
    log_printf(3, "not written at level 1");
    log_printf(1, "abc");
    log_printf(1, "|%s", "x");
    log_printf(0, "%s", "level zero always");
    EXPECT_EQ(readLogLines(path), (QStringList { "0||Lib| abc", "0|x", "0||Lib| level zero always" }));
}

TEST_F(LogTest, LongTextIsCutAt499Bytes)
{
    std::string text(600, 'a');
    log_printf(1, "%s", text.c_str());
    QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("0||Lib| ") + QString(499, QLatin1Char('a')));
}

TEST_F(LogTest, CallEventIsOneLineWithFields)
{
    log_call_event(QStringLiteral("Studio 2"), QStringLiteral("line one\nline two\rforged"));
    log_sip_event(QStringLiteral("REGISTER 200"));
    QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), 2);
    QStringList f = lines[0].split(QLatin1Char('|'));
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[0], "0");
    EXPECT_TRUE(QDateTime::fromString(f[1], Qt::ISODate).isValid()) << f[1].toStdString();
    EXPECT_EQ(f[2], "Call");
    EXPECT_EQ(f[3], " Studio 2 : line one line two forged");
    EXPECT_EQ(lines[1].split(QLatin1Char('|')).value(2), "SIP");
}

TEST_F(LogTest, EventsNeedLevelOne)
{
    log_configure(0, path.toLocal8Bit().constData());
    log_call_event(QStringLiteral("a"), QStringLiteral("b"));
    log_configure(1, path.toLocal8Bit().constData());
    EXPECT_TRUE(readLogLines(path).isEmpty());
}

TEST_F(LogTest, SamePathNeitherReopensNorEmpties)
{
    log_printf(1, "first");
    log_configure(2, path.toLocal8Bit().constData());
    log_printf(1, "second");
    EXPECT_EQ(readLogLines(path), (QStringList { "0||Lib| first", "0||Lib| second" }));
    log_truncate();
    EXPECT_TRUE(readLogLines(path).isEmpty());
    log_printf(1, "after");
    EXPECT_EQ(readLogLines(path), QStringList { "0||Lib| after" });
}

TEST_F(LogTest, NewPathSwitchesFiles)
{
    QString other = dir.filePath(QStringLiteral("other/log.2.csv"));
    log_printf(1, "one");
    log_configure(1, other.toLocal8Bit().constData());
    log_printf(1, "two");
    EXPECT_EQ(readLogLines(path), QStringList { "0||Lib| one" });
    EXPECT_EQ(readLogLines(other), QStringList { "0||Lib| two" });
}

// An independent CSV reader sees the fields where the log viewer expects them.
TEST_F(LogTest, PythonCsvReaderSplitsFields)
{
    log_call_event(QStringLiteral("Caller"), QStringLiteral("connected"));
    log_printf(1, "engine %d", 7);
    log_flush();
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import csv,sys\n"
                           "for r in csv.reader(open(sys.argv[1], newline=''), delimiter='|'):\n"
                           "    print(r[0] + ';' + r[2] + ';' + r[3])\n"),
            path });
    ASSERT_TRUE(py.waitForFinished(10000));
    EXPECT_EQ(
        QString::fromUtf8(py.readAllStandardOutput()), QStringLiteral("0;Call; Caller : connected\n0;Lib; engine 7\n"));
}

TEST(FileLogInThreadTest, CloseKeepsOrDeletes)
{
    QTemporaryDir dir;
    for (bool keep : { true, false }) {
        QString p = dir.filePath(keep ? "keep.csv" : "gone.csv");
        FileLogInThread w;
        ASSERT_TRUE(w.openFile(p, QIODevice::Append | QIODevice::Text));
        EXPECT_FALSE(w.openFile(p, QIODevice::Append | QIODevice::Text));
        w.write("x\n", 2);
        w.closeFile(keep);
        EXPECT_EQ(QFileInfo::exists(p), keep);
        w.write("dropped\n", 8); // no file: skipped
    }
}

// The flush loop sleeps while nothing is written, and a line written reaches the file within a
// period without a flush request: a crash loses at most that. However fast the lines come, the
// loop flushes at most once a period.
TEST(FileLogInThreadTest, LoopSleepsUntilALineWaitsAndFlushesItWithinAPeriod)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("graph.csv"));
    FileLogInThread w;
    ASSERT_TRUE(w.openFile(p, QIODevice::Append | QIODevice::Text));
    // Over two of the loop's flush periods with nothing written: the loop must not look.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(w.loopWakeups(), 0u);

    const auto reaches = [&](qint64 size) {
        QElapsedTimer t;
        t.start();
        while (QFileInfo(p).size() < size && t.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QFileInfo(p).size();
    };
    // One short line, as the last one before a crash.
    const std::string line(99, 'x');
    w.write((line + '\n').c_str(), 100);
    EXPECT_EQ(reaches(100), 100);
    EXPECT_GE(w.loopWakeups(), 1u);

    // A line a millisecond for a while, and a lot at once.
    QElapsedTimer busy;
    busy.start();
    const quint64 before = w.loopWakeups();
    qint64 total = 100;
    while (busy.elapsed() < 1200) {
        w.write((line + '\n').c_str(), 100);
        total += 100;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string lines;
    for (int i = 0; i < 110; ++i)
        lines += line + '\n';
    w.write(lines.c_str(), qint64(lines.size()));
    total += qint64(lines.size());
    EXPECT_EQ(reaches(total), total);
    // Each wake-up flushes and then rests a whole period.
    EXPECT_LE(w.loopWakeups() - before, quint64(busy.elapsed() / 550 + 1));
    std::lock_guard g(w.lock());
    EXPECT_EQ(w.unflushed(), 0);
}

} // namespace

namespace
{

TEST_F(LogTest, LineBreaksInAnyFieldStayInOneLine)
{
    // A station name from a link that tries to plant a line of its own.
    log_printf(1, "|%s|Call| %s", "2026-01-01T10:00:00\n0|2026-01-01T10:00:01|Warning| planted",
        "Studio%0A\r\n0|2026-01-01T10:00:02|Critical| planted too");
    log_printf(1, "engine says\r\nfake");
    const QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("0|2026-01-01T10:00:00 0 2026-01-01T10:00:01 Warning  planted|Call| "))
        << lines[0].toStdString();
    EXPECT_EQ(lines[0].count(QLatin1Char('|')), 3) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "0||Lib| engine says  fake");
}

// A remote text with terminal controls (colour, title, bell, erase) must not reach whoever
// reads the log in a terminal: every C0 control and DEL becomes a blank, UTF-8 stays.
TEST_F(LogTest, ControlCharactersBecomeBlanks)
{
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        { "\x1b[2J\x1b]0;owned\x07tail", " [2J ]0;owned tail" },
        { "bell\x07tab\tvt\013ff\014bs\010", "bell tab vt ff bs " },
        { "nul-free\x01\x02\x1f\177end", "nul-free    end" },
        { "Stüdio Zürich ~", "Stüdio Zürich ~" },
    };
    for (const Case& c : cases)
        log_printf(1, "|dest: %s", c.text);
    log_call_event(QStringLiteral("\x1b[31mStudio"), QStringLiteral("ring\x07"));
    const QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)) + 1) << lines.join("\n").toStdString();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[qsizetype(i)], QStringLiteral("0|dest: ") + QString::fromUtf8(cases[i].written));
    EXPECT_TRUE(lines.last().endsWith("|Call|  [31mStudio : ring ")) << lines.last().toStdString();
}

// A row's columns are those its format writes: a '|' in a caller's name, a link's station or an
// engine text is a blank, so that it neither adds a column nor shifts the text into another.
TEST_F(LogTest, BarsInValuesAddNoColumns)
{
    log_call_event(QStringLiteral("Studio|2"), QStringLiteral("from: 2026-01-01T10:00:00|Call| Connected"));
    log_sip_event(QStringLiteral("INVITE a|b"));
    log_printf(1, "|Call| station %s added from a link", "Evil|Call|");
    log_printf(1, "engine: %s", "x|y");
    log_printf(1, "||Log|' csv value sperarator |'");
    log_printf(1, "|dest: %s|%d|", "a|b", 7);
    const QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), 6) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].endsWith("|Call| Studio 2 : from: 2026-01-01T10:00:00 Call  Connected"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[0].count(QLatin1Char('|')), 3);
    EXPECT_TRUE(lines[1].endsWith("|SIP| INVITE a b")) << lines[1].toStdString();
    EXPECT_EQ(lines[1].count(QLatin1Char('|')), 3);
    EXPECT_EQ(lines[2], "0|Call| station Evil Call  added from a link");
    EXPECT_EQ(lines[3], "0||Lib| engine: x y");
    EXPECT_EQ(lines[4], "0||Log|' csv value sperarator |'") << "the format's own '|' stay";
    EXPECT_EQ(lines[5], "0|dest: a b|7|");
}

TEST_F(LogTest, FileAndNewFoldersAreForTheUserOnly)
{
    log_printf(1, "x");
    log_flush();
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << "no group or other bits";
    EXPECT_EQ(QFileInfo(dir.filePath("sub")).permissions() & 0x0077, 0);
    // An old file that others could read is narrowed when it is opened again.
    const QString old = dir.filePath("old.csv");
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    log_configure(1, old.toLocal8Bit().constData());
    EXPECT_EQ(QFileInfo(old).permissions() & 0x0077, 0);
}

// The process is killed right after a warning: the warning is in the file, although far less
// than the batch size was written.
TEST(LogCrash, WarningIsOnDiskBeforeAKill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: the file's name reaches it by the
    // environment.
    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("BRENVA_TEST_CRASH_LOG"))
        qputenv("BRENVA_TEST_CRASH_LOG", QFile::encodeName(dir.filePath("log.csv")));
    const QString path = qEnvironmentVariable("BRENVA_TEST_CRASH_LOG");
    EXPECT_EXIT(
        {
            log_configure(2, path.toLocal8Bit().constData());
            log_printf(2, "|%s|Info| batched", "2026-01-01T10:00:00");
            log_printf(2, "|%s|Warning| kept across a kill", "2026-01-01T10:00:01");
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv("BRENVA_TEST_CRASH_LOG");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("|Warning| kept across a kill"));
}

} // namespace
