#pragma once
// Which back end a stored driver text selects, and the small rules the controller derives from
// the choice. The driver texts stay those stored in the settings, so old settings keep their
// meaning ("Standard Windows" is the toolkit's default devices).

#include "audio/qiraaudiodevice.h"

#include <QString>

namespace brenva
{

enum class AudioBackend { None, Wasapi, WasapiExclusive, Ndi, Asio };

// Case-sensitive: "", "Off", "Standard Windows" none; "...Wasapi..." (with "Exclusive"
// exclusive); "...NDI..."; anything else an ASIO-style driver (a JACK server here).
AudioBackend audio_backend_for(const QString& driver);

// "Off" unless an ASIO-style driver is chosen, then the input device's name (the driver's).
QString asio_driver_name_for(const QString& driver, const QString& inputName);

// Device rate from the station's rate: below 44100 Hz the devices run at 48000. [Hz]
int device_rate_for(int profileRate);

// Output latency of two driver buffers. [ms]
int asio_output_latency_ms(int bufferFrames, int rate);

// The channel entries of a device whose streams have `channels` channels: "M" for one, "L" and
// "R" for two, else 1-based numbers.
QList<AudioChannel> channel_entries_for(int channels);

// The toolkit's device list without repeated names: of two entries with the same name the one
// with fewer channels goes, on a tie the earlier one. Returns the indexes kept, in order.
struct DeviceNameEntry {
    QString name;
    int maxChannels = 0;
};
QList<int> deduplicated_by_name(const QList<DeviceNameEntry>& entries);

} // namespace brenva
