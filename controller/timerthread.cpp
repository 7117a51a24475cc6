#include "controller/timerthread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

TimerThread::TimerThread(int intervalMs, QObject* parent)
    : QThread(parent)
    , interval_(intervalMs)
{
}

TimerThread::~TimerThread()
{
    stop();
}

void TimerThread::stop()
{
    interval_.store(0);
    wait();
    ended_.load(std::memory_order_acquire);
}

void TimerThread::run()
{
    // High priority where allowed (real-time needs a privilege most installs do not give).
    sched_param sp {};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
        setPriority(QThread::HighestPriority);

    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        const int ms = interval_.load();
        if (ms <= 0)
            break;
        next.tv_nsec += static_cast<long>(ms) * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Far behind (a long tick or a suspend): start again from now instead of racing.
        if (now.tv_sec > next.tv_sec + 1)
            next = now;
        if (!sleeper_) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        } else {
            const bool early = sleeper_(next);
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Woken by work, or after a long sleep: the next tick counts from now.
            const int64_t late_ns = (int64_t(now.tv_sec) - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
            if (early || late_ns > int64_t(ms) * 1000000)
                next = now;
        }
        if (interval_.load() <= 0)
            break;
        emit tick();
    }
    ended_.store(true, std::memory_order_release);
}
