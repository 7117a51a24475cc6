#include "logging/trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace
{

std::atomic<int> traceLevel { 0 };
std::mutex traceMutex;
// Empty until the log set-up names the log file: a bare default name would lie in whatever
// the current directory happens to be.
std::string traceName;

} // namespace

void livelib_set_trace(int level, const char* name)
{
    traceLevel.store(level, std::memory_order_relaxed);
    if (!name)
        return;
    std::lock_guard lock(traceMutex);
    if (std::strlen(name) < 256)
        traceName = name;
    else
        traceName.clear();
}

int livelib_trace_level()
{
    return traceLevel.load(std::memory_order_relaxed);
}

int livelib_remove_trace()
{
    std::lock_guard lock(traceMutex);
    if (traceName.empty())
        return -1;
    return std::remove(traceName.c_str()) == 0 ? 0 : -1;
}
