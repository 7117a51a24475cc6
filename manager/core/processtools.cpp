#include "manager/core/processtools.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <signal.h>

quint64 processStartTime(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.read(4096);
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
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
