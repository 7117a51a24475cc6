// The send side's cost: the input entry point per device block against the block's duration
// ("xRT" = block duration / cost, so the share of real time is 1 / xRT; meters, monitor ring
// and the frame hand-off included), and the whole send path per codec (conversion,
// encoding, packetising) beside the codec library called directly, one second of audio per
// iteration ("xRT" = times faster than real time). The output entry point is in bench_output,
// which has the engine's own receiver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include <fdk-aac/aacenc_lib.h>
#include <opus/opus.h>
#include <twolame.h>
extern "C" {
#include <spandsp.h>
}

#include "bench/common/bench_audio.h"
#include "bench/common/bench_main.h"
#include "bench/common/raw_aac.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/parts.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/tables.h"

namespace
{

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

void entry_args(benchmark::internal::Benchmark* b)
{
    for (int frames : { 32, 128, 480, 1024 })
        for (int channels : { 1, 2, 8 })
            b->Args({ frames, channels });
}
BENCHMARK(BM_AudioInput)->Apply(entry_args);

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

// The libraries themselves with the send path's settings, 16-bit input as they take it. G.722
// and G.711 run at their own rate (16 and 8 kHz): the libraries have no 48 kHz decimator, which
// the send path's figure includes.
void BM_RawEncoder(benchmark::State& st)
{
    const int codec = int(st.range(0)), channels = int(st.range(1));
    st.SetLabel(livelib_codec_preset(codec, kUnitType)->short_name);
    auto src = tone32(48000, channels);
    std::vector<int16_t> pcm(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        pcm[i] = int16_t(src[i] >> 16);
    std::vector<uint8_t> out(65536);
    switch (codec) {
    case CODEC_OPUS_AUDIO: {
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
        for (auto _ : st)
            for (int f = 0; f < 50; ++f)
                benchmark::DoNotOptimize(
                    opus_encode(enc, pcm.data() + f * 960 * channels, 960, out.data(), opus_int32(out.size())));
        opus_encoder_destroy(enc);
        break;
    }
    case CODEC_MP2: {
        twolame_options* o = twolame_init();
        twolame_set_num_channels(o, channels);
        twolame_set_in_samplerate(o, 48000);
        twolame_set_out_samplerate(o, 48000);
        twolame_set_bitrate(o, 192);
        twolame_set_mode(o, channels == 2 ? TWOLAME_STEREO : TWOLAME_MONO);
        twolame_init_params(o);
        for (auto _ : st)
            for (int f = 0; f < 41; ++f)
                benchmark::DoNotOptimize(twolame_encode_buffer_interleaved(
                    o, pcm.data() + size_t(f) * 1152 * channels, 1152, out.data(), int(out.size())));
        twolame_close(&o);
        break;
    }
    case CODEC_AAC_LC: {
        HANDLE_AACENCODER enc = nullptr;
        aacEncOpen(&enc, 0, channels);
        aacEncoder_SetParam(enc, AACENC_AOT, AOT_AAC_LC);
        aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 48000);
        aacEncoder_SetParam(enc, AACENC_CHANNELMODE, channels == 2 ? MODE_2 : MODE_1);
        aacEncoder_SetParam(enc, AACENC_CHANNELORDER, 1);
        aacEncoder_SetParam(enc, AACENC_BITRATE, 128000);
        aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_ADTS);
        aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr);
        for (auto _ : st)
            for (int f = 0; f < 46; ++f) {
                void* ip = pcm.data() + f * 1024 * channels;
                void* op = out.data();
                INT iid = IN_AUDIO_DATA, isz = 2048 * channels, iel = 2;
                INT oid = OUT_BITSTREAM_DATA, osz = INT(out.size()), oel = 1;
                AACENC_BufDesc in { 1, &ip, &iid, &isz, &iel }, o { 1, &op, &oid, &osz, &oel };
                AACENC_InArgs ia { 1024 * channels, 0 };
                AACENC_OutArgs oa {};
                benchmark::DoNotOptimize(aacEncEncode(enc, &in, &o, &ia, &oa));
            }
        aacEncClose(&enc);
        break;
    }
    case CODEC_G722: {
        g722_encode_state_t* enc = g722_encode_init(nullptr, 64000, 0);
        for (auto _ : st)
            for (int off = 0; off < 16000; off += 320)
                benchmark::DoNotOptimize(g722_encode(enc, out.data(), pcm.data() + off, 320));
        g722_encode_free(enc);
        break;
    }
    case CODEC_G711U:
        for (auto _ : st) {
            for (int i = 0; i < 8000; ++i)
                out[size_t(i)] = linear_to_ulaw(pcm[size_t(i)]);
            benchmark::DoNotOptimize(out.data());
        }
        break;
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

// ---- AAC-LC's send path beside the raw encoder, side by side in one run ---------------------

double thread_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Each iteration codes one second both ways, in alternating order, on the thread's CPU clock:
// ours from the 32-bit frames the sender thread takes (dithered conversion, encoder, packet),
// the raw encoder from the same samples already in 16 bits. "ratio" is the median of the rounds'
// ours / raw, "ours_us" and "raw_us" the mean per second of audio.
void BM_AacLcSendPathBesideRaw(benchmark::State& st)
{
    constexpr int kChannels = 2;
    initlive r {};
    initlive_defaults(r);
    r.codec = CODEC_AAC_LC;
    r.channels = kChannels;
    r.sample_rate = r.input_rate = 48000;
    r.bitrate = 128000;
    r.connection_type = CONN_RTP;
    r.send_callback = drop_packet;
    RtpSender* s = rtp_sender_create();
    HANDLE_AACENCODER enc = nullptr;
    if (rtp_sender_init_codec(s, &r) != 0 || r.samples_per_frame != 1024 || !(enc = rawAacLcEncoder(AOT_MP2_AAC_LC))) {
        st.SkipWithError("set-up refused");
        rtp_sender_destroy(s);
        return;
    }
    constexpr int kFrames = 46, kSamples = 1024 * kChannels; // about one second
    const auto src = tone32(1024 * kFrames, kChannels);
    // The raw encoder codes samples like those the path hands it, rounded with the path's dither:
    // the encoder's own work depends on them.
    std::vector<int16_t> pcm(src.size());
    uint32_t dither = 0x2545F491u;
    for (size_t i = 0; i < src.size(); ++i) {
        dither = dither * 1664525u + 1013904223u;
        const int64_t v = int64_t(src[i]) + int64_t((dither >> 8) % 256) * 512 + 0x8000;
        pcm[i] = int16_t(std::clamp<int64_t>(v >> 16, -32768, 32767));
    }
    std::vector<int32_t> block(kSamples);
    std::vector<uint8_t> out(8192);
    auto ours = [&] {
        for (int f = 0; f < kFrames; ++f) {
            std::copy(src.begin() + f * kSamples, src.begin() + (f + 1) * kSamples, block.begin());
            benchmark::DoNotOptimize(rtp_sender_encode_block(s, block.data()));
        }
    };
    auto raw = [&] {
        for (int f = 0; f < kFrames; ++f) {
            void* ip = pcm.data() + f * kSamples;
            void* op = out.data();
            INT iid = IN_AUDIO_DATA, isz = kSamples * 2, iel = 2;
            INT oid = OUT_BITSTREAM_DATA, osz = INT(out.size()), oel = 1;
            AACENC_BufDesc in { 1, &ip, &iid, &isz, &iel }, o { 1, &op, &oid, &osz, &oel };
            AACENC_InArgs ia { kSamples, 0 };
            AACENC_OutArgs oa {};
            benchmark::DoNotOptimize(aacEncEncode(enc, &in, &o, &ia, &oa));
        }
    };
    std::vector<double> ratios;
    double sum_ours = 0, sum_raw = 0;
    bool ours_first = true;
    for (auto _ : st) {
        double o = 0, w = 0;
        for (int side = 0; side < 2; ++side) {
            const bool run_ours = (side == 0) == ours_first;
            const double t0 = thread_seconds();
            if (run_ours)
                ours();
            else
                raw();
            (run_ours ? o : w) = thread_seconds() - t0;
        }
        ours_first = !ours_first;
        sum_ours += o;
        sum_raw += w;
        if (w > 0)
            ratios.push_back(o / w);
    }
    aacEncClose(&enc);
    rtp_sender_destroy(s);
    if (ratios.empty())
        return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double n = double(st.iterations());
    st.counters["ours_us"] = sum_ours / n * 1e6;
    st.counters["raw_us"] = sum_raw / n * 1e6;
    st.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_AacLcSendPathBesideRaw)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    pinToThisCore();
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
