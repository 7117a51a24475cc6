// A controller (the peer program: real engine, JACK's dummy driver) against baresip: it calls
// baresip directly, and baresip calls it through kamailio, where the controller is registered.
// Each side plays a tone of its own and must receive the other's; the ConnectState values and
// UpdateCall codes of the controller are checked in order. Runs in a network namespace the
// test makes.

#include "test_controller_sip_interop.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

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

// The packets of one sender to a UDP port, as the kernel saw them come (an AF_PACKET socket on
// the namespace's loopback, kernel time stamps): the judge of how late each really was.
class RtpCapture
{
public:
    struct Packet {
        int seq;
        uint32_t timestamp;
        double at_s; // [s] kernel time stamp
    };
    bool start(int port)
    {
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd_ < 0)
            return false;
        sockaddr_ll a {};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_IP);
        a.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        const int on = 1;
        timeval tv { 0, 100000 };
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0
            || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return false;
        const int big = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        thread_ = std::thread([this, port] { run(port); });
        return true;
    }
    // The packets to port with one SSRC: the first sender's.
    std::vector<Packet> stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return packets_;
    }
    ~RtpCapture() { stop(); }

private:
    void run(int port)
    {
        uint8_t buf[65536];
        char control[256];
        uint32_t ssrc = 0;
        while (run_) {
            iovec io { buf, sizeof buf };
            msghdr m {};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &m, 0);
            if (n < 28)
                continue;
            // Loopback shows each packet once, as it goes in.
            const int ihl = (buf[0] & 0x0F) * 4;
            if ((buf[0] >> 4) != 4 || buf[9] != IPPROTO_UDP || n < ihl + 8 + 12)
                continue;
            const uint8_t* udp = buf + ihl;
            if (((udp[2] << 8) | udp[3]) != port)
                continue;
            const uint8_t* rtp = udp + 8;
            if ((rtp[0] >> 6) != 2)
                continue;
            const uint32_t s = (uint32_t(rtp[8]) << 24) | (uint32_t(rtp[9]) << 16) | (uint32_t(rtp[10]) << 8) | rtp[11];
            if (ssrc == 0)
                ssrc = s;
            if (s != ssrc)
                continue;
            double at = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t;
                    std::memcpy(&t, CMSG_DATA(c), sizeof t);
                    at = double(t.tv_sec) + t.tv_nsec * 1e-9;
                }
            packets_.push_back({ (rtp[2] << 8) | rtp[3],
                (uint32_t(rtp[4]) << 24) | (uint32_t(rtp[5]) << 16) | (uint32_t(rtp[6]) << 8) | rtp[7], at });
        }
    }
    int fd_ = -1;
    std::atomic<bool> run_ { true };
    std::thread thread_;
    std::vector<Packet> packets_;
};

// Busy loops, each in a session of its own (the scheduler shares the processors between
// sessions first), for at most limitSec.
struct BusyLoops {
    explicit BusyLoops(int count, int limitSec)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t p = fork();
            if (p == 0) {
                setsid();
                alarm(static_cast<unsigned>(limitSec));
                for (;;) { }
            }
            if (p > 0)
                pids.push_back(p);
        }
    }
    ~BusyLoops()
    {
        for (pid_t p : pids)
            kill(p, SIGKILL);
        for (pid_t p : pids)
            waitpid(p, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

// baresip calls us with L16 48 kHz stereo, beside busy loops. baresip sends it in 4 ms packets
// (768 bytes, 250 a second: its codec table fixes the packet time), and its sine source makes at
// most one packet per 4 ms sleep, so on a busy machine the stream runs some per cent slower than
// its own clock: packets come later and later, and then rightly after their turns, each fall-back
// taking up a packet of the sender's lag. None may come after its turn that was not late, by the
// kernel's time stamps against the RTP time stamps: the receive side's own delays must not make
// packets that came in time fall back. The setting is what the earliest packet waits; the output
// side takes a whole device period (1024 frames here) at once, so the last packet of a period
// has the setting less about a period.
TEST(SipBaresip, L16StereoFallsBackOnlyWhenLate)
{
    SIP_TEST_IN_NAMESPACE(60);
    constexpr int kSettingMs = 60;
    constexpr double kInTimeMs = kSettingMs - 1024 * 1000.0 / 48000; // what the last packet of a period has
    constexpr int kOurPort = 20000;
    SipScene scene("sipl");
    ASSERT_TRUE(scene.start());
    WorkDir& dir = scene.dir;
    const std::string& registrar = scene.registrar;
    Peer us(dir, "us", scene.jack, 0);
    std::vector<std::string> args
        = { "--type", "34", "--codec", "10", "--channels", "2", "--rate", "48000", "--bitrate", "1536000", "--tone",
              "700", "--local-port", std::to_string(kOurPort), "--jitter", std::to_string(kSettingMs) };
    args.insert(args.end(),
        { "--dest", "bob@" + registrar, "--sip-server", registrar, "--sip-user", "alice", "--sip-password", "secret",
            "--auto-answer", "--call-seconds", "2", "--seconds", "25" });
    ASSERT_TRUE(us.start(args, 35));
    ASSERT_TRUE(us.waitForState(ConnectSipReady, 8000)) << us.transcript();

    RtpCapture capture;
    ASSERT_TRUE(capture.start(kOurPort));
    std::vector<RtpCapture::Packet> packets;
    {
        BusyLoops loops(8, 30);
        const int port = free_port_block(kAddress, 1);
        Baresip baresip;
        ASSERT_TRUE(baresip.start(dir.path(), port, kBaresipHz,
            "<sip:bob@" + registrar + ">;auth_pass=secret;regint=0;audio_codecs=L16/48000/2",
            { "-e", "/dial sip:alice@" + registrar }, 10));
        ASSERT_TRUE(testpeer::waitFor([&] { return !baresip.running(); }, 20000)) << baresip.log();
    }
    packets = capture.stop();
    us.finish();
    const SipPeerOutput o(us);
    ASSERT_GT(packets.size(), 500u) << o.text;

    // Each packet's lateness: how much later than the earliest so far it came against its RTP
    // time stamp (the sender's clock as first seen).
    std::map<int, double> lateMs;
    double earliest = INFINITY;
    const uint32_t ts0 = packets.front().timestamp;
    for (const RtpCapture::Packet& p : packets) {
        const double offset = p.at_s - double(int32_t(p.timestamp - ts0)) / 48000.0;
        earliest = std::min(earliest, offset);
        lateMs[p.seq] = (offset - earliest) * 1000.0;
    }
    int fallBacks = 0, early = 0;
    std::string which;
    std::ifstream log(dir.file("us.lib.log"));
    for (std::string line; std::getline(log, line);) {
        int seq = 0;
        const size_t at = line.find("| packet ");
        if (at == std::string::npos || line.find("after its turn, play-out falls back") == std::string::npos
            || std::sscanf(line.c_str() + at, "| packet %d", &seq) != 1)
            continue;
        ++fallBacks;
        const auto it = lateMs.find(seq);
        if (it != lateMs.end() && it->second <= kInTimeMs) {
            ++early;
            if (which.size() < 400)
                which += " " + std::to_string(seq) + " (" + std::to_string(int(it->second)) + " ms)";
        }
    }
    EXPECT_EQ(early, 0) << early << " of " << fallBacks << " fall-backs of packets late by no more than " << kInTimeMs
                        << " ms:" << which;
    EXPECT_NEAR(o.callFreq, kBaresipHz, 5) << o.text;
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
