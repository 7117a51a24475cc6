// Station CSV: reading rules, writing rules and export -> import round trips.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/station.h"
#include "stationtestutil.h"

namespace
{

// Parses a text and returns its stations, checking on the way that the returned count matches the
// vector. The length is passed explicitly, so zero bytes inside the text reach the parser. rep
// receives the row and problem counts when given, and locked is handed on to the parser.
std::vector<StationProfile> parse(const std::string& text, StationCsvReport* rep = nullptr, int locked = 0)
{
    std::vector<StationProfile> out;
    int n = station_csv_parse(text.data(), text.size(), 41, locked, out, rep);
    EXPECT_EQ(n, int(out.size()));
    return out;
}

// Exports a single station, header included, through the call that takes an array of pointers. The
// result can go straight back into parse.
std::string export_one(const StationProfile& s)
{
    std::string out;
    const StationProfile* p = &s;
    EXPECT_GT(livelib_station_csv_export(41, &p, 1, out), 0);
    return out;
}

// A first line counts as a header when at least four of its columns are known, compared without
// regard to case.
TEST(StationCsv, HeaderNeedsFourKnownColumns)
{
    StationCsvReport rep;
    auto st = parse("PROFILE,sErVeR,user,Protocol\r\n\"One\",host:1,bob,sip\r\n", &rep);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(rep.known_columns, 4);
    EXPECT_STREQ(st[0].name, "One");
    EXPECT_STREQ(st[0].server, "host:1");
    EXPECT_EQ(st[0].protocol, 34);
    // "bogus" leaves only three known columns, so the row below it yields no station, although the
    // report still gives the count.
    EXPECT_TRUE(parse("profile,server,user,bogus\r\nx,y,z,w\r\n", &rep).empty());
    EXPECT_EQ(rep.known_columns, 3);
}

TEST(StationCsv, QuotedNameUnquotedServerRestDefaults)
{
    auto st = parse("profile,Server,Encoder,Mode,Bitrate,Protocol\r\n\"Radio One\",10.0.0.1:5004,,,,\r\n", nullptr, 1);
    ASSERT_EQ(st.size(), 1u);
    // The expected station is built from the same defaults with the locked flag at 1, then changed
    // only where the row or an empty field's own rule says so.
    StationProfile want;
    station_defaults(want, 1);
    set(want.name, "Radio One");
    set(want.server, "10.0.0.1:5004");
    want.protocol = 32; // an empty protocol name reads as "rtp"
    want.mode = 1; // an empty mode reads as mono
    // Compares the whole struct, including the bytes behind the end of each string. Parser and
    // defaults must therefore fill unused space alike, or equal-looking stations would differ.
    EXPECT_EQ(std::memcmp(&st[0], &want, sizeof want), 0);
}

// One column with one text and the number it must read as. The getter returns int so that fields
// of different widths fit the same table.
struct FieldCase {
    const char* column;
    const char* text;
    int (*get)(const StationProfile&);
    int want;
};

TEST(StationCsv, ColumnRules)
{
    // The cases sit at the edges of each rule. A bit rate of 128 is taken as thousands and gives
    // 128000, while 99999999999 stops at the largest 32-bit value. Frames are held to 0 to 4, so 9
    // gives 4 and -3 gives 0. Hex needs its prefix: 0x2E reads as 46 but b8 as 0. Unknown names
    // fall back to a fixed value, such as 32 for a protocol.
    const FieldCase cases[] = {
        { "Mode", "17", [](const StationProfile& s) { return int(s.mode); }, 1 },
        { "Mode", "8", [](const StationProfile& s) { return int(s.mode); }, 8 },
        { "Mode", "Stereo", [](const StationProfile& s) { return int(s.mode); }, 2 },
        { "Bitrate", "128", [](const StationProfile& s) { return s.bitrate; }, 128000 },
        { "Bitrate", "128000", [](const StationProfile& s) { return s.bitrate; }, 128000 },
        { "Bitrate", "99999999999", [](const StationProfile& s) { return s.bitrate; }, 2147483647 },
        { "Encoder", "l24", [](const StationProfile& s) { return int(s.encoder); }, 23 },
        { "Encoder", "FLAC", [](const StationProfile& s) { return int(s.encoder); }, 255 },
        { "QOS", "0x2E", [](const StationProfile& s) { return int(s.qos); }, 46 },
        { "QOS", "b8", [](const StationProfile& s) { return int(s.qos); }, 0 },
        { "QOS", "voice", [](const StationProfile& s) { return int(s.qos); }, 128 },
        { "Comp mode", "MAYAH", [](const StationProfile& s) { return int(s.comp_mode); }, 1 },
        { "Comp Codec", "AAC-LC", [](const StationProfile& s) { return int(s.comp_codec); }, 2 },
        { "Comp Codec", "xyz", [](const StationProfile& s) { return int(s.comp_codec); }, 3 },
        { "Comp bitrate", "", [](const StationProfile& s) { return s.comp_bitrate; }, 64000 },
        { "Frames", "9", [](const StationProfile& s) { return int(s.frames); }, 4 },
        { "Frames", "-3", [](const StationProfile& s) { return int(s.frames); }, 0 },
        { "Protocol", "SC-NACIP", [](const StationProfile& s) { return s.protocol; }, 44 },
        { "Protocol", "carrier-pigeon", [](const StationProfile& s) { return s.protocol; }, 32 },
        { "Protocol", "mc-rcv", [](const StationProfile& s) { return int(s.encoder); }, 33 },
        { "Video bitrate", "", [](const StationProfile& s) { return s.video_bitrate; }, 256 },
        { "Video bitrate", "2999", [](const StationProfile& s) { return s.video_bitrate; }, 2000 },
        { "Video resolution", "1280x720", [](const StationProfile& s) { return int(s.video_height); }, 720 },
        { "Pushtotalk", "micmute", [](const StationProfile& s) { return s.pushtotalk; }, 2 },
        { "Answer mode", "force format", [](const StationProfile& s) { return int(s.answer_mode); }, 0 },
        { "Extra jitter buffer", "", [](const StationProfile& s) { return int(s.jitter); }, 100 },
        { "Sample-rate", "", [](const StationProfile& s) { return s.sample_rate; }, 48000 },
        { "Locked", "YES", [](const StationProfile& s) { return s.locked; }, 1 },
    };
    for (const FieldCase& c : cases) {
        // Three fixed columns plus the one under test make the four that a header needs. The text
        // is quoted so that its content cannot split the row.
        std::string text = std::string("profile,Server,User,") + c.column + "\r\nn,s,u,\"" + c.text + "\"\r\n";
        auto st = parse(text);
        ASSERT_EQ(st.size(), 1u) << c.column;
        EXPECT_EQ(c.get(st[0]), c.want) << c.column << " = " << c.text;
    }
}

// Two rows differing only in name, server and the global flag. With "yes" the row's own jitter of
// 300 goes back to 100 and the Mayah mode to 0; with "no" both are kept.
TEST(StationCsv, GlobalSettingsResetStationNetworkFields)
{
    auto st = parse("profile,Server,Global RTP/UDP,Extra jitter buffer,Comp mode,Send Password\r\n"
                    "a,b,yes,300,mayah,yes\r\nc,d,no,300,mayah,yes\r\n");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].jitter, 100u);
    EXPECT_EQ(st[0].comp_mode, 0);
    EXPECT_EQ(st[0].send_password, 0);
    EXPECT_EQ(st[1].jitter, 300u);
    EXPECT_EQ(st[1].comp_mode, 1);
}

TEST(StationCsv, DescriptionAndTitleFallbacks)
{
    auto st = parse("profile,Description,Stream Title,Server\r\n\"Name\",,,x\r\n");
    ASSERT_EQ(st.size(), 1u);
    // An empty description takes the station's name, and an empty stream title takes a fixed
    // default text.
    EXPECT_STREQ(st[0].description, "Name");
    EXPECT_STREQ(st[0].stream_title, "Tolmo");

    // An empty description the user left empty stays empty through export and import.
    StationProfile s;
    station_defaults(s, 0);
    set(s.name, "Studio");
    set(s.server, "10.0.0.1:5004");
    // The export has to mark an empty description in some way, because a plain empty field would
    // come back as "Studio", as the first half of this test shows.
    auto back = parse(export_one(s));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_STREQ(back[0].name, "Studio");
    EXPECT_STREQ(back[0].description, "");
}

// Blank lines (also a spreadsheet's row of empty fields) carry no station and are passed over,
// with LF and with CRLF line ends alike.
TEST(StationCsv, BlankLinesArePassedOver)
{
    // The same four stations in four layouts: CRLF, LF, mixed line ends with blank lines even
    // before the header, and bare CR with no line end after the last row.
    const char* const texts[] = {
        "profile,Server,User,Protocol\r\nAlpha,h,u,rtp\r\nBravo,h,u,rtp\r\n\r\nCharlie,h,u,rtp\r\nDelta,h,u,rtp\r\n",
        "profile,Server,User,Protocol\nAlpha,h,u,rtp\nBravo,h,u,rtp\n\nCharlie,h,u,rtp\nDelta,h,u,rtp\n",
        "\r\n\r\nprofile,Server,User,Protocol\r\n\r\n\r\n\r\nAlpha,h,u,rtp\r\n\r\nBravo,h,u,rtp\r\n"
        ",,,\r\nCharlie,h,u,rtp\r\n\n\r\n\rDelta,h,u,rtp\r\n\r\n",
        "profile,Server,User,Protocol\rAlpha,h,u,rtp\rBravo,h,u,rtp\r\rCharlie,h,u,rtp\r\r\rDelta,h,u,rtp",
    };
    for (const char* text : texts) {
        StationCsvReport rep;
        auto st = parse(text, &rep);
        ASSERT_EQ(st.size(), 4u) << text;
        EXPECT_STREQ(st[0].name, "Alpha");
        EXPECT_STREQ(st[1].name, "Bravo");
        EXPECT_STREQ(st[2].name, "Charlie");
        EXPECT_STREQ(st[3].name, "Delta");
        // Blank lines count neither as rows nor as problems, so all four layouts must give the
        // same report.
        EXPECT_EQ(rep.rows, 4);
        EXPECT_EQ(rep.problem_rows, 0);
    }
    StationCsvReport rep;
    parse("profile,Server,User,Protocol\r\nAlpha,h,u,rtp\r\n\r\n,,,\r\nBravo,h,u,rtp\r\n", &rep);
    // One line is truly empty and the other holds only commas; both count as blank.
    EXPECT_EQ(rep.blank_lines, 2);
    // A quoted empty name is a row, not a blank line.
    EXPECT_EQ(parse("profile,Server,User,Protocol\r\n\"\",,,\r\n").size(), 1u);
}

// What the line rules leave out is reported: a leading byte-order mark is skipped, the text
// behind a zero byte is counted.
TEST(StationCsv, SkippedTextIsReported)
{
    StationCsvReport rep;
    auto bom = parse("\xEF\xBB\xBFprofile,Server,User,Protocol\r\nOne,h,u,rtp\r\nTwo,h2,u2,sip\r\n", &rep);
    ASSERT_EQ(bom.size(), 2u);
    EXPECT_STREQ(bom[0].name, "One");
    EXPECT_STREQ(bom[1].name, "Two");
    EXPECT_TRUE(rep.byte_order_mark);
    // A mark left in place would become part of the first column's name, which would then be
    // unknown and bring the count down to 3.
    EXPECT_EQ(rep.known_columns, 4);

    const char with_zero[] = "profile,Server,User,Protocol\r\nOne,h,u,rtp\r\nTw\0o,h,u,rtp\r\n";
    // Built with an explicit length, since construction from the bare pointer would stop at the
    // embedded zero. The 1 taken off is the literal's own terminator.
    const std::string nul(with_zero, sizeof with_zero - 1);
    auto cut = parse(nul, &rep);
    ASSERT_EQ(cut.size(), 2u);
    // The zero ends the text in the middle of a name. What was read up to there still makes a
    // station.
    EXPECT_STREQ(cut[1].name, "Tw");
    // The header with its line end takes 30 bytes, the first row 13 and "Tw" 2, which puts the
    // zero at offset 45. Behind it, "o,h,u,rtp" and CRLF make 11 bytes.
    EXPECT_EQ(rep.zero_byte_at, 45);
    EXPECT_EQ(rep.bytes_after_zero, 11);
    // Zero padding behind the text is not reported.
    parse(std::string("profile,Server,User,Protocol\r\nOne,h,u,rtp\r\n") + std::string(16, '\0'), &rep);
    EXPECT_EQ(rep.zero_byte_at, -1);
}

TEST(StationCsv, MalformedRowsAreReportedNotFatal)
{
    // 300 characters do not fit the name field. The name is left empty instead of being cut, and
    // the rest of the row is still read.
    std::string longname(300, 'x');
    std::string text = "profile,Server,User,Protocol,Password\r\n" + longname
        + ",h,u,rtp,pw\r\n"
          "\"open quote,h2,u2,rtp\r\nnext,h3,u3,sip,pw3\r\n";
    StationCsvReport rep;
    auto st = parse(text, &rep);
    ASSERT_GE(st.size(), 1u);
    EXPECT_STREQ(st[0].name, "");
    EXPECT_STREQ(st[0].server, "h");
    EXPECT_EQ(rep.first_problem_line, 2);
    EXPECT_NE(rep.first_problem.find("profile"), std::string::npos);
    // The report names the column at fault but must not carry the row's password, as reports may
    // be shown or logged.
    EXPECT_EQ(rep.first_problem.find("pw"), std::string::npos);
    EXPECT_GE(rep.problem_rows, 2);

    // A line over 64 KiB is cut and the rest of it is passed over: no bogus station from its
    // tail, and the row behind it reads as it stands.
    std::string huge = "profile,Server,User,Protocol\r\na," + std::string(70000, 'y') + ",c,rtp\r\nb,h,u,sip\r\n";
    // The server field runs past 65536 bytes, so it stays empty and the columns behind it are
    // lost. The name ahead of it survives, and reading resumes at the next line end with station
    // "b".
    auto st2 = parse(huge, &rep);
    ASSERT_EQ(st2.size(), 2u);
    EXPECT_STREQ(st2[0].name, "a");
    EXPECT_STREQ(st2[0].server, "");
    EXPECT_STREQ(st2[1].name, "b");
    EXPECT_STREQ(st2[1].server, "h");
    EXPECT_EQ(st2[1].protocol, 34);
    EXPECT_EQ(rep.problem_rows, 1);
    EXPECT_EQ(rep.first_problem_line, 2);
}

// Rows past the limit are counted as dropped while the stations before them are kept: three rows
// too many give the full table and a count of 3.
TEST(StationCsv, StationLimit)
{
    std::string text = "profile,Server,User,Protocol\r\n";
    for (int i = 0; i < kStationCsvMaxStations + 3; ++i)
        text += "s" + std::to_string(i) + ",h,u,rtp\r\n";
    StationCsvReport rep;
    auto st = parse(text, &rep);
    EXPECT_EQ(st.size(), size_t(kStationCsvMaxStations));
    EXPECT_EQ(rep.dropped_rows, 3);
}

TEST(StationCsv, ExportHeaderAndFieldForms)
{
    StationProfile s = typical_station();
    // 184 is 0xb8, and it has to be written with the prefix because the reader takes a bare "b8"
    // as 0.
    s.qos = 184;
    s.comp_codec = 2;
    s.encoder = 255;
    std::string out = export_one(s);
    std::string header = out.substr(0, out.find("\r\n"));
    EXPECT_EQ(header.rfind("profile,Server,User,Password,Mount,Description,Protocol,Encoder,Mode,", 0), 0u);
    EXPECT_NE(header.find(",Redial,Dialpad,"), std::string::npos);
    // 44 commas separate 45 columns. The same count works for the row only because no field of
    // this station contains a comma.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 44);
    std::string row = out.substr(header.size() + 2);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 44);
    EXPECT_NE(row.find(",0xb8,"), std::string::npos);
    // The empty field between the protocol and "stereo" is the encoder: 255 means not set and is
    // written as nothing.
    EXPECT_NE(row.find(",doruv,,stereo,128000,no,"), std::string::npos);
}

// Each station in the table stresses a different part of the writer, and every one must come back
// byte for byte. A new field in StationProfile that the CSV does not carry will fail here as soon
// as a station sets it to something other than its default.
TEST(StationCsv, ExportThenImportGivesTheSameStation)
{
    std::vector<StationProfile> table;
    table.push_back(typical_station());
    {
        StationProfile s = typical_station();
        s.qos = 184; // written as hex with its prefix
        s.comp_codec = 2; // "AAC", not "AAC-LC"
        s.comp_mode = 1; // "Mayah"
        s.encoder = 255; // not set stays not set
        s.req_codec = 23;
        s.req_channels = 2;
        table.push_back(s);
    }
    {
        // Text that needs quoting: commas, doubled quotes and line breaks inside fields. The empty
        // folder checks that nothing is filled in for it on the way back.
        StationProfile s = typical_station();
        set(s.server, "sip:studio@example.org;transport=tcp,backup");
        set(s.user, "\"quoted\" user");
        set(s.password, "pa,ss\"wo\r\nrd");
        set(s.mount, "/live,1");
        set(s.stun_server, "stun,x");
        set(s.name, "Name \"with\" quotes, and comma");
        set(s.description, "line\nbreak");
        set(s.folder, "");
        s.protocol = 0;
        s.qos = 46;
        s.comp_codec = 3;
        s.comp_mode = 3;
        s.frames = 3;
        s.video_width = 1920;
        s.video_height = 1080;
        s.video_bitrate = 2000;
        s.ptime = 20;
        s.pushtotalk = 2;
        s.locked = 1;
        s.opus_cbr = 1;
        s.clear_mode = 1;
        s.redial = 1;
        s.dialpad = 1;
        s.auto_record = 1;
        s.answer_mode = 0;
        table.push_back(s);
    }
    {
        StationProfile s = typical_station();
        s.protocol = 35; // multicast receiver: no encoding
        s.encoder = 33;
        s.global_rtp_udp = 1;
        // 100 is the value the reader resets to under global settings. Any other number would be
        // lost on import and fail the comparison.
        s.jitter = 100; // global settings: the station's network fields read back reset
        s.comp_bitrate = 0;
        s.mode = 6;
        s.qos = 64;
        table.push_back(s);
    }
    // The pointers are collected only once the table is complete, because a later push_back could
    // move the stations and leave them dangling.
    std::vector<const StationProfile*> ptrs;
    for (auto& s : table)
        ptrs.push_back(&s);
    std::string out;
    ASSERT_GT(livelib_station_csv_export(41, ptrs.data(), int(ptrs.size()), out), 0);
    StationCsvReport rep;
    auto back = parse(out, &rep);
    ASSERT_EQ(back.size(), table.size());
    // Line breaks inside quoted fields must not be taken for broken rows.
    EXPECT_EQ(rep.problem_rows, 0);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(std::memcmp(&back[i], &table[i], sizeof(StationProfile)), 0)
            << "station " << i << ": " << back[i].name << " / server " << back[i].server << " / user " << back[i].user
            << " / qos " << int(back[i].qos) << " / comp " << int(back[i].comp_codec) << " / enc "
            << int(back[i].encoder);
}

TEST(StationCsv, WriteFileIsPrivateAndReplaces)
{
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char dir[] = "/tmp/brenva-csv-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/book.csv";
    {
        // The unnamed stream is destroyed at the end of the statement, so the old content is
        // flushed and closed before the export replaces it.
        std::ofstream(path) << "old";
    }
    // Opened up to everyone on purpose: finding 0600 afterwards shows that the export sets the
    // mode itself and does not take it over from the old file.
    chmod(path.c_str(), 0644);
    StationProfile s = typical_station();
    const StationProfile* p = &s;
    ASSERT_EQ(station_csv_write_file(path.c_str(), &p, 1), 0);
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto back = parse(ss.str());
    ASSERT_EQ(back.size(), 1u);
    // The password is stored in the file as readable text, which is why the mode check above
    // matters.
    EXPECT_STREQ(back[0].password, "s3cret");
    // A missing directory is reported as -1 and is not created.
    EXPECT_EQ(station_csv_write_file((std::string(dir) + "/missing/x.csv").c_str(), &p, 1), -1);
    // The file goes first, as rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
