#pragma once
// A thread that emits tick() every interval milliseconds independently of the event loop, on
// absolute deadlines so that slow ticks do not drift. Receivers connected directly run on this
// thread. An interval of 0 ends the loop.

#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <time.h>

class TimerThread : public QThread
{
    Q_OBJECT
public:
    explicit TimerThread(int intervalMs, QObject* parent = nullptr);
    ~TimerThread() override; // ends the loop and waits for it

    // Any thread; takes effect at the next tick. 0 ends the loop.
    void setInterval(int ms) { interval_.store(ms); }
    // Ends the loop and waits for it: what the ticks did is then visible to the caller.
    void stop();
    int interval() const { return interval_.load(); }
    // Replaces the sleep between ticks; set before start. Called with the next tick's deadline,
    // it returns at the deadline or sooner when there is work: true then, and the tick runs at
    // once, the next one an interval after it.
    using Sleeper = std::function<bool(const timespec& deadline)>;
    void setSleeper(Sleeper s) { sleeper_ = std::move(s); }

    // A lock for what the ticks work on (the owner's choice). A standard mutex, so that the
    // thread sanitizer sees it.
    std::recursive_mutex& mutex() { return mutex_; }

signals:
    void tick();

protected:
    void run() override;

private:
    std::atomic<int> interval_; // [ms]
    // Set last by the loop; read after Qt's wait, whose join the thread sanitizer cannot see.
    std::atomic<bool> ended_ { false };
    std::recursive_mutex mutex_;
    Sleeper sleeper_;
};
