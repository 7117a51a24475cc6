#include "media/editor/playlistmodel.h"

#include "media/editor/editorfiles.h"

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

QStringList PlaylistModel::texts() const
{
    QStringList out;
    out.reserve(rowCount());
    for (int r = 0; r < rowCount(); ++r)
        out << index(r, 0).data(Qt::DisplayRole).toString();
    return out;
}

QString PlaylistModel::uniqueText(const QString& text) const
{
    return editorfiles::uniqueText(texts(), text);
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
