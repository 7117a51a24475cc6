#pragma once
// What the main window keeps for the links of this instance to its surroundings: the manager
// link, the instance marker, the window-position pipe and the production link.

#include "app/services/instancecheck.h"
#include "app/services/remote.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class LinkSocketServer;
class MultiCastSocketServer;

// The audio selection as producer mode switches it; absent until the selection exists.
class ProducerAudio
{
public:
    virtual ~ProducerAudio() = default;
    // Forces the interface "NDI" with these two sources, the settings untouched.
    virtual void forceNdi(const QString& input, const QString& output) = 0;
    // Back to what the settings say.
    virtual void reloadFromSettings() = 0;
    virtual void setSelectionEnabled(bool on) = 0;
};

struct InstanceLinks {
    std::unique_ptr<Remote> remote;
    std::unique_ptr<InstanceMarker> marker;
    QPointer<MultiCastSocketServer> watchPos; // from the first move or resize
    QTimer savePosition; // single shot, 1000 ms after the last move
    LinkSocketServer* production = nullptr; // in its own thread; disposed
    qint16 partner = -1; // the production mixer's link id
    QString masterName;
    QString producerName; // the name the NDI sender runs under in producer mode
    quint16 productionPort = 0; // tests: in place of the link's own port
    ProducerAudio* audio = nullptr; // not owned
    HeartbeatFactory heartbeats; // tests: the manager link's clock
};

// Tests: the program name the instance check expects (default "Brenva").
void setExpectedProgramName(const QString& name);
QString expectedProgramName();
