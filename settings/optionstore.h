#pragma once
// The held values of the Options dialog: every option of the catalogue in plain form, read
// with the migrations when the dialog is built (load) and written back on OK (save), and the two
// row lists (upload servers, extra SIP identities). The dialog only shows and edits these.
// GUI thread only.

#include "settings/optioncatalogue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// One entry of a row list as the dialog edits it.
struct ListEntry {
    QString row; // the plain row (see listrows.h)
    // A stored row that cannot be read here (another installation's key): written back as it was
    // while the entry still holds what was read, so that the row is not lost.
    QString keptStored;
    QString rowAtLoad;
};

class OptionStore
{
public:
    // What the store needs of the shell and the engine controller.
    struct Environment {
        QString musicFolder; // empty: the desktop's music folder
        QString logFolder; // the log folder without the per-settings sub-folder; empty: the stored one
        bool portableMode = false;
        QString retiredPhonebookAccount; // a retired built-in phonebook login; empty: the step is off
        bool customerControlMikidx = false; // the controller's answer that fixes "Options/DeduDIntegration"
    };

    OptionStore(QSettings& settings, QString dataFolder, Environment env);

    QSettings& settings() const { return m_settings; }
    // The folder of the settings file; the phonebooks and the other files of the instance live below it.
    const QString& dataFolder() const { return m_dataFolder; }

    // Reads every key of the catalogue with the migrations and clean-ups of construction, in their
    // order, and loads the extra identities; what it migrates is written to the file at once.
    void load();
    // Each show: re-reads the keys that others write while the dialog lives (the provisioning
    // flag, the editor's choice on leaving).
    void refreshOnShow();
    // OK: stores the upload servers and the extra identities, then writes every key the dialog
    // writes, from the held values, and syncs the file.
    void save();

    // Held values, plain. A key the catalogue does not know gives an invalid value (logged).
    QVariant value(std::string_view key) const;
    bool flag(std::string_view key) const { return value(key).toBool(); }
    int number(std::string_view key) const { return value(key).toInt(); }
    QString text(std::string_view key) const { return value(key).toString(); }
    // Sets a held value as a control gives it; the key's write rule applies (an empty RTP port
    // becomes "5004", an Ember+ port outside 1..65535 keeps the held one, ...).
    void setValue(std::string_view key, const QVariant& value);
    // Writes one held value to the file in its stored form (a secret that cannot be read here and
    // was not replaced keeps its stored text).
    void writeValue(std::string_view key);

    // Row lists. The Default upload server is not in the list: it is the four "Upload/FTP/..." values.
    QList<ListEntry>& uploadServers() { return m_servers; }
    QList<ListEntry>& extraIdentities() { return m_identities; }
    // The identity rows the engine controller gets, in the local 8-bit encoding.
    const QList<QByteArray>& activeIdentities() const { return m_active; }
    // The server row chosen for the newsroom export (plain); empty is the Default server.
    QString storyFtpServer() const { return m_storyServer; }
    void setStoryFtpServer(const QString& row) { m_storyServer = row; }
    bool serversFixed() const;

    // The plain row of a stored row (whole-row or the older per-field form), or empty. Lowers
    // secretRewriteFlag first and raises it when the older form was read.
    static QString decipherListEntry(const QString& stored);
    // The same; complete is false when the row, or a login field of the older form, cannot be
    // deciphered here (the row is then not to be used as it is).
    static QString decipherListEntry(const QString& stored, bool* complete);
    void loadUploadServers();
    void loadExtraIdentities();
    void saveUploadServers();
    void saveExtraIdentities();

private:
    void readAll();
    QVariant readKept(const OptionKey& key);
    void writeHeld(const OptionKey& key);
    bool writeSecret(const QString& name, const QString& plain);
    void migrateLegacyLogin(std::string_view newUser, std::string_view newPassword);
    void fixPinned();
    void replaceUnusableRecordingFolder();
    void removeRetired(const std::string_view* from, const std::string_view* to);
    QList<ListEntry> loadRows(const QString& countKey, const QString& rowKey);
    void saveRow(const QString& name, const ListEntry& entry);

    QSettings& m_settings;
    QString m_dataFolder;
    Environment m_env;
    QHash<QString, QVariant> m_values;
    // Enciphered values stored but not readable here, by key, with the plain value read (empty).
    QHash<QString, QString> m_keptSecrets;
    QList<ListEntry> m_servers;
    QList<ListEntry> m_identities;
    QList<QByteArray> m_active;
    QString m_storyServer;
};
