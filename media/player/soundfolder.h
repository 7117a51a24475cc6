#pragma once
// The sound files of a player container and how they changed since the rows were made.

#include <QDateTime>
#include <QFileInfoList>
#include <QList>
#include <QString>

// Bits of "Player/SortFiles".
enum PlayerSort : int { SortByDate = 1, SortBySize = 2, SortReversed = 8 };

// The folder's ".wav", ".bwf" and ".lpl" files (any case), files only, in the order the flags
// ask for: by name, newest first (1), largest first (2), unsorted (1 and 2), reversed (8).
QFileInfoList listSoundFiles(const QString& folder, int sortFlags);

// A row as the comparison needs it.
struct ShownFile {
    QString path; // absolute
    QDateTime modified; // as the row last saw it
};

struct FolderChanges {
    QStringList added; // listed, held by no row (in listing order)
    QStringList vanished; // held by a row, not listed
    QStringList changed; // listed and held, with another modification time
};

// rows: the files the tables show; listed: the folder as it is now. Rows outside the folder
// (pinned files elsewhere) count as vanished only when they no longer exist.
FolderChanges compareFolder(const QString& folder, const QList<ShownFile>& rows, const QFileInfoList& listed);
