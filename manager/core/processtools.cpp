#include "manager/core/processtools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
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

bool sameProcessRunning(qint64 pid, quint64 startTime)
{
    const QList<QByteArray> fields = statFields(pid);
    return startTime != 0 && fields.size() >= 20 && fields.at(19).toULongLong() == startTime && fields.at(0) != "Z";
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

QStringList processArguments(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.read(1 << 20);
    if (all.endsWith('\0'))
        all.chop(1);
    QStringList out;
    if (all.isEmpty())
        return out;
    for (const QByteArray& a : all.split('\0'))
        out << QFile::decodeName(a);
    return out;
}

qint64 parentOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

qint64 sessionOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 3 ? fields.at(3).toLongLong() : 0;
}

bool descendsFrom(qint64 pid, qint64 ancestor)
{
    // Bounded: ids are reused, and a chain read while processes come and go may loop.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

namespace
{

// One spelling of a file for comparison: its canonical path, or its clean absolute one while it
// does not exist.
QString fileOf(const QString& path, const QString& folder)
{
    const QFileInfo info(QDir(folder).absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool namesFileIn(qint64 pid, const QStringList& args, const QString& wanted)
{
    const QString name = QFileInfo(wanted).fileName();
    QString cwd;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a.isEmpty() || a.startsWith(QLatin1Char('-')))
            continue;
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(a.toUtf8()));
        // Only an argument that ends in the file's name is looked up (a link to it is not).
        for (const QString& spelling : { a, decoded }) {
            if (QFileInfo(spelling).fileName() != name)
                continue;
            if (cwd.isEmpty())
                cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
            if (fileOf(spelling, cwd) == wanted)
                return true;
        }
    }
    return false;
}

} // namespace

bool namesFile(qint64 pid, const QString& settingsPath)
{
    return namesFileIn(pid, processArguments(pid), fileOf(settingsPath, QDir::currentPath()));
}

std::vector<qint64> processesNaming(const QString& settingsPath)
{
    const QString wanted = fileOf(settingsPath, QDir::currentPath());
    const qint64 self = ::getpid();
    std::vector<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        struct stat st {
        };
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.isEmpty() || fields.at(0) == "Z")
            continue;
        if (namesFileIn(pid, processArguments(pid), wanted))
            found.push_back(pid);
    }
    // Those whose ancestors are not among them first: a wrapper script before the program it runs.
    std::stable_partition(found.begin(), found.end(), [&found](qint64 p) {
        for (qint64 q : found)
            if (q != p && descendsFrom(p, q))
                return false;
        return true;
    });
    return found;
}
