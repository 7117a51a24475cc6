#include "media/editor/scratchfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QtGlobal>

namespace
{

// The lock of folder NAME is the file NAME.lock beside it: inside, it would go with the folder.
QString lockPath(const QString& base, const QString& name)
{
    return base + QLatin1Char('/') + name + QStringLiteral(".lock");
}

} // namespace

ScratchFolder::ScratchFolder(const QString& base)
    : m_base(QDir::cleanPath(QFileInfo(base).absoluteFilePath()))
{
    QDir().mkpath(m_base);
    removeAbandoned(m_base);
    // One process may hold several editors (tests do): the process id and a running number.
    static int made = 0;
    for (int tries = 0; tries < 100 && m_path.isEmpty(); ++tries) {
        const QString name = QStringLiteral("editor-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
        auto lock = std::make_unique<QLockFile>(lockPath(m_base, name));
        // Only a dead owner makes a lock stale, however old it is.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue;
        QDir folder(m_base + QLatin1Char('/') + name);
        if (folder.exists())
            folder.removeRecursively();
        if (!QDir().mkpath(folder.path())) {
            qWarning("Editor scratch folder %s cannot be made", qUtf8Printable(folder.path()));
            break;
        }
        m_path = folder.path();
        m_lock = std::move(lock);
    }
}

ScratchFolder::~ScratchFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
    if (m_lock)
        m_lock->unlock();
}

int ScratchFolder::removeAbandoned(const QString& base)
{
    int removed = 0;
    const QDir dir(base);
    // Only editors' folders: others kept here (the kept originals) are not scratch.
    const QStringList folders
        = dir.entryList({ QStringLiteral("editor-*") }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : folders) {
        QLockFile lock(lockPath(base, name));
        lock.setStaleLockTime(0);
        // Taken only when nobody holds it, or its holder is gone (a crashed editor).
        if (!lock.tryLock(0))
            continue;
        if (QDir(dir.filePath(name)).removeRecursively())
            ++removed;
        lock.unlock();
    }
    return removed;
}
