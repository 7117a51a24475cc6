#pragma once
// Where the manager keeps its state (the global settings file "BrenvaManager.ini" and the
// single-instance lock), and the lock that lets only one manager run per state folder.

#include <QLockFile>
#include <QString>

#include <memory>

// $STATE_DIRECTORY when systemd gives one (its first entry), else the user's data folder of
// the application (XDG data home). Created when missing.
QString managerStateFolder();

// Held while this manager runs. A lock left by a manager that crashed is taken over: the lock
// records its process, and a process that no longer exists holds nothing.
class ManagerInstanceLock
{
public:
    explicit ManagerInstanceLock(const QString& folder);
    // False while another manager holds it.
    bool tryLock();
    // The process id of the holder, 0 when unknown.
    qint64 holder() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};
