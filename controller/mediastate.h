#pragma once
// The controller's media state: the play file or list with the items the engine's player and
// publisher read, and the recording's folder, name and capacity settings and its writers.
// CLiveLib owns one; everything here runs on the GUI thread, except that the device threads and
// the video receiver's thread read the writers: those change only while the engine gate keeps
// every such thread out.

#include "engine/soundfile/playlist.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class RecordingWriter;

class MediaState
{
public:
    MediaState();
    ~MediaState();

    using Items = std::vector<PlaylistItem>;
    static constexpr int kPathTooLong = -11; // does not fit the engine's 256-byte item path

    static bool isPlaylistPath(const QString& path); // ".lpl", any case

    // Reads an ".lpl" list into loaded. Without keepMissing a missing sound file, or a path
    // the engine's record cannot hold (list.result then kPathTooLong), empties it. False when
    // nothing was loaded.
    bool readPlaylist(const QString& path, bool keepMissing);
    // count fresh items for the publisher's check (analysis only); the first error is kept.
    void setUpItems(int count, int singleItem);
    // Forgets the items (the player's array, when it is this one, stays with playerItems).
    void freeItems();
    // A list: the loaded items' paths, names, lengths and parts into the items. A single file:
    // its parts and envelope cleared, so the publisher takes them from the file.
    void takeLoaded(bool list);

    int itemCount() const { return items ? list.item_count : 0; }
    const PlaylistItem* itemData() const { return items ? items->data() : nullptr; }
    // The current item, or null.
    const PlaylistItem* currentItem() const;
    // What a play of the current item or file lasts [frames] when frames is not positive: the
    // whole file, or for a list the current item's parts (else its length).
    int lengthFrames(int frames) const;
    // The file's base name; for a list of two or more also "/" and the current item's name.
    QString displayName() const;

    // ---- play ---------------------------------------------------------------------------
    QString playPath;
    // The current items, and the array the engine's player was last opened with: the player
    // keeps reading item paths while it plays, so that array lives until the next open.
    std::shared_ptr<Items> items;
    std::shared_ptr<Items> playerItems;
    PublishParams list; // output mode, total, single item, start offset, count, items, first error
    Items loaded; // the play list file as read
    int current = 0;
    bool fromEditor = false;
    bool ended = false;
    int playLength = 0; // [frames]

    // ---- record -------------------------------------------------------------------------
    QString recordFolder, recordBaseName, recordPattern;
    int recordCounter = -1;
    int capacity = -1; // -1 unknown, 0 allowed, 1 refused
    bool videoRecording = false;
    bool autoLoad = false;
    bool lastRemoved = false; // the last recording stopped too short and was deleted
    int recordTicks = 0;
    std::function<qint64(const QString&)> freeBytes; // tests: in place of the volume's
    // The writers: the sent (or only) direction, and the received one when both are kept apart.
    std::unique_ptr<RecordingWriter> writers[2];
    // The writer that takes the received video: the second of two, else the one.
    RecordingWriter* videoWriter() const { return writers[1] ? writers[1].get() : writers[0].get(); }
};
