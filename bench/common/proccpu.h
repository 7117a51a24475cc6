#pragma once
// The CPU time a process used so far, from /proc/PID/stat, for benchmarks of whole programs.

#include <filesystem>
#include <fstream>
#include <map>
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

// Per thread of a process (by thread id): its name, the times it went to sleep and woke so far
// (voluntary context switches), the times the scheduler took the core from it (involuntary ones)
// and its CPU [s] so far.
struct ThreadFigures {
    std::string name;
    long long wakeups = 0;
    long long preempted = 0;
    double cpu = 0;
};
inline std::map<long, ThreadFigures> threadFigures(pid_t pid)
{
    std::map<long, ThreadFigures> m;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadFigures f;
        std::ifstream status(t.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                f.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                f.wakeups = std::stoll(line.substr(24));
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                f.preempted = std::stoll(line.substr(27));
        }
        std::ifstream stat(t.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t paren = text.rfind(')');
        if (paren != std::string::npos) {
            std::istringstream rest(text.substr(paren + 2));
            std::string field;
            for (int i = 1; i <= 13 && rest >> field; ++i)
                if (i >= 12)
                    f.cpu += std::stod(field) / double(::sysconf(_SC_CLK_TCK));
        }
        m[std::stol(t.path().filename().string())] = f;
    }
    return m;
}
