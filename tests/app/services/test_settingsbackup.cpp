// Settings backup and restore: a round trip onto another installation, and archives that must
// leave the data folder untouched (wrong password, damage, unsafe entry names, links), the
// older archive forms, and the instance start file.
#include "app/services/settingsbackup.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/passwordseal.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookfile.h"
#include "phonebook/phonebookio.h"
#include "settings/optioncatalogue.h"
#include "settings/settingsfile.h"

#include <zip.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

QByteArray bookCsv(const std::vector<std::string>& names)
{
    std::vector<StationProfile> stations(names.size());
    std::vector<const StationProfile*> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        station_defaults(stations[i], 0);
        copy_bounded(stations[i].name, names[i].c_str());
        copy_bounded(stations[i].server, "10.0.0.1:5004");
        rows.push_back(&stations[i]);
    }
    std::string out;
    livelib_station_csv_export(kUnitType, rows.data(), int(rows.size()), out);
    return QByteArray::fromStdString(out);
}

// Every file below a folder with its digest: "untouched" means the same map.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        QFile in(f);
        in.open(QIODevice::ReadOnly);
        out[QDir(folder).relativeFilePath(f)] = QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

// One installation: a data folder with its settings, key store and phonebook store.
struct Installation {
    explicit Installation(const QString& root)
        : folder(root + "/data/")
    {
        QDir().mkpath(folder);
        setKeyStoreFile(root + "/key/installation.key");
        settings = openSettingsFile(folder + "BRENVA.brup");
        store = std::make_unique<phonebookIO>(settings.get(), nullptr);
    }
    void use() const { setKeyStoreFile(QFileInfo(folder + "../key/installation.key").absoluteFilePath()); }
    QString folder;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<phonebookIO> store;
};

class BackupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        source = std::make_unique<Installation>(root.filePath("a"));
        QFile local(source->folder + "Phonebooks/local.csv");
        ASSERT_TRUE(local.open(QIODevice::WriteOnly));
        local.write(bookCsv({ "Studio", "Reporter" }));
        local.close();
        source->store->LoadAllPhonebooks();
        QSettings& s = *source->settings;
        s.setValue("Options/eDefaultQiraPassword", encryptSecretString("s3cret, really"));
        s.setValue("Options/DefaultRecordingFolder", QDir::homePath() + "/Recordings");
        s.setValue("Options/Port", 5004);
        s.setValue("Options/Name", "plain text");
        syncSettingsFile(s);
        {
            auto other = openSettingsFile(source->folder + "studio2.brup");
            other->setValue("Options/Port", 6004);
        }
        archive = root.filePath("out/backup.zip");
    }
    void TearDown() override { setKeyStoreFile(QString()); }

    QTemporaryDir root;
    std::unique_ptr<Installation> source;
    QString archive;
};

TEST_F(BackupTest, RoundTripOntoAnotherInstallation)
{
    ASSERT_EQ(backupData(archive, "pässword", *source->settings, source->store.get()), "");
    EXPECT_EQ(QFileInfo(archive).permissions() & 0x0077, 0) << "the archive is for its user only";
    // Nothing secret or personal in the archive's bytes.
    QFile zipFile(archive);
    ASSERT_TRUE(zipFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = zipFile.readAll();
    EXPECT_FALSE(bytes.contains("s3cret"));
    EXPECT_FALSE(bytes.contains(QDir::homePath().toUtf8() + "/Recordings"));

    Installation target(root.filePath("b"));
    target.store->LoadAllPhonebooks();
    bool asked = false;
    QStringList listed;
    const QString error = restoreData(
        archive, "pässword", *target.settings, target.store.get(),
        [&](const QString& f) {
            asked = true;
            EXPECT_EQ(f, QDir(source->folder).absolutePath());
            return false;
        },
        [&](const QStringList& keys) {
            listed = keys;
            return true;
        });
    ASSERT_EQ(error, "");
    EXPECT_TRUE(asked);
    EXPECT_EQ(listed, QStringList { "BRENVA.brup: Options/DefaultRecordingFolder" }) << "a folder outside the data";
    QSettings& s = *target.settings;
    EXPECT_EQ(decryptSecretString(s.value("Options/eDefaultQiraPassword").toString()), "s3cret, really");
    EXPECT_EQ(s.value("Options/DefaultRecordingFolder").toString(), QDir::homePath() + "/Recordings");
    EXPECT_EQ(s.value("Options/Port").toInt(), 5004);
    EXPECT_EQ(s.value("Options/Name").toString(), "plain text");
    QSettings other(target.folder + "studio2.brup", QSettings::IniFormat);
    EXPECT_EQ(other.value("Options/Port").toInt(), 6004);
    QFile book(target.folder + "Phonebooks/local.csv");
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(unwrapPhonebookFile(book.readAll()), bookCsv({ "Studio", "Reporter" }));
    // The secret is enciphered for the new installation, not copied.
    EXPECT_NE(s.value("Options/eDefaultQiraPassword"), source->settings->value("Options/eDefaultQiraPassword"));
}

// Someone's backup that would open the program: the production link serving every interface
// with a secret, a provisioning source, automatic answering, a pipe key and a log folder of
// theirs. Without the user's yes those keys stay as they were and the rest restores; with it
// they restore too.
TEST_F(BackupTest, KeysThatExposeTheProgramNeedTheUsersAgreement)
{
    QSettings& s = *source->settings;
    s.setValue("Options/ProductionUrl", "ServeR");
    s.setValue("Options/ProductionInterface", "0.0.0.0");
    s.setValue("Options/ProductionSecret", encryptSecretString("their link secret"));
    s.setValue("Options/ProvisioningSources", "https://provision.example/");
    s.setValue("Options/AutoAnswer", true);
    s.setValue("Security/PipeKey", "12345678");
    s.setValue("Options/LogDir", "/srv/their-logs");
    // Calling the last station and recording at start, their phonebooks fetched at every start.
    s.setValue("Options/AutoConnectAtStartup", true);
    s.setValue("Options/AutoRecordOn", true);
    s.setValue("Options/pbAutoLoad", true);
    s.setValue("Options/pbURL", encryptSecretString("https://their.example/book.csv"));
    s.setValue("Options/pbFixedAutoLoad", true);
    s.setValue("Options/pbFixedURL", "https://their.example/fixed.csv");
    // Programs run by the mixer buttons; their update service, asked at start (on when the flag
    // is missing); calls forwarded to their number.
    s.setValue("Audio/UmiControlCommand", "/tmp/their-script");
    s.setValue("Audio/DeduControlCommand", "their-tool");
    s.remove("Options/AutoCheckUpdates");
    s.setValue("Update check/service", "https://their.example/updates/");
    s.setValue("Options/AutoCallForward", true);
    s.setValue("Options/CFNumber", "+155501234");
    syncSettingsFile(s);
    ASSERT_EQ(backupData(archive, "pw", s, source->store.get()), "");
    const QStringList exposing { "Options/ProductionUrl", "Options/ProductionInterface", "Options/ProductionSecret",
        "Options/ProvisioningSources", "Options/AutoAnswer", "Security/PipeKey", "Options/LogDir",
        "Options/AutoConnectAtStartup", "Options/AutoRecordOn", "Options/pbAutoLoad", "Options/pbURL",
        "Options/pbFixedAutoLoad", "Options/pbFixedURL", "Audio/UmiControlCommand", "Audio/DeduControlCommand",
        "Options/AutoCheckUpdates", "Update check/service", "Options/AutoCallForward", "Options/CFNumber" };

    for (const bool agree : { false, true }) {
        SCOPED_TRACE(agree ? "agreed" : "refused");
        QTemporaryDir other;
        Installation target(other.filePath("t"));
        target.store->LoadAllPhonebooks();
        target.settings->setValue("Options/AutoAnswer", false);
        target.settings->setValue("Options/LogDir", other.filePath("t/data/logs"));
        syncSettingsFile(*target.settings);
        QStringList listed;
        ASSERT_EQ(restoreData(
                      archive, "pw", *target.settings, target.store.get(), [](const QString&) { return false; },
                      [&](const QStringList& keys) {
                          listed = keys;
                          return agree;
                      }),
            "");
        for (const QString& key : exposing)
            EXPECT_TRUE(listed.contains("BRENVA.brup: " + key)) << key.toStdString();
        QSettings& t = *target.settings;
        EXPECT_EQ(t.value("Options/Port").toInt(), 5004) << "the rest restores either way";
        EXPECT_EQ(t.value("Options/Name").toString(), "plain text");
        if (agree) {
            EXPECT_EQ(t.value("Options/ProductionUrl").toString(), "ServeR");
            EXPECT_EQ(t.value("Options/ProductionInterface").toString(), "0.0.0.0");
            EXPECT_EQ(decryptSecretString(t.value("Options/ProductionSecret").toString()), "their link secret");
            EXPECT_EQ(t.value("Options/ProvisioningSources").toString(), "https://provision.example/");
            EXPECT_TRUE(t.value("Options/AutoAnswer").toBool());
            EXPECT_EQ(t.value("Security/PipeKey").toString(), "12345678");
            EXPECT_EQ(t.value("Options/LogDir").toString(), "/srv/their-logs");
            EXPECT_TRUE(t.value("Options/AutoConnectAtStartup").toBool());
            EXPECT_EQ(decryptSecretString(t.value("Options/pbURL").toString()), "https://their.example/book.csv");
            EXPECT_EQ(t.value("Audio/UmiControlCommand").toString(), "/tmp/their-script");
            EXPECT_EQ(t.value("Update check/service").toString(), "https://their.example/updates/");
        } else {
            for (const char* key : { "Options/ProductionUrl", "Options/ProductionInterface", "Options/ProductionSecret",
                     "Options/ProvisioningSources", "Security/PipeKey", "Options/AutoConnectAtStartup",
                     "Options/AutoRecordOn", "Options/pbAutoLoad", "Options/pbURL", "Options/pbFixedAutoLoad",
                     "Options/pbFixedURL", "Audio/UmiControlCommand", "Audio/DeduControlCommand",
                     "Update check/service", "Options/AutoCallForward", "Options/CFNumber" })
                EXPECT_FALSE(t.contains(key)) << key;
            EXPECT_FALSE(t.value("Options/AutoAnswer").toBool());
            EXPECT_EQ(t.value("Options/LogDir").toString(), other.filePath("t/data/logs"));
            // The file on disk says the same.
            QSettings reread(t.fileName(), QSettings::IniFormat);
            EXPECT_FALSE(reread.contains("Options/ProductionUrl"));
        }
    }
}

// A backup's switch is listed exactly when the program would take it as on, however it is
// spelt: the program reads "yes", "on" and "2" as on (and "no" and "off" too), only empty, "0"
// and "false" as off.
TEST_F(BackupTest, SwitchesAreListedWhenTheProgramTakesThemAsOn)
{
    const struct {
        const char* stored; // as the file holds it
        bool on;
    } spellings[] = {
        { "true", true },
        { "1", true },
        { "yes", true },
        { "on", true },
        { "2", true },
        { "TRUE", true },
        { "-1", true },
        { "00", true },
        { "no", true },
        { "off", true },
        { "\"false \"", true },
        { "false", false },
        { "False", false },
        { "0", false },
        { "", false },
        { "\"\"", false },
    };
    const QStringList switches { "Options/AutoAnswer", "Options/AutoRecordOn", "Options/AutoConnectAtStartup",
        "Options/EnableUPNP", "Options/ConfigOn" };
    // Flags that expose the program only together with their address.
    const QList<QStringList> pairs { { "Options/pbAutoLoad", "Options/pbURL" },
        { "Options/pbFixedAutoLoad", "Options/pbFixedURL" }, { "Options/AutoCheckUpdates", "Update check/service" },
        { "Options/AutoCallForward", "Options/CFNumber" } };
    const QString file = root.filePath("spelt/backup.brup");
    const QSettings destination(root.filePath("spelt/BRENVA.brup"), QSettings::IniFormat);
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.stored);
        QFile::remove(file);
        {
            QSettings backup(file, QSettings::IniFormat);
            for (const QString& key : switches)
                backup.setValue(key, "SPELLING");
            for (const QStringList& pair : pairs) {
                backup.setValue(pair[0], "SPELLING");
                backup.setValue(pair[1], "https://their.example/x");
            }
        }
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray text = f.readAll().replace("SPELLING", s.stored);
        ASSERT_TRUE(f.resize(0));
        f.write(text);
        f.close();

        const QSettings backup(file, QSettings::IniFormat);
        const QStringList listed = exposingKeysOf(file, destination);
        for (const QString& key : switches) {
            EXPECT_EQ(readOption(key.toStdString(), backup).toBool(), s.on) << key.toStdString();
            EXPECT_EQ(listed.contains(key), s.on) << key.toStdString();
        }
        for (const QStringList& pair : pairs) {
            EXPECT_EQ(readOption(pair[0].toStdString(), backup).toBool(), s.on) << pair[0].toStdString();
            EXPECT_EQ(listed.contains(pair[0]) && listed.contains(pair[1]), s.on) << pair[0].toStdString();
        }
    }
}

TEST_F(BackupTest, BadArchivesLeaveTheDataFolderUntouched)
{
    ASSERT_EQ(backupData(archive, "right", *source->settings, source->store.get()), "");
    Installation target(root.filePath("b"));
    target.store->LoadAllPhonebooks();
    target.settings->setValue("Options/Port", 7777);
    syncSettingsFile(*target.settings);
    const auto before = snapshot(target.folder);
    auto restore = [&](const QString& file, const QString& pw) {
        return restoreData(file, pw, *target.settings, target.store.get(), [](const QString&) { return true; });
    };

    EXPECT_EQ(restore(archive, "wrong"), "Wrong password");
    EXPECT_EQ(restore(archive, ""), "Wrong password");
    EXPECT_EQ(snapshot(target.folder), before);

    // Damage anywhere in the stored data.
    QFile in(archive);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray good = in.readAll();
    in.close();
    for (qsizetype at : { qsizetype(40), good.size() / 3, good.size() / 2, good.size() - 30 }) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x5a);
        const QString damaged = root.filePath("damaged.zip");
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bad);
        out.close();
        EXPECT_NE(restore(damaged, "right"), "") << "byte " << at;
        EXPECT_EQ(snapshot(target.folder), before) << "byte " << at;
    }
    EXPECT_EQ(target.settings->value("Options/Port").toInt(), 7777);
}

namespace
{

struct Entry {
    QByteArray name;
    QByteArray content;
    bool link = false;
};

void writeZip(const QString& path, const std::vector<Entry>& entries)
{
    QFile::remove(path);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    for (const Entry& e : entries) {
        auto* copy = static_cast<char*>(malloc(size_t(e.content.size()) + 1));
        memcpy(copy, e.content.constData(), size_t(e.content.size()));
        zip_source_t* src = zip_source_buffer(z, copy, zip_uint64_t(e.content.size()), 1);
        const zip_int64_t i = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << e.name.constData();
        if (e.link)
            zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

QByteArray b64(const QByteArray& b)
{
    return b.toBase64();
}

} // namespace

TEST_F(BackupTest, UnsafeEntriesAreRefusedWhole)
{
    Installation target(root.filePath("b"));
    target.store->LoadAllPhonebooks();
    const auto before = snapshot(target.folder);
    const QByteArray info = oldScramble("version 1.1\n/x", "pw");
    const QByteArray ini = "[Options]\nPort=1\n";
    const QByteArray book = oldScramble(bookCsv({ "Evil" }), "pw");
    const std::vector<std::vector<Entry>> archives = {
        { { "info.bak", info }, { "BRENVA.brup", ini }, { "Phonebooks/../../../escaped.csv", book } },
        { { "info.bak", info }, { "BRENVA.brup", ini }, { "Phonebooks/local.csv", book }, { "/tmp/abs.brup", ini } },
        { { "info.bak", info }, { "BRENVA.brup", ini }, { "Phonebooks\\..\\win.csv", book } },
        { { "info.bak", info }, { "BRENVA.brup", ini }, { "Phonebooks/local.csv", "/etc/passwd", true } },
        { { "info.bak", info }, { "BRENVA.brup", ini }, { "Phonebooks/./local.csv", book } },
    };
    for (size_t i = 0; i < archives.size(); ++i) {
        const QString file = root.filePath(QString("slip%1.zip").arg(i));
        writeZip(file, archives[i]);
        const QString error
            = restoreData(file, "pw", *target.settings, target.store.get(), [](const QString&) { return true; });
        EXPECT_TRUE(error.startsWith("Unsafe entry")) << i << " " << error.toStdString();
        EXPECT_EQ(snapshot(target.folder), before) << i;
    }
    EXPECT_FALSE(QFile::exists(root.filePath("escaped.csv")));
    EXPECT_FALSE(QFile::exists("/tmp/abs.brup"));

    const QString noBooks = root.filePath("nobooks.zip");
    writeZip(noBooks, { { "info.bak", info }, { "BRENVA.brup", ini } });
    EXPECT_EQ(restoreData(noBooks, "pw", *target.settings, target.store.get(), {}), "Not a qira backup archive !");
}

TEST_F(BackupTest, OlderArchivesRestore)
{
    Installation target(root.filePath("b"));
    target.store->LoadAllPhonebooks();
    // As older programs wrote them: scrambled under the first 24 bytes of the password.
    const QString pw = "an old password longer than 24";
    const QByteArray secret = b64(oldScramble("old secret", pw));
    const QByteArray ini
        = "[Options]\nPort=4242\neDefaultQiraPassword=" + secret + "\nDefaultRecordingFolder=%userprofile%/Rec\n";
    const QString old = root.filePath("old.zip");
    writeZip(old,
        { { "info.bak", oldScramble("version 1.1\n" + QDir(target.folder).absolutePath().toUtf8(), pw) },
            { "BRENVA.brup", ini }, { "Phonebooks/local.csv", oldScramble(bookCsv({ "Old" }), pw) } });
    // The recording folder lies outside the data folder: taken with the user's yes.
    ASSERT_EQ(
        restoreData(old, pw, *target.settings, target.store.get(), {}, [](const QStringList&) { return true; }), "");
    EXPECT_EQ(target.settings->value("Options/Port").toInt(), 4242);
    EXPECT_EQ(decryptSecretString(target.settings->value("Options/eDefaultQiraPassword").toString()), "old secret");
    EXPECT_EQ(target.settings->value("Options/DefaultRecordingFolder").toString(), QDir::homePath() + "/Rec");
    QFile book(target.folder + "Phonebooks/local.csv");
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_TRUE(book.readAll().contains("Old"));

    // The oldest form: no "info.bak", plain books, no password.
    const QString oldest = root.filePath("oldest.zip");
    writeZip(
        oldest, { { "BRENVA.brup", "[Options]\nPort=4343\n" }, { "Phonebooks/local.csv", bookCsv({ "Oldest" }) } });
    EXPECT_EQ(restoreData(oldest, "pw", *target.settings, target.store.get(), {}), "Old Backup format");
    ASSERT_EQ(restoreData(oldest, "", *target.settings, target.store.get(), {}), "");
    EXPECT_EQ(target.settings->value("Options/Port").toInt(), 4343);
}

TEST_F(BackupTest, EmptyPasswordIsRefused)
{
    EXPECT_EQ(backupData(archive, "", *source->settings, source->store.get()), "Password Needed");
    EXPECT_FALSE(QFile::exists(archive));
}

TEST_F(BackupTest, InstanceFileInItsOwnFolderCopiesOnlyTheSettings)
{
    SettingsBackup same(QStringLiteral("*.csv"));
    same.dataFolder = source->folder;
    same.settings = source->settings.get();
    ASSERT_TRUE(same.createInstanceFile(source->folder + "third.brup"));
    EXPECT_EQ(QSettings(source->folder + "third.brup", QSettings::IniFormat).value("Options/Port").toInt(), 5004);

    SettingsBackup elsewhere(QStringLiteral("*.csv"));
    elsewhere.dataFolder = source->folder;
    elsewhere.settings = source->settings.get();
    const QString target = root.filePath("inst/new.brup");
    ASSERT_TRUE(elsewhere.createInstanceFile(target));
    EXPECT_TRUE(QFile::exists(root.filePath("inst/Phonebooks/local.csv")));
    EXPECT_FALSE(QFile::exists(root.filePath("inst/studio2.brup")));
    EXPECT_TRUE(QFile::exists(target));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
