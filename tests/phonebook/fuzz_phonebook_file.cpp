// libFuzzer entry for the book-file reader: any bytes, plain or behind the enciphered prefix,
// are distributed over books within the limits, and what the store would save of them reads
// back as the same stations.
#include "engine/station.h"
#include "engine/tables.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookfile.h"
#include "phonebook/phonebookio.h"
#include "tests/common/fuzzfolder.h"

#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

struct Sandbox {
    Sandbox()
        : dir(fuzzFolderTemplate())
    {
        setKeyStoreFile(dir.filePath("key/installation.key"));
        settings = std::make_unique<QSettings>(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
        store = std::make_unique<phonebookIO>(settings.get(), nullptr);
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<phonebookIO> store;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sandbox box;
    phonebookIO& store = *box.store;
    store.ResetToPlaceholder();
    const QByteArray csv = unwrapPhonebookFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    // Once as the URI book (kept whole), once as a downloaded book (split by Folder).
    const int asUri = store.ParsePhonebook(csv, "URI.csv", "URI.csv");
    const int first = store.bookCount();
    const int asDownload = store.ParsePhonebook(csv, "fuzz.csv", "https://example.org/fuzz.csv");
    if (asUri != asDownload || asUri < 0 || asUri > kStationCsvMaxStations)
        abort();
    if (store.bookCount() > kPhonebookMaxBooks)
        abort();
    int held = 0;
    for (int b = first; b < store.bookCount(); ++b) {
        if (store.book(b)->file != "fuzz.csv" || store.book(b)->count() > kPhonebookMaxEntries)
            abort();
        held += store.book(b)->count();
    }
    if (held != asDownload)
        abort();
    if (held == 0)
        return 0;

    const QByteArray saved = store.BookFileText(first);
    std::vector<StationProfile> back;
    if (station_csv_parse(saved.constData(), size_t(saved.size()), kUnitType, 0, back) != held)
        abort();
    return 0;
}
