/*
 * Lists, opens and closes MIDI ports through RtMidi, using one object for input and another for
 * output. Incoming messages go from RtMidi's callback through received() to the stored receiver,
 * while outgoing ones pass straight to the open output. Errors after construction are logged, so
 * the open calls learn the outcome by asking whether the port is open.
 */
#include "platform/midi/midiports.h"

#include "logging/log.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>

namespace brenva
{

// The number tail must go first: "client:port 24:0" becomes "client:port", then "port". For "port
// 24:0" the colon cut alone would leave just "0". A name that ends at its first colon is kept
// whole.
std::string normaliseMidiPortName(const std::string& name)
{
    std::string n = name;
    // ALSA appends " <client>:<port>" in numbers.
    const size_t blank = n.find_last_of(' ');
    if (blank != std::string::npos) {
        const std::string tail = n.substr(blank + 1);
        const size_t colon = tail.find(':');
        const auto digits = [](const std::string& s) {
            return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
        };
        if (colon != std::string::npos && digits(tail.substr(0, colon)) && digits(tail.substr(colon + 1)))
            n.erase(blank);
    }
    const size_t colon = n.find(':');
    if (colon != std::string::npos && colon + 1 < n.size())
        n.erase(0, colon + 1);
    return n;
}

namespace
{

class RtMidiPorts final : public MidiPorts
{
public:
    RtMidiPorts(RtMidi::Api api, const std::string& client)
        : in_(std::make_unique<RtMidiIn>(api, client + " in"))
        , out_(std::make_unique<RtMidiOut>(api, client + " out"))
    {
        // Long messages (the mixer's reports) are the point; timing and sensing are not.
        in_->ignoreTypes(false, true, true);
        // With an error callback RtMidi no longer throws. It is set only after both objects exist,
        // so a failed constructor still throws to openSystemMidiPorts().
        in_->setErrorCallback(&RtMidiPorts::error, nullptr);
        out_->setErrorCallback(&RtMidiPorts::error, nullptr);
    }
    ~RtMidiPorts() override
    {
        closeInput();
        closeOutput();
    }

    std::vector<std::string> inputNames() override { return names(*in_); }
    std::vector<std::string> outputNames() override { return names(*out_); }

    bool openInput(size_t index, Receiver receiver) override
    {
        closeInput();
        // Ports may have gone since the names were listed. The old input is already closed by then
        // and stays closed.
        if (index >= in_->getPortCount())
            return false;
        // Stored before the callback is set, as messages may arrive on another thread once the
        // port opens.
        receiver_ = std::move(receiver);
        in_->setCallback(&RtMidiPorts::received, this);
        in_->openPort(static_cast<unsigned>(index), "mixer in");
        return in_->isPortOpen();
    }
    void closeInput() override
    {
        if (in_->isPortOpen())
            in_->closePort();
        in_->cancelCallback();
        // Emptied last, because received() uses it while input is still running.
        receiver_ = nullptr;
    }
    bool openOutput(size_t index) override
    {
        closeOutput();
        if (index >= out_->getPortCount())
            return false;
        out_->openPort(static_cast<unsigned>(index), "mixer out");
        return out_->isPortOpen();
    }
    void closeOutput() override
    {
        if (out_->isPortOpen())
            out_->closePort();
    }
    bool send(const std::vector<uint8_t>& message) override
    {
        if (!out_->isPortOpen() || message.empty())
            return false;
        out_->sendMessage(message.data(), message.size());
        return true;
    }

private:
    // List positions are the indexes that openInput() and openOutput() take, so nothing may be
    // sorted or left out here.
    static std::vector<std::string> names(RtMidi& m)
    {
        std::vector<std::string> n;
        const unsigned count = m.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            n.push_back(normaliseMidiPortName(m.getPortName(i)));
        return n;
    }
    // RtMidi takes a plain function pointer, so the object comes back through self. The bytes
    // belong to RtMidi's vector; a receiver that needs them later must copy them.
    static void received(double, std::vector<unsigned char>* message, void* self)
    {
        auto* p = static_cast<RtMidiPorts*>(self);
        if (message && p->receiver_)
            p->receiver_(message->data(), message->size());
    }
    static void error(RtMidiError::Type type, const std::string& text, void*)
    {
        log_printf(
            type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING ? 4 : 2, "|MIDI| %s", text.c_str());
    }

    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    Receiver receiver_;
};

} // namespace

std::unique_ptr<MidiPorts> openSystemMidiPorts(const std::string& clientName)
{
    // A back end whose constructor throws is logged and the next one tried.
    for (RtMidi::Api api : { RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK }) {
        try {
            auto ports = std::make_unique<RtMidiPorts>(api, clientName);
            return ports;
        } catch (const RtMidiError& e) {
            log_printf(4, "|MIDI| %s not available: %s", RtMidi::getApiName(api).c_str(), e.what());
        }
    }
    return nullptr;
}

} // namespace brenva
