#pragma once
// A ".lpl" playlist bound to its file: an INI file with "size/size" and, per item N, "item_N/name"
// (relative to the list's folder), "item_N/friendly-name", "item_N/total" and
// "item_N/part_K/start|end". In memory the items are the records the engine's part-list reader
// takes (engine/soundfile/playlist.h).
//
// Reading is defensive: counts and ranges are bounded, a name that leaves the list's folder is
// taken only when it names an existing regular file, and a damaged entry is skipped with a log
// line while the rest loads. A missing sound file still makes the whole list unusable (0), unless
// the caller keeps missing files. Saving replaces the file through a temporary one.
// Threads: the caller's (GUI) thread only.

#include "engine/soundfile/playlist.h"

#include <QString>

#include <memory>
#include <vector>

class QSettings;

class PlaylistFile
{
public:
    PlaylistFile();
    ~PlaylistFile();
    PlaylistFile(const PlaylistFile&) = delete;
    PlaylistFile& operator=(const PlaylistFile&) = delete;

    // Binds the file and replaces the items by its contents. Returns the item count, 0 when the
    // list cannot be used (no file, no items, or a missing sound file without keepMissing).
    int Load(const QString& path, bool keepMissing);
    // Writes the count and every item with all its parts to the bound file.
    void Save();
    // Binds path (without reading it) and stores copies of the items there.
    void SaveAs(const QString& path, int count, const PlaylistItem* items);
    // Replaces the items by copies (path, friendly name, parts, total), then saves.
    void SetItems(const PlaylistItem* items, int count);
    // Every item whose path equals oldPath gets newPath; not saved. True when one matched.
    bool RenameItem(const QString& oldPath, const QString& newPath);
    bool Contains(const QString& path) const;

    int Count() const { return static_cast<int>(items_.size()); }
    PlaylistItem* Items() { return items_.data(); }
    const PlaylistItem* Items() const { return items_.data(); }
    // The bound file, empty before the first Load or SaveAs.
    QString FileName() const;

    // Items with their display names set to UTF-16 text (at most 255 units are kept).
    static void SetFriendlyName(PlaylistItem& item, const QString& name);
    static QString FriendlyName(const PlaylistItem& item);

private:
    std::unique_ptr<QSettings> settings_;
    std::vector<PlaylistItem> items_;
};
