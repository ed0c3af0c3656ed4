// What every benchmark program shares: the --smoke switch (one iteration of each
// benchmark, its result checked, nothing timed for a figure), the record of a benchmark
// that found its result wrong, and main's body.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace benchmain {

inline bool g_smoke = false;   // --smoke: one iteration of each benchmark
inline bool g_failed = false;  // a benchmark found its result wrong

// Marks the benchmark failed (and the run) when `ok` is false; returns `ok`.
inline bool Check(benchmark::State& state, bool ok, const char* what)
{
    if (!ok) {
        state.SkipWithError(what);
        g_failed = true;
    }
    return ok;
}

// Takes --smoke off the arguments, registers the benchmarks (after, so that they can
// see g_smoke) and runs them; 1 when one found its result wrong, 2 on a bad argument.
inline int Run(int argc, char** argv, const char* program, void (*registerBenchmarks)())
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--smoke") == 0)
            g_smoke = true;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_failed)
        std::fprintf(stderr, "%s: a benchmark found its result wrong\n", program);
    return g_failed ? 1 : 0;
}

}  // namespace benchmain
