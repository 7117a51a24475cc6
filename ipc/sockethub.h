#pragma once
// What the two socket hubs share: the TCP link between programs (LinkSocketServer) and the local
// pipe between instances (MultiCastSocketServer). Each object is either the hub (the server) or
// one of its clients; both speak by the same signals and slots, so a user of one reads the other.

#include <QByteArray>
#include <QObject>
#include <QString>

class SocketHub : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Any thread. A client sends to the hub; the hub to the client with id dest.
    virtual void sendDataTo(quint16 dest, const QByteArray& data) = 0;
    void sendTextTo(quint16 dest, const QString& text) { sendDataTo(dest, text.toLocal8Bit()); }

signals:
    void connectedToServer();
    void dataFromServer(QByteArray data, quint16 sender);

public slots:
    // The object's own thread: the keep-alive tick, start-up in the object's thread, and the
    // client and hub sides of the connection.
    virtual void ping() = 0;
    virtual void onThreadStarted() = 0;
    virtual void ConnectToServer() = 0;
    virtual void serverConnected() = 0;
    virtual void serverDisconnected() = 0;
    virtual void readFromServer() = 0;
    virtual void launchServer() = 0;
    virtual void killServer() = 0;
    virtual void serverNewConnection() = 0;
    virtual void clientDisconnected() = 0;
    virtual void readFromClient() = 0;
};
