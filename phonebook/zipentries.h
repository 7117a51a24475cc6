#pragma once
// Reading entries of ZIP archives that come from outside (icon archives, backups): the names
// and kinds of entry that are refused, and whole-entry reads that notice damage.

#include <zip.h>

#include <QByteArray>
#include <QString>

// An entry name that could reach outside a folder if it were extracted: empty, absolute, with
// a drive letter, a backslash or a ".." part.
bool unsafeZipEntryName(const QString& name);
// A symbolic link (or an entry whose attributes cannot be read).
bool isZipLink(zip_t* za, zip_uint64_t index);
// The whole entry, or an empty array when it is longer or shorter than declared or damaged.
QByteArray readZipEntry(zip_t* za, zip_uint64_t index, qint64 size);
