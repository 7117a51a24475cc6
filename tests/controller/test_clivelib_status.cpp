// Meter records, statistics texts, the quality figure and the SIP texts, against a recording
// engine facade with scripted levels and statistics.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "datagramlock.h"
#include "stubengine.h"

#include <QApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace stub;

// Runs a CLiveLib on a fake engine and checks the figures and texts it derives from the engine's
// raw numbers. The global g is the fake's whole state: a test writes levels, statistics, a jitter
// word or a call event into it, and the functions in kFake hand them out and note some of the
// calls. start() resets g before it starts the engine, so a test must fill g after start().
// Statistics reach the controller through MeterStatus, which setLink calls, and InfoText and
// ConnectionQuality then work on the values last read. The send, receive and input defaults
// differ, so a result shows which side it came from; 79 is also what the controller reports for
// silence.
struct Script {
    int32_t send = 10, receive = 20, input = 79; // every level and peak of that side
    int32_t link[9] {};
    int32_t peer[9] {};
    int jitter = 0;
    int poll = 0xFFFF;
    std::vector<std::string> calls;
};
Script g;

// Hands out the scripted event once and then answers 0xFFFF, nothing waiting, so repeated polling
// does not see it again. The three texts are emptied so that the caller gets terminated strings.
int fPoll(LiveLibHandle*, char* display, char* text, char* user)
{
    display[0] = text[0] = user[0] = 0;
    const int w = g.poll;
    g.poll = 0xFFFF;
    return w;
}
// Peaks may be null, levels may not; both are written for 8 channels.
void fill(int32_t* peaks, int32_t* levels, int32_t v)
{
    if (peaks)
        std::fill(peaks, peaks + 8, v);
    std::fill(levels, levels + 8, v);
}
void fInputLevels(LiveLibHandle*, int32_t* p, int32_t* l)
{
    g.calls.push_back("input");
    fill(p, l, g.input);
}
void fSendLevels(LiveLibHandle*, int32_t* p, int32_t* l)
{
    g.calls.push_back("send");
    fill(p, l, g.send);
}
void fReceiveLevels(LiveLibHandle*, int32_t* p, int32_t* l)
{
    g.calls.push_back("receive");
    fill(p, l, g.receive);
}
// Writes four values to the first array and nine to the second, so the caller's buffers must be at
// least that long.
void fStatistics(LiveLibHandle*, int32_t* send, int32_t* receive)
{
    g.calls.push_back("statistics");
    std::copy(g.peer, g.peer + 4, send);
    std::copy(g.link, g.link + 9, receive);
}
int fJitter(LiveLibHandle*)
{
    return g.jitter;
}

const LiveLibApi kFake = [] {
    LiveLibApi a = quietApi();
    a.poll_call_event = fPoll;
    a.get_input_levels = fInputLevels;
    a.get_send_levels = fSendLevels;
    a.get_receive_levels = fReceiveLevels;
    a.get_statistics = fStatistics;
    a.get_jitter_buffer = fJitter;
    return a;
}();

// A controller with the fake engine running on a connection of the given type.
void start(CLiveLib& lib, int type, int codec = 9, int channels = 1)
{
    // Drops whatever an earlier test scripted, including its list of calls.
    g = Script {};
    lib.setEngineApi(&kFake);
    setConnectionType(lib, type);
    lib.StartLivelib(0);
    // Repeated after the start so that the record has the wanted type whatever StartLivelib did to
    // it.
    setConnectionType(lib, type);
    CLiveLibTestAccess::connectionRecord(lib).codec = codec;
    CLiveLibTestAccess::connectionRecord(lib).channels = channels;
    // The receive side takes its channel count from here, which is why the tables below expect 2
    // for it while the sending side shows the channels argument.
    CLiveLibTestAccess::connectionRecord(lib).output_channels = 2;
}

bool all(const int32_t* v, int32_t want)
{
    return std::all_of(v, v + 8, [want](int32_t x) { return x == want; });
}

// Puts the values into the fake and has the controller read them at once; the levels returned in p
// and l are not used. The list may hold at most nine values, and a shorter one leaves the
// remaining entries as they were.
void setLink(CLiveLib& lib, std::initializer_list<int32_t> link)
{
    std::copy(link.begin(), link.end(), g.link);
    int32_t p[9], l[9];
    lib.MeterStatus(p, l);
}

TEST(MeterLevels, WithoutEngineAllSilent)
{
    // The engine table is installed but StartLivelib is not called. MeterLevels then returns false
    // yet still fills both records: all at 79, with channel count -1 for a side the type has and 0
    // for one it lacks, such as sending on type 43 or receiving on type 0.
    const struct {
        int type, wantSend, wantReceive;
    } cases[] = { { 32, -1, -1 }, { 43, 0, -1 }, { 0, -1, 0 }, { 34, -1, -1 } };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        lib.setEngineApi(&kFake);
        setConnectionType(lib, c.type);
        CLiveLibTestAccess::connectionRecord(lib).codec = 9;
        MeterValueRecord s {}, r {};
        EXPECT_FALSE(lib.MeterLevels(s, r)) << c.type;
        EXPECT_EQ(s.channels, c.wantSend) << c.type;
        EXPECT_EQ(r.channels, c.wantReceive) << c.type;
        EXPECT_TRUE(all(s.level, 79) && all(s.peak, 79) && all(r.level, 79) && all(r.peak, 79)) << c.type;
    }
}

TEST(MeterLevels, SidesByConnectionType)
{
    // A level of 10 or 20 is the fake's own; 79 means that the controller silenced that side. A
    // channel count of 0 marks a side that does not exist, as with codec 33, which sends nothing.
    // With the mic off, rtp shows a silent send side, but a registered SIP station without a call
    // still shows its send level.
    const struct {
        const char* name;
        int type, codec, state;
        bool mic;
        int32_t wantSend, wantReceive;
        int wantSendChannels, wantReceiveChannels;
        // Rows that leave this out have a running input, so their receive level depends only on
        // type and state.
        int link = InputReceiving;
    } cases[] = {
        { "rtp live", 32, 9, ConnectStreaming, true, 10, 20, 1, 2 },
        { "srt receiver", 43, 9, ConnectStreaming, true, 79, 20, 0, 2 },
        { "icecast source", 0, 9, ConnectStreaming, true, 10, 79, 1, 0 },
        { "no encoding", 32, 33, ConnectStreaming, true, 79, 20, 0, 2 },
        { "sip not connected", 34, 9, ConnectSipReady, false, 10, 79, 1, 2 },
        { "sip registering", 34, 9, ConnectSipRegistering, false, 79, 79, 1, 2 },
        { "rtp mic off", 32, 9, ConnectStreaming, false, 79, 20, 1, 2 },
        // The stream stopped: the engine's last decoded level must not stay lit.
        { "rtp input stopped", 32, 9, ConnectStreaming, true, 10, 79, 1, 2, InputIdle },
        { "rtp input timed out", 32, 9, ConnectStreaming, true, 10, 79, 1, 2, InputNoInput },
        { "sip caller gone", 34, 9, ConnectStreaming, true, 10, 79, 1, 2, InputIdle },
    };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        start(lib, c.type, c.codec);
        lib.setConnectState(c.state);
        lib.setMicOn(c.mic);
        initlive_store(CLiveLibTestAccess::connectionRecord(lib).state, c.link);
        MeterValueRecord s {}, r {};
        EXPECT_TRUE(lib.MeterLevels(s, r)) << c.name;
        EXPECT_TRUE(all(s.level, c.wantSend) && all(s.peak, c.wantSend)) << c.name << " send " << s.level[0];
        EXPECT_TRUE(all(r.level, c.wantReceive)) << c.name << " receive " << r.level[0];
        EXPECT_EQ(s.channels, c.wantSendChannels) << c.name;
        EXPECT_EQ(r.channels, c.wantReceiveChannels) << c.name;
    }
}

// Turning audio off ends the input: the indicator (and the manager's view of it) says so.
TEST(MeterLevels, AudioOffResetsTheInputIndicator)
{
    CLiveLib lib;
    start(lib, 32, 9);
    lib.setConnectState(ConnectStreaming);
    // Starts from a receiving input, so that the change to idle is visible. This is a global,
    // shared by the whole process.
    g_udpInputState.store(InputReceiving);
    QSignalSpy led(&lib, &CLiveLib::DrawLED);
    EXPECT_EQ(lib.AudioOff(), 0);
    EXPECT_EQ(g_udpInputState.load(), int(InputIdle));
    // Stops the test here, since last() must not be called on an empty list.
    ASSERT_FALSE(led.isEmpty());
    EXPECT_EQ(led.last().at(0).toInt(), int(InputIdle));
}

TEST(MeterLevels, SilenceCountFollowsTheInputPeaks)
{
    // The input peak is turned into dB below full level and compared with the threshold. At or
    // beyond it the count goes up by one, as from 5 to 6; a louder input sets it back to 0.
    const struct {
        int threshold, input, before, want;
    } cases[] = {
        { 40, 79, 5, 6 }, // (79 - 70) * 29 / 8 + 50 = 82 dB down: silent
        { 40, 60, 5, 0 }, // (60 - 48) * 24 / 19 + 24 = 39 dB down: sound
        { 24, 48, 5, 6 }, // 48 / 2 = 24: at the threshold counts as silent
        { 40, 79 | 0x10000, 5, 6 }, // the clipping mark is ignored
        { 0, 79, 5, 0 }, // check off
        { 40, 79, 65535, 0 }, // 16-bit count wraps
    };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        start(lib, 32);
        lib.setConnectState(ConnectStreaming);
        lib.setMicOn(true);
        lib.options().silenceThreshold = c.threshold;
        lib.setSilentTicks(c.before);
        // Written after start(), which would have reset it to 79.
        g.input = c.input;
        MeterValueRecord s {}, r {};
        lib.MeterLevels(s, r);
        EXPECT_EQ(lib.silentTicks(), c.want) << c.threshold << " " << c.input;
    }
}

TEST(InfoText, StatisticsAndTimes)
{
    CLiveLib lib { fakeHost() };
    start(lib, 32);
    lib.setConnectState(ConnectStreaming);
    // InfoText picks from these nine values: item 8 shows the second (3), item 6 the fifth (50),
    // item 14 the sixth (7) and item 7 the seventh (9). Item 15 is computed from the first and
    // third, a fill in percent and a buffer length in ms.
    setLink(lib, { 40, 3, 120, 0, 50, 7, 9, 0, 0 });
    EXPECT_EQ(lib.InfoText(15), QStringLiteral("48")); // 40 % of 120 ms
    EXPECT_EQ(lib.InfoText(8), QStringLiteral("3"));
    EXPECT_EQ(lib.InfoText(6), QStringLiteral("50"));
    EXPECT_EQ(lib.InfoText(7), QStringLiteral("9"));
    EXPECT_EQ(lib.InfoText(14), QStringLiteral("7"));
    EXPECT_EQ(lib.InfoGraphRange(14), 12); // 2 x (120 ms x 50/s)
    setLink(lib, { 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    EXPECT_EQ(lib.InfoText(15), QStringLiteral("0"));
    // With no buffer and no packet rate the product is 0, and the graph falls back to a range of
    // 32.
    EXPECT_EQ(lib.InfoGraphRange(14), 32);
    // Two 16-bit halves in one word, 40 above and 60 below; the range is their sum.
    g.jitter = (40 << 16) | 60;
    EXPECT_EQ(lib.InfoGraphRange(15), 100);
    g.jitter = -1; // an engine error is no range
    EXPECT_EQ(lib.InfoGraphRange(15), 0);

    // Hours appear from 3600 s on and days from 86400 s on. 86400 + 3600 + 61 s is one day, one
    // hour, one minute and one second. 400 days are 34560000000 ms, more than 32 bits hold, hence
    // LL.
    const struct {
        qint64 ms;
        const char* want;
    } times[] = {
        { 0, "00:00" },
        { (59 * 60 + 59) * 1000LL, "59:59" },
        { 3600 * 1000LL, "1:00:00" },
        { (86400 + 3600 + 61) * 1000LL, "1 d 1:01:01" },
        { 400LL * 86400 * 1000, "400 d 0:00:00" },
    };
    for (const auto& t : times) {
        lib.setConnectionTimeMs(t.ms);
        EXPECT_EQ(lib.InfoText(12), QString::fromLatin1(t.want)) << t.ms;
    }
    // Load percentages differ from run to run, so only their range can be checked.
    const int cpu = lib.InfoText(20).toInt();
    const int own = lib.InfoText(21).toInt();
    EXPECT_TRUE(cpu >= 0 && cpu <= 100 && own >= 0 && own <= 100);
}

TEST(InfoText, FormatsBySide)
{
    // Items 1 and 2 describe the sent format and give "NA" on type 43, which only receives; item 3
    // describes the received one and gives "NA" on type 0, which only sends. Item 1 is the codec's
    // own rate: codec 9 shows 16000 although the record says 48000. An item that does not exist,
    // like 99, gives an empty text.
    const struct {
        int type, codec, item;
        bool received;
        const char* want;
    } cases[] = {
        { 0, 9, 3, false, "NA" },
        { 0, 9, 7, false, "" },
        { 43, 9, 1, false, "NA" },
        { 43, 9, 2, false, "NA" },
        { 32, 9, 1, false, "16000" },
        { 32, 7, 1, false, "8000" },
        { 32, 0, 2, false, "MP2 128kbps S" },
        { 32, 32, 2, false, "Follow caller" },
        { 32, 9, 3, false, "No Input" },
        { 32, 9, 3, true, "Opus Audio 96kbps 6CH" },
        { 32, 9, 4, true, "48000" },
        { 32, 9, 4, false, "-" },
        { 32, 9, 10, false, "?" },
        { 32, 9, 19, false, "0" },
        { 32, 9, 99, false, "" },
    };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        start(lib, c.type, c.codec, 2);
        initlive& il = CLiveLibTestAccess::connectionRecord(lib);
        il.bitrate = 128000;
        il.sample_rate = 48000;
        // The requested format below is filled in for all rows; this flag alone decides whether it
        // is shown or "No Input" and "-" are.
        il.peer_flags = c.received ? 1 : 0;
        il.req_codec = 22;
        il.req_bitrate = 96000;
        il.req_channels = 6;
        il.req_sample_rate = 48000;
        EXPECT_EQ(lib.InfoText(c.item), QString::fromLatin1(c.want)) << c.type << " " << c.item;
    }
}

// Channels are numbered from 0 in the order of the list.
QiraAudioDevice device(const char* name, const QStringList& channels)
{
    QiraAudioDevice d;
    d.name = QString::fromUtf8(name);
    for (int i = 0; i < channels.size(); ++i)
        d.channels.append(AudioChannel { i, channels[i] });
    return d;
}

TEST(InfoText, AudioDevices)
{
    CLiveLib lib { fakeHost() };
    lib.NewAudioIO(QString(), device("Studio mic", { "L", "R" }), device("Monitors", { "1", "2", "3" }), 0, 0, 0);
    struct Row {
        QString got;
        const char* want;
    };
    // The texts are fetched while the array is built, so it has to be built before setInputMissing
    // changes them.
    const Row present[] = {
        { lib.InfoText(0), "Studio mic: L, R" },
        { lib.AudioInputText(false), "L, R" },
        { lib.InfoText(5), "Monitors: 1, 2, 3" },
        { lib.AudioOutputText(false), "1, 2, 3" },
    };
    for (const Row& r : present)
        EXPECT_EQ(r.got, QString::fromUtf8(r.want));
    // Only the input texts change; the output device keeps its own.
    lib.setInputMissing(true);
    const Row missing[] = {
        { lib.InfoText(0), "Audio Input not Active" },
        { lib.AudioInputText(false), "Audio Input not Active" },
        { lib.InfoText(5), "Monitors: 1, 2, 3" },
    };
    for (const Row& r : missing)
        EXPECT_EQ(r.got, QString::fromUtf8(r.want));

    lib.setInputMissing(false);
    lib.NewAudioIO(QString(), device("Mixer", {}), device("Out", { "M" }), 0, 0, 0);
    // The separator stays even when a device has no channels.
    EXPECT_EQ(lib.InfoText(0), QStringLiteral("Mixer: "));
    EXPECT_EQ(lib.InfoText(5), QStringLiteral("Out: M"));
}

TEST(ConnectionQuality, FloorsAndCounts)
{
    // A higher figure is worse: 0 for an undisturbed input, 100 at most. Missing packets are a
    // running count, so the first call sets the base and the second measures the increase. The
    // rows fit one packet allowed per 2 s of the period: 3 of 15 in 30 s is 20, 1 of 2 in 5 s is
    // 50, and 9 in half a second ends at the limit of 100.
    const struct {
        const char* name;
        int type, inputState, period;
        std::vector<int32_t> missing; // link [6] at successive calls
        double want; // of the last call
    } cases[] = {
        { "buffering", 35, InputBuffering, 1000, { 0 }, 100 },
        { "concealing", 35, InputConcealing, 1000, { 0 }, 80 },
        { "long concealment", 35, InputLongConcealment, 1000, { 0 }, 90 },
        { "receiving", 35, InputReceiving, 1000, { 0 }, 0 },
        { "icecast", 0, InputBuffering, 1000, { 0 }, 0 },
        { "missing over 30 s", 32, InputReceiving, 30000, { 0, 3 }, 20 }, // 3 / 15
        { "missing over 5 s", 32, InputReceiving, 5000, { 0, 1 }, 50 },
        { "many missing", 32, InputReceiving, 500, { 0, 9 }, 100 },
    };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        start(lib, c.type);
        lib.setConnectState(ConnectStreaming);
        lib.setMicOn(true);
        CLiveLibTestAccess::connectionRecord(lib).state = c.inputState;
        // Not a possible result, so a call that never happened would show.
        double q = -1;
        for (int32_t m : c.missing) {
            // The new count has to be read before ConnectionQuality, which works on the last
            // statistics taken.
            setLink(lib, { 0, 0, 0, 0, 0, 0, m, 0, 0 });
            q = lib.ConnectionQuality(c.period);
        }
        EXPECT_NEAR(q, c.want, 1e-9) << c.name;
    }
}

TEST(RemoteLevels, SixthCallPublishes)
{
    CLiveLib lib { fakeHost() };
    // Five calls only collect; both words must still be 0 after them.
    for (int i = 0; i < 5; ++i)
        lib.UpdateRemoteLevels(30, 80, 16, 32);
    EXPECT_EQ(lib.RemoteLevelWord(0), 0u);
    EXPECT_EQ(lib.RemoteLevelWord(1), 0u);
    // The first word holds, from the top byte down, input mean, input change, output mean and
    // output change. The output's change from 0 to 30 is sqrt(30 x 79) = 48.7, cut to 48.
    lib.UpdateRemoteLevels(30, 80, 16, 32);
    // input mean 80 (clipping) is a change of 80 whatever came before; output 30 from 0: 48
    EXPECT_EQ(lib.RemoteLevelWord(0), (80u << 24) | (80u << 16) | (30u << 8) | 48u);
    EXPECT_EQ(lib.RemoteLevelWord(1), (32u << 8) | 16u);
    EXPECT_EQ(lib.RemoteLevelWord(2), 0u);
    for (int i = 0; i < 6; ++i)
        lib.UpdateRemoteLevels(30, 20, 0, 0); // maxima restarted from 0
    // the input fell from 80 to 20: a change of sqrt(60 x 79) = 68 once
    EXPECT_EQ(lib.RemoteLevelWord(0), (20u << 24) | (68u << 16) | (30u << 8) | 0u);

    QSignalSpy remote(&lib, &CLiveLib::SendToRemote);
    int out[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    // 0x1FF does not fit the byte kept for a level and must come out as 0xFF.
    int in[2] = { 0x1FF, 60 };
    for (int i = 0; i < 5; ++i)
        lib.UpdateRemoteChannelLevels(10, out, 2, in);
    EXPECT_EQ(remote.count(), 0);
    EXPECT_EQ(lib.RemoteChannelLevels(false)->count, 0);
    // The sixth call publishes and sends one signal for both directions. The levels it takes are
    // set to 0 in the caller's array.
    lib.UpdateRemoteChannelLevels(10, out, 2, in);
    ASSERT_EQ(remote.count(), 1);
    EXPECT_EQ(remote.first().at(0).toInt(), -2);
    EXPECT_EQ(lib.RemoteChannelLevels(false)->count, 8); // at most 8 taken
    EXPECT_EQ(lib.RemoteChannelLevels(false)->level[7], 8);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 9); // not read, not cleared
    EXPECT_EQ(lib.RemoteChannelLevels(true)->count, 2);
    EXPECT_EQ(lib.RemoteChannelLevels(true)->level[0], 0xFF);
}

TEST(SipTexts, ErrorsAndResponses)
{
    // The same error reads differently by connection type: -13 is a failed logon with the server's
    // name on type 2, but a plain connect error on type 34.
    const struct {
        int type, error;
        const char* want;
    } errors[] = {
        { 2, -13, "Can not logon to: radio\nError nr:-13" },
        { 34, -13, "Connect error: -13" },
        { 0, -19, "Unsupported settings." },
        { 34, -22, "SilentOff" },
        { 34, -6, "No response from server: radio" },
        { 34, -4, "No answer." },
    };
    for (const auto& e : errors) {
        CLiveLib lib { fakeHost() };
        setConnectionType(lib, e.type);
        EXPECT_EQ(lib.SipErrorText(e.error, QStringLiteral("radio")), QString::fromLatin1(e.want)) << e.error;
    }
    const struct {
        int status;
        const char* want;
    } responses[] = { { 0, "" }, { 299, "299" }, { 486, "486 Busy Here" }, { 701, "701 Party Hangs Up" } };
    for (const auto& r : responses) {
        CLiveLib lib { fakeHost() };
        start(lib, 34);
        lib.setConnectState(ConnectOutgoingCall);
        // The status goes into the upper 16 bits and the event code 9 into the lower ones; status
        // 0 is played as no event at all. A status without a known reason, such as 299, shows its
        // number alone.
        g.poll = r.status ? (r.status << 16) | 9 : 0xFFFF;
        lib.PollSip();
        EXPECT_EQ(lib.SipResponseText(), QString::fromLatin1(r.want)) << r.status;
    }
}

TEST(StationTexts, ConnectionTextByProtocol)
{
    // Types 0, 32 and 46 show a kind and the server, the SIP types 34 and 44 the registration
    // state, and type 42 the station's name. \xc3\xa9 is one accented letter in UTF-8, so a wrong
    // conversion of the name would show.
    const struct {
        int protocol, state;
        const char* want;
    } cases[] = {
        { 0, 0, "icecast radio:8000" },
        { 32, 0, "rtp radio:8000" },
        { 46, 0, "web radio:8000" },
        { 34, ConnectSipRegistering, "SIP: registering..." },
        { 34, ConnectConnecting, "SIP: offline" },
        { 44, ConnectSipReady, "SIP: registered Ok" },
        { 42, 0, "Studio \xc3\xa9" },
    };
    for (const auto& c : cases) {
        CLiveLib lib { fakeHost() };
        StationProfile p {};
        std::strcpy(p.name, "Studio \xc3\xa9");
        std::strcpy(p.server, "radio:8000");
        std::strcpy(p.user, "u");
        p.protocol = c.protocol;
        lib.NewProfile(&p);
        lib.setConnectState(c.state);
        EXPECT_EQ(lib.ConnectionText(), QString::fromUtf8(c.want)) << c.protocol;
        EXPECT_EQ(lib.CurrentStationName(), QString::fromUtf8("Studio \xc3\xa9"));
        EXPECT_TRUE(lib.IsCurrentStation(&p));
        StationProfile other = p;
        // A copy that differs in the bit rate alone no longer counts as the current station,
        // though name and server are the same.
        other.bitrate += 1;
        EXPECT_FALSE(lib.IsCurrentStation(&other));
        EXPECT_FALSE(lib.IsCurrentStation(nullptr));
    }
}

// What the manager's status block reports: the receiver's buffer now and the copies seen of
// its watched packet, as last read; nothing once the engine gives no statistics.
TEST(MeterStatus, ReceiverStatisticsForTheManager)
{
    CLiveLib lib { fakeHost() };
    start(lib, 32);
    lib.setConnectState(ConnectStreaming);
    // The eighth value (85) is the live buffer in ms and the fourth (2) the count of copies.
    setLink(lib, { 10, 0, 120, 2, 50, 3, 0, 85, 0 });
    EXPECT_EQ(lib.liveJitterMs(), 85);
    EXPECT_EQ(lib.duplicateCount(), 2);
    lib.StopLivelib();
    int32_t p[9], l[9];
    // The old figures are dropped by this reading, which finds the engine stopped.
    lib.MeterStatus(p, l);
    EXPECT_EQ(lib.liveJitterMs(), 0);
    EXPECT_EQ(lib.duplicateCount(), 0);
}

TEST(MeterStatus, StatisticsAndTags)
{
    CLiveLib lib { fakeHost() };
    // Type 43 only receives, so no tag for sending can appear; the two requested channels give the
    // "S".
    start(lib, 43, 9, 1);
    lib.options().statusTags = true;
    lib.setConnectState(ConnectStreaming);
    CLiveLibTestAccess::connectionRecord(lib).req_codec = 0;
    CLiveLibTestAccess::connectionRecord(lib).req_channels = 2;
    CLiveLibTestAccess::connectionRecord(lib).state = InputReceiving;
    QSignalSpy label(&lib, &CLiveLib::UpdateStatusLabel);
    int32_t p[9], l[9];
    std::fill(g.link, g.link + 9, 5);
    lib.MeterStatus(p, l);
    ASSERT_EQ(label.count(), 1);
    EXPECT_EQ(label.first().at(0).toStringList(), QStringList { QStringLiteral("S") }); // receive tag only
    EXPECT_EQ(lib.InfoText(6), QStringLiteral("5"));
    lib.MeterStatus(p, l);
    EXPECT_EQ(label.count(), 1); // unchanged tags are not sent again

    CLiveLib sip { fakeHost() };
    // Also clears g.calls, which the first controller's readings had filled, so the count at the
    // end covers this controller alone.
    start(sip, 34);
    sip.setConnectState(ConnectSipReady);
    g.link[0] = 9;
    sip.MeterStatus(p, l);
    // Registered without a call there is nothing to measure: the values are -1 instead of the
    // scripted 9, and the engine is not even asked.
    EXPECT_EQ(l[0], -1);
    EXPECT_EQ(p[0], -1);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), std::string("statistics")), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the first controller is built and outlive the tests. It takes Qt's own
    // options out of argv before the test library reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
