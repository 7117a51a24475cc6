// The store's book files: loading every book, the Folder split, saving, the default and
// placeholder stations and the icon archives.
#include "phonebook/phonebookio.h"

#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookfile.h"
#include "phonebook/stationicons.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

#include <cstring>

namespace
{

const QString kLocalFile = QStringLiteral("local.csv");
const QString kUriFile = QStringLiteral("URI.csv");
const QString kHistoryFile = QStringLiteral("History.csv");
const QString kPhonebooksGroup = QStringLiteral("Phonebooks");

StationProfile makeStation(const char* name, const QString& server, int protocol, int encoder, int bitrate, int jitter)
{
    StationProfile s {};
    copy_bounded(s.name, name);
    copy_bounded(s.server, server.toUtf8().constData());
    s.protocol = protocol;
    s.encoder = uint8_t(encoder);
    s.mode = 1;
    s.sample_rate = 48000;
    s.bitrate = bitrate;
    s.jitter = uint32_t(jitter);
    s.locked = 1;
    s.answer_mode = 255;
    return s;
}

} // namespace

StationProfile placeholderStation()
{
    return makeStation("...", QStringLiteral("127.0.0.1:5042"), CONN_RTP, CODEC_G722, 64000, 100);
}

void phonebookIO::addDefaultStations(Phonebook& local)
{
    const QString echo
        = m_settings->value(QStringLiteral("Stations/EchoServerHost"), QStringLiteral("echo.brenva.net")).toString();
    const QString office
        = m_settings->value(QStringLiteral("Stations/OfficeCodecHost"), QStringLiteral("office.brenva.net")).toString();
    const StationProfile defaults[] = {
        makeStation("Server at 5010", QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_LC, 56000, 100),
        makeStation("Server at 5010, 3G", QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_LC, 56000, 250),
        makeStation("Server at 5010, Tolmo Lite", QStringLiteral(":5010"), CONN_RTP, CODEC_G722, 64000, 100),
        makeStation("Server at 5010, Tolmo Lite, 3G", QStringLiteral(":5010"), CONN_RTP, CODEC_G722, 64000, 250),
        makeStation("Video Server at 5012", QStringLiteral(":5012"), CONN_AVRTP, CODEC_AAC_LC, 64000, 100),
        makeStation("Echo server", echo + QStringLiteral(":5042"), CONN_RTP, CODEC_MP2, 64000, 100),
        makeStation("Call the Qira office", office + QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_HE, 32000, 100),
    };
    for (const StationProfile& s : defaults)
        local.AddEntry(&s);
}

void phonebookIO::ResetToPlaceholder()
{
    m_current = {};
    m_books.clear();
    auto local = std::make_unique<Phonebook>(kLocalFile, kLocalFile, QStringLiteral("local"));
    const StationProfile placeholder = placeholderStation();
    local->AddEntry(&placeholder);
    m_books.push_back(std::move(local));
    SelectStation(kLocalBook, 0);
}

void phonebookIO::LoadAllPhonebooks()
{
    m_current = {};
    m_books.clear();

    if (ReadPhonebookFile(kLocalFile, kLocalFile) == 0) {
        setAsideUnreadable(kLocalFile);
        m_books.clear();
        auto local = std::make_unique<Phonebook>(kLocalFile, kLocalFile, QString());
        addDefaultStations(*local);
        m_books.push_back(std::move(local));
        SavePhonebook(kLocalBook);
    }
    if (ReadPhonebookFile(kUriFile, kUriFile) == 0) {
        setAsideUnreadable(kUriFile);
        m_books.push_back(std::make_unique<Phonebook>(kUriFile, kUriFile, QStringLiteral("Web links")));
    }
    if (ReadPhonebookFile(kHistoryFile, kHistoryFile) == 0) {
        setAsideUnreadable(kHistoryFile);
        m_books.push_back(std::make_unique<Phonebook>(kHistoryFile, kHistoryFile, QStringLiteral("History")));
    }

    for (const QString& key : [this] {
             m_settings->beginGroup(kPhonebooksGroup);
             const QStringList keys = m_settings->childKeys();
             m_settings->endGroup();
             return keys;
         }()) {
        const QString settingKey = kPhonebooksGroup + QLatin1Char('/') + key;
        const QString value = m_settings->value(settingKey).toString();
        QString source;
        if (!value.isEmpty() && !value.contains(QLatin1String(":/"))) {
            source = decryptSecretString(value);
            secretRewriteFlag = false;
        } else {
            source = value;
            const QString sealed = encryptSecretString(value);
            // Without a usable key store the plain value stays rather than being lost.
            if (!sealed.isEmpty() || value.isEmpty())
                m_settings->setValue(settingKey, sealed);
        }
        if (source.contains(kLocalFile, Qt::CaseInsensitive)) {
            m_settings->remove(settingKey);
            continue;
        }
        if (!isBareFileName(key)) {
            qWarning("Phonebook file name \"%s\" is not a plain file name; not read", qUtf8Printable(key));
            continue;
        }
        if (ReadPhonebookFile(key, source) == 0)
            m_settings->remove(settingKey);
    }
    RestoreLastSelection();
    createWatchPipe();
}

QByteArray phonebookIO::readBookFile(const QString& file) const
{
    if (!isBareFileName(file))
        return {};
    QFile f(m_phonebookPath + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = f.read(kPhonebookFileMaxBytes);
    if (!f.atEnd()) {
        // Only whole rows are taken, so a cut never makes a station of half a row.
        const qsizetype lastLine = content.lastIndexOf('\n');
        content.truncate(lastLine >= 0 ? lastLine + 1 : 0);
        qWarning("Phonebook %s is larger than %lld bytes; the rest is not read", qUtf8Printable(file),
            static_cast<long long>(kPhonebookFileMaxBytes));
    }
    if (content.isNull())
        content = QByteArray("", 0);
    return content;
}

int phonebookIO::ReadPhonebookFile(const QString& file, const QString& source)
{
    const QByteArray content = readBookFile(file);
    if (content.isNull())
        return 0;
    const int n = ParsePhonebook(unwrapPhonebookFile(content), file, source);
    if (n > 0)
        LoadStationIcons(file);
    return n;
}

int phonebookIO::ParsePhonebook(const QByteArray& csv, const QString& file, const QString& source)
{
    if (bookCount() >= kPhonebookMaxBooks) {
        qWarning("Phonebook %s not read: %d books are the most", qUtf8Printable(file), kPhonebookMaxBooks);
        return 0;
    }
    const int first = bookCount();
    std::vector<StationProfile> stations;
    StationCsvReport report;
    const int n = livelib_station_csv_import(
        csv.constData(), size_t(csv.size()), kUnitType, first > kUriBook ? 1 : 0, stations, &report);
    if (report.problem_rows || report.dropped_rows)
        qWarning("Phonebook %s: %d rows with problems (first at line %d: %s), %d rows beyond %d stations not read",
            qUtf8Printable(file), report.problem_rows, report.first_problem_line, report.first_problem.c_str(),
            report.dropped_rows, kStationCsvMaxStations);
    if (n <= 0)
        return 0;

    auto newBook = [&](const QString& label) {
        if (bookCount() >= kPhonebookMaxBooks)
            return -1;
        m_books.push_back(std::make_unique<Phonebook>(file, source, label));
        return bookCount() - 1;
    };
    int plainBook = -1, dropped = 0;
    for (StationProfile& s : stations) {
        if (first == kLocalBook)
            s.folder[0] = 0; // the local book is never split
        const QString folder = stationText(s.folder);
        int target = -1;
        // The URI book keeps its Folder values but is not split, so History stays book 2.
        if (!folder.isEmpty() && first != kUriBook) {
            const QString label = Phonebook::LabelFor(file, folder);
            for (int b = 1; b < bookCount() && target < 0; ++b)
                if (m_books[size_t(b)]->file == file && m_books[size_t(b)]->label == label)
                    target = b;
            if (target < 0)
                target = newBook(folder);
        } else {
            if (plainBook < 0)
                plainBook = newBook(QString());
            target = plainBook;
        }
        if (target < 0) {
            // Out of books: the station joins a book of its file, so saving keeps its row.
            for (int b = first; b < bookCount() && target < 0; ++b)
                if (m_books[size_t(b)]->file == file)
                    target = b;
        }
        if (target < 0 || m_books[size_t(target)]->AddEntry(&s) < 0)
            ++dropped;
    }
    if (dropped)
        qWarning("Phonebook %s: %d stations not taken (book or station limit)", qUtf8Printable(file), dropped);
    return n;
}

QByteArray phonebookIO::BookFileText(int bk) const
{
    const Phonebook* b = book(bk);
    if (!b)
        return {};
    std::vector<const StationProfile*> rows;
    for (const auto& other : m_books)
        if (other->file == b->file)
            for (int i = 0; i < other->count(); ++i)
                rows.push_back(other->entry(i));
    std::string text;
    livelib_station_csv_export(kUnitType, rows.data(), int(rows.size()), text);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void phonebookIO::SavePhonebook(int bk)
{
    const Phonebook* b = book(bk);
    if (!b)
        return;
    if (WritePhonebookFile(b->file, b->source, BookFileText(bk)) && bk == kLocalBook)
        announceLocalBookChange();
}

bool phonebookIO::WritePhonebookFile(const QString& file, const QString& source, const QByteArray& csv)
{
    if (!isBareFileName(file)) {
        qWarning("Phonebook file name \"%s\" is not a plain file name; not written", qUtf8Printable(file));
        return false;
    }
    const QByteArray content = wrapPhonebookFile(csv, source);
    if (content.isEmpty() && !csv.isEmpty()) {
        qWarning("Phonebook %s could not be enciphered; the file on disk is kept", qUtf8Printable(file));
        return false;
    }
    const QByteArray path = QFile::encodeName(m_phonebookPath + file);
    if (int err = write_file_private(path.constData(), content.constData(), size_t(content.size()))) {
        qWarning("Phonebook %s not written (%s); the file on disk is kept", qUtf8Printable(file), std::strerror(err));
        return false;
    }
    return true;
}

int phonebookIO::ReloadPhonebookFromDisk(int bk)
{
    const Phonebook* b = book(bk);
    if (!b)
        return 0;
    const QByteArray content = readBookFile(b->file);
    if (content.isNull())
        return 0;
    return RebuildPhonebook(unwrapPhonebookFile(content), bk);
}

int phonebookIO::RebuildPhonebook(const QByteArray& csv, int bk)
{
    const Phonebook* old = book(bk);
    if (!old)
        return 0;
    std::vector<StationProfile> stations;
    const int n = livelib_station_csv_import(
        csv.constData(), size_t(csv.size()), kUnitType, bk > kUriBook ? 1 : 0, stations, nullptr);
    if (n <= 0)
        return 0;
    auto rebuilt = std::make_unique<Phonebook>(old->file, old->source, QString());
    for (const StationProfile& s : stations)
        rebuilt->AddEntry(&s);
    m_books[size_t(bk)] = std::move(rebuilt);
    return n;
}

void phonebookIO::LoadStationIcons(const QString& file)
{
    loadIconArchive(QDir::toNativeSeparators(m_phonebookPath + IconArchiveName(file)));
}

void phonebookIO::setAsideUnreadable(const QString& file)
{
    const QString path = m_phonebookPath + file;
    const QByteArray content = readBookFile(file);
    if (content.isEmpty())
        return;
    // A file of only a known header is an empty book, not a damaged one.
    std::vector<StationProfile> none;
    StationCsvReport report;
    const QByteArray csv = unwrapPhonebookFile(content);
    station_csv_parse(csv.constData(), size_t(csv.size()), kUnitType, 0, none, &report);
    if (report.known_columns >= 4 && report.rows == 0)
        return;
    const QString aside = path + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + ".unreadable";
    if (QFile::rename(path, aside))
        qWarning("Phonebook %s holds no readable station; kept as %s", qUtf8Printable(file), qUtf8Printable(aside));
    else
        qWarning("Phonebook %s holds no readable station and could not be set aside", qUtf8Printable(file));
}
