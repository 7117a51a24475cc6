/*
 * Reads the options one by one and pushes each to the shell, engine, phonebook and live window
 * targets, skipping a target that is null. applyOptions parks the dialog's store in a file-wide
 * pointer for the length of its run, and opt() consults that pointer for pinned keys, taking the
 * rest from the settings. The pointer is shared state without a lock, so runs must not overlap or
 * nest: an inner run would clear it, and the outer one would read its remaining pinned keys from
 * the settings.
 */
#include "app/main/optionfanout.h"

#include "app/services/xplatform.h"
#include "settings/optioncatalogue.h"
#include "settings/optionstore.h"

#include <QDir>
#include <QSettings>

namespace
{

// Borrowed, never deleted here, and set only while applyOptions runs.
const OptionStore* g_held = nullptr;

// A value the dialog fixes whatever the file says (the DEDU-D flag follows the controller's
// mode) is taken as the dialog holds it.
QVariant opt(const QSettings& s, std::string_view key)
{
    // Both conditions must hold: a store is held and the key carries one of the two pinned flags.
    // An unknown key or an unpinned one falls through to the settings, even if the store holds a
    // different value.
    if (g_held) {
        const OptionKey* k = findOption(key);
        if (k && (k->has(OptionFlag::Pinned) || k->has(OptionFlag::PinnedByController)))
            return g_held->value(key);
    }
    return readOption(key, s);
}

} // namespace

QString defaultRecordingFolder(const QSettings& settings)
{
    // During applyOptions a pinned value would win here too; called from elsewhere, this reads the
    // settings alone. An empty value counts as unset, so a home of /home/a gives /home/a/Music.
    const QString folder = opt(settings, "Options/DefaultRecordingFolder").toString();
    if (!folder.isEmpty())
        return folder;
    return QDir::homePath() + QStringLiteral("/Music");
}

void applyOptions(
    const QSettings& s, const OptionTargets& t, const QList<QByteArray>& identities, const OptionStore* held)
{
    g_held = held;
    if (t.shell) {
        t.shell->setLanguage(opt(s, "Options/LanguageSet6").toInt());
        t.shell->nightMode(opt(s, "Options/ThemeStyle").toInt());
        // With the ringtone option off, an empty name is sent, so a name set earlier does not stay
        // in force.
        t.shell->setRingtone(
            opt(s, "Options/SipRingtone").toBool() ? opt(s, "Options/SipRingtoneName").toString() : QString());
    }
    // Read once outside the branches, so the engine, the phonebook and the live window get the
    // same server and user.
    const QString sipServer = opt(s, "Options/DefaultSipServer").toString();
    const QString sipUser = opt(s, "Options/eDefaultUser").toString();
    if (EngineOptionTarget* e = t.engine) {
        e->setStatusTags(opt(s, "Options/ShowConnectionQuality").toBool());
        const int mode = opt(s, "Options/ReturnStreamRecording").toInt();
        if (mode != e->recordMode())
            e->setRecordMode(mode);
        e->setAutoLoadRecording(opt(s, "Options/AutoLoadRecording").toBool());
        e->setAutoPlayFile(opt(s, "Options/AutoPlayFile").toBool());
        e->setDefaultUser(
            sipUser, opt(s, "Options/eDefaultPassword").toString(), opt(s, "Options/SipDisplayname").toString());
        e->setCallUser(opt(s, "Options/eDefaultQiraUser").toString(), opt(s, "Options/eDefaultQiraPassword").toString(),
            opt(s, "Options/QiraDisplayname").toString());
        e->selectNetworkInterface(opt(s, "Options/Nic").toInt(), opt(s, "Options/EnableUPNP").toBool());
        e->setXTalkCompensation(opt(s, "Options/XTalkCompensation").toBool());
        e->setCallForward(opt(s, "Options/AutoCallForward").toBool(), opt(s, "Options/CFNumber").toString(),
            opt(s, "Options/CFNumberOff").toString());
        // Two arguments are converted on the way: AutoConnectAtStartup on gives a registration
        // limit of -1 and off gives 3, and the last one is inverted, so ShowSipDisplayName true
        // arrives as useDisplayName false.
        e->setNetworkOptions(opt(s, "Options/RTPPort").toString(), sipServer, opt(s, "Options/EnableIPV6").toInt(),
            opt(s, "Options/SipDscp").toInt(), opt(s, "Options/SipSessiontimer").toInt(),
            opt(s, "Options/SipTransport").toInt(), identities,
            opt(s, "Options/AutoConnectAtStartup").toBool() ? -1 : 3, opt(s, "Options/SipAnswerTimout").toInt(),
            !opt(s, "Options/ShowSipDisplayName").toBool());
        e->setRtpOptions(opt(s, "Options/RtpDscp").toInt(), opt(s, "Options/RtpTimeOut").toInt(),
            opt(s, "Options/RtpTimeOutAlarm").toInt());
        // The settings dialog always switches presence off.
        e->setPresence(false);
        e->setAnswerOptions(opt(s, "Options/AutoAnswer").toBool(), opt(s, "Options/AutoRecordOn").toBool());
        e->setDeduIntegration(opt(s, "Options/DeduDIntegration").toBool());
        e->setSilenceThreshold(opt(s, "Options/SilenceDetectLevel").toInt());
    }
    if (t.phonebook) {
        t.phonebook->setSipServer(sipServer, sipUser);
        // The settings dialog always switches presence off.
        t.phonebook->setPresence(false, 5);
    }
    if (LiveOptionTarget* l = t.live) {
        l->setSipDefaults(sipServer, sipUser);
        // Sent through the fallback above, so the live window gets a usable path even when the
        // option is empty.
        l->setRecordFolder(defaultRecordingFolder(s));
        l->setShowClock(opt(s, "Options/ShowClock").toBool());
        l->setButtonGuard(opt(s, "Options/ButtonGuard").toBool());
        l->setPhoneUiOption(opt(s, "Options/EnablePhoneUI").toBool());
    }
    // Cleared before returning, since the caller's store may not outlive this call. The identity
    // refresh comes last, when the other targets already have their new values.
    g_held = nullptr;
    if (t.shell)
        t.shell->refreshIdentity();
}
