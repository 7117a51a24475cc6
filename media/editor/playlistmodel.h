#pragma once
// The rows of the editor's playlist view: one per item, the display (and edit) text the item's
// friendly name or its file name, user role + 1 its absolute path. Rows take no drops, so a
// drag inside the list inserts between rows and never replaces one.
// Threads: the GUI thread.

#include <QStandardItemModel>

class PlaylistModel : public QStandardItemModel
{
    Q_OBJECT
public:
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit PlaylistModel(QObject* parent = nullptr);

    Q_INVOKABLE Qt::DropActions supportedDropActions() const override;
    // The first row whose display text (or path) equals the text exactly, else -1.
    int RowOfName(const QString& name) const;
    int RowOfPath(const QString& path) const;
    // text, or when a row shows it already, "n_" + text for the first n = 1, 2, ... not shown.
    QString uniqueText(const QString& text) const;
    // The display texts of the rows, in order.
    QStringList texts() const;
    // A row as the editor makes them: text, path, no drops onto it.
    static QStandardItem* makeRow(const QString& text, const QString& path);
    // The paths of the ".wav" and ".lpl" entries among dropped ones, local files only, in their
    // order (what the editor takes of a drop).
    static QStringList droppedSoundFiles(const QList<QUrl>& urls);
};
