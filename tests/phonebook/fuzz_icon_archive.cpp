// libFuzzer entry for the icon-archive reader: any bytes give icons or none, within the
// limits, and no icon keeps a folder or a name that could leave one.
#include "phonebook/stationicons.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IconArchiveLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 64 << 10;
    limits.maxTotalBytes = 256 << 10;
    IconArchiveReport report;
    const QList<IconArchiveEntry> icons
        = readIconArchive(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), limits, &report);
    qint64 total = 0;
    for (const IconArchiveEntry& icon : icons) {
        if (icon.name.isEmpty() || icon.name.contains('/') || icon.name.contains('\\') || icon.name == "..")
            abort();
        if (icon.bytes.size() > limits.maxEntryBytes)
            abort();
        total += icon.bytes.size();
    }
    if (total > limits.maxTotalBytes || icons.size() > limits.maxEntries || report.read != icons.size())
        abort();
    return 0;
}
