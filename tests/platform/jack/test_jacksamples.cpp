#include "platform/jack/jackdriver.h"
#include "platform/jack/jacksamples.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace brenva;

TEST(JackSamples, FloatToInt32Table)
{
    struct Case {
        float in;
        int32_t out;
    };
    const Case cases[] = {
        { 0.0f, 0 },
        { 0.25f, 536870912 },
        { -0.25f, -536870912 },
        { -1.0f, INT32_MIN },
        { 1.0f, INT32_MAX }, // +1.0 is one step beyond the integer range: saturates
        { 1.5f, INT32_MAX },
        { -3.0f, INT32_MIN },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), INT32_MAX },
    };
    for (const auto& c : cases)
        EXPECT_EQ(jack_float_to_int32(c.in), c.out) << c.in;
}

TEST(JackSamples, IntegerRoundTripKeepsTwentyFourBits)
{
    for (int32_t v : { 0, 256, -256, 0x12345600, -0x7fffff00, INT32_MIN })
        EXPECT_EQ(jack_float_to_int32(jack_int32_to_float(v)), v) << v;
}

TEST(JackServers, CandidatesAreThisUsersServerSockets)
{
    auto dir = std::filesystem::temp_directory_path() / ("brenva-jacklist-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto makeSocket = [&](const std::string& name) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::string path = (dir / name).string();
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    };
    const std::string uid = std::to_string(getuid());
    makeSocket("jack_studio_a_" + uid + "_0");
    makeSocket("jack_default_" + uid + "_0");
    makeSocket("jack_other_" + std::to_string(getuid() + 1) + "_0"); // another user's
    std::ofstream(dir / ("jack_plainfile_" + uid + "_0")) << "x"; // not a socket
    makeSocket("jack_sem.0_x_system");

    JackServerList list("brenva", dir.string());
    EXPECT_EQ(list.candidates(), (std::vector<std::string> { "default", "studio_a" }));
    // Nothing answers on them: no driver is offered, and none is started.
    setenv("JACK_NO_START_SERVER", "1", 1);
    EXPECT_TRUE(list.names().empty());
    std::filesystem::remove_all(dir);
}

TEST(JackDriver, UnreachableServerFailsInitWithoutStartingOne)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    JackDriver d("brenva-nonexistent-" + std::to_string(getpid()));
    EXPECT_FALSE(d.init());
    EXPECT_NE(d.errorMessage().find("not reachable"), std::string::npos);
    long in = 0, out = 0;
    EXPECT_EQ(d.getChannels(&in, &out), ASE_NotPresent);
    char reason[8];
    EXPECT_FALSE(d.lost(reason, sizeof reason));
}
