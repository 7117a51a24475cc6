/*
 * Marks a running process with a lock file and counts the live marks in the same folder. The
 * session text is reduced to characters fit for a file name, the constructor locks
 * session.pid.lock, and the census takes these names apart again and tries each lock to see
 * whether its holder is alive. The session part must therefore never contain a dot. Without a
 * usable folder no marker is held and the census stays at zero.
 */
#include "app/services/instancecheck.h"

#include "ipc/multicastsocketserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Session ids become part of a file name: anything but letters, digits, '-' and '_' goes.
QString safeSession(const QString& s)
{
    // For example "c2.x/1" becomes "c2x1". If nothing is left, "-" keeps the file name from
    // starting with a dot.
    QString out;
    for (QChar c : s)
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += c;
    return out.isEmpty() ? QStringLiteral("-") : out.left(64);
}

} // namespace

QString currentLoginSession()
{
    const QByteArray env = qgetenv("XDG_SESSION_ID");
    if (!env.isEmpty())
        return safeSession(QString::fromLocal8Bit(env));
    QFile f(QStringLiteral("/proc/self/sessionid"));
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray id = f.readAll().trimmed();
        // 4294967295: no audit session.
        if (!id.isEmpty() && id != "4294967295")
            return safeSession(QString::fromLatin1(id));
    }
    return QStringLiteral("-");
}

bool executableNameIs(const QString& path, const QString& name)
{
    // Only the last suffix goes: tool.1.exe is compared as tool.1.
    return QFileInfo(path).completeBaseName().compare(name, Qt::CaseInsensitive) == 0;
}

QString InstanceMarker::defaultFolder()
{
    const QString base = MultiCastSocketServer::socketFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/instances");
}

InstanceMarker::InstanceMarker(const QString& folder, const QString& session)
    : m_folder(folder)
    , m_session(safeSession(session))
{
    // mkdir creates a single level, so the parent must exist; 0700 leaves the folder to its owner.
    if (m_folder.isEmpty() || (!QDir(m_folder).exists() && ::mkdir(QFile::encodeName(m_folder).constData(), 0700) != 0))
        return;
    m_lock = std::make_unique<QLockFile>(
        QStringLiteral("%1/%2.%3.lock").arg(m_folder, m_session).arg(QCoreApplication::applicationPid()));
    if (!m_lock->tryLock(0))
        m_lock.reset();
}

// Defined here because unique_ptr needs the full QLockFile type, which the header only declares.
// Destroying a held lock releases it and removes its file.
InstanceMarker::~InstanceMarker() = default;

bool InstanceMarker::held() const
{
    return m_lock && m_lock->isLocked();
}

InstanceMarker::Census InstanceMarker::census() const
{
    Census c;
    if (m_folder.isEmpty())
        return c;
    // Empty when no lock is held; it then matches no file, and this process is not counted.
    const QString own = m_lock
        ? QFileInfo(QStringLiteral("%1/%2.%3.lock").arg(m_folder, m_session).arg(QCoreApplication::applicationPid()))
              .fileName()
        : QString();
    const QStringList files = QDir(m_folder).entryList({ QStringLiteral("*.lock") }, QDir::Files);
    for (const QString& file : files) {
        const QString session = file.section(QLatin1Char('.'), 0, 0);
        if (file == own) {
            ++c.sameSession;
            continue;
        }
        // A marker whose holder is gone can be taken: it counts for nothing and goes.
        QLockFile probe(m_folder + QLatin1Char('/') + file);
        // 0 turns off expiry by age. With the default of 30 seconds the probe could take the
        // markers of instances that are still running.
        probe.setStaleLockTime(0);
        if (probe.tryLock(0)) {
            probe.unlock();
            continue;
        }
        // LockFailedError means that another process holds the lock. Any other error, such as a
        // missing permission, says nothing about a holder, so the file is not counted.
        if (probe.error() != QLockFile::LockFailedError)
            continue;
        if (session == m_session)
            ++c.sameSession;
        else
            ++c.otherSession;
    }
    return c;
}
