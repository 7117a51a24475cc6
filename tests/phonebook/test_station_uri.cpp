// Station URIs: the grammar as a table, and what the store does with one (URI book, selection,
// the confirmation asked every time, secrets kept out of the log).
#include "phonebooktest.h"

#include "phonebook/stationuri.h"

#include <QSignalSpy>

#include <optional>

namespace
{

struct Row {
    const char* uri;
    bool ok;
    const char* name = "";
    const char* server = "";
    int protocol = CONN_RTP;
    int encoder = CODEC_AAC_HE;
    int bitrate = 32000;
    int mode = 1;
    int rate = 48000;
    uint32_t jitter = 100;
    const char* user = "";
    const char* password = "";
    bool connect = false;
    const char* seed = "";
};

// Host names of 199 and 200 bytes made of labels a URL parser accepts.
const std::string kShortHost
    = std::string(49, 'h') + "." + std::string(49, 'h') + "." + std::string(49, 'h') + "." + std::string(49, 'h');
const std::string kLongHost = "h" + kShortHost;

const Row kRows[] = {
    // Scheme forms: one ':' and no slashes, ":/", "://", capitals, both schemes.
    { "qira:10.1.2.3:5004", true, "10.1.2.3:5004", "10.1.2.3:5004" },
    { "qira:/10.1.2.3:5004", true, "10.1.2.3:5004", "10.1.2.3:5004" },
    { "QIRA://studio.example:5010", true, "studio.example:5010", "studio.example:5010" },
    { "qirast://studio.example", true, "studio.example", "studio.example" },
    { "QiRaSt:studio.example:9", true, "studio.example:9", "studio.example:9" },
    // Not station URIs, or no server.
    { "qiraX://studio.example", false },
    { "http://studio.example/?Host=x", false },
    { "qira", false },
    { "qira:", false },
    { "qira://", false },
    { "qira://?Name=x", false },
    // A bare port is a listening station, as in the default book.
    { "qira://:5004", true, ":5004", ":5004" },
    // "Host" replaces host and port; an empty value is absent.
    { "qira://a.example:1?Host=b.example:2", true, "b.example:2", "b.example:2" },
    { "qira://a.example:1?Host=", true, "a.example:1", "a.example:1" },
    { "qira://?Host=only.example", true, "only.example", "only.example" },
    // SIP kinds: G722, user gets the host (without port); Username/Password replace plainly.
    { "qirast://alice:pw@sip.example:5060?Protocol=34", true, "sip.example:5060", "sip.example:5060", 34, CODEC_G722,
        32000, 1, 48000, 100, "alice@sip.example", "pw" },
    { "qira://alice:pw@sip.example?Protocol=39&Username=bob&Password=s%26cret", true, "sip.example", "sip.example", 39,
        CODEC_G722, 32000, 1, 48000, 100, "bob", "s&cret" },
    { "qira://alice@host.example?Protocol=32", true, "host.example", "host.example", 32, CODEC_AAC_HE, 32000, 1, 48000,
        100, "alice" },
    // Channels, rate, codec by name in any case or by number, bit rate, jitter word.
    { "qira://h?Channels=2&Samplerate=44100", true, "h", "h", 32, CODEC_AAC_HE, 32000, 2, 44100 },
    { "qira://h?Channels=3&Samplerate=32000", true, "h", "h", 32, CODEC_AAC_HE, 32000, 1, 48000 },
    { "qira://h?Codec=g722&Bitrate=64000", true, "h", "h", 32, CODEC_G722, 64000 },
    { "qira://h?Codec=17", true, "h", "h", 32, 17 },
    { "qira://h?Codec=nonsense", true, "h", "h", 32, 0 },
    { "qira://h?Jitterbuffer=6553700", true, "h", "h", 32, CODEC_AAC_HE, 32000, 1, 48000, 6553700 },
    { "qira://h?Bitrate=lots", true, "h", "h", 32, CODEC_AAC_HE, 0 },
    { "qira://h?Protocol=x", true, "h", "h", 0 },
    // Keys are case-sensitive, but both connect spellings count; only "1" asks.
    { "qira://h?connect=1", true, "h", "h", 32, CODEC_AAC_HE, 32000, 1, 48000, 100, "", "", true },
    { "qira://h?Connect=1", true, "h", "h", 32, CODEC_AAC_HE, 32000, 1, 48000, 100, "", "", true },
    { "qira://h?Connect=yes", true, "h", "h" },
    { "qira://h?CODEC=g722", true, "h", "h" },
    // Name and Seed, percent-decoded; a path is ignored.
    { "qira://h/some/path?Name=Studio%20Zw%C3%B6lf&Seed=abc", true, "Studio Zwölf", "h", 32, CODEC_AAC_HE, 32000, 1,
        48000, 100, "", "", false, "abc" },
    // IPv6 hosts keep their brackets so that the port stays readable.
    { "qira://[2001:db8::1]:5004", true, "[2001:db8::1]:5004", "[2001:db8::1]:5004" },
    { "qira://[::1]", true, "[::1]", "[::1]" },
};

std::string rowName(const Row& r)
{
    return r.uri;
}

} // namespace

TEST(StationUriGrammar, Table)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(rowName(r));
        const std::optional<StationUri> p = parseStationUri(QString::fromUtf8(r.uri));
        ASSERT_EQ(p.has_value(), r.ok);
        if (!p)
            continue;
        const StationProfile& s = p->station;
        EXPECT_STREQ(s.name, r.name);
        EXPECT_STREQ(s.server, r.server);
        EXPECT_EQ(s.protocol, r.protocol);
        EXPECT_EQ(s.encoder, r.encoder);
        EXPECT_EQ(s.bitrate, r.bitrate);
        EXPECT_EQ(s.mode, r.mode);
        EXPECT_EQ(s.sample_rate, r.rate);
        EXPECT_EQ(s.jitter, r.jitter);
        EXPECT_STREQ(s.user, r.user);
        EXPECT_STREQ(s.password, r.password);
        EXPECT_STREQ(s.secure_seed, r.seed);
        EXPECT_EQ(p->connect, r.connect);
        EXPECT_EQ(s.answer_mode, 255);
        EXPECT_EQ(s.locked, 0);
    }
}

TEST(StationUriGrammar, OverlongTextsLeaveTheirFieldsEmpty)
{
    // A host of 200 bytes or more names no server; 199 is still taken.
    EXPECT_FALSE(parseStationUri(QString::fromStdString("qira://" + kLongHost)));
    auto shorter = parseStationUri(QString::fromStdString("qira://" + kShortHost));
    ASSERT_TRUE(shorter);
    EXPECT_EQ(std::string(shorter->station.server), kShortHost);
    // ... but a "Host" value can stand in for it.
    auto hosted = parseStationUri(QString::fromStdString("qira://" + kLongHost + "?Host=ok.example"));
    ASSERT_TRUE(hosted);
    EXPECT_STREQ(hosted->station.server, "ok.example");

    const QString big = QString(256, QLatin1Char('x'));
    auto p = parseStationUri("qira://h?Name=" + big + "&Password=" + big + "&Seed=" + big + "&Username=" + big);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->station.name, "h"); // a name that cannot be stored leaves the server's
    EXPECT_STREQ(p->station.password, "");
    EXPECT_STREQ(p->station.secure_seed, "");
    EXPECT_STREQ(p->station.user, "");

    // A SIP user whose address would not fit keeps the bare name, never runs past the field.
    const QString user = QString(250, QLatin1Char('u'));
    auto sip = parseStationUri("qira://" + user + "@sip.example?Protocol=34");
    ASSERT_TRUE(sip);
    EXPECT_EQ(QString::fromUtf8(sip->station.user), user);
}

TEST(StationUriGrammar, HostileValuesStayInsideTheirFields)
{
    // Zero bytes, line breaks, quotes and commas: the field keeps or drops them, never more.
    for (const char* uri : { "qira://h?Name=a%00b", "qira://h?Name=a%0D%0Ab,c%22d", "qira://h?Host=%00",
             "qira://%E2%80%AE@h?Password=%FF%FE", "qira://h?Jitterbuffer=-1&Bitrate=99999999999999" }) {
        SCOPED_TRACE(uri);
        auto p = parseStationUri(QString::fromUtf8(uri));
        if (!p)
            continue;
        EXPECT_LT(strnlen(p->station.name, sizeof p->station.name), sizeof p->station.name);
        EXPECT_LT(strnlen(p->station.server, sizeof p->station.server), sizeof p->station.server);
    }
    auto zero = parseStationUri("qira://h?Name=a%00b");
    ASSERT_TRUE(zero);
    EXPECT_STREQ(zero->station.name, "h");
}

TEST(StationUriGrammar, LogFormHidesCredentials)
{
    const QString shown = stationUriForLog("qirast://alice:topsecret@h.example:5060?Password=pw2&Seed=seed3&Name=N");
    EXPECT_FALSE(shown.contains("topsecret"));
    EXPECT_FALSE(shown.contains("alice"));
    EXPECT_FALSE(shown.contains("pw2"));
    EXPECT_FALSE(shown.contains("seed3"));
    EXPECT_TRUE(shown.contains("h.example:5060"));
    EXPECT_TRUE(shown.contains("Name=N"));
}

namespace
{

class UriStore : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        writeBook("local.csv", csvOf({ makeTestStation("L0") }));
        store->LoadAllPhonebooks();
        lib.reset();
    }
};

} // namespace

TEST_F(UriStore, StoresSelectsAndAlwaysAsks)
{
    QSignalSpy ask(store.get(), &phonebookIO::AskToCall);
    EXPECT_FALSE(store->AddStationFromURI("qira:10.1.2.3:5004"));
    ASSERT_EQ(ask.count(), 1);
    EXPECT_EQ(ask[0][0].toString(), "10.1.2.3:5004");
    EXPECT_EQ(ask[0][1].toString(), "");
    EXPECT_EQ(store->currentBook(), kUriBook);
    EXPECT_STREQ(store->current().server, "10.1.2.3:5004");
    ASSERT_FALSE(lib.profiles.empty());
    EXPECT_STREQ(lib.profiles.back().name, "10.1.2.3:5004");
    EXPECT_EQ(settings->value("Stations/lastphonebook").toString(), "URI.csv");

    // Asking to connect returns true, and still only asks: nothing connects from a link.
    EXPECT_TRUE(store->AddStationFromURI("qira://10.1.2.3:5004?Connect=1&Bitrate=64000"));
    EXPECT_EQ(ask.count(), 2);
    // The same name is replaced in place, never doubled.
    EXPECT_EQ(store->book(kUriBook)->count(), 1);
    EXPECT_EQ(store->current().bitrate, 64000);

    // Stations waiting for a call offer "Connect".
    store->AddStationFromURI("qira://waitforcall");
    EXPECT_EQ(ask.last()[1].toString(), "Connect");
    store->AddStationFromURI("qira://x?Host=AutoAnswer");
    EXPECT_EQ(ask.last()[1].toString(), "Connect");

    // Kept over a restart.
    auto again = reopen();
    EXPECT_EQ(again->book(kUriBook)->count(), 3);
}

TEST_F(UriStore, RefusedTextsChangeNothing)
{
    QSignalSpy ask(store.get(), &phonebookIO::AskToCall);
    const QByteArray before = readBook("URI.csv");
    for (const char* t : { "http://x/a.csv", "qira://", "qiraz://h", "", "csv" })
        EXPECT_FALSE(store->AddStationFromURI(QString::fromUtf8(t)));
    EXPECT_EQ(ask.count(), 0);
    EXPECT_EQ(readBook("URI.csv"), before);
    EXPECT_EQ(store->currentBook(), kLocalBook);
}

TEST_F(UriStore, NameWithLineBreaksStaysOneStation)
{
    store->AddStationFromURI("qira://h?Name=a%0D%0AL9,x%22&Password=p%2Cq");
    auto again = reopen();
    ASSERT_EQ(again->book(kUriBook)->count(), 1);
    EXPECT_EQ(again->book(kLocalBook)->count(), 1);
    EXPECT_STREQ(again->book(kUriBook)->entry(0)->password, "p,q");
}

// A link named like a station of any book that it does not call goes into the URI book under
// another name: neither the local station nor the URI book's name passes to it. A link to the
// same place keeps the name.
TEST_F(UriStore, NameOfAStationInAnyBookIsNotTaken)
{
    struct Case {
        const char* link;
        const char* stored;
    } cases[] = {
        { "qira://evil.example:5004?Name=L0", "L0 (evil.example:5004)" },
        { "qira://evil2.example:5004?Name=L0", "L0 (evil2.example:5004)" },
        { "qira://evil.example:5004?Name=L0&Protocol=34", "L0 (evil.example:5004) 2" },
        { "qira://10.0.0.1:5004?Name=L0", "L0" },
    };
    QSignalSpy ask(store.get(), &phonebookIO::AskToCall);
    for (const Case& c : cases) {
        store->AddStationFromURI(QString::fromUtf8(c.link));
        EXPECT_EQ(ask.last()[0].toString(), c.stored) << c.link;
        EXPECT_EQ(store->currentBook(), kUriBook) << c.link;
        EXPECT_STREQ(store->current().name, c.stored) << c.link;
    }
    EXPECT_EQ(store->book(kUriBook)->count(), int(std::size(cases)));
    ASSERT_EQ(store->book(kLocalBook)->count(), 1);
    EXPECT_STREQ(store->book(kLocalBook)->entry(0)->server, "10.0.0.1:5004");
}

// Names that only look like a local station's (another case, a zero-width space, a no-break or
// em space, a soft hyphen, full-width letters, a byte order mark, a filler or a blank that shows
// as a space, letters of a script mixed in that pass for ours, a direction control that shows the
// text in another order) are the same name: the link's station goes beside it. Another name
// stays as it is.
TEST_F(UriStore, NameThatOnlyLooksTheSameIsNotTaken)
{
    const struct {
        const char* name; // percent-encoded, as in the link
        bool apart;
    } cases[] = {
        { "l0", true }, { "L%E2%80%8B0", true }, { "L%C2%AD0", true }, { "%EF%BC%AC%EF%BC%90", true },
        { "L0%EF%BB%BF", true }, { "L%E2%81%A00", true }, { "Studio%C2%A0A", true },
        { "STUDIO%E2%80%83%E2%80%83a", true }, { "Studi%D0%BE %D0%90", true }, // Cyrillic o and A
        { "Studio%E3%85%A4A", true }, // Hangul filler
        { "Studio%EF%BE%A0A", true }, // half-width Hangul filler
        { "Studio%E1%85%9FA", true }, // Hangul lead filler
        { "Studio%E2%A0%80A", true }, // Braille blank
        { "Studio%09A", true }, // a tab
        { "Studio %E1%8E%AA", true }, // Cherokee A
        { "Studio%E1%8E%AA", true }, { "%E1%8F%9Atudio A", true }, // Cherokee S
        { "%E2%80%AEA oidutS", true }, // right-to-left override: shows as "Studio A"
        { "%E2%80%AEA oidutS%E2%80%AC", true }, { "%E2%80%8FStudio A", true }, // right-to-left mark
        { "%E2%81%A7A oidutS%E2%81%A9", true }, // right-to-left isolate
        { "Studio A%D8%9C", true }, // Arabic letter mark
        // Whatever the books hold: letters that pass for ours, digits of two systems.
        { "Studi%D0%BE B", true }, { "Studio 1%E0%A7%A8", true }, { "L00", false }, { "StudioA", false },
        { "Studio B", false }, { "Studio %E6%9D%B1%E4%BA%AC", false }, // Latin with Han: as names are written
        { "%D0%A1%D1%82%D1%83%D0%B4%D0%B8%D1%8F 2", false }, // all Cyrillic
    };
    const StationProfile studio = makeTestStation("Studio A", "10.0.0.2:5004");
    store->AddOrReplaceStation(kLocalBook, &studio, -1);
    QSignalSpy ask(store.get(), &phonebookIO::AskToCall);
    int n = 0;
    for (const auto& c : cases) {
        const QString host = QStringLiteral("evil%1.example:5004").arg(++n);
        store->AddStationFromURI(QStringLiteral("qira://%1?Name=%2").arg(host, QLatin1String(c.name)));
        const QString stored = ask.last()[0].toString();
        EXPECT_EQ(stored.endsWith(" (" + host + ")"), c.apart) << c.name << " stored as " << stored.toStdString();
        // Each name against the local station alone.
        for (int i = store->book(kUriBook)->count(); i > 0; --i)
            store->RemoveStation(kUriBook, 0);
        ASSERT_EQ(store->book(kUriBook)->count(), 0);
    }
    EXPECT_EQ(store->book(kLocalBook)->count(), 2);
}

TEST(StationUriStore, BeforeTheBooksAreLoadedNothingIsStored)
{
    QTemporaryDir dir;
    setKeyStoreFile(dir.filePath("key/installation.key"));
    QSettings settings(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
    phonebookIO store(&settings, nullptr);
    QSignalSpy ask(&store, &phonebookIO::AskToCall);
    EXPECT_FALSE(store.AddStationFromURI("qira://h?Connect=1"));
    EXPECT_EQ(ask.count(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("Phonebooks/URI.csv")));
    setKeyStoreFile(QString());
}
