// Fuzz entry: datagrams from the network into the receiver, with the output side pulling
// decoded blocks in between. The first byte sets the connection type, output rate and channels,
// the SSRC filter and a SIP description; then a list of operations follows:
//   0 len16 bytes...  a datagram          1  the output pulls and plays
//   2 word32          a jitter word       3 ms16  the clock moves on
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/initlive.h"
#include "engine/rtp/receiver.h"

namespace
{

uint64_t g_now = 1000000;
uint64_t fuzz_clock(void*)
{
    return g_now;
}

struct World {
    initlive rec;
    RtpReceiver* r = nullptr;
    World()
    {
        initlive_defaults(rec);
        r = rtp_receiver_create(&rec);
        rtp_receiver_set_clock(r, ReceiverClock { &fuzz_clock, nullptr });
    }
};

const char* const kNames[]
    = { "L16", "L24", "ZIVE", "ZIVE24", "ULCCS", "G722", "PCMA", "PCMU", "MPA", "OPUS", "mpeg4-generic", "x" };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World w;
    if (!w.r || size < 4)
        return 0;
    static const int types[4] = { 32, 34, 43, 0 };
    static const int channels[4] = { 1, 2, 6, 8 };
    static const int rates[4] = { 48000, 44100, 8000, 192000 };
    const uint8_t cfg = data[0];
    w.rec.connection_type = types[cfg & 3];
    w.rec.output_channels = channels[(cfg >> 2) & 3];
    w.rec.output_rate = rates[(cfg >> 4) & 3];
    w.rec.jitter = 40;
    w.rec.peer_ssrc = 0;
    w.r->connection_type = w.rec.connection_type;
    w.r->out_channels = w.rec.output_channels;
    w.r->out_rate = w.rec.output_rate;
    receiver_restart(w.r);
    rtp_receiver_set_param(w.r, PARAM_SSRC_FILTER, cfg >> 6 == 1);
    PayloadRecord pr;
    if (cfg >> 7) {
        pr.payload_type = data[1] & 1 ? -2 : 96 + (data[1] & 31);
        pr.clock_rate = data[2] * 400;
        pr.channels = data[3] & 15;
        std::strcpy(pr.name, kNames[(data[1] >> 1) % 12]);
        std::strcpy(pr.constant_duration, data[1] & 64 ? "1024" : "480");
        std::strcpy(pr.config, data[1] & 128 ? "1190" : "F8EC");
        std::snprintf(pr.bitrate, sizeof pr.bitrate, "%d", data[2] * 1000);
    }
    rtp_receiver_set_payload(w.r, &pr);

    std::vector<uint8_t> datagram;
    DecodedBlock* list[kPoolEntries];
    size_t pos = 4;
    int ops = 0;
    while (pos < size && ops++ < 4000) {
        const uint8_t op = data[pos++] & 3;
        if (op == 0) {
            if (pos + 2 > size)
                break;
            size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            len = std::min(len, size - pos);
            // The datagram in a buffer of its own size, so that a read past it is seen.
            datagram.assign(data + pos, data + pos + len);
            pos += len;
            int res = rtp_receive_datagram(w.r, datagram.data(), static_cast<int>(datagram.size()));
            if (res < -1 || res > 5)
                std::abort();
        } else if (op == 1) {
            int n = jitter_buffer_balance(w.r, list);
            if (n < 0 || n > kPoolEntries)
                std::abort();
            for (int i = 0; i < n; ++i) {
                if (list[i]->frames < 0 || list[i]->frames * w.rec.output_channels > kPoolSamples)
                    std::abort();
                set_block_in_use(list[i], 0);
            }
        } else if (op == 2) {
            if (pos + 4 > size)
                break;
            uint32_t word;
            std::memcpy(&word, data + pos, 4);
            pos += 4;
            rtp_receiver_set_param(w.r, PARAM_JITTER, static_cast<int>(word));
        } else {
            if (pos + 2 > size)
                break;
            g_now += ((size_t(data[pos]) << 8) | data[pos + 1]) * 1000;
            pos += 2;
        }
    }
    ReceiverStatistics st;
    rtp_receiver_statistics(w.r, &st);
    return 0;
}
