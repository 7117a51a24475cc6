#include "app/services/settingsbackup.h"

#include "ipc/passwordseal.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookio.h"
#include "phonebook/zipentries.h"
#include "settings/optioncatalogue.h"
#include "settings/settingsfile.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QtDebug>

#include <map>

namespace
{

constexpr qint64 kCopyBlock = 10000; // [bytes]
constexpr zip_int64_t kMaxEntries = 10000;
constexpr zip_uint64_t kMaxEntryBytes = 64ull << 20;
constexpr zip_uint64_t kMaxTotalBytes = 512ull << 20;
const QString kInfoFile = QStringLiteral("info.bak");
const QString kHomeToken = QStringLiteral("%userprofile%");
const QByteArray kVersionNow = QByteArrayLiteral("version 2.0\n");

bool readsAsInteger(const QString& text)
{
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

bool isText(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QString;
}

// Entry names that may come out of a backup: plain relative paths below the folder.
bool safeEntryName(const QString& name)
{
    if (unsafeZipEntryName(name) || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return false;
    for (const QString& part : name.split(QLatin1Char('/')))
        if (part == QLatin1String("."))
            return false;
    return true;
}

// The secret a settings text carries sealed with the backup password, or empty.
QByteArray sealedSecret(const QString& text, PasswordSeal& seal, const QString& password)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    std::optional<QByteArray> plain
        = PasswordSeal::looksSealed(bytes) ? seal.open(bytes) : oldUnscramble(bytes, password);
    if (!plain || plain->isEmpty() || uchar(plain->at(0)) < 0x20)
        return {};
    return *plain;
}

} // namespace

SettingsBackup::SettingsBackup(const QString& filterText)
{
    filters = filterText.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    filters << QStringLiteral("*.bak");
}

SettingsBackup::~SettingsBackup() = default;

bool SettingsBackup::useStagingFolder()
{
    m_staging = std::make_unique<QTemporaryDir>();
    if (!m_staging->isValid()) {
        error = QStringLiteral("Cannot create a temporary folder");
        return false;
    }
    dataFolder = m_staging->path() + QLatin1Char('/');
    return true;
}

bool SettingsBackup::copyFile(const QString& source, const QString& destination)
{
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(destination).absoluteFilePath())
        return true;
    QSaveFile out(destination);
    QFile in(source);
    if (!out.open(QIODevice::WriteOnly) || !in.open(QIODevice::ReadOnly)) {
        qWarning("File copy Error %s %s", qUtf8Printable(out.errorString()), qUtf8Printable(in.errorString()));
        error = out.errorString() + QLatin1Char('\n') + in.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(kCopyBlock);
        if (block.isEmpty() && !in.atEnd())
            break;
        if (out.write(block) != block.size())
            break;
    }
    if (!in.atEnd() || !out.commit()) {
        error = out.errorString() + QLatin1Char('\n') + in.errorString();
        return false;
    }
    return true;
}

bool SettingsBackup::copyFolder(const QString& source, const QString& destination)
{
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(destination).absoluteFilePath())
        return true;
    if (!QDir().mkpath(destination) || !QFileInfo(source).isDir())
        return false;
    const QDir from(source);
    for (const QString& sub : from.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (!copyFolder(from.filePath(sub), QDir(destination).filePath(sub)))
            return false;
    for (const QString& file : from.entryList(filters, QDir::Files | QDir::NoSymLinks))
        if (!copyFile(from.filePath(file), QDir(destination).filePath(file)))
            return false;
    return true;
}

bool SettingsBackup::createInstanceFile(const QString& path)
{
    if (!settings) {
        error = QStringLiteral("SET inisettings FIRST");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!copyFolder(dataFolder, folder))
        error += QStringLiteral("Cannot copy files to %1").arg(folder);
    syncSettingsFile(*settings);
    if (!copyFile(settings->fileName(), path))
        error += QStringLiteral("Cannot copy settings to %1").arg(path);
    return error.isEmpty();
}

bool SettingsBackup::writeArchive(const QString& archive, const QString& password)
{
    if (dataFolder.isEmpty()) {
        error = QStringLiteral("SET datapath FIRST");
        return false;
    }
    QDir().mkpath(QFileInfo(archive).absolutePath());
    {
        PasswordSeal seal(password);
        QFile infoFile(dataFolder + kInfoFile);
        const QByteArray content = password.isEmpty() ? QByteArray() : seal.seal(kVersionNow + info.toUtf8());
        if (!infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || infoFile.write(content) != content.size())
            error = QStringLiteral("Cannot create info");
    }
    const QString part = archive + QStringLiteral(".part");
    QFile::remove(part);
    int zerr = 0;
    zip_t* z
        = zip_open(QFile::encodeName(QDir::toNativeSeparators(part)).constData(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) {
        error = QStringLiteral("Cannot create archive %1").arg(archive);
        return false;
    }
    bool added = true;
    QDirIterator it(dataFolder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext() && added) {
        const QString file = it.next();
        const QByteArray name = QDir(dataFolder).relativeFilePath(file).toUtf8();
        zip_source_t* src = zip_source_file(z, QFile::encodeName(file).constData(), 0, -1);
        if (!src || zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            added = false;
        }
    }
    if (!added) {
        error += QStringLiteral("Cannot backup settings to %1").arg(archive);
        zip_discard(z);
        QFile::remove(part);
        return false;
    }
    if (zip_close(z) != 0) {
        error += QStringLiteral("Cannot close the archive");
        zip_discard(z);
        QFile::remove(part);
        return false;
    }
    // It holds the settings and books of the installation: for the user only.
    QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The old archive goes only when the new one is complete.
    QFile::remove(archive);
    if (!QFile::rename(part, archive)) {
        error += QStringLiteral("Cannot close the archive");
        QFile::remove(part);
    }
    return error.isEmpty();
}

bool SettingsBackup::readArchive(const QString& archive, const QString& password)
{
    if (dataFolder.isEmpty()) {
        error = QStringLiteral("SET inisettings datapath FIRST");
        return false;
    }
    int zerr = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!z) {
        error = QStringLiteral("Can not open archive !");
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(z, 0);
    // First the whole list: nothing is extracted from an archive with one bad entry.
    bool phonebooks = false;
    zip_uint64_t total = 0;
    std::map<zip_uint64_t, QString> files;
    for (zip_int64_t i = 0; i < count && error.isEmpty(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (count > kMaxEntries || zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE)) {
            error = QStringLiteral("Damaged archive !");
            break;
        }
        const QString name = QString::fromUtf8(st.name);
        if (!safeEntryName(name) || isZipLink(z, zip_uint64_t(i))) {
            error = QStringLiteral("Unsafe entry in the archive: %1").arg(name.left(80));
            break;
        }
        if (st.size > kMaxEntryBytes || (total += st.size) > kMaxTotalBytes) {
            error = QStringLiteral("Archive entry too large: %1").arg(name.left(80));
            break;
        }
        if (name.contains(QLatin1String("Phonebooks")))
            phonebooks = true;
        if (!name.endsWith(QLatin1Char('/')))
            files[zip_uint64_t(i)] = name;
    }
    if (error.isEmpty() && !phonebooks)
        error = QStringLiteral("Not a qira backup archive !");
    int extracted = 0;
    for (auto it = files.begin(); it != files.end() && error.isEmpty(); ++it) {
        zip_stat_t st;
        zip_stat_index(z, it->first, 0, &st);
        const QByteArray bytes = readZipEntry(z, it->first, qint64(st.size));
        const bool whole = bytes.size() == qint64(st.size);
        const QString path = dataFolder + it->second;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!whole || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
            error = QStringLiteral("Damaged archive !");
            break;
        }
        ++extracted;
    }
    zip_discard(z);
    if (error.isEmpty() && extracted == 0)
        error = QStringLiteral("No Files in the archive !?");
    if (!error.isEmpty())
        return false;

    QFile infoFile(dataFolder + kInfoFile);
    if (!infoFile.open(QIODevice::ReadOnly)) {
        if (!password.isEmpty())
            error = QStringLiteral("Old Backup format");
        return error.isEmpty();
    }
    const QByteArray content = infoFile.readAll();
    PasswordSeal seal(password);
    std::optional<QByteArray> text;
    if (!password.isEmpty())
        text = PasswordSeal::looksSealed(content) ? seal.open(content) : oldUnscramble(content, password);
    if (!text || !text->startsWith("version ")) {
        error = QStringLiteral("Wrong password");
        return false;
    }
    const QStringList parts = QString::fromUtf8(*text).split(QLatin1Char('\n'));
    if ((text->startsWith("version 1.1") || text->startsWith("version 2.")) && parts.size() == 2 && !parts[0].isEmpty()
        && !parts[1].isEmpty())
        info = parts[1];
    else if (!text->startsWith("version 1.") && !text->startsWith("version 2."))
        error = QStringLiteral("Wrong password");
    return error.isEmpty();
}

bool exportSettingsForBackup(QSettings* source, const QString& destination, PasswordSeal& seal)
{
    if (!seal.hasPassword() || !source || source->allKeys().isEmpty())
        return false;
    QSettings out(destination, QSettings::IniFormat);
    out.clear();
    const QString home = QDir::homePath();
    for (const QString& key : source->allKeys()) {
        QVariant v = source->value(key);
        if (isText(v) && !readsAsInteger(v.toString())) {
            const QString text = v.toString();
            QByteArray secret = decryptSecret(text.toLatin1(), true);
            if (!secret.isEmpty()) {
                const QByteArray sealed = seal.seal(secret);
                secret.fill(0);
                if (sealed.isEmpty())
                    return false;
                v = QString::fromLatin1(sealed.toBase64());
            } else if (text.contains(home)) {
                v = QString(text).replace(home, kHomeToken);
            }
        }
        out.setValue(key, v);
    }
    out.sync();
    return out.status() == QSettings::NoError;
}

namespace
{

enum class Exposes {
    WhenSet, // any value other than empty, false or 0
    WhenOn, // true
    WhenNotLoopback, // an interface other than the loopback one
    WhenFolderOutside, // a folder outside the data folder, other than the one in use
};

// The keys through which a settings file opens the program to others: remote control,
// provisioning, automatic answering, calling and recording, listening interfaces and peers,
// secrets and keys, folders.
const std::pair<const char*, Exposes> kExposingKeys[] = {
    { "Options/ProductionUrl", Exposes::WhenSet },
    { "Options/ProductionInterface", Exposes::WhenNotLoopback },
    { "Options/ProductionPeers", Exposes::WhenSet },
    { "Options/ProductionSecret", Exposes::WhenSet },
    { "Options/ProvisioningSources", Exposes::WhenSet },
    { "Options/ConfigOn", Exposes::WhenOn },
    { "Security/ProvisioningCipherKey", Exposes::WhenSet },
    { "Security/ProvisioningCipherIV", Exposes::WhenSet },
    { "Options/AutoAnswer", Exposes::WhenOn },
    // With the last station kept, the program calls at start without asking.
    { "Options/AutoConnectAtStartup", Exposes::WhenOn },
    { "Options/AutoRecordOn", Exposes::WhenOn },
    { "Options/EnableUPNP", Exposes::WhenOn },
    { "Security/PipeKey", Exposes::WhenSet },
    { "Security/StringCipherKey", Exposes::WhenSet },
    { "Security/StringCipherIV", Exposes::WhenSet },
    { "Security/LegacySecretKey", Exposes::WhenSet },
    { "Options/LogDir", Exposes::WhenFolderOutside },
    { "Options/DefaultRecordingFolder", Exposes::WhenFolderOutside },
    // Programs the mixer buttons start, as the user.
    { "Audio/UmiControlCommand", Exposes::WhenSet },
    { "Audio/DeduControlCommand", Exposes::WhenSet },
};

// An address that the flag has the program use on its own: each needs the user's yes only
// together with the other. onWhenMissing: the flag's default is on.
struct ExposingPair {
    const char* flag;
    const char* address;
    bool onWhenMissing;
};
const ExposingPair kExposingPairs[] = {
    // Phonebooks fetched at every start.
    { "Options/pbAutoLoad", "Options/pbURL", false },
    { "Options/pbFixedAutoLoad", "Options/pbFixedURL", false },
    // The update service asked at start, whose answer offers a download.
    { "Options/AutoCheckUpdates", "Update check/service", true },
    // Calls forwarded to a number of the backup's; kept off by the program today, listed so that
    // turning it on later cannot slip through a restore.
    { "Options/AutoCallForward", "Options/CFNumber", false },
};

bool isSet(const QVariant& v)
{
    const QString t = v.toString().trimmed();
    return !t.isEmpty() && t.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 && t != QLatin1String("0");
}

bool exposes(Exposes rule, const QVariant& value, const QVariant& current, const QString& dataFolder)
{
    switch (rule) {
    case Exposes::WhenSet:
        return isSet(value);
    case Exposes::WhenOn:
        return storedSwitchIsOn(value);
    case Exposes::WhenNotLoopback: {
        const QString t = value.toString().trimmed();
        return !t.isEmpty() && t != QLatin1String("127.0.0.1") && t != QLatin1String("::1")
            && t.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
    }
    case Exposes::WhenFolderOutside: {
        const QString folder = value.toString().replace(kHomeToken, QDir::homePath());
        if (folder.trimmed().isEmpty() || QDir::cleanPath(folder) == QDir::cleanPath(current.toString()))
            return false;
        const QString inside = QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
        return !inside.startsWith(QDir::cleanPath(dataFolder) + QLatin1Char('/'));
    }
    }
    return false;
}

} // namespace

QStringList exposingKeysOf(const QString& source, const QSettings& destination)
{
    QSettings in(source, QSettings::IniFormat);
    const QString dataFolder = QFileInfo(destination.fileName()).absolutePath();
    QStringList keys;
    for (const auto& [key, rule] : kExposingKeys) {
        const QString k = QLatin1String(key);
        if (in.contains(k) && exposes(rule, in.value(k), destination.value(k), dataFolder))
            keys << k;
    }
    for (const ExposingPair& p : kExposingPairs) {
        const QString f = QLatin1String(p.flag), a = QLatin1String(p.address);
        const bool on = in.contains(f) ? storedSwitchIsOn(in.value(f)) : p.onWhenMissing;
        if (on && isSet(in.value(a)))
            keys << f << a;
    }
    return keys;
}

bool importSettingsFromBackup(
    const QString& source, QSettings* destination, const QString& password, const QStringList& keepKeys)
{
    QSettings in(source, QSettings::IniFormat);
    if (!destination || in.allKeys().isEmpty())
        return false;
    PasswordSeal seal(password);
    const QString home = QDir::homePath();
    // What the user did not agree to take stays as this installation has it.
    std::map<QString, QVariant> kept;
    for (const QString& key : keepKeys)
        if (destination->contains(key))
            kept[key] = destination->value(key);
    destination->clear();
    for (const QString& key : in.allKeys()) {
        if (keepKeys.contains(key))
            continue;
        QVariant v = in.value(key);
        if (!password.isEmpty() && isText(v) && !readsAsInteger(v.toString())) {
            QByteArray secret = sealedSecret(v.toString(), seal, password);
            if (!secret.isEmpty()) {
                const QByteArray stored = encryptSecret(secret, true);
                secret.fill(0);
                // Without a usable key store the secret is dropped rather than stored plain.
                v = QString::fromLatin1(stored);
            } else if (v.toString().contains(kHomeToken)) {
                v = v.toString().replace(kHomeToken, home);
            }
        } else if (isText(v) && v.toString().contains(kHomeToken)) {
            v = v.toString().replace(kHomeToken, home);
        }
        destination->setValue(key, v);
    }
    for (const auto& [key, value] : kept)
        destination->setValue(key, value);
    return syncSettingsFile(*destination);
}

QString backupData(const QString& archive, const QString& password, QSettings& settings, phonebookIO* store)
{
    SettingsBackup backup(QStringLiteral("*.brup;*.csv"));
    if (!backup.useStagingFolder())
        return backup.error;
    if (password.isEmpty())
        return QStringLiteral("Password Needed");
    if (!store || !store->BackupPhonebooks(backup.dataFolder + QStringLiteral("Phonebooks/"), password))
        return QStringLiteral("Cannot write Phonebooks");
    syncSettingsFile(settings);
    const QDir folder = QFileInfo(settings.fileName()).absoluteDir();
    backup.info = folder.absolutePath();
    PasswordSeal seal(password);
    for (const QString& file : folder.entryList({ QStringLiteral("*.brup") }, QDir::Files)) {
        const bool current = folder.filePath(file) == QFileInfo(settings.fileName()).absoluteFilePath();
        QSettings other(folder.filePath(file), QSettings::IniFormat);
        if (!exportSettingsForBackup(current ? &settings : &other, backup.dataFolder + file, seal))
            return QStringLiteral("Cannot write Settings");
    }
    backup.writeArchive(archive, password);
    return backup.error;
}

QString restoreData(const QString& archive, const QString& password, QSettings& settings, phonebookIO* store,
    const std::function<bool(const QString& folder)>& askOtherFolder,
    const std::function<bool(const QStringList& keys)>& askExposing)
{
    SettingsBackup backup(QStringLiteral("*.brup;*.csv;"));
    if (!backup.useStagingFolder() || !backup.readArchive(archive, password))
        return backup.error;
    const QDir staging(backup.dataFolder);
    const QStringList brups = staging.entryList({ QStringLiteral("*.brup") }, QDir::Files);
    if (brups.isEmpty())
        return QStringLiteral("Not a Brenva Backup");
    // Every settings file and every book must read before anything is written.
    for (const QString& file : brups) {
        QSettings check(staging.filePath(file), QSettings::IniFormat);
        if (check.status() != QSettings::NoError || check.allKeys().isEmpty())
            return QStringLiteral("Cannot Write Settings");
    }
    if (!readPhonebookBackup(backup.dataFolder + QStringLiteral("Phonebooks/"), password))
        return QStringLiteral("Cannot restore Phonebooks");
    QString target = QFileInfo(settings.fileName()).absolutePath();
    if (!backup.info.isEmpty() && QDir(backup.info).absolutePath() != target && askOtherFolder
        && askOtherFolder(backup.info)) {
        if (!QDir().mkpath(backup.info))
            return QStringLiteral("Cannot create Directory %1").arg(backup.info);
        target = QDir(backup.info).absolutePath();
        if (store)
            store->setPhonebookPath(target + QStringLiteral("/Phonebooks/"));
    }
    // Keys that would open the program to others are listed first; without the user's yes
    // each settings file keeps what it has for them.
    std::map<QString, QStringList> exposing;
    QStringList listed;
    for (const QString& file : brups) {
        const QString path = QDir(target).filePath(file);
        const QSettings other(path, QSettings::IniFormat);
        const bool inUse = path == QFileInfo(settings.fileName()).absoluteFilePath();
        const QStringList keys = exposingKeysOf(staging.filePath(file), inUse ? settings : other);
        if (keys.isEmpty())
            continue;
        exposing[file] = keys;
        for (const QString& key : keys)
            listed << file + QStringLiteral(": ") + key;
    }
    const bool agreed = listed.isEmpty() || (askExposing && askExposing(listed));
    if (!listed.isEmpty())
        qWarning("Restore: %d settings that open the program to others %s", int(listed.size()),
            agreed ? "restored as the user agreed" : "kept as they were");
    for (const QString& file : brups) {
        const QString path = QDir(target).filePath(file);
        std::unique_ptr<QSettings> other;
        QSettings* destination = &settings;
        if (path != QFileInfo(settings.fileName()).absoluteFilePath()) {
            other = openSettingsFile(path);
            destination = other.get();
        }
        const QStringList keep = agreed ? QStringList() : exposing[file];
        if (!importSettingsFromBackup(staging.filePath(file), destination, password, keep))
            return QStringLiteral("Cannot Write Settings");
    }
    syncSettingsFile(settings);
    if (!store || !store->RestorePhonebooks(backup.dataFolder + QStringLiteral("Phonebooks/"), password))
        return QStringLiteral("Cannot restore Phonebooks");
    return {};
}
