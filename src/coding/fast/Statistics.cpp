// The fast engine's block statistics (Statistics.h) and FastBlockStatistics.
#include "coding/fast/Statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coding/FastSearch.h"
#include "platform/ThreadPool.h"
#include "coding/PixelRows.h"
#include "coding/dsp/Kernels.h"

namespace fast {

namespace {

// pow(v, 1) and pow(v, 2) of the pixel values, which the plain statistics add up. They
// are v and v x v wherever pow is exact there; otherwise the plain pass is used.
bool PowersAreExact()
{
    static const bool exact = [] {
        for (int v = 0; v < 256; ++v)
            if (std::pow(static_cast<double>(v), 1.0) != v || std::pow(static_cast<double>(v), 2.0) != v * v)
                return false;
        return true;
    }();
    return exact;
}

// The running sums of one grid, for every block (x, y) at x * blocks + y: of v and of
// v x v, before the weight of ChildPowerMean. A sum of v never leaves the exact range
// of single precision, nor does a sum of squares over at most 256 pixels, so those
// are integer sums in any order; larger blocks add their squares in the plain order.
void GridSums(const PixelRows& pixels, const PixelRows& columns, int side, std::vector<float>& sums,
              std::vector<float>& squares)
{
    const int blocks = 256 / side;
    std::vector<std::uint32_t> s;
    std::vector<std::uint32_t> s2;
    const bool exactSquares = side <= 16;
    BlockSums(pixels, side, s, exactSquares ? &s2 : nullptr);
    sums.resize(s.size());
    squares.resize(s.size());
    for (int x = 0; x < blocks; ++x)
        for (int y = 0; y < blocks; ++y) {
            sums[x * blocks + y] = static_cast<float>(s[y * blocks + x]);
            if (exactSquares)
                squares[x * blocks + y] = static_cast<float>(s2[y * blocks + x]);
        }
    if (!exactSquares)
        Kernels().squareChainSums(columns.data(), side, blocks, squares.data());
}

// The means and root mean squares of every block of a grid of `side` pixels from the
// grid's sums, each sum weighted by `weight` (a power of two: 1 for parent blocks, the
// shrink area for child blocks).
void GridStatistics(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns, int side, float weight,
                    std::vector<float>& mean, std::vector<float>& rms)
{
    std::vector<float> sums;
    std::vector<float> squares;
    GridSums(pixels, columns, side, sums, squares);
    mean.resize(sums.size());
    rms.resize(sums.size());
    for (std::size_t b = 0; b < sums.size(); ++b) {
        mean[b] = static_cast<float>(PowerMeanOfSum(model, 1, weight * sums[b]));
        rms[b] = static_cast<float>(PowerMeanOfSum(model, 2, weight * squares[b]));
    }
}

}  // namespace

void ParentStatistics(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns, BlockStatistics& stats)
{
    GridStatistics(model, pixels, columns, model.m_nParentBlockW, 1.0f, stats.parentMean, stats.parentRms);
}

// Their sums are integers, exact in any order, as in GridSums.
bool ChildStatisticsByChunk(const CIFSM& model)
{
    const int side = model.m_nChildBlockW;
    return side <= 16 && (256 / side) * (256 / side) >= 4096;
}

bool StatisticsFromSums(const CIFSM& model)
{
    return PowersAreExact() && model.m_nParentBlockW == model.m_nParentBlockH &&
           model.m_nChildBlockW == model.m_nChildBlockH;
}

void StartStatistics(const CIFSM& model, BlockStatistics& stats)
{
    stats.parentRows = model.m_nParentRows;
    stats.childRows = model.m_nChildRows;
    if (ChildStatisticsByChunk(model)) {
        const int grid = 256 / model.m_nChildBlockW;
        stats.childMean.resize(static_cast<std::size_t>(grid) * grid);
        stats.childRms.resize(static_cast<std::size_t>(grid) * grid);
    }
}

// The child sums carry the weight shrink x shrink, a power of two: scaling every term
// and partial sum by it changes no rounding, so it can be applied at the end.
void ChildStatisticsOf(const CIFSM& model, const PixelRows& pixels, int begin, int end, BlockStatistics& stats)
{
    const int w = model.m_nParentBlockW;
    const int h = model.m_nParentBlockH;
    const float weight = static_cast<float>(model.m_nShrinkX * model.m_nShrinkY);
    const int side = model.m_nChildBlockW;
    const int grid = 256 / side;
    if (side == 1) {
        // One pixel a block: the statistics of a level (two pows, the costly part),
        // formed where it first comes and kept by the thread for the same parent block
        // size and shrink.
        struct Levels {
            int w = 0, h = 0;
            float weight = 0;
            float mean[256];
            float rms[256];
            bool formed[256] = {};
        };
        thread_local Levels levels;
        if (levels.w != w || levels.h != h || levels.weight != weight) {
            levels.w = w, levels.h = h, levels.weight = weight;
            std::fill(std::begin(levels.formed), std::end(levels.formed), false);
        }
        for (int b = begin; b < end; ++b) {
            const std::uint8_t v = pixels.data()[(b % grid) * 256 + b / grid];
            if (!levels.formed[v]) {
                const std::uint32_t square = static_cast<std::uint32_t>(v) * v;
                levels.mean[v] = static_cast<float>(PowerMeanOfSum(model, 1, weight * static_cast<float>(v)));
                levels.rms[v] = static_cast<float>(PowerMeanOfSum(model, 2, weight * static_cast<float>(square)));
                levels.formed[v] = true;
            }
            stats.childMean[static_cast<std::size_t>(b)] = levels.mean[v];
            stats.childRms[static_cast<std::size_t>(b)] = levels.rms[v];
        }
        return;
    }
    for (int b = begin; b < end; ++b) {
        const std::uint8_t* row = pixels.data() + (b % grid) * side * 256 + (b / grid) * side;
        std::uint32_t sum = 0;
        std::uint32_t square = 0;
        for (int y = 0; y < side; ++y, row += 256)
            for (int x = 0; x < side; ++x) {
                sum += row[x];
                square += static_cast<std::uint32_t>(row[x]) * row[x];
            }
        stats.childMean[static_cast<std::size_t>(b)] =
            static_cast<float>(PowerMeanOfSum(model, 1, weight * static_cast<float>(sum)));
        stats.childRms[static_cast<std::size_t>(b)] =
            static_cast<float>(PowerMeanOfSum(model, 2, weight * static_cast<float>(square)));
    }
}

void ChildStatisticsFromGrid(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns,
                             BlockStatistics& stats)
{
    GridStatistics(model, pixels, columns, model.m_nChildBlockW, static_cast<float>(model.m_nShrinkX * model.m_nShrinkY),
                   stats.childMean, stats.childRms);
}

void FormBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels, const PixelRows& columns,
                         int threads, BlockStatistics& stats)
{
    if (!StatisticsFromSums(model)) {
        stats = ComputeBlockStatistics(model, image);
        return;
    }
    StartStatistics(model, stats);
    ParentStatistics(model, pixels, columns, stats);
    if (!ChildStatisticsByChunk(model)) {
        ChildStatisticsFromGrid(model, pixels, columns, stats);
        return;
    }
    const int count = static_cast<int>(stats.childMean.size());
    const std::int64_t chunks = (count + kChildChunk - 1) / kChildChunk;
    // Two pows a block, about 50 ns.
    ParallelFor(TeamSize(threads, count * 50.0, chunks), chunks, [&](std::int64_t chunk, int) {
        const int begin = static_cast<int>(chunk) * kChildChunk;
        ChildStatisticsOf(model, pixels, begin, std::min(count, begin + kChildChunk), stats);
    });
}

}  // namespace fast

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image)
{
    const PixelRows pixels(image);
    return FastBlockStatistics(model, image, pixels, pixels.Transposed(), 1);
}

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels,
                                    const PixelRows& columns, int threads)
{
    BlockStatistics stats;
    fast::FormBlockStatistics(model, image, pixels, columns, threads, stats);
    return stats;
}
