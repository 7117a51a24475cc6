#include "settings/optioncatalogue.h"

#include "ipc/secrets.h"
#include "logging/log.h"

#include <QFileInfo>
#include <QRect>
#include <QSettings>

#include <algorithm>
#include <array>

namespace
{

using namespace OptionFlag;
using T = OptionType;

constexpr OptionKey make(std::string_view key, OptionType type, std::string_view def = {})
{
    OptionKey k;
    k.key = key;
    k.type = type;
    k.fallback = def;
    return k;
}
constexpr OptionKey b(std::string_view key, std::string_view def = "false")
{
    return make(key, T::Bool, def);
}
constexpr OptionKey i(std::string_view key, std::string_view def = "0")
{
    return make(key, T::Int, def);
}
constexpr OptionKey t(std::string_view key, std::string_view def = "")
{
    return make(key, T::Text, def);
}
constexpr OptionKey s(std::string_view key)
{
    return make(key, T::Secret);
}
constexpr OptionKey r(std::string_view key)
{
    return make(key, T::Rect);
}
constexpr OptionKey a(std::string_view key)
{
    return make(key, T::Array);
}

constexpr int kAnswerTimeouts[] = { 20, 60, 300, 600, 900, 1800, 86400 }; // [s]
constexpr int kRecordSources[] = { 6, 0, 2, 1, 4, 5 };
constexpr int kRecentStations[] = { 5, 10 };
constexpr int kLanguages[] = { 0, 72, 75, 85, 94, 119, 231, 270 }; // Qt 6 locale languages
// The older language numbering: Dutch, English, French, German, Italian, Portuguese, Spanish.
constexpr std::pair<int, int> kOldLanguages[]
    = { { 30, 72 }, { 31, 75 }, { 37, 85 }, { 42, 94 }, { 58, 119 }, { 91, 231 }, { 111, 270 } };

// Options dialog keys, page by page, in the order the dialog reads them.
// Columns: key and default | range rule | write rule | flags | pinned value | control.
constexpr OptionKey kOptions[] = {
    // General page
    i("Options/ThemeStyle", "1").ctl("radioLightTheme"), // 0 light, 1 dark, other: system (-1 written)
    i("Options/DisplayTheme", "1").ctl("radioTheme0"), // skin 0..3, -1 none; its radios stay hidden
    b("Options/ShowClock").ctl("rt_clock"), b("Options/ButtonGuard").ctl("buttonguard"),
    b("Options/ShowConnectionQuality", "true").ctl("connectionquality"), b("Options/ShowCPUinfo").ctl("cpuinfo"),
    i("Options/SilenceDetectLevel", "-80").ctl("editSilenceLevel"), // |dB| threshold, sign is on/off
    b("Options/AutoConnectAtStartup").ctl("AutoConnectAtStartup"),
    i("Options/RtpTimeOutAlarm").within(0, 5).ctl("rtp_alarm"), // [s] without packets, 0 off
    i("Options/LoggingLevel").within(0, 3).ctl("LoggingLevel"), // 0 off, 1 calls, 2 events, 3 detailed
    i("Options/LoggingDays").within(0, 6).ctl("LoggingDays"), // log rotation mode
    t("Options/LogDir").with(NotRead).ctl("logfilelocation"), // starts as the platform helper's log folder
    b("Options/DeduDIntegration", "true").with(PinnedByController).ctl("DeduDIntegration"),
    b("Options/MicSliderLock").pin("false").ctl("micsliderlock"),
    b("Options/MicFaderAsLevel").pin("false").ctl("micFaderAsLevel"),
    b("Options/MicMuteNotCue").pin("false").ctl("MicMuteNotCue"),
    b("Options/DifferentiateWithoutColor").with(NotRead).pin("false").ctl("checkDiffColor"),
    b("Options/AutoCallForward").with(NotRead).pin("false").ctl("AutoCallForward"),
    t("Options/CFNumber").with(NotRead).pin("").ctl("number"),
    t("Options/CFNumberOff").with(NotRead).pin("").ctl("numberoff"),
    b("Buttons/MuteBell").with(NotRead).pin("true").ctl("checkGuestNotification"), // inverted box

    // Config page
    i("Options/LanguageSet", "75").with(NotWritten), // older numbering; only the default below
    i("Options/LanguageSet6", "75")
        .from("Options/LanguageSet")
        .mapped(kOldLanguages)
        .among(kLanguages)
        .ctl("LanguageSet"),
    b("Options/AutoCheckUpdates", "true").ctl("AutoUpdateCheck"), s("Options/pbURL").with(PlainAccepted).ctl("pbURL"),
    s("Options/epbUser").migrates("Options/pbUser").ctl("pbuser"),
    s("Options/epbPassword").migrates("Options/pbPassword").ctl("pbpassword"),
    b("Options/pbAutoLoad").ctl("AutoLoadPhonebook"),
    s("Options/pbFixedURL").with(NotWritten), // written by provisioning
    s("Options/pbFixedUser").with(NotWritten), s("Options/pbFixedPassword").with(NotWritten),
    b("Options/pbFixedAutoLoad").with(NotWritten),
    b("Options/ConfigOn").with(NotWritten | ReadOnShow).ctl("configframe"),
    t("Options/ConfigLoaded", "Not yet loaded").with(NotWritten).ctl("config_lastloaded"),
    // https addresses, blank-separated, that the user accepts provisioning from; only the user sets it
    t("Options/ProvisioningSources").with(NotWritten),
    i("Options/recordLength", "20").within(0, INT_MAX).with(NotWritten), // written by provisioning

    // Recording page
    t("Options/DefaultRecordingFolder").ctl("recordinglocation"), // replaced when unusable
    i("Options/ReturnStreamRecording").among(kRecordSources).ctl("comboRecord"),
    i("Options/RecordNrChannels").within(0, 2).ctl("checkAsStation"), // 0 as station, 1 mono, 2 stereo
    i("Options/RecordNrBits", "16").ctl("check16bit"), // above 19 shows as 24
    b("Options/AutoRecordOn").ctl("autoRecord"), b("Options/AutoLoadRecording", "true").ctl("autoloadrec"),
    b("Options/AutoPlayFile").ctl("autoplayfile"), // false while AutoLoadRecording is true
    i("Options/FadeType").clamp(0, 2).ctl("editFadeType"), // 0 linear, 1 log, 2 dB log
    i("Options/onLeavingEditor", "2").within(0, 2).with(ReadOnShow).ctl("checkEditorAsk"), // discard/save/ask

    // SIP page
    t("Options/DefaultSipServer").ctl("sipserveredit"),
    s("Options/eDefaultUser").migrates("Options/DefaultUser").ctl("User"),
    s("Options/eDefaultPassword").migrates("Options/DefaultPassword").ctl("Password"),
    t("Options/SipDisplayname").ctl("sipdisplayname"), s("Options/eDefaultQiraUser"), s("Options/eDefaultQiraPassword"),
    t("Options/QiraDisplayname"),
    t("Options/RTPPort", "5004").within(1, 65535).onWrite(WriteRule::EmptyIsDefault).ctl("rtpportedit"),
    i("Options/EnableIPV6").within(0, 1).ctl("ipv6"), b("Options/AutoAnswer").ctl("autoanswer"),
    b("Options/SipRingtone", "true").ctl("ringtone"),
    t("Options/SipRingtoneName", "qrc:/files/ringtone.wav").ctl("ringtones"),
    i("Options/SipAnswerTimout", "20").among(kAnswerTimeouts).ctl("sip_answertimeout"), // [s]
    i("Options/RtpTimeOut").within(0, 5).ctl("rtp_timeout"), // [s], 0 off
    b("Options/ShowSipDisplayName").ctl("showDisplayName"), b("Options/EnablePhoneUI").ctl("phoneUI"),
    i("Options/StationsNrMax", "5").among(kRecentStations).with(NotRead).pin("5").ctl("stationsNrMax"),
    b("Options/AutoDND"), b("Options/XTalkCompensation"), b("Options/ScreenProxLock", "true"),
    i("Options/SipTransport").with(NotWritten), i("Options/SipSessiontimer").with(NotWritten),
    i("Options/SipDscp", "34").within(0, 63).with(NotWritten),
    i("Options/RtpDscp", "34").within(0, 63).with(NotWritten),
    i("Options/SIP/NrExtraIdentities").within(0, 999).with(OwnWriter).ctl("extra_ids"),
    s("Options/SIP/Server%1").with(Numbered | OwnWriter).ctl("extra_ids"), // one identity row
    b("Options/SIP/ExtraIDOn").with(AsNumber).ctl("extra_id_on"), // after the rows

    // Upload page
    b("Upload/FTP/On").ctl("FTP"), t("Upload/FTP/URL").with(OwnWriter).ctl("FTP_uploadURL"),
    t("Upload/FTP/Directory").with(OwnWriter).ctl("FTP_uploadDir"),
    s("Upload/FTP/User").with(OwnWriter).ctl("FTP_uploadUser"),
    s("Upload/FTP/Password").with(OwnWriter).ctl("FTP_uploadPassword"), t("Upload/FTP/Reporter").ctl("FTP_reporter"),
    t("Upload/FTP/Country").ctl("FTP_country"), t("Upload/FTP/Organisation").ctl("FTP_organisation"),
    t("Upload/FTP/Departments").with(NotWritten), t("Upload/FTP/Department").with(NotWritten),
    i("Upload/FTP/NrServers").within(0, 999).with(OwnWriter).ctl("servers"),
    s("Upload/FTP/Server%1").with(Numbered | OwnWriter).ctl("servers"), // one server row
    b("Upload/FTP/ServersFixed").with(NotWritten),
    i("Upload/STORY/Output").ctl("STORY_FTP_on"), // pinned feature: read and written back
    t("Upload/STORY/Cloud").ctl("STORY_Cloud_dest"), t("Upload/STORY/Author").ctl("STORY_author"),
    t("Upload/STORY/Organisation").ctl("STORY_organisation"),
    s("Upload/STORY/FTPServer").with(OwnWriter).ctl("STORY_FTP_dest"), // a server row, empty: Default
    b("Options/STORY").with(NotRead).pin("false").ctl("STORY_on"),
    b("Options/AFT").with(NotRead).pin("false").ctl("AFT"), t("Upload/URL").with(NotRead).pin("").ctl("uploadURL"),
    s("Upload/euser").with(NotRead).pin("").ctl("uploadUser"),
    s("Upload/epassword").with(NotRead).pin("").ctl("uploadPassword"),
    t("Options/Reporter").with(NotRead).pin("").ctl("reporter"),
    t("Options/Organisation").with(NotRead).pin("").ctl("organisation"),

    // Network and Instance pages
    i("Options/Nic", "-1").ctl("nic_combo_ls"), // interface index, -1 the system's choice
    b("Options/EnableUPNP").ctl("UPNP"),
    // host or http address that answers GET /ip with the caller's public address; empty: no look-up
    t("Options/IpEchoService").ctl("ipEchoService"),
    t("Options/Ember/Name").with(BaseNameDefault).onWrite(WriteRule::EmptyIsDefault).ctl("embername"),
    i("Options/Ember/Port", "9000").within(1, 65535).onWrite(WriteRule::OutsideKeepsHeld).ctl("emberport"),
    b("Options/Ember/NameAsTitle").ctl("emberastitle"), b("Options/Ember/NameAsTag").ctl("emberastag"),
    i("Options/Ember/GroupTag").within(0, 12).ctl("color1"),
    i("Options/AutoGrid").within(0, 99).onWrite(WriteRule::OutsideIsZero).ctl("checkAutoGrid"),
    t("Options/ProductionUrl").ctl("checkMXlocal"), // "127.0.0.1", a remote address or empty

    // Window
    r("Geometry/Options").with(OwnWriter), // 530 x 705 centred on the parent; top edge at least 20
};

// Keys the dialog removes when it is built (and the legacy plain keys it migrates).
constexpr std::string_view kRetired[] = {
    "Options/AFT_Disable",
    "Options/AFT",
    "Upload/URL",
    "Upload/euser",
    "Upload/epassword",
    "Upload/user",
    "Upload/password",
    "Last phonebook URL",
    "Upload/DIRA",
    "Upload/FT",
    "Options/FT",
    "Options/FT_Disable",
};

// The audio selection. Channel arrays hold entries "Chn" (device channel) and "Name".
constexpr OptionKey kAudio[] = {
    t("Audio/Interface").from("Audio/ASIODriver"), // "", "Off", "Standard Windows" read as WASAPI shared
    t("Audio/ASIODriver", "Off").with(NotWritten), // only the default of Audio/Interface
    t("Audio/Input"), // default: the current input's name; a name with "Primary" is ignored
    t("Audio/Output"),
    i("Audio/UseInputsMode").within(0, 6), // channel mode index
    i("Audio/UseOutputsMode").within(0, 6),
    i("Audio/MonoInput").within(0, 3), // 0 default, 1 left, 2 right, 3 left+right
    i("Audio/MonoOutput").within(0, 2), // 0 both, 1 left, 2 right
    i("Audio/WasapiLatency", "-10").clamp(-1000, 10), // [ms], above 0 custom, else the default's
    i("Audio/GeneratorType").within(0, 2), // 0 off, 1 100 Hz, 2 1 kHz
    a("Audio/InputMChns"), // matrix mode only
    a("Audio/OutputMChns"),
    i("Audio/InputChn1").within(0, 1023).with(NotWritten), // legacy two-channel keys, ASIO only
    t("Audio/InputChn1Name").with(NotWritten),
    i("Audio/InputChn2").within(0, 1023).with(NotWritten),
    t("Audio/InputChn2Name").with(NotWritten),
    i("Audio/OutputChn1").within(0, 1023).with(NotWritten),
    t("Audio/OutputChn1Name").with(NotWritten),
    i("Audio/OutputChn2").within(0, 1023).with(NotWritten),
    t("Audio/OutputChn2Name").with(NotWritten),
    i("Audio/Chn").within(0, 1023), // an entry of the channel arrays
    t("Audio/Name"),
};

// Keys that other windows and layers read, kept here so their names and defaults are in one place.
constexpr OptionKey kOther[] = {
    t("Files/Play").with(OtherReader), // the live window's play file
    t("Buttons/PlayLevel", "0").with(OtherReader), // [dB]
    i("Buttons/playHpMode").with(OtherReader), // solo routing of the player
    t("Options/RoomHost").with(OtherReader), // room directory host; empty: the built-in one
    t("Options/TestServer").with(OtherReader), // reachability test server; empty: the built-in one
    // The connection wizard's outside what-is-my-address page and the help site; empty: not offered.
    t("Options/WhatIsMyIpPage").with(OtherReader),
    t("Options/HelpSite").with(OtherReader),
    i("Redial/Enabled").with(OtherReader),
    i("Redial/Tries", "3").with(OtherReader),
    i("Redial/Delay", "5").with(OtherReader), // [s]
    t("Vaskel/mode", "off").with(OtherReader),
    t("Video/OutputDriver", "System default").with(OtherReader),
    t("Video/Output", "System default").with(OtherReader),
    i("Video/outputBMformat").with(OtherReader),
    t("Video/InputResolution").with(OtherReader),
    i("Video/InputFramerate", "15000").with(OtherReader),
    t("Security/LegacySecretKey").with(OtherReader), // 32 hex digits: key of the old scrambled secrets
    t("Security/StringCipherKey").with(OtherReader),
    t("Security/StringCipherIV").with(OtherReader),
    // Key of the provisioned passwords; its IV is empty for the string cipher's own.
    t("Security/ProvisioningCipherKey", "Brenva.Provision.Key/9c2e61b07d4").with(OtherReader),
    t("Security/ProvisioningCipherIV").with(OtherReader),
    t("Security/PipeKey").with(OtherReader), // 8 decimal digits: key of the pipe messages
    // The production link: the interface a serving instance listens on, the peers it admits
    // (empty: loopback peers only) and the secret both ends prove (empty: the link stays off).
    t("Options/ProductionInterface", "127.0.0.1").with(OtherReader),
    t("Options/ProductionPeers").with(OtherReader),
    s("Options/ProductionSecret").with(OtherReader),
};

QVariant fromText(OptionType type, std::string_view text)
{
    const QString v = QString::fromLatin1(text.data(), qsizetype(text.size()));
    switch (type) {
    case T::Bool:
        return QVariant(v == QLatin1String("true"));
    case T::Int:
        return QVariant(v.toInt());
    case T::Rect:
        return QVariant(QRect());
    case T::Array:
        return QVariant();
    case T::Text:
    case T::Secret:
        break;
    }
    return QVariant(v);
}

bool matches(const OptionKey& k, std::string_view key)
{
    if (k.key == key || !k.has(Numbered))
        return k.key == key;
    const auto mark = k.key.find("%1");
    const std::string_view head = k.key.substr(0, mark);
    if (key.size() <= head.size() || key.substr(0, head.size()) != head)
        return false;
    const std::string_view digits = key.substr(head.size());
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

qint64 remapped(const OptionKey& k, qint64 v)
{
    for (const auto& [old, now] : k.remap) {
        if (v == old)
            return now;
    }
    return v;
}

// The table's own default of a number, for holding a value computed from another key.
int fallbackOf(const OptionKey& k)
{
    return fromText(k.type, k.fallback).toInt();
}

bool inRange(const OptionKey& k, qint64 v)
{
    if (!k.oneOf.empty())
        return std::find(k.oneOf.begin(), k.oneOf.end(), v) != k.oneOf.end();
    return v >= k.lo && v <= k.hi;
}

} // namespace

std::span<const OptionKey> optionCatalogue()
{
    return kOptions;
}

std::span<const OptionKey> audioCatalogue()
{
    return kAudio;
}

std::span<const OptionKey> otherCatalogue()
{
    return kOther;
}

std::span<const std::string_view> retiredOptionKeys()
{
    return kRetired;
}

const OptionKey* findOption(std::string_view key)
{
    for (auto table : { optionCatalogue(), audioCatalogue(), otherCatalogue() }) {
        for (const OptionKey& k : table) {
            if (matches(k, key))
                return &k;
        }
    }
    return nullptr;
}

QString settingsBaseName(const QSettings& settings)
{
    return QFileInfo(settings.fileName()).fileName().section(QLatin1Char('.'), 0, 0);
}

QVariant optionValueFromText(OptionType type, std::string_view text)
{
    return fromText(type, text);
}

QVariant optionDefault(const OptionKey& key, const QSettings& settings)
{
    if (key.has(BaseNameDefault))
        return settingsBaseName(settings);
    if (!key.defaultFrom.empty()) {
        if (const OptionKey* other = findOption(key.defaultFrom))
            return readOption(*other, settings);
    }
    return fromText(key.type, key.fallback);
}

int holdNumber(const OptionKey& key, qint64 value, int fallback)
{
    if (key.range == RangeRule::None || inRange(key, value))
        return int(value);
    if (key.range == RangeRule::Clamp && key.oneOf.empty())
        return int(std::clamp<qint64>(value, key.lo, key.hi));
    log_printf(2, "Warning| Settings: %.*s = %lld is out of range; using %d", int(key.key.size()), key.key.data(),
        static_cast<long long>(value), fallback);
    return fallback;
}

bool storedSwitchIsOn(const QVariant& stored)
{
    return stored.toBool();
}

QVariant readOption(const OptionKey& key, const QSettings& settings)
{
    return readOptionAs(key, key.name(), settings);
}

QVariant readOptionAs(const OptionKey& key, const QString& name, const QSettings& settings, SecretRead* state)
{
    const QVariant stored = settings.value(name);
    if (!stored.isValid()) {
        if (key.type == T::Int && !key.remap.empty())
            return QVariant(holdNumber(key, remapped(key, optionDefault(key, settings).toInt()), fallbackOf(key)));
        return optionDefault(key, settings);
    }
    switch (key.type) {
    case T::Bool:
        return QVariant(storedSwitchIsOn(stored));
    case T::Int: {
        // A key that defaults from another falls back to its own table default.
        const int fallback = key.defaultFrom.empty() ? optionDefault(key, settings).toInt() : fallbackOf(key);
        bool ok = false;
        const qint64 v = stored.toLongLong(&ok);
        if (!ok) {
            log_printf(2, "Warning| Settings: %s is no number; using %d", qPrintable(name), fallback);
            return QVariant(fallback);
        }
        return QVariant(holdNumber(key, remapped(key, v), fallback));
    }
    case T::Text:
        if (key.range != RangeRule::None) {
            // A number kept as text (the RTP port).
            bool ok = false;
            const qint64 v = stored.toString().trimmed().toLongLong(&ok);
            const QVariant fallback = optionDefault(key, settings);
            if (!ok || !inRange(key, v)) {
                log_printf(2, "Warning| Settings: %s is not a number from %d to %d; using %s", qPrintable(name), key.lo,
                    key.hi, qPrintable(fallback.toString()));
                return fallback;
            }
        }
        return QVariant(stored.toString());
    case T::Secret:
        return QVariant(decryptSecretString(stored.toString(), state));
    case T::Rect:
        return stored.canConvert<QRect>() ? QVariant(stored.toRect()) : QVariant(QRect());
    case T::Array:
        break;
    }
    return stored;
}

QVariant readOption(std::string_view key, const QSettings& settings)
{
    const QString name = QString::fromLatin1(key.data(), qsizetype(key.size()));
    if (const OptionKey* k = findOption(key))
        return readOptionAs(*k, name, settings);
    log_printf(2, "Warning| Settings: %.*s is not in the catalogue", int(key.size()), key.data());
    return settings.value(name);
}

bool writeOption(const OptionKey& key, const QVariant& value, QSettings& settings)
{
    return writeOptionAs(key, key.name(), value, settings);
}

bool writeOptionAs(const OptionKey& key, const QString& name, const QVariant& value, QSettings& settings)
{
    switch (key.type) {
    case T::Bool:
        if (key.has(AsNumber))
            settings.setValue(name, value.toBool() ? 1 : 0);
        else
            settings.setValue(name, value.toBool());
        return true;
    case T::Int:
        settings.setValue(name, value.toInt());
        return true;
    case T::Text:
        settings.setValue(name, value.toString());
        return true;
    case T::Secret: {
        const QString plain = value.toString();
        const QString sealed = encryptSecretString(plain);
        if (!plain.isEmpty() && sealed.isEmpty())
            return false; // logged by the secret store; the old value stays
        settings.setValue(name, sealed);
        return true;
    }
    case T::Rect:
        settings.setValue(name, value.toRect());
        return true;
    case T::Array:
        break;
    }
    return false;
}

bool writeOption(std::string_view key, const QVariant& value, QSettings& settings)
{
    if (const OptionKey* k = findOption(key))
        return writeOptionAs(*k, QString::fromLatin1(key.data(), qsizetype(key.size())), value, settings);
    log_printf(2, "Warning| Settings: %.*s is not in the catalogue; not written", int(key.size()), key.data());
    return false;
}
