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
