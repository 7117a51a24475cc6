// Placing one decoded 1920x1080 NV12 picture into a DeckLink UYVY frame of 720p (cut) and of
// 1080p, beside a plain copy of the same number of frame bytes in this run: the placement is to
// take at most twice the copy's time, and to allocate nothing per picture (the counter
// "allocs/picture").
//
//   bench_decklink_place --benchmark_counters_tabular=true

#include "common/alloc_counter.h"
#include "video/decklinkoutput.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

struct Source {
    std::vector<uint8_t> y = std::vector<uint8_t>(1920 * 1080);
    std::vector<uint8_t> uv = std::vector<uint8_t>(1920 * 540);
    Source()
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(i * 7);
        for (size_t i = 0; i < uv.size(); ++i)
            uv[i] = uint8_t(i * 3);
    }
};
const Source& source()
{
    static const Source s;
    return s;
}

void place(benchmark::State& state)
{
    const int fw = int(state.range(0)), fh = int(state.range(1));
    std::vector<uint8_t> frame(size_t(fw) * 2 * size_t(fh), 0x80);
    const Source& s = source();
    long allocations = 0;
    for (auto _ : state) {
        alloc_counter::Scope count;
        placeIntoUyvy(frame.data(), fw, fh, fw * 2, 1920, 1080, 1920, s.y.data(), s.uv.data());
        allocations += count.count();
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["allocs/picture"] = benchmark::Counter(double(allocations) / double(state.iterations()));
}

// The same frame bytes, copied.
void copy(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * 2 * size_t(state.range(1));
    std::vector<uint8_t> from(bytes, 0x10), to(bytes, 0x80);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

} // namespace

BENCHMARK(place)->Name("place_1080p_picture/720p_frame")->Args({ 1280, 720 });
BENCHMARK(copy)->Name("copy_same_bytes/720p_frame")->Args({ 1280, 720 });
BENCHMARK(place)->Name("place_1080p_picture/1080p_frame")->Args({ 1920, 1080 });
BENCHMARK(copy)->Name("copy_same_bytes/1080p_frame")->Args({ 1920, 1080 });

BENCHMARK_MAIN();
