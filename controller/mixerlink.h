#pragma once
// The DEDU-D mixer link as CLiveLib keeps it: the link, whether the program wants it, and the
// MIDI ports it opens (the system's, made on first use, or a test's). GUI thread; the link's
// own MIDI thread stays inside DeduMidi.

#include "controller/dedumidi.h"
#include "platform/midi/midiports.h"

#include <QString>

#include <functional>
#include <memory>

class MixerLink
{
public:
    using PortsFactory = std::function<std::unique_ptr<brenva::MidiPorts>()>;

    // Opens the link when enable is set and both devices are a DEDU-D, else closes an open
    // one. True when it did either: the send level then changes hands.
    bool follow(bool enable, const QString& inputDevice, const QString& outputDevice);

    DeduMidi& dedu() const { return *m_dedu; }
    bool outputOpen() const { return m_dedu->outputOpen(); }

    bool integration = false; // the program's "DEDU-D" integration setting
    PortsFactory portsFactory; // tests: in place of the system's

private:
    std::unique_ptr<DeduMidi> m_dedu { std::make_unique<DeduMidi>() };
    bool m_portsMade = false;
};
