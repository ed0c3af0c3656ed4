// The fast transform search. It visits the same candidates in the same order as the
// plain search and forms every value that can decide a result with the same
// operations; what it saves is work that cannot change a result:
// - the pixel sums of every shrunk cell are formed once per search, as integers (a
//   cell holds at most 65536 pixels, so its sum stays below 2^24 and the plain
//   single-precision running sum is exact);
// - codes 2, 5, 6 and 7 rearrange a block exactly as 0, 3, 4 and 3, tried before
//   them, so their errors tie and are never accepted; in a one-pixel child block every
//   code ties with code 0;
// - the cross means and errors of many parent blocks are formed side by side, each in
//   its own lane and its own order (Kernels.h);
// - a candidate whose error has a lower bound not below the best error so far cannot
//   be accepted; its error is formed only when the bound does not rule it out;
// - with every parent block tried, two child blocks with the same pixels have the same
//   search: flat blocks of one level, and 2 x 2 blocks alike, form one group, found
//   before the search, whose first block alone is searched; the others take its
//   outcome (and its accepted errors, in order);
// - the groups' first blocks are searched in parallel, then the other blocks take
//   their group's outcome in parallel; each search keeps the errors it accepted, and
//   the total adds them afterwards in block order, so it does not depend on the
//   threads.
#include "coding/FastSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "coding/Engine.h"
#include "coding/PixelRows.h"
#include "coding/dsp/Arithmetic.h"
#include "coding/Parallel.h"
#include "image/Dib.h"
#include "platform/Crt.h"

namespace {

// ---------------------------------------------------------------------------------
// Statistics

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

}  // namespace

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image)
{
    const PixelRows pixels(image);
    return FastBlockStatistics(model, image, pixels, pixels.Transposed(), 1);
}

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels,
                                    const PixelRows& columns, int threads)
{
    if (!PowersAreExact() || model.m_nParentBlockW != model.m_nParentBlockH ||
        model.m_nChildBlockW != model.m_nChildBlockH)
        return ComputeBlockStatistics(model, image);

    BlockStatistics stats;
    stats.parentRows = model.m_nParentRows;
    stats.childRows = model.m_nChildRows;
    const double w = model.m_nParentBlockW;
    const double h = model.m_nParentBlockH;
    std::vector<float> sums;
    std::vector<float> squares;

    GridSums(pixels, columns, model.m_nParentBlockW, sums, squares);
    stats.parentMean.resize(sums.size());
    stats.parentRms.resize(sums.size());
    for (std::size_t b = 0; b < sums.size(); ++b) {
        stats.parentMean[b] = static_cast<float>(std::pow(static_cast<double>(sums[b]) / w / h, 1.0 / 1));
        stats.parentRms[b] = static_cast<float>(std::pow(static_cast<double>(squares[b]) / w / h, 1.0 / 2));
    }

    // The child sums carry the weight shrink x shrink, a power of two: scaling every
    // term and partial sum by it changes no rounding, so it can be applied at the end.
    const float weight = static_cast<float>(model.m_nShrinkX * model.m_nShrinkY);
    const int side = model.m_nChildBlockW;
    if (side <= 16 && (256 / side) * (256 / side) >= 4096) {
        // Many small child blocks: their sums (integers, exact in any order, as in
        // GridSums) and power means on several threads, a chunk of blocks at a time.
        const int grid = 256 / side;
        const int count = grid * grid;
        stats.childMean.resize(static_cast<std::size_t>(count));
        stats.childRms.resize(static_cast<std::size_t>(count));
        constexpr int kBlocks = 1024;
        const std::int64_t chunks = (count + kBlocks - 1) / kBlocks;
        ParallelFor(TeamSize(threads, count * 50.0, chunks), chunks, [&](std::int64_t chunk, int) {
            const int end = std::min(count, static_cast<int>(chunk + 1) * kBlocks);
            for (int b = static_cast<int>(chunk) * kBlocks; b < end; ++b) {
                const std::uint8_t* row = pixels.data() + (b % grid) * side * 256 + (b / grid) * side;
                std::uint32_t sum = 0;
                std::uint32_t square = 0;
                for (int y = 0; y < side; ++y, row += 256)
                    for (int x = 0; x < side; ++x) {
                        sum += row[x];
                        square += static_cast<std::uint32_t>(row[x]) * row[x];
                    }
                stats.childMean[static_cast<std::size_t>(b)] = static_cast<float>(
                    std::pow(static_cast<double>(weight * static_cast<float>(sum)) / w / h, 1.0 / 1));
                stats.childRms[static_cast<std::size_t>(b)] = static_cast<float>(
                    std::pow(static_cast<double>(weight * static_cast<float>(square)) / w / h, 1.0 / 2));
            }
        });
        return stats;
    }
    GridSums(pixels, columns, side, sums, squares);
    const int blocks = static_cast<int>(sums.size());
    stats.childMean.resize(sums.size());
    stats.childRms.resize(sums.size());
    // Many child blocks: their power means (two pows each, about 50 ns) on several
    // threads, in chunks of 1024 blocks.
    constexpr int kChunk = 1024;
    const std::int64_t chunks = (blocks + kChunk - 1) / kChunk;
    const int team = blocks >= 4096 ? TeamSize(threads, blocks * 50.0, chunks) : 1;
    ParallelFor(team, chunks, [&](std::int64_t chunk, int) {
        const int end = std::min(blocks, static_cast<int>(chunk + 1) * kChunk);
        for (int b = static_cast<int>(chunk) * kChunk; b < end; ++b) {
            stats.childMean[b] = static_cast<float>(std::pow(static_cast<double>(weight * sums[b]) / w / h, 1.0 / 1));
            stats.childRms[b] =
                static_cast<float>(std::pow(static_cast<double>(weight * squares[b]) / w / h, 1.0 / 2));
        }
    });
    return stats;
}

namespace {

// ---------------------------------------------------------------------------------
// The search

// Parent blocks per pass over one child block: the pass's buffers stay in the cache.
constexpr int kTile = 256;

// The large buffers of a search, kept by each thread that searches so that a search
// does not allocate (and the system does not map) them anew.
struct Workspace {
    PixelRows pixels;
    PixelRows columns;
    std::vector<float> cells;
    bool busy = false;
};

// The calling thread's workspace while `busy` is unset, otherwise a new one.
class WorkspaceLease {
public:
    WorkspaceLease()
    {
        thread_local Workspace kept;
        if (!kept.busy) {
            m_space = &kept;
        } else {
            m_own = std::make_unique<Workspace>();
            m_space = m_own.get();
        }
        m_space->busy = true;
    }
    ~WorkspaceLease() { m_space->busy = false; }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() const { return *m_space; }

private:
    std::unique_ptr<Workspace> m_own;
    Workspace* m_space = nullptr;
};

// Everything about one search that does not depend on the child block.
struct Plan {
    CIFSM& model;
    const CoderKernels& kernels;
    const PixelRows& pixels;
    const PixelRows& columns;  // pixels transposed: row x is column x
    BlockStatistics stats;
    bool bestParent = false;
    int parents = 0;    // P, parent block p = x * rows + y
    int stride = 0;     // P rounded up to a multiple of 8
    int side = 0;       // child block side n, also cells per parent block side
    int codes = 1;      // distinct codes tried
    int code[4] = {0, 0, 0, 0};
    bool wide = false;
    float scale = 1;
    int block = 8;  // of the cell layout (CrossJob)
    std::vector<float>& cells;  // cell sums: cell i = u * n + v in CrossJob's layout
    // Per parent block (padding: V = 0, never accepted).
    std::vector<double> pm, pr, q, v, inverseVLow, inverseVHigh, inverseVUp, squareSum;
    std::vector<float> boundPm, boundRho, boundSpread, boundKappa, boundFixed;

    static const Workspace& Load(Workspace& space, const CDib& target)
    {
        space.pixels.Load(target);
        space.columns.TransposeFrom(space.pixels);
        return space;
    }

    // `threads`: for the statistics, as SearchOptions::threads.
    Plan(CIFSM& m, const CDib& target, const SearchOptions& options, Workspace& space, int threads)
        : model(m), kernels(Kernels()), pixels(Load(space, target).pixels), columns(space.columns),
          stats(FastBlockStatistics(m, target, pixels, columns, threads)),
          cells(space.cells)
    {
        bestParent = options.findBestParent;
        parents = m.m_nParentCols * m.m_nParentRows;
        stride = (parents + 7) / 8 * 8;
        side = m.m_nChildBlockW;
        const int cellCount = side * side;
        if (options.findBestOrientation && cellCount > 1) {
            codes = 4;
            code[0] = 0, code[1] = 1, code[2] = 3, code[3] = 4;
        }
        wide = m.m_nShrinkX * m.m_nShrinkX > 256;
        scale = static_cast<float>(1.0 / (static_cast<double>(m.m_nParentBlockW) * m.m_nParentBlockH));

        LayOutCells();
        FormParentTerms();
    }

    // The cell sums of every parent block in CrossJob's layout.
    void LayOutCells()
    {
        const int shrink = model.m_nShrinkX;
        const int cellCount = side * side;
        std::vector<std::uint32_t> sums;
        BlockSums(pixels, shrink, sums);
        const int cellsPerRow = 256 / shrink;
        const int rows = model.m_nParentRows;
        block = CrossBlock(codes);
        const int blocks = (stride + block - 1) / block;
        // Every value is written below except the padding of the last block, which
        // only the kernels' runs read (their parent blocks have V = 0).
        cells.resize(static_cast<std::size_t>(blocks) * block * cellCount);
        std::fill(cells.end() - static_cast<std::ptrdiff_t>(block) * cellCount, cells.end(), 0.0f);
        for (int x = 0; x < model.m_nParentCols; ++x)
            for (int y = 0; y < rows; ++y) {
                float* to = CellsOfParent(cells.data(), block, side, x * rows + y);
                for (int u = 0; u < side; ++u)
                    for (int w = 0; w < side; ++w)
                        to[(u * side + w) * block] = static_cast<float>(sums[(y * side + w) * cellsPerRow + x * side + u]);
            }
    }

    // The statistics and bound terms of every parent block (padding: V = 0).
    void FormParentTerms()
    {
        const int rows = model.m_nParentRows;
        for (auto* a : {&pm, &pr, &q, &v, &inverseVLow, &inverseVHigh, &inverseVUp, &squareSum})
            a->assign(stride, 0.0);
        for (auto* a : {&boundPm, &boundRho, &boundSpread, &boundKappa, &boundFixed})
            a->assign(stride, 0.0f);
        for (int x = 0; x < model.m_nParentCols; ++x)
            for (int y = 0; y < rows; ++y) {
                const float Pm = stats.ParentMean(x, y);
                const float Pr = stats.ParentRms(x, y);
                const auto [Q, V] = ParentSpreadOf(Pm, Pr);
                const int p = x * rows + y;
                pm[p] = Pm, pr[p] = Pr, q[p] = Q, v[p] = V;
            }
        for (int p = 0; p < stride; ++p) {
            const ParentTerms t = ParentTermsOf(pm[p], pr[p], q[p], v[p]);
            inverseVLow[p] = t.inverseVLow;
            inverseVHigh[p] = t.inverseVHigh;
            inverseVUp[p] = t.inverseVUp;
            squareSum[p] = t.squareSum;
            boundPm[p] = t.boundPm;
            boundRho[p] = t.boundRho;
            boundSpread[p] = t.boundSpread;
            boundKappa[p] = t.boundKappa;
            boundFixed[p] = t.boundFixed;
        }
    }

    // The child pixel that meets cell (u, v) under each code, at OrientCell(code, u, v):
    // v runs down the child block (the codes tried here flip no rows), so the child
    // pixels of cell row u are one stretch of an image column or, when the code
    // transposes, of an image row; flipping columns takes those stretches backwards.
    // `out` receives the child block's columns and then its rows as single-precision
    // values (2 x n x n), which every code reads forwards or backwards.
    void ChildPixels(CrossJob& job, int x0, int y0, float* out) const
    {
        const int cellCount = side * side;
        bool converted[2] = {false, false};
        for (int c = 0; c < codes; ++c) {
            const Orientation t = DecodeOrientation(code[c]);
            float* lines = out + (t.transpose ? cellCount : 0);
            if (!converted[t.transpose]) {
                const std::uint8_t* from = (t.transpose ? pixels.data() + y0 * 256 + x0 : columns.data() + x0 * 256 + y0);
                BytesToFloats(from, 256, side, side, lines);
                converted[t.transpose] = true;
            }
            job.child[c] = t.flipColumns ? lines + (side - 1) * side : lines;
            job.childStep[c] = t.flipColumns ? -side : side;
        }
    }

    // The cross-product job of every child block, without its child pixels, parent
    // range and outputs.
    CrossJob CrossTemplate() const
    {
        CrossJob job;
        job.cells = cells.data();
        job.block = block;
        job.side = side;
        job.codes = codes;
        job.wide = wide;
        job.scale = scale;
        return job;
    }

    // The same for one child block, whose child pixels go to `childPixels` (2 x n x n
    // values).
    CrossJob CrossFor(const CMapping& M, float* childPixels) const
    {
        CrossJob job = CrossTemplate();
        ChildPixels(job, M.m_nRangeX * side, M.m_nRangeY * side, childPixels);
        return job;
    }

    void ParentsFrom(FitsJob& job, int first) const
    {
        job.pm = pm.data() + first;
        job.pr = pr.data() + first;
        job.q = q.data() + first;
        job.v = v.data() + first;
        job.inverseVLow = inverseVLow.data() + first;
        job.inverseVHigh = inverseVHigh.data() + first;
        job.inverseVUp = inverseVUp.data() + first;
        job.squareSum = squareSum.data() + first;
        job.boundPm = boundPm.data() + first;
        job.boundRho = boundRho.data() + first;
        job.boundSpread = boundSpread.data() + first;
        job.boundKappa = boundKappa.data() + first;
        job.boundFixed = boundFixed.data() + first;
    }
};

// What the search of one child block found: the last accepted candidate, if any, and
// where its accepted errors are kept (in the errors of run `run`).
struct Outcome {
    bool found = false;
    int bestParent = 0;
    int bestCode = 0;
    float bestX = 0;
    int run = 0;
    std::size_t acceptedFrom = 0;
    std::size_t acceptedCount = 0;
};

struct Scratch {
    std::vector<float> childPixels, means, meansByParent, lower, acceptedError;
    std::vector<int> acceptedIndex;
    explicit Scratch(const Plan& plan)
        : childPixels(static_cast<std::size_t>(2) * plan.side * plan.side),
          means(static_cast<std::size_t>(plan.codes) * kTile),
          meansByParent(static_cast<std::size_t>(plan.codes) * kTile), lower(kTile),
          acceptedError(static_cast<std::size_t>(plan.codes) * kTile),
          acceptedIndex(static_cast<std::size_t>(plan.codes) * kTile)
    {
        cross = plan.CrossTemplate();
        cross.means = means.data();
        cross.meansByParent = plan.codes == 4 ? meansByParent.data() : nullptr;
        fits.codes = plan.codes;
        fits.means = means.data();
    }
    // The jobs of the kernels, set up once: only their child block's values and
    // parent range change from one search to the next.
    CrossJob cross;
    FitsJob fits;
};

// Searches child block k (statistics Cm and Cr); appends every accepted error in order.
Outcome Search(const Plan& plan, int k, float Cm, float Cr, Scratch& scratch, std::vector<float>& accepted)
{
    CIFSM& model = plan.model;
    CMapping& M = *model.m_mappings[k];
    const int K = plan.codes;

    CrossJob& cross = scratch.cross;
    plan.ChildPixels(cross, M.m_nRangeX * plan.side, M.m_nRangeY * plan.side, scratch.childPixels.data());
    FitsJob& fits = scratch.fits;
    fits.cm = Cm;
    fits.cr = Cr;

    float best = 9999999.0f;
    bool found = false;
    int bestParent = 0;
    int bestCode = 0;
    float bestX = 0;
    // One pass over parent blocks [cross.first, + cross.count): cross means, then the
    // scan of its candidates [begin, end), with lower bounds of the errors when given.
    auto pass = [&](int begin, int end, bool withBounds) {
        plan.kernels.cross(cross);
        fits.stride = fits.count = cross.count;
        plan.ParentsFrom(fits, cross.first);
        fits.meansByParent = cross.meansByParent;
        if (withBounds)
            plan.kernels.bounds(fits, scratch.lower.data());
        const int count = plan.kernels.scan(fits, withBounds ? scratch.lower.data() : nullptr, begin, end, best,
                                            scratch.acceptedIndex.data(), scratch.acceptedError.data());
        for (int a = 0; a < count; ++a) {
            const int i = scratch.acceptedIndex[a];
            accepted.push_back(scratch.acceptedError[a]);
            found = true;
            bestParent = cross.first + i / K;
            bestCode = plan.code[i % K];
            bestX = scratch.means[(i % K) * cross.count + i / K];
        }
    };
    if (plan.bestParent) {
        // kTile parent blocks at a time; only groups of parent blocks holding a
        // candidate whose bound is below the best error so far have their errors formed.
        for (int first = 0; first < plan.parents; first += kTile) {
            cross.first = first;
            cross.count = std::min(kTile, plan.stride - first);
            pass(0, std::min(kTile, plan.parents - first) * K, true);
        }
    } else {
        // Only the parent block that contains the child block.
        const int p = (M.m_nRangeX / model.m_nShrinkX) * model.m_nParentRows + M.m_nRangeY / model.m_nShrinkY;
        cross.first = p / 8 * 8;
        cross.count = 8;
        pass((p - cross.first) * K, (p - cross.first + 1) * K, false);
    }

    Outcome outcome;
    outcome.found = found;
    outcome.bestParent = bestParent;
    outcome.bestCode = bestCode;
    outcome.bestX = bestX;
    return outcome;
}

// Writes the entry of child block k from the outcome of its search.
void WriteEntry(const Plan& plan, int k, const Outcome& result)
{
    CIFSM& model = plan.model;
    CMapping& M = *model.m_mappings[k];
    CGLMap& G = *model.m_glMaps[k];
    const float Cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    const float Cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
    if (result.found) {
        const int bestParent = result.bestParent;
        const int x = bestParent / model.m_nParentRows;
        const int y = bestParent % model.m_nParentRows;
        float s = 0;
        float o = 0;
        CandidateError(result.bestX, Cm, Cr, static_cast<float>(plan.pm[bestParent]),
                       static_cast<float>(plan.pr[bestParent]), static_cast<float>(plan.q[bestParent]),
                       static_cast<float>(plan.v[bestParent]), &s, &o);
        G.SetFit(s, o);
        M.m_nDomainY = static_cast<std::int16_t>(y);
        M.m_nOrientation = static_cast<std::int8_t>(result.bestCode);
        M.m_nDomainX = static_cast<std::int16_t>(x);
    } else {
        // As the plain search: no parent block with any variance.
        model.ResetDomain(&M);
        M.m_nOrientation = 0;
        G.SetFit(0, Cm);
    }
}

// The four pixels of a 2 x 2 child block as one key.
std::uint32_t PixelKey(const PixelRows& pixels, int x0, int y0)
{
    const std::uint8_t* row = pixels.data() + y0 * 256 + x0;
    return static_cast<std::uint32_t>(row[0]) | static_cast<std::uint32_t>(row[1]) << 8 |
           static_cast<std::uint32_t>(row[256]) << 16 | static_cast<std::uint32_t>(row[257]) << 24;
}

// The level of a child block's pixels when they are all the same, otherwise -1.
int FlatLevel(const PixelRows& pixels, int x0, int y0, int side)
{
    const std::uint8_t* row = pixels.data() + y0 * 256 + x0;
    const std::uint8_t level = row[0];
    for (int y = 0; y < side; ++y, row += 256)
        for (int x = 0; x < side; ++x)
            if (row[x] != level)
                return -1;
    return level;
}

// The child blocks by search. With every parent block tried, two child blocks with the
// same pixels have the same sums, statistics and cross means with every parent block,
// so one search stands for both. Flat blocks are common (plain areas at small block
// sizes) and costly (their errors all lie within rounding of 0, too close together for
// the bounds to rule out any parent block); they are grouped by level at every size.
// Blocks of 2 x 2 pixels repeat often in any picture; they are grouped by their four
// pixels. A group is searched through its first block in block order, so the sharing
// is the same for every team, whatever the number of threads.
struct Groups {
    std::vector<int> first;  // the first block of every group, in block order
    std::vector<int> group;  // per block: its group (an index into first)
    bool shared = false;     // some group has more than one block

    // The key of a block that shares its search with none (never the key of a flat
    // block, its level; blocks of 2 x 2 pixels all have a group).
    static constexpr std::uint32_t kAlone = ~std::uint32_t{0};

    Groups(const Plan& plan, int n, int team)
    {
        group.resize(static_cast<std::size_t>(n));
        if (!plan.bestParent) {
            first.resize(static_cast<std::size_t>(n));
            for (int k = 0; k < n; ++k)
                first[static_cast<std::size_t>(k)] = group[static_cast<std::size_t>(k)] = k;
            return;
        }
        // The key of every block (its four pixels, or its level when flat), in chunks on
        // several threads; then the first block of each key, on several threads that
        // each take the keys of one hash range and see them in block order.
        const CIFSM& model = plan.model;
        std::vector<std::uint32_t> keys(static_cast<std::size_t>(n));
        constexpr int kChunk = 2048;
        const std::int64_t chunks = (n + kChunk - 1) / kChunk;
        ParallelFor(team, chunks, [&](std::int64_t chunk, int) {
            const int end = std::min(n, static_cast<int>(chunk + 1) * kChunk);
            for (int k = static_cast<int>(chunk) * kChunk; k < end; ++k) {
                const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
                const int x0 = M.m_nRangeX * plan.side;
                const int y0 = M.m_nRangeY * plan.side;
                std::uint32_t key = kAlone;
                if (plan.side == 2) {
                    key = PixelKey(plan.pixels, x0, y0);
                } else {
                    const int level = FlatLevel(plan.pixels, x0, y0, plan.side);
                    if (level >= 0)
                        key = static_cast<std::uint32_t>(level);
                }
                keys[static_cast<std::size_t>(k)] = key;
            }
        });
        std::vector<int> leader(static_cast<std::size_t>(n));  // per block: its group's first block
        // Few blocks: one range.
        const int ranges = n >= 8192 ? std::max(1, team) : 1;
        const bool pairs = plan.side == 2;
        const auto hash = [](std::uint32_t key) { return key * 0x9E3779B1u; };
        // The range of a key: the high bits of its hash (of its level when flat) scaled
        // to the ranges; the slot within it, the low bits.
        const auto rangeOf = [&](std::uint32_t key) {
            const std::uint32_t h = pairs ? hash(key) : key * 0x01010101u;
            return static_cast<std::int64_t>((static_cast<std::uint64_t>(h) * static_cast<std::uint32_t>(ranges)) >> 32);
        };
        ParallelFor(team, ranges, [&](std::int64_t range, int) {
            const auto mine = [&](std::uint32_t key) { return ranges == 1 || rangeOf(key) == range; };
            if (!pairs) {
                int flat[256];
                std::fill(std::begin(flat), std::end(flat), -1);
                for (int k = 0; k < n; ++k) {
                    const std::uint32_t key = keys[static_cast<std::size_t>(k)];
                    if (key == kAlone) {
                        if (range == 0)
                            leader[static_cast<std::size_t>(k)] = k;
                    } else if (mine(key)) {
                        if (flat[key] < 0)
                            flat[key] = k;
                        leader[static_cast<std::size_t>(k)] = flat[key];
                    }
                }
                return;
            }
            std::vector<int> blocks;  // of this range, in block order
            blocks.reserve(static_cast<std::size_t>(n / ranges + n / 8 + 16));
            for (int k = 0; k < n; ++k)
                if (mine(keys[static_cast<std::size_t>(k)]))
                    blocks.push_back(k);
            // Open addressing on the keys of this range, at most half full; a slot holds
            // the first block with its key.
            std::uint32_t capacity = 16;
            while (capacity < blocks.size() * 2)
                capacity *= 2;
            const std::uint32_t mask = capacity - 1;
            std::vector<int> slots(capacity, -1);
            for (const int k : blocks) {
                const std::uint32_t key = keys[static_cast<std::size_t>(k)];
                std::uint32_t slot = hash(key) & mask;
                while (slots[slot] >= 0 && keys[static_cast<std::size_t>(slots[slot])] != key)
                    slot = (slot + 1) & mask;
                if (slots[slot] < 0)
                    slots[slot] = k;
                leader[static_cast<std::size_t>(k)] = slots[slot];
            }
        });
        for (int k = 0; k < n; ++k) {
            const int l = leader[static_cast<std::size_t>(k)];
            if (l == k) {
                group[static_cast<std::size_t>(k)] = static_cast<int>(first.size());
                first.push_back(k);
            } else {
                group[static_cast<std::size_t>(k)] = group[static_cast<std::size_t>(l)];
                shared = true;
            }
        }
    }
};

}  // namespace

SearchResult FastFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                               const SearchProgress& progress)
{
    SearchResult result;
    result.ok = true;
    const int n = model.GetMappingCount();
    // About 1 ns a candidate for the bounds and the scan and 1/30 ns a cell product for
    // the cross means (measured from (3, 5) to (7, 8)), plus the set-up of each block.
    const int side = model.m_nChildBlockW;
    const int codes = options.findBestOrientation && side > 1 ? 4 : 1;
    const int parents = options.findBestParent ? model.m_nParentCols * model.m_nParentRows : 1;
    const auto cost = [&](int searches) {
        const double candidates = static_cast<double>(searches) * parents * codes;
        return candidates * (1.0 + side * side / 30.0) + n * 200.0;
    };
    // The statistics and the grouping run on the team the search is likely to get,
    // sized here from every block as if none shared its search: one wake-up of the
    // threads serves all three, and the threads of one job are still polling when the
    // next comes.
    const int likely = n > 0 ? TeamSize(options.threads, cost(n), n) : 1;
    const WorkspaceLease space;
    const Plan plan(model, target, options, *space, likely);
    if (n <= 0)
        return result;
    const Groups groups(plan, n, likely);
    const int searches = static_cast<int>(groups.first.size());
    const int wanted = TeamSize(options.threads, cost(searches), searches);
    // Searches are handed out in runs, enough of them to keep every thread busy.
    const int run = std::clamp(searches / (wanted * 16), 1, 256);
    const int runs = (searches + run - 1) / run;
    std::vector<std::vector<float>> accepted(static_cast<std::size_t>(runs));
    std::vector<Outcome> outcomes(static_cast<std::size_t>(searches));
    const std::unique_ptr<std::atomic<bool>[]> runDone(new std::atomic<bool>[static_cast<std::size_t>(runs)]);
    for (int r = 0; r < runs; ++r)
        runDone[static_cast<std::size_t>(r)].store(false, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(wanted));

    // What only one thread can do, in block order: the total (each step rounds to single precision, so the sum
    // depends on its order) and the progress (one call per block, in order, never two
    // at once). A thread that finishes a run of searches carries it on as far as the
    // searches done allow, unless another is at it; the caller finishes it.
    std::mutex cursorLock;
    int next = 0;
    float total = 0;
    const auto advance = [&] {
        for (; next < n; ++next) {
            const int g = groups.group[static_cast<std::size_t>(next)];
            if (!runDone[static_cast<std::size_t>(g / run)].load(std::memory_order_acquire))
                break;
            const Outcome& outcome = outcomes[static_cast<std::size_t>(g)];
            // Each step rounds the sum of two single-precision values to single
            // precision: formed in double precision and rounded again, as the plain
            // search does, it is the same value (double precision holds more than
            // twice the digits plus two, so the second rounding never differs from
            // rounding once), and a single-precision addition is quicker on this chain.
            const float* errors = accepted[static_cast<std::size_t>(outcome.run)].data() + outcome.acceptedFrom;
            for (std::size_t a = 0; a < outcome.acceptedCount; ++a)
                total += errors[a];
            if (progress)
                progress(next, n, TruncToInt32(static_cast<double>(next) / n * 100));
        }
    };

    ParallelFor(wanted, runs, [&](std::int64_t r, int worker) {
        std::unique_ptr<Scratch>& own = scratch[static_cast<std::size_t>(worker)];
        if (!own)
            own = std::make_unique<Scratch>(plan);
        const int begin = static_cast<int>(r) * run;
        const int end = std::min(searches, begin + run);
        std::vector<float>& errors = accepted[static_cast<std::size_t>(r)];  // this run's own
        errors.clear();
        for (int g = begin; g < end; ++g) {
            const int k = groups.first[static_cast<std::size_t>(g)];
            const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
            const std::size_t from = errors.size();
            Outcome& outcome = outcomes[static_cast<std::size_t>(g)];
            outcome = Search(plan, k, plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY),
                             plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY), *own, errors);
            outcome.run = static_cast<int>(r);
            outcome.acceptedFrom = from;
            outcome.acceptedCount = errors.size() - from;
            WriteEntry(plan, k, outcome);
        }
        runDone[static_cast<std::size_t>(r)].store(true, std::memory_order_release);
        const std::unique_lock<std::mutex> lock(cursorLock, std::try_to_lock);
        if (lock.owns_lock())
            advance();
    });
    if (groups.shared) {
        // The other blocks of every group take its outcome (about 30 ns a block), on the
        // threads of the search, which are still awake.
        constexpr int kRun = 2048;
        const int blockRuns = (n + kRun - 1) / kRun;
        ParallelFor(wanted, blockRuns, [&](std::int64_t r, int) {
            const int end = std::min(n, static_cast<int>(r + 1) * kRun);
            for (int k = static_cast<int>(r) * kRun; k < end; ++k) {
                const int g = groups.group[static_cast<std::size_t>(k)];
                if (groups.first[static_cast<std::size_t>(g)] != k)
                    WriteEntry(plan, k, outcomes[static_cast<std::size_t>(g)]);
            }
            if (r == 0) {
                const std::lock_guard<std::mutex> lock(cursorLock);
                advance();
            }
        });
    }
    {
        const std::lock_guard<std::mutex> lock(cursorLock);
        advance();
    }
    result.totalError = total;
    return result;
}

std::vector<CandidateBound> InspectBounds(CIFSM& model, const CDib& target, const SearchOptions& options, int k)
{
    const WorkspaceLease space;
    const Plan plan(model, target, options, *space, options.threads);
    const CMapping& M = *model.m_mappings[k];
    const float Cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    const float Cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
    const int K = plan.codes;
    std::vector<float> childPixels(static_cast<std::size_t>(2) * plan.side * plan.side);
    CrossJob cross = plan.CrossFor(M, childPixels.data());
    std::vector<float> means(static_cast<std::size_t>(K) * plan.stride);
    std::vector<float> byParent(static_cast<std::size_t>(K) * plan.stride);
    std::vector<float> lower(plan.stride);
    cross.first = 0;
    cross.count = plan.stride;
    cross.means = means.data();
    cross.meansByParent = K == 4 ? byParent.data() : nullptr;
    plan.kernels.cross(cross);
    FitsJob fits;
    fits.codes = K;
    fits.cm = Cm;
    fits.cr = Cr;
    fits.means = means.data();
    fits.meansByParent = cross.meansByParent;
    fits.stride = fits.count = plan.stride;
    plan.ParentsFrom(fits, 0);
    plan.kernels.bounds(fits, lower.data());
    std::vector<CandidateBound> result;
    for (int p = 0; p < plan.parents; ++p)
        for (int c = 0; c < K; ++c) {
            CandidateBound b;
            b.parent = p;
            b.code = plan.code[c];
            b.error = CandidateError(means[c * plan.stride + p], Cm, Cr, static_cast<float>(plan.pm[p]),
                                     static_cast<float>(plan.pr[p]), static_cast<float>(plan.q[p]),
                                     static_cast<float>(plan.v[p]));
            if (plan.v[p] == 0 || std::isnan(b.error))
                b.error = std::numeric_limits<float>::infinity();
            b.bound = lower[p];
            result.push_back(b);
        }
    return result;
}
