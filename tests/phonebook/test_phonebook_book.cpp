// One book: labels, the entry table and its per-entry state, look-ups and presence matching.
#include "phonebooktest.h"

#include "phonebook/phonebook.h"

#include <QDateTime>
#include <QLocale>

// The label comes from the given text, or from the file name when that is empty, and loses
// everything from its last dot on: "a.b.csv" gives "a.b" and "Studio 2.0" gives "Studio 2". The
// test for "known" follows the cut, so "known.x" counts too.
TEST(PhonebookLabel, CutAtTheLastDotAndKnownHides)
{
    struct Case {
        const char* file;
        const char* label;
        const char* expected;
        bool known;
    } cases[] = {
        { "a.b.csv", "", "a.b", false },
        { "local.csv", "", "local", false },
        { "studio.csv", "Studio 2.0", "Studio 2", false },
        { "studio.csv", "known", "known", true },
        { "studio.csv", "known.x", "known", true },
        { "noext", "", "noext", false },
    };
    for (const Case& c : cases) {
        Phonebook b(c.file, "src", c.label);
        EXPECT_EQ(b.label, QString(c.expected)) << c.file << " " << c.label;
        EXPECT_EQ(b.known, c.known) << c.file << " " << c.label;
        EXPECT_EQ(b.file, QString(c.file));
        EXPECT_FALSE(b.expanded);
    }
}

TEST(PhonebookEntries, AddAdjustsAnswerModeAndZiveFramesReplaceKeepsThem)
{
    Phonebook b("x.csv", "x.csv", "");
    StationProfile s = makeTestStation("A");
    s.answer_mode = 3;
    s.frames = 4;
    ASSERT_EQ(b.AddEntry(&s), 0);
    // Adding turns the answer mode 3 into 255 and, for ZIVE, the frames 4 into 0. Replacing stores
    // both values as given, which the second half checks with 2 and 2.
    EXPECT_EQ(b.entry(0)->answer_mode, 255);
    EXPECT_EQ(b.entry(0)->frames, 4);
    s.encoder = CODEC_ZIVE;
    ASSERT_EQ(b.AddEntry(&s), 1);
    EXPECT_EQ(b.entry(1)->frames, 0);

    // Both states are set first, so that the checks after ReplaceEntry show them being reset with
    // the new station.
    b.SetLastUsed(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat), 1);
    b.setPresenceState(1, 3);
    StationProfile r = makeTestStation("B");
    r.answer_mode = 2;
    r.encoder = CODEC_ZIVE;
    r.frames = 2;
    b.ReplaceEntry(1, &r);
    EXPECT_EQ(b.StationName(1), "B");
    EXPECT_EQ(b.entry(1)->answer_mode, 2);
    EXPECT_EQ(b.entry(1)->frames, 2);
    EXPECT_TRUE(b.lastUsedText(1).isEmpty());
    EXPECT_EQ(b.lastUsedMs(1), 0);
    EXPECT_EQ(b.presenceState(1), kPresenceNone);
}

TEST(PhonebookEntries, FullBookRefusesAndRemovalMovesEveryColumn)
{
    Phonebook b("x.csv", "x.csv", "");
    StationProfile s = makeTestStation("S");
    for (int i = 0; i < kPhonebookMaxEntries; ++i) {
        copy_bounded(s.name, ("S" + std::to_string(i)).c_str());
        // Each add returns the index of the new entry; a full book gives -1 and keeps its count.
        ASSERT_EQ(b.AddEntry(&s), i);
    }
    EXPECT_EQ(b.AddEntry(&s), -1);
    EXPECT_EQ(b.count(), kPhonebookMaxEntries);

    const QString t = QLocale::system().toString(QDateTime(QDate(1995, 3, 4), QTime(5, 6)), QLocale::ShortFormat);
    b.SetLastUsed(t, 2);
    b.setPresenceState(2, 1);
    // The old entry 2 moves to index 1 and must bring its time and presence along. A column left
    // behind would show the state of S2 beside S3, which now stands at index 2.
    b.RemoveEntry(1);
    EXPECT_EQ(b.StationName(1), "S2");
    EXPECT_EQ(b.lastUsedText(1), t);
    EXPECT_NE(b.lastUsedMs(1), 0);
    EXPECT_EQ(b.presenceState(1), 1);
    EXPECT_EQ(b.presenceState(2), kPresenceNone);
    EXPECT_EQ(b.count(), kPhonebookMaxEntries - 1);
    b.Clear();
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.entry(0), nullptr);
    EXPECT_EQ(b.StationName(0), QString());
    // An entry that does not exist is not equal to an empty name, although its StationName() reads
    // as empty.
    EXPECT_FALSE(b.NameEquals(0, ""));
}

TEST(PhonebookLookup, NamesExactServersIgnoringCase)
{
    Phonebook b("x.csv", "x.csv", "");
    EXPECT_EQ(b.IndexOfServer(""), -1);
    for (auto [n, srv] :
        { std::pair { "Studio", "Studio.Example:5004" }, { "studio", "alice@SIP.example" }, { "Studio", "other" } }) {
        StationProfile s = makeTestStation(n, srv);
        b.AddEntry(&s);
    }
    EXPECT_EQ(b.IndexOfName("Studio"), 0);
    EXPECT_EQ(b.IndexOfName("studio"), 1);
    EXPECT_EQ(b.IndexOfName("Stud"), -1);
    // Servers match on a part of their text, and an empty text is part of every server, so the
    // first entry is found. In the empty book above there was none to find, hence -1.
    EXPECT_EQ(b.IndexOfServer(""), 0);
    EXPECT_EQ(b.IndexOfServer("sip.EXAMPLE"), 1);
    EXPECT_EQ(b.IndexOfServer("studio.example"), 0);
    EXPECT_EQ(b.IndexOfServer("nowhere"), -1);
    EXPECT_TRUE(b.NameEquals(1, "studio"));
}

TEST(PhonebookLastUsed, TwoDigitYearsReadAsNineteenHundredsAndKeepTheirOrder)
{
    const QLocale locale = QLocale::system();
    Phonebook b("x.csv", "x.csv", "");
    StationProfile s = makeTestStation("A");
    b.AddEntry(&s);
    b.AddEntry(&s);
    // Where the locale's short format has a two-digit year, these read back as 1923 and 1924. Both
    // land in the same century, so their order holds, and either reading lies before the present.
    const QDateTime early(QDate(2023, 5, 1), QTime(8, 30));
    const QDateTime late(QDate(2024, 1, 2), QTime(9, 15));
    b.SetLastUsed(locale.toString(early, QLocale::ShortFormat), 0);
    b.SetLastUsed(locale.toString(late, QLocale::ShortFormat), 1);
    ASSERT_NE(b.lastUsedMs(0), 0);
    EXPECT_LT(b.lastUsedMs(0), b.lastUsedMs(1));
    EXPECT_LT(b.lastUsedMs(1), QDateTime::currentMSecsSinceEpoch());
    // Locales that write four digits keep the real year, so the check for the 1900s applies only
    // to the others.
    if (!locale.dateTimeFormat(QLocale::ShortFormat).contains("yyyy")) {
        const int year = QDateTime::fromMSecsSinceEpoch(b.lastUsedMs(1)).date().year();
        EXPECT_GE(year, 1900);
        EXPECT_LE(year, 1999);
    }
    b.SetLastUsed(QString(), 1);
    EXPECT_EQ(b.lastUsedMs(1), 0);
}

TEST(PhonebookPresence, MatchesSipEntriesByAddressWithDomain)
{
    Phonebook b("x.csv", "x.csv", "");
    struct Row {
        const char* server;
        int protocol;
        bool matches;
    } rows[] = {
        { "bob", CONN_SIP, true }, // domain added
        { "bob@sip.example", CONN_SIP, true }, { "bob@sip.example:5060", CONN_AVSIP, true }, // port cut
        { "bob", CONN_RTP, false }, // not SIP
        { "Bob@sip.example", CONN_SC_SIP, false }, // case counts
        { ":bob@sip.example", CONN_SIP, false }, // a colon at 0 is not cut
    };
    for (const Row& r : rows) {
        StationProfile s = makeTestStation("S", r.server, r.protocol);
        b.AddEntry(&s);
    }
    const QList<int> hits = b.MatchPresence("bob@sip.example", "sip.example", 4);
    QList<int> expected;
    for (int i = 0; i < int(std::size(rows)); ++i) {
        // Entries were added in table order, so a row's index is also its index in the book.
        EXPECT_EQ(b.presenceState(i), rows[i].matches ? 4 : kPresenceNone) << rows[i].server;
        if (rows[i].matches)
            expected.append(i);
    }
    EXPECT_EQ(hits, expected);
}
