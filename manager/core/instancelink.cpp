// The manager's end of the link "BRMANAGERQT": who a peer is, what it announces, its status
// blocks and the commands sent to it.

#include "ipc/multicastsocketserver.h"
#include "manager/core/manager.h"
#include "manager/core/managerextension.h"
#include "manager/core/processtools.h"
#include "manager/remoteparameter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

namespace
{

// The remainder of a text message: the text with every occurrence of its keyword removed.
QString remainder(const QByteArray& data, const char* keyword)
{
    return QString::fromLocal8Bit(data).remove(QLatin1String(keyword));
}

} // namespace

void Manager::commPipeConnectedToServer()
{
    if (m_hub->isHub())
        return;
    qInfo("Double run Detected");
    emit doubleDetect();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void Manager::commPipeMessageSend(QByteArray data, quint16 destination)
{
    if (m_hub)
        m_hub->sendDataTo(destination, data);
}

// Whether the process at the other end of a link socket may speak for an instance: it is a
// process of the group we started it in (the program, or a wrapper script's child), or the one
// that announced it before and still runs, or the instance has no process anybody knows of.
// Nobody outside that group's session can join it.
bool Manager::peerOwnsInstance(const ManagedInstance& m, qint64 peerPid) const
{
    // Held by a program that ran before: that program (or the one its wrapper runs) only.
    if (m.heldBy != 0 && sameProcessAlive(m.heldBy, m.heldByStart))
        return descendsFrom(peerPid, m.heldBy);
    if (m.processGroup > 0 && processGroupOf(peerPid) == m.processGroup)
        return true;
    if (m.process && m.process->state() != QProcess::NotRunning)
        return m.process->processId() == peerPid;
    if (m.processId != 0 && m.processId != peerPid && sameProcessAlive(m.processId, m.processStart))
        return false;
    return true;
}

void Manager::commPipeMessageReceive(QByteArray data, quint16 sender)
{
    if (!m_hub || !m_hub->isHub())
        return;
    if (data.startsWith("pingrequest") || data.startsWith("serverlost"))
        return;
    if (data.startsWith("syncset")) {
        const QString path = remainder(data, "syncset");
        // Who the peer is comes from its socket, never from what it writes.
        const qint64 peerPid = m_hub->peerProcessId(sender);
        if (peerPid <= 0) {
            logWarning(QStringLiteral("syncset from pipe id %1 whose process is unknown; ignored").arg(sender));
            return;
        }
        const InstanceKey key = instanceKey(path);
        if (ManagedInstance* m = instance(key)) {
            if (!peerOwnsInstance(*m, peerPid)) {
                const qint64 owner = m->process && m->process->state() != QProcess::NotRunning ? m->process->processId()
                                                                                               : m->processId;
                const qint64 holder = m->heldBy != 0 ? m->heldBy : owner;
                logWarning(QStringLiteral("%1|syncset from pipe id %2 (process %3) names %4, which process %5 runs; "
                                          "refused")
                               .arg(m->InstanceNumber)
                               .arg(sender)
                               .arg(peerPid)
                               .arg(path)
                               .arg(holder));
                // A second program on the settings file is not left running beside the first.
                const quint64 peerStart = processStartTime(peerPid);
                if (runsInstanceProgram(peerPid, *m)) {
                    const bool gone = endForeignProgram(peerPid, peerStart);
                    logWarning(QStringLiteral("%1|process %2, a second program on %3, %4")
                                   .arg(m->InstanceNumber)
                                   .arg(peerPid)
                                   .arg(path)
                                   .arg(gone ? QStringLiteral("ended") : QStringLiteral("did not end")));
                }
                return;
            }
            if (!m->process || m->process->state() == QProcess::NotRunning) {
                // Started from elsewhere (before this manager, or by hand): not a second time.
                m_startQueue.removeAll(key);
                if (m->configured() && m->processId != peerPid) {
                    logInfo(QStringLiteral("%1|Taken over: process %2 runs %3")
                                .arg(m->InstanceNumber)
                                .arg(peerPid)
                                .arg(path));
                    // The session it was started in by an earlier manager (a wrapper with it) is
                    // ended with it; a program started by hand in a session of others goes alone.
                    const qint64 group = processGroupOf(peerPid);
                    if (group > 1 && group != qint64(::getpgrp()) && sessionOf(peerPid) == group
                        && namesFile(group, m->settingsPath))
                        m->processGroup = group;
                }
                m->heldBy = 0;
                m->heldByStart = 0;
                m->heldTicks = 0;
            }
        } else {
            qInfo() << "BR Manually started" << path;
            addInstance(key, m_exePath, path, 0, 0, 0);
        }
        m_pipeIds[sender] = key;
        m_pipePids[sender] = peerPid;
        ManagedInstance* m = instance(key);
        if (!m)
            return;
        m->pipeId = sender;
        if (m->processId != peerPid) {
            m->processId = peerPid;
            m->processStart = processStartTime(peerPid);
        }
        m_hub->sendTextTo(sender, QStringLiteral("BRMANAGER"));
        logInfo(QStringLiteral("%1|Starting Data exchange").arg(m->InstanceNumber));
        return;
    }
    if (data.startsWith("BRMANAGER"))
        return;
    auto bound = m_pipeIds.find(sender);
    if (bound != m_pipeIds.end() && m_pipePids[sender] != m_hub->peerProcessId(sender)) {
        // The instance that bound this id has left; another participant got the id since.
        logWarning(QStringLiteral("pipe id %1 is no longer the process that announced itself; unbound").arg(sender));
        if (ManagedInstance* gone = instance(bound->second); gone && gone->pipeId == sender)
            gone->pipeId = 0;
        m_pipeIds.erase(bound);
        m_pipePids.erase(sender);
        bound = m_pipeIds.end();
    }
    ManagedInstance* bm = bound == m_pipeIds.end() ? nullptr : instance(bound->second);
    if (data.startsWith("BRPATH")) {
        if (!bm)
            return;
        const QFileInfo claimed(remainder(data, "BRPATH"));
        if (!claimed.isFile())
            return;
        // Taken only when it is the program the peer's socket shows it runs: a peer cannot
        // name another program for the manager to start.
        const QString path = claimed.canonicalFilePath();
        const qint64 peerPid = m_hub->peerProcessId(sender);
        if (path.isEmpty() || path != processExecutable(peerPid)) {
            logWarning(QStringLiteral("%1|BRPATH %2 from pipe id %3 is not the program of its process %4; ignored")
                           .arg(bm->InstanceNumber)
                           .arg(claimed.filePath())
                           .arg(sender)
                           .arg(peerPid));
            return;
        }
        if (m_exePath.isEmpty())
            m_exePath = path;
        if (!(bm->flags & ManagedInstance::ExeFixed) && bm->executable != path) {
            logInfo(QStringLiteral("%1|BRPATH %2").arg(bm->InstanceNumber).arg(path));
            bm->executable = path;
            saveSettings();
        }
        return;
    }
    if (data.startsWith("BRPID")) {
        if (!bm)
            return;
        bool ok = false;
        const qint64 claimed = remainder(data, "BRPID").trimmed().toLongLong(&ok);
        const qint64 peerPid = m_hub->peerProcessId(sender);
        if (!ok || claimed != peerPid)
            logWarning(QStringLiteral("%1|BRPID %2 from pipe id %3 is not its process %4; ignored")
                           .arg(bm->InstanceNumber)
                           .arg(remainder(data, "BRPID").trimmed())
                           .arg(sender)
                           .arg(peerPid));
        return;
    }
    const InstanceKey key = bound == m_pipeIds.end() ? 0 : bound->second;
    if (bm && parseStatusBlock(key, data)) {
        ManagedInstance* m = instance(key);
        if (!m)
            return;
        if (m->inactivityCounter < 0) {
            if (m->retryPause > 0)
                logInfo(prefix(key) + tr("Instance runs again"));
            m->down = false;
            m->retryPause = 0;
            m->retryIn = 0;
            if (key == m_starting)
                m_starting = 0;
            processStartCascaded();
        }
        m = instance(key);
        if (!m)
            return;
        if (m->inactivityCounter < ManagedInstance::kRestartPending)
            m->inactivityCounter = 0;
        sendStatusUpdate(key);
        return;
    }
    qWarning("unknown data received in m_commPipe from %d", int(sender));
}

void Manager::instanceDataSend(uint key, int qirapar, int value, QByteArray data)
{
    ManagedInstance* m = instance(key);
    if (!m || m->emberPort() <= 0)
        return;
    if (qirapar == 0x10700) {
        restartInstance(key);
        return;
    }
    // Only to the process that announced the instance, not to a later holder of its id.
    const auto bound = m_pipePids.find(m->pipeId);
    if (m->pipeId != 0 && m_hub && bound != m_pipePids.end() && bound->second == m_hub->peerProcessId(m->pipeId))
        m_hub->sendDataTo(m->pipeId, writeRemoteParameter({ qirapar, value, data }));
    // The next block publishes the element again, confirming or correcting the write.
    PublishedValues& c = m->cache;
    switch (qirapar) {
    case 0x500:
        c.name = " ";
        break;
    case 0x600:
        c.group = -1;
        break;
    case 0x20400:
        c.station = "connecting..";
        break;
    case 0x20500:
    case 0x20600:
        c.jitterWord = -1;
        break;
    case 0x40300:
        c.inputLevel = -200;
        c.outputLevel = -200;
        break;
    case 0x40400:
        c.outputLevel = -200;
        break;
    default:
        break;
    }
}

bool Manager::parseStatusBlock(InstanceKey key, const QByteArray& block)
{
    ManagedInstance* m = instance(key);
    if (!m)
        return false;
    const std::optional<statusblock::StatusBlock> b = statusblock::decode(block);
    if (!b)
        return false;
    if (b->statusCode == statusblock::kStarted
        && (b->emberPort != m->cache.emberPort || !m->provider || !m->provider->isListening())) {
        m->cache.emberPort = b->emberPort;
        if (m->provider)
            m->provider->emberSocketInit(b->emberPort);
        resetInstanceCache(key);
    }
    if (b->versionWord > 5)
        publishChanges(key, *m, *b);
    m = instance(key);
    if (!m)
        return false;
    m->cache.rowText = b->values.rowText;
    if (b->statusCode != statusblock::kKeepPrevious) {
        const int mapped = statusblock::statusEnumOf(b->statusCode);
        if (mapped != m->cache.status) {
            m->cache.status = mapped;
            distributeParameter(key, 0x20000, mapped, {});
        }
        m->cache.statusCode = b->statusCode;
    }
    for (ManagerExtension* e : m_extensions)
        e->statusBlock(key, *m, *b);
    return true;
}

void Manager::publishChanges(InstanceKey key, ManagedInstance& m, const statusblock::StatusBlock& b)
{
    PublishedValues& c = m.cache;
    const PublishedValues& v = b.values;
    const int len = b.length;
    const auto text = [&](QByteArray& cached, const QByteArray& now, int qirapar) {
        if (cached == now)
            return;
        cached = now;
        distributeParameter(key, qirapar, 0, now);
    };
    // Byte fields are compared over their whole width and published as the text they hold.
    const auto bytes = [&](QByteArray& cached, const QByteArray& now, int qirapar) {
        if (cached == now)
            return;
        cached = now;
        const qsizetype zero = now.indexOf('\0');
        distributeParameter(key, qirapar, 0, zero < 0 ? now : now.left(zero));
    };
    const auto meter = [&](QByteArray& cached, const QByteArray& now, int qirapar) {
        if (cached == now)
            return;
        cached = now;
        distributeParameter(key, qirapar, int(now.size()), now);
    };
    const auto number = [&](qint32& cached, qint32 now, int qirapar) {
        if (cached == now)
            return;
        cached = now;
        distributeParameter(key, qirapar, now, {});
    };
    using namespace statusblock;
    text(c.name, v.name, 0x500);
    number(c.group, v.group, 0x600);
    number(c.recordState, v.recordState, 0x50000);
    bytes(c.recordFile, v.recordFile, 0x50100);
    bytes(c.recordTime, v.recordTime, 0x50200);
    text(c.formatIn, v.formatIn, 0x20200);
    text(c.formatOut, v.formatOut, 0x20300);
    text(c.sipUri, v.sipUri, 0x30100);
    text(c.destination, v.destination, 0x20100);
    text(c.station, v.station, 0x20400);
    number(c.sipState, v.sipState, 0x30000);
    if (len >= kSipResponse + 4)
        text(c.sipResponse, v.sipResponse, 0x30200);
    if (c.jitterWord != v.jitterWord) {
        c.jitterWord = v.jitterWord;
        distributeParameter(key, 0x20500, int(quint16(v.jitterWord & 0xFFFF)), {});
        distributeParameter(key, 0x20600, int(qint16(quint32(v.jitterWord) >> 16)), {});
    }
    number(c.liveJitter, v.liveJitter, 0x20700);
    meter(c.meters, v.meters, 0x20800);
    text(c.warning, v.warning, 0x20900);
    text(c.connectionTime, v.connectionTime, 0x20A00);
    for (int k = 0; k < 6; ++k)
        number(c.statistics[size_t(k)], v.statistics[size_t(k)], 0x20B00 + 0x100 * k);
    meter(c.micMeter, v.micMeter, 0x21100);
    meter(c.netMeter, v.netMeter, 0x21200);
    if (len >= kPlayState)
        number(c.zoveRouting, v.zoveRouting, 0x70000);
    if (len >= kSipResponse) {
        if (c.stationRouting != v.stationRouting) {
            c.stationRouting = v.stationRouting;
            const qsizetype zero = v.stationRouting.indexOf('\0');
            distributeParameter(key, 0x70100, 0, zero < 0 ? v.stationRouting : v.stationRouting.left(zero));
        }
    }
    text(c.driver, v.driver, 0x40200);
    text(c.inputDevice, v.inputDevice, 0x40000);
    text(c.outputDevice, v.outputDevice, 0x40100);
    text(c.versionText, v.versionText, 0x300);
    c.passedWord = v.passedWord;
    if (len >= kPlayFile) {
        number(c.playState, v.playState, 0x60000);
        bytes(c.playFile, v.playFile, 0x60100);
        bytes(c.playTime, v.playTime, 0x60200);
    }
    // Each level only when the block holds it whole.
    if (len >= kInputLevel + 4)
        number(c.inputLevel, v.inputLevel, 0x40300);
    if (len >= kOutputLevel + 4)
        number(c.outputLevel, v.outputLevel, 0x40400);
    if (len >= kMessage)
        number(c.qualityIn, v.qualityIn, 0x21300);
    if (len >= kMessage + 4)
        text(c.textMessage, v.textMessage, 0x21400);
}
