#pragma once
// The editor's scratch space: a folder of its own below the shared "QiraShared" folder of the
// data folder, so that two editors (two program instances) never delete each other's undo
// files. The folder is locked for as long as its editor lives and removed when it ends; folders
// left behind by an editor that crashed are removed by the next editor, but only once no
// running process holds their lock.
// Threads: the owner's.

#include <QString>

#include <memory>

class QLockFile;

class ScratchFolder
{
public:
    // base: the shared folder ("QiraShared" in the data folder); made when missing.
    explicit ScratchFolder(const QString& base);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // This editor's own folder (absolute, without a trailing slash); empty when it could not be
    // made, which the stacks then report as their errors.
    const QString& path() const { return m_path; }
    const QString& base() const { return m_base; }

    // Removes the folders below base whose lock no running process holds. The number removed.
    static int removeAbandoned(const QString& base);

private:
    QString m_base;
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
