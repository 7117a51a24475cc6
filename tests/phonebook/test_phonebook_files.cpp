// Book files: the first start, plain and enciphered round trips, the Folder split, Locked
// defaults, the settings list of downloaded books, damaged and hostile files, failed writes
// and the limits on books and stations.
#include "phonebooktest.h"

#include "engine/initlive.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookfile.h"

#include <QDirIterator>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

class Files : public StoreFixture
{
protected:
    mode_t modeOf(const QString& file) const
    {
        struct stat st {
        };
        ::stat(QFile::encodeName(bookPath(file)).constData(), &st);
        return st.st_mode & 07777;
    }
    QStringList folderFiles() const { return QDir(dir.filePath("Phonebooks")).entryList(QDir::Files, QDir::Name); }
    int stationsOfFile(const phonebookIO& s, const QString& file) const
    {
        int n = 0;
        for (int b = 0; b < s.bookCount(); ++b)
            if (s.book(b)->file == file)
                n += s.book(b)->count();
        return n;
    }
};

} // namespace

TEST_F(Files, FirstStartWritesTheSevenDefaultStations)
{
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 3);
    EXPECT_EQ(store->book(0)->label, "local");
    EXPECT_EQ(store->book(1)->label, "Web links");
    EXPECT_EQ(store->book(2)->label, "History");
    const char* names[] = { "Server at 5010", "Server at 5010, 3G", "Server at 5010, Tolmo Lite",
        "Server at 5010, Tolmo Lite, 3G", "Video Server at 5012", "Echo server", "Call the Qira office" };
    const int codecs[] = { CODEC_AAC_LC, CODEC_AAC_LC, CODEC_G722, CODEC_G722, CODEC_AAC_LC, CODEC_MP2, CODEC_AAC_HE };
    const int jitter[] = { 100, 250, 100, 250, 100, 100, 100 };
    ASSERT_EQ(store->book(0)->count(), 7);
    for (int i = 0; i < 7; ++i) {
        const StationProfile* s = store->book(0)->entry(i);
        EXPECT_STREQ(s->name, names[i]);
        EXPECT_EQ(s->encoder, codecs[i]) << i;
        EXPECT_EQ(int(s->jitter), jitter[i]) << i;
        EXPECT_EQ(s->protocol, i == 4 ? CONN_AVRTP : CONN_RTP);
        EXPECT_EQ(s->locked, 1);
        EXPECT_EQ(s->answer_mode, 255);
        EXPECT_EQ(s->mode, 1);
        EXPECT_EQ(s->sample_rate, 48000);
    }
    EXPECT_STREQ(store->book(0)->entry(5)->server, "echo.brenva.net:5042");
    EXPECT_EQ(store->currentBook(), 0);
    EXPECT_EQ(store->currentIndex(), 0);
    EXPECT_STREQ(lib.profiles.back().name, "Server at 5010");

    ASSERT_TRUE(QFile::exists(bookPath("local.csv")));
    EXPECT_EQ(modeOf("local.csv"), 0600u);
    // Every book of the store's own is on disk from the first start, the empty ones too.
    EXPECT_EQ(folderFiles(), (QStringList { "History.csv", "URI.csv", "local.csv" })) << "no temporary file left";
    for (const char* empty : { "URI.csv", "History.csv" })
        EXPECT_EQ(modeOf(empty), 0600u) << empty;
    auto again = reopen();
    ASSERT_EQ(again->book(0)->count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(again->book(0)->entry(i)->locked, 1);
}

TEST_F(Files, DefaultHostNamesAreSettings)
{
    settings->setValue("Stations/EchoServerHost", "echo.studio.test");
    settings->setValue("Stations/OfficeCodecHost", "codec.studio.test");
    store->LoadAllPhonebooks();
    EXPECT_STREQ(store->book(0)->entry(5)->server, "echo.studio.test:5042");
    EXPECT_STREQ(store->book(0)->entry(6)->server, "codec.studio.test:5010");
}

TEST_F(Files, PlainBooksRoundTripWithAwkwardTexts)
{
    std::vector<StationProfile> local { makeTestStation("Studio, \"A\"", "10.0.0.1:5004"),
        makeTestStation("Zürich\nline", "sip:bob@example.org", CONN_SIP) };
    copy_bounded(local[1].password, "p,w\"x");
    local[1].jitter = 300 | (200u << 16);
    writeBook("local.csv", csvOf(local));
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->book(0)->count(), 2);
    StationProfile extra = makeTestStation("Third");
    store->AddOrReplaceStation(0, &extra, -1);
    EXPECT_EQ(modeOf("local.csv"), 0600u);
    EXPECT_FALSE(readBook("local.csv").startsWith("encrypted,"));

    auto again = reopen();
    ASSERT_EQ(again->book(0)->count(), 3);
    EXPECT_EQ(again->book(0)->StationName(0), QString("Studio, \"A\""));
    EXPECT_EQ(again->book(0)->StationName(1), QString::fromUtf8("Zürich\nline"));
    EXPECT_STREQ(again->book(0)->entry(1)->password, "p,w\"x");
    EXPECT_EQ(again->book(0)->entry(1)->jitter, 300u | (200u << 16));
    EXPECT_EQ(again->book(0)->StationName(2), "Third");
}

TEST_F(Files, DownloadedBooksAreEncipheredAndTheirSourcesTooAtTheNextLoading)
{
    const QString url = "https://books.example.org/studios.csv";
    writeBook("studios.csv", csvOf({ makeTestStation("Secret Studio"), makeTestStation("Other") }));
    settings->setValue("Phonebooks/studios.csv", url);
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 4);
    EXPECT_EQ(store->book(3)->source, url);
    EXPECT_EQ(store->book(3)->label, "studios");
    const QString stored = settings->value("Phonebooks/studios.csv").toString();
    EXPECT_FALSE(stored.contains(":/")) << "the plain URL is replaced by its enciphered form";
    EXPECT_EQ(decryptSecretString(stored), url);

    store->SavePhonebook(3);
    const QByteArray onDisk = readBook("studios.csv");
    EXPECT_TRUE(onDisk.startsWith("encrypted,"));
    EXPECT_FALSE(onDisk.contains("Secret Studio"));
    EXPECT_FALSE(onDisk.contains('\n'));
    EXPECT_EQ(modeOf("studios.csv"), 0600u);

    secretRewriteFlag = true;
    auto again = reopen();
    EXPECT_FALSE(secretRewriteFlag);
    ASSERT_EQ(again->bookCount(), 4);
    EXPECT_EQ(again->book(3)->source, url);
    EXPECT_EQ(again->book(3)->StationName(0), "Secret Studio");
    EXPECT_EQ(settings->value("Phonebooks/studios.csv").toString(), stored);
}

TEST_F(Files, AnUndecipherableBookIsDroppedFromTheListButNotFromTheDisk)
{
    const QByteArray foreign = "encrypted,bm90IGZvciB0aGlzIG1hY2hpbmU=";
    writeBook("foreign.csv", foreign);
    settings->setValue("Phonebooks/foreign.csv", "https://example.org/foreign.csv");
    store->LoadAllPhonebooks();
    EXPECT_EQ(store->bookCount(), 3);
    EXPECT_FALSE(settings->contains("Phonebooks/foreign.csv"));
    EXPECT_EQ(readBook("foreign.csv"), foreign);
}

TEST_F(Files, SettingsEntriesNamingTheLocalBookAreRemoved)
{
    writeBook("copy.csv", csvOf({ makeTestStation("C") }));
    settings->setValue("Phonebooks/copy.csv", "https://example.org/LOCAL.CSV");
    settings->setValue("Phonebooks/missing.csv", "https://example.org/missing.csv");
    store->LoadAllPhonebooks();
    EXPECT_EQ(store->bookCount(), 3);
    EXPECT_FALSE(settings->contains("Phonebooks/copy.csv"));
    EXPECT_FALSE(settings->contains("Phonebooks/missing.csv"));
}

TEST_F(Files, FolderValuesSplitADownloadedFileInOrderOfFirstAppearance)
{
    std::vector<StationProfile> rows { makeTestStation("a1", "1", CONN_RTP, "A"), makeTestStation("n1", "2"),
        makeTestStation("a2", "3", CONN_RTP, "A"), makeTestStation("b1", "4", CONN_RTP, "B"),
        makeTestStation("v1", "5", CONN_RTP, "Studio 2.0"), makeTestStation("v2", "6", CONN_RTP, "Studio 2.0"),
        makeTestStation("k", "7", CONN_RTP, "known") };
    writeBook("dl.csv", csvOf(rows));
    settings->setValue("Phonebooks/dl.csv", "https://example.org/dl.csv");
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 8);
    const char* labels[] = { "A", "dl", "B", "Studio 2", "known" };
    const int counts[] = { 2, 1, 1, 2, 1 };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(store->book(3 + i)->label, labels[i]);
        EXPECT_EQ(store->book(3 + i)->count(), counts[i]) << labels[i];
        EXPECT_EQ(store->book(3 + i)->file, "dl.csv");
    }
    EXPECT_TRUE(store->book(7)->known);

    // Saving one book of the split keeps the rows of the others.
    StationProfile edited = makeTestStation("b2", "8", CONN_RTP, "B");
    store->AddOrReplaceStation(5, &edited, -1);
    auto again = reopen();
    ASSERT_EQ(again->bookCount(), 8);
    EXPECT_EQ(stationsOfFile(*again, "dl.csv"), 8);
    EXPECT_EQ(again->book(5)->count(), 2);
    EXPECT_EQ(again->book(3)->StationName(1), "a2");
}

TEST_F(Files, LocalAndUriBooksAreUnlockedAndNeverSplitDownloadsAreLocked)
{
    std::vector<StationProfile> rows { makeTestStation("x", "1", CONN_RTP, "A"),
        makeTestStation("y", "2", CONN_RTP, "B") };
    QByteArray csv = csvOf(rows);
    // Without a "Locked" column the book decides.
    QList<QByteArray> lines = csv.split('\n');
    QList<QByteArray> header = lines[0].split(',');
    const qsizetype lockedCol = header.indexOf("Locked");
    ASSERT_GE(lockedCol, 0);
    QByteArray stripped;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QList<QByteArray> f = line.split(',');
        f.removeAt(lockedCol);
        stripped += f.join(',') + '\n';
    }
    writeBook("local.csv", stripped);
    writeBook("URI.csv", stripped);
    writeBook("dl.csv", stripped);
    settings->setValue("Phonebooks/dl.csv", "https://example.org/dl.csv");
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 5);
    EXPECT_EQ(store->book(0)->count(), 2) << "the local book is one book";
    EXPECT_EQ(store->book(0)->entry(0)->folder[0], 0);
    EXPECT_EQ(store->book(1)->count(), 2) << "the URI book keeps its folders but stays one book";
    EXPECT_STREQ(store->book(1)->entry(1)->folder, "B");
    EXPECT_EQ(store->book(2)->label, "History");
    for (int b = 0; b < 2; ++b)
        EXPECT_EQ(store->book(b)->entry(0)->locked, 0) << b;
    EXPECT_EQ(store->book(3)->entry(0)->locked, 1);
    EXPECT_EQ(store->book(4)->entry(0)->locked, 1);

    // A "Locked" column decides per row.
    rows[0].locked = 1;
    writeBook("dl.csv", csvOf(rows));
    auto again = reopen();
    EXPECT_EQ(again->book(3)->entry(0)->locked, 1);
    EXPECT_EQ(again->book(4)->entry(0)->locked, 0);
}

TEST_F(Files, HistoryEntriesKeepTheirFolderAndMayComeBackAsSeveralBooks)
{
    writeBook("History.csv", csvOf({ makeTestStation("h1", "1", CONN_RTP, "F"), makeTestStation("h2", "2") }));
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 4);
    EXPECT_EQ(store->book(2)->file, "History.csv");
    EXPECT_EQ(store->book(3)->file, "History.csv");
    initlive il {};
    StationProfile called = makeTestStation("h3");
    il.station = &called;
    il.connection_type = CONN_RTP;
    store->SetCallHistory(&il);
    auto again = reopen();
    EXPECT_EQ(stationsOfFile(*again, "History.csv"), 3);
}

TEST_F(Files, DamagedAndHostileBooksLoadWhatTheyCanAndStayAsTheyAre)
{
    const QByteArray header = csvOf({}).trimmed();
    QByteArray good = csvOf({ makeTestStation("Good") });
    good = good.mid(good.indexOf('\n') + 1);
    QByteArray manyRows = header + '\n';
    for (int i = 0; i < 10000; ++i)
        manyRows += "F,S" + QByteArray::number(i) + ",10.0.0.1:5004\n";
    struct Case {
        const char* what;
        QByteArray bytes;
        int minStations, maxStations;
    } cases[] = {
        { "open quote", header + "\n\"F,\"Bad\n" + good, 0, 2 },
        { "70000-character line", header + "\n" + QByteArray(70000, 'x') + "\n" + good, 1, 3 },
        { "10000 rows", manyRows, 4096, 4096 },
        { "bytes that are not UTF-8", header + "\n\xff\xfe,\xc3\x28name,\x80\n" + good, 1, 2 },
        { "binary noise", QByteArray(5000, '\0') + "\x01\x02,,,\n", 0, 0 },
        { "enciphered prefix only", "encrypted,", 0, 0 },
        { "header only", header + "\n", 0, 0 },
    };
    for (const Case& c : cases) {
        writeBook("hostile.csv", c.bytes);
        settings->setValue("Phonebooks/hostile.csv", "/srv/books/hostile.csv:/");
        store->LoadAllPhonebooks();
        const int n = stationsOfFile(*store, "hostile.csv");
        EXPECT_GE(n, c.minStations) << c.what;
        EXPECT_LE(n, c.maxStations) << c.what;
        EXPECT_EQ(readBook("hostile.csv"), c.bytes) << c.what << ": the file on disk is not touched";
        EXPECT_EQ(settings->contains("Phonebooks/hostile.csv"), n > 0) << c.what;
        for (int b = 0; b < store->bookCount(); ++b)
            EXPECT_LE(store->book(b)->count(), kPhonebookMaxEntries);
    }
}

TEST_F(Files, AnUnreadableLocalBookIsSetAsideBeforeTheDefaultsReplaceIt)
{
    const QByteArray damaged = "this,is,not\na,station,list\n\xff\xff";
    writeBook("local.csv", damaged);
    writeBook("History.csv", csvOf({}));
    store->LoadAllPhonebooks();
    EXPECT_EQ(store->book(0)->count(), 7);
    QStringList aside = QDir(dir.filePath("Phonebooks")).entryList({ "local.csv.*.unreadable" }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile f(dir.filePath("Phonebooks/" + aside[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damaged);
    EXPECT_TRUE(QFile::exists(bookPath("History.csv"))) << "a book with only its header is empty, not damaged";
}

TEST_F(Files, AFailedWriteKeepsTheOldBook)
{
    writeBook("local.csv", csvOf({ makeTestStation("Old") }));
    writeBook("dl.csv", csvOf({ makeTestStation("OldDl") }));
    settings->setValue("Phonebooks/dl.csv", "https://example.org/dl.csv");
    store->LoadAllPhonebooks();
    const QByteArray oldLocal = readBook("local.csv");
    const QByteArray oldDl = readBook("dl.csv");

    // No usable key store: a book that must be enciphered is not written at all.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setKeyStoreFile(dir.filePath("blocker/installation.key"));
    StationProfile s = makeTestStation("NewDl");
    store->AddOrReplaceStation(3, &s, -1);
    EXPECT_EQ(readBook("dl.csv"), oldDl);

    // A file-size limit makes the plain write fail half-way.
    struct rlimit old {
    };
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    StationProfile big = makeTestStation(std::string(200, 'N'));
    store->AddOrReplaceStation(0, &big, -1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(readBook("local.csv"), oldLocal);
    EXPECT_EQ(folderFiles(), QStringList({ "History.csv", "URI.csv", "dl.csv", "local.csv" }))
        << "no temporary file left";
}

TEST_F(Files, FileNamesFromTheSettingsStayInsideThePhonebookFolder)
{
    QDir(dir.path()).mkpath("outside");
    QFile f(dir.filePath("outside/x.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(csvOf({ makeTestStation("Escaped") }));
    f.close();
    settings->setValue("Phonebooks/..\\outside\\x.csv", "https://example.org/x.csv");
    store->LoadAllPhonebooks();
    EXPECT_EQ(store->bookCount(), 3);
    EXPECT_FALSE(store->WritePhonebookFile("../outside/x.csv", "x", "data"));
    EXPECT_FALSE(store->WritePhonebookFile("..", "x", "data"));
    EXPECT_EQ(store->ReadPhonebookFile("../outside/x.csv", "x"), 0);
}

TEST_F(Files, AHundredBooksAreTheMostAndAFolderSplitKeepsEveryStation)
{
    store->LoadAllPhonebooks();
    std::vector<StationProfile> rows;
    for (int i = 0; i < 150; ++i)
        rows.push_back(makeTestStation("s" + std::to_string(i), "x", CONN_RTP, "F" + std::to_string(i)));
    EXPECT_EQ(store->ParsePhonebook(csvOf(rows), "many.csv", "many.csv"), 150);
    EXPECT_EQ(store->bookCount(), kPhonebookMaxBooks);
    EXPECT_EQ(stationsOfFile(*store, "many.csv"), 150);
    EXPECT_EQ(store->ParsePhonebook(csvOf({ makeTestStation("late") }), "late.csv", "late.csv"), 0);
    EXPECT_EQ(store->bookCount(), kPhonebookMaxBooks);

    store->SavePhonebook(50);
    std::vector<StationProfile> back;
    const QByteArray saved = readBook("many.csv");
    EXPECT_EQ(station_csv_parse(saved.constData(), size_t(saved.size()), kUnitType, 0, back), 150);
}

TEST_F(Files, ReloadingOneBookFromDisk)
{
    store->LoadAllPhonebooks();
    writeBook("local.csv", csvOf({ makeTestStation("A", "1", CONN_RTP, "X"), makeTestStation("B") }));
    EXPECT_EQ(store->ReloadPhonebookFromDisk(0), 2);
    EXPECT_EQ(store->book(0)->count(), 2);
    EXPECT_EQ(store->book(0)->label, "local");
    writeBook("local.csv", "garbage");
    EXPECT_EQ(store->ReloadPhonebookFromDisk(0), 0);
    EXPECT_EQ(store->book(0)->count(), 2) << "a file without stations leaves the book";
    EXPECT_EQ(store->ReloadPhonebookFromDisk(9), 0);
}

// A book with blank lines (as editors and spreadsheets leave them), with LF and with CRLF line
// ends, keeps every station through add, edit, remove and a station added by a link.
TEST_F(Files, BlankLinesNeverCostAStation)
{
    struct Case {
        const char* file;
        bool crlf;
    };
    for (const Case c : { Case { "local.csv", true }, Case { "local.csv", false }, Case { "URI.csv", true },
             Case { "URI.csv", false } }) {
        SCOPED_TRACE(std::string(c.file) + (c.crlf ? " CRLF" : " LF"));
        QFile::remove(bookPath("local.csv"));
        QFile::remove(bookPath("URI.csv"));
        QByteArray text = csvOf({ makeTestStation("Alpha"), makeTestStation("Bravo") }) + "\r\n"
            + csvOf({ makeTestStation("Charlie"), makeTestStation("Delta") }).mid(csvOf({}).size()) + "\r\n\r\n";
        if (!c.crlf)
            text.replace("\r\n", "\n");
        writeBook(c.file, text);
        if (QString(c.file) != "local.csv")
            writeBook("local.csv", csvOf({ makeTestStation("Home") }));
        store->LoadAllPhonebooks();
        const int bk = QString(c.file) == "local.csv" ? kLocalBook : kUriBook;
        auto names = [&](const phonebookIO& s) {
            QStringList out;
            for (int i = 0; i < s.book(bk)->count(); ++i)
                out << s.book(bk)->StationName(i);
            return out;
        };
        ASSERT_EQ(names(*store), QStringList({ "Alpha", "Bravo", "Charlie", "Delta" }));

        StationProfile echo = makeTestStation("Echo");
        store->AddOrReplaceStation(bk, &echo, -1);
        EXPECT_EQ(names(*reopen()), QStringList({ "Alpha", "Bravo", "Charlie", "Delta", "Echo" }));
        StationProfile bravo = makeTestStation("Bravo 2", "10.0.0.2:5004");
        store->AddOrReplaceStation(bk, &bravo, 1);
        EXPECT_EQ(names(*reopen()), QStringList({ "Alpha", "Bravo 2", "Charlie", "Delta", "Echo" }));
        store->RemoveStation(bk, 0);
        EXPECT_EQ(names(*reopen()), QStringList({ "Bravo 2", "Charlie", "Delta", "Echo" }));
        store->AddStationFromURI("qira://10.1.1.1:5004?Name=Linked");
        const auto again = reopen();
        EXPECT_EQ(names(*again).size(), bk == kUriBook ? 5 : 4);
        EXPECT_EQ(again->book(kUriBook)->IndexOfName("Linked"), again->book(kUriBook)->count() - 1);
        if (bk == kLocalBook)
            EXPECT_EQ(names(*again), QStringList({ "Bravo 2", "Charlie", "Delta", "Echo" }));
    }
}

TEST(PhonebookFileForms, IconArchiveNamesAndBareFileNames)
{
    EXPECT_EQ(IconArchiveName("stations.csv"), "stations-icons.zip");
    EXPECT_EQ(IconArchiveName("a.csv.csv"), "a-icons.zip-icons.zip");
    EXPECT_EQ(IconArchiveName("STATIONS.CSV"), "STATIONS.CSV");
    EXPECT_EQ(IconArchiveName("noext"), "noext");
    for (const char* bad : { "", ".", "..", "a/b.csv", "..\\b.csv", "/etc/passwd" })
        EXPECT_FALSE(isBareFileName(bad)) << bad;
    for (const char* ok : { "a.csv", "..a.csv", "Studio 2.csv" })
        EXPECT_TRUE(isBareFileName(ok)) << ok;
}
