#include "controller/mixerlink.h"

namespace
{

const QString kMark = QStringLiteral("DEDU-D");

} // namespace

bool MixerLink::follow(bool enable, const QString& inputDevice, const QString& outputDevice)
{
    if (enable && inputDevice.contains(kMark) && outputDevice.contains(kMark)) {
        if (!m_portsMade) {
            // The system's MIDI is opened only once a mixer is there to be linked.
            m_portsMade = true;
            m_dedu->setPorts(portsFactory ? portsFactory() : brenva::openSystemMidiPorts("Brenva"));
        }
        m_dedu->open(inputDevice, outputDevice);
        return true;
    }
    if (!m_dedu->outputOpen())
        return false;
    m_dedu->close();
    return true;
}
