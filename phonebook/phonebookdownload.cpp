// The store's downloads: books over HTTP(S), FTP, FTPS and SFTP (fetched off the GUI thread),
// books from local or mounted paths, and room lists.
#include "phonebook/phonebookio.h"

#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookfetch.h"
#include "phonebook/phonebookfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QtDebug>

namespace
{

// The order matters: startNextDownload() uses the value as an index into its log texts, which have
// no entry for Lan, so Lan stays last.
enum class SourceKind { Http, Ftp, Sftp, Lan };

// Scheme tests are case-sensitive: "HTTP://..." is a path that will not open.
SourceKind kindOf(const QString& source)
{
    // The bare prefix covers both http and https.
    if (source.startsWith(QLatin1String("http")))
        return SourceKind::Http;
    if (source.startsWith(QLatin1String("sftp:")))
        return SourceKind::Sftp;
    if (source.startsWith(QLatin1String("ftp:")) || source.startsWith(QLatin1String("ftps:"))
        || source.startsWith(QLatin1String("ftpes:")))
        return SourceKind::Ftp;
    return SourceKind::Lan;
}

// Case-sensitive: "rooms.csv" passes, "rooms.CSV" does not.
bool hasBookSuffix(const QString& name)
{
    return name.endsWith(QLatin1String(".csv")) || name.endsWith(QLatin1String(".txt"));
}

// The part after the last '/' (and '\') of the percent-decoded text, up to a query.
QString lastPart(QString text)
{
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    if (q >= 0 && kindOf(text) != SourceKind::Lan)
        text.truncate(q);
    // Decoded first, so that an encoded separator cannot hide a folder in the name.
    text = QUrl::fromPercentEncoding(text.toUtf8());
    // With no separator both searches give -1, and mid(0) returns the whole text.
    return text.mid(std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\'))) + 1);
}

} // namespace

QString safeBookFileName(const QString& name)
{
    // A name from a server becomes a file name here: its base name only, in a plain character
    // set, never a dot file and never one of the fixed books.
    QString base = lastPart(name).trimmed();
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._()+ -]")), QStringLiteral("_"));
    if (base.size() > 120 || base.startsWith(QLatin1Char('.')) || !hasBookSuffix(base))
        return {};
    // Compared without case, because on a file system that ignores case "LOCAL.csv" would
    // overwrite "local.csv".
    for (const char* fixed : { "local.csv", "URI.csv", "History.csv" })
        if (base.compare(QLatin1String(fixed), Qt::CaseInsensitive) == 0)
            return {};
    return base;
}

// Finds the file name in a Content-Disposition value: attachment; filename="rooms.csv" gives
// rooms.csv. A part must split into exactly two pieces at '=', so a name that itself holds '=' is
// skipped, as is the "filename*" form. When several parts fit, the last one wins; when none does,
// the result is empty.
QString bookNameFromDisposition(const QString& header)
{
    QString found;
    for (const QString& part : header.split(QLatin1Char(';'))) {
        QString p = part;
        p.remove(QLatin1Char('"'));
        const QStringList kv = p.simplified().split(QLatin1Char('='));
        if (kv.size() == 2 && kv[0].compare(QLatin1String("filename"), Qt::CaseInsensitive) == 0
            && hasBookSuffix(kv[1]))
            found = kv[1];
    }
    return found;
}

// Queues the sources and starts on them at once. The result is 0 only when the work ended here
// with a local book that could be read. A fetch in progress leaves the state at 1, so the call
// returns 1 and the outcome follows with DownloadFinished.
int phonebookIO::DownloadPhonebook(QString sources)
{
    // Stays in force when the list turns out empty, so that an empty request returns 1.
    m_downloadState = -1;
    // A book file whose own name holds ';' is one source, not a list.
    const QString whole = sources.trimmed();
    const bool oneFile = !whole.contains(QLatin1String("://")) && QFileInfo(whole).isFile();
    const QStringList list = oneFile ? QStringList { whole } : sources.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& source : list)
        m_downloadQueue << source;
    startNextDownload();
    return m_downloadState == 0 ? 0 : 1;
}

void phonebookIO::cancelDownloads()
{
    // The queue is emptied before the running fetch is cancelled; otherwise its finished handler
    // would go on with the next source.
    m_downloadQueue.clear();
    if (m_fetch)
        m_fetch->cancel();
}

// Works through the queue one source at a time. Local books are read inside the loop; a remote one
// sets m_fetch, which ends the loop until the finished handler calls this method again.
// fetchFinished() and StoreDownloadedPhonebook() take the source from m_currentSource, which is
// why two downloads must not overlap.
void phonebookIO::startNextDownload()
{
    while (!m_fetch && !m_downloadQueue.isEmpty()) {
        const QString source = m_downloadQueue.takeFirst();
        m_currentSource = source;
        m_downloadState = 1;
        const SourceKind kind = kindOf(source);
        if (kind == SourceKind::Lan) {
            qInfo("trying to download lan phonebook: %s", qUtf8Printable(QFileInfo(source).fileName()));
            QFile f(source);
            const QFileInfo fi(source);
            // The size is checked before opening, since readAll() below takes the whole file into
            // memory.
            if (!fi.isFile() || fi.size() > kPhonebookFileMaxBytes || !f.open(QIODevice::ReadOnly)) {
                m_downloadState = -1;
                emit DownloadError(tr("Open error"), tr("Can not load phonebook\n"));
            } else {
                StoreDownloadedPhonebook(f.readAll(), fi.fileName());
                m_downloadState = 0;
            }
            continue;
        }
        // Indexed by SourceKind: Http 0, Ftp 1, Sftp 2. Lan has left through the continue above.
        static const char* const kLogText[] = { "trying to download http phonebook: %s",
            "trying to download ftp phonebook: %s", "trying to download sftp phonebook: %s" };
        qInfo(kLogText[int(kind)], qUtf8Printable(urlForLog(source)));
        PhonebookFetchRequest request = fetchDefaults;
        request.url = source;
        request.userAgent = userAgent;
        QString url = source;
        // The slot gets pointers into the local request, so it must run during the emit, as with a
        // direct connection. PhonebookFetch uses these values only when the URL itself names no
        // user.
        emit GetPhonebookCredentials(url, &request.user, &request.password);
        m_fetch = new PhonebookFetch(this);
        // Runs when the worker has posted its result. The fetch is still emitting, so it is
        // released with deleteLater(), and m_fetch is cleared first because startNextDownload()
        // does nothing while it is set. DownloadFinished comes once the queue is drained and
        // reports the state left by the last source.
        connect(m_fetch, &PhonebookFetch::finished, this, [this, kind](const PhonebookFetchResult& r) {
            m_fetch->deleteLater();
            m_fetch = nullptr;
            fetchFinished(r, kind == SourceKind::Http);
            startNextDownload();
            if (!m_fetch && m_downloadQueue.isEmpty())
                emit DownloadFinished(m_downloadState == 0 ? 0 : 1);
        });
        m_fetch->start(request);
    }
}

// Turns the result of a fetch into either a stored book or a message. State 0 means that the
// transfer succeeded; whether the content was accepted as a book is told by DownloadError.
void phonebookIO::fetchFinished(const PhonebookFetchResult& r, bool http)
{
    if (!r.ok) {
        m_downloadState = -1;
        qWarning(
            "phonebook download failed: %s (%s)", qUtf8Printable(r.error), qUtf8Printable(urlForLog(m_currentSource)));
        // A cancelled download is logged but raises no message for the user.
        if (!r.cancelled) {
            QString text = r.error;
            if (http) {
                // Puts the transfer error in the user's terms: "Could not resolve host" becomes
                // "Could not resolve Phonebook URL".
                text.replace(QLatin1String("Host"), tr("Phonebook URL"), Qt::CaseInsensitive);
                emit DownloadError(tr("Download error"), text);
            } else {
                emit DownloadError(tr("Open error"), tr("Can not load phonebook\n%1").arg(text));
            }
        }
        return;
    }
    // After a redirect the name comes from where the book was found.
    QString name = lastPart(http && !r.finalUrl.isEmpty() ? r.finalUrl : m_currentSource);
    if (http && !hasBookSuffix(name))
        name = bookNameFromDisposition(r.contentDisposition);
    if (!hasBookSuffix(name) || r.body.isEmpty()) {
        emit DownloadError(tr("Download error"), tr("Incorrect Phonebook type"));
    } else {
        StoreDownloadedPhonebook(r.body, name);
    }
    m_downloadState = 0;
}

// Stores a book under the checked form of its name, either replacing the one with the same file
// name or adding a new one. Relies on m_currentSource being the source of data, since that is
// recorded with the book.
bool phonebookIO::StoreDownloadedPhonebook(QByteArray data, QString fileName)
{
    const QString name = safeBookFileName(fileName);
    if (name.isEmpty()) {
        qWarning("Phonebook name %s refused", qUtf8Printable(lastPart(fileName).left(80)));
        emit DownloadError(
            tr("Filename error"), tr("Can not overwrite local phonebook.\nPlease rename it on your webserver."));
        return false;
    }
    const QString source = m_currentSource;
    const QString settingKey = QStringLiteral("Phonebooks/") + name;
    int existing = -1;
    for (int b = 0; b < bookCount(); ++b)
        if (m_books[size_t(b)]->file == name)
            existing = b;
    // The checks, the parser and the stored file all work on this unwrapped form.
    const QByteArray csv = unwrapPhonebookFile(data);
    int n = 0;
    // The fixed books up to kHistoryBook are never replaced from here.
    if (existing > kHistoryBook) {
        // A source that now yields no station (a broken page, an emptied file) must not cost
        // the user the book fetched from it before.
        std::vector<StationProfile> check;
        // A trial import into a scratch vector, which leaves the books untouched.
        if (livelib_station_csv_import(csv.constData(), size_t(csv.size()), kUnitType, 1, check) <= 0) {
            qWarning("Phonebook %s holds no station; the stored book is kept", qUtf8Printable(name));
            emit DownloadError(tr("Download error"), tr("Incorrect Phonebook type"));
            return false;
        }
        RemovePhonebook(existing);
        n = ParsePhonebook(csv, name, source);
        if (n > 0 && WritePhonebookFile(name, source, csv))
            emit PhonebookFromInternetOk();
        RestoreLastSelection();
        emit InitPhoneBookList(true);
        // Encrypted because a source URL can carry a user name and password.
        m_settings->setValue(settingKey, encryptSecretString(source));
        return n > 0;
    }
    // A new book is parsed before anything is written, so data without a station leaves no file
    // and no setting behind.
    n = ParsePhonebook(csv, name, source);
    if (n <= 0) {
        qWarning("Phonebook %s holds no station; not stored", qUtf8Printable(name));
        // With the list of books already full the content may not be to blame, so no message about
        // its type is shown.
        if (bookCount() < kPhonebookMaxBooks)
            emit DownloadError(tr("Download error"), tr("Incorrect Phonebook type"));
        return false;
    }
    WritePhonebookFile(name, source, csv);
    emit InitPhoneBookList(false);
    m_settings->setValue(settingKey, encryptSecretString(source));
    emit PhonebookFromInternetOk();
    return true;
}

// Fetches the configured books. The two settings are independent, and with both active their
// sources go through the same queue one after the other.
void phonebookIO::reloadDefaultUrl()
{
    const QString fixed = decryptSecretString(m_settings->value(QStringLiteral("Options/pbFixedURL")).toString());
    if (!fixed.isEmpty()) {
        bool known = false;
        for (const auto& b : m_books)
            known = known || b->source == fixed;
        // The fixed source is fetched when no book came from it yet, and otherwise only if
        // automatic loading is on.
        if (!known || m_settings->value(QStringLiteral("Options/pbFixedAutoLoad"), false).toBool())
            DownloadPhonebook(fixed);
    }
    if (m_settings->value(QStringLiteral("Options/pbAutoLoad"), false).toBool()) {
        QString url = m_settings->value(QStringLiteral("Options/pbURL")).toString();
        // "://" marks an address still stored as plain text; anything else is taken as the
        // encrypted form.
        if (!url.isEmpty() && !url.contains(QLatin1String("://"))) {
            url = decryptSecretString(url);
        } else {
            const QString sealed = encryptSecretString(url);
            // An empty result for a non-empty address means the encryption failed; writing it
            // would lose the setting. The download below goes on with the plain text either way.
            if (!sealed.isEmpty() || url.isEmpty())
                m_settings->setValue(QStringLiteral("Options/pbURL"), sealed);
        }
        if (!url.isEmpty())
            DownloadPhonebook(url);
    }
}

void phonebookIO::updateWithJSON(QJsonObject json)
{
    // A value that is not a string reads as empty text, which queues nothing.
    if (json.contains(QLatin1String("pb_url")))
        DownloadPhonebook(json.value(QLatin1String("pb_url")).toString());
    if (json.contains(QLatin1String("pb_fixed_url")))
        DownloadPhonebook(json.value(QLatin1String("pb_fixed_url")).toString());
}

// Builds stations from a room list and puts them into the book of that file name. With all set an
// existing book is emptied first; without it the rooms are merged in. An unknown name gets a new
// book while there is room, and a fixed book is left alone.
void phonebookIO::ApplyRoomsJson(QByteArray json, QString fileName, bool all)
{
    const QString name = safeBookFileName(fileName);
    if (name.isEmpty()) {
        qWarning("Room list name %s refused", qUtf8Printable(fileName.left(80)));
        return;
    }
    int target = -1;
    for (int b = 0; b < bookCount(); ++b)
        if (m_books[size_t(b)]->file == name)
            target = b;
    if (target > kHistoryBook && all) {
        m_books[size_t(target)]->Clear();
    } else if (target < 0) {
        if (bookCount() >= kPhonebookMaxBooks)
            return;
        m_books.push_back(std::make_unique<Phonebook>(name, m_currentSource, QString()));
        target = bookCount() - 1;
    } else if (target <= kHistoryBook) {
        return;
    }
    Phonebook& book = *m_books[size_t(target)];
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject() || doc.object().isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue& v : doc.object().value(QLatin1String("rooms")).toArray()) {
        const QJsonObject room = v.toObject();
        if (!room.contains(QLatin1String("name")))
            continue;
        // Starts from zeros, so a field without a value below is 0 or empty text, and nothing
        // carries over from the previous room.
        StationProfile s {};
        s.req_codec = 255;
        s.answer_mode = 255;
        s.qos = 128;
        s.frames = 1;
        s.protocol = CONN_SC_RTP;
        s.encoder = CODEC_ZIVE;
        s.mode = 1;
        s.sample_rate = 48000;
        s.bitrate = 252000;
        s.locked = 1;
        const QString roomName = room.value(QLatin1String("name")).toString();
        const QString code = room.value(QLatin1String("code")).toString();
        // Text too long for its field leaves the field empty instead of cutting it; this holds for
        // each setStationText() call here.
        setStationText(s.name, roomName);
        setStationText(s.rec_name, QStringLiteral("Rec %1").arg(roomName));
        setStationText(s.secure_seed, code);
        setStationText(s.host_code, room.value(QLatin1String("admincode")).toString());
        setStationText(s.stream_icon, room.value(QLatin1String("image")).toString());
        const QJsonValue jitter = room.value(QLatin1String("jitter"));
        // Only a JSON number counts; a missing value or one given as a string takes 150.
        s.jitter = jitter.isDouble() ? uint32_t(jitter.toInt()) : 150;
        const QJsonValue hidden = room.value(QLatin1String("hidden"));
        // Hiding takes a string other than "no": "yes" gives 1, while a boolean or a missing key
        // gives 0.
        s.hidden = hidden.isString() && hidden.toString() != QLatin1String("no") ? 1 : 0;
        if (room.contains(QLatin1String("server")))
            setStationText(s.server,
                QStringLiteral("%1:%2")
                    .arg(room.value(QLatin1String("server")).toString())
                    .arg(room.value(QLatin1String("port")).toInt()),
                256);
        const QString zone = room.value(QLatin1String("timezone")).toString();
        if (room.contains(QLatin1String("timezone")) && room.contains(QLatin1String("scheduled"))) {
            for (const QJsonValue& sv : room.value(QLatin1String("scheduled")).toArray()) {
                const QJsonObject sched = sv.toObject();
                // Date "2030-05-01", time "18:00" and zone "+02:00" join to
                // "2030-05-01T18:00+02:00". The offset lets the start be compared correctly with
                // now, which is in UTC.
                const QString startText = QStringLiteral("%1T%2%3").arg(
                    sched.value(QLatin1String("date")).toString(), sched.value(QLatin1String("time")).toString(), zone);
                const QDateTime start = QDateTime::fromString(startText, Qt::ISODate);
                setStationText(s.start_time, startText);
                QDateTime end = start;
                if (sched.contains(QLatin1String("days"))) {
                    const int days = sched.value(QLatin1String("days")).toInt();
                    setStationText(s.duration, QString::number(days));
                    end = start.addDays(days);
                }
                if (sched.contains(QLatin1String("channels"))) {
                    const QJsonValue ch = sched.value(QLatin1String("channels"));
                    s.mode = uint8_t(ch.isDouble() ? ch.toInt() : 1);
                    if (s.mode == 2)
                        s.bitrate = 492000;
                }
                // Stops at the first period that contains the present moment, so its start time
                // stays in the station. If none does, the start time of the last one remains.
                if (start.isValid() && end.isValid() && now >= start && now <= end)
                    break;
            }
        }
        const QString key = QStringLiteral("%1-%2").arg(roomName, code);
        const int index = all ? -1 : book.IndexOfName(key);
        if (index < 0) {
            book.AddEntry(&s);
            continue;
        }
        const StationProfile* old = book.entry(index);
        // An entry that already holds a host code is not hidden by an update.
        if (old->host_code[0] && s.hidden)
            s.hidden = 0;
        book.ReplaceEntry(index, &s);
        if (target == m_currentBook && index == m_currentIndex) {
            // A running call keeps the station it was made with; the new one counts from the
            // next selection.
            if (m_lib && !m_lib->Idle()) {
                qInfo("Room list changed the current station during a call; taken at the next selection");
                continue;
            }
            // Copied into the member because the receiver keeps the pointer, while s ends with
            // this round of the loop.
            m_current = s;
            emit NewProfile(&m_current, book.presenceState(index));
        }
    }
    // An empty book is neither saved nor announced.
    if (book.count() > 0) {
        SavePhonebook(target);
        emit InitPhoneBookList(false);
        m_settings->setValue(QStringLiteral("Phonebooks/") + name, encryptSecretString(m_currentSource));
    }
}
