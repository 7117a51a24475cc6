// The store: selection by book and index and by name, what reaches the controller, editing,
// removal, the call history, last-used times and the subscription list.
#include "phonebooktest.h"

#include "engine/initlive.h"

#include <QDateTime>
#include <QLocale>

namespace
{

// Books are addressed by index throughout these tests: 0 is local, 1 is URI, 2 is History, and
// downloaded books start at 3. A file whose stations lie in several folders takes one index for
// each folder.
class Store : public StoreFixture
{
protected:
    // local.csv with stations L0..L(n-1); URI and History empty; one downloaded book per
    // extra file listed in the settings.
    void load(int localCount, const std::vector<std::pair<QString, std::vector<StationProfile>>>& extra = {})
    {
        std::vector<StationProfile> local;
        for (int i = 0; i < localCount; ++i)
            local.push_back(makeTestStation("L" + std::to_string(i), "10.0.0." + std::to_string(i) + ":5004"));
        writeBook("local.csv", csvOf(local));
        for (const auto& [file, stations] : extra) {
            writeBook(file, csvOf(stations));
            // The key holds the file name and the value its source. Both the file and this setting
            // must exist before the load below for the book to appear.
            settings->setValue("Phonebooks/" + file, "https://example.org/" + file);
        }
        store->LoadAllPhonebooks();
        // Forgets what the controller was handed during construction and loading, so that a test
        // counts only its own selections.
        lib.reset();
    }
};

} // namespace

TEST_F(Store, ConstructionMakesThePlaceholderCurrent)
{
    // No load has run yet, so all that the controller recorded comes from constructing the store.
    ASSERT_EQ(lib.profiles.size(), 1u);
    EXPECT_STREQ(lib.profiles[0].name, "...");
    EXPECT_STREQ(lib.profiles[0].server, "127.0.0.1:5042");
    EXPECT_EQ(lib.profiles[0].encoder, CODEC_G722);
    EXPECT_EQ(lib.profiles[0].locked, 1);
    EXPECT_EQ(lib.remote, std::vector<int> { -2 });
    EXPECT_EQ(store->bookCount(), 1);
    EXPECT_EQ(store->currentBook(), 0);
    EXPECT_TRUE(QDir(dir.filePath("Phonebooks")).exists());
    EXPECT_FALSE(QFile::exists(bookPath("local.csv"))) << "the placeholder is never written";
}

TEST_F(Store, SelectingByBookAndIndexHandsOneCopyToTheControllerAndTheWindows)
{
    load(3);
    int emitted = 0;
    // A start value that differs from kPresenceNone, so the check below passes only if the signal
    // really delivered a state.
    int presence = 99;
    QObject::connect(store.get(), &phonebookIO::NewProfile, [&](StationProfile* p, int state) {
        ++emitted;
        presence = state;
        EXPECT_EQ(p, &store->current());
    });
    store->NewSelection(0, 2);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(presence, kPresenceNone);
    ASSERT_EQ(lib.profiles.size(), 1u);
    EXPECT_STREQ(lib.profiles[0].name, "L2");
    EXPECT_EQ(lib.pointers[0], &store->current());
    EXPECT_NE(lib.pointers[0], store->book(0)->entry(2)) << "a copy, never the book entry";
    EXPECT_EQ(lib.remote, std::vector<int> { -2 });
    // The controller may write through the pointer it was given. That changes the current copy
    // only, and the book entry keeps its 64000, so a later save of the book is not affected.
    lib.pointers[0]->bitrate = 1;
    EXPECT_EQ(store->book(0)->entry(2)->bitrate, 64000);
    // The local book is remembered by file name, a downloaded one by its URL, and the station by
    // name rather than by index.
    EXPECT_EQ(settings->value("Stations/lastphonebook").toString(), "local.csv");
    EXPECT_EQ(settings->value("Stations/laststation").toString(), "L2");

    lib.reset();
    // NewSelection ignores a book that does not exist and hands nothing over. SelectStation below
    // instead corrects what it is given: index 99 among three stations becomes 0, and book -1 ends
    // at the local book.
    store->NewSelection(7, 0); // no such book
    EXPECT_TRUE(lib.profiles.empty());
    store->SelectStation(0, 99);
    EXPECT_EQ(store->currentIndex(), 0);
    EXPECT_STREQ(lib.profiles.back().name, "L0");
    store->SelectStation(-1, -1);
    EXPECT_EQ(store->currentBook(), 0);
}

TEST_F(Store, MulticastReceiverBecomesCurrentWithoutEncoding)
{
    load(1);
    StationProfile mc = makeTestStation("MC", "239.1.1.1:5004", CONN_MC_RCV);
    // Index -1 appends, so the station becomes entry 1 and is selected at once. Encoding is
    // switched off only in the current copy; the entry keeps its codec.
    store->AddOrReplaceStation(0, &mc, -1);
    EXPECT_EQ(store->current().encoder, CODEC_NO_ENCODING);
    EXPECT_EQ(lib.profiles.back().encoder, CODEC_NO_ENCODING);
    EXPECT_EQ(store->book(0)->entry(1)->encoder, CODEC_G722);
}

TEST_F(Store, SelectingByName)
{
    load(2,
        { { "a.csv", { makeTestStation("Shared"), makeTestStation("OnlyA") } },
            { "b.csv", { makeTestStation("Shared"), makeTestStation("L1") } } });
    // The three fixed books come first, then a.csv at 3 and b.csv at 4.
    ASSERT_EQ(store->bookCount(), 5);
    int emitted = 0;
    QObject::connect(store.get(), &phonebookIO::NewProfile, [&](StationProfile* p, int) {
        ++emitted;
        EXPECT_EQ(p, &store->current());
    });
    // The last book that holds the name wins, unless a book is given.
    EXPECT_EQ(store->selectProfilebyName("Shared"), 0);
    // The return value is the index within the book. "Shared" is at 0 in both files, so only
    // currentBook shows which of them was taken.
    EXPECT_EQ(store->currentBook(), 4);
    EXPECT_EQ(emitted, 1);
    ASSERT_EQ(lib.profiles.size(), 1u);
    EXPECT_EQ(lib.pointers[0], &store->current());
    EXPECT_STREQ(lib.profiles[0].name, "Shared");
    EXPECT_EQ(lib.remote, std::vector<int> { -2 });
    EXPECT_EQ(settings->value("Stations/lastphonebook").toString(), "https://example.org/b.csv");
    EXPECT_EQ(settings->value("Stations/laststation").toString(), "Shared");
    // "L1" is also in b.csv, which would win as the last book. Passing book 0 limits the search to
    // local.
    EXPECT_EQ(store->selectProfilebyName("L1", 0), 1);
    EXPECT_EQ(store->currentBook(), 0);
    lib.reset();
    emitted = 0;
    // An unknown name, a name held only by another book and a book out of range all give -1, and
    // the current selection stays untouched.
    EXPECT_EQ(store->selectProfilebyName("nobody"), -1);
    EXPECT_EQ(store->selectProfilebyName("OnlyA", 4), -1);
    EXPECT_EQ(store->selectProfilebyName("OnlyA", 42), -1);
    EXPECT_TRUE(lib.profiles.empty());
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(store->currentBook(), 0);

    // NewSelection(name): History first, then local, URI and the rest in order.
    store->NewSelection(QString("L1"));
    // Here local wins over b.csv, the reverse of selectProfilebyName, which would take the last
    // book.
    EXPECT_EQ(store->currentBook(), 0);
    initlive il {};
    // The same name with another server, so that the server shows whether the station came from
    // History or from local.
    StationProfile called = makeTestStation("L1", "10.9.9.9:5004");
    il.station = &called;
    il.connection_type = CONN_RTP;
    store->SetCallHistory(&il);
    store->NewSelection(QString("L1"));
    EXPECT_EQ(store->currentBook(), 2);
    EXPECT_STREQ(store->current().server, "10.9.9.9:5004");
    lib.reset();
    store->NewSelection(QString("nobody"));
    EXPECT_TRUE(lib.profiles.empty());
}

TEST_F(Store, LastSelectionComesBackAndFallsBackToTheFirstLocalStation)
{
    // Folder A holds the first X and folder B holds Y and the second X, which makes books 3 and 4.
    // The servers "1" and "3" tell the two X apart.
    std::vector<StationProfile> split { makeTestStation("X", "1", CONN_RTP, "A"),
        makeTestStation("Y", "2", CONN_RTP, "B"), makeTestStation("X", "3", CONN_RTP, "B") };
    load(2, { { "split.csv", split } });
    ASSERT_EQ(store->bookCount(), 5);
    // Selects the X in folder B. Only the source and the station name are stored, not the folder,
    // so reopening cannot tell the two books apart.
    store->selectProfilebyName("X", 4);
    EXPECT_EQ(store->currentBook(), 4);

    // Both folder books share the source: the first that has the name is taken.
    auto again = reopen();
    EXPECT_EQ(again->currentBook(), 3);
    EXPECT_STREQ(again->current().server, "1");
    // The book that holds the restored station is opened out in the list.
    EXPECT_TRUE(again->book(3)->expanded);

    // The stored source still matches a book, but no station there has this name, so the selection
    // falls back to book 0, entry 0.
    settings->setValue("Stations/laststation", "gone");
    auto third = reopen();
    EXPECT_EQ(third->currentBook(), 0);
    EXPECT_EQ(third->currentIndex(), 0);
}

TEST_F(Store, AddingAndReplacing)
{
    load(1, { { "big.csv", { makeTestStation("B0") } } });
    StationProfile s = makeTestStation("New");
    // A value AddLocalStation must not keep: it stores 255 instead, while AddOrReplaceStation
    // further down leaves the 1 as given.
    s.answer_mode = 1;
    int lists = 0;
    QObject::connect(store.get(), &phonebookIO::InitStationList, [&] { ++lists; });
    store->AddLocalStation(s, 0, -1);
    EXPECT_EQ(store->book(0)->count(), 2);
    EXPECT_EQ(store->book(0)->entry(1)->answer_mode, 255);
    EXPECT_EQ(store->currentIndex(), 1);
    EXPECT_EQ(lists, 1);
    // Adding also writes the book to disk without a separate save call.
    EXPECT_TRUE(readBook("local.csv").contains("New"));

    copy_bounded(s.name, "Replaced");
    // An index of an existing entry replaces it in place, so the new name is at 1 and becomes
    // current.
    store->AddOrReplaceStation(0, &s, 1);
    EXPECT_EQ(store->book(0)->entry(1)->answer_mode, 1);
    EXPECT_STREQ(store->current().name, "Replaced");
    EXPECT_TRUE(readBook("local.csv").contains("Replaced"));

    lib.reset();
    // bookCount() is one past the last valid book. Neither it nor -1 may change the selection.
    store->AddOrReplaceStation(store->bookCount(), &s, -1);
    store->AddOrReplaceStation(-1, &s, -1);
    EXPECT_TRUE(lib.profiles.empty());

    // A full book takes nothing more, and its last entry is selected.
    Phonebook* big = store->book(3);
    // Filling the book directly spares a save and a selection for each entry. All these copies are
    // named "Replaced", so the name "TooMany" would show if the last one were overwritten.
    while (big->count() < kPhonebookMaxEntries)
        big->AddEntry(&s);
    copy_bounded(s.name, "TooMany");
    store->AddOrReplaceStation(3, &s, -1);
    EXPECT_EQ(big->count(), kPhonebookMaxEntries);
    EXPECT_EQ(store->currentBook(), 3);
    EXPECT_EQ(store->currentIndex(), kPhonebookMaxEntries - 1);
    EXPECT_STREQ(store->current().name, "Replaced");
}

TEST_F(Store, RemovingStations)
{
    load(1);
    // Local must keep at least one station, so removing its only one does nothing.
    store->RemoveStation(0, 0);
    EXPECT_EQ(store->book(0)->count(), 1) << "the only local station stays";

    // Appends L1 to L6, so each station's number equals its index at first. L3 is the locked one.
    for (int i = 1; i < 7; ++i) {
        StationProfile s = makeTestStation("L" + std::to_string(i));
        s.locked = i == 3;
        store->AddOrReplaceStation(0, &s, -1);
    }
    store->RemoveStation(0, 3);
    EXPECT_EQ(store->book(0)->count(), 7) << "a Locked station stays";

    // Removing the current entry selects the one before it: from 5 the selection goes to 4, L4,
    // and not to L6, which slides into place 5.
    store->NewSelection(0, 5);
    store->RemoveStation(0, 5);
    EXPECT_EQ(store->currentIndex(), 4);
    EXPECT_STREQ(store->current().name, "L4");

    // L1 goes, so everything after it moves down by one. The current index must follow from 4 to 3
    // to stay on L4.
    store->RemoveStation(0, 1); // before the current one
    EXPECT_EQ(store->currentIndex(), 3);
    EXPECT_EQ(store->book(0)->StationName(store->currentIndex()), "L4");

    // The first entry has none before it, so the index stays 0 and now means L2, because L1 was
    // removed above.
    store->NewSelection(0, 0);
    store->RemoveStation(0, 0);
    EXPECT_EQ(store->currentIndex(), 0);
    EXPECT_STREQ(store->current().name, "L2");
    EXPECT_FALSE(readBook("local.csv").contains("L1"));
}

TEST_F(Store, RemovingBooks)
{
    std::vector<StationProfile> split { makeTestStation("X", "1", CONN_RTP, "A"),
        makeTestStation("Y", "2", CONN_RTP, "B") };
    load(1, { { "asplit.csv", split }, { "bother.csv", { makeTestStation("O") } } });
    // Three fixed books, two for the folders of asplit.csv at 3 and 4, and bother.csv at 5.
    ASSERT_EQ(store->bookCount(), 6);
    store->NewSelection(5, 0);
    // Removing one folder book removes its whole file and with it the book of the other folder.
    // Two books vanish below the current one, so its index goes from 5 to 3 and the station stays
    // "O".
    store->RemovePhonebook(3);
    EXPECT_EQ(store->bookCount(), 4);
    EXPECT_FALSE(QFile::exists(bookPath("asplit.csv")));
    EXPECT_EQ(store->currentBook(), 3);
    EXPECT_STREQ(store->current().name, "O");
    // This time the current book itself goes, and the selection falls back to the first local
    // station.
    store->RemovePhonebook(3);
    EXPECT_EQ(store->currentBook(), 0);
    EXPECT_STREQ(store->current().name, "L0");

    initlive il {};
    StationProfile called = makeTestStation("H");
    il.station = &called;
    il.connection_type = CONN_RTP;
    store->SetCallHistory(&il);
    // Makes the History entry current, so that emptying the book must also move the selection away
    // from it.
    store->NewSelection(2, 0);
    store->RemovePhonebook(2);
    EXPECT_EQ(store->bookCount(), 3) << "History is emptied, not removed";
    EXPECT_EQ(store->book(2)->count(), 0);
    EXPECT_EQ(store->currentBook(), 0);
    // The local book cannot be removed either, and it keeps its station.
    store->RemovePhonebook(0);
    EXPECT_EQ(store->book(0)->count(), 1);
}

TEST_F(Store, CallHistoryKeepsAHundredOldestOutAndReconnectsInPlace)
{
    load(1);
    initlive il {};
    StationProfile called;
    // il points at the variable, so each new value assigned to called is what the next
    // SetCallHistory sees.
    il.station = &called;
    il.connection_type = CONN_RTP;
    // One call more than History holds: C0 drops out, C1 moves to index 0 and C100 ends at 99.
    for (int i = 0; i < 101; ++i) {
        called = makeTestStation("C" + std::to_string(i));
        store->SetCallHistory(&il);
    }
    Phonebook* history = store->book(2);
    ASSERT_EQ(history->count(), kHistoryMaxEntries);
    EXPECT_EQ(history->StationName(0), "C1");
    EXPECT_EQ(history->StationName(99), "C100");
    EXPECT_FALSE(history->lastUsedText(99).isEmpty());
    EXPECT_EQ(settings->value("LastUsed/C100").toString(), history->lastUsedText(99));

    // C50 sits at 49 since C0 left. A repeated name updates its entry there with the new server
    // and does not move to the end.
    called = makeTestStation("C50", "changed:1");
    store->SetCallHistory(&il);
    EXPECT_EQ(history->count(), kHistoryMaxEntries);
    EXPECT_EQ(history->IndexOfName("C50"), 49);
    EXPECT_STREQ(history->entry(49)->server, "changed:1");
    EXPECT_FALSE(history->lastUsedText(49).isEmpty());

    // A second store on the same folder and settings sees the same list, so the history was saved
    // and not only held in memory.
    auto again = reopen();
    EXPECT_EQ(again->book(2)->count(), kHistoryMaxEntries);
    EXPECT_EQ(again->book(2)->StationName(0), "C1");

    // Neither a missing call nor a call without a station may add an entry.
    store->SetCallHistory(nullptr);
    il.station = nullptr;
    store->SetCallHistory(&il);
    EXPECT_EQ(history->count(), kHistoryMaxEntries);
}

TEST_F(Store, SipCallHistoryFindsTheStationByItsPeerAndTakesTheRunningFormat)
{
    load(1, { { "sip.csv", { makeTestStation("Bob", "Bob@sip.example", CONN_SIP) } } });
    initlive il {};
    // Neither this name nor this server matches the book, so a "Bob" in History can only have been
    // found through the peer.
    StationProfile dialled = makeTestStation("Dialled", "whatever", CONN_SIP);
    il.station = &dialled;
    il.connection_type = CONN_SIP;
    il.codec = CODEC_AAC_LC;
    il.channels = 2;
    il.sample_rate = 32000;
    il.bitrate = 96000;
    // Two values share this field: 80 in the low 16 bits and 40 above them, 2621520 in all.
    // History must take both halves.
    il.jitter = 80 | (40u << 16);

    // A peer that matches no station leaves no History entry, even though il carries a station.
    lib.peer = "nobody@else";
    store->SetCallHistory(&il);
    EXPECT_EQ(store->book(2)->count(), 0);

    lib.peer = "bob@pbx.example";
    store->SetCallHistory(&il);
    ASSERT_EQ(store->book(2)->count(), 1);
    const StationProfile* h = store->book(2)->entry(0);
    EXPECT_STREQ(h->name, "Bob");
    EXPECT_EQ(h->encoder, CODEC_AAC_LC);
    // The channel count of the call is stored in the mode field.
    EXPECT_EQ(h->mode, 2);
    EXPECT_EQ(h->sample_rate, 32000);
    EXPECT_EQ(h->bitrate, 96000);
    EXPECT_EQ(h->jitter, 80u | (40u << 16));
    EXPECT_EQ(store->book(3)->entry(0)->encoder, CODEC_G722) << "the book entry keeps its own format";

    // The same peer again updates the one entry with the format now running instead of adding a
    // second.
    il.bitrate = 48000;
    store->SetCallHistory(&il);
    EXPECT_EQ(store->book(2)->count(), 1);
    EXPECT_EQ(store->book(2)->entry(0)->bitrate, 48000);

    // An RTP stream that the far end started also goes by the peer.
    lib.streamFlags = true;
    // The station in il is still "Dialled", so a count of 1 below shows that it was not recorded
    // under that name.
    il.connection_type = CONN_RTP;
    il.bitrate = 24000;
    store->SetCallHistory(&il);
    EXPECT_EQ(store->book(2)->count(), 1);
    EXPECT_EQ(store->book(2)->entry(0)->bitrate, 24000);
}

TEST_F(Store, LastUsedTimesAreStoredLoadedAndPruned)
{
    // L1 is in two books, at index 1 in local and at index 0 in dl.csv (book 3), because times are
    // kept by station name.
    load(2, { { "dl.csv", { makeTestStation("L1") } } });
    QString announced;
    QObject::connect(store.get(), &phonebookIO::UpdateLastUsed, [&](QString& t) { announced = t; });
    store->NewSelection(0, 1);
    // Stamps the current station, which is why one is selected first. The same text goes to the
    // signal, the book entry and the settings.
    store->updateLastUsed();
    EXPECT_FALSE(announced.isEmpty());
    EXPECT_EQ(store->book(0)->lastUsedText(1), announced);
    EXPECT_EQ(settings->value("LastUsed/L1").toString(), announced);

    // Loading drops stored times whose name is in no book, from both groups. L0 is in local, so
    // its LastAccessEn value must survive although it has no last-used time.
    settings->setValue("LastUsed/gone", announced);
    settings->setValue("LastAccessEn/gone", "x");
    settings->setValue("LastAccessEn/L0", "x");
    auto again = reopen();
    EXPECT_EQ(again->book(0)->lastUsedText(1), announced);
    EXPECT_EQ(again->book(3)->lastUsedText(0), announced) << "every book's entry of that name";
    EXPECT_TRUE(again->book(0)->lastUsedText(0).isEmpty());
    EXPECT_FALSE(settings->contains("LastUsed/gone"));
    EXPECT_FALSE(settings->contains("LastAccessEn/gone"));
    EXPECT_TRUE(settings->contains("LastAccessEn/L0"));
}

TEST_F(Store, SubscriptionListKeepsTheMostRecentlyUsed)
{
    load(1);
    // Only stations in this domain can be watched, which rules out u6 below.
    lib.sipUser = "sip.example";
    initlive il {};
    StationProfile called;
    il.station = &called;
    il.connection_type = CONN_RTP;
    // The forms a name can take: with the domain, without one, and with a port. In the result "u2"
    // has gained its domain and "u3" has lost ":5060".
    const char* servers[] = { "u0@sip.example", "u1@sip.example", "u2", "u3@sip.example:5060", "u4@sip.example",
        "autoanswer@sip.example", "u6@elsewhere.example" };
    for (int i = 0; i < 7; ++i) {
        called = makeTestStation("S" + std::to_string(i), servers[i], CONN_SIP);
        if (i == 2)
            copy_bounded(called.user, "me@sip.example");
        store->SetCallHistory(&il);
    }
    // Five watched names, last used in the order 4, 0, 2, 1, 3 (years in the 1990s, as a
    // two-digit short format reads them).
    const QLocale locale = QLocale::system();
    // Indexed by station: S0 gets 2 January, S1 the 4th, S2 the 3rd, S3 the 5th and S4 the 1st.
    const int order[] = { 1, 3, 2, 4, 0 };
    for (int i = 0; i < 7; ++i) {
        // The last two stations get 6 January, later than all others, so they would head the most
        // recent names if they were not filtered out.
        const int slot = i < 5 ? order[i] : 5;
        store->book(2)->SetLastUsed(
            locale.toString(QDateTime(QDate(1990, 1, 1 + slot), QTime(12, 0)), QLocale::ShortFormat), i);
    }
    // Zero means no limit. The names come out oldest first.
    store->presenceMax = 0;
    QStringList all;
    store->CollectSubscriptionNames(&all);
    EXPECT_EQ(
        all, QStringList({ "u4@sip.example", "u0@sip.example", "u2@sip.example", "u1@sip.example", "u3@sip.example" }));
    EXPECT_EQ(store->book(2)->presenceState(0), kPresenceWatched);
    EXPECT_EQ(store->book(2)->presenceState(5), kPresenceNone) << "autoanswer is never watched";
    EXPECT_EQ(store->book(2)->presenceState(6), kPresenceNone) << "another domain";

    // With a limit the oldest names are dropped and the order stays: only the stations of 4 and 5
    // January remain.
    store->presenceMax = 2;
    QStringList two;
    store->CollectSubscriptionNames(&two);
    EXPECT_EQ(two, QStringList({ "u1@sip.example", "u3@sip.example" }));

    // The current station counts as used now.
    store->NewSelection(2, 4);
    QStringList withCurrent;
    store->CollectSubscriptionNames(&withCurrent);
    EXPECT_EQ(withCurrent, QStringList({ "u3@sip.example", "u4@sip.example" }));

    // Without a SIP user there is nothing to subscribe to, and the list passed in must be cleared,
    // not just left as it was.
    lib.sipUser.clear();
    QStringList none { "stale" };
    store->CollectSubscriptionNames(&none);
    EXPECT_TRUE(none.isEmpty());
}
