// Starting, watching, restarting and stopping the instances' processes. Processes are started
// directly (no shell), each in a session and process group of its own, which is ended whole:
// a wrapper script's children go with it. An instance the manager did not start is ended only
// through the process id its link socket vouched for, and only while that id still names the
// same process.

#include "manager/core/manager.h"
#include "manager/core/processtools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaEnum>
#include <QThread>

#include <signal.h>
#include <unistd.h>

QStringList Manager::startArguments(int emberPort, const QString& settingsPath)
{
    QStringList args;
    if (emberPort > 0)
        args << QStringLiteral("-emberport=%1").arg(emberPort);
    // Letters, digits, "-._~" and "/" stay; every other byte of the UTF-8 form is %XX.
    args << QString::fromLatin1(settingsPath.toUtf8().toPercentEncoding("/"));
    return args;
}

InstanceKey Manager::keyOfProcess(QObject* process) const
{
    for (const auto& [key, m] : m_instances)
        if (m.process && m.process == process)
            return key;
    return 0;
}

void Manager::queueStart(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m || m_startQueue.contains(key))
        return;
    if (m_startQueue.isEmpty()) {
        m_stateFlags &= ~1u;
        m_starting = 0;
    }
    if (!m->process)
        createProcess(key);
    m_startQueue.append(key);
}

void Manager::createProcess(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m)
        return;
    qInfo() << "createProcess for" << m->settingsPath;
    if (m->process) {
        qWarning("double process attached");
        disconnect(m->process, nullptr, this, nullptr);
        endGroup(*m, SIGKILL);
        m->process->deleteLater();
    }
    m->process = new QProcess;
    // A group of its own, which a restart, a removal and the manager's end take down whole.
    m->process->setChildProcessModifier([] { ::setsid(); });
    m->process->setObjectName(m->settingsPath);
    // The instance's output goes where the manager's goes (the journal under systemd), so that
    // a full pipe never stalls it.
    m->process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m->process, &QProcess::errorOccurred, this, &Manager::processError);
    connect(m->process, &QProcess::started, this, &Manager::processStarted);
    connect(m->process, &QProcess::finished, this, &Manager::processFinished);
    connect(m->process, &QProcess::stateChanged, this, &Manager::processChanged);
}

void Manager::processStartCascaded()
{
    // An instance whose settings file a program runs already is passed over: it holds no start.
    while (!m_startQueue.isEmpty()) {
        const InstanceKey key = m_startQueue.takeFirst();
        if (holdForRunningProgram(key))
            continue;
        m_stateFlags |= 1u;
        m_starting = key;
        startProcess(m_starting);
        return;
    }
}

bool Manager::runsInstanceProgram(qint64 pid, const ManagedInstance& m) const
{
    if (!namesFile(pid, m.settingsPath))
        return false;
    const QString exe = QFileInfo(m.executable).canonicalFilePath();
    const QString program = QFileInfo(m_exePath).canonicalFilePath();
    const QString runs = processExecutable(pid);
    if (!runs.isEmpty() && (runs == exe || runs == program))
        return true;
    // A script run by its interpreter: the script is an argument.
    const QStringList args = processArguments(pid);
    const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
    for (qsizetype i = 1; !exe.isEmpty() && i < args.size(); ++i)
        if (QFileInfo(args.at(i)).fileName() == QFileInfo(exe).fileName()
            && QFileInfo(QDir(cwd).absoluteFilePath(args.at(i))).canonicalFilePath() == exe)
            return true;
    return false;
}

bool Manager::holdForRunningProgram(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m || (m->process && m->process->state() != QProcess::NotRunning))
        return false;
    qint64 other = 0;
    for (qint64 pid : processesNaming(m->settingsPath)) {
        if (runsInstanceProgram(pid, *m)) {
            other = pid;
            break;
        }
    }
    if (other == 0)
        return false;
    if (m->heldBy != other || !sameProcessAlive(other, m->heldByStart)) {
        m->heldBy = other;
        m->heldByStart = processStartTime(other);
        m->heldTicks = 0;
        logInfo(prefix(key)
            + tr("Process %1 runs %2 already: not started, taken over when it announces itself")
                  .arg(other)
                  .arg(m->settingsPath));
    }
    m_startQueue.removeAll(key);
    if (key == m_starting) {
        m_stateFlags &= ~1u;
        m_starting = 0;
    }
    return true;
}

void Manager::watchHeld(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m || m->heldBy == 0)
        return;
    if (!sameProcessAlive(m->heldBy, m->heldByStart)) {
        logInfo(prefix(key) + tr("Process %1 that ran %2 has ended").arg(m->heldBy).arg(m->settingsPath));
        m->heldBy = 0;
        m->heldByStart = 0;
        queueStart(key);
        return;
    }
    // Silent past the time a start of its own would have: hung, as the watchdog would find it.
    // An instance without a watchdog is never ended for its silence.
    const bool watched = m->guarded() && m->inactivityLimit > 0;
    const int allowed = qMax(m->inactivityLimit + 2, int(ManagedInstance::kMinStartTime));
    if (!watched || ++m->heldTicks <= allowed)
        return;
    logWarning(prefix(key)
        + tr("Process %1 runs %2 and has not announced itself within %3 s; ended")
              .arg(m->heldBy)
              .arg(m->settingsPath)
              .arg(allowed));
    endForeignProgram(m->heldBy, m->heldByStart);
    if ((m = instance(key)) == nullptr)
        return;
    m->heldBy = 0;
    m->heldByStart = 0;
    queueStart(key);
}

bool Manager::endForeignProgram(qint64 pid, quint64 startTime)
{
    if (!sameProcessRunning(pid, startTime))
        return true;
    // A session it leads (as the manager starts each instance) goes whole: a wrapper's program too.
    const bool leads = sessionOf(pid) == pid && processGroupOf(pid) == pid && pid != qint64(::getpgrp());
    const auto running = [&] { return leads ? processGroupAlive(pid) : sameProcessRunning(pid, startTime); };
    for (const int sig : { SIGTERM, SIGKILL }) {
        if (leads ? !signalProcessGroup(pid, sig) : !signalSameProcess(pid, startTime, sig))
            return !running();
        QElapsedTimer t;
        t.start();
        while (running() && t.elapsed() < m_options.endWaitMs)
            QThread::msleep(20);
        if (!running())
            return true;
    }
    return false;
}

void Manager::startProcess(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m || !m->process)
        return;
    // Never a second program on one settings file.
    if (holdForRunningProgram(key))
        return;
    resetInstanceCache(key);
    m->startTicks = 0;
    sendStatusUpdate(key);
    qInfo("startProcess");
    const QStringList args = startArguments(m->emberPort(), m->settingsPath);
    QProcess* p = m->process;
    p->start(m->executable, args, QIODevice::ReadWrite);
    p->waitForStarted(m_options.startWaitMs);
    m = instance(key);
    if (m && p->processId() > 0)
        m->processGroup = p->processId();
    if (m && p->state() == QProcess::Running) {
        m->processId = p->processId();
        m->processStart = processStartTime(m->processId);
        logInfo(prefix(key) + tr("Started process %1 on %2").arg(m->processId).arg(m->settingsPath));
    }
    qInfo("startProcess done");
}

// Ends the process the link socket vouched for; nothing when the id now names another one.
bool Manager::endProcessById(ManagedInstance& m, bool force)
{
    if (signalSameProcess(m.processId, m.processStart, force ? SIGKILL : SIGTERM)) {
        logInfo(QStringLiteral("%1|%2 sent to process %3")
                    .arg(m.InstanceNumber)
                    .arg(force ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM"))
                    .arg(m.processId));
        return true;
    }
    logWarning(QStringLiteral("%1|process %2 is gone or is no longer the instance's; not signalled")
                   .arg(m.InstanceNumber)
                   .arg(m.processId));
    return false;
}

bool Manager::endGroup(ManagedInstance& m, int sig)
{
    QProcess* p = m.process;
    const qint64 group = m.processGroup;
    if (!signalProcessGroup(group, sig) && p && p->state() != QProcess::NotRunning) {
        // Not in a group of its own (its start did not get that far): the process alone.
        if (sig == SIGKILL)
            p->kill();
        else
            p->terminate();
    }
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (p && p->state() != QProcess::NotRunning)
            p->waitForFinished(20);
        else if (!processGroupAlive(group))
            break;
        else
            QThread::msleep(20);
        if (t.elapsed() > m_options.endWaitMs)
            return !(p && p->state() != QProcess::NotRunning) && !processGroupAlive(group);
    }
    // An empty group's number may be given to another one.
    m.processGroup = 0;
    return true;
}

void Manager::stopProcess(InstanceKey key, bool force)
{
    ManagedInstance* m = instance(key);
    if (!m || !m->process)
        return;
    qInfo("stopProcess");
    // Its end, and an error on the way, are asked for: no failure of the instance.
    const InstanceKey stoppingBefore = m_stopping;
    m_stopping = key;
    QProcess* p = m->process;
    if (p->state() != QProcess::NotRunning || processGroupAlive(m->processGroup)) {
        // Bounded: an instance that does not end on request is killed.
        bool ended = endGroup(*m, force ? SIGKILL : SIGTERM);
        if (!ended && !force) {
            qWarning("stopProcess: the instance did not end within %d ms; killed", m_options.endWaitMs);
            ended = endGroup(*m, SIGKILL);
        }
        if (!ended)
            qWarning("stopProcess: the instance did not end after SIGKILL within %d ms", m_options.endWaitMs);
    } else if (m->processId != 0) {
        // Running outside our process object (started before this manager, or by hand).
        if (endProcessById(*m, force)) {
            QElapsedTimer t;
            t.start();
            while (sameProcessAlive(m->processId, m->processStart) && t.elapsed() < m_options.endWaitMs)
                QThread::msleep(20);
        }
    }
    m_stopping = stoppingBefore;
    qInfo("stopProcess done");
}

void Manager::restartInstance(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m)
        return;
    if (m->inactivityCounter < ManagedInstance::kRestartPending) {
        m->inactivityCounter = ManagedInstance::kRestartPending;
        return;
    }
    const ManagedInstance copy = *m;
    m_nextNumber = removeInstance(key, false);
    addInstance(key, copy.executable, copy.settingsPath, copy.emberPort(), copy.inactivityLimit,
        copy.flags | ManagedInstance::Guarded);
    if (ManagedInstance* again = instance(key))
        again->storedKeys = copy.storedKeys;
    // Commanded: started also when it has no watchdog.
    queueStart(key);
    m_nextNumber = int(m_instances.size());
}

void Manager::watchdogOnTimer()
{
    std::vector<InstanceKey> keys;
    for (const auto& [key, m] : m_instances)
        keys.push_back(key);
    for (InstanceKey key : keys) {
        ManagedInstance* m = instance(key);
        if (!m)
            continue;
        if (m->heldBy != 0) {
            watchHeld(key);
            continue;
        }
        const int c = m->inactivityCounter;
        const int limit = m->inactivityLimit;
        if (c >= ManagedInstance::kRestartPending) {
            logInfo(prefix(key) + tr("Restart due to command"));
            restartInstance(key);
            continue;
        }
        if (limit > 0) {
            if (c >= limit + 2) {
                logInfo(prefix(key) + tr("Restart due to timeout"));
                stopProcess(key, true);
                if ((m = instance(key)) == nullptr)
                    continue;
                m->inactivityCounter = -1;
                startProcess(key);
                continue;
            }
            if (c < 0) {
                if (startOverdue(key))
                    continue;
                const bool running = m->process && m->process->state() != QProcess::NotRunning;
                if (!m->down || running)
                    continue;
                if (--m->retryIn > 0) {
                    sendDownRow(key, true);
                    continue;
                }
                logInfo(prefix(key) + tr("Starting again after a failed start"));
                m->down = false;
                startProcess(key);
                continue;
            }
        } else {
            if (m->cache.statusCode == statusblock::kStopped) {
                // A configured instance stays listed (and saved) when it stopped; an adopted
                // one goes.
                if (!m->configured()) {
                    removeInstance(key, true);
                    continue;
                }
                if (c >= 0) {
                    m->inactivityCounter = -1;
                    sendStatusUpdate(key);
                }
                continue;
            }
            if (c < 0) {
                startOverdue(key);
                continue;
            }
        }
        m->inactivityCounter += 1;
        if (m->inactivityCounter < 4)
            continue;
        m->cache.status = 0;
        distributeParameter(key, 0x20000, 0, {});
        if ((m = instance(key)) == nullptr)
            continue;
        QStringList row = statusRow(key, statusblock::kStopped);
        if (row.size() < 5)
            continue;
        row[3] = tr("Non-responsive...");
        row[4] = tr("No Watchdog Inactivitytime set");
        bool tick = false;
        if (limit > 0) {
            const int left = limit + 2 - m->inactivityCounter;
            row[4] = left > 0 ? tr("Restart in %1").arg(left) : tr("Restarting...");
            tick = left > 0 && m->inactivityCounter > 4;
        }
        emitRow(m->InstanceNumber, row.join(QStringLiteral(":;")), tick);
    }
    if (!(m_stateFlags & 1u) && !m_startQueue.isEmpty())
        processStartCascaded();
}

void Manager::processStarted()
{
    auto* p = qobject_cast<QProcess*>(sender());
    if (!p)
        return;
    qInfo() << "processStarted" << p->program() << p->arguments();
    emit StatusMessage(tr("processStarted: %1").arg(p->objectName()));
}

void Manager::processFinished(int exitcode)
{
    auto* p = qobject_cast<QProcess*>(sender());
    if (!p)
        return;
    qInfo() << "processFinished" << p->objectName() << "exitcode" << exitcode;
    emit StatusMessage(tr("processFinished: %1").arg(p->objectName()));
    const InstanceKey key = keyOfProcess(p);
    if (!key)
        return;
    if (ManagedInstance* m = instance(key); m && !processGroupAlive(m->processGroup))
        m->processGroup = 0;
    // Ended before its first block: the instances queued behind it do not wait for it.
    if (key == m_starting) {
        m_stateFlags &= ~1u;
        m_starting = 0;
    }
    if (key != m_stopping)
        startFailed(key,
            p->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                   : QStringLiteral("exit code %1").arg(exitcode));
}

void Manager::processChanged(QProcess::ProcessState state)
{
    auto* p = qobject_cast<QProcess*>(sender());
    qInfo() << "Process state" << QMetaEnum::fromType<QProcess::ProcessState>().valueToKey(state)
            << (p ? p->objectName() : QString());
}

void Manager::processError(QProcess::ProcessError error)
{
    auto* p = qobject_cast<QProcess*>(sender());
    if (!p)
        return;
    qInfo() << "processError" << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error) << p->program()
            << p->arguments();
    emit StatusMessage(
        tr("processError = %1 : %2 %3").arg(int(error)).arg(p->program(), p->arguments().join(QLatin1Char(' '))));
    m_stateFlags &= ~1u;
    const InstanceKey key = keyOfProcess(p);
    if (key && key == m_starting)
        m_starting = 0;
    // A crash is followed by finished; a failed start is not.
    if (key && key != m_stopping && error == QProcess::FailedToStart)
        startFailed(key, p->errorString());
}

void Manager::startFailed(InstanceKey key, const QString& why)
{
    ManagedInstance* m = instance(key);
    // Only a watched instance that has not run yet: one that ran is restarted by the timeout.
    if (!m || m->down || !m->guarded() || m->inactivityLimit <= 0 || m->inactivityCounter >= 0)
        return;
    m->down = true;
    m->retryPause = m->retryPause == 0 ? qBound(1, int(m->inactivityLimit), ManagedInstance::kMaxRetryPause)
                                       : qMin(2 * m->retryPause, ManagedInstance::kMaxRetryPause);
    m->retryIn = m->retryPause;
    logWarning(prefix(key)
        + tr("Instance is down (%1); started again in %2 s: %3").arg(why).arg(m->retryIn).arg(m->settingsPath));
    emit StatusMessage(tr("Instance is down: %1").arg(m->settingsPath));
    m->cache.status = 0;
    m->cache.rowText = "Down";
    distributeParameter(key, 0x20000, 0, {}); // "Not Ready", and a trap
    sendDownRow(key);
}

bool Manager::startOverdue(InstanceKey key)
{
    ManagedInstance* m = instance(key);
    if (!m || m->down || !m->process || m->process->state() == QProcess::NotRunning)
        return false;
    const bool watched = m->inactivityLimit > 0 && m->guarded();
    const int allowed = watched ? qMax(m->inactivityLimit + 2, int(ManagedInstance::kMinStartTime))
                                : ManagedInstance::kUnwatchedStartTime;
    if (m->startTicks > allowed || ++m->startTicks <= allowed)
        return false;
    // Hung at its start (a sound device that does not answer, a stand-in that only sleeps): the
    // instances queued behind it do not wait for it.
    if (key == m_starting) {
        m_stateFlags &= ~1u;
        m_starting = 0;
    }
    if (!watched) {
        logWarning(prefix(key)
            + tr("Started %1 s ago and has sent no status; the instances behind it start: %2")
                  .arg(allowed)
                  .arg(m->settingsPath));
        emit StatusMessage(tr("Instance sends no status: %1").arg(m->settingsPath));
        return false;
    }
    startFailed(key, tr("no status within %1 s of its start").arg(allowed));
    stopProcess(key, true);
    return true;
}

void Manager::emitRow(int number, const QString& row, bool tick)
{
    m_countdownTick = tick;
    emit StatusUpdate(number, row);
    m_countdownTick = false;
}

void Manager::sendDownRow(InstanceKey key, bool tick)
{
    const ManagedInstance* m = findInstance(key);
    if (!m)
        return;
    QStringList row = statusRow(key, statusblock::kStopped);
    if (row.size() < 5)
        return;
    row[3] = tr("Down...");
    row[4] = tr("Start again in %1").arg(m->retryIn);
    emitRow(m->InstanceNumber, row.join(QStringLiteral(":;")), tick);
}
