// Opening a client on a real JACK server (dummy driver, started here) that drops the first
// open, as a jackd slowed down by a busy machine does now and then.

#include "platform/jack/droppingserver.h"
#include "platform/jack/jackdriver.h"
#include "platform/testpeer.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace brenva;

TEST(JackDriverOpen, ServerThatDropsTheFirstOpenIsOpenedOnTheNextTry)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string name = "brenva-reopen-" + std::to_string(getpid());
    const std::string log = testpeer::tempDir("brenva-jackreopen") + "/jackd.log";
    auto lsp = [&] { return testpeer::run({ "env", "JACK_DEFAULT_SERVER=" + name, "jack_lsp" }, 10) == 0; };
    testpeer::Peer jackd;
    ASSERT_TRUE(jackd.start({ "jackd", "-n", name, "-r", "-d", "dummy", "-r", "48000", "-p", "1024" }, log, 120));
    // Generous: with other servers and builds beside it, jackd can take long to come up.
    ASSERT_TRUE(testpeer::waitFor(lsp, 30000)) << "jackd did not come up:\n" << jackd.log();
    {
        DroppingServer standIn(name, 1);
        ASSERT_TRUE(standIn.listening());
        JackDriver d(name);
        ASSERT_TRUE(d.init()) << d.errorMessage();
        EXPECT_EQ(standIn.requests(), 1);
        long in = 0, out = 0;
        EXPECT_EQ(d.getChannels(&in, &out), ASE_OK);
        EXPECT_EQ(in, 2);
        EXPECT_EQ(out, 2);
        d.exit();
    }
    // The server's own socket is back under its name.
    EXPECT_TRUE(lsp());
    jackd.stop(testsupport::kJackGraceMs);
}
