#pragma once
// Applies a provisioning object (SIP account, phonebook, upload target, recording options) to
// the Options dialog's held values and writes them to the settings file at once. It returns what
// changed, so that a window can show it to the user. GUI thread only.
//
// Only the user opens the gate: provisioning is taken only while "Options/ConfigOn" is on and only
// from a source listed in "Options/ProvisioningSources"; an object can switch the gate off but
// never on.

#include "ipc/stringcipher.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <string_view>

class OptionStore;

struct ProvisioningChange {
    QString key;
    QString before; // secrets show as a mask, never in plain
    QString after;
};

struct ProvisioningRejection {
    QString key; // the member of the object
    QString reason;
};

struct ProvisioningResult {
    enum class Outcome {
        Applied,
        UnknownSource, // the source is not one the user configured: nothing taken
        ConfigOff, // provisioning is off: nothing taken
        Empty, // an empty object: the error text is in message
        Message, // a message object: message holds its text, nothing else taken
        SwitchedOff, // the object switched provisioning off
    };
    Outcome outcome = Outcome::Empty;
    QString message; // plain text; a window shows it as such
    QList<ProvisioningChange> changes; // in the order written
    QList<ProvisioningRejection> rejected; // members whose value was refused
    QString stamp; // the new last-load text; empty when none was written
    // True when settings were written and the main window should re-apply the options.
    bool optionsChanged() const { return outcome == Outcome::Applied || outcome == Outcome::SwitchedOff; }
};

class ProvisioningApplier
{
public:
    // Longest text taken from an object; longer values are refused.
    static constexpr qsizetype maxTextLength = 1024;
    // Largest provisioning document accepted.
    static constexpr qsizetype maxDocumentSize = 256 * 1024;

    // The object of a provisioning document; false, with the reason in error, when the bytes are
    // too large, not JSON or not an object.
    static bool parse(const QByteArray& document, QJsonObject* object, QString* error);

    // home: the user's home folder, the only base of "~/" recording folders.
    ProvisioningApplier(OptionStore& store, QString home);
    ~ProvisioningApplier();

    // source: the https address the object came from.
    ProvisioningResult applyJson(const QJsonObject& object, const QString& source);
    ProvisioningResult applyGlobalData(const QJsonObject& object, const QString& source);

    // True when source is one of the configured https addresses.
    bool sourceAllowed(const QString& source) const;
    // The recording folder an object's path gives: absolute paths cleaned, "~/" paths inside home;
    // empty when the path is refused.
    static QString recordingFolder(const QString& path, const QString& home);

private:
    class Run;
    bool admit(const QString& source, ProvisioningResult& result) const;

    OptionStore& m_store;
    QString m_home;
    std::unique_ptr<StringCipher> m_cipher;
};
