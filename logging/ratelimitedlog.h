#pragma once
// Lines that a peer can cause as often as it sends: refused peers, dropped messages. The first
// line of a kind from one source is written at once; the others of that kind and source within
// the interval are only counted, and when the interval ends one line gives their number. A
// steady flood therefore takes one line per source and kind per interval, and the number of
// sources kept is bounded: beyond kMaxSources the newcomers share one count.
//
// One thread: the one whose event loop runs the object (its timer writes the counts; without
// an event loop each count is written with the next event of its source and kind after its
// interval, or at the end).

#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <utility>

class RateLimitedLog
{
public:
    static constexpr qint64 kDefaultInterval = 60000; // [ms]
    static constexpr int kMaxSources = 256;
    using Clock = std::function<qint64()>; // [ms], steady
    using Sink = std::function<void(const QString& line)>;

    // sink: where lines go (by default the toolkit's warning stream).
    explicit RateLimitedLog(qint64 intervalMs = kDefaultInterval, Sink sink = {}, Clock clock = {});
    ~RateLimitedLog();
    RateLimitedLog(const RateLimitedLog&) = delete;
    RateLimitedLog& operator=(const RateLimitedLog&) = delete;

    // One event: source is the peer ("127.0.0.1 5000"), kind a fixed text naming what happened,
    // line the whole line to write when it is the first in its interval.
    void note(const QString& source, const QString& kind, const QString& line);
    // The same, the line made only when it is written: a flood's events cost no text.
    void note(const QString& source, const QString& kind, const std::function<QString()>& line);
    // Writes the counts of the intervals that have ended (the timer calls it; tests too).
    void writeEnded();
    // Events counted and not written yet.
    int pending() const;

private:
    struct Window {
        qint64 start = 0; // [ms] on the clock
        int counted = 0; // events since the line that opened the window
    };
    void writeCount(const std::pair<QString, QString>& key, const Window& w);
    void schedule();

    qint64 m_interval;
    Sink m_sink;
    Clock m_clock;
    std::map<std::pair<QString, QString>, Window> m_windows; // by source and kind
    QTimer m_timer;
    qint64 m_timerDue = 0; // [ms] on the clock, while the timer runs
};
