#pragma once
// Backup and restore of every settings file and phonebook of the installation in one ZIP
// archive, and the instance start file. Secrets enciphered for this PC travel sealed with the
// backup password instead, and paths in the home folder travel as "%userprofile%".
//
// An archive is checked whole (names, sizes, version, password) before anything of the data
// folder changes; work happens in a private temporary folder. GUI thread only.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class PasswordSeal;
class QSettings;
class phonebookIO;

class SettingsBackup
{
public:
    // filterText: name filters separated by ';' ("*.bak" is always added).
    explicit SettingsBackup(const QString& filterText);
    ~SettingsBackup();

    QString error; // empty: the operation succeeded
    QString dataFolder; // ends in "/"
    QString info; // the settings folder the backup came from
    QSettings* settings = nullptr;
    QStringList filters;

    // Makes dataFolder a private temporary folder, removed with this object.
    bool useStagingFolder();

    bool copyFolder(const QString& source, const QString& destination);
    bool copyFile(const QString& source, const QString& destination);
    bool createInstanceFile(const QString& path);
    // Every file below dataFolder into the archive, with "info.bak" first. The archive is
    // written beside its place and renamed over it only when complete.
    bool writeArchive(const QString& archive, const QString& password);
    // Checks and extracts the archive into dataFolder and reads "info.bak".
    bool readArchive(const QString& archive, const QString& password);

private:
    std::unique_ptr<QTemporaryDir> m_staging;
};

bool exportSettingsForBackup(QSettings* source, const QString& destination, PasswordSeal& seal);
// keepKeys: keys that keep the destination's value (or stay absent) whatever the source holds.
bool importSettingsFromBackup(
    const QString& source, QSettings* destination, const QString& password, const QStringList& keepKeys = {});
// The keys of the settings file source that would open the program to others or run something
// (remote control, provisioning, automatic answering, calling or recording at start, phonebooks
// fetched and the update service asked at start, call forwarding, programs the mixer buttons
// start, listening interfaces and peers, secrets and keys, folders outside the data folder of
// destination), as they would change destination.
QStringList exposingKeysOf(const QString& source, const QSettings& destination);

// The whole backup: settings files of settings' folder and the books of store into archive.
// The error text, empty on success.
QString backupData(const QString& archive, const QString& password, QSettings& settings, phonebookIO* store);

// The whole restore. askOtherFolder is asked whether to restore into the folder the backup was
// made from, when that differs from the current one. askExposing is shown the keys that would
// open the program to others ("file: key" each) and says whether to take them; without it, or
// on no, those keys keep their current values and the rest restores. The error text, empty on
// success.
QString restoreData(const QString& archive, const QString& password, QSettings& settings, phonebookIO* store,
    const std::function<bool(const QString& folder)>& askOtherFolder,
    const std::function<bool(const QStringList& keys)>& askExposing = {});
