#include "video/rtph264depacketizer.h"

#include "logging/log.h"

#include <cstring>

namespace
{

struct RtpView {
    int sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int payloadType = 0;
    bool marker = false;
    const uint8_t* payload = nullptr;
    int payloadLength = 0;
};

// False for anything that is not an RTP version 2 packet with a payload inside its length.
bool parseRtp(const uint8_t* p, int length, RtpView& v)
{
    if (!p || length < 12 || (p[0] >> 6) != 2)
        return false;
    int header = 12 + 4 * (p[0] & 0x0F);
    if (length < header)
        return false;
    if (p[0] & 0x10) {
        if (length < header + 4)
            return false;
        header += 4 + 4 * ((p[header + 2] << 8) | p[header + 3]);
        if (length < header)
            return false;
    }
    int end = length;
    if (p[0] & 0x20) {
        const int pad = p[length - 1];
        if (pad == 0 || end - pad < header)
            return false;
        end -= pad;
    }
    if (end <= header)
        return false;
    v.sequence = (p[2] << 8) | p[3];
    v.timestamp = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    v.ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    v.payloadType = p[1] & 0x7F;
    v.marker = p[1] & 0x80;
    v.payload = p + header;
    v.payloadLength = end - header;
    return true;
}

} // namespace

RtpH264Depacketizer::RtpH264Depacketizer(NalSink sink, FrameRate rate)
    : m_sink(std::move(sink))
    , m_rate(std::move(rate))
    , m_slots(kSlots)
    , m_nal(kNalBytes)
    , m_probe(kSlotBytes)
{
    for (Slot& s : m_slots)
        s.data.resize(kSlotBytes);
}

void RtpH264Depacketizer::reset()
{
    newStream();
    m_haveSsrc = false;
    m_lostFrames = 0;
}

void RtpH264Depacketizer::newStream()
{
    m_fill = 0;
    m_inFragment = false;
    m_stored = 0;
    m_lastSequence = -1;
    m_lastTimestamp = 0;
    m_haveTimestamp = false;
    m_lastMarker = true;
    m_probeSequence = -1;
    for (Slot& s : m_slots) {
        s.length = 0;
        s.sequence = -1;
    }
}

bool RtpH264Depacketizer::newer(int sequence, int than)
{
    const int diff = sequence - than;
    return (diff > 0 && diff <= 32767) || diff <= -32767;
}

void RtpH264Depacketizer::processRtpPacket(const uint8_t* packet, int length)
{
    RtpView v;
    if (!parseRtp(packet, length, v))
        return;
    // RTCP sharing the port (its packet types read as payload types 72 to 76) carries no video.
    if (v.payloadType >= 72 && v.payloadType <= 76)
        return;
    if (m_haveSsrc && v.ssrc != m_ssrc) {
        log_printf(3, "new video stream: SSRC %08x (was %08x)", v.ssrc, m_ssrc);
        newStream();
    }
    m_haveSsrc = true;
    m_ssrc = v.ssrc;
    const int expected = (m_lastSequence + 1) & 0xFFFF;
    if (m_lastSequence >= 0 && v.sequence != expected) {
        const int ahead = ((v.sequence - expected + 32768) & 0xFFFF) - 32768;
        if (ahead < -kSlots || ahead > kMaxDropout) {
            // Far from the stream: a stray packet, or the sender started again with other
            // sequence numbers. A second one right after it makes it a new stream.
            if (m_probeSequence >= 0 && v.sequence == ((m_probeSequence + 1) & 0xFFFF)) {
                log_printf(3, "new video stream at sequence %d (was %d)", m_probeSequence, m_lastSequence);
                const int probeLength = m_probeLength;
                newStream();
                if (probeLength > 0) {
                    processInTurn(m_probe.data(), probeLength);
                } else {
                    m_lastSequence = (v.sequence - 1) & 0xFFFF; // the first was too long to keep
                }
                processInTurn(packet, length);
                return;
            }
            m_probeSequence = v.sequence;
            m_probeLength = length <= kSlotBytes ? length : 0;
            if (m_probeLength > 0)
                std::memcpy(m_probe.data(), packet, size_t(length));
            return;
        }
        m_probeSequence = -1;
        if (length > kSlotBytes) {
            log_printf(3, "video packet of %d bytes out of turn, dropped", length);
        } else if (newer(v.sequence, m_lastSequence) && m_stored < kSlots) {
            Slot& s = m_slots[size_t(m_stored++)];
            std::memcpy(s.data.data(), packet, size_t(length));
            s.length = length;
            s.sequence = v.sequence;
        }
        takeFromStore();
        return;
    }
    m_probeSequence = -1;
    processInTurn(packet, length);
    takeFromStore();
}

void RtpH264Depacketizer::processInTurn(const uint8_t* packet, int length)
{
    RtpView v;
    if (!parseRtp(packet, length, v))
        return;
    m_lastSequence = v.sequence;
    const int rate = m_rate ? m_rate() : 0;
    if (rate > 0 && m_haveTimestamp) {
        const int f = 90000 / rate;
        const int32_t d = int32_t(v.timestamp - m_lastTimestamp);
        if (f > 0 && d > f)
            m_lostFrames += uint32_t((int64_t(d) + f / 2) / f - 1); // d may be close to 2^31
    }
    if (m_haveTimestamp && v.timestamp != m_lastTimestamp && !m_lastMarker) {
        m_fill = 0; // the rest of that picture was lost
        m_inFragment = false;
    }
    m_lastTimestamp = v.timestamp;
    m_haveTimestamp = true;
    m_lastMarker = v.marker;
    payload(v.payload, v.payloadLength, v.timestamp, v.marker);
}

void RtpH264Depacketizer::payload(const uint8_t* p, int n, uint32_t timestamp, bool marker)
{
    const int type = p[0] & 0x1F;
    if (type == 28) { // FU-A
        if (n < 3)
            return;
        const uint8_t h = p[1];
        if (h & 0x80) {
            m_nal[0] = uint8_t((h & 0x1F) | (p[0] & 0x60));
            m_fill = 1;
            m_inFragment = true;
        } else if (!m_inFragment) {
            return; // a middle or end without its start cannot make a decodable unit
        }
        const int part = n - 2;
        if (m_fill + part > kNalBytes) {
            log_printf(3, "video unit over %d bytes, dropped", kNalBytes);
            m_fill = 0;
            m_inFragment = false;
            return;
        }
        std::memcpy(m_nal.data() + m_fill, p + 2, size_t(part));
        m_fill += part;
        if (h & 0x40) {
            m_inFragment = false;
            handOn(timestamp, marker);
        }
        return;
    }
    if (type == 24) { // STAP-A: 16-bit size before each unit
        int at = 1;
        while (at + 2 <= n) {
            const int size = (p[at] << 8) | p[at + 1];
            at += 2;
            if (size == 0 || at + size > n)
                return;
            std::memcpy(m_nal.data(), p + at, size_t(size));
            m_fill = size;
            at += size;
            handOn(timestamp, marker && at + 2 > n);
        }
        return;
    }
    if (type == 0 || type > 23)
        return; // reserved, STAP-B, MTAP and FU-B are not sent in the modes we accept
    m_inFragment = false;
    std::memcpy(m_nal.data(), p, size_t(n));
    m_fill = n;
    handOn(timestamp, marker);
}

void RtpH264Depacketizer::handOn(uint32_t timestamp, bool last)
{
    if (m_fill > 0 && m_sink)
        m_sink(m_nal.data(), m_fill, timestamp, last);
    m_fill = 0;
}

void RtpH264Depacketizer::takeFromStore()
{
    while (m_stored > 0) {
        const int expected = (m_lastSequence + 1) & 0xFFFF;
        int take = -1;
        for (int i = 0; i < m_stored; ++i)
            if (m_slots[size_t(i)].sequence == expected) {
                take = i;
                break;
            }
        if (take < 0) {
            if (m_stored < kGiveUpAfter)
                return;
            // Give the gap up: the oldest stored packet in sequence order comes next.
            take = 0;
            for (int i = 1; i < m_stored; ++i)
                if (newer(m_slots[size_t(take)].sequence, m_slots[size_t(i)].sequence))
                    take = i;
        }
        // The taken packet moves to a spare buffer so that compaction can reuse its slot.
        Slot taken;
        std::swap(taken, m_slots[size_t(take)]);
        const int seq = taken.sequence;
        int kept = 0;
        for (int i = 0; i < m_stored; ++i) {
            if (i == take)
                continue;
            Slot& s = m_slots[size_t(i)];
            if (newer(s.sequence, seq)) {
                if (i != kept)
                    std::swap(m_slots[size_t(kept)], s);
                ++kept;
            }
        }
        for (int i = kept; i < kSlots; ++i) {
            m_slots[size_t(i)].sequence = -1;
            m_slots[size_t(i)].length = 0;
        }
        m_stored = kept;
        processInTurn(taken.data.data(), taken.length);
        // The vacated slot (the one without a buffer) gets the taken packet's buffer back.
        for (int i = kept; i < kSlots; ++i)
            if (m_slots[size_t(i)].data.empty()) {
                std::swap(m_slots[size_t(i)].data, taken.data);
                break;
            }
    }
}
