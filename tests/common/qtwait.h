#pragma once
// Waiting in a Qt test: the event loop runs while the test waits, every wait is bounded.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace testsupport
{

inline void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// True once cond holds; false when ms passed first.
inline bool waitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        pump(5);
    }
    return true;
}

} // namespace testsupport

// Qt's QTRY_ macros report to QTest, which a GoogleTest run never hears: a timeout there only
// ended the test early, as a pass. These fail it.
#define ASSERT_SOON(cond, ms)                                                                                          \
    ASSERT_TRUE(::testsupport::waitUntil([&] { return bool(cond); }, ms)) << "never true: " #cond
#define ASSERT_SOON_EQ(a, b, ms)                                                                                       \
    ASSERT_TRUE(::testsupport::waitUntil([&] { return (a) == (b); }, ms)) << "never equal: " #a ", " #b
