/*
 * Reads icon archives into memory and keeps their pictures by file name. loadIconArchive() checks
 * the file's size, readIconArchive() filters the entries against the limits, and the shared cache
 * decodes what is left, dropping entries that are no picture.
 */
#include "phonebook/stationicons.h"

#include "phonebook/zipentries.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtDebug>

StationIconCache& StationIconCache::instance()
{
    static StationIconCache cache;
    return cache;
}

bool StationIconCache::add(const QString& name, const QByteArray& image)
{
    QImage picture;
    if (name.isEmpty() || !picture.loadFromData(image))
        return false;
    const QPixmap pixmap = QPixmap::fromImage(picture);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    // The same picture serves the disabled state, because Qt would otherwise derive a greyed one.
    icon.addPixmap(pixmap, QIcon::Disabled);
    m_icons.insert(name, icon);
    return true;
}

QIcon StationIconCache::lookup(const QString& name) const
{
    return name.isEmpty() ? QIcon() : m_icons.value(name);
}

QList<IconArchiveEntry> readIconArchive(
    const QByteArray& archive, const IconArchiveLimits& limits, IconArchiveReport* report)
{
    IconArchiveReport dummy;
    IconArchiveReport& rep = report ? *report : dummy;
    rep = {};
    QList<IconArchiveEntry> out;
    if (archive.isEmpty())
        return out;

    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller and libzip reads from it directly, so archive must
    // stay alive until za is discarded.
    zip_source_t* src = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        // zip_open_from_source() takes over the source only when it succeeds; after a failure it
        // is still ours to free.
        if (src)
            zip_source_free(src);
        zip_error_fini(&error);
        return out;
    }
    zip_error_fini(&error);

    auto refuse = [&rep](const QString& name) {
        if (rep.refused++ == 0)
            rep.firstRefused = name;
    };
    const zip_int64_t entries = zip_get_num_entries(za, 0);
    const zip_int64_t looked = qMin<zip_int64_t>(entries, limits.maxEntries);
    qint64 total = 0;
    for (zip_int64_t i = 0; i < looked; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        const char* raw = zip_get_name(za, index, 0);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        if (name.endsWith(QLatin1Char('/')))
            continue; // a folder
        zip_stat_t st;
        zip_stat_init(&st);
        // The size must be known before anything is unpacked. The per-entry limit is tested before
        // st.size is added to the total, which keeps the cast in range. With the default limits, a
        // 2 MiB icon after 31 MiB is refused, as 33 exceeds 32.
        if (unsafeZipEntryName(name) || isZipLink(za, index) || zip_stat_index(za, index, 0, &st) != 0
            || !(st.valid & ZIP_STAT_SIZE)
            || ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            || st.size > zip_uint64_t(limits.maxEntryBytes) || total + qint64(st.size) > limits.maxTotalBytes) {
            refuse(name);
            continue;
        }
        // Folders are dropped, "icons/a.png" becoming "a.png", so equal file names from two
        // folders meet in the cache and the later one stays.
        const QString base = name.section(QLatin1Char('/'), -1);
        QByteArray bytes = readZipEntry(za, index, qint64(st.size));
        // No bytes from an entry with a stated size means that reading failed; a truly empty file
        // passes.
        if (base.isEmpty() || base == QLatin1String(".") || (bytes.isEmpty() && st.size > 0)) {
            refuse(name);
            continue;
        }
        total += bytes.size();
        out.append({ base, bytes });
        ++rep.read;
    }
    // Entries past the limit count as refused without being looked at: 1500 with a limit of 1024
    // add 476. The sum is capped at INT_MAX.
    if (entries > looked)
        rep.refused += int(qMin<zip_int64_t>(entries - looked, INT_MAX - rep.refused));
    zip_discard(za);
    return out;
}

int loadIconArchive(const QString& path, const IconArchiveLimits& limits)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Checked before readAll(), which would take the whole file into memory.
    if (f.size() > limits.maxArchiveBytes) {
        qWarning("Icon archive %s is larger than %lld bytes; not read", qUtf8Printable(path),
            static_cast<long long>(limits.maxArchiveBytes));
        return 0;
    }
    const QByteArray bytes = f.readAll();
    IconArchiveReport rep;
    const QList<IconArchiveEntry> icons = readIconArchive(bytes, limits, &rep);
    if (rep.refused)
        qWarning("Icon archive %s: %d entries refused (first: \"%s\")", qUtf8Printable(path), rep.refused,
            qUtf8Printable(rep.firstRefused));
    int added = 0;
    for (const IconArchiveEntry& icon : icons)
        added += StationIconCache::instance().add(icon.name, icon.bytes) ? 1 : 0;
    return added;
}
