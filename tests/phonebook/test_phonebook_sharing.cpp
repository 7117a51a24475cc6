// Two stores on one phonebook folder meet on the watch pipe: both see the book as shared, and a
// save in one reloads the other. The book backup: sealed files, restore only when every file
// opens, the older scrambled form and plain old backups.
#include "phonebooktest.h"

#include "ipc/multicastsocketserver.h"
#include "ipc/passwordseal.h"
#include "phonebook/phonebookfile.h"

#include <QTest>

namespace
{

class TwoStores : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        writeBook("local.csv", csvOf({ makeTestStation("L0"), makeTestStation("L1") }));
        store->LoadAllPhonebooks();
        otherSettings = std::make_unique<QSettings>(dir.filePath("second.brup"), QSettings::IniFormat);
        other = std::make_unique<phonebookIO>(otherSettings.get(), &otherLib);
        other->LoadAllPhonebooks();
    }
    void TearDown() override
    {
        other.reset();
        StoreFixture::TearDown();
    }
    RecordingController otherLib;
    std::unique_ptr<QSettings> otherSettings;
    std::unique_ptr<phonebookIO> other;
};

} // namespace

TEST_F(TwoStores, SaveInOneReloadsTheOther)
{
    ASSERT_EQ(other->phonebookPath(), store->phonebookPath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->shared() && other->shared(); }, 10000));

    other->NewSelection(kLocalBook, 1);
    otherLib.reset();
    StationProfile added = makeTestStation("Added", "10.9.9.9:5004");
    store->AddOrReplaceStation(kLocalBook, &added, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->book(kLocalBook)->IndexOfName("Added") >= 0; }, 10000));
    // Idle: the current station is taken again from the reloaded book.
    ASSERT_FALSE(otherLib.profiles.empty());
    EXPECT_STREQ(otherLib.profiles.back().name, "L1");
    EXPECT_EQ(store->book(kLocalBook)->count(), 3); // its own "CHANGED" reloads nothing

    // In a call the other keeps the station it was made with.
    otherLib.idle = false;
    otherLib.reset();
    StationProfile second = makeTestStation("Second", "10.9.9.8:5004");
    store->AddOrReplaceStation(kLocalBook, &second, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->book(kLocalBook)->IndexOfName("Second") >= 0; }, 10000));
    EXPECT_TRUE(otherLib.profiles.empty());
}

TEST_F(TwoStores, AnUnreadableChangeKeepsTheBook)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->shared() && other->shared(); }, 10000));
    writeBook("local.csv", "this is no phonebook\n");
    store->watchPipe()->sendText("CHANGED");
    QTest::qWait(300);
    EXPECT_EQ(other->book(kLocalBook)->count(), 2);
}

// Two programs change one book before either hears of the other's change: the file keeps
// both changes, and each program's book takes the other's.
TEST_F(TwoStores, ChangesInBothProgramsAreBothKept)
{
    auto fileNames = [&] {
        const QByteArray csv = readBook("local.csv");
        std::vector<StationProfile> rows;
        station_csv_parse(csv.constData(), size_t(csv.size()), kUnitType, 0, rows);
        std::string out;
        for (const StationProfile& s : rows)
            out += std::string(out.empty() ? "" : "|") + s.name;
        return out;
    };
    StationProfile one = makeTestStation("From one", "10.9.9.1:5004");
    store->AddOrReplaceStation(kLocalBook, &one, -1);
    StationProfile two = makeTestStation("From two", "10.9.9.2:5004");
    other->AddOrReplaceStation(kLocalBook, &two, -1);
    EXPECT_EQ(fileNames(), "L0|L1|From one|From two");
    EXPECT_EQ(other->book(kLocalBook)->count(), 4);
    // The station just added is the current one, wherever the merge put it.
    EXPECT_STREQ(other->current().name, "From two");
    EXPECT_EQ(other->book(kLocalBook)->StationName(other->currentIndex()), "From two");

    // One removes a station and the other edits one, each on its own view of the book.
    store->RemoveStation(kLocalBook, 0);
    StationProfile edited = makeTestStation("L1 edited", "10.9.9.3:5004");
    other->AddOrReplaceStation(kLocalBook, &edited, 1);
    EXPECT_EQ(fileNames(), "L1 edited|From one|From two");

    // The same station added in both is kept once.
    StationProfile same = makeTestStation("Both", "10.9.9.4:5004");
    store->AddOrReplaceStation(kLocalBook, &same, -1);
    other->AddOrReplaceStation(kLocalBook, &same, -1);
    EXPECT_EQ(fileNames(), "L1 edited|From one|From two|Both");
}

namespace
{

class Backup : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        writeBook("local.csv", csvOf({ makeTestStation("L0"), makeTestStation("L1") }));
        writeBook("web.csv",
            csvOf({ makeTestStation("W0", "1.1.1.1:1", CONN_RTP, "F1"),
                makeTestStation("W1", "1.1.1.2:1", CONN_RTP, "F2") }));
        settings->setValue("Phonebooks/web.csv", "https://example.org/web.csv");
        store->LoadAllPhonebooks();
        store->SavePhonebook(kLocalBook);
        store->SavePhonebook(3); // web.csv, now enciphered on disk
        backupFolder = dir.filePath("backup/Phonebooks/");
    }
    QMap<QString, QByteArray> plainBooks() const
    {
        QMap<QString, QByteArray> out;
        for (const QString& f : QDir(store->phonebookPath()).entryList({ "*.csv" }, QDir::Files))
            out[f] = unwrapPhonebookFile(readBook(f));
        return out;
    }
    QString backupFolder;
};

} // namespace

TEST_F(Backup, RestoreGivesBackTheSameBooks)
{
    const auto before = plainBooks();
    ASSERT_TRUE(before.contains("web.csv"));
    ASSERT_TRUE(store->BackupPhonebooks(backupFolder, "correct horse"));
    // One file per book file (the two folders of web.csv are one file), nothing readable.
    const QStringList files = QDir(backupFolder).entryList(QDir::Files);
    EXPECT_EQ(files.size(), before.size());
    for (const QString& f : files) {
        QFile in(backupFolder + f);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        EXPECT_TRUE(PasswordSeal::looksSealed(bytes));
        EXPECT_FALSE(bytes.contains("10.0.0.1"));
    }

    writeBook("local.csv", csvOf({ makeTestStation("Changed") }));
    QFile::remove(bookPath("web.csv"));
    ASSERT_TRUE(store->RestorePhonebooks(backupFolder, "correct horse"));
    EXPECT_EQ(plainBooks(), before);
    // A book from a URL is enciphered on disk again.
    EXPECT_TRUE(readBook("web.csv").startsWith(kEncipheredPrefix));
}

TEST_F(Backup, WrongPasswordOrDamageChangesNothing)
{
    ASSERT_TRUE(store->BackupPhonebooks(backupFolder, "right"));
    const QByteArray local = readBook("local.csv");
    EXPECT_FALSE(store->RestorePhonebooks(backupFolder, "wrong"));
    EXPECT_EQ(readBook("local.csv"), local);

    // One damaged file among good ones: none is restored.
    writeBook("local.csv", "profile,Server\nNow,1.2.3.4:5\n");
    const QByteArray now = readBook("local.csv");
    QFile f(backupFolder + "web.csv");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_FALSE(store->RestorePhonebooks(backupFolder, "right"));
    EXPECT_EQ(readBook("local.csv"), now);

    EXPECT_FALSE(store->BackupPhonebooks(backupFolder, QString()));
    EXPECT_TRUE(QDir(backupFolder).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(store->RestorePhonebooks(backupFolder, "right"));
}

TEST_F(Backup, OlderFormsRestore)
{
    const auto before = plainBooks();
    QDir().mkpath(backupFolder);
    // Scrambled under the first 24 bytes of the password, as older programs wrote them.
    const QString pw = "abcdefghijklmnopqrstuvwxyz";
    for (auto it = before.begin(); it != before.end(); ++it) {
        QFile out(backupFolder + it.key());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(oldScramble(it.value(), pw));
    }
    writeBook("local.csv", csvOf({ makeTestStation("Changed") }));
    ASSERT_TRUE(store->RestorePhonebooks(backupFolder, "abcdefghijklmnopqrstuvwxQQ"));
    EXPECT_EQ(plainBooks(), before);

    // Without a password the files are taken as they are.
    QDir(backupFolder).removeRecursively();
    QDir().mkpath(backupFolder);
    QFile plain(backupFolder + "local.csv");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(csvOf({ makeTestStation("Plain") }));
    plain.close();
    ASSERT_TRUE(store->RestorePhonebooks(backupFolder, QString()));
    EXPECT_TRUE(readBook("local.csv").contains("Plain"));
    EXPECT_FALSE(QFile::exists(bookPath("web.csv")));
}
