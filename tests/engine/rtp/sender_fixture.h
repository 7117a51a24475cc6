/*
 * Runs a sender on generated sine blocks and takes the datagrams it emits apart again. A record
 * from make_record carries collect as its send callback, so whatever the sender emits lands in one
 * process-wide list guarded by packets_lock. SenderFixture empties that list when constructed, so
 * two fixtures alive together would mix their packets. Call init before send, which takes the
 * block size from the same record.
 */
#pragma once
// A sender with a record and a send callback that collects every datagram.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/initlive.h"
#include "engine/rtp/rtp_sender.h"

namespace rtp_test
{

inline std::mutex& packets_lock()
{
    static std::mutex m;
    return m;
}
inline std::vector<std::vector<uint8_t>>& packets()
{
    static std::vector<std::vector<uint8_t>> p;
    return p;
}
inline void collect(const uint8_t* data, int length)
{
    std::lock_guard<std::mutex> g(packets_lock());
    packets().emplace_back(data, data + length);
}
inline size_t packet_count()
{
    std::lock_guard<std::mutex> g(packets_lock());
    return packets().size();
}

// ext and payload point into the vector given to parse, so that vector must outlive the Packet.
struct Packet {
    bool extension;
    bool marker;
    int type;
    uint16_t sequence;
    uint32_t timestamp;
    uint8_t ssrc[4];
    int ext_id; // two letters or number; -1 none
    int ext_words;
    const uint8_t* ext; // extension data
    const uint8_t* payload;
    int payload_length;
};

inline Packet parse(const std::vector<uint8_t>& p)
{
    Packet r {};
    r.extension = p[0] & 0x10;
    r.marker = p[1] & 0x80;
    r.type = p[1] & 0x7F;
    r.sequence = uint16_t(p[2] << 8 | p[3]);
    r.timestamp = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    std::memcpy(r.ssrc, &p[8], 4);
    size_t at = 12;
    r.ext_id = -1;
    if (r.extension) {
        r.ext_id = p[12] << 8 | p[13];
        r.ext_words = p[14] << 8 | p[15];
        r.ext = &p[16];
        // The length field counts 32-bit words after the 4-byte extension header: 2 words put the
        // payload at 16 + 8 = 24.
        at = 16 + 4 * size_t(r.ext_words);
    }
    r.payload = p.data() + at;
    r.payload_length = int(p.size() - at);
    return r;
}

inline initlive make_record(int codec, int channels, int rate, int type = 32)
{
    initlive r {};
    initlive_defaults(r);
    r.station = nullptr;
    r.codec = codec;
    r.channels = channels;
    r.sample_rate = rate;
    r.input_rate = rate;
    r.output_rate = rate;
    r.bitrate = 64000;
    r.connection_type = type;
    r.frames_per_packet = 1;
    r.ptime = 0;
    r.comp_mode = 0;
    r.lf_value = 0;
    r.password = "";
    r.send_callback = collect;
    return r;
}

struct SenderFixture {
    RtpSender* s = rtp_sender_create();
    std::vector<int32_t> block;
    SenderFixture()
    {
        std::lock_guard<std::mutex> g(packets_lock());
        packets().clear();
    }
    ~SenderFixture() { rtp_sender_destroy(s); }
    int init(initlive& r)
    {
        int rc = rtp_sender_init_codec(s, &r);
        // A record left with zero frames or channels still gets a block of one sample.
        block.assign(size_t(r.samples_per_frame > 0 ? r.samples_per_frame : 1) * (r.channels > 0 ? r.channels : 1), 0);
        return rc;
    }
    // Sends frames of a sine (peak 0.25) and returns the packets collected so far.
    std::vector<std::vector<uint8_t>> send(const initlive& r, int frames, double freq = 1000)
    {
        const int spf = r.samples_per_frame;
        const int ch = r.channels;
        for (int f = 0; f < frames; ++f) {
            block.assign(size_t(spf) * ch, 0);
            // The phase runs on from block to block within one call, but starts at zero again with
            // the next call. At 48000 Hz input, 1000 Hz repeats every 48 frames.
            for (int i = 0; i < spf; ++i)
                for (int c = 0; c < ch; ++c)
                    block[size_t(i) * ch + c] = int32_t(std::lround(0.25 * 2147483647.0
                        * std::sin(2 * 3.14159265358979 * freq * (double(f) * spf + i) / r.input_rate)));
            rtp_sender_encode_block(s, block.data());
        }
        // Returns a copy, including packets from earlier calls on this fixture; later sends don't
        // disturb it.
        std::lock_guard<std::mutex> g(packets_lock());
        return packets();
    }
};

} // namespace rtp_test
