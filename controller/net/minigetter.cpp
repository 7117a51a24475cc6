#include "controller/net/minigetter.h"

#include "controller/net/upnpparse.h"

#include <QtDebug>

MiniGetter::MiniGetter(const QNetworkAddressEntry& entry, int timeoutMs)
{
    if (!entry.ip().isNull() && !bind(entry.ip(), 0))
        qWarning().noquote() << tr("Cannot bind %1 to TCP : %2").arg(entry.ip().toString(), errorString());
    connect(this, &QTcpSocket::connected, this, &MiniGetter::slot_connected);
    connect(this, &QTcpSocket::readyRead, this, &MiniGetter::slot_readyRead);
    connect(this, &QTcpSocket::disconnected, this, &MiniGetter::slot_done);
    connect(this, &QTcpSocket::errorOccurred, this, &MiniGetter::error);
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &MiniGetter::fail);
}

MiniGetter::~MiniGetter()
{
    // The socket's own destructor closes a connection still open and says so: not to this
    // object's slots, whose part of it is gone by then.
    disconnect(this, nullptr, this, nullptr);
}

void MiniGetter::connectTo(const QUrl& url, bool ipv4Only)
{
    m_timer.start();
    connectToHost(url.host(), static_cast<quint16>(url.port(80)), QIODevice::ReadWrite,
        ipv4Only ? QAbstractSocket::IPv4Protocol : QAbstractSocket::AnyIPProtocol);
}

void MiniGetter::get(const QUrl& url)
{
    body.clear();
    request = upnp::getRequest(url);
    connectTo(url, url.port(80) == 80);
}

void MiniGetter::post(const QUrl& location, const QUrl& control, const QString& soapAction, const QString& content)
{
    body.clear();
    request = upnp::postRequest(location, control, soapAction, content);
    connectTo(location, false);
}

void MiniGetter::slot_connected()
{
    write(request.toUtf8() + "\r\n");
    flush();
}

void MiniGetter::slot_readyRead()
{
    if (m_ended)
        return;
    response += readAll();
    if (response.size() > kMaxReplyBytes) {
        fail(); // a reply this large is not one we asked for
        return;
    }
    if (response.contains("</s:Envelope>"))
        disconnectFromHost();
}

void MiniGetter::slot_done()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    response += readAll();
    const upnp::HttpReply reply = upnp::parseHttpReply(response.left(kMaxReplyBytes));
    statusCode = reply.status;
    body = reply.body;
    emit finished(QPointer<MiniGetter>(this));
}

void MiniGetter::fail()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    statusCode = 0;
    body.clear();
    abort();
    emit finished(QPointer<MiniGetter>(this));
}

void MiniGetter::error(QAbstractSocket::SocketError err)
{
    // The server closing after its reply is the normal end; anything else before a connection
    // ends the exchange without a reply.
    if (err == QAbstractSocket::RemoteHostClosedError && state() != QAbstractSocket::UnconnectedState)
        return;
    if (err == QAbstractSocket::RemoteHostClosedError) {
        slot_done();
        return;
    }
    fail();
}
