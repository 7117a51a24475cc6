/*
 * Runs an option store and the audio settings against real settings files and compares up to three
 * views of the result: the values held in memory, the values QSettings returns, and the raw bytes
 * of the file. Stored data that a test needs is written before construct(), because old keys are
 * migrated and old secrets sealed again while the store is built. After that, edits stay in memory
 * until save(), which plays the part of the dialog's OK. Building a second store on the same file
 * then shows what a restart would read.
 */
#include "ipc/scrambler.h"
#include "settings/audiosettings.h"
#include "settings/listrows.h"
#include "settingstestutil.h"

#include <QRegularExpression>

namespace
{

// A secret in the older scrambled form, as earlier versions stored it.
QString scrambled(const QByteArray& plain)
{
    // The scrambled result is four bytes longer than its input and is binary, so it is cut at size
    // + 4 and stored as Base64. "old user" has 8 bytes, which gives 12 scrambled bytes and 16
    // characters in the file.
    const QByteArray key = legacySecretKey();
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
    const uchar* out = ctx.scramble(reinterpret_cast<const uchar*>(plain.constData()), uint(plain.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), plain.size() + 4).toBase64());
}

QByteArray fixture(const char* name)
{
    // The folder comes from the environment, so the test run has to set SETTINGS_FIXTURES. A file
    // that cannot be opened gives an empty array instead of an error, and the caller has to check
    // for that.
    QFile f(qEnvironmentVariable("SETTINGS_FIXTURES") + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class StoreTest : public SettingsFixture
{
};

} // namespace

// Follows one old file through three stages: migration during construction, a second construction
// on the migrated file, and the first save. Some old entries go in the first stage and others only
// in the last.
TEST_F(StoreTest, OldSettingsFileIsMigrated)
{
    const QByteArray old = fixture("legacy.brup");
    // Without this stop a missing fixture would show up below as a long list of wrong option
    // values.
    ASSERT_FALSE(old.isEmpty());
    writeFile(old);
    OptionStore& o = construct();

    EXPECT_EQ(o.text("Options/eDefaultUser"), "reporter1");
    EXPECT_EQ(o.text("Options/eDefaultPassword"), "pa55word");
    EXPECT_EQ(o.text("Options/epbUser"), "bookuser");
    EXPECT_EQ(o.text("Options/epbPassword"), "bookpass");
    EXPECT_EQ(o.text("Options/pbURL"), "https://books.example/studio.csv");
    EXPECT_EQ(o.number("Options/LanguageSet6"), 94);
    EXPECT_EQ(o.number("Options/FadeType"), 2);
    EXPECT_EQ(o.number("Options/LoggingLevel"), 0);
    EXPECT_FALSE(o.flag("Options/AutoPlayFile"));
    EXPECT_EQ(o.text("Upload/FTP/URL"), "ftp://default.example");
    EXPECT_TRUE(o.flag("Upload/FTP/On"));
    EXPECT_EQ(o.text("Options/DefaultRecordingFolder"), env.musicFolder); // too short

    // Migration moves values instead of copying them. An old name left behind would keep a login
    // readable in the file even though its sealed copy exists.
    QSettings& s = *settings;
    for (const char* gone : { "Options/DefaultUser", "Options/DefaultPassword", "Options/pbUser", "Options/pbPassword",
             "Options/AFT_Disable", "Options/AFT", "Options/FT", "Options/FT_Disable", "Upload/URL", "Upload/euser",
             "Upload/epassword", "Upload/user", "Upload/password", "Upload/DIRA", "Upload/FT", "Last phonebook URL" })
        EXPECT_FALSE(s.contains(gone)) << gone;
    // The recording folder is replaced only in the held value until OK.
    EXPECT_EQ(s.value("Options/DefaultRecordingFolder").toString(), "x");

    // Secrets are sealed in the file, never in the clear.
    const QByteArray text = fileText();
    // The phonebook address counts as a secret too, so its host name is searched for along with
    // the logins.
    for (const char* secret : { "reporter1", "pa55word", "bookuser", "bookpass", "books.example" })
        EXPECT_FALSE(text.contains(secret)) << secret << "\n" << text.constData();
    // The prefix marks a value in the current sealed form. The checks look no further than the
    // prefix, and the construction below proves that the rest can be opened.
    EXPECT_TRUE(s.value("Options/eDefaultUser").toString().startsWith("$bs1$"));
    EXPECT_TRUE(s.value("Options/pbURL").toString().startsWith("$bs1$"));

    // A second construction reads the same plain values back.
    OptionStore& again = construct();
    EXPECT_EQ(again.text("Options/eDefaultUser"), "reporter1");
    EXPECT_EQ(again.text("Options/pbURL"), "https://books.example/studio.csv");
    EXPECT_EQ(again.text("Options/epbPassword"), "bookpass");

    // The misspelt key goes at the first OK.
    EXPECT_TRUE(settings->contains("Options/DeduDIntergration"));
    // Up to here the file still has the old spelling and the folder "x", although two stores have
    // been built on it. This save removes the old spelling, writes the correct one and stores the
    // replacement folder.
    again.save();
    EXPECT_FALSE(settings->contains("Options/DeduDIntergration"));
    EXPECT_TRUE(settings->contains("Options/DeduDIntegration"));
    EXPECT_EQ(settings->value("Options/DefaultRecordingFolder").toString(), env.musicFolder);
}

// The audio selection has its own reader, but it works on the same QSettings object, so the store
// is constructed first and AudioSettings is loaded from what that leaves behind.
TEST_F(StoreTest, OldAudioSelectionIsMigrated)
{
    writeFile(fixture("legacy.brup"));
    construct();
    AudioSettings audio(*settings, nullptr);
    audio.ReloadFromIniSettings();
    const AudioSelection& a = audio.selection();
    EXPECT_EQ(a.driver, "ASIO");
    EXPECT_EQ(a.Input.name, "Focusrite USB ASIO");
    ASSERT_EQ(a.Input.channels.size(), 2);
    // Channel indexes count from zero while the device's own names count from one, so index 3
    // belongs to "Analogue 4".
    EXPECT_EQ(a.Input.channels[1].index, 3);
    EXPECT_EQ(a.Input.channels[1].name, "Analogue 4");
    EXPECT_EQ(a.UseInputsMode, 1);
    ASSERT_EQ(a.Output.channels.size(), 1); // a mono output keeps its first channel
    EXPECT_EQ(a.UseOutputsMode, 0);
    EXPECT_EQ(a.MonoInput, 3);
    EXPECT_EQ(a.wlatency, 10);

    // Saving replaces the numbered per-channel keys with the current layout. The second
    // AudioSettings below must find the same two inputs without them.
    audio.saveSettings();
    const QByteArray text = fileText();
    EXPECT_FALSE(text.contains("InputChn1")) << text.constData();
    EXPECT_FALSE(text.contains("OutputChn2Name"));
    EXPECT_TRUE(text.contains("Interface=ASIO"));
    EXPECT_TRUE(text.contains("ASIODriver=Focusrite USB ASIO"));

    AudioSettings again(*settings, nullptr);
    again.ReloadFromIniSettings();
    EXPECT_EQ(again.selection().Input.channels.size(), 2);
    EXPECT_EQ(again.selection().Input.channels[0].name, "Analogue 3");
    EXPECT_EQ(again.selection().UseOutputsMode, 0);
}

// Values in the older scrambled form must be readable and must also be replaced by sealed ones
// during construction, with no save() in between.
TEST_F(StoreTest, ScrambledSecretsAreReadAndSealedAgain)
{
    {
        QSettings& s = open();
        s.setValue("Options/eDefaultUser", scrambled("old user"));
        s.setValue("Options/eDefaultPassword", scrambled("old secret"));
        s.setValue("Upload/FTP/Password", scrambled("ftp secret"));
        s.sync();
    }
    OptionStore& o = construct();
    EXPECT_EQ(o.text("Options/eDefaultUser"), "old user");
    EXPECT_EQ(o.text("Options/eDefaultPassword"), "old secret");
    EXPECT_EQ(o.text("Upload/FTP/Password"), "ftp secret");
    // The flag has to be down again once the store is built, since the values in the file are
    // already sealed by then.
    EXPECT_FALSE(secretRewriteFlag);
    for (const char* k : { "Options/eDefaultUser", "Options/eDefaultPassword", "Upload/FTP/Password" })
        EXPECT_TRUE(settings->value(k).toString().startsWith("$bs1$")) << k;
    EXPECT_EQ(construct().text("Options/eDefaultPassword"), "old secret");
}

TEST_F(StoreTest, SecretsThatCannotBeReadHereAreKept)
{
    // One value has the right prefix but cannot be opened here, the other has no prefix at all.
    // Both must take the same path: empty in memory, unchanged in the file.
    const QString foreign = "$bs1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const QString plainText = "not enciphered";
    {
        QSettings& s = open();
        s.setValue("Options/eDefaultPassword", foreign);
        s.setValue("Options/epbPassword", plainText);
        s.sync();
    }
    OptionStore& o = construct();
    EXPECT_EQ(o.text("Options/eDefaultPassword"), ""); // reads as empty ...
    EXPECT_EQ(o.text("Options/epbPassword"), "");
    // A plain write of the held values would replace both entries with an empty secret. The save
    // has to tell "could not be read" from "emptied by the user".
    o.save();
    EXPECT_EQ(settings->value("Options/eDefaultPassword").toString(), foreign); // ... but is not lost
    EXPECT_EQ(settings->value("Options/epbPassword").toString(), plainText);

    // Once a new value is set, the protection of the unreadable entry ends and the next save
    // overwrites it.
    o.setValue("Options/eDefaultPassword", "new one");
    o.save();
    EXPECT_EQ(construct().text("Options/eDefaultPassword"), "new one");
}

TEST_F(StoreTest, OkWritesEveryKeyAndSecretsOnlySealed)
{
    OptionStore& o = construct();
    o.setValue("Options/eDefaultUser", "sip-user");
    // Comma and equals sign have a meaning in INI files and the ö is not ASCII, so this password
    // fails the round trip if any layer splits, cuts or recodes it.
    o.setValue("Options/eDefaultPassword", "Sip,Pass=wörd");
    o.setValue("Upload/FTP/Password", "ftp-pass");
    o.setValue("Options/SilenceDetectLevel", -60);
    o.setValue("Options/LanguageSet6", 270);
    o.save();
    const QByteArray first = fileText();
    for (const char* secret : { "sip-user", "Sip,Pass", "ftp-pass" })
        EXPECT_FALSE(first.contains(secret)) << secret;

    OptionStore& back = construct();
    EXPECT_EQ(back.text("Options/eDefaultPassword"), "Sip,Pass=wörd");
    EXPECT_EQ(back.number("Options/SilenceDetectLevel"), -60);
    EXPECT_EQ(back.number("Options/LanguageSet6"), 270);

    // Every key the dialog writes is in the file after OK.
    back.save();
    // Walks the whole catalogue, so a newly added option is covered without touching this test.
    // Options flagged NotWritten or Numbered and those of type Rect have no plain key to look for
    // and are skipped.
    for (const OptionKey& k : optionCatalogue()) {
        if (k.has(OptionFlag::NotWritten) || k.has(OptionFlag::Numbered) || k.type == OptionType::Rect)
            continue;
        EXPECT_TRUE(settings->contains(k.name())) << k.name().toStdString();
    }
    // This switch is stored as a digit, "0" or "1", not as "false" or "true".
    EXPECT_EQ(settings->value("Options/SIP/ExtraIDOn").toString(), "0");
}

TEST_F(StoreTest, KeysOthersWriteAreReadAgainOnShow)
{
    OptionStore& o = construct();
    // The starting value 2 matters: the 1 read after the refresh can then only come from the file.
    EXPECT_EQ(o.number("Options/onLeavingEditor"), 2);
    settings->setValue("Options/onLeavingEditor", 1); // the editor
    settings->setValue("Options/ConfigOn", true); // provisioning
    settings->setValue("Options/ShowClock", true); // not re-read: the held value stays until OK
    o.refreshOnShow();
    EXPECT_EQ(o.number("Options/onLeavingEditor"), 1);
    EXPECT_TRUE(o.flag("Options/ConfigOn"));
    EXPECT_FALSE(o.flag("Options/ShowClock"));
}

TEST_F(StoreTest, RetiredPhonebookAccountIsCleared)
{
    {
        QSettings& s = open();
        s.setValue("Options/pbUser", "retired-demo");
        s.setValue("Options/pbPassword", "demo");
        s.sync();
    }
    // Has to be set before construct(), because the account is compared while the old phonebook
    // keys are migrated. On a match neither the old nor the new keys remain.
    env.retiredPhonebookAccount = "retired-demo";
    OptionStore& o = construct();
    EXPECT_EQ(o.text("Options/epbUser"), "");
    EXPECT_EQ(o.text("Options/epbPassword"), "");
    EXPECT_FALSE(settings->contains("Options/epbUser"));
    EXPECT_FALSE(settings->contains("Options/pbUser"));

    // Off (the build's default): the login stays.
    writeFile("[Options]\npbUser=retired-demo\npbPassword=demo\n");
    env.retiredPhonebookAccount.clear();
    EXPECT_EQ(construct().text("Options/epbUser"), "retired-demo");
}

TEST_F(StoreTest, UploadServerRows)
{
    // Rows in the older per-field form: only user and password sealed, each on its own.
    {
        QSettings& s = open();
        // The count decides how many ServerN entries are read, so it is stored together with the
        // rows.
        s.setValue("Upload/FTP/NrServers", 3);
        s.setValue("Upload/FTP/Server0",
            "Radio One,ftp://one.example,/in," + encryptSecretString("u1") + "," + encryptSecretString("p1"));
        s.setValue("Upload/FTP/Server1", "Two,sftp://two.example,/up,,");
        s.setValue("Upload/FTP/Server2", encryptSecretString("Three,ftps://three.example,/x,u3,p3"));
        s.sync();
    }
    OptionStore& o = construct();
    // All three stored forms, sealed by field, plain and sealed as a whole, come out as the same
    // plain row: name, address, directory, user, password.
    o.loadUploadServers();
    ASSERT_EQ(o.uploadServers().size(), 3);
    EXPECT_EQ(o.uploadServers()[0].row, "Radio One,ftp://one.example,/in,u1,p1");
    EXPECT_EQ(o.uploadServers()[1].row, "Two,sftp://two.example,/up,,");
    EXPECT_EQ(UploadServerEntry::fromRow(o.uploadServers()[2].row).password, "p3");
    // Rewritten in the whole-row form at once.
    for (int i = 0; i < 3; ++i) {
        // A sealed row contains no comma, so finding one would mean that only single fields were
        // sealed.
        const QString stored = settings->value(QString("Upload/FTP/Server%1").arg(i)).toString();
        EXPECT_TRUE(stored.startsWith("$bs1$")) << stored.toStdString();
        EXPECT_FALSE(stored.contains(','));
    }

    // One removed, one with commas in its fields: OK stores two rows; row 2 stays but is not shown.
    o.uploadServers().removeAt(1);
    // After the removal "Three" has moved from index 2 to index 1. The new password holds a comma
    // and also the literal text %2C; escaping commas alone would turn it into "p,w," on reading.
    UploadServerEntry e = UploadServerEntry::fromRow(o.uploadServers()[1].row);
    e.directory = "/a,b";
    e.password = "p,w%2C";
    o.uploadServers()[1].row = e.row();
    o.save();
    EXPECT_EQ(settings->value("Upload/FTP/NrServers").toInt(), 2);
    EXPECT_TRUE(settings->contains("Upload/FTP/Server2"));
    // Loads from the file again, so the checks below see the stored rows and not the edited list.
    // The leftover Server2 is ignored because the count is now 2.
    o.loadUploadServers();
    ASSERT_EQ(o.uploadServers().size(), 2);
    const UploadServerEntry back = UploadServerEntry::fromRow(o.uploadServers()[1].row);
    EXPECT_EQ(back.directory, "/a,b");
    EXPECT_EQ(back.password, "p,w%2C");
    EXPECT_EQ(back.name, "Three");
    EXPECT_EQ(o.uploadServers()[0].row, "Radio One,ftp://one.example,/in,u1,p1");
}

TEST_F(StoreTest, FixedServerListIsLeftAlone)
{
    {
        QSettings& s = open();
        s.setValue("Upload/FTP/ServersFixed", true);
        s.setValue("Upload/FTP/NrServers", 1);
        s.setValue("Upload/FTP/Server0", "kept,as,it,is,");
        s.sync();
    }
    OptionStore& o = construct();
    o.loadUploadServers();
    // With ServersFixed the list stays empty in memory, and saving that empty list must not reach
    // the stored row. Other upload options, such as the address set below, are still written.
    EXPECT_TRUE(o.uploadServers().isEmpty());
    o.setValue("Upload/FTP/URL", "ftp://default.example");
    o.save();
    EXPECT_EQ(settings->value("Upload/FTP/Server0").toString(), "kept,as,it,is,");
    EXPECT_EQ(settings->value("Upload/FTP/URL").toString(), "ftp://default.example");
}

TEST_F(StoreTest, ExtraIdentities)
{
    // None stored: one template entry; OK stores it, and it is not active.
    OptionStore& o = construct();
    ASSERT_EQ(o.extraIdentities().size(), 1);
    EXPECT_EQ(o.extraIdentities()[0].row, "new,,,,");
    o.setValue("Options/SIP/ExtraIDOn", true);
    o.save();
    // The template row is stored and counted, but it has no server, so it does not become active.
    EXPECT_EQ(settings->value("Options/SIP/NrExtraIdentities").toInt(), 1);
    EXPECT_TRUE(o.activeIdentities().isEmpty());

    // With ExtraIDOn, loading makes every row active; OK keeps only those with a server.
    o.extraIdentities() << ListEntry { "desk,sip.example,Desk,alice,secret", {}, {} };
    // Two rows are stored now, the template and "desk", but only "desk" has a server and is active
    // after the save.
    o.save();
    EXPECT_EQ(o.activeIdentities(), QList<QByteArray> { "desk,sip.example,Desk,alice,secret" });
    EXPECT_FALSE(fileText().contains("alice"));
    EXPECT_EQ(settings->value("Options/SIP/ExtraIDOn").toString(), "1");

    OptionStore& again = construct();
    ASSERT_EQ(again.extraIdentities().size(), 2);
    EXPECT_EQ(again.activeIdentities().size(), 2);
    EXPECT_TRUE(again.flag("Options/SIP/ExtraIDOn"));
    EXPECT_EQ(ExtraIdentityRow::fromRow(again.extraIdentities()[1].row).password, "secret");

    // An emptied list switches the extra identities off.
    again.extraIdentities().clear();
    // The save changes the held switch as well as the stored count, so the flag is checked in the
    // same store without building another.
    again.save();
    EXPECT_FALSE(again.flag("Options/SIP/ExtraIDOn"));
    EXPECT_EQ(settings->value("Options/SIP/NrExtraIdentities").toInt(), 0);
}

TEST_F(StoreTest, RowsThatCannotBeReadHereAreKept)
{
    const QString foreign = "$bs1$BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    {
        QSettings& s = open();
        s.setValue("Options/SIP/NrExtraIdentities", 2);
        s.setValue("Options/SIP/Server0", foreign);
        s.setValue("Options/SIP/Server1", encryptSecretString("b,sip.example,,u,p"));
        // Replaces the count of 2 set above, so rows 0 to 2 are read although only Server0 and
        // Server1 exist.
        s.setValue("Options/SIP/NrExtraIdentities", 3); // more than stored: the missing row reads empty
        s.sync();
    }
    OptionStore& o = construct();
    ASSERT_EQ(o.extraIdentities().size(), 3);
    EXPECT_EQ(o.extraIdentities()[0].row, "");
    EXPECT_EQ(o.extraIdentities()[2].row, "");
    EXPECT_EQ(settings->value("Options/SIP/Server0").toString(), foreign);
    // The unreadable row must keep both its text and its position. If it were dropped on saving,
    // "b" would move to index 0 and the last check would fail.
    o.save();
    EXPECT_EQ(settings->value("Options/SIP/Server0").toString(), foreign);
    EXPECT_EQ(construct().extraIdentities()[1].row, "b,sip.example,,u,p");
}
