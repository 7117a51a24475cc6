// Stopping the log is final for the process, so it has a test program of its own.
#include "logging/log.h"
#include "logtestutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(LogStop, StopWhileOtherThreadsLogAndStayStopped)
{
    QTemporaryDir dir;
    QString path = dir.filePath("log.csv");
    log_configure(1, path.toLocal8Bit().constData());
    std::atomic<bool> run { true };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&run] {
            while (run.load())
                log_printf(1, "busy line");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log_configure(0, nullptr); // deletes the writer while callers are inside
    run = false;
    for (auto& t : threads)
        t.join();
    QStringList before = readLogLines(path);
    for (const QString& l : before)
        EXPECT_EQ(l, "0||Lib| busy line");

    log_configure(2, path.toLocal8Bit().constData());
    log_printf(1, "after stop");
    QStringList after = readLogLines(path);
    EXPECT_EQ(after, before);
}
