// CLiveLib's side of the DEDU-D mixer link: opening and closing it with the audio devices, the
// cue and the send level that the mixer applies while its output is open.

#include "controller/clivelib.h"

#include "controller/audiostate.h"

namespace
{

const QString kMark = QStringLiteral("DEDU-D");

} // namespace

void CLiveLib::OpenDeduMidi(bool enable)
{
    const AudioState& a = audioState();
    if (enable && a.input.name.contains(kMark) && a.output.name.contains(kMark)) {
        if (!m_midiPortsMade) {
            // The system's MIDI is opened only once a mixer is there to be linked.
            m_midiPortsMade = true;
            m_dedu->setPorts(m_midiPorts ? m_midiPorts() : brenva::openSystemMidiPorts("Brenva"));
        }
        m_dedu->open(a.input.name, a.output.name);
        applySendGain();
        return;
    }
    if (m_dedu->outputOpen()) {
        m_dedu->close();
        applySendGain();
    }
}

void CLiveLib::SendMidiControl(int item)
{
    m_dedu->sendControl(item);
}

void CLiveLib::SetSendGain(double db)
{
    m_gains.send = db;
    if (m_dedu->outputOpen()) {
        m_dedu->controls.sendGainDb = static_cast<int>(db);
        m_dedu->sendControl(4);
    }
    applySendGain();
}

void CLiveLib::SetMixerPreset(int preset)
{
    if (!m_dedu->outputOpen() || !m_dedu->deviceName.contains(QLatin1String("-DX"))
        || preset == m_dedu->controls.mixerPreset)
        return;
    m_dedu->controls.mixerPreset = preset;
    m_dedu->sendControl(5);
    SetControlBits(2, preset); // nothing without an engine
}

void CLiveLib::SetMicMute(bool mute)
{
    m_micMuted = mute;
    SetSendGain(m_gains.send);
}

int CLiveLib::SetCue(bool on)
{
    if (m_dedu->outputOpen()) {
        m_dedu->controls.cue = on;
        return m_dedu->sendControl(0) ? 0 : 1;
    }
    m_gains.cueOn = on;
    if (!m_handle.load())
        return 1;
    ApplyMonitorGain();
    return 0;
}

bool CLiveLib::IsCueOn() const
{
    return m_dedu->outputOpen() ? m_dedu->controls.cue : m_gains.cueOn;
}
