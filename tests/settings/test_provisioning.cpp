/*
 * Feeds JSON objects to the provisioning applier and compares the settings file before and after.
 * An object passes through parse(), then the gate (remote configuration on, source configured by
 * the user), then a check of each field, and the accepted values go through the option store into
 * the file. The fixture seeds known values first, so a test can state which keys change and
 * require that the other watched keys stay as they were. The last two tests call the parser and
 * the folder rule directly, without a store.
 */
#include "settings/provisioning.h"
#include "settingstestutil.h"
#include "tests/ipc/testutil.h"

#include <QJsonObject>

#include <map>

namespace
{

using Outcome = ProvisioningResult::Outcome;

// Must be the same address as the second entry of the source list seeded in SetUp(), otherwise the
// applier answers UnknownSource to the objects sent with it.
const QString kSource = QStringLiteral("https://prov.example.net/brenva/config");

// Every key provisioning may write, compared in the file before and after.
const char* const kWatched[] = { "Options/ConfigOn", "Options/ConfigLoaded", "Options/DefaultSipServer",
    "Options/eDefaultUser", "Options/eDefaultPassword", "Options/SipDisplayname", "Options/RTPPort",
    "Options/AutoAnswer", "Options/SipRingtone", "Options/pbURL", "Options/epbUser", "Options/epbPassword",
    "Options/pbFixedURL", "Options/pbFixedUser", "Options/pbFixedPassword", "Options/pbFixedAutoLoad",
    "Options/DefaultRecordingFolder", "Options/ShowConnectionQuality", "Options/ReturnStreamRecording",
    "Options/RecordNrBits", "Options/ButtonGuard", "Options/AutoLoadRecording", "Upload/FTP/On", "Upload/FTP/URL",
    "Upload/FTP/User", "Upload/FTP/Directory", "Upload/FTP/Password", "Upload/FTP/Reporter", "Upload/FTP/Country",
    "Upload/FTP/Organisation", "Options/recordLength", "Options/ProvisioningSources" };

// Hex cipher text as the provisioning source makes it: 8 filler characters, then the text.
QString sealed(const QByteArray& plain, const QByteArray& key = {})
{
    // Without a key argument the option's built-in fallback is used, the one an applier works with
    // when the settings hold no key of their own. It is passed with its length because data()
    // alone does not promise a closing zero.
    const QByteArray k = key.isEmpty() ? QByteArray(findOption("Security/ProvisioningCipherKey")->fallback.data(),
                             qsizetype(findOption("Security/ProvisioningCipherKey")->fallback.size()))
                                       : key;
    // The key's raw bytes are handed over as hex, so AES-256 needs 32 of them. With a fixed IV and
    // no salt the same text gives the same result each time. "fill1234s3cret" has 14 bytes, is
    // padded to one block of 16 and becomes 32 hex digits. The openssl program has to be installed
    // for these tests.
    const QByteArray out = runTool(QStringLiteral("openssl"),
        { "enc", "-aes-256-cbc", "-K", QString::fromLatin1(k.toHex()), "-iv",
            QString::fromLatin1(StringCipher::defaultIv().toHex()), "-nosalt" },
        "fill1234" + plain);
    return QString::fromLatin1(out.toHex());
}

// Adds a seeded settings file, a home folder inside the test directory and an applier working on
// the fixture's store.
class ProvisioningTest : public SettingsFixture
{
protected:
    void SetUp() override
    {
        // The base class comes first, since the temporary directory and the settings path are used
        // right after it.
        SettingsFixture::SetUp();
        home = dir.filePath("home/user");
        QDir().mkpath(home);
        QSettings& s = open();
        // The source list holds two addresses separated by spaces. The first is plain http and is
        // refused even though it is listed; the second is the one the tests use. Each seeded value
        // differs from what the cases send, so that a change can be told from a value that was
        // there before.
        const std::map<std::string, QVariant> seed = { { "Options/ConfigOn", true },
            { "Options/ProvisioningSources", "http://prov.example.net/plain  " + kSource },
            { "Options/DefaultSipServer", "sip.old.example" }, { "Options/eDefaultUser", "olduser" },
            { "Options/eDefaultPassword", "oldpass" }, { "Options/SipDisplayname", "Studio" },
            { "Options/RTPPort", "5004" }, { "Options/AutoAnswer", false }, { "Options/pbURL", "https://pb.old/" },
            { "Options/epbUser", "pbold" }, { "Options/epbPassword", "pbpass" },
            { "Options/DefaultRecordingFolder", dir.filePath("rec") }, { "Options/ReturnStreamRecording", 2 },
            { "Options/RecordNrBits", 16 }, { "Upload/FTP/URL", "ftp://old.example" }, { "Upload/FTP/User", "ftpold" },
            { "Upload/FTP/Password", "ftppass" }, { "Options/recordLength", 30 } };
        for (const auto& [k, v] : seed)
            ASSERT_TRUE(writeOption(k, v, s));
        // The seed has to be in the file before the store is constructed, because the store takes
        // its starting values from there.
        syncSettingsFile(s);
        construct();
        applier = std::make_unique<ProvisioningApplier>(*store, home);
    }
    void TearDown() override
    {
        // The applier works on the store, so it goes before the base class tears the fixture down.
        applier.reset();
        SettingsFixture::TearDown();
    }

    // The watched keys as a fresh reader of the file sees them.
    std::map<std::string, QString> fileValues()
    {
        // Pending writes are flushed first and the file is then opened through a separate object,
        // so the result does not depend on what the fixture's own QSettings still holds. Secrets
        // come back in plain, which lets the cases name the expected password directly.
        syncSettingsFile(*settings);
        const auto s = openSettingsFile(path());
        std::map<std::string, QString> values;
        for (const char* k : kWatched)
            values[k] = readOption(k, *s).toString();
        return values;
    }

    QString home;
    std::unique_ptr<ProvisioningApplier> applier;
};

// One row of the table: what is sent and what the file must look like afterwards. The defaults
// describe a provisioning object that is applied without rejected fields.
struct Case {
    const char* name;
    // Only a pointer, so text built at run time has to stay alive in a local variable until the
    // loop is done.
    const char* json;
    // Selects applyGlobalData() instead of applyJson(); the two expect differently shaped objects.
    bool global = false;
    Outcome outcome = Outcome::Applied;
    // A watched key that is not listed here must keep its old value, so an unexpected side effect
    // fails the case.
    std::map<std::string, QString> changed = {}; // "~" in a value stands for the home folder
    QStringList rejected = {};
    // Whether Options/ConfigLoaded must get a new stamp. A provisioning object gets one even if
    // all its fields were rejected; global data, messages, empty objects and switching off do not.
    bool stamped = false;
};

// Each case starts from the same seeded file and is checked in three ways: the outcome and
// rejected fields, the file's values, and the list of changes reported to the window.
TEST_F(ProvisioningTest, ObjectsAgainstTheSettingsFile)
{
    // Numbers are accepted for switches, so 1 ends up as "true" and 0 as "false". The four
    // passwords are filled in as hex cipher text and must arrive deciphered.
    const QString full = QStringLiteral(R"({"sip_srv":"sip.new.example","sip_uri":"alice","sip_pw":"%1",
        "sip_name":"Desk 2","sip_rtp_port":5062,"sip_autoanswer":1,"sip_ringtone":false,"pb_url":"https://pb.new/x",
        "pb_user":"pbnew","pb_pw":"%2","pb_fixed_url":"https://fixed/","pb_fixed_user":"fx","pb_fixed_pw":"%3",
        "pb_fixed_autoload":true,"opt_rec_location":"~/Rec/Today","opt_disp_jitter":0,"opt_rec_returnstream":5,
        "opt_rec_nrbits":24,"opt_discon_warning":1,"opt_autoload_rec":0,"ftp_server":"ftp://new.example",
        "ftp_user":"ftpnew","ftp_dir":"/in","ftp_pw":"%4","ftp_reporter":"Ann","ftp_countrycode":"NL",
        "ftp_organisation":"Radio"})")
                             .arg(sealed("s3cret"), sealed("pbsecret"), sealed("fixedpw"), sealed("ftpsecret"));
    // One character over the limit. The second field in the same object shows that a text that is
    // too long costs only its own field.
    const QString huge = QString(ProvisioningApplier::maxTextLength + 1, QLatin1Char('x'));
    const QByteArray hugeJson = QStringLiteral(R"({"sip_name":"%1","sip_srv":"ok.example"})").arg(huge).toUtf8();
    const QByteArray fullJson = full.toUtf8();
    // Valid hex and a key of valid length, so the field can be refused only because its deciphered
    // content does not fit.
    const QString wrongKeyPw = sealed("intruder", "0123456789abcdef0123456789abcdef");
    const QByteArray wrongKeyJson = QStringLiteral(R"({"sip_pw":"%1"})").arg(wrongKeyPw).toUtf8();

    const std::vector<Case> cases = {
        { "full", fullJson.constData(), false, Outcome::Applied,
            { { "Options/DefaultSipServer", "sip.new.example" }, { "Options/eDefaultUser", "alice" },
                { "Options/eDefaultPassword", "s3cret" }, { "Options/SipDisplayname", "Desk 2" },
                { "Options/RTPPort", "5062" }, { "Options/AutoAnswer", "true" }, { "Options/SipRingtone", "false" },
                { "Options/pbURL", "https://pb.new/x" }, { "Options/epbUser", "pbnew" },
                { "Options/epbPassword", "pbsecret" }, { "Options/pbFixedURL", "https://fixed/" },
                { "Options/pbFixedUser", "fx" }, { "Options/pbFixedPassword", "fixedpw" },
                { "Options/pbFixedAutoLoad", "true" }, { "Options/DefaultRecordingFolder", "~/Rec/Today" },
                { "Options/ShowConnectionQuality", "false" }, { "Options/ReturnStreamRecording", "5" },
                { "Options/RecordNrBits", "24" }, { "Options/ButtonGuard", "true" },
                { "Options/AutoLoadRecording", "false" }, { "Upload/FTP/On", "true" },
                { "Upload/FTP/URL", "ftp://new.example" }, { "Upload/FTP/User", "ftpnew" },
                { "Upload/FTP/Directory", "/in" }, { "Upload/FTP/Password", "ftpsecret" },
                { "Upload/FTP/Reporter", "Ann" }, { "Upload/FTP/Country", "NL" },
                { "Upload/FTP/Organisation", "Radio" } },
            {}, true },
        { "partial", R"({"sip_srv":"sip.partial.example"})", false, Outcome::Applied,
            { { "Options/DefaultSipServer", "sip.partial.example" } }, {}, true },
        { "empty object", "{}", false, Outcome::Empty },
        { "message keeps everything else", R"({"msg":"<b>Call us</b>","sip_srv":"evil","remote_on":0})", false,
            Outcome::Message },
        { "switch off only", R"({"remote_on":0,"sip_srv":"evil"})", false, Outcome::SwitchedOff,
            { { "Options/ConfigOn", "false" } } },
        { "remote_on true is no number", R"({"remote_on":true,"sip_srv":"b.example"})", false, Outcome::Applied,
            { { "Options/DefaultSipServer", "b.example" } }, { "remote_on" }, true },
        { "wrong types", R"({"sip_srv":5,"sip_uri":null,"sip_autoanswer":"yes","opt_rec_nrbits":16.5,
            "pb_fixed_autoload":1,"ftp_server":["x"],"opt_disp_jitter":"1"})",
            false, Outcome::Applied, {},
            { "sip_srv", "sip_uri", "sip_autoanswer", "opt_rec_nrbits", "pb_fixed_autoload", "ftp_server",
                "opt_disp_jitter" },
            true },
        { "huge text", hugeJson.constData(), false, Outcome::Applied, { { "Options/DefaultSipServer", "ok.example" } },
            { "sip_name" }, true },
        { "header injection", R"({"sip_name":"a\r\nVia: x","ftp_user":"u\u0000v"})", false, Outcome::Applied, {},
            { "sip_name", "ftp_user" }, true },
        { "home escape", R"({"opt_rec_location":"~/../../etc"})", false, Outcome::Applied, {}, { "opt_rec_location" },
            true },
        { "hidden escape", R"({"opt_rec_location":"~/a/../../x"})", false, Outcome::Applied, {}, { "opt_rec_location" },
            true },
        { "relative path", R"({"opt_rec_location":"Rec"})", false, Outcome::Applied, {}, { "opt_rec_location" }, true },
        { "drive letter", R"({"opt_rec_location":"D:\\Rec"})", false, Outcome::Applied, {}, { "opt_rec_location" },
            true },
        { "other user's home", R"({"opt_rec_location":"~root/x"})", false, Outcome::Applied, {}, { "opt_rec_location" },
            true },
        { "absolute path cleaned", R"({"opt_rec_location":"/srv/a/../rec//day/"})", false, Outcome::Applied,
            { { "Options/DefaultRecordingFolder", "/srv/rec/day" } }, {}, true },
        { "ports and numbers", R"({"sip_rtp_port":"70000","opt_rec_returnstream":3,"opt_rec_nrbits":8})", false,
            Outcome::Applied, {}, { "sip_rtp_port", "opt_rec_returnstream", "opt_rec_nrbits" }, true },
        { "port zero and text port", R"({"sip_rtp_port":0})", false, Outcome::Applied, {}, { "sip_rtp_port" }, true },
        { "port as text", R"({"sip_rtp_port":" 6000 "})", false, Outcome::Applied, { { "Options/RTPPort", "6000" } },
            {}, true },
        { "password not hex", R"({"sip_pw":"zz-not-hex"})", false, Outcome::Applied, {}, { "sip_pw" }, true },
        { "password under another key", wrongKeyJson.constData(), false, Outcome::Applied, {}, { "sip_pw" }, true },
        { "empty ftp server switches upload off", R"({"ftp_server":""})", false, Outcome::Applied,
            { { "Upload/FTP/URL", "" } }, {}, true },
        { "global data", R"({"SIP":{"Server":"g.example","User":"guser"},
            "FTP":[{"Server":"ftp://one","Username":"u1","Path":"/p1"},{"Server":"ftp://two"}],"recordLength":45})",
            true, Outcome::Applied,
            { { "Options/DefaultSipServer", "g.example" }, { "Options/eDefaultUser", "guser" },
                { "Upload/FTP/URL", "ftp://two" }, { "Upload/FTP/User", "u1" }, { "Upload/FTP/Directory", "/p1" },
                { "Options/recordLength", "45" } } },
        { "global data without length", R"({"SIP":{}})", true, Outcome::Applied, { { "Options/recordLength", "20" } } },
        { "global data hostile", R"({"SIP":"x","FTP":[1,{"Server":7}],"recordLength":-3})", true, Outcome::Applied, {},
            { "SIP", "FTP[0]", "FTP[1].Server", "recordLength" } },
        { "global data empty", "{}", true, Outcome::Empty },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp() once and will call TearDown() after the loop,
        // so each round takes the fixture down first and builds it again. The file is removed in
        // between, or values from the previous case would remain.
        TearDown();
        QFile::remove(path());
        SetUp();
        // Taken after seeding and before applying; the comparison below rests on this order.
        const auto before = fileValues();
        QJsonObject object;
        QString error;
        ASSERT_TRUE(ProvisioningApplier::parse(QByteArray(c.json), &object, &error)) << error.toStdString();
        const ProvisioningResult r
            = c.global ? applier->applyGlobalData(object, kSource) : applier->applyJson(object, kSource);
        EXPECT_EQ(r.outcome, c.outcome);
        QStringList rejected;
        for (const auto& x : r.rejected)
            rejected << x.key;
        QStringList wantRejected = c.rejected;
        rejected.sort();
        wantRejected.sort();
        EXPECT_EQ(rejected, wantRejected);
        const auto after = fileValues();
        for (const auto& [key, value] : before) {
            SCOPED_TRACE(key);
            // The stamp cannot be known in advance. It is compared with the one the result reports
            // and must differ from the old value exactly when the case expects a stamp.
            if (key == "Options/ConfigLoaded") {
                EXPECT_EQ(after.at(key) != value, c.stamped);
                EXPECT_EQ(after.at(key), c.stamped ? r.stamp : value);
                continue;
            }
            const auto want = c.changed.find(key);
            // Without an entry in the case, the value from before is the expected one.
            QString expected = want == c.changed.end() ? value : want->second;
            // The home folder differs on each run, so "~/Rec/Today" is expanded here to home +
            // "/Rec/Today".
            if (expected.startsWith(QLatin1Char('~')))
                expected = home + expected.mid(1);
            EXPECT_EQ(after.at(key), expected);
        }
        // What the window is told matches the file; secrets never appear in plain.
        for (const ProvisioningChange& ch : r.changes) {
            // A field sent with the value already stored is not a change and must not be reported.
            // Secrets pass this check because their two sides are masked differently.
            EXPECT_NE(ch.before, ch.after) << ch.key.toStdString();
            if (findOption(ch.key.toStdString())->type == OptionType::Secret) {
                EXPECT_TRUE(ch.after.isEmpty() || ch.after == "(new)") << ch.key.toStdString();
                EXPECT_TRUE(ch.before.isEmpty() || ch.before == "********") << ch.key.toStdString();
            }
        }
        // Reads the bytes of the file, since fileValues() returns secrets deciphered and could not
        // show whether they are sealed. "oldpass" comes from the seed and is covered too.
        const QByteArray raw = fileText();
        for (const char* secret : { "s3cret", "pbsecret", "fixedpw", "ftpsecret", "oldpass" })
            EXPECT_FALSE(raw.contains(secret)) << secret;
    }
}

TEST_F(ProvisioningTest, MessageIsPlainTextAndChangesNothing)
{
    const auto before = fileValues();
    const auto r = applier->applyJson(QJsonObject { { "msg", "<img src=x>Call <b>support</b>" } }, kSource);
    EXPECT_EQ(r.outcome, Outcome::Message);
    // The markup comes back character for character: the applier neither strips nor interprets it,
    // so whoever shows the message has to treat it as plain text.
    EXPECT_EQ(r.message, "<img src=x>Call <b>support</b>");
    EXPECT_TRUE(r.changes.isEmpty());
    EXPECT_EQ(fileValues(), before);
}

TEST_F(ProvisioningTest, OnlyTheUserOpensTheGate)
{
    // Remote configuration off: an object cannot switch it on, nor reach global data.
    store->setValue("Options/ConfigOn", false);
    // setValue() changes only the held value; writeValue() puts this one key into the file. Both
    // are needed so that memory and file agree before the snapshot is taken.
    store->writeValue("Options/ConfigOn");
    const auto before = fileValues();
    // Contains remote_on 1 on purpose. The source is the configured one, so the closed switch
    // alone has to stop the object.
    const QJsonObject on { { "remote_on", 1 }, { "sip_srv", "evil.example" }, { "sip_autoanswer", 1 } };
    EXPECT_EQ(applier->applyJson(on, kSource).outcome, Outcome::ConfigOff);
    const QJsonObject global { { "SIP", QJsonObject { { "Server", "evil.example" } } } };
    EXPECT_EQ(applier->applyGlobalData(global, kSource).outcome, Outcome::ConfigOff);
    EXPECT_EQ(fileValues(), before);

    // On, but from a source the user did not configure (or one configured without https).
    store->setValue("Options/ConfigOn", true);
    store->writeValue("Options/ConfigOn");
    // A new snapshot, because the switch has just changed in the file.
    const auto on2 = fileValues();
    // In order: a foreign host, a listed address without https, the right address with a login in
    // it, nothing at all, and a host without a scheme.
    for (const char* source : { "https://evil.example/brenva/config", "http://prov.example.net/plain",
             "https://user:pw@prov.example.net/brenva/config", "", "prov.example.net" }) {
        SCOPED_TRACE(source);
        EXPECT_EQ(applier->applyJson(on, QString::fromLatin1(source)).outcome, Outcome::UnknownSource);
        EXPECT_EQ(applier->applyGlobalData(global, QString::fromLatin1(source)).outcome, Outcome::UnknownSource);
    }
    EXPECT_EQ(fileValues(), on2);
    // The same address written slightly differently is the configured source.
    EXPECT_TRUE(applier->sourceAllowed("HTTPS://prov.example.net/brenva/./config/"));
}

TEST_F(ProvisioningTest, CipherKeyIsASetting)
{
    const QByteArray key = "0123456789abcdef0123456789abcdef";
    settings->setValue("Security/ProvisioningCipherKey", QString::fromLatin1(key));
    // Built after the key is stored, so the test holds whether the applier reads the key when it
    // is created or when it is used.
    ProvisioningApplier own(*store, home);
    const auto r = own.applyJson(QJsonObject { { "sip_pw", sealed("rotated", key) } }, kSource);
    EXPECT_TRUE(r.rejected.isEmpty());
    EXPECT_EQ(fileValues().at("Options/eDefaultPassword"), "rotated");
    // A stored key replaces the built-in one and is not tried in addition to it: text sealed with
    // the built-in key is now rejected, and the password from the first object stays.
    const auto old = own.applyJson(QJsonObject { { "sip_pw", sealed("builtin") } }, kSource);
    ASSERT_EQ(old.rejected.size(), 1);
    EXPECT_EQ(fileValues().at("Options/eDefaultPassword"), "rotated");
}

TEST_F(ProvisioningTest, AutoLoadSwitchesHeldAutoPlayOff)
{
    // Set in memory only and never written, so the check at the end shows that applying an object
    // also corrects values the store holds, not just the file.
    store->setValue("Options/AutoPlayFile", true);
    const auto r = applier->applyJson(QJsonObject { { "opt_autoload_rec", 1 } }, kSource);
    EXPECT_EQ(r.outcome, Outcome::Applied);
    EXPECT_FALSE(store->flag("Options/AutoPlayFile"));
}

TEST(ProvisioningParse, RefusesWhatIsNoObject)
{
    QJsonObject o;
    QString error;
    // An array, a broken object, a bare string, an oversized document and an empty one. The
    // oversized one is a valid object followed by spaces, which JSON allows, so only the length
    // check can refuse it.
    for (const QByteArray& doc : { QByteArray("[1,2]"), QByteArray("{\"a\":"), QByteArray("\"x\""),
             QByteArray("{\"a\":1}") + QByteArray(ProvisioningApplier::maxDocumentSize, ' '), QByteArray() }) {
        EXPECT_FALSE(ProvisioningApplier::parse(doc, &o, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(ProvisioningApplier::parse("{\"sip_srv\":\"a\"}", &o, &error));
    EXPECT_EQ(o.value("sip_srv").toString(), "a");
}

TEST(ProvisioningPath, RecordingFolderRule)
{
    const QString home = "/home/ann";
    // A leading "~/" is replaced by the home folder, and the cleaned result must lie below it:
    // "~/x/../../y" would end at /home/y and "~/x/.." at the home folder itself, so both give an
    // empty string, which means rejected. Absolute paths are only cleaned and may lie anywhere, as
    // "/mnt/rec/../air" becoming "/mnt/air" shows. Relative paths, drive letters, network shares
    // and other users' homes are refused.
    const std::pair<const char*, const char*> rows[] = { { "~/Rec", "/home/ann/Rec" },
        { "~/a/./b//c/", "/home/ann/a/b/c" }, { "~/", "" }, { "~", "" }, { "~/..", "" }, { "~/x/../../y", "" },
        { "~/x/..", "" }, { "Rec", "" }, { "./Rec", "" }, { "C:\\Rec", "" }, { "\\\\server\\share", "" },
        { "/mnt/rec/../air", "/mnt/air" }, { "/", "/" }, { "~other/x", "" } };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(ProvisioningApplier::recordingFolder(in, home), out) << in;
}

} // namespace
