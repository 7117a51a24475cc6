#pragma once
// The system's MIDI ports as the mixer link needs them: the names of the inputs and outputs,
// one input opened with a receiver, one output opened for short and long messages. RtMidi over
// the ALSA sequencer, or JACK MIDI where no sequencer exists; tests put a fake in its place.
//
// Threads: every call comes from the GUI thread; the receiver runs on the MIDI back end's
// thread with each complete message.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenva
{

class MidiPorts
{
public:
    using Receiver = std::function<void(const uint8_t* data, size_t size)>;
    virtual ~MidiPorts() = default;
    // Normalised names (see normaliseMidiPortName), in the back end's order.
    virtual std::vector<std::string> inputNames() = 0;
    virtual std::vector<std::string> outputNames() = 0;
    virtual bool openInput(size_t index, Receiver receiver) = 0;
    virtual void closeInput() = 0;
    virtual bool openOutput(size_t index) = 0;
    virtual void closeOutput() = 0;
    // False when no output is open or the back end refused.
    virtual bool send(const std::vector<uint8_t>& message) = 0;
};

// The ALSA sequencer when it can be opened, else JACK MIDI (the default server); null when
// neither answers.
std::unique_ptr<MidiPorts> openSystemMidiPorts(const std::string& clientName);

// The port's own name, as a device names itself: ALSA's "client:port 24:0" and JACK's
// "client:port" give "port".
std::string normaliseMidiPortName(const std::string& name);

} // namespace brenva
