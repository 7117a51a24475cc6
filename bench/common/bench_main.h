#pragma once
// What the benchmarks' main functions share.

#include <benchmark/benchmark.h>

#include <sched.h>

// Runs the benchmarks the command line names; false, with nothing run, when it has an argument
// the library does not know (a mistyped filter would otherwise run everything).
inline bool runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// Both sides of a side-by-side benchmark on one core, so that neither pays for a migration the
// other does not.
inline void pinToThisCore()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}
