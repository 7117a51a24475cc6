// A registrar that restarts under a registered station: kamailio grants short registrations
// and stops; the station's refresh gets no answer, is reported and tried again with a back-off,
// and once kamailio is back (knowing nobody) a caller through it reaches the station.
// Runs in a network namespace the test makes.

#include "controller/callstate.h"
#include "test_controller_sip_interop.h"

#include <chrono>
#include <thread>

namespace
{

using namespace sipinterop;
using peerharness::Peer;

TEST(SipRegistrar, RestartWhileRegisteredThenIncomingCall)
{
    SIP_TEST_IN_NAMESPACE(110);
    SipScene scene("sipr", 4);
    ASSERT_TRUE(scene.start());

    Peer callee(scene.dir, "b", scene.jack, 0), caller(scene.dir, "a", scene.jack, 1);
    ASSERT_TRUE(scene.startRegistered(callee,
        scene.station("bob", "alice",
            { "--answer-after", "800", "--tone", "1000", "--local-port", "30000", "--call-seconds", "2", "--seconds",
                "85" }),
        100));

    // Down for longer than a refresh transaction lives (64*T1 = 32 s after the refresh at 90 %
    // of the 4 s granted): the refresh gets no answer at all.
    scene.kam.stop();
    std::this_thread::sleep_for(std::chrono::seconds(37));
    ASSERT_TRUE(scene.kam.restart()) << scene.kam.log();
    bool back = false;
    for (int i = 0; i < 60 && !back; ++i) {
        back = scene.kam.contacts().find("bob") != std::string::npos;
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(back) << "the station never registered again\n" << callee.transcript();

    ASSERT_TRUE(caller.start(scene.station("alice", "bob",
                                 { "--live", "--tone", "700", "--local-port", "32000", "--call-seconds", "2",
                                     "--hangup", "--seconds", "8" }),
        25));
    const bool callerEnded = caller.wait(15000) == 0;
    const bool calleeHungUp = callee.waitForLine("call 101", 5000);
    callee.finish();
    const SipPeerOutput ao(caller), bo(callee);
    const std::string both = ao.text + "\n" + bo.text;
    ASSERT_TRUE(callerEnded) << both;
    EXPECT_TRUE(calleeHungUp) << both;
    // The station told of the lost registration, stayed ready, and took the call.
    EXPECT_GE(bo.count(CallRegistrationError), 1) << both;
    EXPECT_EQ(changes(bo.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectIncomingCall, ConnectStreaming,
            ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(changes(ao.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectOutgoingCall, ConnectStreaming,
            ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_NEAR(ao.callFreq, 1000, 5) << both;
}

} // namespace
