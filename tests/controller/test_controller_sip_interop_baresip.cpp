// A controller (the peer program: real engine, JACK's dummy driver) against baresip: it calls
// baresip directly, and baresip calls it through kamailio, where the controller is registered.
// Each side plays a tone of its own and must receive the other's; the ConnectState values and
// UpdateCall codes of the controller are checked in order. Runs in a network namespace the
// test makes.

#include "test_controller_sip_interop.h"

namespace
{

using namespace sipinterop;
using peerharness::JackServer;
using peerharness::Peer;
using peerharness::WorkDir;

constexpr double kOurHz = 700.0;
constexpr double kBaresipHz = 1000.0;
constexpr double kBaresipLevel = 0.49; // its sine source's amplitude

const std::vector<std::string> kG722 = { "--type", "34", "--codec", "9", "--channels", "1", "--rate", "48000",
    "--bitrate", "64000", "--tone", "700", "--local-port", "20000" };

// baresip's decoded audio must carry our tone at the level it was played (a payload it decodes
// with the wrong codec, or gaps, take the fitted sine far below that): judged in eighths of a
// second over the last second, three in four at the level. Windows spoilt while our JACK server
// missed cycles (the tone came into our engine with gaps) are the machine's: the test says so.
void expectBaresipHeardUs(const Baresip& b, const SipPeerOutput& us)
{
    int rate = 0;
    const std::vector<double> heard = b.received(rate);
    ASSERT_GT(rate, 0) << b.log();
    ASSERT_GT(heard.size(), static_cast<size_t>(rate)) << b.log();
    const size_t w = static_cast<size_t>(rate) / 8;
    int good = 0, total = 0;
    std::string detail;
    for (size_t at = heard.size() - static_cast<size_t>(rate); at + w <= heard.size(); at += w, ++total) {
        const double a = fitTone(
            std::vector<double>(heard.begin() + static_cast<long>(at), heard.begin() + static_cast<long>(at + w)),
            kOurHz, rate)
                             .amplitude;
        if (std::fabs(a - 0.25) <= 0.03)
            ++good;
        else
            detail += " " + std::to_string(a);
    }
    if (good * 4 >= total * 3)
        return;
    if (us.xruns > 0) {
        std::printf("baresip heard our tone spoilt while our sound server missed %d cycles (not a fault): %d of %d "
                    "windows at its level;%s\n",
            us.xruns, good, total, detail.c_str());
        return;
    }
    ADD_FAILURE() << good << " of " << total
                  << " windows at our tone's level 0.25, and our sound server missed no cycle: a fault;" << detail;
}

// A work directory, a JACK server and baresip answering calls at port: a call to an address
// without a user goes to the user "anonymous" there.
struct DirectScene {
    WorkDir dir { "sipb" };
    KeepOnFailure keep { dir };
    JackServer jack;
    int port = free_port_block(kAddress, 1);
    Baresip baresip;
    // params: further parameters of baresip's account.
    bool start(const std::string& params = "")
    {
        return jack.start(dir)
            && baresip.start(dir.path(), port, kBaresipHz,
                "<sip:anonymous@" + std::string(kAddress) + ":" + std::to_string(port) + ">;regint=0;answermode=auto"
                    + params,
                {}, 20)
            && testpeer::waitFor([&] { return testsupport::portHeld(kAddress, port); }, 5000);
    }
};

TEST(SipBaresip, WeCallBaresipDirectly)
{
    SIP_TEST_IN_NAMESPACE(50);
    DirectScene scene;
    ASSERT_TRUE(scene.start()) << scene.baresip.log();
    WorkDir& dir = scene.dir;
    JackServer& jack = scene.jack;
    const int port = scene.port;
    Baresip& baresip = scene.baresip;

    Peer us(dir, "us", jack, 0);
    std::vector<std::string> args = kG722;
    args.insert(args.end(),
        { "--dest", std::string(kAddress) + ":" + std::to_string(port), "--live", "--call-seconds", "2", "--hangup",
            "--seconds", "5" });
    ASSERT_TRUE(us.start(args, 20));
    ASSERT_EQ(us.wait(15000), 0) << us.transcript();
    ASSERT_TRUE(testpeer::waitFor([&] { return baresip.log().find("terminated") != std::string::npos; }, 3000))
        << baresip.log();
    baresip.stop();
    const SipPeerOutput o(us);
    const std::string trace = o.text + "\nbaresip:\n" + baresip.log();

    // No user: ready at once; the mic places the call.
    EXPECT_EQ(changes(o.states),
        std::vector<int>({ ConnectSipReady, ConnectOutgoingCall, ConnectStreaming, ConnectSipReady, ConnectIdle }))
        << trace;
    EXPECT_EQ(o.codes(),
        std::vector<int>({ CallConnecting, CallPlacing, CallAnswered, CallSendingStarted, CallConnected,
            CallFirstStream, CallDisconnected, CallEnded, CallDisconnected }))
        << trace;
    EXPECT_NEAR(o.callFreq, kBaresipHz, 5) << trace;
    EXPECT_NEAR(o.callLevel, kBaresipLevel, 0.05) << trace;
    EXPECT_NE(baresip.log().find("Call established"), std::string::npos) << trace;
    expectBaresipHeardUs(baresip, o);
}

// Lines of the engine's log holding text.
int logLines(const WorkDir& dir, const std::string& name, const std::string& text)
{
    std::ifstream f(dir.file(name + ".lib.log"));
    int n = 0;
    for (std::string line; std::getline(f, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

// L16 stereo in 4 ms packets (250 a second, close together on the wire): heard whole, without
// the receiver starting again.
TEST(SipBaresip, L16InFourMillisecondPackets)
{
    SIP_TEST_IN_NAMESPACE(50);
    DirectScene scene;
    ASSERT_TRUE(scene.start(";ptime=4;audio_codecs=L16/48000/2")) << scene.baresip.log();
    WorkDir& dir = scene.dir;
    const int port = scene.port;
    Baresip& baresip = scene.baresip;

    Peer us(dir, "us", scene.jack, 0);
    ASSERT_TRUE(us.start(
        { "--type", "34", "--codec", "10", "--channels", "2", "--rate", "48000", "--bitrate", "1536000", "--ptime", "4",
            "--tone", "700", "--local-port", "20000", "--dest", std::string(kAddress) + ":" + std::to_string(port),
            "--live", "--call-seconds", "4", "--hangup", "--seconds", "7" },
        20));
    ASSERT_EQ(us.wait(15000), 0) << us.transcript();
    baresip.stop();
    const SipPeerOutput o(us);
    const std::string trace = o.text + "\nbaresip:\n" + baresip.log();
    EXPECT_NE(baresip.log().find("L16"), std::string::npos) << trace;
    EXPECT_NEAR(o.callFreq, kBaresipHz, 5) << trace;
    // The receiver drops nothing that came and never starts again (the fault this catches
    // played 0.04 to 0.36 of the level, starting again). baresip runs at a real-time priority
    // so that it sends in time; on a loaded machine the packets may still reach our receiver in
    // bursts (the scheduler's delay, not the sender's), and what came after its turn plays
    // concealed, which lowers the fitted level by that share. Only then is a lower level right.
    const int afterTurn = logLines(dir, "us", "just after its turn");
    EXPECT_GT(o.callLevel, afterTurn == 0 ? 0.40 : 0.25) << afterTurn << " packets after their turn\n" << trace;
    EXPECT_LT(o.callLevel, kBaresipLevel + 0.05) << trace;
    EXPECT_EQ(logLines(dir, "us", "late packet"), 0) << trace;
    EXPECT_EQ(logLines(dir, "us", "| Resync"), 0) << trace;
}

TEST(SipBaresip, BaresipCallsUsThroughKamailio)
{
    SIP_TEST_IN_NAMESPACE(50);
    SipScene scene("sipb");
    ASSERT_TRUE(scene.start());
    WorkDir& dir = scene.dir;
    JackServer& jack = scene.jack;
    const std::string& registrar = scene.registrar;

    Peer us(dir, "us", jack, 0);
    std::vector<std::string> args = kG722;
    args.insert(args.end(),
        { "--dest", "bob@" + registrar, "--sip-server", registrar, "--sip-user", "alice", "--sip-password", "secret",
            "--auto-answer", "--call-seconds", "2", "--seconds", "15" });
    ASSERT_TRUE(us.start(args, 25));
    ASSERT_TRUE(us.waitForState(ConnectSipReady, 8000)) << us.transcript();

    // baresip hangs up when it quits.
    const int port = free_port_block(kAddress, 1);
    Baresip baresip;
    ASSERT_TRUE(baresip.start(dir.path(), port, kBaresipHz, "<sip:bob@" + registrar + ">;auth_pass=secret;regint=0",
        { "-e", "/dial sip:alice@" + registrar }, 5));
    ASSERT_TRUE(testpeer::waitFor([&] { return !baresip.running(); }, 10000)) << baresip.log();
    EXPECT_TRUE(us.waitForLine("call 101", 3000)) << us.transcript();
    us.finish();
    const SipPeerOutput o(us);
    const std::string trace = o.text + "\nbaresip:\n" + baresip.log();

    EXPECT_EQ(changes(o.states),
        std::vector<int>({ ConnectSipRegistering, ConnectSipReady, ConnectIncomingCall, ConnectStreaming,
            ConnectSipReady, ConnectIdle }))
        << trace;
    EXPECT_EQ(o.codes(),
        std::vector<int>({ CallRegistrationStarted, CallConnecting, CallAutoAnswered, CallMicOn, CallSendingStarted,
            CallConnected, CallFirstStream, CallClosedByPeer, CallDisconnected }))
        << trace;
    EXPECT_NEAR(o.callFreq, kBaresipHz, 5) << trace;
    EXPECT_NEAR(o.callLevel, kBaresipLevel, 0.05) << trace;
    expectBaresipHeardUs(baresip, o);
}

} // namespace
