/*
 * Derives the back end and a few device settings from stored texts and numbers. The functions keep
 * no state; asio_driver_name_for builds on audio_backend_for, so both agree on what counts as an
 * ASIO-style driver.
 */
#include "audio/backendchoice.h"

namespace brenva
{

AudioBackend audio_backend_for(const QString& driver)
{
    if (driver.isEmpty() || driver == QLatin1String("Off") || driver == QLatin1String("Standard Windows"))
        return AudioBackend::None;
    // The order of the tests matters: a text holding both "Wasapi" and "NDI" selects Wasapi, and
    // "wasapi" in lower case falls through to Asio.
    if (driver.contains(QLatin1String("Wasapi")))
        return driver.contains(QLatin1String("Exclusive")) ? AudioBackend::WasapiExclusive : AudioBackend::Wasapi;
    if (driver.contains(QLatin1String("NDI")))
        return AudioBackend::Ndi;
    return AudioBackend::Asio;
}

QString asio_driver_name_for(const QString& driver, const QString& inputName)
{
    return audio_backend_for(driver) == AudioBackend::Asio ? inputName : QStringLiteral("Off");
}

int device_rate_for(int profileRate)
{
    return profileRate < 44100 ? 48000 : profileRate;
}

int asio_output_latency_ms(int bufferFrames, int rate)
{
    if (rate <= 0)
        return 0;
    // Two buffers of 256 frames at 48000 Hz give 10.67, cut to 10 ms. The 64-bit product cannot
    // overflow.
    return static_cast<int>(int64_t(bufferFrames) * 2000 / rate);
}

QList<AudioChannel> channel_entries_for(int channels)
{
    QList<AudioChannel> list;
    for (int k = 0; k < channels; ++k) {
        QString name = channels == 1 ? QStringLiteral("M")
            : channels == 2          ? (k == 0 ? QStringLiteral("L") : QStringLiteral("R"))
                                     : QString::number(k + 1);
        list.append(AudioChannel { k, name });
    }
    return list;
}

QList<int> deduplicated_by_name(const QList<DeviceNameEntry>& entries)
{
    QList<int> kept;
    for (int i = 0; i < entries.size(); ++i) {
        bool add = true;
        for (int k = 0; k < kept.size(); ++k) {
            const DeviceNameEntry& old = entries[kept[k]];
            if (old.name != entries[i].name)
                continue;
            // With equal counts the later entry wins and takes its own place in the order. The
            // loop ends at the first match because kept holds each name at most once.
            if (old.maxChannels > entries[i].maxChannels)
                add = false; // the new one has fewer channels
            else
                kept.removeAt(k); // fewer or equal: the earlier one goes
            break;
        }
        if (add)
            kept.append(i);
    }
    return kept;
}

} // namespace brenva
