#include "media/editor/playlistmodel.h"

#include <QUrl>

PlaylistModel::PlaylistModel(QObject* parent)
    : QStandardItemModel(parent)
{
    setColumnCount(1);
}

Qt::DropActions PlaylistModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

int PlaylistModel::RowOfName(const QString& name) const
{
    for (int r = 0; r < rowCount(); ++r)
        if (index(r, 0).data(Qt::DisplayRole).toString() == name)
            return r;
    return -1;
}

int PlaylistModel::RowOfPath(const QString& path) const
{
    for (int r = 0; r < rowCount(); ++r)
        if (index(r, 0).data(PathRole).toString() == path)
            return r;
    return -1;
}

QString PlaylistModel::uniqueText(const QString& text) const
{
    if (RowOfName(text) < 0)
        return text;
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(n).arg(text);
        if (RowOfName(candidate) < 0)
            return candidate;
    }
}

QStandardItem* PlaylistModel::makeRow(const QString& text, const QString& path)
{
    auto* row = new QStandardItem(text);
    row->setData(path, PathRole);
    row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled);
    return row;
}

QStringList PlaylistModel::droppedSoundFiles(const QList<QUrl>& urls)
{
    QStringList files;
    for (const QUrl& u : urls) {
        if (!u.isLocalFile())
            continue;
        const QString f = u.toLocalFile();
        if (f.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)
            || f.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive))
            files << f;
    }
    return files;
}
