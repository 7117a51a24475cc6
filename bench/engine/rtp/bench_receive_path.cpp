// The receive path per packet beside the bare decode of the same payload, in one run: each
// iteration plays one second of packets through the receiver (datagram in, jitter-buffer
// balance, decode, one block played) and decodes the same payloads with the library alone (the
// L24 unpack for linear audio), in alternating order. Both are measured in thread CPU time on
// one core (BRENVA_BENCH_CPU, else the core the program starts on). "ours_ns" and "bare_ns" are
// per packet over the whole run; "ratio" is the median of the rounds' ours / bare, which a
// round disturbed by another process on a busy machine does not move.
#include <benchmark/benchmark.h>

#include <fdk-aac/aacdecoder_lib.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <sched.h>
#include <vector>

#include "bench/common/bench_audio.h"
#include "bench/engine/rtp/sent_second.h"
#include "engine/initlive.h"
#include "engine/livelib.h"
#include "engine/rtp/receiver.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"

namespace
{

// One second of the tone through our own sender.
benchrtp::SentSecond encode_second(int codec, int channels, int ptime_ms)
{
    initlive r {};
    initlive_defaults(r);
    r.codec = codec;
    r.channels = r.input_channels = r.output_channels = channels;
    r.sample_rate = r.input_rate = r.output_rate = 48000;
    r.bitrate = codec == CODEC_OPUS_AUDIO ? 128000 : codec == CODEC_MP2 ? 192000 : 128000;
    r.ptime = ptime_ms;
    r.connection_type = CONN_RTP;
    return benchrtp::send_second(r);
}

int header_bytes(const std::vector<uint8_t>& d)
{
    int h = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10)
        h += 4 + 4 * ((d[h + 2] << 8) | d[h + 3]);
    // Payload type 14 has the MPEG audio header in front.
    if ((d[1] & 0x7F) == 14)
        h += 4;
    return h;
}

uint64_t g_now = 0;
uint64_t clock_now(void*)
{
    return g_now;
}

int64_t thread_ns()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The engine's receiver fed on time, its output side playing a block per packet.
struct Ours {
    initlive rec {};
    RtpReceiver* r = nullptr;
    std::vector<std::vector<uint8_t>> packets;
    uint64_t packet_us;
    uint16_t seq = 0;
    uint32_t ts = 0, ts_step = 0;
    size_t k = 0;
    std::deque<DecodedBlock*> holding;

    Ours(const benchrtp::SentSecond& s, int channels)
        : packets(s.packets)
        , packet_us(uint64_t(s.samples) * 1000000 / 48000 / s.packets.size())
    {
        initlive_defaults(rec);
        rec.output_channels = channels;
        rec.output_rate = 48000;
        rec.jitter = 40;
        r = rtp_receiver_create(&rec);
        rtp_receiver_set_clock(r, ReceiverClock { &clock_now, nullptr });
        seq = uint16_t(packets[0][2] << 8 | packets[0][3]);
        ts = be32(&packets[0][4]);
        ts_step = be32(&packets[1][4]) - ts;
        g_now = 1000000;
    }
    ~Ours() { rtp_receiver_destroy(r); }
    static uint32_t be32(const uint8_t* p)
    {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    void step()
    {
        std::vector<uint8_t>& d = packets[k++ % packets.size()];
        d[2] = uint8_t(seq >> 8);
        d[3] = uint8_t(seq);
        for (int b = 0; b < 4; ++b)
            d[4 + b] = uint8_t(ts >> (24 - 8 * b));
        ++seq;
        ts += ts_step;
        g_now += packet_us;
        rtp_receive_datagram(r, d.data(), int(d.size()));
        DecodedBlock* list[kPoolEntries];
        const int n = jitter_buffer_balance(r, list);
        holding.insert(holding.end(), list, list + n);
        if (!holding.empty()) {
            set_block_in_use(holding.front(), 0);
            holding.pop_front();
        }
    }
};

// The library alone on the same payloads.
struct Bare {
    virtual ~Bare() = default;
    virtual void decode(const uint8_t* p, int n) = 0;
};

struct BareL24 final : Bare {
    int channels;
    std::vector<int32_t> out = std::vector<int32_t>(kPoolSamples);
    explicit BareL24(int ch)
        : channels(ch)
    {
    }
    void decode(const uint8_t* p, int n) override
    {
        ++p, --n; // the format byte
        const int samples = n / 3 / channels * channels;
        for (int i = 0; i < samples; ++i) {
            const uint8_t* s = p + 3 * i;
            out[size_t(i)] = int32_t((uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8));
        }
        benchmark::DoNotOptimize(out.data());
    }
};

struct BareOpus final : Bare {
    OpusDecoder* d;
    std::vector<int16_t> out = std::vector<int16_t>(5760 * 2);
    explicit BareOpus(int ch)
    {
        int err = 0;
        d = opus_decoder_create(48000, ch, &err);
    }
    ~BareOpus() override { opus_decoder_destroy(d); }
    void decode(const uint8_t* p, int n) override
    {
        // Payload type 21 carries the bit rate in front.
        benchmark::DoNotOptimize(opus_decode(d, p + 1, n - 1, out.data(), 5760, 0));
    }
};

struct BareAac final : Bare {
    HANDLE_AACDECODER d;
    std::vector<int16_t> out = std::vector<int16_t>(2048 * 8);
    explicit BareAac(TRANSPORT_TYPE t)
        : d(aacDecoder_Open(t, 1))
    {
    }
    ~BareAac() override { aacDecoder_Close(d); }
    void decode(const uint8_t* p, int n) override
    {
        UCHAR* in = const_cast<UCHAR*>(p);
        UINT size = UINT(n), valid = size;
        aacDecoder_Fill(d, &in, &size, &valid);
        benchmark::DoNotOptimize(aacDecoder_DecodeFrame(d, out.data(), INT(out.size()), 0));
    }
};

void BM_ReceivePath(benchmark::State& st)
{
    const int codec = int(st.range(0)), channels = int(st.range(1)), ptime = int(st.range(2));
    st.SetLabel(livelib_codec_preset(codec, kUnitType)->short_name);
    const benchrtp::SentSecond s = encode_second(codec, channels, ptime);
    if (s.packets.size() < 2) {
        st.SkipWithError("sender made no packets");
        return;
    }
    std::unique_ptr<Bare> bare;
    if (codec == CODEC_L24)
        bare = std::make_unique<BareL24>(channels);
    else if (codec == CODEC_OPUS_AUDIO)
        bare = std::make_unique<BareOpus>(channels);
    else if (codec == CODEC_AAC_LC)
        bare = std::make_unique<BareAac>(TT_MP4_ADTS);
    else
        bare = std::make_unique<BareAac>(TT_MP4_LOAS);
    Ours ours(s, channels);
    // The buffer fills and settles first; the bare decoder sees the stream once as well.
    for (size_t i = 0; i < 2 * s.packets.size(); ++i)
        ours.step();
    for (const auto& d : s.packets)
        bare->decode(d.data() + header_bytes(d), int(d.size()) - header_bytes(d));
    const int64_t concealed_before = ours.r->concealed_blocks.load();

    int64_t ours_ns = 0, bare_ns = 0, packets = 0;
    std::vector<double> ratios;
    bool ours_first = true;
    for (auto _ : st) {
        int64_t round[2] = {};
        for (int half = 0; half < 2; ++half) {
            const int64_t t0 = thread_ns();
            if (ours_first == (half == 0)) {
                for (size_t i = 0; i < s.packets.size(); ++i)
                    ours.step();
                round[0] = thread_ns() - t0;
            } else {
                for (const auto& d : s.packets)
                    bare->decode(d.data() + header_bytes(d), int(d.size()) - header_bytes(d));
                round[1] = thread_ns() - t0;
            }
        }
        ours_ns += round[0];
        bare_ns += round[1];
        if (round[1] > 0)
            ratios.push_back(double(round[0]) / double(round[1]));
        packets += int64_t(s.packets.size());
        ours_first = !ours_first;
    }
    std::sort(ratios.begin(), ratios.end());
    st.counters["ours_ns"] = double(ours_ns) / double(packets);
    st.counters["bare_ns"] = double(bare_ns) / double(packets);
    st.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    st.counters["concealed"] = double(ours.r->concealed_blocks.load() - concealed_before);
}

BENCHMARK(BM_ReceivePath)
    ->ArgNames({ "codec", "ch", "ptime" })
    ->Args({ CODEC_L24, 2, 0 })
    ->Args({ CODEC_OPUS_AUDIO, 2, 5 })
    ->Args({ CODEC_OPUS_AUDIO, 2, 20 })
    ->Args({ CODEC_AAC_LC, 2, 0 })
    ->Args({ CODEC_AAC_ELD, 2, 0 })
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// One core for the whole run, so that both sides see the same caches and clock.
void pin()
{
    int cpu = sched_getcpu();
    if (const char* e = std::getenv("BRENVA_BENCH_CPU"))
        cpu = std::atoi(e);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (cpu >= 0 && sched_setaffinity(0, sizeof set, &set) == 0)
        std::printf("pinned to core %d\n", cpu);
}

} // namespace

int main(int argc, char** argv)
{
    pin();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
