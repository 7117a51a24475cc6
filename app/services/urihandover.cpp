#include "app/services/urihandover.h"

#include "ipc/multicastsocketserver.h"
#include "phonebook/stationuri.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QtDebug>

namespace
{

QString pipeNameOf(const QString& settingsFile)
{
    return QStringLiteral("BRURI:") + QFileInfo(settingsFile).absoluteFilePath();
}

// Every hand-over carries this first, so that pipe chatter is never taken for a URI.
const QByteArray kTag = QByteArrayLiteral("URI ");

} // namespace

UriHandover::UriHandover(const QString& settingsFile, QObject* parent)
    : QObject(parent)
    , m_pipe(new MultiCastSocketServer(this, pipeNameOf(settingsFile), 0))
{
    connect(m_pipe, &MultiCastSocketServer::dataFromServer, this, &UriHandover::received);
}

void UriHandover::received(const QByteArray& data, quint16 sender)
{
    if (sender == m_pipe->ownId() || !data.startsWith(kTag))
        return;
    const QString uri = QString::fromUtf8(data.mid(kTag.size()));
    // Only station URIs: a hand-over never names a file or a download.
    if (!isStationUriText(uri)) {
        qWarning("URI hand-over: not a station URI; ignored");
        return;
    }
    emit uriReceived(uri);
}

bool handOverStationUris(const QString& settingsFile, const QStringList& uris, int timeoutMs)
{
    if (uris.isEmpty())
        return false;
    MultiCastSocketServer pipe(nullptr, pipeNameOf(settingsFile), MultiCastSocketServer::ClientOnly);
    // No socket: nobody runs, and there is nothing to wait for.
    if (!QFileInfo::exists(pipe.socketPath()))
        return false;
    int echoed = 0;
    QObject::connect(&pipe, &MultiCastSocketServer::dataFromServer, [&](const QByteArray& data, quint16 sender) {
        if (sender == pipe.ownId() && data.startsWith(kTag))
            ++echoed;
    });
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    while (pipe.ownId() == 0 && !deadline.hasExpired())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (pipe.ownId() == 0)
        return false;
    for (const QString& uri : uris)
        pipe.sendData(kTag + uri.toUtf8());
    // The hub relays every frame to its sender too: the echo says the running instance has it.
    while (echoed < uris.size() && !deadline.hasExpired())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    return echoed == uris.size();
}
