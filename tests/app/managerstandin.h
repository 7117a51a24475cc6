#pragma once
// A small instance manager for the tests: it joins "BRMANAGERQT" as the manager does (it may
// become the hub, frames plain), accepts instances and sends them commands, and keeps what it
// receives.

#include "ipc/multicastsocketserver.h"
#include "manager/remoteparameter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace standin
{

inline void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        pump(5);
    }
    return true;
}

struct Received {
    quint16 sender;
    QByteArray data;
};

class Manager
{
public:
    // flags: MultiCastSocketServer flags; a forger joins as a client only.
    explicit Manager(int flags = MultiCastSocketServer::NoScramble)
        : pipe(new MultiCastSocketServer(nullptr, QStringLiteral("BRMANAGERQT"), flags))
    {
        QObject::connect(pipe, &MultiCastSocketServer::dataFromServer, pipe, [this](QByteArray data, quint16 sender) {
            got.append({ sender, data });
        });
    }
    ~Manager() { pipe->dispose(); }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool joined() const { return pipe->ownId() != 0; }
    void send(quint16 to, const QByteArray& data) { pipe->sendDataTo(to, data); }
    void command(quint16 to, int qirapar, int value, const QByteArray& vdata = {})
    {
        send(to, writeRemoteParameter({ qirapar, value, vdata }));
    }
    // Payloads from the instance (not this participant's own) that begin with prefix.
    QList<QByteArray> from(quint16 sender, const QByteArray& prefix = {}) const
    {
        QList<QByteArray> out;
        for (const Received& r : got)
            if (r.sender == sender && r.data.startsWith(prefix))
                out << r.data;
        return out;
    }
    // Status blocks (1564 bytes) received from sender.
    QList<QByteArray> blocks(quint16 sender) const
    {
        QList<QByteArray> out;
        for (const Received& r : got)
            if (r.sender == sender && r.data.size() == 1564)
                out << r.data;
        return out;
    }

    MultiCastSocketServer* pipe;
    QList<Received> got;
};

// The status at offset 20 of a block.
inline int statusOf(const QByteArray& block)
{
    const uchar* p = reinterpret_cast<const uchar*>(block.constData()) + 20;
    return int(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

} // namespace standin
