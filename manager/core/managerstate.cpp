#include "manager/core/managerstate.h"

#include <QDir>
#include <QStandardPaths>

QString managerStateFolder()
{
    QString folder = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

ManagerInstanceLock::ManagerInstanceLock(const QString& folder)
    : m_lock(std::make_unique<QLockFile>(folder + QStringLiteral("/brenvamanager.lock")))
{
    // Only a holder that is gone makes the lock stale, however long it has run.
    m_lock->setStaleLockTime(0);
}

bool ManagerInstanceLock::tryLock()
{
    return m_lock->tryLock(0);
}

qint64 ManagerInstanceLock::holder() const
{
    qint64 pid = 0;
    QString host, app;
    return m_lock->getLockInfo(&pid, &host, &app) ? pid : 0;
}
