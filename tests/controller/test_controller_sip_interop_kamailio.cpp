// A SIP call between two controllers in two processes through kamailio as registrar and proxy:
// both register, one calls the other, it rings and is answered with the mic, each receives the
// other's tone, the caller hangs up. The ConnectState values and UpdateCall codes each side reports
// are checked in order. Runs in a network namespace the test makes.

#include "controller/callstate.h"
#include "test_controller_sip_interop.h"

#include <QCoreApplication>

namespace
{

using namespace sipinterop;

TEST(SipKamailio, TwoControllers)
{
    SIP_TEST_IN_NAMESPACE(50);
    const ScratchDir scratch("sipk"); // declared first: removed after every process has stopped
    const std::string& dir = scratch.path;
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    // One JACK server each: the peers' tone clients link to every controller they see.
    JackServer jackA, jackB;
    ASSERT_TRUE(jackA.start(dir + "/a", "a")) << readText(dir + "/a/jackd.log");
    ASSERT_TRUE(jackB.start(dir + "/b", "b")) << readText(dir + "/b/jackd.log");
    Kamailio kam;
    ASSERT_TRUE(kam.start()) << kam.log();
    const std::string registrar = "127.0.0.1:" + std::to_string(kam.port());
    const std::vector<std::string> common = { "--type", "34", "--codec", "9", "--channels", "1", "--rate", "48000",
        "--bitrate", "64000", "--registrar", registrar, "--sip-password", "secret" };

    ControllerPeer callee, caller;
    std::vector<std::string> b = common;
    b.insert(b.end(), { "--jack", jackB.name(), "--dest", "alice@" + registrar, "--sip-user", "bob",
        "--answer-after", "1200", "--tone", "1000", "--local-port", "30000", "--call-seconds", "2", "--seconds", "12" });
    ASSERT_TRUE(callee.start(dir, "b", b, 25));
    // The callee is registered before the call: kamailio would answer 404 otherwise.
    ASSERT_TRUE(testpeer::waitFor([&] { return callee.printed("state 3") || callee.ended(); }, 8000))
        << callee.output();
    ASSERT_FALSE(callee.ended()) << callee.output();

    std::vector<std::string> a = common;
    a.insert(a.end(), { "--jack", jackA.name(), "--dest", "bob@" + registrar, "--sip-user", "alice", "--live",
        "--tone", "700", "--local-port", "32000", "--call-seconds", "3", "--hangup", "--seconds", "8" });
    ASSERT_TRUE(caller.start(dir, "a", a, 25));
    const bool callerEnded = testpeer::waitFor([&] { return caller.ended(); }, 15000);
    const bool calleeHungUp = testpeer::waitFor([&] { return callee.printed("call 101") || callee.ended(); }, 5000);
    callee.stop();
    const std::string both = "caller:\n" + caller.output() + "\ncallee:\n" + callee.output();
    ASSERT_TRUE(callerEnded) << both;
    EXPECT_TRUE(calleeHungUp) << both;

    // The caller: registers with the mic already on, so the call follows the registration; the
    // ringing is reported while the callee rings.
    EXPECT_EQ(changes(caller.states()), std::vector<int>({ ConnectSipRegistering, ConnectSipReady,
                                            ConnectOutgoingCall, ConnectStreaming, ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(caller.codes(),
        std::vector<int>({ CallRegistrationStarted, CallMicOn, CallConnecting, CallPlacing, CallAnswered,
            CallSendingStarted, CallConnected, CallFirstStream, CallDisconnected, CallEnded, CallDisconnected }))
        << both;
    EXPECT_EQ(caller.text(CallEnded), "Mic off");
    // The callee: rings (again every fifth tick), is answered by its mic, is hung up on.
    EXPECT_EQ(changes(callee.states()), std::vector<int>({ ConnectSipRegistering, ConnectSipReady,
                                            ConnectIncomingCall, ConnectStreaming, ConnectSipReady, ConnectIdle }))
        << both;
    EXPECT_EQ(callee.codes(),
        std::vector<int>({ CallRegistrationStarted, CallConnecting, CallIncomingLog, CallMicOn, CallSendingStarted,
            CallConnected, CallFirstStream, CallClosedByPeer, CallDisconnected }))
        << both;
    EXPECT_GE(callee.count(CallIncomingRinging), 2) << both;
    EXPECT_GE(caller.count(CallOutgoingRinging), 1) << both;
    // The display name as the From header carries it.
    EXPECT_EQ(callee.text(CallIncomingRinging), "\"alice\"");
    EXPECT_EQ(callee.text(CallIncomingLog), "\"alice\"");

    // Each heard the other's tone, at about the level it was played.
    EXPECT_NEAR(caller.heard("freq"), 1000, 5) << both;
    EXPECT_NEAR(caller.heard("level"), 0.25, 0.05) << both;
    EXPECT_NEAR(callee.heard("freq"), 700, 5) << both;
    EXPECT_NEAR(callee.heard("level"), 0.25, 0.05) << both;
}

// kamailio knows nobody by that name: the call fails with 404, reported with its code, and the
// caller stays ready for the next one.
TEST(SipKamailio, CallToAnUnknownUser)
{
    SIP_TEST_IN_NAMESPACE(40);
    const ScratchDir scratch("sipu");
    JackServer jack;
    ASSERT_TRUE(jack.start(scratch.path)) << readText(scratch.path + "/jackd.log");
    Kamailio kam;
    ASSERT_TRUE(kam.start()) << kam.log();
    const std::string registrar = "127.0.0.1:" + std::to_string(kam.port());
    ControllerPeer caller;
    ASSERT_TRUE(caller.start(scratch.path, "a",
        { "--type", "34", "--codec", "9", "--channels", "1", "--bitrate", "64000", "--registrar", registrar,
            "--sip-user", "alice", "--sip-password", "secret", "--jack", jack.name(), "--dest", "carol@" + registrar,
            "--live", "--seconds", "4" },
        20));
    ASSERT_TRUE(testpeer::waitFor([&] { return caller.ended(); }, 12000)) << caller.output();
    EXPECT_EQ(changes(caller.states()), std::vector<int>({ ConnectSipRegistering, ConnectSipReady,
                                            ConnectOutgoingCall, ConnectIdle }))
        << caller.output();
    EXPECT_EQ(caller.codes(),
        std::vector<int>({ CallRegistrationStarted, CallMicOn, CallConnecting, CallPlacing, CallFailed404,
            CallDisconnected }))
        << caller.output();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
