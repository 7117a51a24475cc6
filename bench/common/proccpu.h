#pragma once
// The CPU time a process used so far, from /proc/PID/stat, for benchmarks of whole programs.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// [s] of CPU the process used so far (user + system, all its threads); 0 when it is gone.
inline double processCpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return 0;
    // Fields from the state on: utime and stime are the 12th and 13th.
    std::istringstream rest(stat.substr(paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// [s] of CPU this process used so far, all its threads, to the nanosecond (the figures of
// /proc move in clock ticks of 10 ms).
inline double ownProcessCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Times the threads of a process went to sleep and woke so far (voluntary context switches,
// all its threads); 0 when it is gone.
inline long long processWakeups(pid_t pid)
{
    long long n = 0;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                n += std::stoll(line.substr(24));
    }
    return n;
}
