#pragma once
// Real packets for the receive-side benchmarks: one second of the benchmark tone through our own
// RTP sender, whole datagrams as the sender hands them on.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/common/bench_audio.h"
#include "engine/initlive.h"
#include "engine/rtp/rtp_sender.h"

namespace benchrtp
{

struct SentSecond {
    std::vector<std::vector<uint8_t>> packets;
    int samples = 0; // [frames per channel] they carry
};

inline std::vector<std::vector<uint8_t>>& sent_packets()
{
    static std::vector<std::vector<uint8_t>> sent;
    return sent;
}

inline void keep_packet(const uint8_t* data, int length)
{
    sent_packets().emplace_back(data, data + length);
}

// r: the station the sender is set up with (codec, channels, rates, bit rate, packet time).
inline SentSecond send_second(initlive r)
{
    SentSecond s;
    r.send_callback = keep_packet;
    sent_packets().clear();
    RtpSender* sender = rtp_sender_create();
    if (rtp_sender_init_codec(sender, &r) == 0) {
        const int spf = r.samples_per_frame, channels = r.channels;
        auto src = tone32(48000 + spf, channels);
        std::vector<int32_t> block(size_t(spf) * channels);
        for (int f = 0; (f + 1) * spf <= 48000; ++f) {
            std::copy(
                src.begin() + size_t(f) * spf * channels, src.begin() + size_t(f + 1) * spf * channels, block.begin());
            rtp_sender_encode_block(sender, block.data());
            s.samples += spf;
        }
    }
    rtp_sender_destroy(sender);
    s.packets = std::move(sent_packets());
    sent_packets().clear();
    return s;
}

} // namespace benchrtp
