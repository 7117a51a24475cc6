/*
 * Checks the trace level and file name kept between calls, in steps that each start from the state
 * the one before left.
 */
#include "logging/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

TEST(Trace, NameRules)
{
    auto dir = std::filesystem::temp_directory_path() / ("brenva-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "log.csv").string();
    EXPECT_EQ(livelib_remove_trace(), -1); // nothing named yet: nothing deleted
    livelib_set_trace(3, file.c_str());
    EXPECT_EQ(livelib_trace_level(), 3);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    livelib_set_trace(2, nullptr); // keeps the name
    EXPECT_EQ(livelib_remove_trace(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    std::string tooLong(300, 'x');
    // A name of 300 characters is not taken, and the earlier name is not used in its place: the
    // removal fails and the file stays.
    livelib_set_trace(1, tooLong.c_str());
    EXPECT_EQ(livelib_remove_trace(), -1);
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove_all(dir);
}
