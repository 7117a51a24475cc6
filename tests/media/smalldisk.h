#pragma once
// A folder on a small file system of its own (tmpfs), for what must happen when a disk fills
// up. By default the mount lives in a mount namespace of the calling thread, so nothing stays
// mounted when the test dies; a server the test started before needs it where it runs itself
// (Shared), and it is unmounted when the object goes. Mounting needs root (or CAP_SYS_ADMIN);
// elsewhere available() is false and why() says so, for the test to skip with.

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>

class SmallDisk
{
public:
    enum Where { OwnNamespace, Shared };
    SmallDisk(const QString& path, int kib, Where where = OwnNamespace)
        : m_path(path)
    {
        QDir().mkpath(path);
        static bool ownNamespace = false;
        if (where == OwnNamespace && !ownNamespace) {
            if (::unshare(CLONE_NEWNS) != 0) {
                m_why = "no mount namespace of its own here (" + std::string(std::strerror(errno)) + ")";
                return;
            }
            // Mounts made here stay here.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                m_why = "mounts cannot be made private here (" + std::string(std::strerror(errno)) + ")";
                return;
            }
            ownNamespace = true;
        }
        const std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = "no tmpfs can be mounted here (" + std::string(std::strerror(errno)) + ")";
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return m_mounted; }
    const std::string& why() const { return m_why; }

    // [bytes] still free.
    qint64 freeBytes() const
    {
        struct statvfs s {
        };
        if (::statvfs(QFile::encodeName(m_path).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }
    // Fills the disk with a file until only about `left` bytes stay free.
    bool fillLeaving(qint64 left)
    {
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const qint64 add = freeBytes() - left;
        if (add > 0)
            filler.write(QByteArray(add, 'f'));
        filler.close();
        const qint64 free = freeBytes();
        return free >= 0 && free <= left + 4096;
    }
    void unfill() { QFile::remove(m_path + QStringLiteral("/filler")); }

private:
    QString m_path;
    bool m_mounted = false;
    std::string m_why;
};
