#include "settings/optionstore.h"

#include "ipc/secrets.h"
#include "logging/log.h"
#include "settings/listrows.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>

namespace
{

QString keyName(std::string_view key)
{
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

QVariant asType(OptionType type, const QVariant& v)
{
    switch (type) {
    case OptionType::Bool:
        return v.toBool();
    case OptionType::Int:
        return v.toInt();
    case OptionType::Rect:
        return v.toRect();
    case OptionType::Text:
    case OptionType::Secret:
        return v.toString();
    case OptionType::Array:
        break;
    }
    return v;
}

// The plain row; complete is false when a stored row, or a credential field of the older form,
// could not be read here.
QString decipherRow(const QString& stored, bool* complete)
{
    *complete = true;
    secretRewriteFlag = false;
    SecretRead state = SecretRead::NotSet;
    const QString whole = decryptSecretString(stored, &state);
    if (!whole.isEmpty())
        return whole;
    QString result;
    const QStringList f = stored.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (f.size() >= 5) {
        SecretRead userState = SecretRead::NotSet, passwordState = SecretRead::NotSet;
        const QString user = decryptSecretString(f[3], &userState);
        const QString password = decryptSecretString(f[4], &passwordState);
        result = QStringList { f[0], f[1], f[2], user, password }.join(QLatin1Char(','));
        *complete = userState != SecretRead::Unreadable && passwordState != SecretRead::Unreadable;
    } else {
        *complete = stored.isEmpty();
    }
    secretRewriteFlag = true;
    return result;
}

constexpr std::string_view kSecretsToRewrite[] = {
    "Upload/FTP/Password",
    "Upload/FTP/User",
    "Options/eDefaultUser",
    "Options/eDefaultPassword",
    "Options/pbURL",
    "Options/epbUser",
    "Options/epbPassword",
    "Options/eDefaultQiraUser",
    "Options/eDefaultQiraPassword",
};

} // namespace

OptionStore::OptionStore(QSettings& settings, QString dataFolder, Environment env)
    : m_settings(settings)
    , m_dataFolder(std::move(dataFolder))
    , m_env(std::move(env))
{
}

QVariant OptionStore::value(std::string_view key) const
{
    const auto it = m_values.constFind(keyName(key));
    if (it != m_values.constEnd())
        return *it;
    if (const OptionKey* k = findOption(key))
        return optionDefault(*k, m_settings);
    log_printf(2, "Warning| Settings: %.*s is not in the catalogue", int(key.size()), key.data());
    return {};
}

void OptionStore::setValue(std::string_view key, const QVariant& value)
{
    const OptionKey* k = findOption(key);
    if (!k || k->has(OptionFlag::Numbered)) {
        log_printf(2, "Warning| Settings: %.*s is not an option of the catalogue", int(key.size()), key.data());
        return;
    }
    QVariant v = value;
    bool isNumber = false;
    const qint64 n = value.toLongLong(&isNumber);
    const bool inRange = isNumber && n >= k->lo && n <= k->hi;
    switch (k->write) {
    case WriteRule::AsGiven:
        break;
    case WriteRule::EmptyIsDefault:
        if (value.toString().trimmed().isEmpty())
            v = optionDefault(*k, m_settings);
        break;
    case WriteRule::OutsideKeepsHeld:
        if (!inRange)
            return;
        break;
    case WriteRule::OutsideIsZero:
        if (!inRange)
            v = 0;
        break;
    }
    m_values[k->name()] = asType(k->type, v);
}

void OptionStore::writeValue(std::string_view key)
{
    if (const OptionKey* k = findOption(key); k && !k->has(OptionFlag::Numbered))
        writeHeld(*k);
}

QVariant OptionStore::readKept(const OptionKey& key)
{
    const QString name = key.name();
    SecretRead state = SecretRead::NotSet;
    const QVariant v = readOptionAs(key, name, m_settings, &state);
    if (state == SecretRead::Unreadable) {
        m_keptSecrets[name] = m_settings.value(name).toString();
        log_printf(2, "Warning| Settings: %s cannot be deciphered here; its stored value is kept", qPrintable(name));
    } else {
        m_keptSecrets.remove(name);
    }
    return v;
}

bool OptionStore::writeSecret(const QString& name, const QString& plain)
{
    const auto kept = m_keptSecrets.constFind(name);
    if (plain.isEmpty() && kept != m_keptSecrets.constEnd()) {
        m_settings.setValue(name, *kept);
        return true;
    }
    const QString sealed = encryptSecretString(plain);
    if (!plain.isEmpty() && sealed.isEmpty())
        return false; // the key store said why; the stored value stays
    m_settings.setValue(name, sealed);
    m_keptSecrets.remove(name);
    return true;
}

void OptionStore::writeHeld(const OptionKey& key)
{
    const QString name = key.name();
    const QVariant held = value(key.key);
    if (key.type == OptionType::Secret)
        writeSecret(name, held.toString());
    else
        writeOptionAs(key, name, held, m_settings);
}

void OptionStore::readAll()
{
    m_values.clear();
    m_keptSecrets.clear();
    for (const OptionKey& key : optionCatalogue()) {
        if (key.has(OptionFlag::Numbered))
            continue;
        const QString name = key.name();
        if (key.has(OptionFlag::NotRead)) {
            m_values[name] = optionDefault(key, m_settings);
        } else if (key.has(OptionFlag::PlainAccepted)) {
            // An address stored in plain (empty, or with "://") is taken as it is and sealed below.
            const QString stored = m_settings.value(name).toString();
            m_values[name]
                = stored.isEmpty() || stored.contains(QLatin1String("://")) ? QVariant(stored) : readKept(key);
        } else if (key.type == OptionType::Secret) {
            m_values[name] = readKept(key);
        } else {
            m_values[name] = readOption(key, m_settings);
        }
    }
    if (!m_env.logFolder.isEmpty())
        m_values[QStringLiteral("Options/LogDir")] = m_env.logFolder;
    else
        m_values[QStringLiteral("Options/LogDir")] = m_settings.value(QStringLiteral("Options/LogDir")).toString();
    if (flag("Options/AutoLoadRecording"))
        m_values[QStringLiteral("Options/AutoPlayFile")] = false;
}

void OptionStore::migrateLegacyLogin(std::string_view newUser, std::string_view newPassword)
{
    const OptionKey* user = findOption(newUser);
    const OptionKey* password = findOption(newPassword);
    const QString oldUser = keyName(user->legacy), oldPassword = keyName(password->legacy);
    if (!m_settings.contains(oldUser))
        return;
    const QString plainUser = m_settings.value(oldUser).toString();
    const QString plainPassword = m_settings.value(oldPassword).toString();
    m_values[user->name()] = plainUser;
    m_values[password->name()] = plainPassword;
    m_keptSecrets.remove(user->name());
    m_keptSecrets.remove(password->name());
    // The plain keys go only once the sealed ones are stored.
    if (writeSecret(user->name(), plainUser) && writeSecret(password->name(), plainPassword)) {
        m_settings.remove(oldUser);
        m_settings.remove(oldPassword);
    }
}

void OptionStore::replaceUnusableRecordingFolder()
{
    const QString folder = text("Options/DefaultRecordingFolder");
    if (folder.size() >= 2 && QDir().mkpath(folder))
        return;
    QString music = m_env.musicFolder;
    if (music.isEmpty()) {
        music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        QDir().mkpath(music);
    }
    QString replacement = music;
    if (m_env.portableMode) {
        replacement = QDir(music).filePath(QStringLiteral("Audio"));
        QDir().mkpath(replacement);
    }
    if (!folder.isEmpty())
        log_printf(2, "Warning| Settings: the recording folder %s cannot be used; using %s", qPrintable(folder),
            qPrintable(replacement));
    m_values[QStringLiteral("Options/DefaultRecordingFolder")] = replacement;
}

void OptionStore::removeRetired(const std::string_view* from, const std::string_view* to)
{
    for (const std::string_view* k = from; k != to; ++k)
        m_settings.remove(keyName(*k));
}

void OptionStore::fixPinned()
{
    for (const OptionKey& key : optionCatalogue()) {
        if (key.has(OptionFlag::PinnedByController))
            m_values[key.name()] = m_env.customerControlMikidx;
        else if (key.has(OptionFlag::Pinned))
            m_values[key.name()] = optionValueFromText(key.type, key.pinned);
    }
}

void OptionStore::load()
{
    readAll();

    // Upload credentials are stored again in the current sealed form.
    for (std::string_view k : { "Upload/FTP/On", "Upload/FTP/URL", "Upload/FTP/Directory" })
        writeHeld(*findOption(k));
    writeHeld(*findOption("Upload/FTP/Password"));
    writeHeld(*findOption("Upload/FTP/User"));

    migrateLegacyLogin("Options/eDefaultUser", "Options/eDefaultPassword");
    migrateLegacyLogin("Options/epbUser", "Options/epbPassword");

    const QString pbUrl = m_settings.value(QStringLiteral("Options/pbURL")).toString();
    if (pbUrl.isEmpty() || pbUrl.contains(QLatin1String("://")))
        writeSecret(QStringLiteral("Options/pbURL"), pbUrl);

    const auto retired = retiredOptionKeys();
    const auto firstRetired = std::find(retired.begin(), retired.end(), std::string_view("Last phonebook URL"));
    removeRetired(&*retired.begin(), &*firstRetired);

    replaceUnusableRecordingFolder();

    // The identity loader lowers the rewrite flag row by row; what the keys above raised stays.
    const bool rewrite = secretRewriteFlag;
    loadExtraIdentities();
    if (rewrite)
        secretRewriteFlag = true;
    if (secretRewriteFlag) {
        for (std::string_view k : kSecretsToRewrite)
            writeHeld(*findOption(k));
        secretRewriteFlag = false;
    }

    m_settings.remove(QStringLiteral("Last phonebook URL"));

    if (!m_env.retiredPhonebookAccount.isEmpty() && text("Options/epbUser") == m_env.retiredPhonebookAccount) {
        m_values[QStringLiteral("Options/epbUser")] = QString();
        m_values[QStringLiteral("Options/epbPassword")] = QString();
        m_keptSecrets.remove(QStringLiteral("Options/epbUser"));
        m_keptSecrets.remove(QStringLiteral("Options/epbPassword"));
        m_settings.remove(QStringLiteral("Options/epbUser"));
        m_settings.remove(QStringLiteral("Options/epbPassword"));
    }

    removeRetired(&*firstRetired + 1, &*retired.begin() + retired.size());

    fixPinned();
    syncSettingsFile(m_settings);
}

void OptionStore::refreshOnShow()
{
    for (const OptionKey& key : optionCatalogue()) {
        if (key.has(OptionFlag::ReadOnShow))
            m_values[key.name()] = readOption(key, m_settings);
    }
}

void OptionStore::save()
{
    saveUploadServers();
    saveExtraIdentities();
    for (const OptionKey& key : optionCatalogue()) {
        if (key.has(OptionFlag::NotWritten) || key.has(OptionFlag::OwnWriter) || key.has(OptionFlag::Numbered))
            continue;
        writeHeld(key);
        if (key.key == "Options/DeduDIntegration")
            m_settings.remove(keyName(kMisspeltDeduKey));
    }
    syncSettingsFile(m_settings);
}

bool OptionStore::serversFixed() const
{
    return readOption("Upload/FTP/ServersFixed", m_settings).toBool();
}

QString OptionStore::decipherListEntry(const QString& stored)
{
    bool complete = true;
    return decipherRow(stored, &complete);
}

QString OptionStore::decipherListEntry(const QString& stored, bool* complete)
{
    return decipherRow(stored, complete);
}

QList<ListEntry> OptionStore::loadRows(const QString& countKey, const QString& rowKey)
{
    QList<ListEntry> rows;
    const int n = readOption(*findOption(countKey.toLatin1().constData()), m_settings).toInt();
    for (int i = 0; i < n; ++i) {
        const QString name = rowKey.arg(i);
        const QString stored = m_settings.value(name).toString();
        bool complete = true;
        const QString plain = decipherRow(stored, &complete);
        ListEntry entry { plain, QString(), plain };
        if (!complete) {
            entry.keptStored = stored;
            log_printf(
                2, "Warning| Settings: %s cannot be deciphered here; its stored value is kept", qPrintable(name));
        } else if (secretRewriteFlag && !stored.isEmpty()) {
            saveRow(name, entry);
        }
        rows << entry;
    }
    return rows;
}

void OptionStore::saveRow(const QString& name, const ListEntry& entry)
{
    if (!entry.keptStored.isEmpty() && entry.row == entry.rowAtLoad) {
        m_settings.setValue(name, entry.keptStored);
        return;
    }
    const QString sealed = encryptSecretString(entry.row);
    if (!entry.row.isEmpty() && sealed.isEmpty())
        return; // the key store said why; the stored row stays
    m_settings.setValue(name, sealed);
}

void OptionStore::loadUploadServers()
{
    m_servers.clear();
    const QString story = m_settings.value(QStringLiteral("Upload/STORY/FTPServer")).toString();
    const QString storyPlain = decryptSecretString(story);
    m_storyServer = storyPlain.isEmpty() ? story : storyPlain;
    if (serversFixed())
        return;
    m_servers = loadRows(QStringLiteral("Upload/FTP/NrServers"), QStringLiteral("Upload/FTP/Server%1"));
}

void OptionStore::loadExtraIdentities()
{
    m_active.clear();
    m_identities = loadRows(QStringLiteral("Options/SIP/NrExtraIdentities"), QStringLiteral("Options/SIP/Server%1"));
    if (m_identities.isEmpty()) {
        const QString fresh = QStringLiteral("new,,,,");
        m_identities << ListEntry { fresh, QString(), fresh };
        return;
    }
    if (flag("Options/SIP/ExtraIDOn")) {
        for (const ListEntry& e : std::as_const(m_identities))
            m_active << e.row.toLocal8Bit();
    }
}

void OptionStore::saveUploadServers()
{
    writeHeld(*findOption("Upload/FTP/Password"));
    writeHeld(*findOption("Upload/FTP/User"));
    writeHeld(*findOption("Upload/FTP/Directory"));
    writeHeld(*findOption("Upload/FTP/URL"));
    if (!serversFixed()) {
        const QString count = QStringLiteral("Upload/FTP/NrServers");
        m_settings.setValue(count, 0);
        for (int i = 0; i < m_servers.size(); ++i) {
            saveRow(QStringLiteral("Upload/FTP/Server%1").arg(i), m_servers[i]);
            m_settings.setValue(count, i + 1);
        }
    }
    const QString sealed = encryptSecretString(m_storyServer);
    if (m_storyServer.isEmpty() || !sealed.isEmpty())
        m_settings.setValue(QStringLiteral("Upload/STORY/FTPServer"), sealed);
}

void OptionStore::saveExtraIdentities()
{
    m_active.clear();
    m_settings.remove(QStringLiteral("Options/SIP"));
    const bool on = flag("Options/SIP/ExtraIDOn");
    for (int i = 0; i < m_identities.size(); ++i) {
        const ListEntry& e = m_identities[i];
        if (on && ExtraIdentityRow::isActive(e.row))
            m_active << e.row.toLocal8Bit();
        saveRow(QStringLiteral("Options/SIP/Server%1").arg(i), e);
    }
    m_settings.setValue(QStringLiteral("Options/SIP/NrExtraIdentities"), m_identities.size());
    if (m_identities.isEmpty())
        m_values[QStringLiteral("Options/SIP/ExtraIDOn")] = false;
}
