// The engine's sample-rate converter against libsoxr on the same 10 ms blocks: 2 and 8
// channels, from 48 and 96 kHz capture. Compare items_per_second (input frames) of BM_Engine and
// BM_Soxr with the same case number.
#include "engine/codecs/resampler.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

struct Case {
    int in, out, channels;
};
const Case kCases[] = { { 48000, 44100, 2 }, { 48000, 44100, 8 }, { 96000, 48000, 2 }, { 96000, 48000, 8 } };

std::vector<int32_t> input(const Case& c)
{
    int frames = c.in / 100;
    std::vector<int32_t> v(size_t(frames) * c.channels);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            v[size_t(i) * c.channels + ch] = int32_t(1e9 * std::sin(2 * M_PI * 997.0 * i / c.in + ch));
    return v;
}

void BM_Soxr(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    auto x = input(c);
    std::vector<int32_t> y(x.size() * 2);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(state.range(1), 0);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(c.in, c.out, unsigned(c.channels), &err, &io, &q, nullptr);
    size_t frames = x.size() / c.channels;
    for (auto _ : state) {
        size_t idone = 0, odone = 0;
        soxr_process(s, x.data(), frames, &idone, y.data(), y.size() / c.channels, &odone);
        benchmark::DoNotOptimize(y.data());
    }
    soxr_delete(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}

void BM_Engine(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    auto x = input(c);
    auto s = std::make_unique<SampleRateConverter>();
    src_setup(*s, c.in, c.out);
    const int frames = int(x.size()) / c.channels;
    // The caller keeps the unconsumed frames in front of the next block.
    std::vector<int32_t> buf(size_t(frames + s->taps + 8) * c.channels);
    std::vector<int32_t> y(size_t(frames * 2) * c.channels);
    int pending = 0;
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), buf.begin() + long(pending) * c.channels);
        int avail = pending + frames;
        int produced = 0;
        int used = src_convert(*s, buf.data(), avail, y.data(), frames * 2, c.channels, &produced);
        pending = avail - used;
        std::copy(buf.begin() + long(used) * c.channels, buf.begin() + long(avail) * c.channels, buf.begin());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void args(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < 4; ++i)
        b->Args({ i, 0 });
    b->ArgNames({ "case", "q" });
}

void soxr_args(benchmark::internal::Benchmark* b)
{
    // Quick (cubic) and low quality: libsoxr's cheapest settings, closest in cost to a
    // 16-tap interpolator; high quality as the reference of what good costs.
    for (int i = 0; i < 4; ++i)
        for (int q : { SOXR_QQ, SOXR_LQ, SOXR_HQ })
            b->Args({ i, q });
    b->ArgNames({ "case", "q" });
}

} // namespace

BENCHMARK(BM_Soxr)->Apply(soxr_args);
BENCHMARK(BM_Engine)->Apply(args);
BENCHMARK_MAIN();
