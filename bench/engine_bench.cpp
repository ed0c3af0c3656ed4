// The fast engine against the plain one, in the same run. Each fast benchmark reports
// its speed-up as a counter: x_plain (plain time / fast time, both on one thread) or
// x_one_thread (one thread / this many threads, both fast).
//
// Each ratio is formed from runs timed in turns with its reference, so that both see the
// same machine. Arguments of the search benchmarks: parent level, child level, both
// search options (1) or neither (0), and for the fast engine the threads: 0 is the
// default (the thread policy of platform/ThreadPool.h); -1 is every core, always.
//
// Every benchmark first checks the result it times (the document bytes against a
// reference search, the decoded pixels against the plain engine) and the run fails when
// one is wrong. --smoke runs each benchmark once, ratios from a single turn: ctest runs
// that, so a broken benchmark shows without timing anything.
//
//   build-fast/bench/korvane_bench                                  all of them
//   build-fast/bench/korvane_bench --benchmark_filter='SearchFast/3/5'
//   build-fast/bench/korvane_bench --smoke                          each once, checked
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <utility>

#include "BenchMain.h"
#include "coding/DecodeIteration.h"
#include "coding/Engine.h"
#include "coding/dsp/Kernels.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/ImageLoad.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/SamplesFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

using benchmain::Check;
using benchmain::g_smoke;

std::unique_ptr<CDib> Sample(const char* name)
{
    auto dib = std::make_unique<CDib>();
    std::string reason;
    if (LoadCodingImage(*dib, FindSamplesFolder("") + "/" + name, &reason) != CodingImageLoad::loaded) {
        std::fprintf(stderr, "%s: %s\n", name, reason.c_str());
        std::exit(1);
    }
    return dib;
}

const CDib& Camera()
{
    static const std::unique_ptr<CDib> image = Sample("camera.bmp");
    return *image;
}

const CDib& Coins()
{
    static const std::unique_ptr<CDib> image = Sample("coins.bmp");
    return *image;
}

std::unique_ptr<CIFSM> Model(int parentLevel, int childLevel)
{
    auto model = std::make_unique<CIFSM>();
    model->m_nParentLevel = parentLevel;
    model->m_nChildLevel = childLevel;
    model->RebuildGrid();
    return model;
}


// The best seconds of `a` and of `b`, timed in turns (a, then b, then a again...) for
// `rounds` rounds of about `roundSeconds` each side, so that both see the same machine:
// a ratio of the two is fair even while other work comes and goes.
template <typename A, typename B>
std::pair<double, double> Interleaved(A&& a, B&& b, int rounds = 5, double roundSeconds = 0.05)
{
    if (g_smoke) {
        rounds = 1;
        roundSeconds = 0;
    }
    double bestA = 1e300;
    double bestB = 1e300;
    for (int r = 0; r < rounds; ++r) {
        for (const bool first : {true, false}) {
            const auto start = Clock::now();
            do {
                const auto t0 = Clock::now();
                first ? a() : b();
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                (first ? bestA : bestB) = std::min(first ? bestA : bestB, s);
            } while (std::chrono::duration<double>(Clock::now() - start).count() < roundSeconds);
        }
    }
    return {bestA, bestB};
}

// Runs the benchmark loop over f and returns the mean seconds per iteration.
template <typename F>
double Loop(benchmark::State& state, F&& f)
{
    const auto t0 = Clock::now();
    for (auto _ : state)
        f();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return seconds / static_cast<double>(state.iterations());
}

// Candidate fits whose result can differ: every parent block under the distinct codes.
double DistinctFits(const CIFSM& m, const SearchOptions& o)
{
    const double parents = o.findBestParent ? m.m_nParentCols * m.m_nParentRows : 1;
    const double codes = o.findBestOrientation && m.m_nChildBlockW > 1 ? 4 : 1;
    return m.GetMappingCount() * parents * codes;
}

SearchOptions Options(int both, Engine engine, int threads)
{
    SearchOptions o;
    o.findBestParent = o.findBestOrientation = both != 0;
    o.engine = engine;
    o.threads = threads;
    return o;
}

// The document bytes of the reference search for a geometry and options: the plain
// engine where it takes about a second or less, otherwise the fast engine with its
// default threads and kernels (so a benchmark of other threads or kernels is checked
// against it). Found once for each.
const std::vector<BYTE>& ReferenceBytes(int pl, int cl, int both)
{
    static std::map<std::tuple<int, int, int>, std::vector<BYTE>> found;
    auto [it, fresh] = found.try_emplace({pl, cl, both});
    if (fresh) {
        auto model = Model(pl, cl);
        const bool plain = pl == 3 && cl == 5;
        FindTransform(*model, Camera(), Options(both, plain ? Engine::Plain : Engine::Fast, plain ? 1 : 0));
        it->second = DocumentBytes(*model);
    }
    return it->second;
}

// Searches once with `options` and checks the document against the reference.
bool CheckSearch(benchmark::State& state, int pl, int cl, int both, const SearchOptions& options)
{
    auto model = Model(pl, cl);
    const SearchResult result = FindTransform(*model, Camera(), options);
    return Check(state, result.ok, "the search failed") &&
           Check(state, DocumentBytes(*model) == ReferenceBytes(pl, cl, both), "the document differs from the reference");
}



// Args: parent level, child level, both options (1) or none (0).
void BM_SearchPlain(benchmark::State& state)
{
    const int pl = static_cast<int>(state.range(0));
    const int cl = static_cast<int>(state.range(1));
    const int both = static_cast<int>(state.range(2));
    auto model = Model(pl, cl);
    const SearchOptions options = Options(both, Engine::Plain, 1);
    if (!CheckSearch(state, pl, cl, both, options))
        return;
    Loop(state, [&] { benchmark::DoNotOptimize(FindTransform(*model, Camera(), options)); });
}

// Args: parent level, child level, both options, threads (0: every core).
void BM_SearchFast(benchmark::State& state)
{
    const int pl = static_cast<int>(state.range(0));
    const int cl = static_cast<int>(state.range(1));
    const int both = static_cast<int>(state.range(2));
    const int threads = state.range(3) < 0 ? ResolveThreads(0) : static_cast<int>(state.range(3));
    auto model = Model(pl, cl);
    const SearchOptions options = Options(both, Engine::Fast, threads);
    if (!CheckSearch(state, pl, cl, both, options))
        return;
    const double seconds = Loop(state, [&] { benchmark::DoNotOptimize(FindTransform(*model, Camera(), options)); });
    state.counters["threads"] = threads;  // 0: the thread policy
    state.counters["ns_per_fit"] = seconds * 1e9 / DistinctFits(*model, options);
    // The ratios come from runs timed in turns with the reference, in the same run: the
    // plain search where it takes about a second or less, otherwise one thread.
    const auto fast = [&] { FindTransform(*model, Camera(), options); };
    if (threads == 1 && pl == 3 && cl == 5) {
        const SearchOptions plainOptions = Options(both, Engine::Plain, 1);
        const auto [plain, fastOne] = Interleaved([&] { FindTransform(*model, Camera(), plainOptions); }, fast, 3, 0.0);
        state.counters["x_plain"] = plain / fastOne;
    } else if (threads != 1) {
        const SearchOptions oneOptions = Options(both, Engine::Fast, 1);
        const auto [one, many] = Interleaved([&] { FindTransform(*model, Camera(), oneOptions); }, fast);
        const double ratio = one / many;
        state.counters["x_one_thread"] = ratio;
        state.counters["x_per_thread"] = ratio / ResolveThreads(threads);
    }
}

// The default transform of the camera, found once.
const CIFSM& CameraTransform()
{
    static const std::unique_ptr<CIFSM> model = [] {
        auto m = Model(3, 5);
        FindTransform(*m, Camera(), Options(1, Engine::Fast, 0));
        return m;
    }();
    return *model;
}

// Args: engine (0 plain, 1 fast), threads.
void BM_Decode(benchmark::State& state)
{
    const Engine engine = state.range(0) ? Engine::Fast : Engine::Plain;
    const int threads = state.range(1) < 0 ? ResolveThreads(0) : static_cast<int>(state.range(1));
    const CIFSM& model = CameraTransform();
    CDib a;
    CDib b;
    MakeBlankImage(a, 0);
    MakeBlankImage(b, 0);
    const DecodeOptions options{engine, threads};
    CDib plain;
    MakeBlankImage(plain, 0);
    DecodeIteration(model, a, b, options);
    DecodeIteration(model, a, plain, {Engine::Plain, 1});
    if (!Check(state, std::memcmp(b.m_pBits, plain.m_pBits, 256 * 256) == 0, "the decoded pixels differ from the plain engine's"))
        return;
    const double seconds = Loop(state, [&] {
        DecodeIteration(model, a, b, options);
        DecodeIteration(model, b, a, options);
    }) / 2;
    state.counters["us_per_iteration"] = seconds * 1e6;
    if (engine == Engine::Fast) {
        const auto [plain, fast] = Interleaved([&] { DecodeIteration(model, a, b, {Engine::Plain, 1}); },
                                               [&] { DecodeIteration(model, a, b, options); });
        state.counters["x_plain"] = plain / fast;
    }
}

// The search of the default geometry with the portable kernels, for comparison.
void BM_SearchFastScalarKernels(benchmark::State& state)
{
    UseKernels(KernelSet::Scalar);
    auto model = Model(3, 5);
    const SearchOptions options = Options(1, Engine::Fast, 1);
    if (!CheckSearch(state, 3, 5, 1, options)) {
        UseBestKernels();
        return;
    }
    Loop(state, [&] { benchmark::DoNotOptimize(FindTransform(*model, Camera(), options)); });
    const SearchOptions plainOptions = Options(1, Engine::Plain, 1);
    const auto [plain, fast] = Interleaved([&] { FindTransform(*model, Camera(), plainOptions); },
                                           [&] { FindTransform(*model, Camera(), options); }, 3, 0.0);
    UseBestKernels();
    state.counters["x_plain"] = plain / fast;
}

// The fast search on one thread with the best kernels, the portable ones or the AVX2
// ones. Args: parent level, child level, both options, kernel set (0 portable, 1 best,
// 2 AVX2).
void BM_SearchKernels(benchmark::State& state)
{
    const int pl = static_cast<int>(state.range(0));
    const int cl = static_cast<int>(state.range(1));
    const int both = static_cast<int>(state.range(2));
    const SearchOptions options = Options(both, Engine::Fast, 1);
    ReferenceBytes(pl, cl, both);  // found with the best kernels
    if (state.range(3) == 0)
        UseKernels(KernelSet::Scalar);
    if (state.range(3) == 2 && !UseKernels(KernelSet::Avx2)) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    if (!CheckSearch(state, pl, cl, both, options)) {
        UseBestKernels();
        return;
    }
    auto model = Model(pl, cl);
    const double seconds = Loop(state, [&] { benchmark::DoNotOptimize(FindTransform(*model, Camera(), options)); });
    UseBestKernels();
    state.counters["ns_per_fit"] = seconds * 1e9 / DistinctFits(*model, options);
}

// The refined search of one sample with its defaults. Args: image (0 camera, 1 coins),
// threads, kernel set (0 the best, 1 portable, 2 AVX2; skipped where the processor
// lacks it).
void BM_RefinedSearch(benchmark::State& state)
{
    const CDib& image = state.range(0) == 0 ? Camera() : Coins();
    RefinedOptions options;
    options.threads = static_cast<int>(state.range(1));
    const std::int64_t set = state.range(2);
    if (set == 1)
        UseKernels(KernelSet::Scalar);
    if (set == 2 && !UseKernels(KernelSet::Avx2)) {
        state.SkipWithError("this processor has no AVX2 kernels");
        return;
    }
    {
        auto model = Model(3, 5);
        if (!Check(state, FindRefinedTransform(*model, image, options).ok, "the refined search failed")) {
            UseBestKernels();
            return;
        }
    }
    Loop(state, [&] {
        auto model = Model(3, 5);
        benchmark::DoNotOptimize(FindRefinedTransform(*model, image, options));
    });
    UseBestKernels();
}

// Registered at start-up, after --smoke is known: smoke runs take one iteration each.
void Register()
{
    using benchmark::internal::Benchmark;
    const auto iterations = [](Benchmark* b, int n) {
        if (g_smoke)
            b->Iterations(1);
        else if (n > 0)
            b->Iterations(n);
    };
    iterations(benchmark::RegisterBenchmark("BM_SearchPlain", BM_SearchPlain)
                   ->Args({3, 5, 1})
                   ->Args({3, 5, 0})
                   ->Unit(benchmark::kMillisecond),
               2);
    iterations(benchmark::RegisterBenchmark("BM_SearchFast", BM_SearchFast)
                   ->Args({3, 5, 1, 1})
                   ->Args({3, 5, 0, 1})
                   ->Args({3, 5, 1, 0})
                   ->Args({3, 5, 1, -1})
                   ->Args({5, 7, 1, 1})
                   ->Args({5, 7, 1, 0})
                   ->Args({5, 7, 1, -1})
                   ->Args({0, 8, 1, 1})
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime(),
               0);
    iterations(benchmark::RegisterBenchmark("BM_SearchFast", BM_SearchFast)
                   ->Args({7, 8, 1, -1})
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime(),
               3);
    iterations(benchmark::RegisterBenchmark("BM_SearchFastScalarKernels", BM_SearchFastScalarKernels)
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime(),
               0);
    iterations(benchmark::RegisterBenchmark("BM_SearchKernels", BM_SearchKernels)
                   ->ArgsProduct({{3}, {5}, {0, 1}, {1}})
                   ->ArgsProduct({{4}, {6}, {0, 1}, {1}})
                   ->ArgsProduct({{5}, {5}, {0, 1}, {1}})
                   ->ArgsProduct({{5}, {7}, {0, 1}, {1}})
                   ->ArgsProduct({{7}, {7}, {0, 1}, {1}})
                   ->Args({5, 5, 1, 0})
                   ->Args({3, 5, 1, 2})
                   ->Args({5, 7, 1, 2})
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime(),
               0);
    iterations(benchmark::RegisterBenchmark("BM_RefinedSearch", BM_RefinedSearch)
                   ->Args({0, 1, 0})
                   ->Args({1, 1, 0})
                   ->Args({0, 1, 2})
                   ->Args({0, 0, 0})
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime(),
               3);
    iterations(benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
                   ->Args({0, 1})
                   ->Args({1, 1})
                   ->Args({1, 0})
                   ->Args({1, -1})
                   ->Unit(benchmark::kMicrosecond)
                   ->UseRealTime(),
               0);
}

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, "korvane_bench", Register);
}
