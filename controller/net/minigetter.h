#pragma once
// MiniGetter: one HTTP/1.1 exchange over one TCP connection (a description or IP-echo GET, or
// a SOAP POST to a router), bound to the local address the UPnP client uses. The end of the
// exchange is the end of the connection, or the end of a SOAP envelope. Every exchange ends in
// exactly one finished signal: a reply, a failed connection, a time-out or a reply past the
// size cap (the last three with status 0). The receiver of finished hands the getter to
// deleteLater; nothing else deletes it.
//
// GUI thread only.

#include <QByteArray>
#include <QNetworkAddressEntry>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class MiniGetter : public QTcpSocket
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 5000; // [ms] for the whole exchange
    static constexpr qsizetype kMaxReplyBytes = 256 * 1024; // [bytes]

    explicit MiniGetter(const QNetworkAddressEntry& entry, int timeoutMs = kTimeoutMs);
    ~MiniGetter() override;

    void get(const QUrl& url);
    void post(const QUrl& location, const QUrl& control, const QString& soapAction, const QString& content);

    int statusCode = -1; // -1 until the end; 0 no reply; else the HTTP status (417 none readable)
    QString request;
    QByteArray response; // everything received, up to the cap
    QByteArray body;

signals:
    void finished(QPointer<MiniGetter> getter);

private slots:
    void slot_connected();
    void slot_readyRead();
    void slot_done();
    void error(QAbstractSocket::SocketError err);

private:
    void connectTo(const QUrl& url, bool ipv4Only);
    void fail();
    QTimer m_timer;
    bool m_ended = false;
};
