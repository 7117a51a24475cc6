/*
 * Works out names and paths for the editor's files, keeps playlists in step with renames, renders
 * item lists and turns the playlist view's rows back into items. The functions keep no state
 * between calls; only UniqueTexts remembers, for its lifetime, which texts are taken. Dropped
 * files pass through rowsForDrop, which makes each text unique, and rebuildItems later relies on
 * those texts to find the items again. Playlists are read and written through PlaylistFile, and
 * renderWithCodec leaves the writing to RenderToFile.
 */
#include "media/editor/editorfiles.h"

#include "media/editor/filestack.h"
#include "media/namepattern.h"
#include "media/playlistfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace editorfiles
{

// Only the last suffix is exchanged: "a.b.wav" gives "a.b.mp4".
QString companionVideoPath(const QString& file)
{
    const QFileInfo info(file);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mp4");
}

// The name is only free at the moment of the check; nothing is created to hold it.
QString freeName(const QString& folder, const QString& name, const QString& suffix)
{
    for (int i = 0;; ++i) {
        const QString candidate = folder + QLatin1Char('/') + name + QLatin1Char('_') + QString::number(i) + suffix;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString renameTarget(const QString& file, const QString& typed)
{
    const QFileInfo info(file);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return namepattern::pathInFolder(info.absolutePath(), typed, suffix);
}

int followRename(const QString& folder, const QString& oldPath, const QString& newPath)
{
    int rewritten = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({ QStringLiteral("*.lpl") }, QDir::Files)) {
        PlaylistFile list;
        // Missing files have to be kept: the rename is already done, so oldPath no longer exists
        // and its entry could otherwise be gone before RenameItem looks for it.
        list.Load(dir.filePath(name), true);
        // Playlists that do not list the file are not saved and stay untouched on disk.
        if (list.RenameItem(oldPath, newPath)) {
            list.Save();
            ++rewritten;
        }
    }
    return rewritten;
}

QStringList playlistsListing(const QString& folder, const QString& path)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({ QStringLiteral("*.lpl") }, QDir::Files)) {
        PlaylistFile list;
        if (list.Load(dir.filePath(name), false) > 0 && list.Contains(path))
            out << dir.filePath(name);
    }
    return out;
}

bool copyWithVideo(const QString& source, const QString& target, bool withVideo)
{
    if (!FileStack::ReplaceWithCopy(source, target))
        return false;
    return !withVideo || FileStack::ReplaceWithCopy(companionVideoPath(source), companionVideoPath(target));
}

// Only the last "_" counts: "talk_01_02" gives "talk_01", and "_x" gives an empty stem.
QString shareStem(const QString& baseName)
{
    const qsizetype at = baseName.lastIndexOf(QLatin1Char('_'));
    return at < 0 ? baseName : baseName.left(at);
}

QString shareTarget(const QString& scratch, const QString& stem, const QDateTime& now)
{
    return scratch + QLatin1Char('/') + stem + QLatin1Char('_') + now.toString(QStringLiteral("ddMMyyyy"))
        + QLatin1Char('_') + now.toString(QStringLiteral("hhmmss"));
}

bool codecWantsLevel(int codec)
{
    return codec == -1 || codec == 9 || codec == 10 || codec == 23;
}

QString renderWithCodec(const QString& base, int codec, PlaylistItem* items, int count, int channels, QString* error,
    const RenderProgress& progress)
{
    if (base.isEmpty() || !items || count <= 0 || channels <= 0) {
        if (error)
            *error = QStringLiteral("Nothing to render");
        return {};
    }
    PublishParams params;
    params.output_mode = 0;
    params.codec = codec;
    params.bit_rate = 64000;
    // The rate is read before the publisher opens the list, so the first item must have been
    // probed already.
    params.input_rate = int32_t(items[0].sample_rate);
    params.output_rate = int32_t(items[0].sample_rate);
    params.channels = channels;
    params.first_item = -1;
    params.start_offset = -1;
    params.item_count = count;
    params.items = items;
    RenderOptions options;
    // Only a request: RenderToFile adds the envelope just to output with the plain 44-byte header.
    options.levelChunk = codecWantsLevel(codec);
    options.progress = progress;
    options.addExtension = true;
    QString extension;
    if (!RenderToFile(base, params, options, error, &extension))
        return {};
    // Put together the same way as the target in RenderToFile, so this is the file just written.
    return base + extension;
}

QString uniqueText(const QStringList& taken, const QString& text)
{
    UniqueTexts texts(taken);
    return texts.take(text);
}

UniqueTexts::UniqueTexts(const QStringList& taken)
    : m_taken(taken.cbegin(), taken.cend())
{
}

QString UniqueTexts::take(const QString& text)
{
    if (!m_taken.contains(text)) {
        m_taken.insert(text);
        return text;
    }
    // Texts are only ever added: the numbers tried for this text before are still taken.
    int& n = m_next[text];
    if (n == 0)
        n = 1;
    QString candidate;
    do
        candidate = QString::number(n++) + QLatin1Char('_') + text;
    while (m_taken.contains(candidate));
    m_taken.insert(candidate);
    return candidate;
}

// All rows share one UniqueTexts, so texts are unique against the existing rows and among the
// dropped ones, in drop order.
std::vector<PlaylistRow> rowsForDrop(const QStringList& taken, const QStringList& paths)
{
    std::vector<PlaylistRow> rows;
    UniqueTexts texts(taken);
    auto add = [&](const QString& text, const QString& path) { rows.push_back({ texts.take(text), path }); };
    for (const QString& p : paths) {
        if (p.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive)) {
            PlaylistFile list;
            const int n = list.Load(p, false);
            // A count below zero adds nothing; without the max it would turn into a huge size.
            rows.reserve(rows.size() + size_t(std::max(n, 0)));
            for (int i = 0; i < n; ++i) {
                const PlaylistItem& item = list.Items()[i];
                const QString path = QFile::decodeName(item.path);
                const QString name = PlaylistFile::FriendlyName(item);
                add(name.isEmpty() ? QFileInfo(path).fileName() : name, path);
            }
        } else {
            add(QFileInfo(p).fileName(), p);
        }
    }
    return rows;
}

// Items are matched by friendly name alone, and a matched one keeps its own path. Old items A and
// B with rows B, A, C give B and A with their parts, then a new C; old items without a row are
// dropped.
std::vector<PlaylistItem> rebuildItems(const std::vector<PlaylistItem>& old, const std::vector<PlaylistRow>& rows)
{
    std::vector<PlaylistItem> items(rows.size());
    std::vector<bool> filled(rows.size(), false);
    // The first row of each text.
    QHash<QString, size_t> firstRow;
    firstRow.reserve(qsizetype(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        if (!firstRow.contains(rows[r].text))
            firstRow.insert(rows[r].text, r);
    for (const PlaylistItem& item : old) {
        const auto at = firstRow.constFind(PlaylistFile::FriendlyName(item));
        // The first old item of a name takes the row; a later one of the same name must not
        // overwrite it.
        if (at != firstRow.cend() && !filled[*at]) {
            items[*at] = item;
            filled[*at] = true;
        }
    }
    // Also reaches later rows that repeat a text, since only the first row of each text can
    // receive an old item.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (filled[r])
            continue;
        items[r].set_path(QFile::encodeName(rows[r].path).constData());
        PlaylistFile::SetFriendlyName(items[r], rows[r].text);
    }
    return items;
}

} // namespace editorfiles
