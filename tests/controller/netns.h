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
    int runSelf(const std::string& filter, int limitSec = 20)
    {
        char self[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return -1;
        self[n] = 0;
        setenv(kChildEnv, "1", 1);
        const std::string log = std::string("/tmp/") + name_ + "-child.log";
        int rc = exec({ self, "--gtest_filter=" + filter }, limitSec, log);
        unsetenv(kChildEnv);
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            std::fprintf(stderr, "  [in %s] %s\n", name_.c_str(), line.c_str());
        std::filesystem::remove(log);
        return rc;
    }

private:
    std::string name_;
};

} // namespace testns
