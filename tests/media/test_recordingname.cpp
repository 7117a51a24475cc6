/*
 * Checks how RecordingWriter turns a base name, a counter and a pattern into a file name, and how
 * it picks the next counter. The first tests call BuildFileName with a fixed time and touch no
 * disk. The CounterScan tests fill a temporary folder with empty files and check NextCounter, then
 * the constructor, which picks the number itself when given -1. The last test covers folders the
 * constructor can create and ones it has to refuse.
 */
#include "media/recordingwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace
{

// A fixed time gives the date tokens one known expansion: %s is 261215-143000.
const QDateTime kNow(QDate(2026, 12, 15), QTime(14, 30, 0));

// Returns the bare name after checking the folder and extension around it. The 9 characters taken
// off are the 5 of /rec/ and the 4 of .wav: a 19-character path leaves the 10 of Studio_007.
QString nameOf(const QString& base, int counter, const QString& pattern)
{
    const QString path = RecordingWriter::BuildFileName(QStringLiteral("/rec"), base, counter, pattern, kNow);
    EXPECT_TRUE(path.startsWith(QStringLiteral("/rec/"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".wav"))) << path.toStdString();
    return path.mid(5, path.size() - 9);
}

struct NameCase {
    const char* base;
    int counter;
    const char* pattern;
    QString expected;
};

TEST(RecordingName, TokensAndCounter)
{
    // With counter 0 the date tokens print 000 as well, so the name does not depend on the time.
    // Three digits are a minimum width, not a limit, and the unknown token %x loses just its
    // percent sign.
    const NameCase cases[] = {
        { "Studio", 7, "%b_%n", QStringLiteral("Studio_007") },
        { "Studio", 100, "%b_%n", QStringLiteral("Studio_100") },
        { "Studio", 1000, "%b_%n", QStringLiteral("Studio_1000") },
        { "Studio", 1, "%b %s", QStringLiteral("Studio 261215-143000") },
        { "Studio", 1, "%t", QStringLiteral("26-12-15 14-30-00") },
        { "Studio", 0, "%b_%s_%t_%n", QStringLiteral("Studio_000_000_000") },
        { "Caller", 3, "%i-%d-%n", QStringLiteral("Caller-Caller-003") },
        { "My_Show.final", 1, "%b", QStringLiteral("My Show final") },
        { "A/B:C?", 1, "%b", QStringLiteral("ABC") },
        { "  lots   of\tspace ", 1, "%b", QStringLiteral("lots of space") },
        { "Studio", 2, "%x%n", QStringLiteral("x002") },
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(nameOf(QString::fromUtf8(c.base), c.counter, QString::fromUtf8(c.pattern)), c.expected)
            << c.base << " / " << c.pattern;
}

TEST(RecordingName, HostileNamesStayInTheFolder)
{
    // A base that cleans down to nothing falls back to Recording, so a name is left in front of
    // .wav. Leading dots are dropped even when they come from the pattern, as in ..%b.
    const NameCase cases[] = {
        { "../../etc/passwd", 1, "%b", QStringLiteral("etcpasswd") },
        { "..\\..\\win", 1, "%b", QStringLiteral("win") },
        { "/abs/path", 1, "%b", QStringLiteral("abspath") },
        { "line\nbreak\r\x01\x7f", 1, "%b", QStringLiteral("line break") },
        { "quote\"pipe|star*<>`'%", 1, "%b", QStringLiteral("quotepipestar") },
        // A caller id carrying tokens must not expand them.
        { "50%n%s", 1, "%b_%n", QStringLiteral("50ns_001") },
        { "///", 1, "%b", QStringLiteral("Recording") },
        { "", 1, "%b", QStringLiteral("Recording") },
        { ".hidden", 1, "%b", QStringLiteral("hidden") },
        { "ok", 1, "..%b", QStringLiteral("ok") },
        // Right-to-left override that would disguise the extension in a file list.
        { "evil\xE2\x80\xAEvaw.exe", 1, "%b", QStringLiteral("evilvaw exe") },
        { "St\xC3\xBC"
          "dio [1]",
            4, "%b_%n",
            QString::fromUtf8("St\xC3\xBC"
                              "dio [1]_004") },
    };
    for (const NameCase& c : cases) {
        const QString name = nameOf(QString::fromUtf8(c.base), c.counter, QString::fromUtf8(c.pattern));
        EXPECT_EQ(name, c.expected) << c.base;
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
}

TEST(RecordingName, LongNamesAreCapped)
{
    const QString longBase(1000, QLatin1Char('x'));
    // The base gives way, not the counter: otherwise recordings with the same long id would share
    // one name.
    const QString name = nameOf(longBase, 12, QStringLiteral("%b_%n"));
    EXPECT_LE(name.toUtf8().size(), 200);
    EXPECT_TRUE(name.endsWith(QStringLiteral("_012"))) << "the counter survives a long caller id";

    // Multi-byte characters are cut whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x99").repeated(300);
    // Each emoji is 4 bytes in UTF-8 but a surrogate pair in QString, so a careless cut could
    // split one. A lone half would not survive the round trip below.
    const QString cut = nameOf(QStringLiteral("a"), 1, emoji);
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
}

// Each test gets a new, empty folder, removed when the fixture is destroyed.
class CounterScan : public ::testing::Test
{
protected:
    void touch(const QString& name)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    int next(const QString& base, const QString& pattern)
    {
        return RecordingWriter::NextCounter(dir.path(), base, pattern);
    }
    QTemporaryDir dir;
};

TEST_F(CounterScan, EmptyFolderStartsAtOne)
{
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b_%n")), 1);
}

TEST_F(CounterScan, NumericMaximumNotLastByName)
{
    touch(QStringLiteral("Studio_001.wav"));
    touch(QStringLiteral("Studio_007.wav"));
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b_%n")), 8);
    // By name, Studio_1000 sorts before Studio_999, so going by the last entry would give 1000
    // again.
    touch(QStringLiteral("Studio_999.wav"));
    touch(QStringLiteral("Studio_1000.wav"));
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b_%n")), 1001);
}

TEST_F(CounterScan, OnlyMatchingNamesCount)
{
    touch(QStringLiteral("Studio_050.mp4"));
    // The largest number with a full match is 3. Counting the backup would give 41, the longer
    // base 91 and the .mp4 51.
    touch(QStringLiteral("Studio_040_Backup_261215_143000.wav"));
    touch(QStringLiteral("Studio2_090.wav"));
    touch(QStringLiteral("Studio_abc.wav"));
    touch(QStringLiteral("Studio_003.wav"));
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b_%n")), 4);
}

TEST_F(CounterScan, BracketsInStationNamesAreLiteral)
{
    touch(QStringLiteral("Radio [A]_005.wav"));
    touch(QStringLiteral("Radio A_009.wav"));
    EXPECT_EQ(next(QStringLiteral("Radio [A]"), QStringLiteral("%b_%n")), 6);
    EXPECT_EQ(next(QStringLiteral("Radio A"), QStringLiteral("%b_%n")), 10);
}

TEST_F(CounterScan, DateTokensAndBareCounter)
{
    touch(QStringLiteral("Studio 261215-143000_012.wav"));
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b %s_%n")), 13);
    touch(QStringLiteral("notanumber.wav"));
    touch(QStringLiteral("041.wav"));
    // 041 is read as decimal 41. The dated name also ends in digits but does not match %n as a
    // whole.
    EXPECT_EQ(next(QStringLiteral("x"), QStringLiteral("%n")), 42);
    EXPECT_EQ(next(QStringLiteral("Studio"), QStringLiteral("%b %s")), 1) << "no counter in the pattern";
}

TEST_F(CounterScan, WriterTakesTheNextNumber)
{
    touch(QStringLiteral("Studio_999.wav"));
    touch(QStringLiteral("Studio_1000.wav"));
    RecordingWriter w(dir.path(), QStringLiteral("Studio"), -1, QStringLiteral("%b_%n"));
    ASSERT_FALSE(w.HasError());
    EXPECT_EQ(w.Counter(), 1001);
    EXPECT_EQ(w.FileName(), dir.filePath(QStringLiteral("Studio_1001.wav")));
    // A given counter is used as it is, even though the scan would say 1001.
    RecordingWriter fixed(dir.path(), QStringLiteral("Studio"), 5, QStringLiteral("%b_%n"));
    EXPECT_EQ(fixed.Counter(), 5);
    // The folder probe leaves nothing behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(RecordingWriterFolder, MissingFolderIsMadeUnusableFolderIsAnError)
{
    QTemporaryDir dir;
    RecordingWriter nested(dir.filePath(QStringLiteral("a/b/c")), QStringLiteral("S"), -1, QStringLiteral("%b_%n"));
    EXPECT_FALSE(nested.HasError());
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("a/b/c"))).exists());

    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where a folder is needed, so sub cannot be created. Start then refuses
    // too, so a caller that skipped HasError gets no recording.
    RecordingWriter underFile(
        dir.filePath(QStringLiteral("file/sub")), QStringLiteral("S"), -1, QStringLiteral("%b_%n"));
    EXPECT_TRUE(underFile.HasError());
    EXPECT_FALSE(underFile.ErrorText().isEmpty());
    EXPECT_FALSE(underFile.Start(RecordingFormat { 2, 48000, 24 }));

    RecordingWriter empty(QString(), QStringLiteral("S"), -1, QStringLiteral("%b_%n"));
    EXPECT_TRUE(empty.HasError());
}

} // namespace
