#pragma once
// Station icons: the process-wide map from an icon's file name to its picture, and the reader
// of the icon archives that lie beside book files. Archives are read into memory only: nothing
// from an archive is ever written to disk. GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

class StationIconCache
{
public:
    static StationIconCache& instance();

    // Adds the picture under name (a bare file name); a later one of that name replaces it.
    // False when the bytes are no picture.
    bool add(const QString& name, const QByteArray& image);
    // An empty icon for an empty or unknown name.
    QIcon lookup(const QString& name) const;
    void clear() { m_icons.clear(); }

private:
    QHash<QString, QIcon> m_icons;
};

// Bounds on what one icon archive may make us read.
struct IconArchiveLimits {
    int maxEntries = 1024; // entries looked at; the rest are ignored
    qint64 maxEntryBytes = 2 << 20; // [bytes] uncompressed, per icon
    qint64 maxTotalBytes = 32 << 20; // [bytes] uncompressed, whole archive
    qint64 maxArchiveBytes = 64 << 20; // [bytes] of the archive file itself
};

struct IconArchiveEntry {
    QString name; // file name without folders
    QByteArray bytes;
};

struct IconArchiveReport {
    int read = 0; // entries returned
    int refused = 0; // unsafe names, links, too large, unreadable
    QString firstRefused; // the archive's name of the first refused entry, for the log
};

// The regular files of a ZIP archive held in memory. Refuses entries whose name is absolute,
// holds "..", a backslash or a drive, that are links, or that exceed the limits.
QList<IconArchiveEntry> readIconArchive(
    const QByteArray& archive, const IconArchiveLimits& limits = {}, IconArchiveReport* report = nullptr);

// Reads the archive at path and adds its pictures to the cache. Returns the number added;
// a missing or unreadable archive leaves the icons as they are.
int loadIconArchive(const QString& path, const IconArchiveLimits& limits = {});
