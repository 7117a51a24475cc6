/*
 * Screens archive entries by name and kind, and reads an entry whole or not at all. The checks are
 * separate from readZipEntry(), which calls neither of them.
 */
#include "phonebook/zipentries.h"

#include <QStringList>

#include <sys/stat.h>

bool unsafeZipEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return true;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return true;
    // Only a whole part counts: "a/../b" is refused, "a..b" is not.
    const QStringList parts = name.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

bool isZipLink(zip_t* za, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
        return true;
    // For entries made on Unix the file mode sits in the upper 16 bits.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

QByteArray readZipEntry(zip_t* za, zip_uint64_t index, qint64 size)
{
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (!f)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    bool ok = true;
    while (done < size) {
        const zip_int64_t n = zip_fread(f, bytes.data() + done, zip_uint64_t(size - done));
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    // A good entry gives 0 here. Reading to the end also makes libzip compare the checksum, which
    // shows up as a negative result.
    char extra;
    if (ok && zip_fread(f, &extra, 1) != 0) // more than declared, or a failed check at the end
        ok = false;
    zip_fclose(f);
    return ok ? bytes : QByteArray();
}
