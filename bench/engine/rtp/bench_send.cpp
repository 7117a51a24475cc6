// The send side's cost: the audio entry points per device block against the block's duration
// ("xRT" = block duration / cost, so the share of real time is 1 / xRT; meters, monitor ring
// and the frame hand-off included), and the whole send path per codec (conversion,
// encoding, packetising) beside the raw encoder of the same codec, one second of audio per
// iteration ("xRT" = times faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/parts.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"

namespace
{

void drop_packet(const uint8_t*, int)
{
}

std::vector<int32_t> tone32(int frames, int channels)
{
    std::vector<int32_t> v(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c]
                = int32_t((0.4 * std::sin(i * 0.131 * (c + 1)) + 0.1 * std::sin(i * 1.7)) * 2147483647.0);
    return v;
}

// One connection with a codec encoded in place (ZIVE), so the input entry point's cost includes
// the encoder of every completed frame, and a second for the threaded codecs (queued frames).
struct Engine {
    LiveLibHandle h;
    initlive rec {};
    Engine(int codec, int channels)
    {
        initlive_defaults(rec);
        rec.codec = codec;
        rec.channels = channels;
        rec.input_channels = channels;
        rec.output_channels = channels;
        rec.sample_rate = 48000;
        rec.input_rate = rec.output_rate = 48000;
        rec.meter_release = 300;
        rec.send_callback = drop_packet;
        livelib_start(&h);
        livelib_init_connection(&h, &rec);
    }
    ~Engine() { livelib_end(&h); }
};

void block_share(benchmark::State& st, int frames)
{
    st.counters["xRT"] = benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AudioInput(benchmark::State& st)
{
    const int frames = int(st.range(0)), channels = int(st.range(1));
    Engine e(channels <= 2 ? CODEC_ZIVE : CODEC_L16, channels);
    auto in = tone32(frames, channels);
    auto block = in;
    for (auto _ : st) {
        block = in;
        benchmark::DoNotOptimize(livelib_audio_input(&e.h, block.data(), frames, 1));
    }
    block_share(st, frames);
}

void BM_AudioOutput(benchmark::State& st)
{
    const int frames = int(st.range(0)), channels = int(st.range(1));
    Engine e(CODEC_L16, channels);
    auto in = tone32(frames, channels);
    std::vector<int32_t> out(in.size());
    livelib_play_dtmf(&e.h, 5, 60000);
    for (auto _ : st) {
        livelib_audio_input(&e.h, in.data(), frames, 0);
        benchmark::DoNotOptimize(livelib_audio_output(&e.h, out.data(), frames));
    }
    block_share(st, frames);
}

void entry_args(benchmark::internal::Benchmark* b)
{
    for (int frames : { 32, 128, 480, 1024 })
        for (int channels : { 1, 2, 8 })
            b->Args({ frames, channels });
}
BENCHMARK(BM_AudioInput)->Apply(entry_args);
BENCHMARK(BM_AudioOutput)->Apply(entry_args);

// ---- whole send path per codec beside the raw encoder ---------------------------------------

void real_time(benchmark::State& st)
{
    st.counters["xRT"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_SendPath(benchmark::State& st)
{
    const int codec = int(st.range(0)), channels = int(st.range(1));
    initlive r {};
    initlive_defaults(r);
    r.codec = codec;
    r.channels = channels;
    r.sample_rate = 48000;
    r.input_rate = 48000;
    r.bitrate = codec == CODEC_MP2 ? 192000 : codec == CODEC_AAC_LC ? 128000 : 64000;
    r.connection_type = CONN_RTP;
    r.send_callback = drop_packet;
    RtpSender* s = rtp_sender_create();
    if (rtp_sender_init_codec(s, &r) != 0) {
        st.SkipWithError("set-up refused");
        rtp_sender_destroy(s);
        return;
    }
    const int spf = r.samples_per_frame;
    const int per_second = 48000 / spf;
    auto src = tone32(spf * per_second, channels);
    std::vector<int32_t> block(size_t(spf) * channels);
    st.SetLabel(livelib_codec_preset(codec, kUnitType)->short_name);
    for (auto _ : st)
        for (int f = 0; f < per_second; ++f) {
            std::copy(
                src.begin() + size_t(f) * spf * channels, src.begin() + size_t(f + 1) * spf * channels, block.begin());
            benchmark::DoNotOptimize(rtp_sender_encode_block(s, block.data()));
        }
    real_time(st);
    rtp_sender_destroy(s);
}

void BM_RawEncoder(benchmark::State& st)
{
    const int codec = int(st.range(0)), channels = int(st.range(1));
    st.SetLabel(livelib_codec_preset(codec, kUnitType)->short_name);
    auto src = tone32(48000, channels);
    std::vector<int16_t> pcm(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        pcm[i] = int16_t(src[i] >> 16);
    std::vector<uint8_t> out(65536);
    std::vector<int32_t> work(src.size());
    switch (codec) {
    case CODEC_OPUS_AUDIO: {
        OpusEncoderFront enc;
        enc.create(48000, 64000, channels, 2);
        for (auto _ : st)
            for (int f = 0; f < 50; ++f) {
                std::copy(src.begin() + f * 960 * channels, src.begin() + (f + 1) * 960 * channels, work.begin());
                benchmark::DoNotOptimize(enc.encode(work.data(), 960, channels));
            }
        break;
    }
    case CODEC_MP2: {
        Mp2Encoder enc;
        enc.init(1, 9, channels == 2 ? 1 : 3);
        std::vector<int16_t> l(1152), rr(1152);
        for (auto _ : st)
            for (int f = 0; f < 41; ++f) {
                for (int i = 0; i < 1152; ++i) {
                    l[i] = pcm[size_t(f * 1152 + i) * channels];
                    rr[i] = pcm[size_t(f * 1152 + i) * channels + channels - 1];
                }
                benchmark::DoNotOptimize(enc.encode_frame(l.data(), rr.data(), out.data(), int(out.size())));
            }
        break;
    }
    case CODEC_AAC_LC: {
        AacEncoder enc;
        enc.open(48000, kAacLc, channels, 128000, 0, kAacAdts);
        for (auto _ : st)
            for (int f = 0; f < 46; ++f)
                benchmark::DoNotOptimize(
                    enc.encode(pcm.data() + f * 1024 * channels, 1024 * channels, out.data(), int(out.size())));
        break;
    }
    case CODEC_G722: {
        DecimatorState* d = g722_encoder_new();
        for (auto _ : st) {
            work = src;
            benchmark::DoNotOptimize(g722_encode(work.data(), 48000, d));
        }
        fir_state_free(d);
        break;
    }
    case CODEC_G711U: {
        DecimatorState* d = g711_encoder_new();
        for (auto _ : st) {
            work = src;
            benchmark::DoNotOptimize(g711_encode(1, work.data(), 48000, d));
        }
        fir_state_free(d);
        break;
    }
    default:
        break;
    }
    real_time(st);
}

void codec_args(benchmark::internal::Benchmark* b)
{
    b->Args({ CODEC_OPUS_AUDIO, 2 })
        ->Args({ CODEC_MP2, 2 })
        ->Args({ CODEC_AAC_LC, 2 })
        ->Args({ CODEC_G722, 1 })
        ->Args({ CODEC_G711U, 1 })
        ->Args({ CODEC_L24, 2 })
        ->Args({ CODEC_ZIVE, 2 });
}
BENCHMARK(BM_SendPath)->Apply(codec_args)->Unit(benchmark::kMillisecond);
// L24 and ZIVE have no outside library to compare with.
BENCHMARK(BM_RawEncoder)
    ->Args({ CODEC_OPUS_AUDIO, 2 })
    ->Args({ CODEC_MP2, 2 })
    ->Args({ CODEC_AAC_LC, 2 })
    ->Args({ CODEC_G722, 1 })
    ->Args({ CODEC_G711U, 1 })
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
