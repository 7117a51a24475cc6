#include "media/playlistfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>
#include <limits>
#include <vector>

namespace
{

// A damaged file must not make us allocate without end.
constexpr int kMaxItems = 10000;
constexpr int kMaxParts = 10000; // per item

QString itemKey(int item, const char* key)
{
    return QStringLiteral("item_%1/%2").arg(item).arg(QLatin1String(key));
}

QString partKey(int item, int part, const char* key)
{
    return QStringLiteral("item_%1/part_%2/%3").arg(item).arg(part).arg(QLatin1String(key));
}

// An unsigned decimal that fits the records' 32-bit fields; missing: fallback, bad: -1.
qint64 readFrames(const QSettings& s, const QString& key, qint64 fallback)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return -1;
    return n > std::numeric_limits<int32_t>::max() ? -1 : n;
}

// A name that climbs out of the list's folder or names a place of its own.
bool leavesFolder(const QString& name)
{
    if (QDir::isAbsolutePath(name))
        return true;
    const QStringList steps = QDir::fromNativeSeparators(name).split(QLatin1Char('/'));
    return steps.contains(QStringLiteral(".."));
}

} // namespace

PlaylistFile::PlaylistFile() = default;

PlaylistFile::~PlaylistFile() = default;

QString PlaylistFile::FileName() const
{
    return settings_ ? settings_->fileName() : QString();
}

void PlaylistFile::SetFriendlyName(PlaylistItem& item, const QString& name)
{
    std::memset(item.friendly_name, 0, sizeof item.friendly_name);
    const qsizetype n = std::min<qsizetype>(name.size(), 255);
    std::memcpy(item.friendly_name, name.utf16(), static_cast<size_t>(n) * sizeof(char16_t));
}

QString PlaylistFile::FriendlyName(const PlaylistItem& item)
{
    qsizetype n = 0;
    while (n < 256 && item.friendly_name[n] != 0)
        ++n;
    return QString::fromUtf16(item.friendly_name, n);
}

int PlaylistFile::Load(const QString& path, bool keepMissing)
{
    items_.clear();
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings_->setAtomicSyncRequired(true);
    const QSettings& s = *settings_;
    bool numeric = false;
    qint64 n = s.value(QStringLiteral("size/size")).toString().trimmed().toLongLong(&numeric);
    if (!numeric || n <= 0)
        return 0;
    if (n > kMaxItems) {
        qWarning("Play list %s claims %lld items; the first %d are read", qUtf8Printable(path), n, kMaxItems);
        n = kMaxItems;
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    // A damaged count may claim thousands of items the file does not hold: those are skipped
    // without a lookup or a log line each, and counted in the summary below.
    std::vector<bool> present(static_cast<size_t>(n), false);
    for (const QString& group : s.childGroups()) {
        bool isIndex = false;
        const qint64 i = group.startsWith(QLatin1String("item_")) ? group.mid(5).toLongLong(&isIndex) : -1;
        if (isIndex && i >= 0 && i < n && group == QStringLiteral("item_%1").arg(i))
            present[static_cast<size_t>(i)] = true;
    }
    bool missing = false;
    int skipped = 0;
    for (int i = 0; i < n; ++i) {
        if (!present[static_cast<size_t>(i)]) {
            ++skipped;
            continue;
        }
        const QString name = s.value(itemKey(i, "name")).toString();
        if (name.isEmpty()) {
            qWarning("Play list %s: item %d has no name, skipped", qUtf8Printable(path), i + 1);
            ++skipped;
            continue;
        }
        const QString file = QDir::cleanPath(folder.absoluteFilePath(name));
        const bool isFile = QFileInfo(file).isFile();
        if (!isFile && leavesFolder(name)) {
            qWarning("Play list %s: item %d names no sound file outside the list's folder, skipped",
                qUtf8Printable(path), i + 1);
            ++skipped;
            continue;
        }
        if (!isFile && !keepMissing) {
            qWarning("Play list %s: item %d missing: %s", qUtf8Printable(path), i + 1, qUtf8Printable(file));
            missing = true;
            break;
        }
        PlaylistItem item;
        if (!item.set_path(QFile::encodeName(file).constData()))
            qWarning("Play list %s: item %d has a path longer than 255 bytes", qUtf8Printable(path), i + 1);
        SetFriendlyName(item, s.value(itemKey(i, "friendly-name")).toString());
        qint64 total = readFrames(s, itemKey(i, "total"), 0);
        bool damaged = false;
        if (total < 0) {
            total = 0;
            damaged = true;
        }
        item.total = static_cast<int32_t>(total);
        std::vector<PlaylistPart> parts;
        for (int k = 0; k < kMaxParts; ++k) {
            // Part 0 always (with defaults); further parts only as far as the file has them.
            if (k > 0 && !s.contains(partKey(i, k, "start")))
                break;
            qint64 start = readFrames(s, partKey(i, k, "start"), 0);
            qint64 end = readFrames(s, partKey(i, k, "end"), 0);
            if (start < 0 || end < 0)
                damaged = true;
            start = std::max<qint64>(start, 0);
            if (end <= 0)
                end = total;
            if (start == 0 && end == 0)
                continue; // no length known: the file plays whole
            if (total > 0 && (end > total || start > total)) {
                end = std::min(end, total);
                start = std::min(start, total);
                damaged = true;
            }
            if (start > end) {
                // A reversed range: the engine plays it forwards, and so it is counted.
                std::swap(start, end);
                damaged = true;
            }
            PlaylistPart part;
            part.start = static_cast<int32_t>(start);
            part.end = static_cast<int32_t>(end);
            parts.push_back(part);
        }
        if (parts.empty() && total > 0) {
            PlaylistPart whole;
            whole.end = item.total;
            parts.push_back(whole);
        }
        if (damaged)
            qWarning(
                "Play list %s: item %d has ranges outside its length; they are bounded", qUtf8Printable(path), i + 1);
        item.set_parts(parts.data(), static_cast<int>(parts.size()));
        items_.push_back(std::move(item));
    }
    if (missing) {
        items_.clear();
        return 0;
    }
    if (skipped > 0)
        qWarning("Play list %s: %d of %lld items skipped", qUtf8Printable(path), skipped, n);
    return Count();
}

void PlaylistFile::Save()
{
    if (!settings_)
        return;
    QSettings& s = *settings_;
    const QDir folder = QFileInfo(s.fileName()).absoluteDir();
    s.setValue(QStringLiteral("size/size"), Count());
    for (int i = 0; i < Count(); ++i) {
        const PlaylistItem& item = items_[static_cast<size_t>(i)];
        // Parts of an earlier save must not come back as parts of this one.
        s.remove(QStringLiteral("item_%1").arg(i));
        const QString file = QFile::decodeName(item.path);
        s.setValue(itemKey(i, "name"), file.isEmpty() ? QString() : folder.relativeFilePath(file));
        s.setValue(itemKey(i, "friendly-name"), FriendlyName(item));
        s.setValue(itemKey(i, "total"), QString::number(static_cast<uint32_t>(std::max(item.total, 0))));
        for (int k = 0; k < item.part_count && item.parts; ++k) {
            s.setValue(
                partKey(i, k, "start"), QString::number(static_cast<uint32_t>(std::max(item.parts[k].start, 0))));
            s.setValue(partKey(i, k, "end"), QString::number(static_cast<uint32_t>(std::max(item.parts[k].end, 0))));
        }
    }
    s.sync();
    if (s.status() != QSettings::NoError)
        qWarning("Play list %s can not be written", qUtf8Printable(s.fileName()));
}

void PlaylistFile::SaveAs(const QString& path, int count, const PlaylistItem* items)
{
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings_->setAtomicSyncRequired(true);
    SetItems(items, count);
}

void PlaylistFile::SetItems(const PlaylistItem* items, int count)
{
    items_.clear();
    for (int i = 0; items && i < count; ++i) {
        const PlaylistItem& from = items[i];
        PlaylistItem item;
        std::memcpy(item.path, from.path, sizeof item.path);
        item.path[sizeof item.path - 1] = 0;
        std::memcpy(item.friendly_name, from.friendly_name, sizeof item.friendly_name);
        item.friendly_name[255] = 0;
        item.set_parts(from.parts, from.part_count);
        item.total = from.total;
        items_.push_back(std::move(item));
    }
    Save();
}

bool PlaylistFile::RenameItem(const QString& oldPath, const QString& newPath)
{
    bool matched = false;
    for (PlaylistItem& item : items_) {
        if (QFile::decodeName(item.path) == oldPath) {
            item.set_path(QFile::encodeName(newPath).constData());
            matched = true;
        }
    }
    return matched;
}

bool PlaylistFile::Contains(const QString& path) const
{
    for (const PlaylistItem& item : items_)
        if (QFile::decodeName(item.path) == path)
            return true;
    return false;
}
