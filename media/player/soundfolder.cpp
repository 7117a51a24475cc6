#include "media/player/soundfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

QFileInfoList listSoundFiles(const QString& folder, int sortFlags)
{
    QDir::SortFlags sort = QDir::IgnoreCase;
    const int order = sortFlags & (SortByDate | SortBySize);
    sort |= order == SortByDate ? QDir::Time : order == SortBySize ? QDir::Size : order ? QDir::Unsorted : QDir::Name;
    if (sortFlags & SortReversed)
        sort |= QDir::Reversed;
    return QDir(folder).entryInfoList(
        QStringLiteral("*.wav;*.bwf;*.lpl").split(QLatin1Char(';')), QDir::Files | QDir::Hidden, sort);
}

FolderChanges compareFolder(const QString& folder, const QList<ShownFile>& rows, const QFileInfoList& listed)
{
    FolderChanges out;
    QSet<QString> shown;
    for (const ShownFile& r : rows)
        shown.insert(r.path);
    QHash<QString, QDateTime> now;
    for (const QFileInfo& f : listed) {
        now.insert(f.absoluteFilePath(), f.lastModified());
        if (!shown.contains(f.absoluteFilePath()))
            out.added << f.absoluteFilePath();
    }
    const QString dir = QDir::cleanPath(folder);
    for (const ShownFile& r : rows) {
        const auto it = now.constFind(r.path);
        if (it == now.constEnd()) {
            // A pinned file of another folder stays while it exists.
            if (QFileInfo(r.path).absolutePath() == dir || !QFileInfo::exists(r.path))
                out.vanished << r.path;
        } else if (it.value() != r.modified) {
            out.changed << r.path;
        }
    }
    return out;
}
