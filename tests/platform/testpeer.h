#pragma once
// Starts a real outside program for a test: in its own process group, bounded by timeout(1),
// output to a log file, stopped by its pid (TERM to the group, then KILL).

#include "common/testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testpeer
{

// A fresh directory under /tmp for a test's files, removed with everything in it when the test
// program ends (kept when BRENVA_KEEP_TEST_FILES is set, for a look after a failure).
inline std::string tempDir(const std::string& prefix)
{
    const std::string d = testsupport::tempDir(prefix);
    return d.empty() ? "/tmp" : d;
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath, bool newGroup)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (newGroup)
            setsid();
        int in = open("/dev/null", O_RDONLY);
        int out = open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Runs a short command to its end (at most limitSec seconds); its exit code, or -1.
inline int run(std::vector<std::string> argv, int limitSec = 5, const std::string& logPath = {})
{
    argv.insert(argv.begin(), { "timeout", "-k", "1", std::to_string(limitSec) });
    pid_t pid = spawn(argv, logPath, false);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool waitFor(const std::function<bool()>& ready, int limitMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < until) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// Bounded by timeout(1) to limitSec; its log is appended to.
class Peer : public testsupport::ChildProcess
{
public:
    bool start(std::vector<std::string> argv, const std::string& logPath, int limitSec = 60)
    {
        return ChildProcess::start(std::move(argv), logPath, limitSec, true);
    }
};

} // namespace testpeer
