// The SIP event poll as a table: (state, event, status) -> (ConnectState, UpdateCall codes),
// with the tick period as the clock and a scripted engine.

#include "controller/clivelib.h"
#include "stubengine.h"
#include "controller/recordname.h"
#include "phonebook/redial.h"

#include <QApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace stub;

int g_word = 0xFFFF;
const char* g_display = "";
const char* g_user = "";

int fPoll(LiveLibHandle*, char* display, char* text, char* user)
{
    std::strcpy(display, g_display);
    text[0] = 0;
    std::strcpy(user, g_user);
    const int w = g_word;
    g_word = 0xFFFF; // one event per poll
    return w;
}

const LiveLibApi kFake = { fStart, fEnd, fInit, fParam, fVoid, fVoid, fInt, fGain1, fGain2, fGain2, fPlayer, fXtalk,
    fInt, fVoid, fReceive, fInt, fPoll, fVoid };

constexpr int kNone = 0xFFFF;
int ev(int status, int kind)
{
    return (status << 16) | kind;
}

struct Case {
    const char* name;
    int state;
    int word;
    int countdown; // [ms] before the tick
    bool autoAnswer;
    int wantState;
    std::vector<int> wantCodes;
    int wantStatus;
    QString wantFirstText = QString();
};

TEST(PollSip, EventTable)
{
    const Case cases[] = {
        { "registered", ConnectSipRegistering, ev(200, 0), 0, false, ConnectSipReady,
            { CallRegistrationCountdown, CallConnecting }, 200 },
        { "countdown shown", ConnectSipRegistering, kNone, 1000, false, ConnectSipRegistering,
            { CallRegistrationCountdown }, 0, QStringLiteral("00:01") },
        { "countdown far", ConnectSipRegistering, kNone, 5200, false, ConnectSipRegistering,
            { CallRegistrationCountdown }, 0, QStringLiteral("  ") },
        { "registration timed out", ConnectSipRegistering, kNone, 100, false, ConnectSipRegistering,
            { CallRegistrationCountdown, CallRegistrationTimeout, CallRegistrationCountdown }, 504 },
        { "no response", ConnectSipRegistering, ev(0, 1), 0, false, ConnectSipRegistering,
            { CallRegistrationNoResponse, CallRegistrationCountdown }, 503 },
        { "refused", ConnectSipRegistering, ev(403, 1), 0, false, ConnectSipRegistering, { CallRegistrationRefused },
            403 },
        { "challenge", ConnectSipRegistering, ev(401, 1), 0, false, ConnectSipRegistering, {}, 401 },
        { "re-registration failed", ConnectSipReady, ev(408, 1), 0, false, ConnectSipReady, { CallRegistrationError },
            0 },
        { "incoming", ConnectSipReady, ev(0, 2), 0, false, ConnectIncomingCall,
            { CallIncomingRinging, CallIncomingLog }, 0, QStringLiteral("Alice <b>") },
        { "incoming auto-answered", ConnectSipReady, ev(0, 2), 0, true, ConnectIncomingCall, { CallAutoAnswered }, 0 },
        { "incoming while busy", ConnectStreaming, ev(0, 2), 0, false, ConnectStreaming, {}, 0 },
        { "answered", ConnectOutgoingCall, ev(200, 7), 0, false, ConnectStreaming, { CallAnswered, CallSendingStarted },
            200 },
        { "busy", ConnectOutgoingCall, ev(486, 9), 0, false, ConnectOutgoingCall, { CallFailed486 }, 486 },
        { "not found", ConnectOutgoingCall, ev(404, 9), 0, false, ConnectOutgoingCall, { CallFailed404 }, 404 },
        { "declined everywhere", ConnectOutgoingCall, ev(606, 11), 0, false, ConnectOutgoingCall, { CallFailedMedia },
            606 },
        { "global failure", ConnectOutgoingCall, ev(600, 11), 0, false, ConnectSipReady, { CallEnded }, 600 },
        { "no answer in time", ConnectOutgoingCall, kNone, 100, false, ConnectOutgoingCall, { CallNotAnswered }, 0 },
        { "cancelled", ConnectIncomingCall, ev(0, 13), 0, false, ConnectSipReady, { CallEnded }, 0 },
        { "acknowledged", ConnectIncomingCall, ev(0, 12), 0, false, ConnectStreaming, { CallMicOn, CallSendingStarted },
            0 },
        { "closed by peer", ConnectStreaming, ev(0, 21), 0, false, ConnectSipReady, { CallClosedByPeer }, 0 },
        { "not polled while connecting", ConnectConnecting, ev(200, 0), 0, false, ConnectConnecting, {}, 0 },
    };
    for (const Case& c : cases) {
        CLiveLib lib;
        lib.setEngineApi(&kFake);
        lib.connectionRecord().connection_type = 34;
        lib.StartLivelib(0);
        lib.network().ipv4List = { { QStringLiteral("lo"), QHostAddress(QHostAddress::LocalHost) } };
        lib.options().autoAnswer = c.autoAnswer;
        lib.SetLibTimerPeriod(100);
        lib.setCountdown(c.countdown);
        lib.setConnectState(c.state);
        g_word = c.word;
        g_display = "Alice <b>";
        g_user = "alice";
        QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
        lib.PollSip();
        std::vector<int> codes;
        for (const auto& a : calls)
            codes.push_back(a.at(1).toInt());
        EXPECT_EQ(lib.connectState(), c.wantState) << c.name;
        EXPECT_EQ(codes, c.wantCodes) << c.name;
        EXPECT_EQ(lib.sipStatus(), c.wantStatus) << c.name;
        if (!c.wantFirstText.isNull() && !calls.isEmpty()) {
            EXPECT_EQ(calls.first().at(0).toString(), c.wantFirstText) << c.name;
        }
    }
}

TEST(PollSip, RegistrationCountsDownThenTimesOut)
{
    CLiveLib lib;
    lib.setEngineApi(&kFake);
    lib.connectionRecord().connection_type = 34;
    lib.StartLivelib(0);
    lib.network().ipv4List = { { QStringLiteral("lo"), QHostAddress(QHostAddress::LocalHost) } };
    lib.SetLibTimerPeriod(1000);
    lib.setCountdown(6000);
    g_word = kNone;
    lib.setConnectState(ConnectSipRegistering);
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
    for (int i = 0; i < 6; ++i)
        lib.PollSip();
    QStringList texts;
    std::vector<int> codes;
    for (const auto& a : calls) {
        codes.push_back(a.at(1).toInt());
        if (a.at(1).toInt() == CallRegistrationCountdown)
            texts << a.at(0).toString();
    }
    EXPECT_EQ(texts.mid(0, 5), (QStringList { "00:05", "00:04", "00:03", "00:02", "00:01" }));
    EXPECT_NE(std::find(codes.begin(), codes.end(), int(CallRegistrationTimeout)), codes.end());
    EXPECT_EQ(lib.sipStatus(), 504);
}

TEST(PlaceCall, RefusalsAndStart)
{
    CLiveLib lib;
    lib.setEngineApi(&kFake);
    StationProfile p {};
    std::strcpy(p.name, "S");
    std::strcpy(p.user, "Default user");
    p.protocol = 34;
    lib.NewProfile(&p);
    lib.SetDefaultUser("me@example.test", "", "");
    lib.StartLivelib(0);
    lib.setConnectState(ConnectSipReady);

    lib.ChangeCallDestination("AutoAnswer", false);
    EXPECT_EQ(lib.PlaceCall(), -22);
    lib.ChangeCallDestination("me@example.test", false);
    EXPECT_EQ(lib.PlaceCall(), -20);
    lib.ChangeCallDestination("studio@example.test", false);
    lib.connectionRecord().codec = 32;
    EXPECT_EQ(lib.PlaceCall(), -21);
    lib.connectionRecord().codec = 4;
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
    EXPECT_EQ(lib.PlaceCall(), 0);
    EXPECT_EQ(lib.connectState(), ConnectOutgoingCall);
    EXPECT_EQ(lib.callerName(), QStringLiteral("studio"));
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first().at(1).toInt(), CallPlacing);
}

TEST(CheckUdpInput, RedDropCountedAndRedialRefilledOnReturn)
{
    CLiveLib lib;
    lib.setEngineApi(&kFake);
    lib.StartLivelib(0);
    Redial redial;
    lib.setRedial(&redial);
    lib.setConnectState(ConnectStreaming);
    QSignalSpy leds(&lib, &CLiveLib::DrawLED);
    const int sequence[] = { InputReceiving, InputBuffering, InputBuffering, InputReceiving };
    for (int s : sequence) {
        lib.connectionRecord().state = s;
        if (s == InputReceiving)
            redial.triesUsed = 2; // as if two redials had run
        lib.CheckUdpInput(false);
    }
    EXPECT_EQ(lib.redDrops(), 1);
    EXPECT_EQ(redial.triesUsed, 0) << "the stream came back: tries refilled";
    std::vector<int> drawn;
    for (const auto& a : leds)
        drawn.push_back(a.at(0).toInt());
    EXPECT_EQ(drawn, (std::vector<int> { InputReceiving, InputBuffering, InputReceiving }));
    lib.setRedial(nullptr);
}

TEST(CheckUdpInput, TimeoutAsksToHangUpOnlyWhenConfigured)
{
    for (int noInput : { 0, 30 }) {
        CLiveLib lib;
        lib.setEngineApi(&kFake);
        lib.StartLivelib(0);
        lib.options().noInputTimeout = noInput;
        lib.setConnectState(ConnectStreaming);
        lib.CheckUdpInput(true);
        QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
        lib.connectionRecord().state = InputNoInput;
        lib.CheckUdpInput(false);
        EXPECT_EQ(calls.size(), noInput ? 1 : 0);
        if (noInput) {
            EXPECT_EQ(calls.first().at(1).toInt(), CallInputTimedOut);
        }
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
