#pragma once
// Turns the system-audio server's device events into two signals: a device changed its state
// (with its friendly name), or the default device of a flow changed. The signals are emitted on
// the server's event thread; receivers in the GUI thread get them queued. The device id is
// the server's name for the sink or source.

#include "platform/pulse/pulsewatcher.h"

#include <QObject>
#include <QString>

class AudioDeviceNotifications : public QObject, private brenva::PulseDeviceEvents
{
    Q_OBJECT
public:
    // Watches the user's system-audio server (PULSE_SERVER when set). When it cannot be
    // reached, nothing is ever signalled.
    AudioDeviceNotifications();
    ~AudioDeviceNotifications() override;

    // Holding the first picture of the devices: later changes are reported.
    bool watching() const { return watcher_.ready(); }

    // "eRender", "eCapture", "eAll"; "eConsole", "eMultimedia", "eCommunications"; else "?????".
    static QString flowText(int flow);
    static QString roleText(int role);

signals:
    void DeviceChanged(QString id, QString name, unsigned int state);
    void DefaultDeviceChanged(QString flow, QString role);

private:
    void deviceStateChanged(const std::string& id, const std::string& name, unsigned state) override;
    void defaultDeviceChanged(int flow, int role) override;

    brenva::PulseDeviceWatcher watcher_;
};
