// Eight threads log at once: no line may be lost or torn.
#include "logging/log.h"
#include "logtestutil.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

TEST(LogThreads, EveryLineArrivesWhole)
{
    QTemporaryDir dir;
    QString path = dir.filePath("log.csv");
    log_configure(1, path.toLocal8Bit().constData());
    constexpr int kThreads = 8, kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                log_printf(1, "|%s|Call| thread %d line %d end", "2026-01-01T00:00:00", t, i);
        });
    for (auto& th : threads)
        th.join();
    // All writers are joined before readLogLines flushes, so the file must hold 8 * 5000 = 40000
    // lines.
    QStringList lines = readLogLines(path);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    QSet<QString> seen;
    for (const QString& l : lines) {
        // The format begins with a bar, so the log adds just the level 0 and no Lib column.
        ASSERT_TRUE(l.startsWith("0|2026-01-01T00:00:00|Call| thread ") && l.endsWith(" end")) << l.toStdString();
        // Thread and line numbers make each text unique, so a duplicate standing in for a lost
        // line shrinks the set.
        seen.insert(l);
    }
    EXPECT_EQ(seen.size(), kThreads * kLines);
    log_configure(0, "");
}
