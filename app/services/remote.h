#pragma once
// Remote: the instance's end of the manager link. It joins the local pipe "BRMANAGERQT" as a
// client, announces itself with its settings file, reports its path, process id and status
// block to the manager that accepts it, and hands the manager's commands on as remoteReceived.
// GUI thread only.
//
// Only the accepted manager is obeyed: commands, "BRTERMINATE" and a second "BRMANAGER" from
// any other participant are refused with a log line. The pipe itself admits only processes of
// this user.

#include "app/services/instancestatus.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class MultiCastSocketServer;

// The heartbeat's timer: restarted with an interval, it fires once the interval has passed
// without a restart. Tests hand in one they drive from their own clock.
class HeartbeatTimer
{
public:
    virtual ~HeartbeatTimer() = default;
    virtual void start(int ms) = 0; // (re)starts; calls the fire function when it runs out
};
using HeartbeatFactory = std::function<std::unique_ptr<HeartbeatTimer>(std::function<void()> fire)>;

class Remote : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHeartbeatMs = 888;

    // reader: the controller's values for each build. heartbeats: null for a QTimer.
    Remote(const QString& name, quint64 windowId, std::function<StatusInputs()> reader,
        HeartbeatFactory heartbeats = {}, QObject* parent = nullptr);
    ~Remote() override;

    // The process's Remote; null until the second start-up phase made it.
    static Remote* instance();

    void setInstanceName(const QString& name, int emberPort, int group);
    // Rebuilds the block for reason (-100 started, -2 changing values, 2 stopped, anything else
    // a full refresh) and sends it when the manager should see it.
    void updateStatus(int reason);
    void sendStatus();
    int statusCode() const;

    quint16 managerId() const { return m_managerId; }
    quint16 ownPipeId() const;
    const InstanceStatusBlock& block() const { return m_block; }
    const QString& name() const { return m_name; }
    int emberPort() const { return m_emberPort; }
    int group() const { return m_group; }
    MultiCastSocketServer* pipe() const { return m_pipe; }
    // The settings file announced with "syncset".
    void setSettingsPath(const QString& path) { m_settingsPath = path; }

signals:
    void remoteReceived(int qirapar, int value, QByteArray vdata);
    // The manager asked the instance to end.
    void terminateRequested();

public slots:
    void managerPipeMessageRecieve(QByteArray data, quint16 sender);
    void managerPipeTickHandle();

private:
    void restartHeartbeat();

    QString m_name;
    quint64 m_windowId = 0;
    InstanceStatusBlock m_block;
    std::function<StatusInputs()> m_reader;
    MultiCastSocketServer* m_pipe = nullptr;
    quint16 m_managerId = 0; // 0: no manager
    HeartbeatFactory m_heartbeats;
    std::unique_ptr<HeartbeatTimer> m_heartbeat; // made at the first acceptance
    int m_emberPort = 0;
    int m_group = 0;
    QString m_settingsPath;
};

// One record from the production link: read as on the manager link and, when its size field
// holds, emitted as the Remote's remoteReceived. False when dropped (or no Remote exists).
bool productionRemoteRecord(const QByteArray& record);
