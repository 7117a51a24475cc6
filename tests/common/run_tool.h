#pragma once
// Runs an outside program through the shell, bounded in time, with its output collected.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace testtool
{

struct Result {
    int exit = -1; // -1: did not end normally
    std::string out; // stdout and stderr together
};

// stdin from /dev/null so no tool waits for input; "timeout" ends any that hangs.
inline Result run(const QString& command, int seconds = 60)
{
    Result r;
    const QByteArray cmd
        = (QStringLiteral("timeout -k 2 %1 ").arg(seconds) + command + QStringLiteral(" </dev/null 2>&1"))
              .toLocal8Bit();
    FILE* p = popen(cmd.constData(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs every command, atOnce of them at a time, and gives their results in the same order. A test
// with many runs of outside tools runs them this way and says so in its CTest PROCESSORS.
inline std::vector<Result> runAll(const std::vector<QString>& commands, int atOnce, int seconds = 60)
{
    std::vector<Result> results(commands.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < atOnce; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < commands.size();)
                results[i] = run(commands[i], seconds);
        });
    for (std::thread& t : workers)
        t.join();
    return results;
}

inline QString quoted(const QString& path)
{
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// "key=value" lines (ffprobe's default output, for one) as a map.
inline std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

} // namespace testtool
