/*
 * Keeps the play list in two stages: readPlaylist fills loaded from the file, setUpItems makes a
 * fresh item array and points the publisher's record at it, and takeLoaded copies the loaded
 * entries across. The length and name queries then read that array through current. list.items is
 * a bare pointer into items, so the two have to be changed together.
 */
#include "controller/mediastate.h"

#include "media/playlistfile.h"
#include "media/recordingwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

QString itemName(const PlaylistItem& item)
{
    // The stored name counts only if a terminator lies within its 256 units; an empty or
    // unterminated one gives way to the file's base name.
    qsizetype n = 0;
    while (n < 256 && item.friendly_name[n] != 0)
        ++n;
    if (n > 0 && n < 256)
        return QString::fromUtf16(item.friendly_name, static_cast<qsizetype>(n));
    return QFileInfo(QFile::decodeName(item.path)).completeBaseName();
}

} // namespace

MediaState::MediaState() = default;
MediaState::~MediaState() = default;

bool MediaState::isPlaylistPath(const QString& path)
{
    return path.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive);
}

bool MediaState::readPlaylist(const QString& path, bool keepMissing)
{
    loaded.clear();
    PlaylistFile file;
    const int count = file.Load(path, keepMissing);
    for (int i = 0; i < count; ++i) {
        const PlaylistItem& item = file.Items()[i];
        // An item with an empty path rejects the whole list, even if earlier items were good. The
        // error is left in list.result, where setUpItems preserves it.
        if (item.path[0] == 0) {
            qWarning().noquote() << "play list item" << i + 1 << "path too long for the player (255 bytes at most)";
            list.result = kPathTooLong;
            loaded.clear();
            return false;
        }
        loaded.push_back(item);
    }
    return !loaded.empty();
}

void MediaState::setUpItems(int count, int singleItem)
{
    const int32_t error = list.result;
    // A new array rather than a resized one: playerItems may still share the old one, whose paths
    // the player goes on reading.
    items = std::make_shared<Items>(static_cast<size_t>(count));
    list = PublishParams();
    list.result = error;
    list.output_mode = -1; // analyse only
    list.start_offset = -1;
    list.first_item = singleItem;
    list.item_count = count;
    list.items = items->data();
}

void MediaState::freeItems()
{
    items.reset();
    list.items = nullptr;
    list.total_frames = 0;
    list.item_count = 0;
}

void MediaState::takeLoaded(bool isList)
{
    if (!items || items->empty())
        return;
    if (isList) {
        // The two counts can differ, so only the common part is copied: 5 items with 3 loaded fill
        // the first 3 and leave the other 2 as they were.
        const int n = std::min<int>(itemCount(), static_cast<int>(loaded.size()));
        for (int i = 0; i < n; ++i) {
            PlaylistItem& to = (*items)[static_cast<size_t>(i)];
            const PlaylistItem& from = loaded[static_cast<size_t>(i)];
            std::memcpy(to.path, from.path, sizeof to.path);
            std::memcpy(to.friendly_name, from.friendly_name, sizeof to.friendly_name);
            to.total = from.total;
            if (from.part_count > 0)
                to.set_parts(from.parts, from.part_count);
        }
    } else {
        PlaylistItem& only = (*items)[0];
        only.clear_parts();
        only.clear_level();
    }
}

const PlaylistItem* MediaState::currentItem() const
{
    return current >= 0 && current < itemCount() ? &(*items)[static_cast<size_t>(current)] : nullptr;
}

int MediaState::lengthFrames(int frames) const
{
    if (frames > 0)
        return frames;
    const PlaylistItem* item = currentItem();
    // A single file, or a list with fewer than two items, is measured by the publisher's total and
    // not by an item.
    if (!isPlaylistPath(playPath) || itemCount() < 2)
        return list.total_frames;
    if (!item)
        return 0;
    if (item->part_count > 0 && item->parts) {
        // A part counts by its distance, so one from 1000 to 400 adds 600 frames. The sum is kept
        // in 64 bits and capped at INT32_MAX before it is narrowed.
        int64_t sum = 0;
        for (int k = 0; k < item->part_count; ++k)
            sum += std::abs(int64_t(item->parts[k].end) - item->parts[k].start);
        return static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
    }
    return item->total;
}

QString MediaState::displayName() const
{
    QString name = QFileInfo(playPath).completeBaseName();
    // A list show.lpl whose current item is named Intro gives "show/Intro"; with no valid current
    // item it stays "show".
    if (isPlaylistPath(playPath) && itemCount() >= 2)
        if (const PlaylistItem* item = currentItem())
            name += QLatin1Char('/') + itemName(*item);
    return name;
}
