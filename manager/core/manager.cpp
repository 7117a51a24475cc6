#include "manager/core/manager.h"

#include "ipc/multicastsocketserver.h"
#include "logging/ratelimitedlog.h"
#include "manager/core/managerextension.h"
#include "manager/core/managerlogging.h"
#include "manager/core/processtools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QSettings>
#include <QTimer>

#include <utility>

#include <signal.h>

Manager::Manager(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_global(m_options.global)
{
    if (m_options.ownExecutable.isEmpty())
        m_options.ownExecutable = QCoreApplication::applicationFilePath();
    m_logging = new Logging(m_global, this);
    connect(this, &Manager::StatusMessage, m_logging, &Logging::infoShowMessage);
    // A countdown is logged when it starts, with its time; its ticks are only shown.
    connect(this, &Manager::StatusUpdate, m_logging, [this](int number, const QString& row) {
        if (!m_countdownTick)
            m_logging->infoUpdate(number, row);
    });
    qInfo("******************Starting Program");
    loadPaths();
    qInfo() << "Path to executable" << m_exePath;
    m_hub = new MultiCastSocketServer(
        nullptr, m_options.pipeName, MultiCastSocketServer::OwnThread | MultiCastSocketServer::NoScramble);
    connect(m_hub, &MultiCastSocketServer::dataFromServer, this, &Manager::commPipeMessageReceive);
    connect(m_hub, &MultiCastSocketServer::connectedToServer, this, &Manager::commPipeConnectedToServer);
    m_watchdog = new QTimer(this);
    connect(m_watchdog, &QTimer::timeout, this, &Manager::watchdogOnTimer);
    m_watchdog->start(m_options.watchdogMs);
    // Connections that come and go at once (reset, refused later) must not fill the log.
    m_consumerLines = std::make_unique<RateLimitedLog>(
        RateLimitedLog::kDefaultInterval, [this](const QString& line) { emit StatusMessage(line); });
}

Manager::~Manager()
{
    qInfo("Quiting Manager");
    m_watchdog->stop();
    savePaths();
    std::vector<InstanceKey> keys;
    for (const auto& [key, m] : m_instances)
        keys.push_back(key);
    for (InstanceKey key : keys)
        removeInstance(key, false);
    m_consumerLines.reset(); // its last counts while the log still takes them
    qInfo("******************Program Quit");
    managerLogFlush();
    if (m_hub)
        m_hub->dispose();
    m_hub = nullptr;
    delete m_config;
    m_config = nullptr;
}

void Manager::addExtension(ManagerExtension* extension)
{
    if (extension && std::find(m_extensions.begin(), m_extensions.end(), extension) == m_extensions.end())
        m_extensions.push_back(extension);
}

void Manager::removeExtension(ManagerExtension* extension)
{
    m_extensions.erase(std::remove(m_extensions.begin(), m_extensions.end(), extension), m_extensions.end());
}

ManagedInstance* Manager::instance(InstanceKey key)
{
    const auto it = m_instances.find(key);
    return it == m_instances.end() ? nullptr : &it->second;
}

const ManagedInstance* Manager::findInstance(InstanceKey key) const
{
    const auto it = m_instances.find(key);
    return it == m_instances.end() ? nullptr : &it->second;
}

InstanceKey Manager::instanceKeyByNumber(int number) const
{
    for (const auto& [key, m] : m_instances)
        if (m.InstanceNumber == number)
            return key;
    return 0;
}

QString Manager::prefix(InstanceKey key) const
{
    const ManagedInstance* m = findInstance(key);
    return m ? QString::number(m->InstanceNumber) + QLatin1Char('|') : QString();
}

void Manager::logInfo(const QString& text) const
{
    qInfo().noquote() << text;
}

void Manager::logWarning(const QString& text) const
{
    qWarning().noquote() << text;
}

void Manager::addInstance(InstanceKey key, const QString& exe, const QString& settings, int port, int limit, int flags)
{
    const bool isNew = m_instances.find(key) == m_instances.end();
    ManagedInstance& m = m_instances[key];
    m.executable = exe;
    m.settingsPath = settings;
    m.cache.emberPort = port;
    m.inactivityLimit = limit;
    m.flags = flags;
    if (isNew) {
        resetInstanceCache(key);
        m.InstanceNumber = quint16(m_nextNumber++);
        logInfo(QStringLiteral("%1|Adding Instance %2 %3 Ember port: %4 Timeout: %5")
                    .arg(m.InstanceNumber)
                    .arg(exe, settings)
                    .arg(port)
                    .arg(limit));
        if (m_options.providerFactory) {
            m.provider = m_options.providerFactory(*this, key);
            if (m.provider && port != 0)
                m.provider->emberSocketInit(port);
        }
        for (ManagerExtension* e : m_extensions)
            e->instanceAdded(key, m);
        // Without a watchdog time it is listed but not started, as the instances wizard says.
        if ((m.flags & ManagedInstance::Guarded) && limit > 0)
            queueStart(key);
    }
    sendStatusUpdate(key);
}

int Manager::removeInstance(InstanceKey key, bool renumber)
{
    ManagedInstance* m = instance(key);
    if (!m)
        return m_nextNumber;
    for (auto it = m_pipeIds.begin(); it != m_pipeIds.end(); ++it) {
        if (it->second == key) {
            // Only to the process that bound the id: a later holder of the id is another one.
            if (m_hub && m_pipePids[it->first] == m_hub->peerProcessId(quint16(it->first)))
                m_hub->sendTextTo(quint16(it->first), QStringLiteral("BRTERMINATE"));
            m_pipePids.erase(it->first);
            m_pipeIds.erase(it);
            break;
        }
    }
    if (m->guarded())
        stopProcess(key, false);
    m = instance(key);
    if (!m)
        return m_nextNumber;
    delete m->provider;
    m->provider = nullptr;
    if (m->process) {
        // Its end was waited for; a process that still runs is not left unguarded.
        disconnect(m->process, nullptr, this, nullptr);
        if (m->process->state() != QProcess::NotRunning || processGroupAlive(m->processGroup))
            endGroup(*m, SIGKILL);
        m->process->deleteLater();
        m->process = nullptr;
    }
    m_startQueue.removeAll(key);
    const int r = m->InstanceNumber;
    m_instances.erase(key);
    m_nextNumber = int(m_instances.size());
    for (ManagerExtension* e : m_extensions)
        e->instanceRemoved(key, r);
    if (renumber) {
        if (r < int(m_instances.size())) {
            for (auto& [k, other] : m_instances)
                if (other.InstanceNumber > r)
                    --other.InstanceNumber;
        }
        emit StatusRemove(r);
    }
    return r;
}

int Manager::replaceInstance(
    InstanceKey oldKey, InstanceKey newKey, const QString& exe, const QString& settings, int port, int limit, int flags)
{
    // Hand-written keys of the entry stay with it; whether it starts is what the caller says now.
    QVariantMap kept;
    if (const ManagedInstance* old = findInstance(oldKey)) {
        kept = old->storedKeys;
        kept.remove(QStringLiteral("_autostart"));
        kept.remove(QStringLiteral("_inactivitytime"));
    }
    m_nextNumber = removeInstance(oldKey, false);
    addInstance(newKey, exe, settings, port, limit, flags);
    if (ManagedInstance* m = instance(newKey); m && !kept.isEmpty())
        m->storedKeys = kept;
    m_nextNumber = int(m_instances.size());
    return m_nextNumber;
}

void Manager::removeAllInstances()
{
    std::vector<InstanceKey> keys;
    for (const auto& [key, m] : m_instances)
        keys.push_back(key);
    for (InstanceKey key : keys)
        removeInstance(key, true);
    m_pipeIds.clear();
    m_pipePids.clear();
    m_nextNumber = 0;
    for (ManagerExtension* e : m_extensions)
        e->configurationClosed();
}

QStringList Manager::statusRow(InstanceKey key, int code) const
{
    const ManagedInstance* m = findInstance(key);
    if (!m || code == statusblock::kKeepPrevious)
        return {};
    const PublishedValues& c = m->cache;
    QStringList row;
    row << m->settingsPath;
    const QString name = QString::fromUtf8(c.name.left(64));
    row << (m->emberPort() != 0 ? QStringLiteral("%1 , port: %2").arg(name).arg(m->emberPort()) : name);
    QString ember = tr("no ember+");
    if (m->emberPort() > 0 && m->provider) {
        ember = m->provider->isListening() ? QStringLiteral("E+(%1)").arg(m->provider->consumerCount())
                                           : tr("Port Busy Error");
    }
    if (m->emberPort() > 0)
        for (const ManagerExtension* e : m_extensions)
            ember += e->rowMarks(*m);
    row << ember;
    const QString station = QString::fromUtf8(c.station.left(64));
    if (station.isEmpty())
        qWarning("StatusPrepMessage strange data");
    row << (code == statusblock::kStopped ? m->settingsPath : station);
    QString state;
    switch (code) {
    case statusblock::kWaiting:
        state = tr("Waiting for connection");
        break;
    case statusblock::kConnected:
        state = QString::fromUtf8(c.formatIn);
        break;
    case statusblock::kStopped:
        state = tr("Stopped...");
        break;
    case statusblock::kCallInProgress:
        state = tr("Call in progress");
        break;
    case statusblock::kUdpDropout:
        state = tr("UDP dropout warning");
        break;
    case statusblock::kUdpNoInput:
        state = tr("UDP no input error");
        break;
    case statusblock::kStarted:
        state = tr("Started..");
        break;
    case statusblock::kConnecting:
        state = tr("connecting...");
        break;
    case statusblock::kStandBy:
        state = tr("Stand by");
        break;
    default:
        break;
    }
    // Listed without a watchdog and not started: nothing is connecting.
    const bool running = m->process && m->process->state() != QProcess::NotRunning;
    if (code == statusblock::kConnecting && c.statusCode == code && m->inactivityLimit == 0 && m->pipeId == 0
        && !running && key != m_starting && !m_startQueue.contains(key)) {
        row[3] = m->settingsPath;
        state = tr("Not started (no watchdog)");
    }
    if (m->flags & ManagedInstance::Missing)
        state = tr("Not found !");
    row << state;
    managerLogFlush();
    return row;
}

void Manager::sendStatusUpdate(InstanceKey key)
{
    const ManagedInstance* m = findInstance(key);
    if (!m)
        return;
    const QStringList row = statusRow(key, m->cache.statusCode);
    if (!row.isEmpty())
        emit StatusUpdate(m->InstanceNumber, row.join(QStringLiteral(":;")));
}

void Manager::refreshAllRows()
{
    for (const auto& [key, m] : m_instances)
        sendStatusUpdate(key);
}

void Manager::resetInstanceCache(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m)
        return;
    PublishedValues& c = m->cache;
    const QString base = QFileInfo(m->settingsPath).fileName().section(QLatin1Char('.'), 0, 0);
    c.name = QStringLiteral("start: %1").arg(base).toUtf8();
    c.station = "connecting..";
    const QByteArray space(" ");
    for (QByteArray* t : { &c.recordFile, &c.recordTime, &c.rowText, &c.sipUri, &c.destination, &c.versionText,
             &c.formatIn, &c.formatOut, &c.driver, &c.inputDevice, &c.outputDevice, &c.warning, &c.connectionTime,
             &c.playFile, &c.playTime, &c.stationRouting })
        *t = space;
    for (qint32* v : { &c.group, &c.recordState, &c.sipState, &c.jitterWord, &c.liveJitter, &c.zoveRouting,
             &c.playState, &c.qualityIn })
        *v = -1;
    for (qint32& s : c.statistics)
        s = -1;
    c.meters = QByteArray(8, char(0xFF));
    c.micMeter = QByteArray(9, '\0');
    c.micMeter[0] = char(0xFF);
    c.netMeter = QByteArray(9, '\0');
    c.netMeter[0] = char(0xFF);
    c.inputLevel = -200;
    c.outputLevel = -200;
    c.statusCode = statusblock::kConnecting;
    for (ManagerExtension* e : m_extensions)
        e->cacheReset(key, *m);
}

void Manager::distributeParameter(InstanceKey key, int qirapar, int value, const QByteArray& data)
{
    const ManagedInstance* m = findInstance(key);
    if (!m || m->emberPort() <= 0)
        return;
    for (ManagerExtension* e : m_extensions)
        e->publish(key, *m, qirapar, value, data);
}

void Manager::loggingUpdate()
{
    m_logging->setLogFolder(m_logFolder);
    m_logging->SetLogging();
}

void Manager::loggingSet(bool on)
{
    if (m_global)
        m_global->setValue(QStringLiteral("LoggingLevel"), on ? 2 : 0);
    loggingUpdate();
}

void Manager::loggingOpenLoc()
{
    if (m_logging)
        m_logging->loggingOpenLoc();
}

// A consumer asks for the values it wants, so nothing is published again for it. Its count in
// the instance's row is shown once consumers settle: coming and going consumers take a log line
// (counted per peer), not a row each.
void Manager::clientAdded(uint esnr, QString mess, QString peer)
{
    if (m_consumerLines)
        m_consumerLines->note(peer, QStringLiteral("Ember+ consumers came"), mess);
    rowDue(esnr);
}

void Manager::clientRemoved(uint esnr, QString mess, QString peer)
{
    if (m_consumerLines)
        m_consumerLines->note(peer, QStringLiteral("Ember+ consumers went"), mess);
    rowDue(esnr);
}

void Manager::rowDue(InstanceKey key)
{
    if (!m_rowsDue.contains(key))
        m_rowsDue.append(key);
    if (!m_rowTimer) {
        m_rowTimer = new QTimer(this);
        m_rowTimer->setSingleShot(true);
        m_rowTimer->setInterval(kRowSettleMs);
        connect(m_rowTimer, &QTimer::timeout, this, [this] {
            const QList<InstanceKey> due = std::exchange(m_rowsDue, {});
            for (InstanceKey k : due)
                sendStatusUpdate(k);
        });
    }
    if (!m_rowTimer->isActive())
        m_rowTimer->start();
}

void Manager::setEmberAllowedPeers(const QStringList& peers)
{
    m_emberPeers.clear();
    for (const QString& p : peers)
        if (!p.trimmed().isEmpty())
            m_emberPeers << p.trimmed();
    emit listenAddressChanged(m_listenAddress);
}

void Manager::selectEmberInterface(int index)
{
    m_emberInterface = qMax(0, index);
    const QHostAddress before = m_listenAddress;
    QHostAddress found;
    if (m_emberInterface != 0) {
        const QNetworkInterface nic = QNetworkInterface::interfaceFromIndex(m_emberInterface);
        for (const QNetworkAddressEntry& e : nic.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                found = e.ip();
                break;
            }
        }
        if (found.isNull()) {
            for (const QNetworkAddressEntry& e : nic.addressEntries()) {
                if (e.ip().protocol() == QAbstractSocket::IPv6Protocol
                    && e.dnsEligibility() != QNetworkAddressEntry::DnsEligible
                    && !e.ip().toString().startsWith(QLatin1Char('f'))) {
                    found = e.ip();
                    break;
                }
            }
        }
    }
    if (!found.isNull()) {
        m_ownAddress = found;
        m_listenAddress = found;
        emit listenAddressChanged(m_listenAddress);
        if (m_listenAddress != before)
            applyEmberInterface();
        return;
    }
    m_emberInterface = 0;
    m_listenAddress = QHostAddress::LocalHost;
    emit listenAddressChanged(m_listenAddress);
    if (m_listenAddress != before || m_ownAddress.isNull()) {
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) {
                m_ownAddress = a;
                break;
            }
        }
        applyEmberInterface();
    }
}

void Manager::applyEmberInterface()
{
    for (auto& [key, m] : m_instances)
        if (m.provider)
            m.provider->emberSocketInit(m.emberPort());
    qInfo() << "My IP" << m_ownAddress.toString();
    for (ManagerExtension* e : m_extensions)
        e->emberInterfaceApplied(m_ownAddress);
}

QList<Manager::InterfaceChoice> Manager::interfaceChoices()
{
    QList<InterfaceChoice> out { { tr("Default"), -1 } };
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto f = nic.flags();
        if (nic.addressEntries().isEmpty() || !(f & QNetworkInterface::IsUp) || !(f & QNetworkInterface::IsRunning)
            || (f & QNetworkInterface::IsLoopBack) || (f & QNetworkInterface::IsPointToPoint)
            || nic.type() == QNetworkInterface::Ppp)
            continue;
        QString suffix;
        switch (nic.type()) {
        case QNetworkInterface::Virtual:
            suffix = QStringLiteral(" , Virtual");
            break;
        case QNetworkInterface::Ethernet:
            suffix = QStringLiteral(" , LAN");
            break;
        case QNetworkInterface::Wifi:
            suffix = QStringLiteral(" , WIFI");
            break;
        case QNetworkInterface::Ieee80216:
            suffix = QStringLiteral(" , WiMAX");
            break;
        case QNetworkInterface::Ieee1394:
            suffix = QStringLiteral(" , FireWire");
            break;
        default:
            break;
        }
        out.append({ nic.humanReadableName() + suffix, nic.index() });
    }
    return out;
}
