// The output entry point per device block decoding real packets: a tone encoded by our own
// sender into RTP packets, fed to the engine's receiver as they fall due.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/common/bench_audio.h"
#include "bench/engine/rtp/sent_second.h"
#include "engine/initlive.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/rtp/receiver.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"

namespace
{

// Real packets for the output side: one second of the tone through our own sender.
// samples: what the packets carry, per channel.
std::vector<std::vector<uint8_t>> encode_second(int codec, int channels, int& samples)
{
    initlive r {};
    initlive_defaults(r);
    r.codec = codec;
    r.channels = r.input_channels = r.output_channels = channels;
    r.sample_rate = r.input_rate = r.output_rate = 48000;
    r.bitrate = codec == CODEC_AAC_LC ? 128000 : 64000;
    r.connection_type = CONN_RTP;
    benchrtp::SentSecond s = benchrtp::send_second(r);
    samples = s.samples;
    return std::move(s.packets);
}

uint64_t g_now_us = 0;
uint64_t bench_clock(void*)
{
    return g_now_us;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The output entry point decoding real packets that arrive on time, with the pull thread off
// so that the device thread decodes (the costlier mode; the pull thread's case is in the
// jitter-trace bench). The receiver runs on a clock of its own that follows the played audio,
// and only the entry point is timed. "xRT" = block duration / mean cost, "p99_share" = worst
// 1 % of blocks against the block duration.
void BM_AudioOutput(benchmark::State& st)
{
    const int frames = int(st.range(0)), channels = int(st.range(1)), codec = int(st.range(2));
    st.SetLabel(livelib_codec_preset(codec, kUnitType)->short_name);
    int samples;
    auto packets = encode_second(codec, channels, samples);
    if (packets.size() < 2) {
        st.SkipWithError("sender made no packets");
        return;
    }
    const uint16_t seq0 = uint16_t(packets[0][2] << 8 | packets[0][3]);
    const uint32_t ts0 = be32(&packets[0][4]), ts_step = be32(&packets[1][4]) - ts0;
    // The timestamp clock differs by payload (90 kHz for MPEG audio): pace by the audio instead.
    const double packet_us = 1e6 * samples / 48000.0 / double(packets.size());

    LiveLibHandle h;
    initlive rec {};
    initlive_defaults(rec);
    rec.codec = codec;
    rec.channels = rec.input_channels = rec.output_channels = channels;
    rec.sample_rate = rec.input_rate = rec.output_rate = 48000;
    rec.connection_type = CONN_RTP;
    rec.jitter = 40;
    rec.send_callback = drop_packet;
    livelib_start(&h);
    livelib_init_connection(&h, &rec);
    livelib_set_param(&h, PARAM_PULL_THREAD, 0);
    g_now_us = 1000000;
    rtp_receiver_set_clock(h.engine.load()->receiver, ReceiverClock { &bench_clock, nullptr });

    std::vector<int32_t> out(size_t(frames) * channels);
    std::vector<double> costs;
    costs.reserve(size_t(1) << 20);
    double played_us = 0, total = 0;
    uint64_t k = 0;
    std::vector<uint8_t> d;
    for (auto _ : st) {
        // Every packet due by now arrives before the block is asked for.
        for (; double(k) * packet_us <= played_us; ++k) {
            d = packets[k % packets.size()];
            const uint16_t seq = uint16_t(seq0 + k);
            const uint32_t ts = uint32_t(ts0 + k * ts_step);
            d[2] = uint8_t(seq >> 8);
            d[3] = uint8_t(seq);
            for (int b = 0; b < 4; ++b)
                d[4 + b] = uint8_t(ts >> (24 - 8 * b));
            livelib_receive_datagram(&h, d.data(), int(d.size()));
        }
        g_now_us = 1000000 + uint64_t(played_us);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(livelib_audio_output(&h, out.data(), frames));
        const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        st.SetIterationTime(cost);
        if (costs.size() < costs.capacity())
            costs.push_back(cost);
        total += cost;
        played_us += frames * 1e6 / 48000;
    }
    const double block = frames / 48000.0;
    if (total > 0)
        st.counters["xRT"] = block * double(st.iterations()) / total;
    if (!costs.empty()) {
        std::sort(costs.begin(), costs.end());
        st.counters["p99_share"] = costs[size_t(double(costs.size()) * 0.99)] / block;
    }
    st.counters["concealed"] = double(h.engine.load()->receiver->concealed_blocks.load());
    livelib_end(&h);
}

void output_args(benchmark::internal::Benchmark* b)
{
    for (int frames : { 32, 128, 480, 1024 }) {
        b->Args({ frames, 2, CODEC_OPUS_AUDIO });
        b->Args({ frames, 2, CODEC_AAC_LC });
        b->Args({ frames, 8, CODEC_L24 });
    }
}
BENCHMARK(BM_AudioOutput)->Apply(output_args)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
