// The engine's CRC-32 against zlib's on the same buffers.
#include "engine/util.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

// Since 31 is odd, the pattern 7, 38, 69... runs through all 256 byte values before repeating, and
// both benchmarks hash the same bytes for a given length.
static std::vector<unsigned char> buffer(size_t n)
{
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 31 + 7);
    return b;
}

static void BM_Crc32Engine(benchmark::State& state)
{
    auto b = buffer(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_of_text(b.data(), b.size()));
    // Counts the bytes hashed over the whole run, 1500 per iteration in the larger case, so the
    // report shows throughput.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32Engine)->Arg(16)->Arg(1500);

static void BM_Crc32Zlib(benchmark::State& state)
{
    auto b = buffer(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32Zlib)->Arg(16)->Arg(1500);

BENCHMARK_MAIN();
