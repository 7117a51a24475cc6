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

// ---- callers that give up: sipp as alice, through kamailio's digest challenge ---------------

// alice's INVITE to bob with an offer, first without credentials (kamailio challenges it), then
// with them. A CANCEL that follows at once needs the second one sent without retransmissions:
// sipp would stay on it until an answer came.
std::string invitedWithCredentials(bool retransmitted = true)
{
    const std::string invite = R"(
      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: @CSEQ@ INVITE
      Contact: <sip:alice@[local_ip]:[local_port]>
      Max-Forwards: 70
      @AUTH@Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=alice 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 6000 RTP/AVP 9 0
  ]]></send>
)";
    auto with = [&](const char* cseq, const char* auth) {
        std::string x = invite;
        x.replace(x.find("@CSEQ@"), 6, cseq);
        x.replace(x.find("@AUTH@"), 6, auth);
        return x;
    };
    std::string x = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="alice calls bob">
  <send retrans="500"><![CDATA[)"
        + with("1", "") + R"(  <recv response="100" optional="true" />
  <recv response="407" auth="true" />
  <send><![CDATA[
      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <send@RETRANS@><![CDATA[)"
        + with("2", "[authentication username=alice password=secret]\n      ");
    x.replace(x.find("@RETRANS@"), 9, retransmitted ? " retrans=\"500\"" : "");
    return x;
}

// The answered call: ACK, a moment of call, BYE, to the Contact the 200 gave ($contact).
const char* kAnsweredThenBye = R"(  <send><![CDATA[
      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      [routes]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <pause milliseconds="500" />
  <send retrans="500"><![CDATA[
      BYE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      [routes]
      Call-ID: [call_id]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <recv response="200" />
)";

// A plain call: answered with 200, hung up by alice.
std::string plainCall()
{
    return invitedWithCredentials() + R"(  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="200" rrs="true">
    <action><ereg regexp="sip:[^>]*" search_in="hdr" header="Contact:" assign_to="contact" /></action>
  </recv>
)" + kAnsweredThenBye
        + "</scenario>\n";
}

// A caller that cancels its INVITE once it has the answers `wait` asks for. The CANCEL ends it
// with 487; should the station's 200 cross the CANCEL, the call is acknowledged and hung up,
// as a caller must. Both 200s carry the INVITE's branch: the CSeq tells them apart.
std::string cancellingCall(const std::string& wait)
{
    // The CANCEL goes with the INVITE's branch: sipp counts back over the answers waited for.
    size_t waited = 0;
    for (size_t at = 0; (at = wait.find("<recv", at)) != std::string::npos; ++at)
        ++waited;
    std::string x = invitedWithCredentials(false) + wait + R"(  <send retrans="500"><![CDATA[
      CANCEL sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-@BACK@]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 2 CANCEL
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <label id="waiting" />
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="487" optional="true" next="cancelled" />
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="INVITE" search_in="hdr" header="CSeq:" assign_to="answered" />
      <ereg regexp="sip:[^>]*" search_in="hdr" header="Contact:" assign_to="contact" />
    </action>
  </recv>
  <nop hide="true" test="answered" next="answered" />
  <nop hide="true" next="waiting" />
  <label id="cancelled" />
  <send next="done"><![CDATA[
      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: "alice" <sip:alice@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <label id="answered" />
)" + kAnsweredThenBye
        + "  <label id=\"done\" />\n</scenario>\n";
    x.replace(x.find("@BACK@"), 6, std::to_string(1 + waited));
    return x;
}

// sipp plays alice's side of one call through the scene's kamailio; its exit code (0: every
// answer came as the scenario wants).
int sippCall(const SipScene& scene, const std::string& name, std::string xml, bool cancels = false)
{
    const std::string path = scene.dir.file(name + ".xml");
    std::ofstream(path) << xml;
    const int port = free_port_block("127.0.0.1", 1);
    std::vector<std::string> argv = { "sipp", "-sf", path, scene.registrar, "-i", "127.0.0.1", "-p",
        std::to_string(port), "-m", "1", "-nostdin", "-timeout", "12s", "-timeout_error", "-trace_err", "-error_file",
        scene.dir.file(name + "-err.log"), "-trace_msg", "-message_file", scene.dir.file(name + "-msg.log") };
    // kamailio's 100 can come between the INVITE and the CANCEL right behind it, where the
    // scenario sends: sipp goes on instead of giving up the call.
    if (cancels)
        argv.insert(argv.end(), { "-default_behaviors", "all,-abortunexp" });
    return testpeer::run(argv, 20, scene.dir.file(name + ".out"));
}

// A station that answers by itself, and a caller that gives up at once (as a forking proxy
// cancels its losing branches), after kamailio's 100 or after the station's 180: the station
// is ready again, shows no mic error, and answers the next plain call with 200. (kamailio may
// end an INVITE cancelled at once before it reaches the station.)
TEST(SipKamailio, AutoAnswerAfterACancelledCall)
{
    SIP_TEST_IN_NAMESPACE(120);
    struct Case {
        const char* name;
        std::string wait; // what alice receives before she cancels
    } cases[] = {
        { "INVITE and CANCEL at once", "" },
        { "CANCEL after the 100", "  <recv response=\"100\" />\n" },
        { "CANCEL after the 180", "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" />\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipScene scene("sipx");
        ASSERT_TRUE(scene.start());
        Peer station(scene.dir, "b", scene.jack, 0);
        ASSERT_TRUE(
            scene.startRegistered(station, scene.station("bob", "alice", { "--auto-answer", "--seconds", "30" }), 40));
        EXPECT_EQ(sippCall(scene, "cancelled", cancellingCall(c.wait), true), 0)
            << readText(scene.dir.file("cancelled-err.log")) << station.transcript();
        // The station's end of a call hung up by alice; the cancelled one may have been answered
        // too, when the station's 200 crossed the CANCEL.
        const auto hangUps = [&station] {
            const std::string t = station.transcript();
            size_t n = 0;
            for (size_t at = 0; (at = t.find("\ncall 101 ", at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        const size_t before = hangUps();
        const bool answered = sippCall(scene, "plain", plainCall()) == 0;
        const bool hungUp = answered && testpeer::waitFor([&] { return hangUps() > before; }, 8000);
        station.finish();
        const SipPeerOutput o(station);
        EXPECT_TRUE(answered) << readText(scene.dir.file("plain-err.log")) << o.text;
        EXPECT_TRUE(hungUp) << o.text;
        EXPECT_EQ(o.text.find("mic error"), std::string::npos) << "no Mic error box for a caller who gave up\n"
                                                               << o.text;
        const std::vector<int> states = changes(o.states);
        const std::vector<int> tail = { ConnectIncomingCall, ConnectStreaming, ConnectSipReady, ConnectIdle };
        EXPECT_TRUE(states.size() >= tail.size() && std::equal(tail.begin(), tail.end(), states.end() - 4))
            << "the plain call came up and ended\n"
            << o.text;
    }
}

} // namespace
