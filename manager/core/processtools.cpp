#include "manager/core/processtools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <signal.h>
#include <unistd.h>

namespace
{

// The fields of /proc/<pid>/stat after the command name: state, parent, group, ...
QList<QByteArray> statFields(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.read(4096);
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).split(' ');
}

} // namespace

quint64 processStartTime(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    // Field 22 of the whole line (starttime) is the 20th after the name.
    if (fields.size() < 20)
        return 0;
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    return ok ? start : 0;
}

bool sameProcessAlive(qint64 pid, quint64 startTime)
{
    return startTime != 0 && processStartTime(pid) == startTime;
}

bool signalSameProcess(qint64 pid, quint64 startTime, int sig)
{
    if (!sameProcessAlive(pid, startTime))
        return false;
    return ::kill(pid_t(pid), sig) == 0;
}

QString processExecutable(qint64 pid)
{
    if (pid <= 0)
        return {};
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return target.isEmpty() ? QString() : QFileInfo(target).canonicalFilePath();
}

qint64 processGroupOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 2 ? fields.at(2).toLongLong() : 0;
}

bool processGroupAlive(qint64 pgid)
{
    if (pgid <= 0)
        return false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 2 && fields.at(2).toLongLong() == pgid && fields.at(0) != "Z")
            return true;
    }
    return false;
}

bool signalProcessGroup(qint64 pgid, int sig)
{
    if (pgid <= 1 || pgid == qint64(::getpgrp()))
        return false;
    return ::kill(-pid_t(pgid), sig) == 0;
}
