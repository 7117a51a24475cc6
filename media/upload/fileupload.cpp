#include "media/upload/fileupload.h"

#include "logging/log.h"
#include "platform/transfer/curltransfer.h"

#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>

namespace
{

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const QString& line) { list = curl_slist_append(list, line.toUtf8().constData()); }
};

transfer::Endpoint endpointFor(const UploadRequest& r, const QString& url)
{
    transfer::Endpoint e;
    e.url = url.toStdString();
    e.user = r.user.toStdString();
    e.password = r.password.toStdString();
    e.connectTimeoutMs = r.connectTimeoutMs;
    e.idleTimeoutMs = r.idleTimeoutMs;
    e.knownHostsFile = QFile::encodeName(r.knownHostsFile).toStdString();
    e.upload = true;
    return e;
}

FileUpload::Failure failureOf(CURLcode code, bool sftp, bool reachedServer)
{
    // Once the store command went out the connection stood: what the SSH layer reports then is
    // the server's refusal (a full disk, a failed rename), not a connection that failed.
    if (reachedServer) {
        switch (code) {
        case CURLE_SSH:
        case CURLE_QUOTE_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_DISK_FULL:
            return FileUpload::Failure::Server;
        default:
            break;
        }
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSH:
        return FileUpload::Failure::Connect;
    case CURLE_LOGIN_DENIED:
        return FileUpload::Failure::Login;
    case CURLE_REMOTE_ACCESS_DENIED:
        // FTP: a folder it could not change into; SFTP: refused paths show up as this too.
        return sftp ? FileUpload::Failure::Transfer : FileUpload::Failure::Folder;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return FileUpload::Failure::Folder;
    default:
        return FileUpload::Failure::Transfer;
    }
}

} // namespace

FileUpload::FileUpload(QObject* parent)
    : QObject(parent)
{
}

FileUpload::~FileUpload()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

QString FileUpload::error() const
{
    if (m_status == Status::Running)
        return {};
    return QString::fromStdString(m_error);
}

void FileUpload::start(const UploadRequest& request)
{
    if (m_thread.joinable())
        return;
    // Unique per upload, so that two uploads of one name never write into each other.
    const QString unique = QStringLiteral(".%1.%2")
                               .arg(request.target.remoteName)
                               .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    m_tempName = unique + QStringLiteral(".part");
    m_keptName = unique + QStringLiteral(".old");
    m_status = Status::Running;
    m_thread = std::thread([this, request] { run(request); });
}

void FileUpload::run(UploadRequest r)
{
    const UploadTarget& t = r.target;
    const bool sftp = t.protocol == UploadTarget::Protocol::Sftp;
    const QByteArray address = t.address().toUtf8();
    log_printf(2, "Info| Upload: sending %s to %s", qPrintable(r.localFile), address.constData());

    Status result = Status::Failed;
    bool reachedServer = false; // the store command went out: a temporary file may stand
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        std::fopen(QFile::encodeName(r.localFile).constData(), "rb"), &std::fclose);
    transfer::Session session;
    int lastPercent = -1;
    const auto progress = [this, &lastPercent](int64_t, int64_t, int64_t up, int64_t upTotal) {
        if (m_cancel)
            return false;
        const int percent = upTotal > 0 ? int(up * 100 / upTotal) : 0;
        if (percent != lastPercent) {
            lastPercent = percent;
            QMetaObject::invokeMethod(
                this, [this, percent] { emit this->progress(percent); }, Qt::QueuedConnection);
        }
        return true;
    };
    if (!file) {
        m_error = "no such file";
    } else if (session.prepare(endpointFor(r, t.transferUrl(m_tempName)), progress)) {
        CURL* c = session.handle();
        std::fseek(file.get(), 0, SEEK_END);
        const long size = std::ftell(file.get());
        std::rewind(file.get());
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READDATA, file.get());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        // Only a whole file gets the remote name. SFTP does not replace a file by renaming, so an
        // older one of that name steps aside first and goes only once the new one stands under
        // the name ("*": a failure there is no failure of the upload). A failed rename brings it
        // back below, so the server never lacks both.
        SList after;
        if (sftp) {
            after.add(QStringLiteral("*rename ") + t.commandPath(t.remoteName) + QLatin1Char(' ')
                + t.commandPath(m_keptName));
            after.add(
                QStringLiteral("rename ") + t.commandPath(m_tempName) + QLatin1Char(' ') + t.commandPath(t.remoteName));
            after.add(QStringLiteral("*rm ") + t.commandPath(m_keptName));
        } else {
            after.add(QStringLiteral("RNFR ") + m_tempName);
            after.add(QStringLiteral("RNTO ") + t.remoteName);
        }
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, after.list);
        const bool performed = session.perform();
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        reachedServer = pretransfer > 0;
        if (performed) {
            result = Status::Completed;
        } else {
            result = session.cancelled() ? Status::Cancelled : Status::Failed;
            m_failure = session.cancelled() ? Failure::None : failureOf(session.code(), sftp, reachedServer);
            m_error = session.error();
        }
    } else {
        m_error = session.error();
        m_failure = Failure::Connect;
    }
    file.reset();

    if (result != Status::Completed && reachedServer) {
        // What was stored under the temporary name goes again; a failure here changes nothing.
        SList remove;
        // An older file that stepped aside for the new one takes its name back (when it did
        // not step aside, or the name is taken, this changes nothing).
        if (sftp)
            remove.add(QStringLiteral("*rename ") + t.commandPath(m_keptName, false) + QLatin1Char(' ')
                + t.commandPath(t.remoteName, false));
        remove.add((sftp ? QStringLiteral("*rm ") : QStringLiteral("*DELE ")) + t.commandPath(m_tempName, false));
        UploadTarget login = t;
        login.path = QStringLiteral("/");
        // A connection of its own: a reused one may stand in another folder.
        transfer::Session cleanup;
        if (cleanup.prepare(endpointFor(r, login.transferUrl(QString())))) {
            curl_easy_setopt(cleanup.handle(), CURLOPT_NOBODY, 1L);
            curl_easy_setopt(cleanup.handle(), CURLOPT_QUOTE, remove.list);
            cleanup.perform();
        }
    }
    if (result == Status::Completed)
        log_printf(2, "Info| Upload: %s is there", address.constData());
    else if (result == Status::Cancelled)
        log_printf(2, "Info| Upload: %s cancelled", address.constData());
    else
        log_printf(2, "Warning| Upload: %s failed: %s", address.constData(), m_error.c_str());
    m_status = result;
}
