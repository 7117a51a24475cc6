/*
 * Builds a blank device entry, or the ready-made stereo entry for the system default.
 */
#include "audio/qiraaudiodevice.h"

QiraAudioDevice::QiraAudioDevice(bool defaultEntry)
{
    if (!defaultEntry)
        return;
    name = QStringLiteral("System default");
    channels = { AudioChannel { 0, QStringLiteral("L") }, AudioChannel { 1, QStringLiteral("R") } };
    minimumLatencyMs = 3;
}
