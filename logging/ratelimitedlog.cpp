#include "logging/ratelimitedlog.h"

#include <QAbstractEventDispatcher>
#include <QtDebug>

#include <algorithm>
#include <chrono>

namespace
{

const QString kOtherSources = QStringLiteral("other senders");

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RateLimitedLog::RateLimitedLog(qint64 intervalMs, Sink sink, Clock clock)
    : m_interval(intervalMs > 0 ? intervalMs : kDefaultInterval)
    , m_sink(sink ? std::move(sink) : Sink([](const QString& line) { qWarning().noquote() << line; }))
    , m_clock(clock ? std::move(clock) : Clock(steadyMs))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { writeEnded(); });
}

RateLimitedLog::~RateLimitedLog()
{
    // What was counted is not lost with its owner.
    for (const auto& [key, w] : m_windows)
        writeCount(key, w);
}

void RateLimitedLog::note(const QString& source, const QString& kind, const QString& line)
{
    note(source, kind, std::function<QString()>([&line] { return line; }));
}

void RateLimitedLog::note(const QString& source, const QString& kind, const std::function<QString()>& makeLine)
{
    std::pair<QString, QString> key { source, kind };
    auto it = m_windows.find(key);
    if (it == m_windows.end() && int(m_windows.size()) >= kMaxSources) {
        key.first = kOtherSources;
        it = m_windows.find(key);
    }
    const qint64 now = m_clock();
    if (it != m_windows.end() && now - it->second.start < m_interval) {
        ++it->second.counted;
        return;
    }
    if (it != m_windows.end()) {
        writeCount(it->first, it->second);
        it->second = Window { now, 0 };
    } else {
        m_windows.emplace(key, Window { now, 0 });
    }
    const QString line = makeLine();
    m_sink(key.first == kOtherSources && key.first != source ? line + QStringLiteral(" (and others)") : line);
    schedule();
}

void RateLimitedLog::writeCount(const std::pair<QString, QString>& key, const Window& w)
{
    if (w.counted > 0)
        // One arg for all: a "%1" in the source's text must stay text.
        m_sink(QStringLiteral("%1: %2 more from %3 in %4 s")
                   .arg(key.second, QString::number(w.counted), key.first, QString::number((m_interval + 999) / 1000)));
}

void RateLimitedLog::writeEnded()
{
    const qint64 now = m_clock();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& w = it->second;
        if (now - w.start < m_interval) {
            ++it;
            continue;
        }
        if (w.counted == 0) {
            it = m_windows.erase(it); // quiet: the next event is written at once
            continue;
        }
        // Still flooding: its count, and a new window that counts from here.
        writeCount(it->first, w);
        w = Window { now, 0 };
        ++it;
    }
    schedule();
}

int RateLimitedLog::pending() const
{
    int n = 0;
    for (const auto& [key, w] : m_windows)
        n += w.counted;
    return n;
}

void RateLimitedLog::schedule()
{
    if (m_windows.empty()) {
        m_timer.stop();
        return;
    }
    // Without an event loop a count waits for the next event of its kind, or the end.
    if (!QAbstractEventDispatcher::instance())
        return;
    qint64 first = m_windows.begin()->second.start;
    for (const auto& [key, w] : m_windows)
        first = std::min(first, w.start);
    const qint64 due = first + m_interval;
    if (m_timer.isActive() && m_timerDue <= due)
        return;
    m_timerDue = due;
    m_timer.start(int(std::clamp<qint64>(due - m_clock(), 0, m_interval)));
}
