// SIP calls between controllers in processes of their own through kamailio as registrar and
// proxy: both register, one calls the other, it rings and is answered with the mic, each
// receives the other's tone, the caller hangs up; a ringing call dismissed; a call to a user
// kamailio does not know.
// The ConnectState values and UpdateCall codes each side reports are checked in order. Runs in
// a network namespace the test makes.

#include "controller/callstate.h"
#include "test_controller_sip_interop.h"

namespace
{

using namespace sipinterop;
using peerharness::Peer;

// The whole call between two controllers, both sending the given codec.
void callBetweenTwo(const std::vector<std::string>& codec)
{
    SipScene scene("sipk");
    ASSERT_TRUE(scene.start());

    Peer callee(scene.dir, "b", scene.jack, 0), caller(scene.dir, "a", scene.jack, 1);
    ASSERT_TRUE(scene.startRegistered(callee,
        scene.station("bob", "alice",
            { "--answer-after", "1200", "--tone", "1000", "--local-port", "30000", "--call-seconds", "2", "--seconds",
                "12" },
            codec),
        25));
    ASSERT_TRUE(caller.start(
        scene.station("alice", "bob",
            { "--live", "--tone", "700", "--local-port", "32000", "--call-seconds", "3", "--hangup", "--seconds", "8" },
            codec),
        25));
    const bool callerEnded = caller.wait(15000) == 0;
    const bool calleeHungUp = callee.waitForLine("call 101", 5000);
    callee.finish();
    const SipPeerOutput ao(caller), bo(callee);
    const std::string both = ao.text + "\n" + bo.text;
    ASSERT_TRUE(callerEnded) << both;
    EXPECT_TRUE(calleeHungUp) << both;

    // The caller: registers with the mic already on, so the call follows the registration; the
    // ringing is reported while the callee rings.
    EXPECT_EQ(changes(ao.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectOutgoingCall, ConnectStreaming,
            ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(ao.codes(),
        std::vector<int>({ CallRegistrationStarted, CallMicOn, CallConnecting, CallPlacing, CallAnswered,
            CallSendingStarted, CallConnected, CallFirstStream, CallDisconnected, CallEnded, CallDisconnected }))
        << both;
    EXPECT_EQ(ao.callText(CallEnded), "Mic off");
    EXPECT_GE(ao.count(CallOutgoingRinging), 1) << both;
    // The callee: rings (again every fifth tick), is answered by its mic, is hung up on.
    EXPECT_EQ(changes(bo.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectIncomingCall, ConnectStreaming,
            ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(bo.codes(),
        std::vector<int>({ CallRegistrationStarted, CallConnecting, CallIncomingLog, CallMicOn, CallSendingStarted,
            CallConnected, CallFirstStream, CallClosedByPeer, CallDisconnected }))
        << both;
    EXPECT_GE(bo.count(CallIncomingRinging), 2) << both;
    // The display name as the From header carries it.
    EXPECT_EQ(bo.callText(CallIncomingRinging), "\"alice\"");
    EXPECT_EQ(bo.callText(CallIncomingLog), "\"alice\"");

    // Each heard the other's tone, at about the level it was played.
    EXPECT_NEAR(ao.callFreq, 1000, 5) << both;
    EXPECT_NEAR(ao.callLevel, 0.25, 0.05) << both;
    EXPECT_NEAR(bo.callFreq, 700, 5) << both;
    EXPECT_NEAR(bo.callLevel, 0.25, 0.05) << both;
}

TEST(SipKamailio, TwoControllers)
{
    SIP_TEST_IN_NAMESPACE(50);
    callBetweenTwo(kStationG722);
}

// AAC goes with the SDP's AudioSpecificConfig; its stream must be reported as received too.
TEST(SipKamailio, TwoControllersAac)
{
    SIP_TEST_IN_NAMESPACE(50);
    callBetweenTwo({ "--codec", "25", "--channels", "2", "--bitrate", "128000" });
}

// The caller hangs up and calls again: the callee, whose front end leaves its mic as it was
// after the hang-up (the test peer releases it only to hang up itself), answers the second
// call as it answered the first.
TEST(SipKamailio, SecondCallAfterThePeerHungUp)
{
    SIP_TEST_IN_NAMESPACE(60);
    SipScene scene("sip2");
    ASSERT_TRUE(scene.start());
    Peer callee(scene.dir, "b", scene.jack, 0), caller(scene.dir, "a", scene.jack, 1);
    ASSERT_TRUE(scene.startRegistered(
        callee, scene.station("bob", "alice", { "--answer-after", "800", "--seconds", "25" }), 35));
    ASSERT_TRUE(caller.start(scene.station("alice", "bob",
                                 { "--live", "--call-seconds", "1", "--hangup", "--calls", "2", "--seconds", "15" }),
        30));
    const bool callerEnded = caller.wait(25000) == 0;
    callee.finish();
    const SipPeerOutput ao(caller), bo(callee);
    const std::string both = ao.text + "\n" + bo.text;
    ASSERT_TRUE(callerEnded) << both;
    EXPECT_EQ(ao.count(CallAnswered), 2) << both;
    EXPECT_EQ(bo.count(CallIncomingLog), 2) << both;
    EXPECT_EQ(bo.count(CallMicOn), 2) << "each call acknowledged\n" << both;
    EXPECT_EQ(bo.count(CallClosedByPeer), 2) << both;
    EXPECT_EQ(changes(bo.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectIncomingCall, ConnectStreaming,
            ConnectSipReady, ConnectIncomingCall, ConnectStreaming, ConnectSipReady, ConnectIdle }))
        << both;
}

// The callee dismisses the ringing call: both sides are ready again, and the caller learns the
// end of the call from the decline.
TEST(SipKamailio, CallDismissed)
{
    SIP_TEST_IN_NAMESPACE(50);
    SipScene scene("sipd");
    ASSERT_TRUE(scene.start());
    Peer callee(scene.dir, "b", scene.jack, 0), caller(scene.dir, "a", scene.jack, 1);
    ASSERT_TRUE(scene.startRegistered(
        callee, scene.station("bob", "alice", { "--dismiss-after", "800", "--seconds", "8" }), 20));
    ASSERT_TRUE(caller.start(scene.station("alice", "bob", { "--live", "--seconds", "4" }), 20));
    const bool callerEnded = caller.wait(12000) == 0;
    callee.finish();
    const SipPeerOutput ao(caller), bo(callee);
    const std::string both = ao.text + "\n" + bo.text;
    ASSERT_TRUE(callerEnded) << both;
    EXPECT_EQ(changes(ao.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectOutgoingCall, ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(changes(bo.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectIncomingCall, ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(bo.codes(),
        std::vector<int>({ CallRegistrationStarted, CallConnecting, CallIncomingLog, CallEnded, CallDisconnected }))
        << both;
    // A decline is a global failure (6xx) other than 606: the call ended, no failure code.
    EXPECT_EQ(ao.codes(),
        std::vector<int>(
            { CallRegistrationStarted, CallMicOn, CallConnecting, CallPlacing, CallEnded, CallDisconnected }))
        << both;
}

// kamailio knows nobody by that name: the call fails with 404, reported with its code, and the
// caller stays ready for the next one.
TEST(SipKamailio, CallToAnUnknownUser)
{
    SIP_TEST_IN_NAMESPACE(40);
    SipScene scene("sipu");
    ASSERT_TRUE(scene.start());
    Peer caller(scene.dir, "a", scene.jack, 0);
    ASSERT_TRUE(caller.start(scene.station("alice", "carol", { "--live", "--seconds", "4" }), 20));
    ASSERT_EQ(caller.wait(12000), 0) << caller.transcript();
    const SipPeerOutput o(caller);
    EXPECT_EQ(changes(o.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectOutgoingCall, ConnectIdle }))
        << o.text;
    EXPECT_EQ(o.codes(),
        std::vector<int>(
            { CallRegistrationStarted, CallMicOn, CallConnecting, CallPlacing, CallFailed404, CallDisconnected }))
        << o.text;
}

} // namespace
