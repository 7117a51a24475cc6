// G.722 beside bare spandsp in one run: the decoder (octets to the engine's 32-bit samples)
// and the 48 kHz send front end (decimation and encoding) against spandsp coding the same
// second of audio at 16 kHz. Pinned to the core the program starts on; each iteration runs one
// round of each, in alternating order, timed on the thread's CPU clock. "ratio" is the median
// of the rounds' ours / spandsp, "ours_us" and "spandsp_us" the mean per second of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "bench/common/bench_audio.h"
#include "bench/common/bench_main.h"
#include "engine/codecs/g722.h"

namespace
{

double thread_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double timed(const std::function<void()>& f)
{
    const double t0 = thread_seconds();
    f();
    return thread_seconds() - t0;
}

void side_by_side(benchmark::State& st, const std::function<void()>& ours, const std::function<void()>& lib)
{
    std::vector<double> ratios;
    double sum_ours = 0, sum_lib = 0;
    bool ours_first = true;
    for (auto _ : st) {
        double o, l;
        if (ours_first) {
            o = timed(ours);
            l = timed(lib);
        } else {
            l = timed(lib);
            o = timed(ours);
        }
        ours_first = !ours_first;
        sum_ours += o;
        sum_lib += l;
        if (l > 0)
            ratios.push_back(o / l);
    }
    if (ratios.empty())
        return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double n = static_cast<double>(st.iterations());
    st.counters["ours_us"] = sum_ours / n * 1e6;
    st.counters["spandsp_us"] = sum_lib / n * 1e6;
    st.counters["ratio"] = ratios[ratios.size() / 2];
}

std::vector<int16_t> to16(const std::vector<int32_t>& v)
{
    std::vector<int16_t> o(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        o[i] = static_cast<int16_t>(v[i] >> 16);
    return o;
}

// One second of octets from a real signal.
std::vector<uint8_t> stream()
{
    const auto src = to16(tone32(16000, 1));
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> oct(8000);
    g722_encode(e, oct.data(), src.data(), 16000);
    g722_encode_free(e);
    return oct;
}

// 20 ms packets of 160 octets, as the receiver hands them over.
void G722Decode(benchmark::State& st)
{
    const auto oct = stream();
    G722Decoder* ours = g722_decoder_new();
    g722_decode_state_t* lib = g722_decode_init(nullptr, 64000, 0);
    std::vector<int32_t> out32(16000);
    std::vector<int16_t> out16(16000);
    side_by_side(
        st,
        [&] {
            for (int off = 0; off < 8000; off += 160)
                g722_decode(ours, out32.data() + 2 * off, 320, oct.data() + off, 160);
            benchmark::DoNotOptimize(out32.data());
        },
        [&] {
            for (int off = 0; off < 8000; off += 160)
                g722_decode(lib, out16.data() + 2 * off, oct.data() + off, 160);
            benchmark::DoNotOptimize(out16.data());
        });
    g722_decoder_free(ours);
    g722_decode_free(lib);
}

// 20 ms frames: 960 samples at 48 kHz in place for ours, the same audio as 320 samples at
// 16 kHz for spandsp.
void G722SendPath48k(benchmark::State& st)
{
    const auto src48 = tone32(48000, 1);
    std::vector<int16_t> src16(16000);
    for (int i = 0; i < 16000; ++i)
        src16[i] = static_cast<int16_t>(src48[3 * i] >> 16);
    DecimatorState* ours = g722_encoder_new();
    g722_encode_state_t* lib = g722_encode_init(nullptr, 64000, 0);
    std::vector<int32_t> frame(960);
    std::vector<uint8_t> out(8000);
    side_by_side(
        st,
        [&] {
            for (int off = 0; off < 48000; off += 960) {
                std::memcpy(frame.data(), src48.data() + off, 960 * 4);
                benchmark::DoNotOptimize(g722_encode(frame.data(), 960, ours));
            }
        },
        [&] {
            for (int off = 0; off < 16000; off += 320)
                g722_encode(lib, out.data() + off / 2, src16.data() + off, 320);
            benchmark::DoNotOptimize(out.data());
        });
    fir_state_free(ours);
    g722_encode_free(lib);
}

} // namespace

BENCHMARK(G722Decode)->Iterations(400)->Repetitions(3);
BENCHMARK(G722SendPath48k)->Iterations(400)->Repetitions(3);

int main(int argc, char** argv)
{
    pinToThisCore();
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
