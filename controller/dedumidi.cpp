/*
 * Links the program to a mixer over MIDI: it unpacks the mixer's reports into preset, rates and
 * control values, and turns control values into short messages back. open() finds the ports and
 * installs the callback; from then on received() runs on the MIDI thread and puts raw messages
 * into a ring, while takeReports() runs on the object's own thread, parses them and emits
 * presetChanged. The ring has one writer and one reader, which is why two counters suffice instead
 * of a lock. sendControl() works only between a successful open() and the next reset().
 */
#include "controller/dedumidi.h"

#include "logging/log.h"

#include <QMetaObject>

#include <algorithm>
#include <cstring>

namespace dedu
{

// Joins the low seven bits of each byte into a bit stream, highest bit first, and cuts it into
// bytes. 0x41 and 0x10 give 14 bits: the first eight make 0x82, the other six wait for the next
// byte. Eight input bytes yield seven, and leftover bits at the end are dropped.
std::vector<uint8_t> unpack7in8(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < size && out.size() < kMaxUnpacked; ++i) {
        acc = (acc << 7) | (data[i] & 0x7F);
        bits += 7;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

// Three straight pieces that meet at their ends: 60 gives -30 and 90 gives -18 from either side.
// The cast cuts towards zero, so 127 works out as -10.6 and returns -10.
int micLevelDb(int v)
{
    double db;
    if (v >= 90)
        db = (v - 90) * 0.2 - 18;
    else if (v >= 60)
        db = (v - 60) * 0.4 - 30;
    else if (v >= 1)
        db = v * 2.0 / 3.0 - 70;
    else
        db = -70;
    return static_cast<int>(db);
}

std::optional<Report> parseReport(const uint8_t* data, size_t size)
{
    // kMinReport must be at least the header's length, since the compare and the subtraction below
    // rely on it.
    if (!data || size < kMinReport || std::memcmp(data, kHeader, sizeof kHeader) != 0)
        return std::nullopt;
    std::vector<uint8_t> u = unpack7in8(data + sizeof kHeader, size - sizeof kHeader);
    // The fixed offsets below depend on this size. kMaxUnpacked has to cover the name's 12 bytes
    // from offset 21.
    u.resize(kMaxUnpacked, 0); // missing bytes read as 0
    Report r;
    r.preset = u[0] & 0x0F;
    // The second byte says how far the rates lie behind offset 2: with 5 they are read from 7 and
    // 8.
    const int k = u[1];
    // The rate pair index comes from the mixer: one beyond the kept bytes reads as 0.
    r.firstRate = 2 + k < int(kMaxUnpacked) ? u[2 + k] : 0;
    r.secondRate = 3 + k < int(kMaxUnpacked) ? u[3 + k] : 0;
    r.levelA = static_cast<int8_t>(u[2]);
    r.levelB = u[3];
    r.cue = (u[4] & 0x40) != 0;
    r.sendGainDb = micLevelDb(u[19]);
    // A name starting with a zero byte counts as missing and is replaced by the number counted
    // from 1, so a first byte of 4 gives "Preset 5".
    if (u[21] == 0) {
        r.presetName = QStringLiteral("Preset %1").arg(u[0] + 1);
    } else {
        const auto* name = reinterpret_cast<const char*>(u.data() + 21);
        r.presetName = QString::fromUtf8(name, qsizetype(strnlen(name, 12)));
    }
    return r;
}

std::vector<uint8_t> controlMessage(int item, const Controls& c)
{
    // The mask keeps the value in the seven bits a MIDI data byte may have; larger or negative
    // values wrap rather than stop at the limit.
    const auto cc = [](int controller, int value) {
        return std::vector<uint8_t> { 0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value & 0x7F) };
    };
    switch (item) {
    case 0:
        return cc(16, c.cue ? 127 : 0);
    case 1:
        // The offset makes the range start at 0: a level of -20 goes out as 40.
        return cc(17, c.levelA + 60);
    case 2:
        return cc(18, c.levelB);
    case 3:
        return cc(121, 0);
    case 4:
        return cc(19, c.sendGainDb - 58);
    case 5:
        return cc(20, c.mixerPreset);
    default:
        return {};
    }
}

} // namespace dedu

DeduMidi::DeduMidi(std::unique_ptr<brenva::MidiPorts> ports)
    : m_ports(std::move(ports))
{
}

DeduMidi::~DeduMidi()
{
    if (m_ports) {
        // The input callback holds a pointer to this object, so the input is closed before the
        // members go away.
        m_ports->closeInput();
        m_ports->closeOutput();
    }
}

void DeduMidi::setPorts(std::unique_ptr<brenva::MidiPorts> ports)
{
    if (m_ports) {
        m_ports->closeInput();
        m_ports->closeOutput();
    }
    reset();
    m_ports = std::move(ports);
}

void DeduMidi::reset()
{
    deviceName.clear();
    presetName.clear();
    presetNumber = -1;
    firstRate = secondRate = 0;
    controls = {};
    // Until open() sets this again, sendControl() refuses to send.
    m_outputOpen = false;
}

void DeduMidi::close()
{
    if (m_ports) {
        m_ports->closeOutput();
        m_ports->closeInput();
    }
    reset();
    emit presetChanged();
}

// Any earlier link is closed first, so a failed call leaves no link open. The failing ways out
// emit presetChanged to show the emptied state; on success the signal comes with the first valid
// report.
bool DeduMidi::open(const QString& inputDevice, const QString& outputDevice)
{
    const QString mark = QStringLiteral("DEDU-D");
    if (m_ports) {
        m_ports->closeOutput();
        m_ports->closeInput();
    }
    reset();
    if (!m_ports || !inputDevice.contains(mark) || !outputDevice.contains(mark)) {
        emit presetChanged();
        return false;
    }
    const std::vector<std::string> inputs = m_ports->inputNames();
    int taken = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const QString n = QString::fromStdString(inputs[i]);
        // A port whose name is part of the requested one wins at once. Otherwise the last port
        // carrying the mark is taken.
        if (!n.isEmpty() && inputDevice.contains(n)) {
            taken = int(i);
            break;
        }
        if (n.contains(mark))
            taken = int(i);
    }
    if (taken < 0) {
        emit presetChanged();
        return false;
    }
    deviceName = QString::fromStdString(inputs[size_t(taken)]);
    if (!m_ports->openInput(size_t(taken), [this](const uint8_t* d, size_t n) { received(d, n); })) {
        log_printf(1, "|MIDI| the mixer input %s cannot be opened", deviceName.toUtf8().constData());
        reset();
        emit presetChanged();
        return false;
    }
    const std::vector<std::string> outputs = m_ports->outputNames();
    for (size_t i = 0; i < outputs.size(); ++i) {
        // The output must have the same name as the input taken; the requested output name was
        // only checked for the mark. If one match does not open, the search goes on.
        if (QString::fromStdString(outputs[i]) == deviceName && m_ports->openOutput(i)) {
            // Set before the first message, which sendControl() would otherwise refuse.
            m_outputOpen = true;
            sendControl(3);
            log_printf(1, "|MIDI| mixer link open: %s", deviceName.toUtf8().constData());
            return true;
        }
    }
    m_ports->closeInput();
    reset();
    emit presetChanged();
    return false;
}

// Sends the value now held in controls, so the caller changes that first. An unknown item gives an
// empty message and false.
bool DeduMidi::sendControl(int item)
{
    if (!m_outputOpen || !m_ports)
        return false;
    const std::vector<uint8_t> m = dedu::controlMessage(item, controls);
    return !m.empty() && m_ports->send(m);
}

void DeduMidi::received(const uint8_t* data, size_t size)
{
    // MIDI thread: no lock, no allocation; a message that does not fit or finds the ring full
    // is counted and dropped.
    const int w = m_written.load(std::memory_order_relaxed);
    // The counters keep growing, and their difference is the number of waiting messages; the
    // modulo is applied only to pick a slot.
    if (size > m_slots[0].data.size() || w - m_read.load(std::memory_order_acquire) >= kSlots) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Slot& s = m_slots[size_t(w % kSlots)];
    std::memcpy(s.data.data(), data, size);
    s.size = size;
    // The release store comes after the copy, so a reader that sees the new count also sees the
    // bytes.
    m_written.store(w + 1, std::memory_order_release);
    // At most one call is queued at a time, however many messages arrive before it runs.
    if (!m_takePending.exchange(true))
        QMetaObject::invokeMethod(this, &DeduMidi::takeReports, Qt::QueuedConnection);
}

void DeduMidi::takeReports()
{
    // Cleared before the ring is emptied: a message arriving during the loop then queues another
    // call instead of being left behind.
    m_takePending.store(false);
    if (const int lost = m_dropped.exchange(0))
        log_printf(2, "|MIDI| %d mixer messages dropped (too long or too many at once)", lost);
    for (int r = m_read.load(std::memory_order_relaxed); r != m_written.load(std::memory_order_acquire); ++r) {
        const Slot& s = m_slots[size_t(r % kSlots)];
        const std::optional<dedu::Report> report = dedu::parseReport(s.data.data(), s.size);
        m_read.store(r + 1, std::memory_order_release);
        if (!report) {
            if (s.size > 0 && s.data[0] == 0xF0)
                log_printf(
                    2, "|MIDI| a system-exclusive message of %zu bytes that is no mixer report was dropped", s.size);
            continue;
        }
        presetNumber = report->preset;
        firstRate = report->firstRate;
        secondRate = report->secondRate;
        presetName = report->presetName;
        controls.levelA = report->levelA;
        controls.levelB = report->levelB;
        controls.cue = report->cue;
        controls.sendGainDb = report->sendGainDb;
        emit presetChanged();
    }
}
