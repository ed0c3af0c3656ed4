// The steps of a command around the search, in process: building a model's grid and
// ending it, forming a document's bytes, loading them back, and forming a BMP file.
// Each benchmark first checks what it times. Blocks below the allocator's mapping
// threshold (128 KB unless changed) are reused warm from one iteration to the next;
// larger ones, the entries of (5, 7) and (0, 8), come fresh each time and so include a
// fault for every page they touch (about 56 bytes an entry), as in a new process.
// --smoke runs each once; ctest runs that.
//
//   build/rel/bench/korvane_model_bench
//   build/rel/bench/korvane_model_bench --smoke
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "image/ImageLoad.h"
#include "model/DocumentBytes.h"
#include "model/DocumentFile.h"
#include "model/IFSM.h"
#include "platform/File.h"
#include "platform/SamplesFolder.h"

namespace {

using benchmain::Check;
using benchmain::g_smoke;

// Arguments of the model benchmarks: parent level, child level.
void BM_BuildAndEndModel(benchmark::State& state)
{
    const int pl = static_cast<int>(state.range(0));
    const int cl = static_cast<int>(state.range(1));
    if (!Check(state, CIFSM(pl, cl).GetMappingCount() == (1 << cl) * (1 << cl), "wrong number of entries"))
        return;
    for (auto _ : state) {
        CIFSM model(pl, cl);
        benchmark::DoNotOptimize(model.m_mappings.data());
    }
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>((1 << cl) * (1 << cl)),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_StoreDocument(benchmark::State& state)
{
    const int cl = static_cast<int>(state.range(1));
    CIFSM model(static_cast<int>(state.range(0)), cl);
    if (!Check(state, DocumentBytes(model).size() == 8 + 11 * std::size_t(1 << cl) * std::size_t(1 << cl),
               "the document has the wrong size"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(DocumentBytes(model));
}

void BM_LoadDocument(benchmark::State& state)
{
    CIFSM model(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<BYTE> bytes = DocumentBytes(model);
    CIFSM loaded(0, 0);
    std::string reason;
    CMemFile first(bytes);
    if (!Check(state, LoadDocument(loaded, first, &reason) && DocumentBytes(loaded) == bytes,
               "the document does not load back to itself"))
        return;
    for (auto _ : state) {
        CMemFile file(bytes);
        benchmark::DoNotOptimize(LoadDocument(loaded, file, &reason));
    }
}

void BM_EncodeBmp(benchmark::State& state)
{
    CDib image;
    std::string reason;
    const std::string path = FindSamplesFolder("") + "/camera.bmp";
    if (LoadCodingImage(image, path, &reason) != CodingImageLoad::loaded) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
        std::exit(1);
    }
    CDib back;
    CMemFile file(EncodeGrayBmp(image));
    const bool same = LoadCodingImage(back, file, &reason) == CodingImageLoad::loaded &&
                      std::memcmp(back.m_pBits, image.m_pBits, 256 * 256) == 0;
    if (!Check(state, same, "the BMP does not load back to the image"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeGrayBmp(image));
}

void Register()
{
    const auto each = [](benchmark::internal::Benchmark* b) {
        b->Args({3, 5})->Args({5, 7})->Args({0, 8})->Unit(benchmark::kMicrosecond);
        if (g_smoke)
            b->Iterations(1);
    };
    each(benchmark::RegisterBenchmark("BM_BuildAndEndModel", BM_BuildAndEndModel));
    each(benchmark::RegisterBenchmark("BM_StoreDocument", BM_StoreDocument));
    each(benchmark::RegisterBenchmark("BM_LoadDocument", BM_LoadDocument));
    auto* bmp = benchmark::RegisterBenchmark("BM_EncodeBmp", BM_EncodeBmp)->Unit(benchmark::kMicrosecond);
    if (g_smoke)
        bmp->Iterations(1);
}

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, "korvane_model_bench", Register);
}
