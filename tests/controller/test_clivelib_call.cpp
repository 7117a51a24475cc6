// Call control against a recording engine facade: the SIP event poll as a table of
// (state, event, status) -> (ConnectState, UpdateCall codes), the controller tick with its
// period as the clock, the mic switch and the UDP input watchdog.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/recordname.h"
#include "fakehost.h"
#include "stubengine.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using stub::recorder;
using stub::sipEvent;

std::vector<int> codesOf(const QSignalSpy& spy)
{
    std::vector<int> codes;
    for (const auto& a : spy)
        codes.push_back(a.at(1).toInt());
    return codes;
}

QString textOf(const QSignalSpy& spy, int code)
{
    for (const auto& a : spy)
        if (a.at(1).toInt() == code)
            return a.at(0).toString();
    return QStringLiteral("<none>");
}

StationProfile station(int protocol, const char* server)
{
    StationProfile p {};
    std::strcpy(p.name, "Studio B");
    std::strcpy(p.user, "Default user");
    std::strcpy(p.server, server);
    p.protocol = protocol;
    p.encoder = 4;
    p.mode = 2;
    p.sample_rate = 48000;
    p.bitrate = 128000;
    return p;
}

// A controller on the recording facade with a station of the given type and a running engine.
struct Lib {
    CLiveLib lib { fakeHost() };
    StationProfile profile;
    explicit Lib(int protocol = 34, const char* server = "studio@sip.example.test")
        : profile(station(protocol, server))
    {
        recorder().clear();
        fakeHost().incomingCallNotification(0, QString()); // no pop-up left from an earlier test
        fakeHost().popups.clear();
        lib.setEngineApi(&stub::recordingApi());
        lib.SetDefaultUser("me@sip.example.test", "", "Me");
        lib.NewProfile(&profile);
        lib.StartLivelib(0);
        CLiveLibTestAccess::network(lib).ipv4List = { { QStringLiteral("lo"), QHostAddress(QHostAddress::LocalHost) } };
        lib.SetNetworkOptions(QStringLiteral("5004"), QStringLiteral("sip.example.test"), 0, 0, 0, 0, {}, 3, 20, false);
        lib.SetLibTimerPeriod(100);
        recorder().calls.clear();
    }
};

// ---- the SIP event poll ---------------------------------------------------------------------

struct PollCase {
    const char* name;
    int state;
    int word;
    int wantState;
    std::vector<int> wantCodes;
    int wantStatus;
};

TEST(PollSip, EventTable)
{
    constexpr int kNone = -1;
    const PollCase cases[] = {
        { "registered", ConnectSipRegistering, sipEvent(200, 0), ConnectSipReady,
            { CallRegistrationCountdown, CallConnecting }, 200 },
        { "no response", ConnectSipRegistering, sipEvent(-1, 1), ConnectSipRegistering,
            { CallRegistrationNoResponse, CallRegistrationCountdown }, 503 },
        { "refused 403", ConnectSipRegistering, sipEvent(403, 1), ConnectSipRegistering, { CallRegistrationRefused },
            403 },
        { "refused 404", ConnectSipRegistering, sipEvent(404, 1), ConnectSipRegistering, { CallRegistrationRefused },
            404 },
        { "challenge", ConnectSipRegistering, sipEvent(401, 1), ConnectSipRegistering, {}, 401 },
        { "server error", ConnectSipRegistering, sipEvent(500, 1), ConnectSipRegistering, { CallServerDown }, 500 },
        { "re-registration failed", ConnectSipReady, sipEvent(408, 1), ConnectSipReady, { CallRegistrationError }, 0 },
        { "re-registration challenged", ConnectSipReady, sipEvent(407, 1), ConnectSipReady, {}, 407 },
        { "incoming", ConnectSipReady, sipEvent(-1, 2), ConnectIncomingCall, { CallIncomingRinging, CallIncomingLog },
            -1 },
        { "incoming while in a call", ConnectStreaming, sipEvent(-1, 2), ConnectStreaming, {}, -1 },
        { "answered", ConnectOutgoingCall, sipEvent(200, 7), ConnectStreaming, { CallAnswered, CallSendingStarted },
            200 },
        { "480", ConnectOutgoingCall, sipEvent(480, 9), ConnectOutgoingCall, { CallFailed480 }, 480 },
        { "603", ConnectOutgoingCall, sipEvent(603, 9), ConnectOutgoingCall, { CallFailed603 }, 603 },
        { "486", ConnectOutgoingCall, sipEvent(486, 9), ConnectOutgoingCall, { CallFailed486 }, 486 },
        { "488", ConnectOutgoingCall, sipEvent(488, 9), ConnectOutgoingCall, { CallFailedMedia }, 488 },
        { "406", ConnectOutgoingCall, sipEvent(406, 9), ConnectOutgoingCall, { CallFailedMedia }, 406 },
        { "404", ConnectOutgoingCall, sipEvent(404, 9), ConnectOutgoingCall, { CallFailed404 }, 404 },
        { "403", ConnectOutgoingCall, sipEvent(403, 9), ConnectOutgoingCall, { CallFailed403 }, 403 },
        { "400", ConnectOutgoingCall, sipEvent(400, 9), ConnectOutgoingCall, { CallFailed400 }, 400 },
        { "unlisted failure", ConnectOutgoingCall, sipEvent(415, 9), ConnectOutgoingCall, {}, 415 },
        { "declined everywhere", ConnectOutgoingCall, sipEvent(606, 11), ConnectOutgoingCall, { CallFailedMedia },
            606 },
        { "global failure", ConnectOutgoingCall, sipEvent(600, 11), ConnectSipReady, { CallEnded }, 600 },
        { "cancelled", ConnectIncomingCall, sipEvent(-1, 13), ConnectSipReady, { CallEnded }, -1 },
        { "acknowledged", ConnectIncomingCall, sipEvent(-1, 12), ConnectStreaming, { CallMicOn, CallSendingStarted },
            -1 },
        { "closed by peer", ConnectStreaming, sipEvent(-1, 21), ConnectSipReady, { CallClosedByPeer }, -1 },
        { "nothing", ConnectStreaming, kNone, ConnectStreaming, {}, 0 },
        { "not polled while connecting", ConnectConnecting, sipEvent(200, 0), ConnectConnecting, {}, 0 },
    };
    for (const PollCase& c : cases) {
        Lib l;
        l.lib.setConnectState(c.state);
        recorder().events = { c.word };
        recorder().display = "Alice <b>";
        recorder().user = "alice";
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        l.lib.PollSip();
        EXPECT_EQ(l.lib.connectState(), c.state == ConnectConnecting ? c.state : c.wantState) << c.name;
        EXPECT_EQ(codesOf(calls), c.wantCodes) << c.name;
        EXPECT_EQ(l.lib.sipStatus(), c.wantStatus) << c.name;
    }
}

// The peer hangs up: our side of the call ends too (mic off, still registered), so a front end
// that does not release the mic on that code still answers the next call.
TEST(PollSip, ClosedByThePeerLeavesNoCall)
{
    Lib l;
    l.lib.setConnectState(ConnectSipReady);
    const auto poll = [&l](int word) {
        recorder().events = { word };
        l.lib.PollSip();
    };
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        poll(sipEvent(-1, 2));
        ASSERT_EQ(l.lib.connectState(), ConnectIncomingCall);
        EXPECT_EQ(l.lib.SetMicOn(true), QString());
        EXPECT_EQ(recorder().count("take_call"), call) << "the answer is sent";
        poll(sipEvent(-1, 12));
        ASSERT_EQ(l.lib.connectState(), ConnectStreaming);
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        poll(sipEvent(-1, 21));
        EXPECT_EQ(codesOf(calls), std::vector<int> { CallClosedByPeer });
        EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
        EXPECT_FALSE(l.lib.micOn());
        EXPECT_TRUE(l.lib.engineRunning()) << "still registered";
    }
}

TEST(PollSip, CallerTextsArePassedOnAsTheyCame)
{
    Lib l;
    l.lib.setConnectState(ConnectSipReady);
    recorder().events = { sipEvent(-1, 2) };
    recorder().display = "<a href='x'>Alice</a>";
    recorder().user = "alice";
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    l.lib.PollSip();
    EXPECT_EQ(textOf(calls, CallIncomingRinging), QStringLiteral("<a href='x'>Alice</a>"));
    EXPECT_EQ(l.lib.callerName(), QStringLiteral("<a href='x'>Alice</a>"));

    Lib u;
    u.lib.options().showRemoteUser = true;
    u.lib.setConnectState(ConnectSipReady);
    recorder().events = { sipEvent(-1, 2) };
    recorder().display = "Alice";
    recorder().user = "alice";
    QSignalSpy calls2(&u.lib, &CLiveLib::UpdateCall);
    u.lib.PollSip();
    EXPECT_EQ(textOf(calls2, CallIncomingRinging), QStringLiteral("alice"));
}

// The phonebook's call history finds the station of a SIP call by this address.
TEST(PollSip, PeerAddressOfTheLastTakenCall)
{
    Lib l;
    EXPECT_TRUE(l.lib.SipPeerAddress().isEmpty()) << "none before the first call";
    EXPECT_FALSE(l.lib.StreamFlagsSet());
    l.lib.setConnectState(ConnectSipReady);
    recorder().events = { sipEvent(-1, 2) };
    recorder().display = "Alice";
    recorder().user = "alice";
    l.lib.PollSip();
    EXPECT_EQ(l.lib.SipPeerAddress(), QStringLiteral("alice"));

    // Another caller while this one rings is not taken: the address stays.
    recorder().events = { sipEvent(-1, 2) };
    recorder().user = "mallory";
    l.lib.PollSip();
    EXPECT_EQ(l.lib.SipPeerAddress(), QStringLiteral("alice"));

    // Our own call answered: the address we called.
    l.lib.setConnectState(ConnectOutgoingCall);
    recorder().events = { sipEvent(200, 7) };
    recorder().user = "bob@sip.example.test";
    l.lib.PollSip();
    EXPECT_EQ(l.lib.SipPeerAddress(), QStringLiteral("bob@sip.example.test"));
    // An event without a user keeps the last address.
    recorder().events = { sipEvent(-1, 13) };
    recorder().user.clear();
    l.lib.PollSip();
    EXPECT_EQ(l.lib.SipPeerAddress(), QStringLiteral("bob@sip.example.test"));
}

TEST(PollSip, IncomingCallRingsWithPopupUnlessAnsweredAutomatically)
{
    struct Case {
        const char* server;
        bool autoAnswer;
        bool popup;
    } cases[] = {
        { "studio@sip.example.test", false, true },
        { "studio@sip.example.test", true, false },
        { "AutoAnswer", false, false },
    };
    for (const Case& c : cases) {
        Lib l(34, c.server);
        l.lib.options().autoAnswer = c.autoAnswer;
        l.lib.setConnectState(ConnectSipReady);
        recorder().events = { sipEvent(-1, 2) };
        recorder().display = "Alice";
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        auto& popups = fakeHost().popups;
        popups.clear();
        l.lib.PollSip();
        EXPECT_EQ(l.lib.connectState(), ConnectIncomingCall) << c.server;
        if (c.popup) {
            EXPECT_EQ(codesOf(calls), (std::vector<int> { CallIncomingRinging, CallIncomingLog })) << c.server;
            ASSERT_EQ(popups.size(), 1) << c.server;
            EXPECT_EQ(popups.front().first, 1);
            EXPECT_EQ(popups.front().second, QStringLiteral("Alice"));
        } else {
            EXPECT_EQ(codesOf(calls), (std::vector<int> { CallAutoAnswered })) << c.server;
            EXPECT_TRUE(popups.empty()) << c.server;
        }
        // Ringing goes on every fifth tick; the caller hanging up closes the pop-up.
        calls.clear();
        for (int i = 0; i < 10; ++i)
            l.lib.PollSip();
        EXPECT_EQ(codesOf(calls), (std::vector<int> { CallIncomingRinging, CallIncomingRinging })) << c.server;
        popups.clear();
        recorder().events = { sipEvent(-1, 13) };
        l.lib.PollSip();
        EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
        EXPECT_EQ(popups.size(), c.popup ? 1 : 0) << c.server;
    }
}

// A registrar that never answers: the countdown shows the last five seconds, then gives up.
TEST(PollSip, RegistrationThatNeverAnswersTimesOut)
{
    Lib l;
    l.lib.SetLibTimerPeriod(1000);
    l.lib.setConnectState(ConnectSipRegistering);
    l.lib.setCountdown(6000);
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    for (int tick = 0; tick < 8; ++tick)
        l.lib.LibTimer();
    QStringList texts;
    for (const auto& a : calls)
        texts << QStringLiteral("%1 %2").arg(a.at(1).toInt()).arg(a.at(0).toString());
    EXPECT_EQ(texts,
        (QStringList {
            "110 00:05", "110 00:04", "110 00:03", "110 00:02", "110 00:01", "182 sip.example.test", "110 " }));
    EXPECT_EQ(l.lib.sipStatus(), 504);
    EXPECT_EQ(l.lib.connectState(), ConnectSipRegistering);
}

TEST(PollSip, RegistrationAnswerAtTheDeadlineCounts)
{
    Lib l;
    l.lib.setConnectState(ConnectSipRegistering);
    l.lib.setCountdown(100);
    recorder().events = { sipEvent(200, 0) };
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    l.lib.PollSip();
    EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
    EXPECT_EQ(codesOf(calls), (std::vector<int> { CallRegistrationCountdown, CallConnecting }));
    EXPECT_EQ(l.lib.sipStatus(), 200);
}

TEST(PollSip, RegistrationFailuresCountToTheAttemptLimit)
{
    for (int limit : { 3, -1 }) {
        Lib l;
        l.lib.SetNetworkOptions(
            QStringLiteral("5004"), QStringLiteral("sip.example.test"), 0, 0, 0, 0, {}, limit, 20, false);
        l.lib.setConnectState(ConnectSipRegistering);
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        for (int i = 0; i < 5; ++i) {
            recorder().events = { sipEvent(408, 1) };
            l.lib.PollSip();
        }
        EXPECT_EQ(codesOf(calls), limit > 0 ? std::vector<int> { CallRegistrationTimeout } : std::vector<int> {})
            << limit;
    }
}

TEST(PollSip, NoNetworkAddressMeansServerDown)
{
    Lib l;
    CLiveLibTestAccess::network(l.lib).ipv4List.clear();
    CLiveLibTestAccess::network(l.lib).ipv6List.clear();
    l.lib.setConnectState(ConnectSipRegistering);
    recorder().events = { sipEvent(-1, 1) };
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    l.lib.PollSip();
    EXPECT_EQ(codesOf(calls), std::vector<int> { CallServerDown });
    EXPECT_EQ(textOf(calls, CallServerDown), QStringLiteral("sip.example.test"));
    EXPECT_EQ(l.lib.sipStatus(), 500);
}

TEST(PollSip, OutgoingCallRingsThenTimesOut)
{
    Lib l;
    l.lib.setConnectState(ConnectOutgoingCall);
    l.lib.setCountdown(1000);
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    for (int i = 0; i < 10; ++i)
        l.lib.PollSip();
    EXPECT_EQ(codesOf(calls), (std::vector<int> { CallOutgoingRinging, CallOutgoingRinging, CallNotAnswered }));
}

TEST(PollSip, RegisteredWithMicOnPlacesTheCall)
{
    Lib l;
    l.lib.setConnectState(ConnectSipRegistering);
    l.lib.setMicOn(true);
    l.lib.ChangeCallDestination("x", false); // refused outside state 3: parts stay empty
    recorder().events = { sipEvent(200, 0) };
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    l.lib.PollSip();
    // No user part to call: refused with -23, and the live window is told to release the mic.
    EXPECT_EQ(codesOf(calls), (std::vector<int> { CallRegistrationCountdown, CallConnecting, CallReleaseMic }));

    Lib m;
    m.lib.setConnectState(ConnectSipReady);
    m.lib.ChangeCallDestination("guest@sip.example.test", false);
    m.lib.setConnectState(ConnectSipRegistering);
    m.lib.setMicOn(true);
    recorder().events = { sipEvent(200, 0) };
    QSignalSpy calls2(&m.lib, &CLiveLib::UpdateCall);
    m.lib.PollSip();
    EXPECT_EQ(codesOf(calls2), (std::vector<int> { CallRegistrationCountdown, CallConnecting, CallPlacing }));
    EXPECT_EQ(m.lib.connectState(), ConnectOutgoingCall);
    EXPECT_EQ(recorder().count("connect_on"), 1);
}

TEST(PollSip, ReinvitationWithoutTargetsRebuildsThem)
{
    Lib l;
    l.lib.setConnectState(ConnectStreaming);
    MediaStream& peer = CLiveLibTestAccess::connectionRecord(l.lib).peer_streams.streams[0];
    peer.port = 6000;
    std::strcpy(peer.address, "192.0.2.7");
    ASSERT_TRUE(l.lib.sipMediaTargets().isEmpty());
    recorder().events = { sipEvent(-1, 3) };
    l.lib.PollSip();
    ASSERT_EQ(l.lib.sipMediaTargets().size(), 1);
    EXPECT_EQ(l.lib.sipMediaTargets().first().port, 6000);
    EXPECT_EQ(recorder().count("restart_decoder"), 1);

    recorder().events = { sipEvent(-1, 3) }; // the same media: nothing to do
    l.lib.PollSip();
    EXPECT_EQ(recorder().count("restart_decoder"), 1);

    peer.port = 6010;
    recorder().events = { sipEvent(-1, 3) };
    l.lib.PollSip();
    EXPECT_EQ(l.lib.sipMediaTargets().first().port, 6010);
    EXPECT_EQ(recorder().count("restart_decoder"), 2);
}

// ---- placing and refusing calls -------------------------------------------------------------

TEST(PlaceCall, RefusalsAndStart)
{
    Lib l;
    l.lib.setConnectState(ConnectSipReady);
    // A station that waits for calls, also at a registrar, never calls anyone.
    for (const char* waits : { "AutoAnswer", "waitforcall", "waitforcall@registrar.example.test",
             "WaitForCall@10.0.0.1:5060", "autoanswer@sip.example.test" }) {
        l.lib.ChangeCallDestination(waits, false);
        EXPECT_EQ(l.lib.PlaceCall(), -22) << waits;
    }
    EXPECT_EQ(recorder().count("connect_on"), 0);
    l.lib.ChangeCallDestination("me@sip.example.test", false);
    EXPECT_EQ(l.lib.PlaceCall(), -20);
    l.lib.ChangeCallDestination("studio@sip.example.test", false);
    CLiveLibTestAccess::connectionRecord(l.lib).codec = 32;
    EXPECT_EQ(l.lib.PlaceCall(), -21);
    CLiveLibTestAccess::connectionRecord(l.lib).codec = 4;
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    EXPECT_EQ(l.lib.PlaceCall(), 0);
    EXPECT_EQ(l.lib.connectState(), ConnectOutgoingCall);
    EXPECT_EQ(l.lib.callerName(), QStringLiteral("studio"));
    EXPECT_EQ(codesOf(calls), std::vector<int> { CallPlacing });

    // The engine refusing the call: back to ready, sockets closed.
    l.lib.setConnectState(ConnectSipReady);
    recorder().connectResult = -7;
    calls.clear();
    EXPECT_EQ(l.lib.PlaceCall(), -7);
    EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
    EXPECT_EQ(codesOf(calls), (std::vector<int> { CallPlacing, CallDisconnected }));
    EXPECT_EQ(recorder().calls.back(), "connect_off");
}

// An input whose rate changes mid-stream (an NDI source): the sender is set up again for the
// new rate, once per change, on the controller's thread.
TEST(InputFormat, RateChangeRebuildsTheSender)
{
    Lib l(32, "10.0.0.1:5004");
    l.lib.setConnectState(ConnectStreaming);
    const int before = recorder().count("restart_encoder");
    l.lib.AudioInputFormatChanged(44100, 2, 32);
    QCoreApplication::processEvents();
    EXPECT_EQ(l.lib.connectionRecord().input_rate, 44100);
    EXPECT_EQ(recorder().count("restart_encoder"), before + 1);
    l.lib.AudioInputFormatChanged(44100, 1, 32); // channels only: the converter stays
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder().count("restart_encoder"), before + 1);
    l.lib.AudioInputFormatChanged(48000, 2, 32);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder().count("restart_encoder"), before + 2);
}

TEST(CallDismiss, RejectsAndClosesThePopup)
{
    Lib l;
    l.lib.setConnectState(ConnectSipReady);
    recorder().events = { sipEvent(-1, 2) };
    l.lib.PollSip();
    auto& popups = fakeHost().popups;
    popups.clear();
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    l.lib.CallDismiss();
    EXPECT_EQ(recorder().count("call_dismiss"), 1);
    EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
    EXPECT_EQ(codesOf(calls), std::vector<int> { CallEnded });
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups.front().first, 0);
}

// ---- the mic switch -------------------------------------------------------------------------

TEST(SetMicOn, SipStateDecidesWhatTheMicDoes)
{
    {
        SCOPED_TRACE("ringing: answers");
        Lib l;
        l.lib.setConnectState(ConnectIncomingCall);
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        EXPECT_EQ(l.lib.SetMicOn(true), QString());
        EXPECT_EQ(recorder().count("take_call"), 1);
        EXPECT_TRUE(l.lib.micOn());
        EXPECT_TRUE(codesOf(calls).empty()) << "the acknowledgement reports the call";
    }
    {
        SCOPED_TRACE("ready: places the call");
        Lib l;
        l.lib.setConnectState(ConnectSipReady);
        l.lib.ChangeCallDestination("guest@sip.example.test", false);
        EXPECT_EQ(l.lib.SetMicOn(true), QString());
        EXPECT_EQ(l.lib.connectState(), ConnectOutgoingCall);
        EXPECT_EQ(recorder().count("connect_on"), 1);
    }
    {
        SCOPED_TRACE("ready, calling ourselves");
        Lib l;
        l.lib.setConnectState(ConnectSipReady);
        l.lib.ChangeCallDestination("me@sip.example.test", false);
        EXPECT_EQ(l.lib.SetMicOn(true), QStringLiteral("You can not call yourself"));
    }
    {
        SCOPED_TRACE("in a call already");
        Lib l;
        l.lib.setConnectState(ConnectStreaming);
        EXPECT_EQ(l.lib.SetMicOn(true), QStringLiteral("Connect error: -1"));
    }
    {
        SCOPED_TRACE("registering: just the mic");
        Lib l;
        l.lib.setConnectState(ConnectSipRegistering);
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        EXPECT_EQ(l.lib.SetMicOn(true), QString());
        EXPECT_EQ(codesOf(calls), std::vector<int> { CallMicOn });
        calls.clear();
        EXPECT_EQ(l.lib.SetMicOn(true), QString()) << "already on";
        EXPECT_TRUE(calls.isEmpty());
    }
}

// A call that ends while the mic takes it leaves the mic off and the station ready, so the next
// caller is answered; a caller who cancelled is released without a box ("SilentOff").
TEST(SetMicOn, CallLostWhileTakenLeavesMicAndStationAsBefore)
{
    constexpr int kNone = -1;
    constexpr int kCancelled = sipEvent(-1, 13);
    struct Case {
        const char* name;
        std::vector<int> events; // waiting when the mic goes on
        int takeResult;
        std::string error; // SetMicOn's answer
        int takes, dismissals;
    } cases[] = {
        { "cancelled before the mic", { kCancelled }, 0, "SilentOff", 0, 0 },
        { "cancelled while the answer was built", { kNone, kCancelled }, -1, "SilentOff", 1, 0 },
        { "cancelled behind another event", { kNone, sipEvent(-1, 25), kCancelled }, -1, "SilentOff", 1, 0 },
        { "the engine cannot answer", {}, -1, "Connect error: -1", 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lib l;
        l.lib.options().autoAnswer = true;
        l.lib.setConnectState(ConnectSipReady);
        recorder().events = { sipEvent(-1, 2) };
        l.lib.PollSip();
        ASSERT_EQ(l.lib.connectState(), ConnectIncomingCall);
        recorder().events.assign(c.events.begin(), c.events.end());
        recorder().takeResult = c.takeResult;
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        EXPECT_EQ(l.lib.SetMicOn(true).toStdString(), c.error);
        EXPECT_EQ(recorder().count("take_call"), c.takes);
        EXPECT_EQ(recorder().count("call_dismiss"), c.dismissals) << "a caller still there is refused";
        EXPECT_FALSE(l.lib.micOn());
        EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
        const std::vector<int> codes = codesOf(calls);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), CallEnded), 1) << "the call shown as ended once";
        EXPECT_TRUE(l.lib.engineRunning()) << "still registered";

        // The next caller is answered.
        recorder().events = { sipEvent(-1, 2) };
        recorder().takeResult = 0;
        l.lib.PollSip();
        ASSERT_EQ(l.lib.connectState(), ConnectIncomingCall);
        EXPECT_EQ(l.lib.SetMicOn(true), QString());
        EXPECT_EQ(recorder().count("take_call"), c.takes + 1);
        EXPECT_TRUE(l.lib.micOn());
    }
}

TEST(SetMicOn, MicOffHangsUpASipCall)
{
    Lib l;
    l.lib.setConnectState(ConnectStreaming);
    l.lib.setMicOn(true);
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    EXPECT_EQ(l.lib.SetMicOn(false), QString());
    EXPECT_EQ(recorder().count("call_hangup"), 1);
    EXPECT_EQ(l.lib.connectState(), ConnectSipReady);
    EXPECT_FALSE(l.lib.micOn());
    EXPECT_EQ(codesOf(calls), (std::vector<int> { CallDisconnected, CallEnded }));
    EXPECT_EQ(textOf(calls, CallEnded), QStringLiteral("Mic off"));
    EXPECT_TRUE(l.lib.engineRunning()) << "still registered";
}

TEST(SetMicOn, ComrexMutesInsteadOfHangingUp)
{
    Lib l(36, "192.0.2.9:5004");
    CLiveLibTestAccess::connectionRecord(l.lib).comp_mode = 3;
    l.lib.setConnectState(ConnectStreaming);
    l.lib.setMicOn(true);
    QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
    EXPECT_EQ(l.lib.SetMicOn(false), QString());
    EXPECT_TRUE(l.lib.micOn()) << "the call stays up";
    EXPECT_TRUE(l.lib.muteInsteadOfHangup());
    EXPECT_EQ(recorder().sendGain, -100.0);
    EXPECT_TRUE(calls.isEmpty());

    EXPECT_EQ(l.lib.SetMicOn(true), QString());
    EXPECT_FALSE(l.lib.muteInsteadOfHangup());
    EXPECT_EQ(recorder().sendGain, 0.0);
    EXPECT_EQ(codesOf(calls), std::vector<int> { CallMicOn });

    // Without a connection the mic really goes off.
    l.lib.setConnectState(ConnectIdle);
    EXPECT_EQ(l.lib.SetMicOn(false), QString());
    EXPECT_FALSE(l.lib.micOn());
    EXPECT_FALSE(l.lib.engineRunning());
}

TEST(SetMicOn, SoundsOnlyWhenIdle)
{
    QTemporaryDir dir;
    const QString on = dir.filePath("on.wav"), off = dir.filePath("off.wav");
    for (const QString& f : { on, off }) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A short silent 8 kHz mono 16-bit file.
        QByteArray wav("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                       "\x02\x00\x10\x00"
                       "data\x08\x00\x00\x00",
            44);
        wav.append(8, '\0');
        file.write(wav);
    }
    Lib l(36, "192.0.2.9:5004");
    l.lib.options().sounds = true;
    l.lib.options().connectSound = on;
    l.lib.options().disconnectSound = off;
    QStringList& played = fakeHost().sounds;
    played.clear();
    l.lib.SetMicOn(true);
    l.lib.SetMicOn(false);
    l.lib.setConnectState(ConnectStreaming);
    l.lib.SetMicOn(true);
    l.lib.SetMicOn(false);
    EXPECT_EQ(played, (QStringList { on, off }));

    l.lib.options().sounds = false;
    l.lib.setConnectState(ConnectIdle);
    played.clear();
    l.lib.SetMicOn(true);
    EXPECT_TRUE(played.isEmpty());
}

// ---- the controller tick --------------------------------------------------------------------

TEST(LibTimer, UdpInputRedDropCountedAndRedialRefilled)
{
    Lib l(36, "192.0.2.9:5004");
    FakeRedial redial;
    l.lib.setRedial(&redial);
    l.lib.setConnectState(ConnectStreaming);
    l.lib.CheckUdpInput(true);
    QSignalSpy leds(&l.lib, &CLiveLib::DrawLED);
    const int sequence[] = { InputReceiving, InputBuffering, InputBuffering, InputReceiving };
    for (int s : sequence) {
        CLiveLibTestAccess::connectionRecord(l.lib).state = s;
        if (s == InputReceiving)
            redial.used = 2; // as if two redials had run
        l.lib.LibTimer();
    }
    EXPECT_EQ(l.lib.redDrops(), 1);
    EXPECT_EQ(redial.used, 0) << "the stream came back: tries refilled";
    std::vector<int> drawn;
    for (const auto& a : leds)
        drawn.push_back(a.at(0).toInt());
    EXPECT_EQ(drawn, (std::vector<int> { InputReceiving, InputBuffering, InputReceiving }));
    l.lib.setRedial(nullptr);
}

TEST(LibTimer, InputTimeoutAsksToHangUpOnlyWhenConfigured)
{
    for (int noInput : { 0, 30 }) {
        Lib l(36, "192.0.2.9:5004");
        l.lib.options().noInputTimeout = noInput;
        l.lib.setConnectState(ConnectStreaming);
        l.lib.CheckUdpInput(true);
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        CLiveLibTestAccess::connectionRecord(l.lib).state = InputNoInput;
        l.lib.LibTimer();
        EXPECT_EQ(codesOf(calls), noInput ? std::vector<int> { CallInputTimedOut } : std::vector<int> {});
    }
}

TEST(LibTimer, FirstDecodedStreamAndFollowingTheCaller)
{
    struct Case {
        int encoder;
        int reqCodec;
        int wantCodec;
        int wantRate;
    } cases[] = { { 4, 9, 4, 48000 }, { 32, 4, 4, 44100 }, { 32, 8, 8, 48000 } };
    for (const Case& c : cases) {
        Lib l(36, "192.0.2.9:5004");
        StationProfile p = station(36, "192.0.2.9:5004");
        p.encoder = static_cast<uint8_t>(c.encoder);
        l.lib.NewProfile(&p);
        initlive& il = CLiveLibTestAccess::connectionRecord(l.lib);
        il.req_codec = c.reqCodec;
        il.req_sample_rate = 44100;
        il.req_bitrate = 96000;
        il.req_channels = 1;
        il.peer_flags |= 1;
        recorder().calls.clear();
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        QSignalSpy history(&l.lib, &CLiveLib::SetCallHistory);
        l.lib.LibTimer();
        l.lib.LibTimer();
        EXPECT_EQ(codesOf(calls), (std::vector<int> { CallConnected, CallFirstStream })) << c.encoder;
        EXPECT_EQ(history.size(), 1);
        EXPECT_EQ(il.codec, c.wantCodec);
        EXPECT_EQ(recorder().count("restart_encoder"), c.encoder == 32 ? 1 : 0);
        if (c.encoder == 32) {
            EXPECT_EQ(il.sample_rate, c.wantRate);
            EXPECT_EQ(il.channels, 1);
        }
    }
}

TEST(LibTimer, ConnectionTimeRunsWhileLive)
{
    Lib l(36, "192.0.2.9:5004");
    l.lib.setConnectState(ConnectStreaming);
    l.lib.LibTimer();
    EXPECT_EQ(l.lib.connectionTimeMs(), 0) << "connected but not live";
    l.lib.setMicOn(true);
    for (int i = 0; i < 3; ++i)
        l.lib.LibTimer();
    EXPECT_EQ(l.lib.connectionTimeMs(), 300);
    l.lib.setConnectState(ConnectWaitingStream);
    l.lib.LibTimer();
    EXPECT_EQ(l.lib.connectionTimeMs(), 0);
}

TEST(LibTimer, SrtLinkState)
{
    for (int type : { 42, 43 }) {
        Lib l(type, "192.0.2.9:9000");
        l.lib.setConnectState(ConnectWaitingStream);
        recorder().srtLinked = 1;
        l.lib.LibTimer();
        EXPECT_EQ(l.lib.connectState(), ConnectStreaming);
        recorder().srtLinked = 0;
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        l.lib.LibTimer();
        if (type == 43) {
            EXPECT_EQ(l.lib.connectState(), ConnectWaitingStream);
            EXPECT_TRUE(calls.isEmpty());
        } else {
            EXPECT_EQ(codesOf(calls), std::vector<int> { CallReleaseConnect });
        }
    }
}

TEST(LibTimer, ReceivedControlBitsInStudioMode)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    settings.setValue("Vaskel/mode", "studio");
    fakeHost().settingsObject = &settings;
    Lib l(36, "192.0.2.9:5004");
    ControlBits bits {};
    bits.flags = 2 | 4 | 8;
    bits.control = uint8_t((2 << 2) | (5 << 4));
    bits.value = 77;
    std::memcpy(&CLiveLibTestAccess::connectionRecord(l.lib).received_lf, &bits, sizeof bits);
    QSignalSpy remote(&l.lib, &CLiveLib::SendToRemote);
    l.lib.LibTimer();
    EXPECT_EQ(l.lib.receivedPreset(), 2);
    EXPECT_EQ(l.lib.receivedHighNibble(), 5);
    EXPECT_EQ(l.lib.receivedValue(), 77);
    EXPECT_EQ(remote.count(), 2);
    remote.clear();
    l.lib.LibTimer();
    EXPECT_EQ(remote.count(), 0) << "nothing changed";
    bits.flags = 0;
    std::memcpy(&CLiveLibTestAccess::connectionRecord(l.lib).received_lf, &bits, sizeof bits);
    l.lib.LibTimer();
    EXPECT_EQ(l.lib.receivedValue(), 0);
    EXPECT_EQ(l.lib.receivedPreset(), 2);

    l.lib.ClearControlBits();
    EXPECT_EQ(l.lib.receivedPreset(), 0);
    EXPECT_EQ(l.lib.receivedHighNibble(), 0);
    EXPECT_EQ(l.lib.connectionRecord().lf_value, 0u);
    fakeHost().settingsObject = nullptr;

    // Without the studio mode a received preset is not taken.
    Lib off(36, "192.0.2.9:5004");
    bits.flags = 2;
    std::memcpy(&CLiveLibTestAccess::connectionRecord(off.lib).received_lf, &bits, sizeof bits);
    off.lib.LibTimer();
    EXPECT_EQ(off.lib.receivedPreset(), 0);
}

// ---- accounts and destinations --------------------------------------------------------------

TEST(CallUser, DefaultSipAccountRoundTrip)
{
    Lib l(36, "192.0.2.9:5004");
    StationProfile p = station(36, "192.0.2.9:5004");
    std::strcpy(p.user, "bob");
    l.lib.NewProfile(&p);
    l.lib.UseDefaultSipAccount(true);
    EXPECT_EQ(l.lib.currentProfile().protocol, 34);
    EXPECT_STREQ(l.lib.currentProfile().user, "Default user");
    EXPECT_EQ(l.lib.connectionRecord().connection_type, 34);
    EXPECT_STREQ(l.lib.connectionRecord().user, "me@sip.example.test");
    l.lib.UseDefaultSipAccount(true); // already SIP: nothing saved over the first
    l.lib.UseDefaultSipAccount(false);
    EXPECT_EQ(l.lib.currentProfile().protocol, 36);
    EXPECT_STREQ(l.lib.currentProfile().user, "bob");
    EXPECT_EQ(l.lib.connectionRecord().connection_type, 36);
    l.lib.UseDefaultSipAccount(false);
    EXPECT_EQ(l.lib.currentProfile().protocol, 36);
}

TEST(CallUser, RestoreAfterARedirectedCall)
{
    Lib l;
    l.lib.setConnectState(ConnectSipReady);
    l.lib.ChangeCallDestination("guest@sip.example.test", true);
    EXPECT_STREQ(l.lib.currentProfile().description, "unsetCallUser");
    EXPECT_STREQ(l.lib.connectionRecord().destination, "guest@sip.example.test");
    recorder().calls.clear();
    l.lib.RestoreCallUser();
    EXPECT_STREQ(l.lib.currentProfile().description, "");
    EXPECT_STREQ(l.lib.connectionRecord().destination, "studio@sip.example.test");
    EXPECT_EQ(l.lib.destinationParts(), (QList<QString> { "studio", "sip.example.test" }));
    EXPECT_EQ(recorder().count("restart_sender"), 1);
    l.lib.RestoreCallUser(); // no marker: nothing
    EXPECT_EQ(recorder().count("restart_sender"), 1);
}

TEST(CallUser, AutoAnswerIndicator)
{
    struct Case {
        bool indicator, autoAnswer;
        const char* server;
        bool want;
    } cases[] = {
        { false, true, "a@b", false },
        { true, true, "a@b", true },
        { true, false, "autoanswer", true },
        { true, false, "a@b", false },
    };
    for (const Case& c : cases) {
        Lib l(34, c.server);
        l.lib.options().autoAnswerIndicator = c.indicator;
        l.lib.options().autoAnswer = c.autoAnswer;
        QSignalSpy calls(&l.lib, &CLiveLib::UpdateCall);
        l.lib.NotifyAutoAnswer();
        EXPECT_EQ(codesOf(calls), c.want ? std::vector<int> { CallAutoAnswerApplies } : std::vector<int> {})
            << c.server;
    }
}

TEST(RecordName, CallerIdsNeverLeaveTheFolder)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "alice@sip.example.test", "alice" },
        { "192.0.2.7:0000", "192-0-2-7" },
        { "../../etc/passwd@x", "--_--_etc_passwd" },
        { "..", "caller" },
        { "", "caller" },
        { "a/b\\c:d*e?f<g>|h\"", "a_b_c_d_e_f_g__h_" },
        { "+4930123", "+4930123" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordNameFromCaller(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(recordNameFromCaller(QString(500, QLatin1Char('x'))).size(), 64);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ---- dial-pad tones ------------------------------------------------------------------------

TEST(DialTones, ReachTheEngineOnlyWhileACallCarriesAudio)
{
    static std::vector<std::pair<int, int>> tones;
    static LiveLibApi api = [] {
        LiveLibApi a = stub::recordingApi();
        a.play_dtmf = [](LiveLibHandle*, int key, int ms) { tones.emplace_back(key, ms); };
        return a;
    }();
    tones.clear();
    Lib l(CONN_SIP);
    l.lib.setEngineApi(&api);
    struct Case {
        int state;
        bool mic;
        int key;
        bool played;
    };
    const Case cases[] = {
        { ConnectIdle, true, 5, false },
        { ConnectOutgoingCall, true, 5, false },
        { ConnectStreaming, false, 5, false }, // connected, but nothing goes out
        { ConnectStreaming, true, 11, true },
        { ConnectStreaming, true, 12, true },
        { ConnectStreaming, true, 13, false }, // no such key
        { ConnectStreaming, true, 0, false },
    };
    std::vector<std::pair<int, int>> expected;
    for (const Case& c : cases) {
        l.lib.setConnectState(c.state);
        l.lib.setMicOn(c.mic);
        EXPECT_EQ(l.lib.CallActive(), c.state == ConnectStreaming && c.mic) << c.state;
        EXPECT_EQ(l.lib.PlayDtmf(c.key, 100), c.played) << c.state << " " << c.key;
        if (c.played)
            expected.emplace_back(c.key, 100);
    }
    EXPECT_EQ(tones, expected);
    l.lib.setMicOn(false);
    l.lib.setConnectState(ConnectIdle);
    l.lib.StopLivelib();
    EXPECT_FALSE(l.lib.PlayDtmf(5, 100)) << "no engine, no tone";
}
