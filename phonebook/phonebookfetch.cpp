#include "phonebook/phonebookfetch.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QtDebug>

#include <chrono>
#include <cstring>
#include <mutex>

namespace
{

struct Transfer {
    PhonebookFetch* owner = nullptr;
    std::atomic<bool>* cancel = nullptr;
    QByteArray body;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    QString contentDisposition;
    QString location;
    QString hostKeyProblem;
    // What the window last heard of: curl reports far more often than anyone can read.
    qint64 postedBytes = -1;
    std::chrono::steady_clock::time_point postedAt {};
};

constexpr std::chrono::milliseconds kProgressEvery { 200 };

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

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (*t->cancel)
        return 1;
    const auto clock = std::chrono::steady_clock::now();
    const bool complete = total > 0 && now >= total;
    if (qint64(now) == t->postedBytes || (!complete && clock - t->postedAt < kProgressEvery))
        return 0;
    t->postedBytes = qint64(now);
    t->postedAt = clock;
    QMetaObject::invokeMethod(
        t->owner, [o = t->owner, now, total] { emit o->progress(qint64(now), qint64(total)); }, Qt::QueuedConnection);
    return 0;
}

// Known hosts only: an unknown or changed key is refused with a message that names it.
int onHostKey(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    Q_UNUSED(known);
    Q_UNUSED(found);
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    t->hostKeyProblem = match == CURLKHMATCH_MISMATCH
        ? QStringLiteral("The server's host key differs from the one in known_hosts: refused")
        : QStringLiteral("The server's host key is not in known_hosts: refused (add it with ssh-keyscan after "
                         "checking its fingerprint)");
    return CURLKHSTAT_REJECT;
}

std::once_flag g_curlInit;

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
    return u.toString(QUrl::RemoveUserInfo);
}

PhonebookFetch::PhonebookFetch(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<PhonebookFetchResult>();
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PhonebookFetch::~PhonebookFetch()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PhonebookFetch::start(const PhonebookFetchRequest& request)
{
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
    t.cancel = &m_cancel;
    t.maxBytes = req.maxBytes;
    if (!url.isValid() || url.host().isEmpty() || !(http || sftp || ftp)) {
        r.error = QStringLiteral("Invalid Url");
    } else {
        CURL* c = curl_easy_init();
        for (int hop = 0; c && hop <= req.maxRedirects; ++hop) {
            curl_easy_reset(c);
            t.body.clear();
            t.location.clear();
            QUrl target = url;
            target.setUserInfo(QString());
            // Explicit TLS on an FTP control connection: the URL says ftp, the option says TLS.
            if (ftpTls)
                target.setScheme(QStringLiteral("ftp"));
            const QByteArray targetText = target.toEncoded();
            curl_easy_setopt(c, CURLOPT_URL, targetText.constData());
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, http ? "http,https" : sftp ? "sftp" : "ftp");
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(req.connectTimeoutMs));
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, req.idleTimeoutMs / 1000)));
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.maxBytes));
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
            const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");
            if (!caBundle.isEmpty())
                curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.constData());
            if (!req.userAgent.isEmpty())
                curl_easy_setopt(c, CURLOPT_USERAGENT, req.userAgent.constData());
            if (ftpTls)
                curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            if (ftp)
                curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, long(std::max(1, req.idleTimeoutMs / 1000)));
            const QByteArray knownHosts = QFile::encodeName(req.knownHostsFile.isEmpty()
                    ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts")
                    : req.knownHostsFile);
            if (sftp) {
                curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
                curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
                curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, onHostKey);
                curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, &t);
            }
            // Credentials go only to the origin they were given for.
            const bool sameOrigin = originOf(url) == originOf(first);
            const QByteArray u8 = user.toUtf8(), p8 = password.toUtf8();
            if (!user.isEmpty() && sameOrigin) {
                curl_easy_setopt(c, CURLOPT_USERNAME, u8.constData());
                curl_easy_setopt(c, CURLOPT_PASSWORD, p8.constData());
                if (http)
                    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
            }
            char errorText[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
            const CURLcode rc = curl_easy_perform(c);
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
            r.finalUrl = urlForLog(url.toString());
            if (m_cancel) {
                r.cancelled = true;
                r.error = QStringLiteral("Cancelled");
                break;
            }
            if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
                r.error = QStringLiteral("The phonebook is larger than %1 bytes").arg(req.maxBytes);
                break;
            }
            if (!t.hostKeyProblem.isEmpty()) {
                r.error = t.hostKeyProblem;
                break;
            }
            if (rc != CURLE_OK) {
                r.error = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(rc));
                // A message never repeats the user information of a URL.
                if (!user.isEmpty())
                    r.error.replace(user, QStringLiteral("***"));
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
            if (http && r.status >= 400) {
                r.error = QStringLiteral("The server replied %1").arg(r.status);
                break;
            }
            r.ok = true;
            r.body = t.body;
            r.contentDisposition = t.contentDisposition;
            break;
        }
        if (c)
            curl_easy_cleanup(c);
    }
    m_done = true;
    QMetaObject::invokeMethod(
        this, [this, r] { emit finished(r); }, Qt::QueuedConnection);
}
