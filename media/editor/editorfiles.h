#pragma once
// The audio editor's file actions and playlist bookkeeping, without widgets: where a typed name
// puts a file (never outside its folder), the free name proposed when one exists, renames that
// the playlists and the companion video follow, the playlists that list a file, save-as, the
// share name, renders of the whole item list with a codec, and the rebuilding of the item array
// from the playlist view's rows.
// Threads: the editor's (GUI) thread only.

#include "engine/soundfile/playlist.h"
#include "media/editor/editops.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace editorfiles
{

// The ".mp4" beside a file: same folder and complete base name.
QString companionVideoPath(const QString& file);

// The first folder + "/" + name + "_" + i + suffix (i = 0, 1, ...) that does not exist.
QString freeName(const QString& folder, const QString& name, const QString& suffix);

// Where a rename of file to the typed name goes: its folder, the cleaned name, its suffix.
// Empty when the name is refused (a step out of the folder, or nothing left).
QString renameTarget(const QString& file, const QString& typed);

// After oldPath became newPath: every ".lpl" in folder that lists oldPath lists newPath (missing
// files kept while loading); the number of playlists rewritten.
int followRename(const QString& folder, const QString& oldPath, const QString& newPath);

// The ".lpl" files of folder that list path.
QStringList playlistsListing(const QString& folder, const QString& path);

// Copies source (and its companion video when withVideo) to target (and its video), each through
// a temporary file. False when a copy failed; what was copied before stays.
bool copyWithVideo(const QString& source, const QString& target, bool withVideo);

// The stem of a share: the base name up to its last "_", or the whole base name without one.
QString shareStem(const QString& baseName);
// scratch + "/" + stem + "_" + ddMMyyyy + "_" + hhmmss.
QString shareTarget(const QString& scratch, const QString& stem, const QDateTime& now);

// Whether a render with this codec carries a "levl" envelope (the uncompressed kinds and G.722).
bool codecWantsLevel(int codec);
// Renders all items (their parts) into base + the codec's extension: rate of the first item,
// the given channels, 64000 bit/s. The path written, or empty with *error set.
QString renderWithCodec(const QString& base, int codec, PlaylistItem* items, int count, int channels, QString* error,
    const RenderProgress& progress = {});

// One row of the playlist view.
struct PlaylistRow {
    QString text; // display text: the friendly name or the file name
    QString path; // absolute
};

// text, or "n_" + text for the first n = 1, 2, ... not among taken.
QString uniqueText(const QStringList& taken, const QString& text);
// uniqueText for many texts in a row, each new one counted as taken: a text and its numbers are
// looked up in a hash, and each text's numbering goes on where it stopped, so that a list of
// thousands of items of one name takes time in proportion to its length.
class UniqueTexts
{
public:
    explicit UniqueTexts(const QStringList& taken = {});
    QString take(const QString& text);

private:
    QSet<QString> m_taken;
    QHash<QString, int> m_next;
};
// The rows that dropped files add after the existing texts: a ".lpl" gives a row per item it
// lists (its trims are not taken over), any other file one row.
std::vector<PlaylistRow> rowsForDrop(const QStringList& taken, const QStringList& paths);
// The item array in row order: an item whose friendly name is a row's text moves there with its
// parts; other rows become items of their path and text without parts.
std::vector<PlaylistItem> rebuildItems(const std::vector<PlaylistItem>& old, const std::vector<PlaylistRow>& rows);

} // namespace editorfiles
