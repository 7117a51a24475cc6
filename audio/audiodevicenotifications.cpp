/*
 * Connects the watcher's callbacks to Qt signals. The watcher is started in the constructor and
 * stopped in the destructor's body, while the overrides it calls still exist; in between, each
 * callback converts its arguments and emits.
 */
#include "audio/audiodevicenotifications.h"

AudioDeviceNotifications::AudioDeviceNotifications()
    : watcher_(*this)
{
    watcher_.start();
}

AudioDeviceNotifications::~AudioDeviceNotifications()
{
    watcher_.stop();
}

QString AudioDeviceNotifications::flowText(int flow)
{
    switch (flow) {
    case 0:
        return QStringLiteral("eRender");
    case 1:
        return QStringLiteral("eCapture");
    case 2:
        return QStringLiteral("eAll");
    default:
        return QStringLiteral("?????");
    }
}

QString AudioDeviceNotifications::roleText(int role)
{
    switch (role) {
    case 0:
        return QStringLiteral("eConsole");
    case 1:
        return QStringLiteral("eMultimedia");
    case 2:
        return QStringLiteral("eCommunications");
    default:
        return QStringLiteral("?????");
    }
}

// The strings are converted into QString copies, so a queued receiver does not depend on the
// references passed in.
void AudioDeviceNotifications::deviceStateChanged(const std::string& id, const std::string& name, unsigned state)
{
    emit DeviceChanged(QString::fromStdString(id), QString::fromStdString(name), state);
}

void AudioDeviceNotifications::defaultDeviceChanged(int flow, int role)
{
    emit DefaultDeviceChanged(flowText(flow), roleText(role));
}
