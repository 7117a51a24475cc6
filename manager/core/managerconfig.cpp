// The manager's global settings file and its ".brma" configuration files.

#include "manager/core/configfile.h"
#include "manager/core/manager.h"
#include "manager/core/managerextension.h"
#include "manager/core/managerlogging.h"
#include "platform/peers/peerowner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <map>

namespace
{

const QString kPathToExe = QStringLiteral("Path_To_Exe");
const QString kPathToLog = QStringLiteral("Path_To_Log");
const QString kPathToBrma = QStringLiteral("Path_To_BRMA");
constexpr int kDefaultEmberMaxConsumers = 16;

// The per-instance keys the manager reads and writes itself, after "Instance<n>".
const QString kExe = QStringLiteral("_exe");
const QString kEmberPort = QStringLiteral("_emberport");
const QString kInactivity = QStringLiteral("_inactivitytime");
const QString kAutostart = QStringLiteral("_autostart");

// "Instance<n>" and "Instance<n>_<suffix>": the index and the suffix.
const QRegularExpression& entryKeyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^Instance(\\d+)(_.*)?$"));
    return pattern;
}

} // namespace

void Manager::loadPaths()
{
    if (!m_global)
        return;
    // The program lies beside the manager.
    const QString beside = QFileInfo(m_options.ownExecutable).absolutePath() + QStringLiteral("/brenva");
    const QFileInfo exe(m_global->value(kPathToExe, beside).toString());
    if (exe.isFile())
        m_exePath = exe.absoluteFilePath();
    QString log = m_global->value(kPathToLog).toString();
    if (log.isEmpty())
        log = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brenva-Logs/")
            + QCoreApplication::applicationName();
    if (QFileInfo(log).isDir()) {
        m_logFolder = QFileInfo(log).absoluteFilePath();
        loggingUpdate();
    }
    const QFileInfo brma(m_global->value(kPathToBrma).toString());
    if (brma.isFile())
        openConfiguration(brma.absoluteFilePath());
}

void Manager::savePaths()
{
    if (!m_global)
        return;
    // A path that was not found at start (a drive not mounted yet) stays as the user set it.
    const auto write = [this](const QString& key, const QString& path) {
        if (!path.isEmpty() || !m_global->contains(key))
            m_global->setValue(key, path);
    };
    write(kPathToExe, m_exePath);
    write(kPathToBrma, m_config ? m_config->fileName() : QString());
    write(kPathToLog, m_logFolder);
    m_global->sync();
}

void Manager::openConfiguration(const QString& pathIn)
{
    QString path = pathIn;
    if (m_config) {
        if (!path.isEmpty() && QFileInfo(path).absoluteFilePath() == QFileInfo(m_config->fileName()).absoluteFilePath())
            return;
        if (path.isEmpty())
            path = m_config->fileName();
        removeAllInstances();
        delete m_config;
        m_config = nullptr;
    }
    const QFileInfo info(path);
    QString file;
    if (info.isFile())
        file = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".brma");
    else
        file = info.absoluteFilePath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral(".brma");
    m_config = new QSettings(QFileInfo(file).absoluteFilePath(), configfile::format());
    m_configUnwritten = false;
    // Read as far as it goes; the user is told where it is damaged.
    if (QFile f(m_config->fileName()); f.exists()) {
        const QString where = f.open(QIODevice::ReadOnly) ? configfile::damage(f.readAll()) : f.errorString();
        if (!where.isEmpty()) {
            const QString text
                = tr("The configuration %1 is damaged at %2; read as far as it goes").arg(m_config->fileName(), where);
            logWarning(text);
            emit StatusMessage(text);
        }
    }
    if (m_global)
        m_global->setValue(kPathToBrma, m_config->fileName());
    loadSettings();
}

void Manager::loadSettings()
{
    if (!m_config)
        return;
    QSettings& s = *m_config;
    s.beginGroup(QStringLiteral("Options"));
    m_nicAsRead = s.value(QStringLiteral("EmberNetworkNIC"));
    const int nic = m_nicAsRead.isValid() ? m_nicAsRead.toInt() : -1;
    // Lists as a person writes them, with or without quotes; kept as read for the next save.
    m_emberPeersAsRead = s.value(QStringLiteral("EmberAllowedPeers"));
    m_emberPeers = configfile::listItems(m_emberPeersAsRead);
    m_emberPeersRead = m_emberPeers;
    m_allowedUsersAsRead = s.value(QStringLiteral("AllowedUsers"));
    m_allowedUsers = configfile::listItems(m_allowedUsersAsRead);
    if (m_allowedUsers.isEmpty() && !m_allowedUsersAsRead.toString().trimmed().isEmpty())
        qWarning().noquote() << "Options/AllowedUsers names no user:" << m_allowedUsersAsRead.toString();
    std::vector<std::string> names, unknown;
    for (const QString& u : m_allowedUsers)
        names.push_back(u.toStdString());
    m_allowedUsersRead = m_allowedUsers;
    m_allowedUserIds = peerowner::usersNamed(names, &unknown);
    for (const std::string& u : unknown)
        qWarning().noquote() << "Options/AllowedUsers:" << QString::fromStdString(u) << "is no user here; skipped";
    bool ok = false;
    const int most = s.value(QStringLiteral("EmberMaxConsumers"), kDefaultEmberMaxConsumers).toInt(&ok);
    m_emberMaxConsumers = ok && most > 0 ? most : kDefaultEmberMaxConsumers;
    if (!ok || most <= 0)
        qWarning().noquote() << "Options/EmberMaxConsumers is no positive number; taken as" << m_emberMaxConsumers;
    s.endGroup();
    selectEmberInterface(nic);
    m_nicLoaded = m_emberInterface;
    // Said at every start, so that an open provider is never forgotten.
    if (!m_listenAddress.isLoopback() && m_emberPeers.isEmpty())
        qWarning().noquote() << "Ember+ listens on" << m_listenAddress.toString()
                             << "for any host: no allowed consumers are set (Options/EmberAllowedPeers)";

    s.beginGroup(QStringLiteral("Instances"));
    // Paths come as written (see configfile.h).
    const QString configuredExe = s.value(kPathToExe).toString();
    if (!configuredExe.isEmpty() && QFileInfo(configuredExe).isFile())
        m_exePath = QFileInfo(configuredExe).absoluteFilePath();
    // Every "Instance<n>" entry in index order, also past a gap in the indexes, so that a
    // missing entry does not lose the ones behind it; with the suffixes each entry has, found by
    // number ("Instance01" and "Instance1_exe" are one entry), each with the key that holds it.
    std::map<qint64, QString> entries;
    std::map<qint64, std::map<QString, QString>> suffixes;
    const auto indexOf = [](const QRegularExpressionMatch& match) {
        bool ok = false;
        const qint64 index = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
        return ok && index >= 0 && index <= 0xFFFF ? index : -1;
    };
    const QStringList keys = s.childKeys();
    for (const QString& k : keys) {
        const QRegularExpressionMatch match = entryKeyPattern().match(k);
        const qint64 index = indexOf(match);
        if (index < 0 || !match.captured(2).isEmpty())
            continue;
        // Two spellings of one number ("Instance1", "Instance01"): one entry is taken, and the
        // log says which one is left out (the next save drops it).
        if (const auto taken = entries.find(index); taken != entries.end()) {
            const bool plain = k == QStringLiteral("Instance%1").arg(index);
            const QString kept = plain ? k : taken->second, left = plain ? taken->second : k;
            qWarning().noquote() << QStringLiteral("configuration entries %1 and %2 have one number: %1 (%3) is "
                                                   "taken, %2 (%4) is left out and dropped at the next save")
                                        .arg(kept, left, s.value(kept).toString(), s.value(left).toString());
            taken->second = kept;
            continue;
        }
        entries[index] = k;
    }
    for (const QString& k : keys) {
        const QRegularExpressionMatch match = entryKeyPattern().match(k);
        const qint64 index = indexOf(match);
        if (index < 0 || match.captured(2).isEmpty())
            continue;
        // Two spellings of one suffix: the one spelled as its entry is.
        std::map<QString, QString>& own = suffixes[index];
        const bool asEntry = entries.count(index) && entries[index] + match.captured(2) == k;
        if (asEntry || !own.count(match.captured(2)))
            own[match.captured(2)] = k;
    }
    for (const auto& [index, i] : entries) {
        const QString settings = s.value(i).toString();
        if (settings.isEmpty()) {
            qWarning().noquote() << "configuration entry" << i << "has no settings file; skipped";
            continue;
        }
        const std::map<QString, QString>& own = suffixes[index];
        const auto valueOf = [&](const QString& suffix, const QVariant& fallback) {
            const auto it = own.find(suffix);
            return it == own.end() ? fallback : s.value(it->second, fallback);
        };
        QString exe = own.count(kExe) ? s.value(own.at(kExe)).toString() : m_exePath;
        if (m_exePath.isEmpty() && QFileInfo(exe).isFile())
            m_exePath = exe;
        if (exe.isEmpty())
            exe = m_exePath;
        const InstanceKey key = instanceKey(settings);
        bool ok = true;
        int port = valueOf(kEmberPort, 0).toInt(&ok);
        if (!ok || port < 0 || port > 65535) {
            qWarning().noquote() << i << "has an Ember+ port out of range; taken as none";
            port = 0;
        }
        int limit = valueOf(kInactivity, 0).toInt(&ok);
        if (!ok || limit < 0) {
            qWarning().noquote() << i << "has an inactivity time that is no number of seconds; not watched";
            limit = 0;
        }
        const int autostart = valueOf(kAutostart, 1).toInt();
        int flags = QFileInfo(settings).isFile() && QFileInfo(exe).isFile()
            ? ManagedInstance::ExeFixed
            : ManagedInstance::ExeFixed | ManagedInstance::Missing;
        if (autostart == 0)
            limit = 0;
        else if (limit != 0)
            flags |= ManagedInstance::Guarded;
        // What the manager does not use goes back into the file as it was: an unchanged value
        // keeps its line, and a key of others is read as written (configfile.h), so that it
        // goes back so under the entry's new number too.
        QVariantMap stored;
        for (const auto& [suffix, k] : own)
            if (suffix != kExe && suffix != kEmberPort && (suffix != kInactivity || autostart == 0))
                stored.insert(suffix, s.value(k));
        addInstance(key, exe, settings, port, limit, flags);
        if (ManagedInstance* m = instance(key))
            m->storedKeys = stored;
    }
    s.endGroup();

    for (ManagerExtension* e : m_extensions)
        e->loadSettings(s);
}

bool Manager::saveSettings()
{
    if (!m_config)
        return true;
    if (m_configUnwritten)
        renewConfiguration();
    QSettings& s = *m_config;
    s.beginGroup(QStringLiteral("Instances"));
    // The entries are written anew; other keys of the group ("Path_To_Exe", ...) stay.
    for (const QString& k : s.childKeys())
        if (entryKeyPattern().match(k).hasMatch())
            s.remove(k);
    // Every instance from the configuration or a wizard, also one without a watchdog; adopted
    // ones are not. Consecutive indexes in the order of their numbers, so that an instance
    // that is not saved leaves no gap.
    std::map<int, InstanceKey> byNumber;
    for (const auto& [key, m] : m_instances)
        if (m.configured())
            byNumber[m.InstanceNumber] = key;
    int index = 0;
    for (const auto& [number, key] : byNumber) {
        const ManagedInstance& m = m_instances.at(key);
        const QString i = QStringLiteral("Instance%1").arg(index++);
        s.setValue(i, m.settingsPath);
        for (auto k = m.storedKeys.cbegin(); k != m.storedKeys.cend(); ++k)
            s.setValue(i + k.key(), k.value());
        s.setValue(i + kExe, m.executable);
        if (!m.storedKeys.contains(kInactivity))
            s.setValue(i + kInactivity, m.inactivityLimit);
        s.setValue(i + kEmberPort, m.emberPort());
    }
    s.endGroup();
    for (ManagerExtension* e : m_extensions)
        e->saveSettings(s);
    // The group's other keys stay as written.
    s.beginGroup(QStringLiteral("Options"));
    // An interface that is not there now (unplugged, renamed) is still the user's choice.
    if (m_nicAsRead.isValid() && m_emberInterface == m_nicLoaded)
        s.setValue(QStringLiteral("EmberNetworkNIC"), m_nicAsRead);
    else
        s.setValue(QStringLiteral("EmberNetworkNIC"), m_emberInterface);
    // A list goes back as it was read while it is the same list; one that was set is written anew.
    const auto writeList
        = [&s](const QString& key, const QStringList& now, const QStringList& read, const QVariant& asRead) {
              if (now == read && asRead.isValid())
                  s.setValue(key, asRead);
              else if (!now.isEmpty())
                  s.setValue(key, now.join(QLatin1Char(',')));
              else
                  s.remove(key);
          };
    writeList(QStringLiteral("EmberAllowedPeers"), m_emberPeers, m_emberPeersRead, m_emberPeersAsRead);
    writeList(QStringLiteral("AllowedUsers"), m_allowedUsers, m_allowedUsersRead, m_allowedUsersAsRead);
    if (m_emberMaxConsumers != kDefaultEmberMaxConsumers)
        s.setValue(QStringLiteral("EmberMaxConsumers"), m_emberMaxConsumers);
    s.endGroup();
    s.sync();
    m_configUnwritten = s.status() != QSettings::NoError;
    if (!m_configUnwritten)
        return true;
    logWarning(tr("The configuration %1 could not be written").arg(s.fileName()));
    emit StatusMessage(tr("The configuration %1 could not be written").arg(s.fileName()));
    return false;
}

// A settings object reports the first error it met for good: after a failed write the
// configuration goes on in a fresh one that holds what the old one held, so that the next save
// is judged by itself.
void Manager::renewConfiguration()
{
    auto* fresh = new QSettings(m_config->fileName(), configfile::format());
    const QStringList keys = m_config->allKeys();
    for (const QString& k : fresh->allKeys())
        if (!keys.contains(k))
            fresh->remove(k);
    for (const QString& k : keys)
        fresh->setValue(k, m_config->value(k));
    delete m_config;
    m_config = fresh;
    m_configUnwritten = false;
}
