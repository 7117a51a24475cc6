// End to end: controllers with the real engine in processes of their own (controllerpeer), each
// on a JACK server with the dummy driver and each playing a tone of its own, talking over
// loopback to each other or to real outside programs (icecast2, ffprobe, ffmpeg, curl).

#include "engine/tables.h"
#include "tests/controller/keeponfailure.h"
#include "tests/controller/peerharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace peerharness;

namespace
{

constexpr double kAmplitude = 0.25; // of the tone each peer plays
constexpr double kToneA = 700, kToneB = 1100; // [Hz]; below the band limit of every codec
// Both sides streaming before they are stopped: the tone is fitted to the last 0.7 s, after the
// jitter buffer has taken back what its start waited beyond the hold (blocks shortened by parts
// of the tone's period for a second or so, where one sine no longer fits).
constexpr int kListenMs = 3000;
// A dummy JACK server that misses its cycles on a busy machine holds up both sides of a call on
// it at once, and peers starved of the processor send late: play-out gives back what the output
// lost and makes up for late packets, and for a second or so the tone is shortened or concealed,
// whatever the codec. Where the server said it missed cycles during a call, the tone is taken
// again over later windows until both sides heard it, up to kMostListenMs; a call on a server that
// ran through is judged on its first window.
constexpr int kMostListenMs = 20000;

// Failures reported so far in the running test.
int failuresSoFar()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

std::string str(int v)
{
    return std::to_string(v);
}

// A sanitizer build runs the peers several times slower: their JACK servers miss cycles
// (XRuns), and each missed cycle is a phase jump in what the tone client records, whatever the
// codec did. There the level is what most 20 ms blocks hold; a regular build fits one sine to the
// whole window, so that a skip or repeat in play-out shows.
constexpr bool kSlowBuild = BRENVA_TEST_SLOWDOWN > 1;

// How one side heard the other: the other's tone near its level on both playback channels (a
// mono stream plays on both), and not its own.
bool heard(const PeerOutput& o, double tone)
{
    const double level = kSlowBuild ? o.block : o.level;
    return o.haveResult && std::abs(o.freq - tone) <= tone * 0.01 && level > kAmplitude * 0.5
        && level < kAmplitude * 1.5 && std::abs(o.second - o.level) <= o.level * 0.1 && o.own < kAmplitude * 0.05;
}

// The same, each part a check of its own.
void expectHeard(const PeerOutput& o, double tone, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(o.haveResult);
    EXPECT_NEAR(o.freq, tone, tone * 0.01);
    const double level = kSlowBuild ? o.block : o.level;
    EXPECT_GT(level, kAmplitude * 0.5) << "whole window " << o.level << ", most blocks " << o.block;
    EXPECT_LT(level, kAmplitude * 1.5);
    EXPECT_NEAR(o.second, o.level, o.level * 0.1);
    EXPECT_LT(o.own, kAmplitude * 0.05);
}

bool inOrder(const std::vector<int>& seen, const std::vector<int>& wanted)
{
    size_t k = 0;
    for (int v : seen)
        if (k < wanted.size() && v == wanted[k])
            ++k;
    return k == wanted.size();
}

std::string join(const std::vector<int>& v)
{
    std::ostringstream s;
    for (int x : v)
        s << x << ' ';
    return s.str();
}

// ---- RTP, one call per codec family ------------------------------------------------------

struct RtpCase {
    const char* name;
    int codec; // CodecId
    int rate; // [Hz] of the station; 48000 for the codecs that decimate themselves (G.711, G.722)
    int channels;
    int bitrate; // [bit/s]
    int type; // ConnectionType of both sides
    bool symmetric; // both send to the other's address at one port (sc kinds), else listen/call
    bool listenerLive; // the listening side switched its mic on
};

const RtpCase kRtpCases[] = {
    { "G.711 A-law", CODEC_G711A, 48000, 1, 64000, CONN_RTP, false, true },
    { "G.711 mu-law", CODEC_G711U, 48000, 1, 64000, CONN_SC_RTP, true, true },
    { "G.722", CODEC_G722, 48000, 1, 64000, CONN_RTP, false, true },
    { "L16", CODEC_L16, 48000, 2, 1536000, CONN_RTP, false, true },
    { "L24", CODEC_L24, 48000, 2, 2304000, CONN_SC_RTP, true, true },
    { "Opus", CODEC_OPUS_AUDIO, 48000, 2, 128000, CONN_RTP, false, true },
    { "AAC-LC", CODEC_AAC_LC, 48000, 2, 128000, CONN_RTP, false, true },
    { "AAC-ELD", CODEC_AAC_ELD, 48000, 1, 64000, CONN_RTP, false, true },
    { "MPEG Layer II", CODEC_MP2, 48000, 2, 256000, CONN_RTP, false, true },
    { "ZIVE", CODEC_ZIVE, 48000, 2, 0, CONN_RTP, false, true },
    { "ZIVE-s", CODEC_ZIVE_S, 48000, 1, 0, CONN_RTP, false, true },
    // An answering station: the mic stays off, the first caller is taken (UpdateCall 19).
    { "Opus to a listener with the mic off", CODEC_OPUS_AUDIO, 48000, 2, 128000, CONN_RTP, false, false },
};

struct RtpRun {
    PeerOutput a, b;
    int codeA = -2, codeB = -2;
    std::string failure; // set when the run itself did not come about
    std::string transcript;
    double seconds = 0; // [s] from the start to the stop
    std::string timeline; // when each step was reached
    int xruns = 0; // cycles the call's JACK server missed, as its clients were told
    int windows = 0; // tone windows taken
};

// One call on slots 2 pair and 2 pair + 1 of a running JACK server.
RtpRun runRtp(const RtpCase& c, const WorkDir& dir, const JackServer* jack, int pair, int index)
{
    RtpRun r;
    const auto started = std::chrono::steady_clock::now();
    const int port = freePort(SOCK_DGRAM);
    std::vector<std::string> common = { "--type", str(c.type), "--codec", str(c.codec), "--rate", str(c.rate),
        "--channels", str(c.channels), "--bitrate", str(c.bitrate), "--seconds", "60" };
    std::vector<std::string> a = common, b = common;
    if (c.symmetric) {
        // Two codecs at one port number each, as on two machines: two loopback addresses.
        a.insert(a.end(), { "--bind", "127.0.0.1", "--dest", "127.0.0.2:" + str(port) });
        b.insert(b.end(), { "--bind", "127.0.0.2", "--dest", "127.0.0.1:" + str(port) });
    } else {
        a.insert(a.end(), { "--dest", ":" + str(port) });
        b.insert(b.end(), { "--dest", "127.0.0.1:" + str(port) });
    }
    a.insert(a.end(), { "--tone", str(int(kToneA)), "--windows" });
    b.insert(b.end(), { "--tone", str(int(kToneB)), "--live", "--windows" });
    if (c.listenerLive)
        a.push_back("--live");

    Peer pa(dir, "rtp" + str(index) + "a", *jack, 2 * pair), pb(dir, "rtp" + str(index) + "b", *jack, 2 * pair + 1);
    auto fail = [&](const std::string& why) {
        r.failure = why;
        pa.finish();
        pb.finish();
        r.a = pa.output();
        r.b = pb.output();
        r.transcript = pa.transcript() + pb.transcript();
        return r;
    };
    auto mark = [&](const char* what) {
        r.timeline += what + std::string(" ")
            + std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count())
                  .substr(0, 4)
            + " s, ";
    };
    if (jack->name().empty())
        return fail("no JACK server");
    if (!pa.start(a, 75) || !pa.waitForLine("connect", 10000))
        return fail("the first side did not connect");
    mark("first");
    if (!pb.start(b, 75) || !pb.waitForLine("connect", 10000))
        return fail("the second side did not connect");
    mark("second");
    // Streaming is what is waited for; the bound only ends a call that never gets there (a
    // loaded machine can take many seconds to bring up two engines on one JACK server).
    if (!pa.waitForState(10, 30000) || !pb.waitForState(10, 30000))
        return fail("no stream both ways");
    mark("streaming");
    using Clock = std::chrono::steady_clock;
    const auto listening = Clock::now();
    const auto since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    // Windows said before this many have passed are not looked at (again).
    size_t fromA = 0, fromB = 0;
    std::optional<PeerOutput::Tone> toneA, toneB;
    testpeer::waitFor(
        [&] {
            if (since(listening) < kListenMs) {
                fromA = pa.output().windows.size();
                fromB = pb.output().windows.size();
                return false;
            }
            const PeerOutput oa = pa.output(), ob = pb.output();
            r.xruns = std::max(oa.xruns, ob.xruns);
            if (oa.windows.size() <= fromA || ob.windows.size() <= fromB)
                return false;
            fromA = oa.windows.size();
            fromB = ob.windows.size();
            toneA = oa.windows.back();
            toneB = ob.windows.back();
            ++r.windows;
            PeerOutput ha, hb;
            ha.take(*toneA);
            hb.take(*toneB);
            return r.xruns == 0 || (heard(ha, kToneB) && (!c.listenerLive || heard(hb, kToneA)));
        },
        kMostListenMs);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    pa.terminate();
    pb.terminate();
    r.codeA = pa.wait(10000);
    r.codeB = pb.wait(10000);
    r.a = pa.output();
    r.b = pb.output();
    if (toneA && toneB) {
        r.a.take(*toneA);
        r.b.take(*toneB);
    }
    r.transcript = pa.transcript() + pb.transcript();
    return r;
}

TEST(ControllerInterop, RtpCallForEachCodecFamily)
{
    WorkDir dir("rtp");
    KeepOnFailure keep { dir };
    // Two calls at once, each on a JACK server of its own started for it: peers that have just
    // gone from a server can stall its cycle for seconds, which the next call would take for a
    // silent codec.
    constexpr size_t kAtOnce = 2;
    const size_t n = std::size(kRtpCases);
    std::vector<RtpRun> runs(n);
    for (size_t first = 0; first < n; first += kAtOnce) {
        std::vector<std::unique_ptr<JackServer>> servers;
        std::vector<std::future<RtpRun>> batch;
        for (size_t i = first; i < std::min(n, first + kAtOnce); ++i) {
            servers.push_back(std::make_unique<JackServer>());
            ASSERT_TRUE(servers.back()->start(dir));
            batch.push_back(std::async(
                std::launch::async, runRtp, std::cref(kRtpCases[i]), std::cref(dir), servers.back().get(), 0, int(i)));
        }
        for (size_t i = 0; i < batch.size(); ++i)
            runs[first + i] = batch[i].get();
    }

    for (size_t i = 0; i < n; ++i) {
        const RtpCase& c = kRtpCases[i];
        const RtpRun& r = runs[i];
        SCOPED_TRACE(c.name);
        std::printf("%-40s %.1f s (%s%d missed server cycles, %d windows)\n", c.name, r.seconds, r.timeline.c_str(),
            r.xruns, r.windows);
        const int before = failuresSoFar();
        if (!r.failure.empty()) {
            ADD_FAILURE() << r.failure << "\n" << r.transcript;
            continue;
        }
        EXPECT_EQ(r.codeA, 0);
        EXPECT_EQ(r.codeB, 0);
        expectHeard(r.a, kToneB, "first side hears the second");
        if (c.listenerLive)
            expectHeard(r.b, kToneA, "second side hears the first");
        EXPECT_TRUE(r.a.connected && r.b.connected);
        if (c.symmetric) {
            EXPECT_TRUE(inOrder(r.a.states, { 10, 0 })) << join(r.a.states);
        } else {
            // Listening until the first datagram makes the caller the return destination.
            EXPECT_TRUE(inOrder(r.a.states, { 1, 9, 10, 0 })) << join(r.a.states);
            EXPECT_TRUE(inOrder(r.a.callCodes(), { 2 })) << join(r.a.callCodes());
        }
        EXPECT_TRUE(inOrder(r.b.states, { 10, 0 })) << join(r.b.states);
        EXPECT_TRUE(inOrder(r.b.callCodes(), { 50, 2, 4, 51 })) << join(r.b.callCodes());
        if (c.listenerLive) {
            EXPECT_TRUE(r.a.hasCall(4));
            EXPECT_FALSE(r.a.hasCall(19));
        } else {
            EXPECT_EQ(r.a.callText(19), "127.0.0.1");
        }
        EXPECT_TRUE(r.a.hasCall(51) && r.b.hasCall(51));
        EXPECT_TRUE(r.a.ended && r.b.ended);
        if (failuresSoFar() != before)
            ADD_FAILURE() << (r.xruns > 0 ? "the sound server missed " + str(r.xruns)
                        + " cycles during the call; the tone was taken over " + str(r.windows) + " windows\n"
                                          : std::string())
                          << r.transcript;
    }
}

// ---- SRT -------------------------------------------------------------------------------------

TEST(ControllerInterop, SrtCallerReachesSrtListener)
{
    WorkDir dir("srt");
    KeepOnFailure keep { dir };
    const int port = freePort(SOCK_DGRAM);
    const std::vector<std::string> common = { "--codec", str(CODEC_OPUS_AUDIO), "--rate", "48000", "--channels", "2",
        "--bitrate", "128000", "--dest", "127.0.0.1:" + str(port), "--seconds", "20" };
    JackServer jack;
    ASSERT_TRUE(jack.start(dir));
    Peer listener(dir, "listener", jack, 0), caller(dir, "caller", jack, 1);
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), { "--type", str(CONN_SRT_RX), "--tone", str(int(kToneA)) });
    b.insert(b.end(), { "--type", str(CONN_SRT_TX), "--tone", str(int(kToneB)), "--live" });
    ASSERT_TRUE(listener.start(a));
    ASSERT_TRUE(listener.waitForLine("connect", 10000)) << listener.transcript();
    ASSERT_TRUE(caller.start(b));
    ASSERT_TRUE(caller.waitForLine("mic", 10000)) << caller.transcript();
    testpeer::waitFor([] { return false; }, kListenMs);
    listener.terminate();
    caller.terminate();
    EXPECT_EQ(listener.wait(10000), 0);
    EXPECT_EQ(caller.wait(10000), 0);
    const PeerOutput l = listener.output(), c = caller.output();

    // The receiver waits for the stream; the transmitter streams as soon as it is connected.
    EXPECT_TRUE(l.connected) << l.connectError;
    EXPECT_TRUE(inOrder(l.states, { 9, 0 })) << join(l.states);
    EXPECT_TRUE(inOrder(l.callCodes(), { 2, 51 })) << join(l.callCodes());
    expectHeard(l, kToneB, "listener hears the caller");
    EXPECT_TRUE(c.connected) << c.connectError;
    EXPECT_TRUE(inOrder(c.states, { 10, 0 })) << join(c.states);
    EXPECT_TRUE(inOrder(c.callCodes(), { 2, 4, 51 })) << join(c.callCodes());
    if (HasFailure())
        ADD_FAILURE() << listener.transcript() << caller.transcript();
}

// ---- Icecast ---------------------------------------------------------------------------------

class Icecast
{
public:
    bool start(const WorkDir& dir, const std::string& password)
    {
        port_ = freePort(SOCK_STREAM);
        const std::string logs = dir.file("icecast-logs");
        std::filesystem::create_directories(logs);
        if (testpeer::run({ "chown", "icecast2:icecast", logs }) != 0)
            return false;
        const std::string config = dir.file("icecast.xml");
        std::ofstream(config) << "<icecast><location>test</location><admin>test@localhost</admin>"
                                 "<hostname>127.0.0.1</hostname>"
                                 "<limits><clients>20</clients><sources>4</sources>"
                                 "<source-timeout>10</source-timeout></limits>"
                                 "<authentication><source-password>"
                              << password << "</source-password><admin-user>admin</admin-user><admin-password>"
                              << password
                              << "</admin-password></authentication>"
                                 "<listen-socket><port>"
                              << port_
                              << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                                 "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
                              << logs
                              << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                                 "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                                 "<logging><accesslog>access.log</accesslog><errorlog>-</errorlog>"
                                 "<loglevel>3</loglevel></logging>"
                                 "<security><chroot>0</chroot><changeowner><user>icecast2</user>"
                                 "<group>icecast</group></changeowner></security></icecast>\n";
        const std::string log = dir.file("icecast.log");
        if (!process_.start({ "icecast2", "-c", config }, log, log, 90))
            return false;
        return testpeer::waitFor(
            [&] {
                return process_.running()
                    && testpeer::run({ "curl", "-sf", "-o", "/dev/null", url("/status-json.xsl") }, 3) == 0;
            },
            10000);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + str(port_) + path; }
    int port() const { return port_; }

private:
    int port_ = 0;
    Process process_;
};

struct IcecastCase {
    const char* name;
    int codec;
    int bitrate; // [bit/s]
    const char* mount;
    const char* ffprobeCodec;
};

const IcecastCase kIcecastCases[] = {
    { "MPEG Layer II", CODEC_MP2, 192000, "/brenva.mp2", "mp2" },
    { "AAC-LC", CODEC_AAC_LC, 128000, "/brenva.aac", "aac" },
};

// codec_name, sample_rate and channels of the first stream, as "mp2 48000 2".
std::string probe(const std::string& path, const std::string& out)
{
    testpeer::run({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=codec_name,sample_rate,channels", "-of", "default=nw=1:nk=1", path },
        10, out);
    std::istringstream in(readFile(out));
    std::string codec, rate, channels;
    in >> codec >> rate >> channels;
    return codec + " " + rate + " " + channels;
}

// The tone in a received file, decoded by ffmpeg: the strongest frequency of its middle.
double decodedTone(const WorkDir& dir, const std::string& path)
{
    const std::string raw = path + ".f64";
    testpeer::run({ "ffmpeg", "-v", "error", "-y", "-i", path, "-ac", "1", "-ar", "48000", "-f", "f64le", raw }, 20,
        dir.file("ffmpeg.log"));
    const std::string bytes = readFile(raw);
    std::vector<double> all(bytes.size() / sizeof(double));
    std::memcpy(all.data(), bytes.data(), all.size() * sizeof(double));
    constexpr size_t kWindow = 1 << 14;
    if (all.size() < kWindow)
        return 0;
    const size_t from = (all.size() - kWindow) / 2;
    return dominantFrequency(std::vector<double>(all.begin() + long(from), all.begin() + long(from + kWindow)), 48000);
}

TEST(ControllerInterop, IcecastSourceIsPlayableFromIcecast2)
{
    WorkDir dir("icecast");
    KeepOnFailure keep { dir };
    const std::string password = uniqueName("pw");
    Icecast server;
    ASSERT_TRUE(server.start(dir, password)) << readFile(dir.file("icecast.log"));

    const size_t n = std::size(kIcecastCases);
    JackServer jack;
    ASSERT_TRUE(jack.start(dir, 1024, 48000, int(n)));
    std::vector<std::unique_ptr<Peer>> peers;
    for (size_t i = 0; i < n; ++i) {
        const IcecastCase& c = kIcecastCases[i];
        peers.push_back(std::make_unique<Peer>(dir, "source" + str(int(i)), jack, int(i)));
        ASSERT_TRUE(peers.back()->start(
            { "--type", str(CONN_ICECAST), "--codec", str(c.codec), "--rate", "48000", "--channels", "2", "--bitrate",
                str(c.bitrate), "--dest", "127.0.0.1:" + str(server.port()), "--mount", c.mount, "--user", "source",
                "--password", password, "--tone", str(int(kToneA + 200 * i)), "--seconds", "20", "--live" }));
    }
    for (size_t i = 0; i < n; ++i) {
        const IcecastCase& c = kIcecastCases[i];
        SCOPED_TRACE(c.name);
        Peer& p = *peers[i];
        EXPECT_TRUE(p.waitForLine("mic", 10000)) << p.transcript();
    }
    // A listener of each mount for two seconds, all at once.
    std::vector<std::future<int>> listeners;
    for (const IcecastCase& c : kIcecastCases)
        listeners.push_back(std::async(std::launch::async, [&dir, &server, &c] {
            return testpeer::run(
                { "curl", "-s", "--max-time", "2", "-o", dir.file(c.mount + 1), server.url(c.mount) }, 5);
        }));
    for (auto& l : listeners)
        l.get();

    for (auto& p : peers)
        p->terminate();
    for (size_t i = 0; i < n; ++i) {
        const IcecastCase& c = kIcecastCases[i];
        SCOPED_TRACE(c.name);
        const int before = failuresSoFar();
        Peer& p = *peers[i];
        EXPECT_EQ(p.wait(10000), 0);
        const PeerOutput o = p.output();
        EXPECT_TRUE(o.connected) << o.connectError;
        EXPECT_TRUE(inOrder(o.states, { 10, 0 })) << join(o.states);
        EXPECT_TRUE(inOrder(o.callCodes(), { 2, 4, 51 })) << join(o.callCodes());
        const std::string file = dir.file(c.mount + 1);
        EXPECT_EQ(probe(file, file + ".probe"), std::string(c.ffprobeCodec) + " 48000 2");
        const double tone = kToneA + 200 * double(i);
        EXPECT_NEAR(decodedTone(dir, file), tone, tone * 0.01);
        if (failuresSoFar() != before)
            ADD_FAILURE() << p.transcript();
    }
}

} // namespace
