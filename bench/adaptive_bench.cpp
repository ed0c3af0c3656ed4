// The adaptive coder's encoding at 0.25 bits per pixel (one thread and the thread
// policy), its domain search alone (on one thread) and its decoding, on the bundled
// samples; and in colour at 0.5 bits per pixel, on camera turned into colours. Each
// benchmark first checks what it times: the file fits the budget and decodes to a picture
// close to the sample. --smoke runs each once; ctest runs that.
//
//   build/test/bench/korvane_adaptive_bench
//   build/test/bench/korvane_adaptive_bench --smoke
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "adaptive/Codec.h"
#include "adaptive/Encoder.h"
#include "adaptive/Search.h"
#include "measure/Measure.h"
#include "picture/Picture.h"
#include "platform/SamplesFolder.h"

namespace {

using benchmain::Check;
using benchmain::g_smoke;

// Loads a sample on its first request and keeps it for the rest of the run, so the file reading
// stays out of the timed loops. `which` indexes a two-element array and must be 0 or 1. A sample
// that can't be read ends the program with status 1, so callers need no error path.
const picture::GrayImage& Sample(int which)
{
    static picture::GrayImage images[2];
    picture::GrayImage& image = images[which];
    // Empty pixels mean that this sample has not been loaded yet.
    if (image.pixels.empty()) {
        std::string reason;
        const std::string path = FindSamplesFolder("") + (which == 0 ? "/camera.bmp" : "/coins.bmp");
        if (!picture::ReadGray(path, image, &reason)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
            std::exit(1);
        }
    }
    return image;
}

// True when the file keeps to 0.25 bits per pixel and decodes to a picture near `image`. The tests
// run in order, so the PSNR is only taken of a picture that did decode.
bool Good(const picture::GrayImage& image, const std::vector<std::uint8_t>& file)
{
    picture::GrayImage decoded;
    // The budget is written for 256 x 256 pixels: 65536 / 4 = 16384 bits, so a file of at most
    // 2048 bytes passes. It has to change together with the bpp set in BM_Encode or the size of
    // the samples.
    return file.size() * 8 <= 256 * 256 / 4 && adaptive::Decode(file, 1, decoded, nullptr) &&
           measure::Psnr(decoded, image) > 26;
}

// Arguments: the sample (0 camera, 1 coins), the threads (0: the thread policy).
void BM_Encode(benchmark::State& state)
{
    const picture::GrayImage& image = Sample(static_cast<int>(state.range(0)));
    adaptive::EncodeOptions options;
    options.bpp = 0.25;
    options.threads = static_cast<int>(state.range(1));
    std::vector<std::uint8_t> file;
    // Encode fills `file` before Good reads it. This checked run comes before the loop and is not
    // timed.
    if (!Check(state, adaptive::Encode(image, options, file, nullptr) && Good(image, file), "the encoding is wrong"))
        return;
    for (auto _ : state) {
        adaptive::Encode(image, options, file, nullptr);
        benchmark::DoNotOptimize(file.data());
    }
}

// Arguments: the sample.
void BM_Search(benchmark::State& state)
{
    const picture::GrayImage& image = Sample(static_cast<int>(state.range(0)));
    const adaptive::Parameters p = adaptive::BaseParameters(image.width, image.height);
    // The source and the search must both be given this same geometry, which follows from the base
    // parameters for the image's size.
    const adaptive::Geometry g = adaptive::Geometry::Of(p);
    const adaptive::Source source = adaptive::MakeSource(image.pixels.data(), image.width, image.height, g);
    adaptive::SearchOptions options;
    options.threads = 1;
    // scaleMax is a fixed-point number with scaleLog2 fractional bits, and the search wants it as
    // a real number: 12 with scaleLog2 of 3 would give 12 / 8 = 1.5.
    options.largestScale = static_cast<double>(p.scaleMax) / (1 << p.scaleLog2);
    const adaptive::Nodes nodes = adaptive::SearchNodes(source, g, p.isometries, options);
    // The level count is compared first, so nodes[0][0] is only read when the search returned as
    // many levels as the geometry has.
    if (!Check(state, nodes.size() == static_cast<std::size_t>(g.levels) && nodes[0][0].count > 0,
               "the search kept nothing"))
        return;
    for (auto _ : state) {
        const adaptive::Nodes again = adaptive::SearchNodes(source, g, p.isometries, options);
        benchmark::DoNotOptimize(again.levels.data());
    }
}

// Arguments: the sample, the bit rate in hundredths of a bit per pixel. The file is encoded once
// before the loop, so only decoding is timed.
void BM_Decode(benchmark::State& state)
{
    const picture::GrayImage& image = Sample(static_cast<int>(state.range(0)));
    adaptive::EncodeOptions options;
    // Dividing by 100.0 keeps the fraction: 25 becomes 0.25, where integer division would give 0.
    options.bpp = state.range(1) / 100.0;
    std::vector<std::uint8_t> file;
    picture::GrayImage decoded;
    if (!Check(state, adaptive::Encode(image, options, file, nullptr) && adaptive::Decode(file, 1, decoded, nullptr),
               "the decoding failed"))
        return;
    for (auto _ : state) {
        adaptive::Decode(file, 1, decoded, nullptr);
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
}

// Camera with its gray levels turned into smooth colours (the samples are gray).
const picture::RgbImage& ColourSample()
{
    // Built once from the gray camera; an empty rgb marks it as not built yet.
    static picture::RgbImage image;
    if (image.rgb.empty()) {
        const picture::GrayImage& gray = Sample(0);
        image.width = gray.width;
        image.height = gray.height;
        for (int y = 0; y < gray.height; ++y)
            for (int x = 0; x < gray.width; ++x) {
                const int v = gray.pixels[static_cast<std::size_t>(y) * gray.width + x];
                // Red, green and blue of one pixel, appended row by row. Level 200 at x = 100, y =
                // 40 gives 200, 150 + 25 = 175 and 255 - 100 - 10 = 145. With levels and
                // coordinates up to 255, green peaks at 191 + 63 = 254 and blue bottoms out at 255
                // - 127 - 63 = 65, so no cast wraps; a larger picture could break that.
                image.rgb.insert(image.rgb.end(), {static_cast<std::uint8_t>(v),
                                                   static_cast<std::uint8_t>(v * 3 / 4 + x / 4),
                                                   static_cast<std::uint8_t>(255 - v / 2 - y / 4)});
            }
    }
    return image;
}

// The colour counterpart of Good: the file must also be marked as colour, and the limit is 65536 /
// 2 = 32768 bits, or 4096 bytes, matching the 0.5 bpp of both colour benchmarks.
bool GoodColour(const picture::RgbImage& image, const std::vector<std::uint8_t>& file)
{
    picture::RgbImage decoded;
    return adaptive::IsColour(file) && file.size() * 8 <= 256 * 256 / 2 &&
           adaptive::DecodeColour(file, 1, decoded, nullptr) && measure::Psnr(decoded, image) > 24;
}

// Argument: the threads (0: the thread policy).
void BM_EncodeColour(benchmark::State& state)
{
    const picture::RgbImage& image = ColourSample();
    adaptive::EncodeOptions options;
    options.bpp = 0.5;
    options.threads = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> file;
    if (!Check(state, adaptive::EncodeColour(image, options, file, nullptr) && GoodColour(image, file),
               "the colour encoding is wrong"))
        return;
    for (auto _ : state) {
        adaptive::EncodeColour(image, options, file, nullptr);
        benchmark::DoNotOptimize(file.data());
    }
}

void BM_DecodeColour(benchmark::State& state)
{
    const picture::RgbImage& image = ColourSample();
    adaptive::EncodeOptions options;
    options.bpp = 0.5;
    std::vector<std::uint8_t> file;
    picture::RgbImage decoded;
    // GoodColour already decodes the file once, so the loop repeats a decoding known to succeed.
    if (!Check(state, adaptive::EncodeColour(image, options, file, nullptr) && GoodColour(image, file),
               "the colour decoding failed"))
        return;
    for (auto _ : state) {
        adaptive::DecodeColour(file, 1, decoded, nullptr);
        benchmark::DoNotOptimize(decoded.rgb.data());
    }
}

void Register()
{
    // UseRealTime reports wall time, because the main thread's CPU time would miss work done on
    // other threads. The returned pointers are kept only to adjust the benchmarks below; the
    // library owns them.
    auto* encode = benchmark::RegisterBenchmark("BM_Encode", BM_Encode)
                       ->Args({0, 1})
                       ->Args({0, 0})
                       ->Args({1, 1})
                       ->Args({1, 0})
                       ->Unit(benchmark::kMillisecond)
                       ->UseRealTime();
    auto* search = benchmark::RegisterBenchmark("BM_Search", BM_Search)
                       ->Arg(0)
                       ->Arg(1)
                       ->Unit(benchmark::kMillisecond)
                       ->UseRealTime();
    auto* decode = benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
                       ->Args({0, 25})
                       ->Args({0, 50})
                       ->Args({1, 50})
                       ->Unit(benchmark::kMicrosecond)
                       ->UseRealTime();
    auto* encodeColour = benchmark::RegisterBenchmark("BM_EncodeColour", BM_EncodeColour)
                             ->Arg(1)
                             ->Arg(0)
                             ->Unit(benchmark::kMillisecond)
                             ->UseRealTime();
    auto* decodeColour =
        benchmark::RegisterBenchmark("BM_DecodeColour", BM_DecodeColour)->Unit(benchmark::kMicrosecond)->UseRealTime();
    // A fixed count of 1 replaces the library's own choice of iterations. This relies on g_smoke
    // being set before Register is called.
    if (g_smoke) {
        encode->Iterations(1);
        search->Iterations(1);
        decode->Iterations(1);
        encodeColour->Iterations(1);
        decodeColour->Iterations(1);
    }
}

}  // namespace

// Register is handed over rather than called here, so that Run can read --smoke first.
int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, "korvane_adaptive_bench", Register);
}
