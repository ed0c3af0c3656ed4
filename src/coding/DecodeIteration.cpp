// The fast decoding iteration. The shrunk table is formed from integer cell sums read
// straight from the source's rows (a cell's sum is below 2^24, so the plain
// single-precision running sum is exact, and dividing by the power-of-two shrink
// factors is exact too); the child blocks are gray-mapped a block at a time through
// the block kernel (or, for blocks of one or four pixels, directly with CGLMap::Apply)
// straight into the destination, in entry order.
#include "coding/DecodeIteration.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "coding/Quality.h"
#include "coding/dsp/DecodeKernels.h"
#include "coding/dsp/Kernels.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/IFSM.h"
#include "platform/ThreadPool.h"

namespace {

// Whether the fast iteration may run: the conditions under which CIFSM::Decode runs.
bool Decodable(const CIFSM& model, const CDib& src, const CDib& dst)
{
    if (&src == &dst || src.m_pBits == dst.m_pBits || !src.IsCodingImage() || !dst.IsCodingImage())
        return false;
    if (model.m_nChildBlockW != model.m_nChildBlockH || model.m_nShrinkX != model.m_nShrinkY)
        return false;
    for (int k = 0; k < model.GetMappingCount(); ++k)
        if (!model.InParentGrid(*model.m_mappings[k]))
            return false;
    return true;
}

// True when the entries tile the child grid in index order, as every model built or
// loaded does: then no two entries write the same pixel and they may run in any order.
bool Tiles(const CIFSM& model)
{
    if (model.GetMappingCount() != model.m_nChildCols * model.m_nChildRows)
        return false;
    for (int k = 0, x = 0, y = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        if (m.m_nRangeX != x || m.m_nRangeY != y)
            return false;
        if (++x == model.m_nChildCols) {
            x = 0;
            ++y;
        }
    }
    return true;
}

// Writes the child blocks of entries [begin, end) into the image whose top row is
// `top`, rows `stride` bytes apart.
void MapBlocks(const CIFSM& model, int begin, int end, const std::vector<float>& table, const CoderKernels& kernels,
               std::uint8_t* top, std::ptrdiff_t stride)
{
    const int n = model.m_nChildBlockW;
    const int cols = model.ShrunkCols();
    for (int k = begin; k < end; ++k) {
        const CMapping& m = *model.m_mappings[k];
        const CGLMap& g = *model.m_glMaps[k];
        std::uint8_t* block = top + (m.m_nRangeY * n) * stride + m.m_nRangeX * n;
        if (n <= 2) {
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u) {
                    const float value =
                        table[static_cast<std::size_t>(m.m_nDomainY * n + v) * cols + m.m_nDomainX * n + u];
                    const CellPlace at = OrientCell(m.m_nOrientation, u, v, n);
                    block[at.row * stride + at.column] = static_cast<std::uint8_t>(g.Apply(value));
                }
            continue;
        }
        BlockMapJob job;
        job.table = table.data();
        job.tableCols = cols;
        job.n = n;
        job.domainX = m.m_nDomainX;
        job.domainY = m.m_nDomainY;
        job.contrast = g.m_nContrast;
        job.brightness = g.m_nBrightness;
        job.orientation = m.m_nOrientation;
        job.out = block;
        job.stride = stride;
        kernels.mapBlock(job);
    }
}

void FastDecode(const CIFSM& model, const CDib& src, CDib& dst, int threads)
{
    // The table is kept by the calling thread (named through a reference, so that the
    // helpers below share it instead of reaching their own threads' copies).
    thread_local std::vector<float> keptTable;
    std::vector<float>& table = keptTable;
    const int cols = model.ShrunkCols();
    const int rows = model.ShrunkRows();
    const CoderKernels& kernels = Kernels();

    // Shrunk table, row by row: cell (X, Y) at Y * cols + X, the mean of its pixels,
    // read straight from the source's rows (stored bottom-up: the top row last).
    table.resize(static_cast<std::size_t>(rows) * cols);
    ShrinkJob shrink;
    shrink.top = src.m_pBits + 255 * 256;
    shrink.stride = -256;
    shrink.shrink = model.m_nShrinkX;
    shrink.cols = cols;
    shrink.rows = rows;
    shrink.table = table.data();
    ShrinkTableFor(kernels.set)(shrink);

    // The child blocks go straight into the destination; pixels that no entry writes
    // keep their value.
    std::uint8_t* top = dst.m_pBits + 255 * 256;
    const int n = model.GetMappingCount();
    // About 1 ns a pixel and 20 ns a block: an iteration takes well under a millisecond,
    // so only a forced thread count splits it.
    const double nanoseconds = 65536.0 + n * 20.0;
    int team = TeamSize(threads, nanoseconds, n);
    if (team > 1 && !Tiles(model))  // checked only when it matters: it reads every entry
        team = 1;
    if (team > 1) {
        const int runs = DecodeRunCount(team, n);
        ParallelFor(team, runs, [&](std::int64_t r, int) {
            MapBlocks(model, static_cast<int>(static_cast<long long>(n) * r / runs),
                      static_cast<int>(static_cast<long long>(n) * (r + 1) / runs), table, kernels, top, -256);
        });
    } else {
        MapBlocks(model, 0, n, table, kernels, top, -256);
    }
}

}  // namespace

int DecodeRunCount(int threads, int entries)
{
    const long long wanted = 4LL * std::max(threads, 1);
    return static_cast<int>(std::clamp<long long>(wanted, 1, std::max(entries, 1)));
}

bool DecodeIteration(const CIFSM& model, const CDib& src, CDib& dst, const DecodeOptions& options, std::string* reason)
{
    if (options.engine == Engine::Plain || !Decodable(model, src, dst))
        return model.Decode(src, dst, reason);  // refusals come from the plain one
    FastDecode(model, src, dst, options.threads);
    return true;
}

bool DecodeIterations(const CIFSM& model, std::unique_ptr<CDib>& image, int count, const IterateCallback& each,
                      const DecodeOptions& options, std::string* reason)
{
    auto next = std::make_unique<CDib>();
    MakeBlankImage(*next);
    for (int done = 0; done < count; ++done) {  // stays below count: no overflow at INT_MAX
        if (!DecodeIteration(model, *image, *next, options, reason))
            return false;
        std::swap(image, next);
        if (each)
            each(done + 1, *image);
    }
    return true;
}

ConvergeResult DecodeUntilConverged(const CIFSM& model, std::unique_ptr<CDib>& image, int limit,
                                    const IterateCallback& each, const DecodeOptions& options, std::string* reason)
{
    ConvergeResult result;
    auto next = std::make_unique<CDib>();
    MakeBlankImage(*next);
    while (!result.converged && result.iterations < limit) {
        if (!DecodeIteration(model, *image, *next, options, reason))
            return result;
        ++result.iterations;
        result.converged = IdenticalPixels(*image, *next);
        std::swap(image, next);
        if (each)
            each(result.iterations, *image);
    }
    result.ok = true;
    return result;
}

std::unique_ptr<CDib> DecodeFromBlack(const CIFSM& model, int count, const IterateCallback& each,
                                      const DecodeOptions& options, std::string* reason)
{
    auto image = std::make_unique<CDib>();
    MakeBlankImage(*image);
    if (!DecodeIterations(model, image, count, each, options, reason))
        return nullptr;
    return image;
}
