/*
 * Keeps the chosen audio driver, devices and channels in m_sel and moves them between the ini file
 * and the handover callback. ReloadFromIniSettings() fills m_sel from the file, converting old
 * ASIO channel keys on the way, and hands the result over; ForceAudioIO() sets most of it from its
 * arguments and hands over too, without touching the file. saveSettings() is what writes m_sel
 * back, and in matrix mode it also replaces the old channel keys with arrays, so a conversion is
 * repeated on each reload until a save.
 */
#include "settings/audiosettings.h"

#include "audio/backendchoice.h"
#include "logging/log.h"
#include "settings/optioncatalogue.h"

#include <QSettings>

namespace
{

const QString kWasapiShared = QStringLiteral("Wasapi Shared Mode");

// Text that is not a number comes out as 0, as QVariant::toInt() gives it.
int readHeld(std::string_view key, const QSettings& s)
{
    return readOption(key, s).toInt();
}

QString readText(std::string_view key, const QSettings& s)
{
    return readOption(key, s).toString();
}

} // namespace

const QList<ChannelMode>& channelModes()
{
    // In each row the number equals the count of labels, and a new row should keep to that. The
    // count does not identify a row: "5.1" and "6-Channel" both have 6.
    static const QList<ChannelMode> modes = {
        { QStringLiteral("Mono"), 1, { QStringLiteral("Mono") } },
        { QStringLiteral("Stereo"), 2, { QStringLiteral("Left"), QStringLiteral("Right") } },
        { QStringLiteral("5.1"), 6, { "L", "R", "C", "LFE", "SL", "SR" } },
        { QStringLiteral("7.1"), 8, { "L", "R", "C", "LFE", "SLs", "SRs", "SLr", "SRr" } },
        { QStringLiteral("4-Channel"), 4, { "1", "2", "3", "4" } },
        { QStringLiteral("6-Channel"), 6, { "1", "2", "3", "4", "5", "6" } },
        { QStringLiteral("8-Channel"), 8, { "1", "2", "3", "4", "5", "6", "7", "8" } },
    };
    return modes;
}

AudioSettings::AudioSettings(QSettings& settings, Handover handover)
    : m_settings(settings)
    , m_handover(std::move(handover))
{
}

// Turns the old keys, such as Audio/InputChn1 and Audio/InputChn1Name, into the channel list and
// adapts mode to it. Returns false and changes nothing when the first key is absent. The file is
// left as it is; the caller must then skip readArray() for this device, or a stored array would
// replace the converted channels.
bool AudioSettings::migrateLegacy(const QString& prefix, QiraAudioDevice& device, int& mode)
{
    const QString first = QStringLiteral("Audio/%1Chn1").arg(prefix);
    if (!m_settings.contains(first))
        return false;
    const auto entry = [&](int n) {
        const QByteArray key = QStringLiteral("Audio/%1Chn%2").arg(prefix).arg(n).toLatin1();
        return AudioChannel { readHeld(key.constData(), m_settings), readText((key + "Name").constData(), m_settings) };
    };
    device.channels = { entry(1) };
    // Old modes 2 and up keep channel 1 alone: 2 becomes 0, 3 and above become 1. Modes below 2
    // take both channels and become 1, so old mode 0 with channels 3 and 4 gives the list 3, 4 and
    // mode 1. Running this on an already converted mode would give another result, which is why
    // the new mode and the removal of the old keys belong in the same save.
    if (mode == 2) {
        mode = 0;
    } else if (mode >= 3) {
        mode = 1;
    } else {
        device.channels << entry(2);
        mode = 1;
    }
    return true;
}

void AudioSettings::readArray(const QString& key, QiraAudioDevice& device)
{
    const int size = m_settings.beginReadArray(key);
    if (size > maxChannelEntries)
        log_printf(2, "Warning| Settings: %s holds %d entries; the first %d are used", qPrintable(key), size,
            maxChannelEntries);
    QList<AudioChannel> entries;
    for (int i = 0; i < std::min(size, maxChannelEntries); ++i) {
        m_settings.setArrayIndex(i);
        // Inside the array the key is plain "Chn", while the option is catalogued as "Audio/Chn";
        // that entry must exist, as the result of findOption() is dereferenced unchecked.
        entries << AudioChannel { readOptionAs(*findOption("Audio/Chn"), QStringLiteral("Chn"), m_settings).toInt(),
            m_settings.value(QStringLiteral("Name")).toString() };
    }
    // Has to come before any other read, since until then QSettings resolves keys inside the
    // array. An absent or empty array leaves the device's channels as they were.
    m_settings.endArray();
    if (!entries.isEmpty())
        device.channels = entries;
}

void AudioSettings::writeArray(const QString& key, const QiraAudioDevice& device)
{
    // The size is given up front, so when the list has shrunk, older entries beyond it may remain
    // in the file but are not read back.
    m_settings.beginWriteArray(key, int(device.channels.size()));
    for (int i = 0; i < device.channels.size(); ++i) {
        m_settings.setArrayIndex(i);
        m_settings.setValue(QStringLiteral("Chn"), device.channels[i].index);
        m_settings.setValue(QStringLiteral("Name"), device.channels[i].name);
    }
    m_settings.endArray();
}

void AudioSettings::ReloadFromIniSettings()
{
    AudioSelection& a = m_sel;
    a.MonoInput = readHeld("Audio/MonoInput", m_settings);
    a.MonoOutput = readHeld("Audio/MonoOutput", m_settings);

    a.driver = readText("Audio/Interface", m_settings);
    // An empty driver and these two stored names all fall back to shared WASAPI, before the
    // backend is worked out from the name.
    if (a.driver.isEmpty() || a.driver == QLatin1String("Off") || a.driver == QLatin1String("Standard Windows"))
        a.driver = kWasapiShared;
    // Derived from this driver alone, so that a reload after a switch to NDI leaves matrix mode.
    const brenva::AudioBackend backend = brenva::audio_backend_for(a.driver);
    a.matrixMode = backend != brenva::AudioBackend::Ndi;
    a.asio = backend == brenva::AudioBackend::Asio;

    // The key's default is the name held now, so an absent key keeps it.
    const QString input = m_settings.value(QStringLiteral("Audio/Input"), a.Input.name).toString();
    // A stored name containing "Primary" is passed over and the name already held stays.
    if (!input.contains(QLatin1String("Primary")))
        a.Input.name = input;
    const QString output = m_settings.value(QStringLiteral("Audio/Output"), a.Output.name).toString();
    if (!output.contains(QLatin1String("Primary")))
        a.Output.name = output;

    a.UseInputsMode = readHeld("Audio/UseInputsMode", m_settings);
    a.UseOutputsMode = readHeld("Audio/UseOutputsMode", m_settings);

    bool inputMigrated = false, outputMigrated = false;
    // Must follow the reading of both modes, which the migration rewrites. The driver name is set
    // to plain "ASIO" only after the backend was derived from the stored one.
    if (a.asio) {
        inputMigrated = migrateLegacy(QStringLiteral("Input"), a.Input, a.UseInputsMode);
        outputMigrated = migrateLegacy(QStringLiteral("Output"), a.Output, a.UseOutputsMode);
        a.driver = QStringLiteral("ASIO");
    }
    if (a.matrixMode) {
        if (!inputMigrated)
            readArray(QStringLiteral("Audio/InputMChns"), a.Input);
        if (!outputMigrated)
            readArray(QStringLiteral("Audio/OutputMChns"), a.Output);
    }

    a.wlatency = readHeld("Audio/WasapiLatency", m_settings);
    a.GeneratorType = GENERATORTYPE(readHeld("Audio/GeneratorType", m_settings));
    // Comes last so that the receiver gets the whole selection, with converted channels and modes,
    // in one call.
    handOver();
}

void AudioSettings::saveSettings()
{
    const AudioSelection& a = m_sel;
    m_settings.setValue(QStringLiteral("Audio/GeneratorType"), int(a.GeneratorType));
    m_settings.setValue(QStringLiteral("Audio/WasapiLatency"), a.wlatency);
    m_settings.setValue(QStringLiteral("Audio/Interface"), a.driver);
    m_settings.setValue(QStringLiteral("Audio/MonoInput"), a.MonoInput);
    m_settings.setValue(QStringLiteral("Audio/MonoOutput"), a.MonoOutput);
    m_settings.setValue(QStringLiteral("Audio/UseInputsMode"), a.UseInputsMode);
    m_settings.setValue(QStringLiteral("Audio/UseOutputsMode"), a.UseOutputsMode);
    m_settings.setValue(QStringLiteral("Audio/Input"), a.Input.name);
    m_settings.setValue(QStringLiteral("Audio/Output"), a.Output.name);
    // Outside matrix mode the stored channel arrays and old keys stay untouched, ready for a later
    // switch back to another driver.
    if (!a.matrixMode)
        return;
    for (const QString& dir : { QStringLiteral("Input"), QStringLiteral("Output") }) {
        writeArray(QStringLiteral("Audio/%1MChns").arg(dir), dir == QLatin1String("Input") ? a.Input : a.Output);
        // While Chn1 exists, an ASIO reload prefers it to the array just written, so the old keys
        // have to go once the array is stored.
        for (const char* legacy : { "Chn1", "Chn1Name", "Chn2", "Chn2Name" })
            m_settings.remove(QStringLiteral("Audio/%1%2").arg(dir, QLatin1String(legacy)));
    }
}

// The generator type and the two channel modes keep their held values. Nothing reaches the file
// until saveSettings().
void AudioSettings::ForceAudioIO(const QString& driver, const QiraAudioDevice& Input, const QiraAudioDevice& Output,
    int MonoInput, int MonoOutput, int wlatency)
{
    m_sel.driver = driver;
    m_sel.Input = Input;
    m_sel.Output = Output;
    m_sel.MonoInput = MonoInput;
    m_sel.MonoOutput = MonoOutput;
    m_sel.wlatency = wlatency;
    handOver();
}

void AudioSettings::handOver() const
{
    if (m_handover)
        m_handover(m_sel.driver, m_sel.Input, m_sel.Output, m_sel.MonoInput, m_sel.MonoOutput, m_sel.wlatency,
            m_sel.GeneratorType);
}
