// CLiveLib's side of the DEDU-D mixer link: opening and closing it with the audio devices, the
// cue and the send level that the mixer applies while its output is open.

#include "controller/clivelib.h"

#include "controller/audiostate.h"

void CLiveLib::OpenDeduMidi(bool enable)
{
    const AudioState& a = audioState();
    if (m_mixer.follow(enable, a.input.name, a.output.name))
        applySendGain();
}

void CLiveLib::SendMidiControl(int item)
{
    m_mixer.dedu().sendControl(item);
}

void CLiveLib::SetSendGain(double db)
{
    m_gains.send = db;
    if (m_mixer.outputOpen()) {
        m_mixer.dedu().controls.sendGainDb = static_cast<int>(db);
        m_mixer.dedu().sendControl(4);
    }
    applySendGain();
}

void CLiveLib::SetMixerPreset(int preset)
{
    if (!m_mixer.outputOpen() || !m_mixer.dedu().deviceName.contains(QLatin1String("-DX"))
        || preset == m_mixer.dedu().controls.mixerPreset)
        return;
    m_mixer.dedu().controls.mixerPreset = preset;
    m_mixer.dedu().sendControl(5);
    SetControlBits(2, preset); // nothing without an engine
}

void CLiveLib::SetMicMute(bool mute)
{
    m_levels.micMuted = mute;
    SetSendGain(m_gains.send);
}

int CLiveLib::SetCue(bool on)
{
    if (m_mixer.outputOpen()) {
        m_mixer.dedu().controls.cue = on;
        return m_mixer.dedu().sendControl(0) ? 0 : 1;
    }
    m_gains.cueOn = on;
    if (!m_handle.load())
        return 1;
    ApplyMonitorGain();
    return 0;
}

bool CLiveLib::IsCueOn() const
{
    return m_mixer.outputOpen() ? m_mixer.dedu().controls.cue : m_gains.cueOn;
}
