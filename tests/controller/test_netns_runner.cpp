// The runner of tests inside a network namespace: a test whose time runs out still shows what
// it wrote, and the files of the folders it named (its peers' logs).

#include "controller/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{

constexpr const char* kSleeperEnv = "BRENVA_TEST_SLEEP_PAST_LIMIT";

TEST(NetNsRunner, TestWhoseTimeRunsOutShowsWhatItWrote)
{
    if (testns::inChild()) {
        if (!std::getenv(kSleeperEnv))
            return;
        const std::string dir = testpeer::tempDir("brenva-sleeper");
        std::ofstream(dir + "/peer.out") << "a line of a peer\n";
        testns::announceFiles(dir);
        std::printf("written before the limit\n");
        // A hang: the runner's limit ends it long before this.
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return;
    }
    testns::NetNs ns("run");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root for a network namespace";
    setenv(kSleeperEnv, "1", 1);
    std::string text;
    const int rc = ns.runSelf("NetNsRunner.TestWhoseTimeRunsOutShowsWhatItWrote", 10, &text);
    unsetenv(kSleeperEnv);
    EXPECT_EQ(rc, 124) << text;
    EXPECT_NE(text.find("] written before the limit"), std::string::npos) << text;
    EXPECT_NE(text.find("time ran out after 10 s"), std::string::npos) << text;
    EXPECT_NE(text.find("peer.out"), std::string::npos) << text;
    EXPECT_NE(text.find("a line of a peer"), std::string::npos) << text;

    // What was kept for the reader goes now that it was read.
    std::error_code ec;
    std::filesystem::remove("/tmp/" + ns.name() + "-child.log", ec);
    const std::string announced = testns::kFilesLine;
    const size_t at = text.find(announced);
    if (at != std::string::npos) {
        const size_t end = text.find('\n', at);
        std::filesystem::remove_all(text.substr(at + announced.size(), end - at - announced.size()), ec);
    }
}

// The same runner when the test ends in time: its output, nothing kept.
TEST(NetNsRunner, TestThatEndsInTimeShowsItsOutput)
{
    if (testns::inChild()) {
        std::printf("a test that ends\n");
        return;
    }
    testns::NetNs ns("run");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root for a network namespace";
    std::string text;
    EXPECT_EQ(ns.runSelf("NetNsRunner.TestThatEndsInTimeShowsItsOutput", 30, &text), 0) << text;
    EXPECT_NE(text.find("] a test that ends"), std::string::npos) << text;
    EXPECT_EQ(text.find("time ran out"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + ns.name() + "-child.log"));
}

} // namespace
