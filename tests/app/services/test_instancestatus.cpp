// The status block an instance sends its manager: the bytes as a manager's struct reader sees
// them, the text rules, the status codes, and which refreshes count as a change.

#include "app/services/instancestatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// The block read back by tests/app/status_block_reader.py.
QJsonObject readWithPython(const InstanceStatusBlock& block)
{
    // The folder and the block file in it are removed on each return, after the reader has ended.
    QTemporaryDir dir;
    const QString path = dir.filePath("block.bin");
    QFile f(path);
    // An empty object stands for every failure here; the caller asserts that the result is not
    // empty before it looks at values.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(block.bytes());
    // Closing flushes the buffered bytes, so the child process sees the whole block.
    f.close();
    QProcess p;
    // The script is found through BRENVA_SOURCE_DIR, which the test environment has to set. It
    // gets the file's path as its argument and answers with JSON on standard output.
    p.start("/usr/bin/python3",
        { QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + "/tests/app/status_block_reader.py", path });
    // False means the reader did not start or was still running after ten seconds; it is then
    // killed and reaped before its QProcess goes.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    // Output that is not a JSON object also ends as an empty object.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// A SIP call coming in, with nearly every input filled. Several values are picked to show a
// conversion, not just a copy, and the full-build test holds the expected results.
StatusInputs sipCallRinging()
{
    StatusInputs in;
    in.connectState = 4;
    in.connectionType = 34;
    in.rxCodec = 12;
    // Bits per second become whole kilobits by cutting, not rounding: 64999 arrives as 64.
    in.rxBitrate = 64999;
    in.rxChannels = 2;
    in.rxSampleRate = 48000;
    in.txCodec = 14;
    in.txSampleRate = 48000;
    in.txBitrate = 128000;
    in.txChannels = 1;
    in.detailText = "sip 192.0.2.7:5060";
    in.inputText = "Mic: left, right";
    in.outputText = "Phones: left";
    in.stationName = "Studio Zürich";
    in.stationServer = "studio@example.org";
    in.sipUser = "me@example.org";
    in.sipPeer = "alice@example.org";
    in.jitterWord = 0x00C80050;
    // 0x3C is 60, which the reader reports as the live jitter; the jitter word above arrives
    // unchanged.
    in.stationJitter = 0x0000003C;
    in.levelWord[0] = 0x3C2A1B0C;
    in.levelWord[1] = 0x00000507;
    in.warningText = "Network::No answer::Ok::";
    in.recording = true;
    in.micOn = false;
    in.recordMinutes = 3;
    in.recordSeconds = 7;
    in.recordFile = "take1";
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, sent as "1:02:05".
    in.connectionTimeMs = 3725000;
    // The counters come as text and leave as numbers. The empty entry and the "x" both become 0,
    // and their neighbours keep their own places.
    const char* stats[6] = { "5", "2", "", "17", "x", "9" };
    for (int i = 0; i < 6; ++i)
        in.stats[i] = stats[i];
    // The first number is the count of channels, followed by eight level slots; the reader returns
    // all nine in that order.
    in.micLevels = { 2, { 60, 80, 0, 0, 0, 0, 0, 0 } };
    in.netLevels = { 1, { 33, 0, 0, 0, 0, 0, 0, 0 } };
    in.playing = true;
    in.playFile = "list/jingle";
    in.playItems = 2;
    in.playMinutes = 0;
    in.playSeconds = 42;
    in.sipResponse = "180 Ringing";
    in.duplicates = 3;
    // Both levels are cut toward zero: -6.7 becomes -6, where rounding down would give -7, and 2.9
    // becomes 2.
    in.inputLevelDb = -6.7;
    in.outputLevelDb = 2.9;
    in.textMessage = "hello";
    in.driverName = "Wasapi Shared Mode";
    return in;
}

} // namespace

TEST(InstanceStatusBlock, FullBuildAsAManagerReadsIt)
{
    InstanceStatusBlock block;
    // The window handle is wider than its field, so just the low 32 bits arrive: 0x1234567890 is
    // read as 0x34567890.
    block.build(statusCodeOf(sipCallRinging()), sipCallRinging(), { "Desk 3", 0x1234567890ULL, 9001, 5 });
    const QJsonObject o = readWithPython(block);
    ASSERT_FALSE(o.isEmpty()) << "python3 could not read the block";
    ASSERT_FALSE(o.contains("error"));
    const std::pair<const char*, int> ints[] = {
        { "format", 4103 },
        { "rx_codec", 12 },
        { "rx_kbps", 64 },
        { "rx_channels", 2 },
        { "minus1_a", -1 },
        { "status", 3 },
        { "minus1_b", -1 },
        { "window", 0x34567890 },
        { "tx_codec", 14 },
        { "tx_rate", 48000 },
        { "tx_bps", 128000 },
        { "tx_channels", 1 },
        { "rx_rate", 48000 },
        { "sip_state", 3 },
        { "jitter", 0x00C80050 },
        { "one", 1 },
        { "ember_port", 9001 },
        { "live_jitter", 60 },
        { "level0", 0x3C2A1B0C },
        { "level1", 0x507 },
        { "group", 5 },
        { "record_state", 1 },
        { "dropped", 5 },
        { "sequence", 2 },
        { "underruns", 0 },
        { "buffer", 17 },
        { "jitter_in", 0 },
        { "jitter_out", 9 },
        { "zove", 2 },
        { "play_state", 1 },
        { "station_routing", 0 },
        { "duplicates", 3 },
        { "input_db", -6 },
        { "output_db", 2 },
        { "quality", 0 },
    };
    for (const auto& [key, value] : ints)
        EXPECT_EQ(o.value(key).toInt(), value) << key;
    for (const char* zero :
        { "zero_304", "zero_432", "zero_500", "zero_568", "zero_828", "zero_916", "zero_1060", "zero_1560" })
        EXPECT_EQ(o.value(zero).toInt(), 0) << zero;
    // The version is compared with the build's own macro, so a new release needs no change here. A
    // part that is absent counts as 0.
    const QList<int> version = [] {
        QList<int> v;
        for (const QByteArray& p : QByteArray(BRENVA_VERSION).split('.'))
            v << p.toInt();
        return v;
    }();
    EXPECT_EQ(o.value("major").toInt(), version.value(0));
    EXPECT_EQ(o.value("minor").toInt(), version.value(1));
    EXPECT_EQ(o.value("patch").toInt(), version.value(2));
    const std::pair<const char*, const char*> texts[] = {
        { "name", "Desk 3" },
        { "detail", "sip 192.0.2.7:5060" },
        { "input", "Mic: left, right" },
        { "output", "Phones: left" },
        { "station", "Studio Zürich" },
        { "sip_user", "me@example.org" },
        { "destination", "SIP incoming call: alice@example.org" },
        { "driver", "Wasapi" },
        { "warning", "Network::No answer::Ok::" },
        { "record_file", "take1" },
        { "record_time", "3:07" },
        { "connection_time", "1:02:05" },
        { "play_file", "list/jingle" },
        { "play_time", "0:42" },
        { "sip_response", "180 Ringing" },
        { "message", "hello" },
    };
    for (const auto& [key, value] : texts)
        EXPECT_EQ(o.value(key).toString(), QString::fromUtf8(value)) << key;
    EXPECT_EQ(o.value("mic_levels").toArray(), QJsonArray({ 2, 60, 80, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(o.value("net_levels").toArray(), QJsonArray({ 1, 33, 0, 0, 0, 0, 0, 0, 0 }));
    // The level words lie low byte first: 0x3C2A1B0C reads as 0C 1B 2A 3C, and 0x507 as 7, 5, 0,
    // 0.
    EXPECT_EQ(o.value("level_bytes").toArray(), QJsonArray({ 0x0C, 0x1B, 0x2A, 0x3C, 7, 5, 0, 0 }));
}

TEST(InstanceStatusBlock, TextsThatDoNotFitStayEmptyOrLoseOnlyTheirLastWord)
{
    struct Case {
        int offset;
        // A pointer to member lets one loop fill whichever text the row names.
        QString StatusInputs::*field;
        int length;
        int arrives; // -1: empty
    };
    // The lost word is four bytes. A 126-character input text keeps bytes 0 to 123 and loses the
    // last two characters; at 130 nothing is stored. The limits differ by field: 63 characters
    // empty the driver but fit whole in the station name.
    const Case cases[] = {
        { InstanceStatusBlock::kInputDevice, &StatusInputs::inputText, 123, 123 },
        { InstanceStatusBlock::kInputDevice, &StatusInputs::inputText, 126, 124 },
        { InstanceStatusBlock::kInputDevice, &StatusInputs::inputText, 130, -1 },
        { InstanceStatusBlock::kOutputDevice, &StatusInputs::outputText, 127, 124 },
        { InstanceStatusBlock::kWarning, &StatusInputs::warningText, 128, -1 },
        { InstanceStatusBlock::kMessage, &StatusInputs::textMessage, 125, 124 },
        { InstanceStatusBlock::kDriver, &StatusInputs::driverName, 61, 60 },
        { InstanceStatusBlock::kDriver, &StatusInputs::driverName, 63, -1 },
        { InstanceStatusBlock::kStation, &StatusInputs::stationName, 63, 63 },
        { InstanceStatusBlock::kStation, &StatusInputs::stationName, 64, -1 },
    };
    for (const Case& c : cases) {
        StatusInputs in;
        in.*c.field = QString(c.length, QLatin1Char('a'));
        InstanceStatusBlock block;
        block.build(0, in, {});
        // Building from a char pointer stops at the first zero byte, so the size is the length of
        // the text that arrived.
        const QByteArray got(block.data() + c.offset);
        EXPECT_EQ(got.size(), std::max(c.arrives, 0)) << "offset " << c.offset << " length " << c.length;
    }
}

TEST(InstanceStatusBlock, DriverNames)
{
    // An empty name, "Off" and "Standard Windows" share one text. Wasapi loses its mode, while
    // names that match no rule, lower-case "wasapi" among them, pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "", "Windows Media Driver" },
        { "Off", "Windows Media Driver" },
        { "Standard Windows", "Windows Media Driver" },
        { "Wasapi Exclusive Mode", "Wasapi" },
        { "wasapi", "wasapi" },
        { "NDI", "NDI" },
        { "system:capture", "system:capture" },
    };
    for (const auto& [name, text] : cases) {
        StatusInputs in;
        in.driverName = name;
        InstanceStatusBlock block;
        block.build(0, in, {});
        EXPECT_STREQ(block.data() + InstanceStatusBlock::kDriver, text) << name;
    }
}

TEST(InstanceStatusBlock, ConnectionTimeTexts)
{
    // 90061 seconds are 86400 + 3600 + 60 + 1. Hours appear without padding and only when there
    // are some; minutes are padded to two digits. A negative time counts as zero.
    EXPECT_EQ(connectionTimeText(90061000), "1 d 1:01:01");
    EXPECT_EQ(connectionTimeText(3725000), "1:02:05");
    EXPECT_EQ(connectionTimeText(65000), "01:05");
    EXPECT_EQ(connectionTimeText(0), "00:00");
    EXPECT_EQ(connectionTimeText(-5), "00:00");
}

TEST(InstanceStatusBlock, StatusCodes)
{
    struct Case {
        int connectState, type, receiveState;
        bool mic;
        int status;
    };
    // Before state 10 the connect state decides, and the mic and receive bits change nothing in
    // these rows. At state 10 both matter: receive state 1 gives 5 with the mic on and 0 with it
    // off. In the last row 7 | 8 is 15, whose low three bits are 7, so it gives 0.
    const Case cases[] = {
        { 0, 32, 0, false, -1 }, { 6, 32, 0, false, -1 }, { 11, 32, 0, false, -1 }, { 1, 32, 0, false, 0 },
        { 9, 34, 0, false, 0 }, { 4, 34, 0, false, 3 }, { 5, 34, 0, true, 3 },
        { 10, 0, 3, true, 1 }, // a send-only kind follows the mic alone
        { 10, 42, 3, false, 0 }, { 10, 32, 0, false, 1 }, { 10, 32, 2, false, 1 }, { 10, 32, 1, true, 5 },
        { 10, 32, 1, false, 0 }, { 10, 32, 3, false, 5 }, { 10, 32, 4, false, 5 }, { 10, 32, 6, false, 4 },
        { 10, 32, 5, false, 0 }, { 10, 32, 7 | 8, false, 0 }, // only the low three bits count
    };
    for (const Case& c : cases) {
        StatusInputs in;
        in.connectState = c.connectState;
        in.connectionType = c.type;
        in.receiveState = c.receiveState;
        in.micOn = c.mic;
        EXPECT_EQ(statusCodeOf(in), c.status) << c.connectState << " " << c.type << " " << c.receiveState;
    }
}

TEST(InstanceStatusBlock, DestinationAndSipStateByConnectionType)
{
    struct Case {
        int type, connectState;
        const char* destination;
        int sipState;
    };
    // The type picks the source of the text: 34, 39 and 44 use the station server or the SIP peer,
    // depending on the state, and 32 and 42 use the RTP destination. State 4 under type 42
    // therefore shows no incoming call and leaves the SIP state at 0.
    const Case cases[] = {
        { 34, 0, "studio@example.org", 0 },
        { 34, 2, "studio@example.org", 1 },
        { 39, 3, "studio@example.org", 5 },
        { 44, 5, "SIP calling: bob@example.org", 2 },
        { 34, 10, "SIP streaming to: bob@example.org", 4 },
        { 32, 10, "192.0.2.9", 0 },
        { 42, 4, "192.0.2.9", 0 },
    };
    for (const Case& c : cases) {
        StatusInputs in;
        in.connectionType = c.type;
        in.connectState = c.connectState;
        // All three addresses are set in each row, so the text shows which one was chosen.
        in.stationServer = "studio@example.org";
        in.sipPeer = "bob@example.org";
        in.rtpDestination = "192.0.2.9";
        InstanceStatusBlock block;
        block.build(0, in, {});
        EXPECT_STREQ(block.data() + InstanceStatusBlock::kDestination, c.destination)
            << c.type << "/" << c.connectState;
        EXPECT_EQ(block.int32At(InstanceStatusBlock::kSipState), c.sipState) << c.type << "/" << c.connectState;
    }
    // A long peer text is cut to the field, never past it.
    StatusInputs in;
    in.connectionType = 34;
    in.connectState = 4;
    // The prefix "SIP incoming call: " takes 19 characters, so 236 of the 400 remain before the
    // closing zero. Unlike an overlong device text, this one is shortened, not dropped.
    in.sipPeer = QString(400, QLatin1Char('p'));
    InstanceStatusBlock block;
    block.build(0, in, {});
    EXPECT_EQ(strlen(block.data() + InstanceStatusBlock::kDestination), 255u);
    EXPECT_EQ(block.int32At(828), 0);
}

TEST(InstanceStatusBlock, RefreshCountsOnlyRealChanges)
{
    StatusInputs in = sipCallRinging();
    in.connectState = 10;
    in.micOn = true;
    // Needed for the quality step below, since a refresh takes the quality only with this set.
    in.audioFlowing = true;
    InstanceStatusBlock block;
    block.build(1, in, { "n", 1, 0, 0 });
    // A copy, so that a later write into the block cannot alter what it is compared with.
    const QByteArray before = block.bytes();
    EXPECT_FALSE(block.refresh(in)) << "unchanged values send nothing";
    EXPECT_EQ(block.bytes(), before);

    StatusInputs next = in;
    // Slot 3 lies beyond the channel count of 1, yet a change there still counts.
    next.netLevels.level[3] = 12;
    EXPECT_TRUE(block.refresh(next));
    EXPECT_FALSE(block.refresh(next)) << "a change is sent once";
    next.jitterWord = 0x00C80064;
    EXPECT_TRUE(block.refresh(next));
    next.quality = 87.9;
    EXPECT_TRUE(block.refresh(next));
    // Cut, not rounded: 87.9 is stored as 87.
    EXPECT_EQ(block.int32At(InstanceStatusBlock::kQuality), 87);

    // A text changed only in its middle is stored but does not count as a change.
    next.textMessage = "hxllo";
    EXPECT_FALSE(block.refresh(next));
    EXPECT_STREQ(block.data() + InstanceStatusBlock::kMessage, "hxllo");
    // One more character changes the length and the end of the text, and that does count.
    next.textMessage = "hxllo!";
    EXPECT_TRUE(block.refresh(next));
    // Emptying a text is a change as well, reported once like the others.
    next.textMessage.clear();
    EXPECT_TRUE(block.refresh(next));
    EXPECT_FALSE(block.refresh(next));

    // The identity and formats are left alone by a refresh.
    next.stationName = "Other";
    next.txCodec = 3;
    EXPECT_FALSE(block.refresh(next));
    EXPECT_STREQ(block.data() + InstanceStatusBlock::kStation, "Studio Zürich");

    // The quality is taken only while audio flows.
    next.audioFlowing = false;
    next.quality = 10;
    EXPECT_FALSE(block.refresh(next));
    EXPECT_EQ(block.int32At(InstanceStatusBlock::kQuality), 87);
}
