// The manager's global settings file and its ".brma" configuration files.

#include "manager/core/manager.h"
#include "manager/core/managerextension.h"
#include "manager/core/managerlogging.h"
#include "platform/peers/peerowner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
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
    m_global->setValue(kPathToExe, m_exePath);
    m_global->setValue(kPathToBrma, m_config ? m_config->fileName() : QString());
    m_global->setValue(kPathToLog, m_logFolder);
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
    m_config = new QSettings(QFileInfo(file).absoluteFilePath(), QSettings::IniFormat);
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
    const int nic = s.value(QStringLiteral("EmberNetworkNIC"), -1).toInt();
    m_emberPeers = s.value(QStringLiteral("EmberAllowedPeers"))
                       .toString()
                       .split(QRegularExpression(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts);
    m_allowedUsers = s.value(QStringLiteral("AllowedUsers"))
                         .toString()
                         .split(QRegularExpression(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts);
    std::vector<std::string> names, unknown;
    for (const QString& u : m_allowedUsers)
        names.push_back(u.toStdString());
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

    s.beginGroup(QStringLiteral("Instances"));
    const QFileInfo configuredExe(s.value(kPathToExe).toString());
    if (!s.value(kPathToExe).toString().isEmpty() && configuredExe.isFile())
        m_exePath = configuredExe.absoluteFilePath();
    // Every "Instance<n>" entry in index order, also past a gap in the indexes, so that a
    // missing entry does not lose the ones behind it.
    static const QRegularExpression entryKey(QStringLiteral("^Instance(\\d+)$"));
    std::map<qint64, QString> entries;
    for (const QString& k : s.childKeys()) {
        const QRegularExpressionMatch match = entryKey.match(k);
        bool ok = false;
        const qint64 index = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
        if (ok && index >= 0 && index <= 0xFFFF)
            entries[index] = k;
    }
    for (const auto& [index, k] : entries) {
        const QString i = k; // "Instance<n>"
        const QString settings = s.value(i).toString();
        if (settings.isEmpty()) {
            qWarning().noquote() << "configuration entry" << i << "has no settings file; skipped";
            continue;
        }
        QString exe = s.value(i + QStringLiteral("_exe"), m_exePath).toString();
        if (m_exePath.isEmpty() && QFileInfo(exe).isFile())
            m_exePath = exe;
        if (exe.isEmpty())
            exe = m_exePath;
        const InstanceKey key = instanceKey(settings);
        bool ok = true;
        int port = s.value(i + QStringLiteral("_emberport"), 0).toInt(&ok);
        if (!ok || port < 0 || port > 65535) {
            qWarning().noquote() << i << "has an Ember+ port out of range; taken as none";
            port = 0;
        }
        int limit = s.value(i + QStringLiteral("_inactivitytime"), 0).toInt(&ok);
        if (!ok || limit < 0) {
            qWarning().noquote() << i << "has an inactivity time that is no number of seconds; not watched";
            limit = 0;
        }
        const int autostart = s.value(i + QStringLiteral("_autostart"), 1).toInt();
        int flags = QFileInfo(settings).isFile() && QFileInfo(exe).isFile()
            ? ManagedInstance::ExeFixed
            : ManagedInstance::ExeFixed | ManagedInstance::Missing;
        if (autostart == 0)
            limit = 0;
        else if (limit != 0)
            flags |= ManagedInstance::Guarded;
        addInstance(key, exe, settings, port, limit, flags);
    }
    s.endGroup();

    for (ManagerExtension* e : m_extensions)
        e->loadSettings(s);
}

void Manager::saveSettings()
{
    if (!m_config)
        return;
    QSettings& s = *m_config;
    s.remove(QStringLiteral("Instances"));
    s.beginGroup(QStringLiteral("Instances"));
    // Saved instances get consecutive indexes in the order of their numbers, so that an
    // instance that is not saved (adopted, or without a limit) leaves no gap.
    std::map<int, InstanceKey> byNumber;
    for (const auto& [key, m] : m_instances)
        if (m.guarded() && m.inactivityLimit != 0)
            byNumber[m.InstanceNumber] = key;
    int index = 0;
    for (const auto& [number, key] : byNumber) {
        const ManagedInstance& m = m_instances.at(key);
        const QString i = QStringLiteral("Instance%1").arg(index++);
        s.setValue(i, m.settingsPath);
        s.setValue(i + QStringLiteral("_exe"), m.executable);
        s.setValue(i + QStringLiteral("_inactivitytime"), m.inactivityLimit);
        s.setValue(i + QStringLiteral("_emberport"), m.emberPort());
    }
    s.endGroup();
    for (ManagerExtension* e : m_extensions)
        e->saveSettings(s);
    s.remove(QStringLiteral("Options"));
    s.beginGroup(QStringLiteral("Options"));
    s.setValue(QStringLiteral("EmberNetworkNIC"), m_emberInterface);
    if (!m_emberPeers.isEmpty())
        s.setValue(QStringLiteral("EmberAllowedPeers"), m_emberPeers.join(QLatin1Char(',')));
    if (!m_allowedUsers.isEmpty())
        s.setValue(QStringLiteral("AllowedUsers"), m_allowedUsers.join(QLatin1Char(',')));
    if (m_emberMaxConsumers != kDefaultEmberMaxConsumers)
        s.setValue(QStringLiteral("EmberMaxConsumers"), m_emberMaxConsumers);
    s.endGroup();
    s.sync();
    if (s.status() != QSettings::NoError)
        qWarning().noquote() << "the configuration" << s.fileName() << "could not be written";
}
