// Two programs on one computer, as the README shows them: one listens on "Server at 5010", the
// other calls 127.0.0.1:5010. Both leave the network card to the system's choice, which here is
// a card with an address of its own and the default route: the test runs itself inside a network
// namespace it made, so the card is the same on every machine and nothing leaves it.

#include "engine/tables.h"
#include "tests/controller/keeponfailure.h"
#include "tests/controller/netns.h"
#include "tests/controller/peerharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace peerharness;

namespace
{

constexpr double kAmplitude = 0.25; // of the tone each peer plays
constexpr double kToneListener = 700, kToneCaller = 1100; // [Hz]
constexpr const char* kCard = "198.51.100.2"; // the namespace's card (a documentation address)

void expectHeard(const PeerOutput& o, double tone, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(o.haveResult);
    EXPECT_NEAR(o.freq, tone, tone * 0.01);
    // What most 20 ms blocks hold: a missed JACK cycle on a busy machine is no fault of the call.
    EXPECT_GT(o.block, kAmplitude * 0.5);
    EXPECT_LT(o.block, kAmplitude * 1.5);
    EXPECT_LT(o.own, kAmplitude * 0.05);
}

void callOnOneComputer()
{
    WorkDir dir("loopback");
    KeepOnFailure keep { dir };
    testns::announceFiles(dir.path());
    JackServer jack;
    ASSERT_TRUE(jack.start(dir));
    // The stations of the README's example: "Server at 5010" and a station calling it.
    const std::vector<std::string> station
        = { "--type", std::to_string(CONN_RTP), "--codec", std::to_string(CODEC_AAC_LC), "--rate", "48000",
              "--channels", "2", "--bitrate", "56000", "--seconds", "20", "--bind", "default", "--live" };
    Peer listener(dir, "listener", jack, 0), caller(dir, "caller", jack, 1);
    std::vector<std::string> l = station, c = station;
    l.insert(l.end(), { "--dest", ":5010", "--tone", std::to_string(int(kToneListener)) });
    c.insert(c.end(), { "--dest", "127.0.0.1:5010", "--tone", std::to_string(int(kToneCaller)) });
    ASSERT_TRUE(listener.start(l));
    ASSERT_TRUE(listener.waitForLine("connect", 20000)) << listener.transcript();
    ASSERT_TRUE(caller.start(c));
    ASSERT_TRUE(caller.waitForLine("connect", 20000)) << caller.transcript();
    // Streaming both ways is what is waited for; the bound only ends a call that never gets there.
    const bool streaming = listener.waitForState(10, 30000) && caller.waitForState(10, 30000);
    if (streaming)
        testpeer::waitFor([] { return false; }, 3000);
    listener.terminate();
    caller.terminate();
    EXPECT_EQ(listener.wait(10000), 0);
    EXPECT_EQ(caller.wait(10000), 0);
    ASSERT_TRUE(streaming) << "the listener never heard the caller\n" << listener.transcript() << caller.transcript();

    expectHeard(listener.output(), kToneCaller, "the listener hears the caller");
    expectHeard(caller.output(), kToneListener, "the caller hears the listener");
    // The log names where the station listens: the card and, beside it, loopback.
    const std::string log = readFile(dir.file("listener.err"));
    EXPECT_NE(log.find(std::string("audio udpsocket ipv4 bound on: ") + kCard + ":5010"), std::string::npos) << log;
    EXPECT_NE(log.find("audio udpsocket ipv4 bound on: 127.0.0.1:5010"), std::string::npos) << log;
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << listener.transcript() << caller.transcript();
}

TEST(ControllerLoopback, ListenerOnTheDefaultCardAnswersACallToLoopback)
{
    if (testns::inChild()) {
        callOnOneComputer();
        return;
    }
    testns::NetNs ns("lo");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(ns.addInterface(std::string(kCard) + "/24"));
    std::string transcript;
    EXPECT_EQ(ns.runSelf("ControllerLoopback.ListenerOnTheDefaultCardAnswersACallToLoopback", 100, &transcript), 0)
        << transcript;
}

} // namespace
