#include "app/services/remote.h"

#include "ipc/multicastsocketserver.h"
#include "logging/log.h"
#include "manager/remoteparameter.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

namespace
{

Remote* g_remote = nullptr;

class QtHeartbeat final : public HeartbeatTimer
{
public:
    explicit QtHeartbeat(std::function<void()> fire)
    {
        m_timer.setSingleShot(false);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fire));
    }
    void start(int ms) override { m_timer.start(ms); }

private:
    QTimer m_timer;
};

} // namespace

Remote::Remote(const QString& name, quint64 windowId, std::function<StatusInputs()> reader, HeartbeatFactory heartbeats,
    QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_windowId(windowId)
    , m_reader(std::move(reader))
    , m_heartbeats(std::move(heartbeats))
{
    if (!m_heartbeats)
        m_heartbeats = [](std::function<void()> fire) { return std::make_unique<QtHeartbeat>(std::move(fire)); };
    // Client only, plain frames: the manager is the hub of this pipe.
    m_pipe = new MultiCastSocketServer(
        this, QStringLiteral("BRMANAGERQT"), MultiCastSocketServer::ClientOnly | MultiCastSocketServer::NoScramble);
    connect(m_pipe, &MultiCastSocketServer::dataFromServer, this, &Remote::managerPipeMessageRecieve);
    g_remote = this;
}

Remote::~Remote()
{
    if (g_remote == this)
        g_remote = nullptr;
}

Remote* Remote::instance()
{
    return g_remote;
}

quint16 Remote::ownPipeId() const
{
    return m_pipe ? m_pipe->ownId() : 0;
}

void Remote::managerPipeMessageRecieve(QByteArray data, quint16 sender)
{
    if (!m_pipe)
        return;
    if (data.startsWith("pingrequest")) {
        m_pipe->sendText(QStringLiteral("syncset") + m_settingsPath);
        return;
    }
    if (data.startsWith("serverlost")) {
        // Raised by the pipe object once its connection is gone; the same text relayed from a
        // participant would otherwise unseat the manager.
        if (m_pipe->isConnectedToPipe()) {
            log_printf(2, "|Remote| ignored \"serverlost\" sent by pipe id %d", sender);
            return;
        }
        m_managerId = 0;
        return;
    }
    if (data.startsWith("syncset"))
        return;
    if (data.startsWith("BRTERMINATE")) {
        if (m_managerId == 0 || sender != m_managerId) {
            log_printf(2, "|Remote| refused BRTERMINATE from pipe id %d (manager %d)", sender, m_managerId);
            return;
        }
        log_printf(1, "|Remote| the manager ends this instance");
        emit terminateRequested();
        return;
    }
    if (data.startsWith("BRMANAGER")) {
        if (sender != m_managerId) {
            // While a manager holds the link, nobody else takes it over; a new manager comes
            // after the pipe was lost (and the old id forgotten).
            if (m_managerId != 0) {
                log_printf(
                    2, "|Remote| refused BRMANAGER from pipe id %d: manager %d holds the link", sender, m_managerId);
                return;
            }
            m_managerId = sender;
            log_printf(1, "|Remote| accepted by the manager at pipe id %d", sender);
            m_pipe->sendTextTo(m_managerId, QStringLiteral("BRPATH") + QCoreApplication::applicationFilePath());
            m_pipe->sendTextTo(m_managerId, QStringLiteral("BRPID") + QString::number(::getpid()));
            updateStatus(kStatusStarted);
        } else {
            updateStatus(kStatusFullRefresh);
        }
        restartHeartbeat();
        return;
    }
    if (m_managerId != 0 && sender == m_managerId) {
        // A record whose size field does not hold is dropped without a word.
        if (const auto m = readRemoteParameter(data))
            emit remoteReceived(m->qirapar, m->value, m->vdata);
        return;
    }
    qWarning("unknown data received in m_managerPipe from %d %d %d", sender, ownPipeId(), m_managerId);
}

void Remote::restartHeartbeat()
{
    if (!m_heartbeat)
        m_heartbeat = m_heartbeats([this] { managerPipeTickHandle(); });
    m_heartbeat->start(kHeartbeatMs);
}

void Remote::managerPipeTickHandle()
{
    updateStatus(kStatusFullRefresh);
    log_flush();
}

void Remote::setInstanceName(const QString& name, int emberPort, int group)
{
    m_name = name;
    m_group = group;
    if (m_emberPort != 0) {
        if (emberPort == m_emberPort)
            return;
        // Reported stopped under the old port, then started under the new one.
        updateStatus(kStatusStopped);
    }
    m_emberPort = emberPort;
    updateStatus(kStatusStarted);
}

int Remote::statusCode() const
{
    return m_reader ? statusCodeOf(m_reader()) : kStatusStandBy;
}

void Remote::updateStatus(int reason)
{
    const StatusInputs in = m_reader ? m_reader() : StatusInputs {};
    if (reason == kStatusUnchanged && m_block.built()) {
        if (m_block.refresh(in))
            sendStatus();
        return;
    }
    const int status = reason == kStatusStarted || reason == kStatusUnchanged || reason == kStatusStopped
        ? reason
        : statusCodeOf(in);
    m_block.build(status, in, { m_name, m_windowId, m_emberPort, m_group });
    sendStatus();
}

void Remote::sendStatus()
{
    if (!m_pipe || m_managerId == 0)
        return;
    if (m_block.data()[InstanceStatusBlock::kStation] == 0) {
        qWarning("Sending invalid data");
        return;
    }
    m_pipe->sendDataTo(m_managerId, m_block.bytes());
    if (m_heartbeat)
        m_heartbeat->start(kHeartbeatMs);
}

bool productionRemoteRecord(const QByteArray& record)
{
    Remote* r = Remote::instance();
    const auto m = readRemoteParameter(record);
    if (!r || !m)
        return false;
    emit r->remoteReceived(m->qirapar, m->value, m->vdata);
    return true;
}
