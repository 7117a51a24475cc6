/*
 * Checks the option catalogue and the store built on it: defaults, pinned features, ranges on
 * reading and rules on writing. Tables of key and expected value drive most of the work, read
 * either through a store from construct or straight from a settings object with readOption. File
 * contents and the environment must be set before construct, because the store is built from them
 * and loaded there. One test walks the catalogues themselves and checks that their entries agree
 * with each other.
 */
#include "settings/optioncatalogue.h"
#include "settingstestutil.h"

#include <QRect>
#include <QSet>

namespace
{

// The value is a variant because its type is part of what is expected: RTPPort is the text "5004",
// Ember/Port the number 9000.
struct Held {
    const char* key;
    QVariant value;
};

// What the dialog holds after it is built on an empty file (pinned features included).
const Held kEmptyFileValues[] = {
    { "Options/ThemeStyle", 1 },
    { "Options/DisplayTheme", 1 },
    { "Options/ShowClock", false },
    { "Options/ButtonGuard", false },
    { "Options/ShowConnectionQuality", true },
    { "Options/ShowCPUinfo", false },
    { "Options/SilenceDetectLevel", -80 },
    { "Options/AutoConnectAtStartup", false },
    { "Options/RtpTimeOutAlarm", 0 },
    { "Options/LoggingLevel", 0 },
    { "Options/LoggingDays", 0 },
    { "Options/DeduDIntegration", false }, // the controller answered "not mikidx"
    { "Options/MicSliderLock", false },
    { "Options/MicFaderAsLevel", false },
    { "Options/MicMuteNotCue", false },
    { "Options/DifferentiateWithoutColor", false },
    { "Options/AutoCallForward", false },
    { "Options/CFNumber", "" },
    { "Options/CFNumberOff", "" },
    { "Buttons/MuteBell", true },
    { "Options/LanguageSet", 75 },
    { "Options/LanguageSet6", 75 },
    { "Options/AutoCheckUpdates", true },
    { "Options/pbURL", "" },
    { "Options/epbUser", "" },
    { "Options/epbPassword", "" },
    { "Options/pbAutoLoad", false },
    { "Options/pbFixedURL", "" },
    { "Options/pbFixedUser", "" },
    { "Options/pbFixedPassword", "" },
    { "Options/pbFixedAutoLoad", false },
    { "Options/ConfigOn", false },
    { "Options/ConfigLoaded", "Not yet loaded" },
    { "Options/ProvisioningSources", "" },
    { "Options/recordLength", 20 },
    { "Options/ReturnStreamRecording", 0 },
    { "Options/RecordNrChannels", 0 },
    { "Options/RecordNrBits", 16 },
    { "Options/AutoRecordOn", false },
    { "Options/AutoLoadRecording", true },
    { "Options/AutoPlayFile", false },
    { "Options/FadeType", 0 },
    { "Options/onLeavingEditor", 2 },
    { "Options/DefaultSipServer", "" },
    { "Options/eDefaultUser", "" },
    { "Options/eDefaultPassword", "" },
    { "Options/SipDisplayname", "" },
    { "Options/eDefaultQiraUser", "" },
    { "Options/eDefaultQiraPassword", "" },
    { "Options/QiraDisplayname", "" },
    { "Options/RTPPort", "5004" },
    { "Options/EnableIPV6", 0 },
    { "Options/AutoAnswer", false },
    { "Options/SipRingtone", true },
    { "Options/SipRingtoneName", "qrc:/files/ringtone.wav" },
    { "Options/SipAnswerTimout", 20 },
    { "Options/RtpTimeOut", 0 },
    { "Options/ShowSipDisplayName", false },
    { "Options/EnablePhoneUI", false },
    { "Options/StationsNrMax", 5 },
    { "Options/AutoDND", false },
    { "Options/XTalkCompensation", false },
    { "Options/ScreenProxLock", true },
    { "Options/SipTransport", 0 },
    { "Options/SipSessiontimer", 0 },
    { "Options/SipDscp", 34 },
    { "Options/RtpDscp", 34 },
    { "Options/SIP/ExtraIDOn", false },
    { "Options/SIP/NrExtraIdentities", 0 },
    { "Upload/FTP/On", false },
    { "Upload/FTP/URL", "" },
    { "Upload/FTP/Directory", "" },
    { "Upload/FTP/User", "" },
    { "Upload/FTP/Password", "" },
    { "Upload/FTP/Reporter", "" },
    { "Upload/FTP/Country", "" },
    { "Upload/FTP/Organisation", "" },
    { "Upload/FTP/Departments", "" },
    { "Upload/FTP/Department", "" },
    { "Upload/FTP/NrServers", 0 },
    { "Upload/FTP/ServersFixed", false },
    { "Upload/STORY/Output", 0 },
    { "Upload/STORY/Cloud", "" },
    { "Upload/STORY/Author", "" },
    { "Upload/STORY/Organisation", "" },
    { "Options/STORY", false },
    { "Options/AFT", false },
    { "Upload/URL", "" },
    { "Upload/euser", "" },
    { "Upload/epassword", "" },
    { "Options/Reporter", "" },
    { "Options/Organisation", "" },
    { "Options/Nic", -1 },
    { "Options/EnableUPNP", false },
    { "Options/IpEchoService", "" },
    { "Options/Ember/Name", "studio 2" },
    { "Options/Ember/Port", 9000 },
    { "Options/Ember/NameAsTitle", false },
    { "Options/Ember/NameAsTag", false },
    { "Options/Ember/GroupTag", 0 },
    { "Options/AutoGrid", 0 },
    { "Options/ProductionUrl", "" },
};

class CatalogueTest : public SettingsFixture
{
};

} // namespace

TEST_F(CatalogueTest, EmptyFileHoldsTheDefaults)
{
    // No file is written first, so each value comes from the catalogue, the environment or the
    // pinned features.
    OptionStore& o = construct();
    for (const Held& h : kEmptyFileValues) {
        SCOPED_TRACE(h.key);
        // Stops at an unknown key, so a misspelt table entry is not mistaken for a wrong value.
        ASSERT_NE(findOption(h.key), nullptr);
        EXPECT_EQ(o.value(h.key), h.value);
        // Variants can compare equal across types, for example the text "5004" and the number
        // 5004, so the type needs a check of its own.
        EXPECT_EQ(o.value(h.key).metaType(), h.value.metaType());
    }
    // An unusable recording folder (none) becomes the music folder.
    EXPECT_EQ(o.text("Options/DefaultRecordingFolder"), env.musicFolder);
    EXPECT_EQ(o.text("Options/LogDir"), env.logFolder);

    // Every option of the catalogue is in the table above, or is a row, a window or a folder.
    QSet<QString> listed;
    for (const Held& h : kEmptyFileValues)
        listed << h.key;
    // The reverse check: an option added to the catalogue must also get a line in the table above,
    // or this fails with its name. Numbered rows and window rectangles are skipped as groups, and
    // three keys by name.
    for (const OptionKey& k : optionCatalogue()) {
        if (k.has(OptionFlag::Numbered) || k.type == OptionType::Rect || k.key == "Options/DefaultRecordingFolder"
            || k.key == "Options/LogDir" || k.key == "Upload/STORY/FTPServer")
            continue;
        EXPECT_TRUE(listed.contains(k.name())) << k.name().toStdString();
    }

    // Construction already stored the upload keys and the phonebook address, all empty.
    QSettings& s = *settings;
    // Brings the object and the file into step before the keys written during construction are
    // checked.
    s.sync();
    for (const char* k :
        { "Upload/FTP/URL", "Upload/FTP/Directory", "Upload/FTP/User", "Upload/FTP/Password", "Options/pbURL" }) {
        // A missing key also reads as an empty text, so its presence is checked separately from
        // its value.
        EXPECT_TRUE(s.contains(k)) << k;
        EXPECT_EQ(s.value(k).toString(), QString()) << k;
    }
    EXPECT_EQ(s.value("Upload/FTP/On").toString(), "false");
}

TEST_F(CatalogueTest, PinnedFeaturesIgnoreTheFile)
{
    // Each value here differs from what a pinned feature must give, so an option that followed the
    // file would show. MuteBell is stored as false and must still read true.
    writeFile("[Options]\nMicSliderLock=true\nMicFaderAsLevel=true\nMicMuteNotCue=true\nDeduDIntegration=false\n"
              "AutoCallForward=true\nCFNumber=123\nStationsNrMax=10\nDisplayTheme=3\nSTORY=true\n"
              "[Buttons]\nMuteBell=false\n[Upload]\nSTORY\\Output=1\nSTORY\\Author=Ann\n");
    // The environment is handed over when the store is built, so this must come before construct.
    // It decides DeduDIntegration, which ends true although the file says false.
    env.customerControlMikidx = true;
    OptionStore& o = construct();
    EXPECT_FALSE(o.flag("Options/MicSliderLock"));
    EXPECT_FALSE(o.flag("Options/MicFaderAsLevel"));
    EXPECT_FALSE(o.flag("Options/MicMuteNotCue"));
    EXPECT_TRUE(o.flag("Options/DeduDIntegration"));
    EXPECT_FALSE(o.flag("Options/AutoCallForward"));
    EXPECT_EQ(o.text("Options/CFNumber"), "");
    // The stored 10 is ignored and the pinned 5 holds.
    EXPECT_EQ(o.number("Options/StationsNrMax"), 5);
    EXPECT_EQ(o.number("Options/DisplayTheme"), 3); // the value read stays
    EXPECT_FALSE(o.flag("Options/STORY"));
    EXPECT_TRUE(o.flag("Buttons/MuteBell"));
    // The upload texts are not pinned: output 1 and the author come through from the file,
    // although the STORY flag itself stays off.
    EXPECT_EQ(o.number("Upload/STORY/Output"), 1); // read and written back unchanged
    EXPECT_EQ(o.text("Upload/STORY/Author"), "Ann");
}

// One stored value, and what a read makes of it.
struct Normalised {
    // Stored is the text put under the key; read is the typed value expected back, so a port kept
    // as text is compared as text.
    const char* key;
    const char* stored;
    QVariant read;
};

// Options differ in how they treat a value out of range. FadeType moves to the nearest limit, 7 to
// 2 and -3 to 0, while Ember/Port falls back to its default, 70000 to 9000. SipAnswerTimout takes
// 86400 but not 45, so it is not a plain range. WasapiLatency is limited at both ends, 25 to 10
// and the lowest int to -1000.
const Normalised kNormalised[] = {
    { "Options/FadeType", "7", 2 }, // clamped
    { "Options/FadeType", "-3", 0 },
    { "Options/LoggingLevel", "-1", 0 },
    { "Options/LoggingLevel", "9", 0 }, // an index past the list
    { "Options/LanguageSet6", "31", 75 }, // older numbering
    { "Options/LanguageSet6", "42", 94 },
    { "Options/LanguageSet6", "94", 94 },
    { "Options/LanguageSet6", "12345", 75 },
    { "Options/RtpTimeOut", "6", 0 },
    { "Options/RtpTimeOutAlarm", "5", 5 },
    { "Options/SipAnswerTimout", "86400", 86400 },
    { "Options/SipAnswerTimout", "45", 20 },
    { "Options/Ember/Port", "70000", 9000 },
    { "Options/Ember/Port", "9001", 9001 },
    { "Options/Ember/Port", "port", 9000 }, // no number
    { "Options/Ember/GroupTag", "13", 0 },
    { "Options/AutoGrid", "150", 0 },
    { "Options/RTPPort", "5010", "5010" },
    { "Options/RTPPort", "0", "5004" },
    { "Options/RTPPort", "99999", "5004" },
    { "Options/RTPPort", "abc", "5004" },
    { "Options/SipDscp", "64", 34 },
    { "Options/ReturnStreamRecording", "3", 0 },
    { "Options/ReturnStreamRecording", "6", 6 },
    { "Options/AutoAnswer", "0", false },
    { "Options/AutoAnswer", "1", true },
    { "Options/SilenceDetectLevel", "60", 60 },
    { "Options/SilenceDetectLevel", "-60", -60 },
    { "Options/ThemeStyle", "-1", -1 }, // any other value follows the system
    { "Options/RecordNrBits", "24", 24 },
    { "Options/SIP/NrExtraIdentities", "2147483647", 0 }, // bounded before any loop
    { "Audio/WasapiLatency", "25", 10 },
    { "Audio/WasapiLatency", "-25", -25 },
    { "Audio/WasapiLatency", "-2147483648", -1000 },
    { "Audio/UseInputsMode", "7", 0 },
    { "Audio/MonoInput", "3", 3 },
    { "Audio/MonoOutput", "3", 0 },
    { "Audio/GeneratorType", "2", 2 },
    { "Audio/GeneratorType", "-1", 0 },
};

TEST_F(CatalogueTest, ReadValuesAreHeldToTheirRanges)
{
    for (const Normalised& n : kNormalised) {
        SCOPED_TRACE(std::string(n.key) + " = " + n.stored);
        QSettings& s = open();
        // All rows use the same file, so the key of the row before must be cleared; otherwise it
        // could affect this one, as LanguageSet does for LanguageSet6.
        s.clear();
        // Stored as text because that is how an ini file holds it, so the conversion from text is
        // tested too.
        s.setValue(n.key, QString::fromLatin1(n.stored));
        EXPECT_EQ(readOption(n.key, s), n.read);
    }
}

TEST_F(CatalogueTest, LanguageDefaultsFromTheOlderKey)
{
    QSettings& s = open();
    // With only the older key present, its value goes through the same renumbering as an old
    // LanguageSet6 value: 42 becomes 94.
    s.setValue("Options/LanguageSet", 42);
    EXPECT_EQ(readOption("Options/LanguageSet6", s).toInt(), 94);
    // Once the newer key exists it wins, even when its own value maps back to the default: 31
    // gives 75, not the 94 from the older key.
    s.setValue("Options/LanguageSet6", 31);
    EXPECT_EQ(readOption("Options/LanguageSet6", s).toInt(), 75);
}

TEST_F(CatalogueTest, KeysAreUniqueAndRulesConsistent)
{
    // One set spans all three catalogues, so a key may not appear in two of them either.
    QSet<QString> seen;
    for (auto table : { optionCatalogue(), audioCatalogue(), otherCatalogue() }) {
        for (const OptionKey& k : table) {
            SCOPED_TRACE(k.name().toStdString());
            EXPECT_FALSE(seen.contains(k.name()));
            seen << k.name();
            // Compares addresses: the lookup must return this very entry, not another with the
            // same key. The loop therefore takes its entries by reference.
            EXPECT_EQ(findOption(k.key), &k);
            // Limits are compared only for options without a list of allowed values.
            if (k.range != RangeRule::None && k.oneOf.empty()) {
                EXPECT_LE(k.lo, k.hi);
            }
            // A default must itself be in range.
            if (k.type == OptionType::Int && k.range != RangeRule::None) {
                // The odd third argument marks a rejected value: a default within its range comes
                // back unchanged, and one that fell back to -12345 would fail the comparison.
                EXPECT_EQ(holdNumber(k, optionValueFromText(k.type, k.fallback).toInt(), -12345),
                    optionValueFromText(k.type, k.fallback).toInt());
            }
            // An option that is neither read nor written would have no link to the file at all.
            EXPECT_FALSE(k.has(OptionFlag::NotRead) && k.has(OptionFlag::NotWritten));
        }
    }
    // A numbered row is found through its pattern: Server12 matches Server%1. The place of %1
    // needs a number, so a letter or nothing at all finds no entry.
    const OptionKey* row = findOption("Upload/FTP/Server12");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->key, "Upload/FTP/Server%1");
    EXPECT_EQ(findOption("Upload/FTP/ServerX"), nullptr);
    EXPECT_EQ(findOption("Upload/FTP/Server"), nullptr);
}

TEST_F(CatalogueTest, OkWriteRules)
{
    OptionStore& o = construct();
    // An emptied text field goes back to its default instead of being stored empty.
    o.setValue("Options/RTPPort", "");
    EXPECT_EQ(o.text("Options/RTPPort"), "5004");
    o.setValue("Options/Ember/Name", "");
    EXPECT_EQ(o.text("Options/Ember/Name"), "studio 2");
    // Set to something other than the default of 9000 first, so that keeping the previous value
    // can be told from falling back.
    o.setValue("Options/Ember/Port", 9001);
    // Too large, zero, empty and not a number: all four are refused and 9001 stays.
    for (QVariant bad : { QVariant(70000), QVariant(0), QVariant(""), QVariant("x") }) {
        o.setValue("Options/Ember/Port", bad);
        EXPECT_EQ(o.number("Options/Ember/Port"), 9001);
    }
    o.setValue("Options/AutoGrid", 12);
    EXPECT_EQ(o.number("Options/AutoGrid"), 12);
    // AutoGrid follows another rule than the port: 100 is past its limit of 99 and gives 0, not
    // the 12 set before.
    o.setValue("Options/AutoGrid", 100);
    EXPECT_EQ(o.number("Options/AutoGrid"), 0);
}
