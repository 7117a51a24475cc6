#pragma once
// A network namespace a test makes for itself: veth pairs, addresses and routes inside it,
// helpers run in it, and the test program re-run inside it (so that every thread, and the
// resolver through /etc/netns/<name>/resolv.conf, sees only that namespace). Deleted again
// at the end. Needs root; tests skip without it.

#include "platform/testpeer.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testns
{

// Set in the copy of the test program that runs inside the namespace.
constexpr const char* kChildEnv = "BRENVA_NETNS_CHILD";

inline bool inChild()
{
    return std::getenv(kChildEnv) != nullptr;
}

// The copy inside writes each line as it comes, so that a run stopped at its time limit keeps
// what it wrote (its output goes to a file, which the C library would otherwise fill in blocks).
inline const bool kChildLineBuffered = [] {
    if (!inChild())
        return false;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}();

// What the copy inside prints before a line naming a folder of its files (its peers' logs).
constexpr const char* kFilesLine = "files of this test: ";

// Inside: names a folder whose files the runner shows when the time of the run runs out (a
// run stopped at its limit never reaches the failure messages that would show them).
inline void announceFiles(const std::string& folder)
{
    if (!inChild())
        return;
    std::printf("%s%s\n", kFilesLine, folder.c_str());
    std::fflush(stdout);
}

class NetNs
{
public:
    // Empty name() when namespaces cannot be made here (not root, no support).
    explicit NetNs(const std::string& tag)
    {
        if (geteuid() != 0)
            return;
        std::string n = "brv" + tag + std::to_string(getpid());
        if (testpeer::run({ "ip", "netns", "add", n }) != 0)
            return;
        name_ = n;
        ip({ "link", "set", "lo", "up" });
    }
    NetNs(const NetNs&) = delete;
    ~NetNs()
    {
        if (name_.empty())
            return;
        testpeer::run({ "ip", "netns", "delete", name_ });
        std::error_code ec;
        std::filesystem::remove_all("/etc/netns/" + name_, ec);
    }

    const std::string& name() const { return name_; }

    // "ip -n <ns> args..."; its exit code.
    int ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "ip", "-n", name_ });
        return testpeer::run(args);
    }

    // Runs argv inside the namespace to its end; its exit code.
    int exec(std::vector<std::string> argv, int limitSec = 5, const std::string& log = {})
    {
        argv.insert(argv.begin(), { "ip", "netns", "exec", name_ });
        return testpeer::run(argv, limitSec, log);
    }

    // Starts a long-running helper inside the namespace.
    bool start(testpeer::Peer& peer, std::vector<std::string> argv, const std::string& log)
    {
        argv.insert(argv.begin(), { "ip", "netns", "exec", name_ });
        return peer.start(argv, log, 30);
    }

    // One veth pair inside: the first end up with address (CIDR form) and the default route,
    // the second end up without one. False when a step fails.
    bool addInterface(const std::string& address)
    {
        return ip({ "link", "add", "va", "type", "veth", "peer", "name", "vb" }) == 0
            && ip({ "addr", "add", address, "dev", "va" }) == 0 && ip({ "link", "set", "va", "up" }) == 0
            && ip({ "link", "set", "vb", "up" }) == 0 && ip({ "route", "add", "default", "dev", "va" }) == 0;
    }

    // The resolver configuration every program run inside the namespace reads.
    void setResolvConf(const std::string& text)
    {
        std::filesystem::create_directories("/etc/netns/" + name_);
        std::ofstream("/etc/netns/" + name_ + "/resolv.conf") << text;
    }

    // Runs the tests matching filter of this program inside the namespace; their exit code.
    // What they wrote is printed; when their time runs out, so are the files of the folders
    // they announced, and their log is kept. transcript, when given, gets the same text.
    int runSelf(const std::string& filter, int limitSec = 20, std::string* transcript = nullptr)
    {
        char self[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return -1;
        self[n] = 0;
        setenv(kChildEnv, "1", 1);
        const std::string log = std::string("/tmp/") + name_ + "-child.log";
        std::filesystem::remove(log);
        int rc = exec({ self, "--gtest_filter=" + filter }, limitSec, log);
        unsetenv(kChildEnv);
        // timeout(1): 124 after TERM, 137 when KILL was needed.
        const bool timedOut = rc == 124 || rc == 137;
        std::string text;
        std::vector<std::string> folders;
        {
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                text += "  [in " + name_ + "] " + line + "\n";
                if (line.rfind(kFilesLine, 0) == 0)
                    folders.push_back(line.substr(std::strlen(kFilesLine)));
            }
        }
        if (timedOut) {
            text += "  [in " + name_ + "] time ran out after " + std::to_string(limitSec) + " s; the output is kept in "
                + log + "\n";
            for (const std::string& folder : folders)
                text += filesOf(folder);
        } else {
            std::filesystem::remove(log);
        }
        std::fprintf(stderr, "%s", text.c_str());
        if (transcript)
            *transcript += text;
        return rc;
    }

private:
    // The last lines of every file below folder, for a run whose time ran out.
    static std::string filesOf(const std::string& folder)
    {
        constexpr size_t kTail = 60; // [lines] of each file
        std::string out;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
            if (!e.is_regular_file(ec))
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            char head[4096];
            in.read(head, sizeof head);
            if (std::memchr(head, 0, size_t(in.gcount())))
                continue; // recordings and other binary files
            in.clear();
            in.seekg(0);
            std::vector<std::string> lines;
            std::string line;
            while (std::getline(in, line)) {
                lines.push_back(line);
                if (lines.size() > kTail)
                    lines.erase(lines.begin());
            }
            out += "  ---- " + e.path().string() + " (last " + std::to_string(lines.size()) + " lines)\n";
            for (const std::string& l : lines)
                out += "  " + l + "\n";
        }
        return out;
    }

    std::string name_;
};

// Runs the tests matching filter inside a namespace of their own in which address (CIDR form) is
// an address of the computer, on one end of a veth pair; true when they ran and passed.
// transcript gets what they wrote, or why they could not run.
inline bool runWithAddress(
    const std::string& tag, const std::string& address, const std::string& filter, std::string& transcript)
{
    NetNs ns(tag);
    if (ns.name().empty() || !ns.addInterface(address)) {
        transcript = "no network namespace with " + address + " could be made";
        return false;
    }
    return ns.runSelf(filter, 60, &transcript) == 0 && transcript.find("[       OK ]") != std::string::npos;
}

} // namespace testns
