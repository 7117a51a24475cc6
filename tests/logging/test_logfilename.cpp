/*
 * Checks how a rotation number and a date choose the log file's name, and when a file from an
 * earlier day counts as stale. The expected day numbers come from the system's date program, so
 * the naming is compared with a second calendar. Fixed names then pin the zero padding and the
 * remainders by hand.
 */
#include "logging/logfilename.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace
{

// Day numbers as the system's own date tool computes them: "%j %u %d %Y".
QStringList dateFields(QDate d)
{
    QProcess p;
    p.start(QStringLiteral("date"), { QStringLiteral("-d"), d.toString(Qt::ISODate), QStringLiteral("+%j %u %d %Y") });
    // A failed run leaves empty output, which splits into one field, so the caller's check for
    // four fields stops the test.
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

TEST(LogFileName, RulesAgainstSystemDate)
{
    const QList<QDate> dates = { QDate(2024, 2, 3), QDate(2027, 1, 5), QDate(2024, 3, 5), QDate(2026, 12, 20),
        QDate(2024, 12, 31), QDate(2025, 1, 15) };
    for (QDate d : dates) {
        SCOPED_TRACE(d.toString(Qt::ISODate).toStdString());
        QStringList f = dateFields(d);
        ASSERT_EQ(f.size(), 4);
        int doy = f[0].toInt();
        EXPECT_EQ(logFileName("/l", 0, d), "/l/log.csv");
        EXPECT_EQ(logFileName("/l", 1, d), "/l/log.csv");
        EXPECT_EQ(logFileName("/l", -3, d), "/l/log.csv");
        EXPECT_EQ(logFileName("/l", 2, d), QStringLiteral("/l/log.%1.csv").arg(doy % 2));
        EXPECT_EQ(logFileName("/l", 3, d), QStringLiteral("/l/log.%1.csv").arg(f[1]));
        EXPECT_EQ(logFileName("/l", 4, d), QStringLiteral("/l/log.%1.csv").arg(f[2]));
        EXPECT_EQ(logFileName("/l", 5, d), QStringLiteral("/l/log.%1.csv").arg(f[0]));
        // The field is used as text, not as doy, because the name keeps the padding: 3 February
        // gives 034, not 34.
        EXPECT_EQ(logFileName("/l", 6, d), QStringLiteral("/l/log.%1.%2.csv").arg(f[3], f[0]));
        EXPECT_EQ(logFileName("/l", 7, d), QStringLiteral("/l/log.%1.csv").arg(doy % 7));
        // Rules 2, 7 and 30 take the day of the year modulo the rule.
        EXPECT_EQ(logFileName("/l", 30, d), QStringLiteral("/l/log.%1.csv").arg(doy % 30));
    }
}

TEST(LogFileName, KnownNames)
{
    EXPECT_EQ(logFileName("/l", 4, QDate(2024, 3, 5)), "/l/log.05.csv");
    EXPECT_EQ(logFileName("/l", 6, QDate(2024, 2, 3)), "/l/log.2024.034.csv");
    EXPECT_EQ(logFileName("/l", 3, QDate(2026, 12, 20)), "/l/log.7.csv"); // a Sunday
    EXPECT_EQ(logFileName("/l", 7, QDate(2025, 1, 15)), "/l/log.1.csv");
    // A folder holding "%2" is not expanded as an argument.
    EXPECT_EQ(logFileName("/x%2", 4, QDate(2024, 3, 5)), "/x%2/log.05.csv");
}

TEST(LogFileName, Staleness)
{
    QDate today(2026, 12, 16), yesterday(2026, 12, 15);
    EXPECT_TRUE(logFileIsStale(1, yesterday, today));
    EXPECT_FALSE(logFileIsStale(1, today, today));
    // Rule 6 has the year in the name, so an old file never comes round again.
    EXPECT_FALSE(logFileIsStale(6, yesterday, today));
    EXPECT_FALSE(logFileIsStale(0, yesterday, today)); // per session: emptied at start instead
}

} // namespace
