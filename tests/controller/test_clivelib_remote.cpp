// The manager's connect command as a table of JSON texts -> station, format and the buttons
// pressed; the control bits; the texts of mirrored message boxes.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "datagramlock.h"
#include "stubengine.h"

#include "engine/tables.h"
#include "logging/log.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using namespace stub;

// Drives a CLiveLib through its remote-control entry points and checks what they leave in the
// station profile, the connection record and the emitted signals. The tests first load a profile
// where one matters and force the starting state, then send the command, so that the command's own
// effect is what they compare. Tests that need a running engine install kFake and call
// StartLivelib; its restart_sender counts in g_restarts, which the registered-SIP test uses to see
// that a new destination reached the engine. The last tests cover the packed control word and the
// "::"-separated text that mirrors a message box.
int g_restarts = 0;
void fRestart(LiveLibHandle*)
{
    ++g_restarts;
}
// Entries not replaced here behave as quietApi() sets them. The table has static storage because
// setEngineApi takes its address and the controller goes on calling through it.
const LiveLibApi kFake = [] {
    LiveLibApi a = quietApi();
    a.restart_sender = fRestart;
    return a;
}();

struct Case {
    const char* name;
    QString json;
    // The codec and channel count go into both the profile and the connection record, so the two
    // agree before the command arrives.
    int protocol, codec, channels; // profile before
    int state;
    bool mic;
    // after
    QString wantServer;
    // The record starts with 48000 and 64000, so a row that wants these figures shows that the
    // command left them alone or was refused.
    int wantProtocol, wantCodec, wantChannels, wantRate, wantBitrate;
    // Exact order of the codes. An empty list means that no button was pressed, either because the
    // command was refused or because nothing had to change.
    std::vector<int> wantCodes;
};

// UpdateCall carries a text first and the code second, hence at(1).
std::vector<int> codesOf(const QSignalSpy& spy)
{
    std::vector<int> v;
    for (const auto& a : spy)
        v.push_back(a.at(1).toInt());
    return v;
}

TEST(ConnectFromJson, CommandTable)
{
    // With 300 characters the destination is refused, so its row expects the old server and no
    // button at all.
    const QString longDest = QStringLiteral("{\"D\":\"%1\"}").arg(QString(300, QLatin1Char('h')));
    // The first row has no braces around its members and is still accepted, while the "malformed"
    // row, with a brace opened and not closed, is refused. Changing from protocol 34 to 44 presses
    // Connect without a release; changing from 34 to 32 releases Connect and Mic first, then
    // presses both. The destinations ":5004" and "waitforcall" only wait for a caller, so Mic is
    // not pressed, and it is released if it was on. Values that are not accepted, such as rate
    // 12345 or bit rate -1, leave the previous ones standing without stopping the connect.
    const Case cases[] = {
        { "bare listener", R"("D":":5004","P":"rtp")", 34, 9, 1, ConnectIdle, false, ":5004", 32, 9, 1, 48000, 64000,
            { CallPressConnect } },
        { "already connected there", R"({"D":"old:5004","P":"sip"})", 32, 9, 1, ConnectStreaming, true, "old:5004", 32,
            9, 1, 48000, 64000, {} },
        { "sip to sc-sip keeps connect", R"({"D":"b@example.test","P":"sc-sip"})", 34, 9, 1, ConnectSipReady, false,
            "b@example.test", 44, 9, 1, 48000, 64000, { CallPressConnect, CallPressMic } },
        { "sip to rtp reconnects", R"({"D":"b.example.test:5004","P":"RTP"})", 34, 9, 1, ConnectSipReady, true,
            "b.example.test:5004", 32, 9, 1, 48000, 64000,
            { CallReleaseConnect, CallReleaseMic, CallPressConnect, CallPressMic } },
        { "stereo not offered by G722", R"({"D":"h:5004","M":"Stereo"})", 32, 9, 1, ConnectIdle, false, "h:5004", 32, 9,
            1, 48000, 64000, { CallPressConnect, CallPressMic } },
        { "follow caller falls back", R"({"D":"h:5004","A":"Follow caller"})", 32, 0, 2, ConnectIdle, false, "h:5004",
            32, 9, 1, 48000, 64000, { CallPressConnect, CallPressMic } },
        { "codec by second name, stereo", R"({"D":"h:5004","A":"Linear 16 bit","M":"S-stereo","S":"44100"})", 32, 9, 1,
            ConnectIdle, false, "h:5004", 32, 10, 2, 44100, 64000, { CallPressConnect, CallPressMic } },
        { "unknown codec and protocol kept", R"({"D":"h:5004","A":"mp3","P":"ftp","S":"12345"})", 32, 9, 1, ConnectIdle,
            false, "h:5004", 32, 9, 1, 48000, 64000, { CallPressConnect, CallPressMic } },
        { "mic on while idle", R"({"D":"waitforcall","P":"sip"})", 32, 9, 1, ConnectIdle, true, "waitforcall", 34, 9, 1,
            48000, 64000, { CallReleaseMic, CallPressConnect } },
        { "malformed", R"({"D":"h:5004",)", 32, 9, 1, ConnectIdle, false, "old:5004", 32, 9, 1, 48000, 64000, {} },
        { "not an object", "[1,2]", 32, 9, 1, ConnectIdle, false, "old:5004", 32, 9, 1, 48000, 64000, {} },
        { "empty destination", R"({"P":"rtp"})", 34, 9, 1, ConnectIdle, false, "old:5004", 34, 9, 1, 48000, 64000, {} },
        { "destination too long", longDest, 32, 9, 1, ConnectIdle, false, "old:5004", 32, 9, 1, 48000, 64000, {} },
        { "numbers as numbers", R"({"D":"h:5004","A":"MP2","M":"S","S":48000,"B":-1})", 32, 9, 1, ConnectIdle, false,
            "h:5004", 32, 0, 2, 48000, 64000, { CallPressConnect, CallPressMic } },
    };
    for (const Case& c : cases) {
        // A new controller for each row, so no profile, button or state is carried over from the
        // row before.
        CLiveLib lib { fakeHost() };
        // Removes the wait between button presses, which would otherwise add up over the table.
        lib.setRemotePauseMs(0);
        StationProfile p {};
        std::strcpy(p.name, "old");
        // A refused command must leave exactly this server in place.
        std::strcpy(p.server, "old:5004");
        p.protocol = c.protocol;
        p.encoder = uint8_t(c.codec);
        p.mode = uint8_t(c.channels);
        lib.NewProfile(&p);
        // A reference into the controller, so the checks below read what ConnectFromJson wrote.
        // The values are set after NewProfile so that loading the profile cannot replace them.
        initlive& il = CLiveLibTestAccess::connectionRecord(lib);
        il.codec = c.codec;
        il.channels = c.channels;
        il.sample_rate = 48000;
        il.bitrate = 64000;
        lib.setConnectState(c.state);
        lib.setMicOn(c.mic);
        // Attached after the state and the mic have been set, so only signals caused by the
        // command are counted.
        QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
        lib.ConnectFromJson(c.json);
        const StationProfile& now = lib.currentProfile();
        EXPECT_EQ(QString::fromUtf8(now.server), c.wantServer) << c.name;
        EXPECT_EQ(now.protocol, c.wantProtocol) << c.name;
        EXPECT_EQ(il.codec, c.wantCodec) << c.name;
        EXPECT_EQ(il.channels, c.wantChannels) << c.name;
        EXPECT_EQ(il.sample_rate, c.wantRate) << c.name;
        EXPECT_EQ(il.bitrate, c.wantBitrate) << c.name;
        EXPECT_EQ(codesOf(calls), c.wantCodes) << c.name;
    }
}

TEST(ConnectFromJson, BitRateCheckedAgainstTheCodec)
{
    uint32_t list[64] {};
    // The valid rate comes from the engine's own list for codec 0, two channels and 48000, the
    // same combination the JSON below asks for. Without an entry, list[0] would be 0 and the test
    // would prove nothing.
    ASSERT_GT(livelib_codec_bitrates(list, 64, 0, 2, 48000), 0);
    const int valid = int(list[0]);
    for (const int br : { valid, 12345 }) {
        CLiveLib lib { fakeHost() };
        lib.setRemotePauseMs(0);
        StationProfile p {};
        p.protocol = 32;
        lib.NewProfile(&p);
        CLiveLibTestAccess::connectionRecord(lib).bitrate = 64000;
        // Rate and bit rate are sent as JSON strings here; the "numbers as numbers" row of the
        // table covers the other form.
        lib.ConnectFromJson(QStringLiteral(R"({"D":"h:5004","A":"MP2","M":"S","S":"48000","B":"%1"})").arg(br));
        EXPECT_EQ(lib.connectionRecord().bitrate, br == valid ? valid : 64000) << br;
    }
}

// A registered SIP connection is not torn down for a new address: the record and the split
// destination change, and the sender is restarted exactly once.
TEST(ConnectFromJson, RegisteredSipTakesTheNewDestinationAtOnce)
{
    // The counter is shared by the whole process, so it starts from zero here.
    g_restarts = 0;
    CLiveLib lib { fakeHost() };
    lib.setEngineApi(&kFake);
    lib.setRemotePauseMs(0);
    StationProfile p {};
    std::strcpy(p.server, "a@example.test");
    std::strcpy(p.user, "Default user");
    p.protocol = 34;
    lib.NewProfile(&p);
    setConnectionType(lib, 34);
    lib.StartLivelib(0);
    // Set again after the start, so the record holds type 34 whatever StartLivelib did to it.
    setConnectionType(lib, 34);
    CLiveLibTestAccess::connectionRecord(lib).destination = lib.currentProfile().server;
    lib.setConnectState(ConnectSipReady);
    // Starting the engine may already have restarted the sender, so only the difference is
    // checked.
    const int before = g_restarts;
    lib.ConnectFromJson(QStringLiteral(R"({"D":"b@example.test","P":"sip"})"));
    EXPECT_EQ(lib.destinationParts(), (QList<QString> { "b", "example.test" }));
    EXPECT_STREQ(lib.connectionRecord().destination, "b@example.test");
    EXPECT_EQ(g_restarts, before + 1);
}

TEST(ConnectFromJson, CommandDuringThePausesRunsAfterwards)
{
    CLiveLib lib { fakeHost() };
    // A real pause is needed here, as the test is about a command that arrives while another one
    // is still between its presses.
    lib.setRemotePauseMs(20);
    StationProfile p {};
    p.protocol = 32;
    lib.NewProfile(&p);
    CLiveLibTestAccess::connectionRecord(lib).codec = 9;
    std::vector<QString> order;
    bool sent = false;
    // The lambda is called directly from within the signal, so the second command is issued while
    // the first is still running. The server is noted with each code to show which command the
    // press belonged to.
    QObject::connect(&lib, &CLiveLib::UpdateCall, [&](const QString&, int code) {
        order.push_back(QString::fromUtf8(lib.currentProfile().server) + QLatin1Char('/') + QString::number(code));
        // Without this flag the presses of the second command would send it again and again.
        if (!sent) {
            sent = true;
            lib.ConnectFromJson(QStringLiteral(R"({"D":"second:5004"})"));
        }
    });
    lib.ConnectFromJson(QStringLiteral(R"({"D":"first:5004"})"));
    // the second command waits for the first to press both buttons
    const std::vector<QString> want { "first:5004/15", "first:5004/22", "second:5004/15", "second:5004/22" };
    // Compared as soon as the outer call returns, so the queued command must also have finished by
    // then.
    EXPECT_EQ(order, want);
}

// A connect command's destination with terminal controls (colour, window title, bell) reaches
// the log as one line without them. In a process of its own: a controller that ends stops the
// log for the rest of its process.
TEST(ConnectFromJson, DestinationWithEscapesIsLoggedAsOneCleanLine)
{
    // This style starts the test program anew for the child instead of only forking, which would
    // copy a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: the file's name reaches it by the
    // environment.
    QTemporaryDir dir;
    // Only the parent finds the variable empty. The child inherits it and keeps the parent's path,
    // although its own QTemporaryDir is a different one.
    if (qEnvironmentVariableIsEmpty("BRENVA_TEST_REMOTE_LOG"))
        qputenv("BRENVA_TEST_REMOTE_LOG", QFile::encodeName(dir.filePath("log.csv")));
    const QString path = qEnvironmentVariable("BRENVA_TEST_REMOTE_LOG");
    EXPECT_EXIT(
        {
            log_configure(3, QFile::encodeName(path).constData());
            {
                CLiveLib lib { fakeHost() };
                lib.setRemotePauseMs(0);
                StationProfile p {};
                p.protocol = 32;
                lib.NewProfile(&p);
                lib.ConnectFromJson(QStringLiteral(R"({"D":"\u001b[31mh\u0007:5004\u001b]0;owned\u0007\u007f\r\nx"})"));
                log_flush();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A repeated run in this process would otherwise write to a directory that has been deleted.
    qunsetenv("BRENVA_TEST_REMOTE_LOG");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    QList<QByteArray> dest;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("dest: "))
            dest << line;
        // The destination holds CR LF before its "x"; a line break that got through would put the
        // "x" at the start of a line.
        EXPECT_FALSE(line.startsWith("x")) << "a line of its own";
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // below 0x20.
        for (const char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c) << " in " << line.constData();
    }
    ASSERT_EQ(dest.size(), 1) << log.constData();
    // Each control character has become one space: ESC before "[31m", BEL after "h", ESC before
    // "]0;", and then BEL, DEL, CR and LF as the four spaces before "x".
    EXPECT_TRUE(dest[0].endsWith("dest:  [31mh :5004 ]0;owned    x")) << dest[0].constData();
}

TEST(SetControlBits, FieldsAndClear)
{
    CLiveLib lib { fakeHost() };
    lib.SetControlBits(1, 3); // without an engine nothing changes
    EXPECT_EQ(lib.connectionRecord().lf_value, 0u);
    lib.setEngineApi(&kFake);
    setConnectionType(lib, 32);
    lib.StartLivelib(0);
    lib.SetControlBits(2, 5);
    ControlBits b {};
    // Copies the bytes of the word instead of casting its address, which would break the aliasing
    // rules.
    std::memcpy(&b, &lib.connectionRecord().lf_value, sizeof b);
    EXPECT_EQ(b.flags, 2);
    // 5 is 101 in binary and reads back as 1, its low two bits. In the same way 6 gives 2 in
    // fieldA() and 0x1F gives 15 in highNibble().
    EXPECT_EQ(b.preset(), 1);
    lib.SetControlBits(1, 6);
    lib.SetControlBits(4, 0x1F);
    lib.SetControlBits(8, -7);
    lib.SetControlBits(3, 1); // not a field
    std::memcpy(&b, &lib.connectionRecord().lf_value, sizeof b);
    // The flags add up over the calls, 1 + 2 + 4 + 8, so setting one field keeps those set
    // earlier.
    EXPECT_EQ(b.flags, 15);
    EXPECT_EQ(b.fieldA(), 2);
    EXPECT_EQ(b.preset(), 1);
    EXPECT_EQ(b.highNibble(), 15);
    EXPECT_EQ(b.value, -7);
    // Field 0 clears the whole word, the signed value included.
    lib.SetControlBits(0, 0);
    EXPECT_EQ(lib.connectionRecord().lf_value, 0u);
}

TEST(RemoteTexts, MessageBoxMirror)
{
    CLiveLib lib { fakeHost() };
    QSignalSpy remote(&lib, &CLiveLib::SendToRemote);
    lib.SetRemoteWarning(QStringLiteral("Mic error"), QStringLiteral("No answer."), { QStringLiteral("Ok") });
    // Title, text and buttons are each followed by "::", the last one too.
    EXPECT_EQ(lib.RemoteWarningText(), QStringLiteral("Mic error::No answer.::Ok::"));
    remote.clear();
    lib.clearEmberWarningMessage(0); // the box closed
    EXPECT_TRUE(lib.RemoteWarningText().isEmpty());
    EXPECT_EQ(remote.count(), 1);
    EXPECT_EQ(remote.first().at(0).toInt(), -2);

    lib.SetRemoteWarning(QStringLiteral("t"), QStringLiteral("<b>x</b>"),
        { QStringLiteral("Ok"), QStringLiteral("Cancel"), QStringLiteral("Yes"), QStringLiteral("No") });
    EXPECT_EQ(lib.RemoteWarningText(), QStringLiteral("t::<b>x</b>::Ok::Cancel::Yes::No::"));

    remote.clear();
    // An empty title, text and button list count as no warning, so no lone separators remain.
    lib.SetRemoteWarning(QString(), QString(), QStringList());
    EXPECT_TRUE(lib.RemoteWarningText().isEmpty());
    lib.SetRemoteWarningText(QStringLiteral("Incoming::call::Yes::No::"));
    lib.SetRemoteMessage(QStringLiteral("{\"m\":\"hi\"}"));
    EXPECT_EQ(lib.RemoteWarningText(), QStringLiteral("Incoming::call::Yes::No::"));
    EXPECT_EQ(lib.RemoteMessage(), QStringLiteral("{\"m\":\"hi\"}"));
    // Three setters since clear(), one signal for each; the message is kept apart from the warning
    // text.
    EXPECT_EQ(remote.count(), 3);
}

TEST(RemoteTexts, RtpDestinationIsTheProfileServer)
{
    CLiveLib lib { fakeHost() };
    StationProfile p {};
    std::strcpy(p.server, "studio.example.test:5004");
    p.protocol = 32;
    lib.NewProfile(&p);
    EXPECT_EQ(lib.getRTPdestination(), QStringLiteral("studio.example.test:5004"));
}

} // namespace
