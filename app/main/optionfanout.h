#pragma once
// The option fan-out: the settings as the settings dialog holds them go to the engine
// controller, the phonebook store, the live window and the platform object, at start-up and
// after every change. Each receiver is reached through a small target so that no component
// reads a changed setting by itself and tests can record what arrived.

#include <QByteArray>
#include <QList>
#include <QString>

class OptionStore;
class QSettings;

// What the fan-out sets on the engine controller.
class EngineOptionTarget
{
public:
    virtual ~EngineOptionTarget() = default;
    virtual void setStatusTags(bool on) = 0;
    virtual void setRecordMode(int mode) = 0; // only called when it differs
    virtual int recordMode() const = 0;
    virtual void setAutoLoadRecording(bool on) = 0;
    virtual void setAutoPlayFile(bool on) = 0;
    virtual void setDefaultUser(const QString& user, const QString& password, const QString& displayName) = 0;
    virtual void setCallUser(const QString& user, const QString& password, const QString& displayName) = 0;
    virtual void selectNetworkInterface(int index, bool upnp) = 0;
    virtual void setXTalkCompensation(bool on) = 0;
    virtual void setCallForward(bool on, const QString& number, const QString& numberOff) = 0;
    virtual void setNetworkOptions(const QString& ports, const QString& sipServer, int ipv6Enabled, int sipDscp,
        int sipSessionTimer, int sipTransport, const QList<QByteArray>& identities, int registrationLimit,
        int callTimeoutSeconds, bool useDisplayName)
        = 0;
    // timeoutSeconds: a stream silent that long is dropped; alarmSeconds: the warning beep
    // after that long without packets (0 off each).
    virtual void setRtpOptions(int dscp, int timeoutSeconds, int alarmSeconds) = 0;
    virtual void setPresence(bool on) = 0;
    virtual void setAnswerOptions(bool autoAnswer, bool autoRecord) = 0;
    // Stores the DEDU-D mixer flag and opens or closes the mixer link by it.
    virtual void setDeduIntegration(bool on) = 0;
    virtual void setSilenceThreshold(int db) = 0;
};

// What the fan-out sets on the phonebook store.
class PhonebookOptionTarget
{
public:
    virtual ~PhonebookOptionTarget() = default;
    virtual void setSipServer(const QString& server, const QString& user) = 0;
    virtual void setPresence(bool on, int max) = 0;
};

// What the fan-out sets on the live window.
class LiveOptionTarget
{
public:
    virtual ~LiveOptionTarget() = default;
    virtual void setSipDefaults(const QString& server, const QString& user) = 0;
    virtual void setRecordFolder(const QString& folder) = 0;
    virtual void setShowClock(bool on) = 0;
    virtual void setButtonGuard(bool on) = 0;
    virtual void setPhoneUiOption(bool on) = 0;
};

// What the fan-out sets on the main window and the platform object.
class ShellOptionTarget
{
public:
    virtual ~ShellOptionTarget() = default;
    virtual void setLanguage(int language) = 0;
    virtual void nightMode(int style) = 0;
    virtual void setRingtone(const QString& source) = 0;
    virtual void refreshIdentity() = 0;
};

struct OptionTargets {
    ShellOptionTarget* shell = nullptr;
    EngineOptionTarget* engine = nullptr;
    PhonebookOptionTarget* phonebook = nullptr; // null until the store exists
    LiveOptionTarget* live = nullptr; // null until the live window exists
};

// Every value once to its receiver, in the fixed order the start-up and NewOptions share.
// identities: the extra SIP identity rows in use (the settings dialog holds them). held: the
// settings dialog's values, when it exists; the values it fixes (pinned) come from there.
void applyOptions(const QSettings& settings, const OptionTargets& targets, const QList<QByteArray>& identities = {},
    const OptionStore* held = nullptr);

// The folder the recordings go to by default: "Options/RecordingFolder" when set, else the
// program's music folder.
QString defaultRecordingFolder(const QSettings& settings);
