#pragma once
// Puts RTP packets carrying H.264 back into sequence and rebuilds whole NAL units from single
// units, STAP-A aggregates and FU-A fragments. No toolkit, no thread, no allocation per packet:
// the receiver's socket thread owns one and feeds it every datagram of the accepted peer.
//
// Every length taken from a packet is bounded: the RTP header is read with its CSRC list,
// extension and padding, and a packet or unit that claims more than it holds is dropped.
//
// A sender that starts again is followed: a new SSRC, or two packets in a row far from the
// sequence (more than kSlots behind it or kMaxDropout ahead), begin a new stream.

#include <cstdint>
#include <functional>
#include <vector>

class RtpH264Depacketizer
{
public:
    static constexpr int kSlots = 128; // reorder store
    static constexpr int kSlotBytes = 2048; // largest packet the store keeps
    static constexpr int kNalBytes = 262144; // largest unit rebuilt
    static constexpr int kGiveUpAfter = 11; // stored packets that end the wait for a missing one
    static constexpr int kMaxDropout = 3000; // packets ahead that are no gap but another stream

    // unit: header byte first, no start code; timestamp: the packet's 90 kHz RTP timestamp;
    // last: the unit ends its picture (the marker bit of the packet that completed it).
    using NalSink = std::function<void(const uint8_t* unit, int length, uint32_t timestamp, bool last)>;
    // Frames per second of the stream, 0 while unknown.
    using FrameRate = std::function<int()>;

    RtpH264Depacketizer(NalSink sink, FrameRate rate);

    // One received datagram.
    void processRtpPacket(const uint8_t* packet, int length);
    // Forgets the sequence, the SSRC, the store, the partial unit and the lost-frame count.
    void reset();
    // Forgets the sequence, the store and the partial unit: the next packet starts a stream.
    void newStream();

    uint32_t lostFrames() const { return m_lostFrames; }
    int storedCount() const { return m_stored; }

private:
    struct Slot {
        std::vector<uint8_t> data;
        int length = 0;
        int sequence = -1;
    };

    void processInTurn(const uint8_t* packet, int length);
    void takeFromStore();
    void payload(const uint8_t* p, int n, uint32_t timestamp, bool marker);
    void handOn(uint32_t timestamp, bool last);
    static bool newer(int sequence, int than);

    NalSink m_sink;
    FrameRate m_rate;
    std::vector<Slot> m_slots;
    std::vector<uint8_t> m_nal;
    int m_fill = 0;
    bool m_inFragment = false; // a FU-A start was seen and its end not yet
    int m_stored = 0;
    int m_lastSequence = -1;
    uint32_t m_lastTimestamp = 0;
    bool m_lastMarker = true;
    bool m_haveTimestamp = false;
    uint32_t m_lostFrames = 0;
    bool m_haveSsrc = false;
    uint32_t m_ssrc = 0;
    // A packet far from the sequence, kept until the next one tells whether a stream begins.
    std::vector<uint8_t> m_probe;
    int m_probeSequence = -1;
    int m_probeLength = 0;
};
