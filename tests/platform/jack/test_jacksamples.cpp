/*
 * Checks the sample conversion, the search for servers and the ways opening a client can fail,
 * with no real JACK server. The conversion tests are plain value checks; the list test builds its
 * own folder of socket files. The driver tests run init() against a name with no socket, a socket
 * nobody listens on, and a DroppingServer, then compare the result with the error text, the log
 * and the number of requests. Server names carry the process id, so parallel runs do not meet.
 */
#include "common/testsupport.h"
#include "logging/log.h"
#include "platform/jack/droppingserver.h"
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
    // Each expected value is the input times 2147483648, so 0.25 gives 536870912, and -1.0 lands
    // exactly on INT32_MIN. NaN has no defined integer cast, so the conversion has to turn it into
    // 0 itself.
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
    // A float holds 24 significant bits, so values whose low 8 bits are zero must come back
    // unchanged; 256 is the smallest such step.
    for (int32_t v : { 0, 256, -256, 0x12345600, -0x7fffff00, INT32_MIN })
        EXPECT_EQ(jack_float_to_int32(jack_int32_to_float(v)), v) << v;
}

TEST(JackServers, CandidatesAreThisUsersServerSockets)
{
    auto dir = std::filesystem::temp_directory_path() / ("brenva-jacklist-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // bind() creates the socket file and close() leaves it in place, so the list finds a real
    // socket that nobody answers on.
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
    // A socket too, but its name does not end in this user's id and "_0", so it must be skipped.
    makeSocket("jack_sem.0_x_system");

    JackServerList list("brenva", dir.string());
    // "default" comes first although it was made second, and the underscore inside "studio_a" must
    // survive the cutting of prefix and suffix.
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
    // A driver that never opened has no server to lose, so a failed init() must not look like a
    // lost connection.
    EXPECT_FALSE(d.lost(reason, sizeof reason));
}

namespace
{

// Every case under a server name of its own, with what init() logs kept in a file.
class JackDriverOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("JACK_NO_START_SERVER", "1", 1);
        // Static, because the fixture is constructed anew for each test; the count keeps names
        // apart within one process.
        static int counter = 0;
        name_ = "brenva-open-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        logPath_ = testsupport::tempDir("brenva-jackopen") + "/log.txt";
        log_configure(3, logPath_.c_str());
    }
    void TearDown() override { log_configure(0, ""); }

    int retryLines() const
    {
        // Lines still waiting in the logger would be missed in the file, so they are written out
        // before counting.
        log_flush();
        const std::string text = testsupport::readFile(logPath_);
        int n = 0;
        for (size_t at = text.find("dropped the client open"); at != std::string::npos;
             at = text.find("dropped the client open", at + 1))
            ++n;
        return n;
    }

    std::string name_;
    std::string logPath_;
};

} // namespace

TEST_F(JackDriverOpen, ServerThatIsNotThereFailsWithoutAskingAgain)
{
    // No socket, and the socket a crashed server left (it refuses every connection).
    for (bool staleSocket : { false, true }) {
        const std::string server = name_ + (staleSocket ? "-stale" : "");
        const std::string path = "/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0";
        if (staleSocket) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a {};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            close(fd);
        }
        JackDriver d(server);
        EXPECT_FALSE(d.init()) << staleSocket;
        // The message must tell of a single try: asking again is meant for a server that accepted
        // and then dropped the client.
        EXPECT_NE(d.errorMessage().find("1 try"), std::string::npos) << d.errorMessage();
        EXPECT_EQ(retryLines(), 0) << staleSocket;
        // The socket file outlives its descriptor, so it is removed here to keep /dev/shm clear.
        unlink(path.c_str());
    }
}

TEST_F(JackDriverOpen, ServerThatDropsEveryOpenIsAskedAFewTimesThenGivenUp)
{
    DroppingServer server(name_);
    ASSERT_TRUE(server.listening());
    JackDriver d(name_);
    EXPECT_FALSE(d.init());
    EXPECT_EQ(server.requests(), JackDriver::kOpenTries);
    // A retry line belongs to each further try, not to the first: three tries would log two lines.
    EXPECT_EQ(retryLines(), JackDriver::kOpenTries - 1);
    EXPECT_NE(d.errorMessage().find("not reachable"), std::string::npos) << d.errorMessage();
    // The failed server does not hold the process: another server may be tried.
    JackDriver other(name_ + "-other");
    EXPECT_FALSE(other.init());
    EXPECT_EQ(other.errorMessage().find("while this program runs"), std::string::npos) << other.errorMessage();
}
