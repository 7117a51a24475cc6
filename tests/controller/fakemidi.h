#pragma once
// The system's MIDI as a test sees it: named ports, the messages sent, and the receiver of the
// opened input, which the test calls from any thread it likes.

#include "platform/midi/midiports.h"

#include <cstdint>
#include <string>
#include <vector>

struct FakeMidi final : brenva::MidiPorts {
    std::vector<std::string> ins, outs;
    Receiver receiver;
    int openIn = -1, openOut = -1;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::string> inputNames() override { return ins; }
    std::vector<std::string> outputNames() override { return outs; }
    bool openInput(size_t i, Receiver r) override
    {
        openIn = int(i);
        receiver = std::move(r);
        return true;
    }
    void closeInput() override
    {
        openIn = -1;
        receiver = nullptr;
    }
    bool openOutput(size_t i) override
    {
        openOut = int(i);
        return true;
    }
    void closeOutput() override { openOut = -1; }
    bool send(const std::vector<uint8_t>& m) override
    {
        if (openOut < 0)
            return false;
        sent.push_back(m);
        return true;
    }
};
