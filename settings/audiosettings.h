#pragma once
// The stored audio selection (group "Audio"): back end, devices with the device channel of each
// stream channel, mono choices, latency, channel modes and test tone; how it is read, written
// and forced, and handed to the engine controller. The audio selection dialog edits these
// members. GUI thread only.

#include "audio/qiraaudiodevice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QSettings;

// One stream channel mode, by its index in the dialog's lists.
struct ChannelMode {
    QString text;
    int channels = 0;
    QStringList labels; // the matrix column labels
};
const QList<ChannelMode>& channelModes();

struct AudioSelection {
    QString driver; // "Wasapi Shared Mode", "Wasapi Exclusive Mode", "ASIO", "NDI" or "Standard Windows"
    QiraAudioDevice Input { true }; // channel entry k feeds stream channel k
    QiraAudioDevice Output { true }; // channel entry k plays stream channel k
    int MonoInput = 0; // 0 default, 1 left, 2 right, 3 left+right
    int MonoOutput = 0; // 0 both, 1 left, 2 right
    int wlatency = 0; // [ms] above 0 custom; else the back end's default, the magnitude shown
    int UseInputsMode = 0; // index into channelModes()
    int UseOutputsMode = 0;
    GENERATORTYPE GeneratorType = GeneratorOff;
    bool matrixMode = false; // the back end takes per-channel assignments (WASAPI, ASIO)
    bool asio = false;
};

class AudioSettings
{
public:
    // Receives every selection that becomes the running one (CLiveLib::NewAudioIO's arguments).
    using Handover = std::function<void(const QString& driver, const QiraAudioDevice& Input,
        const QiraAudioDevice& Output, int MonoInput, int MonoOutput, int wlatency, GENERATORTYPE type)>;

    AudioSettings(QSettings& settings, Handover handover);

    // Reads every key of the group into the members (migrating the older two-channel keys of an
    // ASIO driver), then hands the selection over.
    void ReloadFromIniSettings();
    // Writes the members to the keys; does not hand over.
    void saveSettings();
    // A selection imposed by a caller (the NDI source of the production link); nothing is saved.
    void ForceAudioIO(const QString& driver, const QiraAudioDevice& Input, const QiraAudioDevice& Output, int MonoInput,
        int MonoOutput, int wlatency);
    void handOver() const;

    AudioSelection& selection() { return m_sel; }
    const AudioSelection& selection() const { return m_sel; }

    // At most this many channel entries are read from an array of the file.
    static constexpr int maxChannelEntries = 64;

private:
    bool migrateLegacy(const QString& prefix, QiraAudioDevice& device, int& mode);
    void readArray(const QString& key, QiraAudioDevice& device);
    void writeArray(const QString& key, const QiraAudioDevice& device);

    QSettings& m_settings;
    Handover m_handover;
    AudioSelection m_sel;
};
