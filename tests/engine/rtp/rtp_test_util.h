#pragma once
// Helpers for the receiver tests: RTP datagrams built byte by byte, a receiver on a record with
// a clock the test moves, and a consumer that plays decoded blocks.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/initlive.h"
#include "engine/rtp/receiver.h"

namespace rtp_test
{

struct Extension {
    char id[2];
    std::vector<uint8_t> data; // whole words
    int words = -1; // -1: data.size() / 4
};

struct Packet {
    int pt = 22;
    int seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    bool marker = false;
    int csrc = 0;
    const Extension* ext = nullptr;
    int padding = 0; // bytes of padding added (last byte = count)
    std::vector<uint8_t> payload;
};

inline std::vector<uint8_t> build(const Packet& p)
{
    std::vector<uint8_t> d(12);
    d[0] = static_cast<uint8_t>(0x80 | (p.ext ? 0x10 : 0) | (p.padding ? 0x20 : 0) | (p.csrc & 15));
    d[1] = static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.pt & 0x7F));
    d[2] = static_cast<uint8_t>(p.seq >> 8);
    d[3] = static_cast<uint8_t>(p.seq);
    for (int i = 0; i < 4; ++i)
        d[4 + i] = static_cast<uint8_t>(p.ts >> (24 - 8 * i));
    std::memcpy(&d[8], &p.ssrc, 4);
    for (int i = 0; i < 4 * p.csrc; ++i)
        d.push_back(0);
    if (p.ext) {
        int words = p.ext->words >= 0 ? p.ext->words : static_cast<int>(p.ext->data.size() / 4);
        d.push_back(static_cast<uint8_t>(p.ext->id[0]));
        d.push_back(static_cast<uint8_t>(p.ext->id[1]));
        d.push_back(static_cast<uint8_t>(words >> 8));
        d.push_back(static_cast<uint8_t>(words));
        d.insert(d.end(), p.ext->data.begin(), p.ext->data.end());
    }
    if (p.pt == 14)
        d.insert(d.end(), 4, 0);
    d.insert(d.end(), p.payload.begin(), p.payload.end());
    if (p.padding) {
        d.insert(d.end(), p.padding - 1, 0);
        d.push_back(static_cast<uint8_t>(p.padding));
    }
    return d;
}

// L16 payload of payload type 22 (format byte for 48000 Hz) with every sample value v, except
// the last frame, which carries v + 1: a block is recognised by its last frame, a concealed
// (reversed) block by its first.
inline std::vector<uint8_t> l16_marked(int frames, int channels, int v)
{
    std::vector<uint8_t> p;
    p.push_back(static_cast<uint8_t>(0xC0 | 0x08 | (channels - 1)));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            int s = i == frames - 1 ? v + 1 : v;
            p.push_back(static_cast<uint8_t>(s >> 8));
            p.push_back(static_cast<uint8_t>(s));
        }
    return p;
}

struct ManualClock {
    uint64_t now = 1000000; // [us]
    static uint64_t read(void* c) { return static_cast<ManualClock*>(c)->now; }
};

struct ReceiverDeleter {
    void operator()(RtpReceiver* r) const { rtp_receiver_destroy(r); }
};
using ReceiverPtr = std::unique_ptr<RtpReceiver, ReceiverDeleter>;

struct Fixture {
    initlive rec;
    ManualClock clock;
    ReceiverPtr r;
    explicit Fixture(int connection_type = 32, uint32_t jitter = 100, int out_rate = 48000, int out_channels = 1)
    {
        initlive_defaults(rec);
        rec.connection_type = connection_type;
        rec.jitter = jitter;
        rec.output_rate = out_rate;
        rec.output_channels = out_channels;
        r.reset(rtp_receiver_create(&rec));
        rtp_receiver_set_clock(r.get(), ReceiverClock { &ManualClock::read, &clock });
    }
    int feed(const Packet& p)
    {
        std::vector<uint8_t> d = build(p);
        return rtp_receive_datagram(r.get(), d.data(), static_cast<int>(d.size()));
    }
    int feed(std::vector<uint8_t> d) { return rtp_receive_datagram(r.get(), d.data(), static_cast<int>(d.size())); }
    int count()
    {
        std::lock_guard<std::mutex> lock(r->packet_lock);
        return receiver_count_packets(r.get());
    }
    int pop(std::vector<uint8_t>* out = nullptr)
    {
        std::lock_guard<std::mutex> lock(r->packet_lock);
        std::vector<uint8_t> buf(kSlotBytes);
        int n = receiver_pop_packet(r.get(), buf.data());
        if (out && n > 0)
            out->assign(buf.begin(), buf.begin() + n);
        return n;
    }
};

} // namespace rtp_test
