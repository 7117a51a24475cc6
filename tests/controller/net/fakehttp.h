#pragma once
// Support of the UPnP tests: a wait that turns the event loop, and a one-shot HTTP server on
// loopback: every connection's request is read up
// to its end (the empty line, plus the announced content) and handed to a handler, whose
// answer is written; the handler may also keep the connection open or say nothing at all.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Turns the event loop until ready() holds or ms have passed; whether it held.
inline bool waitFor(const std::function<bool()>& ready, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class FakeHttp : public QObject
{
public:
    struct Answer {
        QByteArray bytes;
        bool close = true; // close after writing
    };
    using Handler = std::function<Answer(const QByteArray& request)>;

    explicit FakeHttp(Handler handler, const QHostAddress& on = QHostAddress::LocalHost)
        : m_handler(std::move(handler))
    {
        m_server.listen(on, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* c = m_server.nextPendingConnection()) {
                c->setParent(this);
                QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QList<QByteArray>& requests() const { return m_requests; }

private:
    void onData(QTcpSocket* c)
    {
        QByteArray& buf = m_buffers[c];
        buf += c->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype want = end + 4;
        const qsizetype cl = buf.toLower().indexOf("content-length:");
        if (cl >= 0 && cl < end)
            want += buf.mid(cl + 15, buf.indexOf("\r\n", cl) - cl - 15).trimmed().toInt() + 2;
        if (buf.size() < want)
            return;
        m_requests.append(buf);
        const Answer a = m_handler(buf);
        buf.clear();
        if (!a.bytes.isEmpty())
            c->write(a.bytes);
        if (a.close)
            c->disconnectFromHost();
    }
    Handler m_handler;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requests;
};

inline QByteArray httpOk(const QByteArray& body, int status = 200)
{
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Internal Server Error")
        + "\r\nContent-Type: text/xml\r\n\r\n" + body;
}
