// The controller object against a recording engine facade: the start sequence and its
// parameter order, restarts and stop, station take-over, identities, status tags, room links,
// and the engine gate against the real engine with a device thread hammering it.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/timerthread.h"
#include "fakehost.h"

#include <QApplication>
#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Runs a CLiveLib controller against an engine function table whose entries append one text line
// per call to a shared list, and compares that list with the expected sequence. The fixture
// installs the table and drains the list before each of its tests, and takeCalls empties it on
// reading, so an assertion sees just the calls made since the last read. Tests also write to the
// connection record directly, in the place of the engine or the peer. The gate test installs no
// table and calls the real engine from a second thread, and the timer test needs no controller at
// all.
std::mutex g_callsLock;
// Guarded by g_callsLock. It outlives each test, so entries left by one are seen by the next
// unless they are drained first.
std::vector<std::string> g_calls;

// The lock is needed because entries do not come from the test thread alone: the lifetime test
// records the end of the datagram thread from that thread itself.
void rec(const std::string& s)
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.push_back(s);
}

// %g drops trailing zeros, so -6.0 is recorded as "-6" and the expected texts can be written
// without decimals.
std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Handing back the handle it was given stands for a successful start.
LiveLibHandle* fStart(LiveLibHandle* h)
{
    rec("start");
    return h;
}
void fEnd(LiveLibHandle*)
{
    rec("end");
}
int fInit(LiveLibHandle*, initlive*)
{
    rec("init");
    return 0;
}
// Id and value form one text, so id 3 with value 7 reads "param 3=7" and one comparison checks
// both the values and their order.
void fParam(LiveLibHandle*, int id, int v)
{
    rec("param " + std::to_string(id) + "=" + std::to_string(v));
}
void fRestartSender(LiveLibHandle*)
{
    rec("restart sender");
}
void fRestartEncoder(LiveLibHandle*)
{
    rec("restart encoder");
}
int fRestartDecoder(LiveLibHandle*)
{
    rec("restart decoder");
    return 0;
}
void fMonitor(LiveLibHandle*, double db)
{
    rec("monitor " + num(db));
}
void fOutput(LiveLibHandle*, double l, double r)
{
    rec("output " + num(l) + "," + num(r));
}
void fSend(LiveLibHandle*, double l, double r)
{
    rec("send " + num(l) + "," + num(r));
}
void fPlayer(LiveLibHandle*, double l, double r, int routing)
{
    rec("player " + num(l) + "," + num(r) + "," + std::to_string(routing));
}
void fXtalk(LiveLibHandle*, const XtalkSettings* s, double, double, int on)
{
    // The record must reach the engine with its initial words.
    uint16_t w[20];
    // Copies 40 bytes, 20 words of 16 bits, so the settings record must be at least that long.
    // Words 0, 5 and 18 serve as samples; untouched settings give "80/205/256". The two gain
    // arguments are not recorded.
    std::memcpy(w, s, sizeof w);
    rec("xtalk " + std::to_string(on) + " " + std::to_string(w[0]) + "/" + std::to_string(w[5]) + "/"
        + std::to_string(w[18]));
}

// Designators must follow the declaration order of LiveLibApi, and entries not named keep that
// type's defaults. At namespace scope the table outlives every controller that is given its
// address.
const LiveLibApi kRecording = {
    .start = fStart,
    .end = fEnd,
    .init_connection = fInit,
    .set_param = fParam,
    .restart_sender = fRestartSender,
    .restart_encoder = fRestartEncoder,
    .restart_decoder = fRestartDecoder,
    .set_monitor_gain = fMonitor,
    .set_output_gain = fOutput,
    .set_send_gain = fSend,
    .set_player_gain = fPlayer,
    .set_xtalk_compensation = fXtalk,
};

std::vector<std::string> takeCalls()
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    std::vector<std::string> out;
    // Swapping under the lock reads and empties the list in one step, so an entry recorded by
    // another thread lands either in this result or in the next one.
    out.swap(g_calls);
    return out;
}

// Fields not set here are zero. The channel count goes into mode, and encoder and mode are
// narrowed to 8 bits. The user text "Default user" makes the controller take the identity from
// SetDefaultUser instead of the station's own.
StationProfile station(int protocol, int encoder = 0, int channels = 2, int rate = 48000)
{
    StationProfile p {};
    std::strcpy(p.name, "Studio A");
    std::strcpy(p.user, "Default user");
    std::strcpy(p.server, "studio@sip.example.test");
    p.protocol = protocol;
    p.encoder = static_cast<uint8_t>(encoder);
    p.mode = static_cast<uint8_t>(channels);
    p.sample_rate = rate;
    p.bitrate = 128000;
    return p;
}

struct Controller : ::testing::Test {
    CLiveLib lib { fakeHost() };
    void SetUp() override
    {
        // Set before a test can start the engine, so that start already goes through the recording
        // table.
        lib.setEngineApi(&kRecording);
        // Drops what the previous test left behind, such as the "end" recorded when its TearDown
        // stopped a running engine.
        takeCalls();
    }
    void TearDown() override
    {
        if (lib.engineRunning())
            lib.StopLivelib();
    }
};

// Covers a full start with the values traced from the options to the engine. The order of the list
// is part of the contract, and a profile loaded before the start must not reach the engine.
TEST_F(Controller, StartPushesParametersInOrder)
{
    lib.SetDefaultUser("alice", "secret", "Alice");
    lib.SetNetworkOptions("5004", "sip.example.test:5060", 0, 46, 90, 1, { "bob,pw,,,", "carol,pw2,,," }, 3, 30, false);
    lib.options().noInputTimeout = 7;
    lib.options().recordMode = 5;
    lib.options().warningTalkTime = 120;
    lib.audioSelection().driver = "Wasapi shared";
    StationProfile p = station(34);
    p.clear_mode = 1;
    lib.NewProfile(&p);
    EXPECT_TRUE(takeCalls().empty()) << "no engine yet: a profile alone starts nothing";

    QSignalSpy live(&lib, &CLiveLib::LiveActive);
    QSignalSpy meter(&lib, &CLiveLib::StartLevelMeter);
    EXPECT_EQ(lib.StartLivelib(0), 0);
    // The traffic values 46 and 90 arrive as parameters 5 and 7, the input timeout 7 as parameter
    // 3 and the talk time 120 as parameter 20. Record mode 5 arrives as 0 in parameter 8, while
    // modes 0, 1 and 2 pass unchanged in the next test. With the cue off, the monitor gain is
    // -100.
    const std::vector<std::string> want = { "start", "init", "param 1=0", "param 2=1", "param 19=1", "param 6=2",
        "param 0=1", "param 5=46", "param 7=90", "param 17=1", "param 3=7", "param 8=0", "param 20=120", "param 9=0",
        "xtalk 0 80/205/256", "monitor -100", "send 0,0", "output 0,0", "player 0,0,1" };
    EXPECT_EQ(takeCalls(), want);
    ASSERT_EQ(live.count(), 1);
    EXPECT_TRUE(live.at(0).at(0).toBool());
    ASSERT_EQ(meter.count(), 1);
    EXPECT_TRUE(meter.at(0).at(0).toBool());

    // A reference to the controller's own record, not a copy, so the checks after the later
    // settings change read its current content.
    const initlive& il = lib.connectionRecord();
    EXPECT_EQ(il.output_latency, 0) << "Wasapi";
    EXPECT_EQ(il.meter_attack, 0);
    EXPECT_EQ(il.meter_release, 300);
    EXPECT_EQ(il.unit_type, 41);
    EXPECT_STREQ(il.sip_text, "Brenva(_test_)Linux");
    EXPECT_STREQ(il.sip_registrar, "sip.example.test:5060");
    EXPECT_STREQ(il.user, "alice");
    EXPECT_STREQ(il.password, "secret");
    EXPECT_STREQ(il.sip_display_name, "Alice");
    ASSERT_EQ(il.extra_account_count, 2);
    EXPECT_STREQ(il.extra_accounts[1], "carol,pw2,,,");
    EXPECT_EQ(il.local_streams.streams[0].port, 0) << "cleared for SIP; filled before each call";
    EXPECT_NE(il.local_ipv4, nullptr);
    EXPECT_EQ(il.local_ipv6, nullptr) << "IPv6 off";
    EXPECT_EQ(lib.datagramThread()->interval(), 10);

    // The extra accounts the engine reads survive a settings change while it runs.
    lib.SetNetworkOptions("5004", "other", 0, 0, 0, 0, { "dave,x,,," }, 3, 30, false);
    EXPECT_STREQ(il.extra_accounts[0], "bob,pw,,,");
}

// One row of the start table: the station and audio selection to apply, then what the engine and
// the datagram thread must be given.
struct StartCase {
    int protocol;
    int codec;
    const char* driver;
    bool asio;
    int asioFrames;
    int outputRate;
    int recordMode;
    std::vector<std::string> params; // the parameters pushed, in order
    int latency; // [ms]
    int datagramInterval; // [ms]
};

TEST_F(Controller, StartVariesWithConnectionTypeDriverAndCodec)
{
    // Parameter 9 is pushed for the Wasapi driver and not for Pulse or ASIO. The ASIO row has
    // buffers of 128 frames, about 2.7 ms each at 48 kHz, and expects a latency of 5 ms.
    const StartCase cases[] = {
        { 43, 0, "Pulse", false, 0, 48000, 2,
            { "param 1=0", "param 2=1", "param 19=0", "param 6=2", "param 0=0", "param 5=0", "param 7=0", "param 17=1",
                "param 17=0", "param 3=2", "param 8=2", "param 20=0" },
            80, 10 },
        { 32, 10, "ASIO JACK", true, 128, 48000, 0,
            { "param 1=0", "param 2=1", "param 19=0", "param 6=2", "param 0=0", "param 5=0", "param 7=0", "param 17=1",
                "param 3=2", "param 8=0", "param 20=0" },
            5, 1 },
        { 42, 23, "Wasapi exclusive", false, 0, 48000, 1,
            { "param 1=0", "param 2=1", "param 19=0", "param 6=2", "param 0=0", "param 5=0", "param 7=0", "param 17=1",
                "param 17=0", "param 3=2", "param 8=1", "param 20=0", "param 9=0" },
            0, 1 },
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.protocol);
        lib.audioSelection().driver = c.driver;
        lib.audioSelection().asio = c.asio;
        lib.audioSelection().asioBufferFrames = c.asioFrames;
        lib.audioSelection().outputRate = c.outputRate;
        lib.options().recordMode = c.recordMode;
        StationProfile p = station(c.protocol, c.codec);
        lib.NewProfile(&p);
        lib.StartLivelib(0);
        std::vector<std::string> params;
        for (const std::string& s : takeCalls())
            if (s.rfind("param", 0) == 0)
                params.push_back(s);
        EXPECT_EQ(params, c.params);
        EXPECT_EQ(lib.connectionRecord().output_latency, c.latency);
        EXPECT_EQ(lib.datagramThread()->interval(), c.datagramInterval);
        // Without this stop the next row would find a running engine, and StartLivelib(0) would
        // then restart the sender and push no parameters.
        lib.StopLivelib();
        EXPECT_EQ(takeCalls(), std::vector<std::string> { "end" });
        // Stopping also puts the datagram interval back to 10 ms, which the rows that ran at 1 ms
        // make visible.
        EXPECT_EQ(lib.datagramThread()->interval(), 10);
        EXPECT_FALSE(lib.engineRunning());
    }
}

// On a running engine the argument selects the part to restart: 0 the sender, 1 the decoder, 2 the
// encoder. Sender and encoder restarts push the gains again; the decoder restart pushes only the
// input timeout.
TEST_F(Controller, RestartsOfARunningEngine)
{
    StationProfile p = station(34);
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    takeCalls();

    lib.StartLivelib(0);
    // The send gain appears twice: once before the sender restarts and once more with the whole
    // group of gains afterwards.
    EXPECT_EQ(takeCalls(),
        (std::vector<std::string> { "send 0,0", "restart sender", "xtalk 0 80/205/256", "monitor -100", "send 0,0",
            "output 0,0", "player 0,0,1" }));

    lib.options().noInputTimeout = 9;
    // 7 is binary 111; the decoder restart clears the lowest bit and keeps the other two, leaving
    // 6.
    CLiveLibTestAccess::connectionRecord(lib).peer_flags = 7;
    lib.StartLivelib(1);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "param 3=9", "restart decoder" }));
    EXPECT_EQ(lib.connectionRecord().peer_flags, 6) << "decoding bit cleared";

    // Changing the gains alone calls nothing. The values reach the engine with the restart below,
    // where muting the return puts the outputs at -100 and a cue that follows them at -200.
    lib.gains().returnMute = true;
    lib.gains().cueOn = true;
    lib.gains().cueFollowsOutputs = true;
    lib.gains().send = -6;
    lib.gains().player = -3;
    lib.gains().playerRouting = 2;
    lib.StartLivelib(2);
    EXPECT_EQ(takeCalls(),
        (std::vector<std::string> { "restart encoder", "xtalk 0 80/205/256", "monitor -200", "send -6,-6",
            "output -100,-100", "player -3,-3,2" }));

    // A shoutcast station: the restart applies the send gain and nothing else.
    StationProfile shout = station(2);
    // Back to default gains, so the expected send gain is 0 and not the -6 set above. With the
    // engine running, NewProfile does the restart itself.
    lib.gains() = CLiveLib::Gains {};
    lib.NewProfile(&shout);
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "send 0,0" });
}

TEST_F(Controller, DecoderRestartFollowsTheCallerAgainAndRestartsVideo)
{
    StationProfile p = station(32, 32);
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    CLiveLibTestAccess::connectionRecord(lib).codec = 5; // the caller's codec was taken over
    takeCalls();
    lib.StartLivelib(1);
    // The restart takes the codec from the station profile again, so 32 replaces the 5 written
    // above.
    EXPECT_EQ(lib.connectionRecord().codec, 32);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "param 3=2", "restart decoder" }));
}

// With no engine there is nothing to restart, so modes 1 and 2 must fall back to a full start.
TEST_F(Controller, DecoderOrEncoderRestartWithoutEngineStartsIt)
{
    for (int mode : { 1, 2 }) {
        StationProfile p = station(32);
        lib.NewProfile(&p);
        lib.StartLivelib(mode);
        const std::vector<std::string> calls = takeCalls();
        // Fatal on failure, because the two lines below index the list without a bounds check.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "start");
        EXPECT_EQ(calls[1], "init");
        // The second mode must also begin without an engine.
        lib.StopLivelib();
        takeCalls();
    }
}

TEST_F(Controller, EncoderRestartTellsTheSipClientAboutARedial)
{
    StationProfile p = station(34);
    p.redial = 1;
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    EXPECT_TRUE(lib.redialActive());
    FakeRedial redial;
    // The controller reads the redial object at each encoder restart: with used at its initial
    // value it sends "param 22=0", with used at 1 "param 22=1", in both cases as the first call.
    redial.SetRedial(10, 3);
    lib.setRedial(&redial);
    takeCalls();
    lib.StartLivelib(2);
    EXPECT_EQ(takeCalls().at(0), "param 22=0");
    redial.used = 1;
    lib.StartLivelib(2);
    EXPECT_EQ(takeCalls().at(0), "param 22=1");
    // The redial object is local to this test while the controller lives on into TearDown, so the
    // pointer is taken back before the object goes.
    lib.setRedial(nullptr);
}

// A station rate of 32000 leaves both device rates at 48000, while 96000 raises the input rate to
// 96000. The record's station pointer refers to the controller's own copy of the profile, not to
// the caller's.
TEST_F(Controller, NewProfileTakesTheStationOver)
{
    lib.SetDefaultUser("alice", "pw", "Alice");
    StationProfile p = station(32, 3, 1, 32000);
    QSignalSpy remote(&lib, &CLiveLib::SendToRemote);
    lib.NewProfile(&p);
    const initlive& il = lib.connectionRecord();
    EXPECT_EQ(il.sample_rate, 32000);
    EXPECT_EQ(il.input_rate, 48000);
    EXPECT_EQ(il.output_rate, 48000);
    EXPECT_EQ(il.codec, 3);
    EXPECT_EQ(il.channels, 1);
    EXPECT_EQ(il.connection_type, 32);
    EXPECT_EQ(il.station, &lib.currentProfile());
    EXPECT_STREQ(il.user, "alice");
    ASSERT_EQ(remote.count(), 1);
    EXPECT_EQ(remote.at(0).at(0).toInt(), -1);

    StationProfile own = station(34, 0, 2, 96000);
    std::strcpy(own.user, "studio@example.test");
    lib.NewProfile(&own);
    // The display name belongs to the default identity, so a station with its own user must not
    // carry it.
    EXPECT_EQ(il.sip_display_name, nullptr);
    EXPECT_EQ(il.input_rate, 96000);
    std::strcpy(p.name, "changed after the copy");
    EXPECT_STREQ(lib.currentProfile().name, "Studio A");
}

TEST_F(Controller, IdentityTextsNeverDangle)
{
    StationProfile own = station(32);
    std::strcpy(own.user, "station-user");
    lib.NewProfile(&own);
    lib.SetDefaultUser("alice", "pw", "Alice");
    lib.StartLivelib(0); // other kinds point the record at the default identity
    EXPECT_STREQ(lib.connectionRecord().user, "alice");
    // A much longer text can force a string to move its storage. The record must then refer to the
    // new text, not to the place of the old one.
    lib.SetDefaultUser("bob-with-a-much-longer-name-than-before", "pw2", "Bob");
    EXPECT_STREQ(lib.connectionRecord().user, "bob-with-a-much-longer-name-than-before");
    EXPECT_STREQ(lib.connectionRecord().password, "pw2");

    lib.SetCallUser("qira", "qpw", "Q");
    EXPECT_STREQ(lib.connectionRecord().user, "qira");
    EXPECT_STREQ(lib.connectionRecord().sip_display_name, "Q");
    // A second call identity replaces the first, again without leaving the record on the earlier
    // texts.
    lib.SetCallUser("qira2", "qpw2", "Q2");
    EXPECT_STREQ(lib.connectionRecord().password, "qpw2");
}

// Checks the call in two states: in ConnectSipReady it must change nothing, and in
// ConnectStreaming it must cut the destinations, restore the station's codec, restart the encoder
// and go back to waiting.
TEST_F(Controller, StopReturnStream)
{
    StationProfile p = station(32, 32);
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    takeCalls();
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);

    lib.setConnectState(ConnectSipReady);
    lib.StopReturnStream();
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(calls.count(), 0);
    EXPECT_EQ(lib.connectState(), ConnectSipReady);

    UdpSocketEntry e;
    e.destinations.append({ QHostAddress("192.0.2.7"), 5004, {} });
    // The datagram thread reads the socket lists under its lock.
    {
        std::lock_guard lock(lib.datagramThread()->mutex());
        CLiveLibTestAccess::audioSockets(lib).append(e);
        CLiveLibTestAccess::videoSockets(lib).append(e);
    }
    lib.setConnectState(ConnectStreaming);
    lib.setMicOn(true);
    // Stands for a codec taken over from the peer; the station's own codec is 32.
    CLiveLibTestAccess::connectionRecord(lib).codec = 4;
    lib.StopReturnStream();
    // The socket entry itself stays in the list and only its destinations are emptied.
    EXPECT_TRUE(CLiveLibTestAccess::audioSockets(lib).at(0).destinations.isEmpty());
    EXPECT_TRUE(CLiveLibTestAccess::videoSockets(lib).at(0).destinations.isEmpty());
    EXPECT_EQ(lib.connectionRecord().codec, 32);
    EXPECT_EQ(takeCalls().at(0), "restart encoder");
    EXPECT_EQ(lib.connectState(), ConnectWaitingStream);
    // Two updates must go out in this order, carrying 51 and then 0 as their second argument.
    ASSERT_EQ(calls.count(), 2);
    EXPECT_EQ(calls.at(0).at(1).toInt(), 51);
    EXPECT_EQ(calls.at(1).at(1).toInt(), 0);
    {
        // The hand-made entries are removed before TearDown stops the engine, under the same lock
        // they were added with.
        std::lock_guard lock(lib.datagramThread()->mutex());
        CLiveLibTestAccess::audioSockets(lib).clear();
        CLiveLibTestAccess::videoSockets(lib).clear();
    }
    lib.setMicOn(false);
}

TEST_F(Controller, CrossTalkAndMonitorGains)
{
    lib.SetXTalkCompensation(true);
    EXPECT_TRUE(takeCalls().empty()) << "no engine";
    StationProfile p = station(32);
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    takeCalls();
    lib.gains().send = -12;
    // Changing the compensation also sends the send gain again, which is how the -12 set just
    // above reaches the engine.
    lib.SetXTalkCompensation(false);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "xtalk 0 80/205/256", "send -12,-12" }));
    // With the cue on and not following the outputs, the monitor gain is the cue level itself.
    lib.gains().cueOn = true;
    lib.gains().cueLevel = -18;
    lib.ApplyMonitorGain();
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "monitor -18" });
}

// The tags are a list of five texts: the sent format first, the received format or the microphone
// mark last, with separators between. UpdateStatusTags returns true only when the list changed, so
// an unchanged second call gives false.
TEST_F(Controller, StatusTags)
{
    lib.options().statusTags = true;
    StationProfile p = station(32, 0, 1);
    lib.NewProfile(&p);
    EXPECT_FALSE(lib.UpdateStatusTags(false)) << "no engine: nothing built, nothing changed";
    lib.StartLivelib(0);
    // A writable reference to the record, through which the test plays the engine's part of
    // filling in the stream state.
    initlive& il = CLiveLibTestAccess::connectionRecord(lib);
    EXPECT_FALSE(lib.UpdateStatusTags(false)) << "no input stream yet";
    il.state = 0;
    il.req_codec = 0;
    il.req_channels = 2;
    EXPECT_TRUE(lib.UpdateStatusTags(false));
    EXPECT_EQ(lib.statusTags(), (QStringList { "M", "\n", "  ", "\n", "S" }));
    EXPECT_FALSE(lib.UpdateStatusTags(false));
    EXPECT_TRUE(lib.UpdateStatusTags(true));
    EXPECT_EQ(lib.statusTags().at(2), "SC");

    // Eight channels read "7.1" and six read "5.1" with these codecs, while four channels with
    // codec 0 read "4C". A received channel count of 0 leaves a blank, so the list keeps its five
    // entries.
    il.codec = 11;
    il.channels = 8;
    il.req_codec = 29;
    il.req_channels = 6;
    lib.UpdateStatusTags(false);
    EXPECT_EQ(lib.statusTags(), (QStringList { "7.1", "\n", "  ", "\n", "5.1" }));
    il.codec = 0;
    il.channels = 4;
    il.req_channels = 0;
    il.req_codec = 0;
    lib.UpdateStatusTags(false);
    EXPECT_EQ(lib.statusTags(), (QStringList { "4C", "\n", "  ", "\n", " " }));

    lib.setMicOn(true);
    // With the microphone on, 34 silent ticks give the mark "MA" and 33 do not, so the limit lies
    // between the two.
    lib.setSilentTicks(34);
    EXPECT_TRUE(lib.UpdateStatusTags(false));
    EXPECT_EQ(lib.statusTags().last(), "MA");
    lib.setSilentTicks(33);
    EXPECT_TRUE(lib.UpdateStatusTags(false));
    EXPECT_NE(lib.statusTags().last(), "MA");
    lib.setMicOn(false);

    // SIP kinds show tags only while streaming.
    StationProfile sip = station(34, 0, 1);
    lib.NewProfile(&sip);
    // Set again after the profile change, so that the connect state alone decides whether tags
    // appear.
    il.state = 0;
    lib.setConnectState(ConnectSipReady);
    lib.UpdateStatusTags(false);
    EXPECT_TRUE(lib.statusTags().isEmpty());
    lib.setConnectState(ConnectStreaming);
    lib.UpdateStatusTags(false);
    EXPECT_EQ(lib.statusTags().size(), 5);
}

// The station texts hold &, =, #, ? and /, which would split or end a query if they went into a
// link unescaped. Parsing each link and comparing the decoded value proves that they survive.
TEST_F(Controller, RoomLinksEncodeStationTexts)
{
    StationProfile p = station(34);
    std::strcpy(p.name, "News & Sport #1");
    std::strcpy(p.host_code, "h&c=1");
    std::strcpy(p.secure_seed, "g?x/y");
    lib.NewProfile(&p);

    const QUrl console(lib.getMixingConsoleLink());
    EXPECT_EQ(console.path(), "/live/livecontrol.php");
    const QUrlQuery q(console);
    EXPECT_EQ(q.queryItemValue("name", QUrl::FullyDecoded), "News & Sport #1");
    EXPECT_EQ(q.queryItemValue("code", QUrl::FullyDecoded), "h&c=1");

    const QUrl manager(lib.getManagerLink());
    EXPECT_EQ(manager.scheme(), "https");
    EXPECT_EQ(manager.path(), "/my-room/");
    EXPECT_EQ(QUrlQuery(manager).queryItemValue("c", QUrl::FullyDecoded), "h&c=1");

    const QUrl invite(lib.getGuestInviteLink());
    EXPECT_EQ(invite.scheme(), "mailto");
    const QUrlQuery mail(invite);
    EXPECT_EQ(mail.queryItemValue("SUBJECT", QUrl::FullyDecoded), "Join 'News & Sport #1'");
    const QString body = mail.queryItemValue("BODY", QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith("You have been invited to join 'News & Sport #1'\n\nClick the link below\n\nhttps://"));
    // The guest link sits inside the mail body, so it is escaped twice. Decoding the body removes
    // one layer, and parsing this inner link removes the other.
    const QUrl guest(body.mid(body.indexOf("https://")));
    EXPECT_EQ(guest.path(), "/connect-to/");
    // The guest link carries secure_seed, whereas the console and manager links carry host_code;
    // the two must not be mixed up.
    EXPECT_EQ(QUrlQuery(guest).queryItemValue("c", QUrl::FullyDecoded), "g?x/y");
}

TEST_F(Controller, CurrentSipDomain)
{
    struct Case {
        int protocol;
        const char* user;
        const char* server;
        const char* sipServer;
        const char* domain;
    };
    // The rows fix the order of choice: the domain of the station's own user without its port, the
    // configured SIP server for the default user in any letter case, then the part after @ in the
    // station's server. With none of these, or with connection type 32, the result is empty.
    const Case cases[] = {
        { 34, "alice@example.test:5070", "x", "", "example.test" },
        { 44, "Default user", "x", "registrar.test:5060", "registrar.test" },
        { 39, "DEFAULT USER", "x", "", "" },
        { 34, "alice", "bob@host.test", "", "host.test" },
        { 34, "alice", "host.test", "", "" },
        { 32, "alice@example.test", "x", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        lib.SetNetworkOptions("5004", c.sipServer, 0, 0, 0, 0, {}, 3, 20, false);
        StationProfile p = station(c.protocol);
        std::strcpy(p.user, c.user);
        std::strcpy(p.server, c.server);
        lib.NewProfile(&p);
        EXPECT_EQ(lib.CurrentSipDomain(), QString(c.domain));
    }
}

TEST_F(Controller, ChangeCallDestinationOnlyWhileRegistered)
{
    StationProfile p = station(34);
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    takeCalls();
    // During an outgoing call the change must be dropped entirely: no engine call and no mark in
    // the profile's description.
    lib.setConnectState(ConnectOutgoingCall);
    lib.ChangeCallDestination("bob@example.test", true);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_STRNE(lib.currentProfile().description, "unsetCallUser");

    lib.setConnectState(ConnectSipReady);
    lib.ChangeCallDestination("bob@example.test", true);
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "restart sender" });
    EXPECT_STREQ(lib.connectionRecord().destination, "bob@example.test");
    EXPECT_EQ(lib.destinationParts(), (QList<QString> { "bob", "example.test" }));
    EXPECT_STREQ(lib.currentProfile().description, "unsetCallUser");

    // 1024 characters do not fit the record, and the destination becomes empty rather than cut,
    // since a shortened address could reach someone else.
    lib.ChangeCallDestination(QString(1024, 'x'), false);
    EXPECT_STREQ(lib.connectionRecord().destination, "");
}

TEST_F(Controller, NetworkOptions)
{
    // Semicolons separate the ports and the text after @ names the address to bind. The call
    // timeout is given in seconds, so 45 becomes 45000 ms.
    lib.SetNetworkOptions("5004@eth1;5010", "sip.test", 1, 46, 90, 2, {}, -1, 45, true);
    ASSERT_EQ(lib.localPorts().size(), 2);
    EXPECT_EQ(lib.localPorts()[0].port, 5004);
    EXPECT_EQ(lib.localPorts()[0].address, "eth1");
    EXPECT_EQ(lib.localPorts()[1].port, 5010);
    EXPECT_EQ(lib.callTimeoutMs(), 45000);
}

TEST_F(Controller, ClearWarningTellsTheManager)
{
    QSignalSpy remote(&lib, &CLiveLib::SendToRemote);
    lib.clearEmberWarningMessage(0);
    ASSERT_EQ(remote.count(), 1);
    // The first argument tells the messages apart: clearing the warning sends -2, loading a
    // profile sends -1.
    EXPECT_EQ(remote.at(0).at(0).toInt(), -2);
}

TEST(ControllerLifetime, DatagramThreadStopsBeforeTheEngineEnds)
{
    // This test does not use the fixture, so it has to drain the list itself.
    takeCalls();
    {
        CLiveLib lib { fakeHost() };
        lib.setEngineApi(&kRecording);
        StationProfile p = station(32);
        lib.NewProfile(&p);
        lib.StartLivelib(0);
        // With no receiver object the function runs directly in the thread that emits the signal,
        // so the entry is made as the datagram thread finishes. Leaving the block destroys the
        // controller, and the list then shows whether that happened before "end".
        QObject::connect(lib.datagramThread(), &QThread::finished, [] { rec("datagram thread finished"); });
        takeCalls();
    }
    EXPECT_EQ(takeCalls(), (std::vector<std::string> { "datagram thread finished", "end" }));
}

// A device thread keeps calling into the real engine while the controller starts, restarts
// and stops it: the gate must keep it out while the handle is replaced (run under the
// sanitizers this catches a use after free).
TEST(ControllerGate, DeviceThreadAgainstStartAndStop)
{
    // No recording table is installed here, so the handles come from the real engine.
    CLiveLib lib { fakeHost() };
    StationProfile p = station(32);
    lib.NewProfile(&p);
    std::atomic<bool> run { true };
    std::atomic<long> inside { 0 }, outside { 0 };
    std::thread device([&] {
        std::vector<int32_t> block(480 * 2);
        while (run.load()) {
            // Made anew in each pass and released at its end, which gives the main thread a chance
            // to start or stop the engine in between. The handle may be used only while this
            // object lives, and it is null when no engine runs.
            CLiveLib::EngineUse use(lib);
            if (LiveLibHandle* h = use.handle()) {
                livelib_audio_input(h, block.data(), 480, 0);
                livelib_audio_output(h, block.data(), 480);
                inside.fetch_add(1);
            } else {
                outside.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 15; ++i) {
        lib.StartLivelib(0);
        // i % 3 takes the restart modes 0, 1 and 2 in turn, five times each over the 15 rounds.
        lib.StartLivelib(i % 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lib.StopLivelib();
    }
    run.store(false);
    // The thread uses the controller and the counters by reference, so it must have ended before
    // they are destroyed.
    device.join();
    // Both counters must have moved; otherwise the device thread never met a running engine, or
    // never a stopped one, and the test would have shown nothing.
    EXPECT_GT(inside.load(), 0);
    EXPECT_GT(outside.load(), 0);
}

TEST(TimerThread, TicksOnItsOwnThreadUntilStopped)
{
    TimerThread t(5);
    // Atomic because the tick handler runs on the timer's thread while the test reads the count
    // here.
    std::atomic<int> ticks { 0 };
    QObject::connect(&t, &TimerThread::tick, [&] { ticks.fetch_add(1); });
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // An interval of 0 ends the thread's loop. The wait then confirms that it finished before the
    // object is destroyed.
    t.setInterval(0);
    ASSERT_TRUE(t.wait(1000));
    // At 5 ms per tick, 120 ms allow about 24 ticks; asking for only 5 leaves room for a heavily
    // loaded machine.
    EXPECT_GE(ticks.load(), 5);
}

} // namespace

int main(int argc, char** argv)
{
    // Created before the tests run and alive until they are done, since the controller relies on
    // Qt objects and signals.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
