#include "media/player/fileduration.h"

#include "engine/livelib.h"
#include "engine/soundfile/playlist.h"
#include "media/playlistfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace
{

bool isList(const QString& path)
{
    return path.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive);
}

bool fitsItemPath(const QString& path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(PlaylistItem::path));
}

// Lets the publisher probe the items, which fills in their rates and ranges; the frames of all
// of them together.
int32_t probeTotalFrames(PlaylistItem* items, int count)
{
    PublishParams params {};
    params.item_count = count;
    params.items = items;
    params.output_mode = -1;
    params.first_item = -1;
    params.start_offset = -1;
    PlaylistPublisher* publisher = nullptr;
    livelib_publish_open(&publisher, &params);
    livelib_publish_close(&publisher);
    return params.total_frames;
}

} // namespace

QString fileDurationProblem(const QString& path)
{
    if (!fitsItemPath(path))
        return QCoreApplication::translate("playeritem", "The path is too long to be played (%1 bytes at most)")
            .arg(sizeof(PlaylistItem::path) - 1);
    return QString();
}

qint64 FileWholeDurationMs(const QString& path)
{
    if (isList(path) || !fitsItemPath(path))
        return 0;
    PlaylistItem item;
    item.set_path(QFile::encodeName(path).constData());
    const int32_t frames = probeTotalFrames(&item, 1);
    // The probe reads the stored range into the item; the whole file is its total.
    if (item.sample_rate <= 0 || frames <= 0 || frames >= item.total)
        return 0;
    return qint64(item.total) * 1000 / item.sample_rate;
}

qint64 FileDurationMs(const QString& path)
{
    PlaylistFile list;
    std::vector<PlaylistItem> single;
    PlaylistItem* items = nullptr;
    int count = 0;
    if (isList(path)) {
        count = list.Load(path, false);
        items = list.Items();
    } else {
        if (!fitsItemPath(path)) {
            qWarning().noquote() << "file path too long to be probed or played:" << path;
            return 0;
        }
        single.resize(1);
        single[0].set_path(QFile::encodeName(path).constData());
        items = single.data();
        count = 1;
    }
    if (count <= 0 || !items)
        return 0;

    const int32_t frames = probeTotalFrames(items, count);
    const qint64 rate = items[0].sample_rate;
    return rate > 0 ? qint64(frames) * 1000 / rate : 0;
}

QString playCounterText(qint64 ms)
{
    const qint64 p = std::max<qint64>(ms, 0);
    return QStringLiteral("%1:%2.%3")
        .arg(p / 60000)
        .arg((p / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(p % 1000, 3, 10, QLatin1Char('0'));
}

QString durationText(quint64 value, bool inMs)
{
    const quint64 seconds = inMs ? value / 1000 : value / 176400;
    if (value == 0)
        return QStringLiteral("?");
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
