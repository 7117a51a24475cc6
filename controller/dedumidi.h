#pragma once
// The link to a DEDU-D mixer over MIDI: the mixer's state reports (system-exclusive, seven data
// bits per byte) kept as the mixer's preset, rates, levels, cue and microphone gain, and the
// control changes that set them. The reports arrive on the MIDI back end's thread; they are
// handed over through a small lock-free mailbox and unpacked on the GUI thread, which alone
// touches the stored values and emits presetChanged.

#include "platform/midi/midiports.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dedu
{

// F0 00 21 4C: system exclusive from the mixer's maker.
constexpr uint8_t kHeader[4] = { 0xF0, 0x00, 0x21, 0x4C };
constexpr size_t kMinReport = 17; // [bytes]; 16 or fewer are ignored
constexpr size_t kMaxUnpacked = 128; // [bytes]

// The 7-bit data bytes turned back into 8-bit bytes, most significant bit first: every eight
// data bytes give seven; at most kMaxUnpacked are kept.
std::vector<uint8_t> unpack7in8(const uint8_t* data, size_t size);

// The microphone level byte of a report in whole dB (truncated toward zero).
int micLevelDb(int v);

struct Report {
    int preset = 0; // low 4 bits of the first byte
    int firstRate = 0, secondRate = 0; // [kHz]; 44 stands for 44.1
    QString presetName;
    int levelA = 0; // signed
    int levelB = 0;
    bool cue = false;
    int sendGainDb = 0; // [dB]
};
// Null for a message that is no report of the mixer (foreign header, 16 bytes or fewer).
std::optional<Report> parseReport(const uint8_t* data, size_t size);

// The values the control changes carry.
struct Controls {
    bool cue = false;
    int levelA = 0, levelB = 0;
    int sendGainDb = 0; // [dB]
    int mixerPreset = 0;
};
// Control change on channel 1 for item 0..5; empty for any other item.
std::vector<uint8_t> controlMessage(int item, const Controls& c);

} // namespace dedu

class DeduMidi : public QObject
{
    Q_OBJECT
public:
    // ports: the system's MIDI (null: none; the link never opens).
    explicit DeduMidi(std::unique_ptr<brenva::MidiPorts> ports = nullptr);
    ~DeduMidi() override;
    void setPorts(std::unique_ptr<brenva::MidiPorts> ports);
    bool hasPorts() const { return m_ports != nullptr; }

    // Both names must hold "DEDU-D": opens the mixer's input (the first whose name the input
    // device's holds, else the last holding "DEDU-D") and the output of the same name, then
    // resets the mixer's controllers. False, with the link closed and the values reset, when
    // no such pair exists.
    bool open(const QString& inputDevice, const QString& outputDevice);
    // Closes an open link; the values are reset and presetChanged emitted.
    void close();
    bool outputOpen() const { return m_outputOpen; }
    // Item 0..5 of the control table while the output is open.
    bool sendControl(int item);

    // MIDI thread: one complete message.
    void received(const uint8_t* data, size_t size);

    // The mixer's state (GUI thread).
    QString deviceName;
    QString presetName;
    int presetNumber = -1;
    int firstRate = 0, secondRate = 0; // [kHz]
    dedu::Controls controls;

signals:
    void presetChanged();

private slots:
    void takeReports();

private:
    void reset();

    std::unique_ptr<brenva::MidiPorts> m_ports;
    bool m_outputOpen = false;
    // Mailbox from the MIDI thread: a ring of whole messages, one writer and one reader.
    struct Slot {
        std::array<uint8_t, 512> data;
        size_t size = 0;
    };
    static constexpr int kSlots = 8;
    std::array<Slot, kSlots> m_slots {};
    std::atomic<int> m_written { 0 }, m_read { 0 };
    std::atomic<bool> m_takePending { false };
    std::atomic<int> m_dropped { 0 };
};
