#pragma once
// A scratch folder for the fuzz targets whose code under test reads and writes files (settings,
// books, lists): in memory where the system offers it (tmpfs), so that the syncs the writers
// make cost nothing and a run of a few minutes covers millions of inputs instead of thousands.

#include <QDir>
#include <QString>

inline QString fuzzFolderTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    return (QDir(shm).exists() ? shm : QDir::tempPath()) + QStringLiteral("/brenva_fuzz_XXXXXX");
}
