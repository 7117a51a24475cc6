#pragma once
// One audio device, or one channel of one, as offered to the user and as selected.

#include <QAudioDevice>
#include <QList>
#include <QMetaType>
#include <QString>

struct AudioChannel {
    int index = 0; // channel number in the device or driver
    QString name; // "L", "R", "M", a 1-based number, or the driver's own name
};

class QiraAudioDevice
{
public:
    // defaultEntry: the "System default" entry with two channels L and R.
    explicit QiraAudioDevice(bool defaultEntry = false);

    QString name;
    QList<AudioChannel> channels;
    QList<int> sampleRates;
    int minimumLatencyMs = 0; // [ms]
    QAudioDevice device;
};

// Test signal that replaces the captured input: 0 off, 1 100 Hz, 2 1 kHz.
enum GENERATORTYPE { GeneratorOff = 0, Generator100Hz = 1, Generator1kHz = 2 };

Q_DECLARE_METATYPE(QiraAudioDevice)
