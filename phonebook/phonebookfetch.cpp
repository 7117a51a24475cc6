/*
 * Fetches one phonebook over HTTP(S), FTP(S) or SFTP on a thread of its own and reports back
 * through signals. start() copies the request and launches run(), which follows HTTP redirects
 * itself, one curl transfer per hop, while the callbacks collect body and headers in a Transfer on
 * the worker's stack. Progress and the final result are posted to the thread the object lives in,
 * so receivers never run on the worker. Cancelling only sets a flag, which the progress callback
 * reads to stop the transfer.
 */
#include "phonebook/phonebookfetch.h"

#include "platform/transfer/curltransfer.h"

#include <QFile>
#include <QMetaObject>

#include <chrono>

namespace
{

constexpr std::chrono::milliseconds kProgressEvery { 200 };

struct Transfer {
    PhonebookFetch* owner = nullptr;
    QByteArray body;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    QString contentDisposition;
    QString location;
};

// curl treats a return value other than the bytes offered as an error and aborts. With a limit of
// 10 and 8 bytes held, a block of 4 is refused, as 12 exceeds 10.
size_t onData(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->body.size() + qint64(bytes) > t->maxBytes) {
        t->tooLarge = true;
        return 0; // ends the transfer before the memory grows
    }
    t->body.append(data, qsizetype(bytes));
    return bytes;
}

// Called by curl once per header line. Names are compared in lower case, since HTTP header names
// ignore case.
size_t onHeader(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * n)).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (name == "content-disposition")
            t->contentDisposition = value;
        else if (name == "location")
            t->location = value;
    } else if (line.startsWith("HTTP/")) {
        // A new response (after a 100 Continue): forget the previous headers.
        t->contentDisposition.clear();
        t->location.clear();
    }
    return size * n;
}

QString originOf(const QUrl& u)
{
    return u.scheme().toLower() + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':')
        + QString::number(u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80));
}

} // namespace

QString urlForLog(const QString& url)
{
    QUrl u(url);
    if (!u.isValid())
        return QStringLiteral("(not a valid URL)");
    // Drops user name and password, so the text may go into logs.
    return u.toString(QUrl::RemoveUserInfo);
}

PhonebookFetch::PhonebookFetch(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<PhonebookFetchResult>();
}

PhonebookFetch::~PhonebookFetch()
{
    // The flag must be set before the join, or the destructor would wait for the whole transfer.
    // The join itself is required: destroying a joinable std::thread ends the program.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PhonebookFetch::start(const PhonebookFetchRequest& request)
{
    // A finished thread stays joinable until it is joined, so an object serves a single fetch and
    // later calls do nothing.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this, request] { run(request); });
}

void PhonebookFetch::run(PhonebookFetchRequest req)
{
    PhonebookFetchResult r;
    QUrl url(req.url, QUrl::StrictMode);
    const QUrl first = url;
    QString user = url.userName(QUrl::FullyDecoded), password = url.password(QUrl::FullyDecoded);
    // A user name in the URL wins, together with its password; otherwise both come from the
    // request, so the two sources are never mixed.
    if (user.isEmpty()) {
        user = req.user;
        password = req.password;
    }
    const QString scheme = url.scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool sftp = scheme == QLatin1String("sftp");
    const bool ftpTls = scheme == QLatin1String("ftps") || scheme == QLatin1String("ftpes");
    const bool ftp = scheme == QLatin1String("ftp") || ftpTls;

    Transfer t;
    t.owner = this;
    t.maxBytes = req.maxBytes;
    if (!url.isValid() || url.host().isEmpty() || !(http || sftp || ftp)) {
        r.error = QStringLiteral("Invalid Url");
    } else {
        // curl reports far more often than anyone can read: the window hears of news a few
        // times a second, and of the end.
        qint64 postedBytes = -1;
        std::chrono::steady_clock::time_point postedAt {};
        transfer::Session session;
        const auto progress = [this, &postedBytes, &postedAt](int64_t now, int64_t total, int64_t, int64_t) {
            if (m_cancel)
                return false;
            const auto clock = std::chrono::steady_clock::now();
            const bool complete = total > 0 && now >= total;
            // Unchanged counts are dropped, and others wait for the interval unless the transfer
            // is complete: 1000 of 1000 bytes is posted even 5 ms after the last report, but only
            // once.
            if (qint64(now) == postedBytes || (!complete && clock - postedAt < kProgressEvery))
                return true;
            postedBytes = qint64(now);
            postedAt = clock;
            QMetaObject::invokeMethod(
                this, [this, now, total] { emit this->progress(qint64(now), qint64(total)); }, Qt::QueuedConnection);
            return true;
        };
        // maxRedirects of 3 allows four requests: hops 0 to 2 may redirect, and a redirect at hop
        // 3 is an error.
        for (int hop = 0; hop <= req.maxRedirects; ++hop) {
            t.body.clear();
            t.location.clear();
            QUrl target = url;
            // The address goes to curl without credentials; they are set separately below, and
            // only for a matching origin.
            target.setUserInfo(QString());
            transfer::Endpoint e;
            e.url = target.toEncoded().toStdString();
            e.connectTimeoutMs = req.connectTimeoutMs;
            e.idleTimeoutMs = req.idleTimeoutMs;
            e.userAgent = req.userAgent.toStdString();
            e.knownHostsFile = QFile::encodeName(req.knownHostsFile).toStdString();
            // Credentials go only to the origin they were given for.
            if (!user.isEmpty() && originOf(url) == originOf(first)) {
                e.user = user.toStdString();
                e.password = password.toStdString();
            }
            if (!session.prepare(e, progress)) {
                r.error = QString::fromStdString(session.error());
                break;
            }
            CURL* c = session.handle();
            // Lets curl refuse early when the size is announced; onData() catches the transfers
            // where it is not.
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.maxBytes));
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
            const bool done = session.perform();
            r.status = session.responseCode();
            r.finalUrl = urlForLog(url.toString());
            // Tested before the general failure, as are the size limits below, because both also
            // make perform() fail and would otherwise show curl's own message.
            if (m_cancel) {
                r.cancelled = true;
                r.error = QStringLiteral("Cancelled");
                break;
            }
            if (t.tooLarge || session.code() == CURLE_FILESIZE_EXCEEDED) {
                r.error = QStringLiteral("The phonebook is larger than %1 bytes").arg(req.maxBytes);
                break;
            }
            if (!done) {
                r.error = QString::fromStdString(session.error());
                break;
            }
            if (http && r.status >= 300 && r.status < 400 && !t.location.isEmpty()) {
                const QUrl next = url.resolved(QUrl(t.location));
                if (url.scheme().toLower() == QLatin1String("https")
                    && next.scheme().toLower() != QLatin1String("https")) {
                    r.error = QStringLiteral("Redirect from https to an insecure address refused");
                    break;
                }
                if (hop == req.maxRedirects) {
                    r.error = QStringLiteral("Too many redirects");
                    break;
                }
                url = next;
                continue;
            }
            // curl counts an error page as a completed transfer, so without this test its text
            // would be taken for a phonebook.
            if (http && r.status >= 400) {
                r.error = QStringLiteral("The server replied %1").arg(r.status);
                break;
            }
            r.ok = true;
            r.body = t.body;
            r.contentDisposition = t.contentDisposition;
            break;
        }
    }
    m_done = true;
    // The result is captured by value because this stack frame is gone when the call runs. Qt
    // drops the call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, r] { emit finished(r); }, Qt::QueuedConnection);
}
