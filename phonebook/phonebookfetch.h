#pragma once
// One phonebook fetch over HTTP(S), FTP, explicit-TLS FTP or SFTP, on a thread of its own so that
// the windows never wait for a server. The transfer's checks (certificates, host keys) are those
// of platform/transfer. Redirects are followed here: never from https to http, and credentials
// only to the origin they were given for. Replies are capped in size.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

struct PhonebookFetchRequest {
    QString url; // as the user gave it: http(s)://, ftp://, ftps://, ftpes://, sftp://
    QString user; // used only when the URL carries none
    QString password;
    QByteArray userAgent;
    int connectTimeoutMs = 15000;
    int idleTimeoutMs = 15000; // a transfer that moves nothing for this long ends
    qint64 maxBytes = 64 << 20;
    int maxRedirects = 5;
    QString knownHostsFile; // empty: ~/.ssh/known_hosts
};

struct PhonebookFetchResult {
    bool ok = false;
    bool cancelled = false;
    QString error; // for the user; never holds user information
    QByteArray body;
    QString finalUrl; // after redirects, without user information
    QString contentDisposition;
    long status = 0; // HTTP status, 0 for others
};

class PhonebookFetch : public QObject
{
    Q_OBJECT
public:
    explicit PhonebookFetch(QObject* parent = nullptr);
    ~PhonebookFetch() override; // cancels and waits for the thread

    // GUI thread. One fetch per object.
    void start(const PhonebookFetchRequest& request);
    void cancel() { m_cancel = true; }
    bool running() const { return m_thread.joinable() && !m_done; }

signals:
    // Bytes so far and the expected total (0 when unknown); from the fetch thread, queued.
    void progress(qint64 received, qint64 total);
    void finished(PhonebookFetchResult result);

private:
    void run(PhonebookFetchRequest request);
    std::thread m_thread;
    std::atomic<bool> m_cancel { false };
    std::atomic<bool> m_done { false };
};

// The URL as it may appear in a log line or a message: without user information.
QString urlForLog(const QString& url);

Q_DECLARE_METATYPE(PhonebookFetchResult)
