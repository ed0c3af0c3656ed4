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
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "coding/Engine.h"
#include "coding/PixelRows.h"
#include "coding/dsp/Arithmetic.h"
#include "image/Dib.h"
#include "platform/Crt.h"
#include "platform/ThreadPool.h"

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

// The means and root mean squares of the parent blocks.
void ParentStatistics(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns, BlockStatistics& stats)
{
    GridStatistics(model, pixels, columns, model.m_nParentBlockW, 1.0f, stats.parentMean, stats.parentRms);
}

// Child blocks whose statistics are formed from their own pixels, kChildChunk blocks
// at a time on several threads: many small ones. Their sums are integers, exact in any
// order, as in GridSums.
bool ChildStatisticsByChunk(const CIFSM& model)
{
    const int side = model.m_nChildBlockW;
    return side <= 16 && (256 / side) * (256 / side) >= 4096;
}
constexpr int kChildChunk = 512;

// Whether the statistics are formed here from block sums; otherwise they are
// ComputeBlockStatistics'.
bool StatisticsFromSums(const CIFSM& model)
{
    return PowersAreExact() && model.m_nParentBlockW == model.m_nParentBlockH &&
           model.m_nChildBlockW == model.m_nChildBlockH;
}

// What `stats` holds before its values (StatisticsFromSums): its rows, and the child
// tables sized for every block where they are formed by chunk.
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

// The statistics of child blocks [begin, end) (ChildStatisticsByChunk; tables sized).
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

// The statistics of every child block from the grid's sums (not ChildStatisticsByChunk:
// at most 1024 blocks, of 8 x 8 pixels or more).
void ChildStatisticsFromGrid(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns,
                             BlockStatistics& stats)
{
    GridStatistics(model, pixels, columns, model.m_nChildBlockW, static_cast<float>(model.m_nShrinkX * model.m_nShrinkY),
                   stats.childMean, stats.childRms);
}

// FastBlockStatistics' tables, formed in place (ComputeBlockStatistics' where the
// powers are not exact or the blocks not square).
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

}  // namespace

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image)
{
    const PixelRows pixels(image);
    return FastBlockStatistics(model, image, pixels, pixels.Transposed(), 1);
}

BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels,
                                    const PixelRows& columns, int threads)
{
    BlockStatistics stats;
    FormBlockStatistics(model, image, pixels, columns, threads, stats);
    return stats;
}

namespace {

// ---------------------------------------------------------------------------------
// The search

// Parent blocks per pass over one child block: the pass's buffers stay in the cache.
constexpr int kTile = 256;

// Grouping the child blocks by search. With every parent block tried, two child blocks
// with the same pixels have the same sums, statistics and cross means with every parent
// block, so one search stands for both. Flat blocks are common (plain areas at small
// block sizes) and costly (their errors all lie within rounding of 0, too close
// together for the bounds to rule out any parent block); they are grouped by level at
// every size. Blocks of 2 x 2 pixels repeat often in any picture; they are grouped by
// their four pixels. A group is searched through its first block in block order, the
// least of its blocks, which the threads agree on whatever their number and timing, so
// the sharing is the same for every team.
//
// The blocks are keyed in chunks on several threads: a flat block by its level (each
// chunk lowers the level's first block to its own first one where that comes before),
// a 2 x 2 block by its four pixels. Then the 2 x 2 blocks' keys are split by their
// hash into ranges, each range's first blocks found by one thread in a table of its
// own; a block looks its group up in its key's range.
constexpr int kAlone = -1;  // the key of a larger block that shares its search with none

std::uint32_t PairHash(std::uint32_t pixels)
{
    return pixels * 0x9E3779B1u;
}

// The range of a 2 x 2 block's key among `ranges`: the high bits of its hash.
int PairRange(std::uint32_t pixels, int ranges)
{
    return static_cast<int>((static_cast<std::uint64_t>(PairHash(pixels)) * static_cast<std::uint32_t>(ranges)) >> 32);
}

// The first block of every key of one range, by open addressing (at most half full):
// a slot holds the key (high 32 bits) and its first block plus one (0: free).
struct PairTable {
    std::vector<int> blocks;  // of this range, in block order
    std::vector<std::uint64_t> slots;
    std::uint32_t mask = 0;

    // From the keys of every block; returns the keys of this range.
    int Build(const std::uint32_t* keys, int n, int range, int ranges)
    {
        blocks.clear();
        for (int k = 0; k < n; ++k)
            if (ranges == 1 || PairRange(keys[k], ranges) == range)
                blocks.push_back(k);
        std::uint32_t capacity = 16;
        while (capacity < blocks.size() * 2)
            capacity *= 2;
        mask = capacity - 1;
        slots.assign(capacity, 0);
        int distinct = 0;
        for (const int k : blocks) {
            const std::uint64_t key = keys[k];
            std::uint32_t slot = PairHash(keys[k]) & mask;
            while (slots[slot] != 0 && (slots[slot] >> 32) != key)
                slot = (slot + 1) & mask;
            if (slots[slot] == 0) {
                slots[slot] = key << 32 | static_cast<std::uint32_t>(k + 1);
                ++distinct;
            }
        }
        return distinct;
    }

    // The first block with the pixels `key`, which the table holds.
    int FirstOf(std::uint32_t key) const
    {
        std::uint32_t slot = PairHash(key) & mask;
        while ((slots[slot] >> 32) != key)
            slot = (slot + 1) & mask;
        return static_cast<int>(static_cast<std::uint32_t>(slots[slot])) - 1;
    }
};

struct Outcome;

// Storage for `count` values of an implicit-lifetime type, left uninitialised: each is
// written before it is read, so its pages are first touched by the thread that writes
// it, not cleared by the caller.
template <typename T>
class Uninitialised {
public:
    T* Reserve(std::size_t count)
    {
        if (count > m_count) {
            m_data.reset(static_cast<T*>(::operator new(count * sizeof(T))));
            m_count = count;
        }
        return m_data.get();
    }

private:
    struct Free {
        void operator()(T* p) const { ::operator delete(p); }
    };
    std::unique_ptr<T, Free> m_data;
    std::size_t m_count = 0;
};

// The errors that one run of searches accepted, alone on its cache lines: the threads
// that append to neighbouring runs at the same time never share a line.
struct alignas(64) RunErrors {
    std::vector<float> errors;
};

// Runs of child blocks in block order, handed out one at a time: enough of them to keep
// every thread busy, and shorter towards the end (an eighth of what is left per thread),
// so that the threads finish together.
struct Runs {
    std::vector<int> start;  // run r holds blocks [start[r], start[r + 1])
    std::vector<int> at;     // the run of every 2^shift-th block
    int shift = 0;           // runs of at least 2^shift blocks, about an eighth of the longest

    // Runs of the `n` blocks for a team of `team`.
    void Lay(int n, int team)
    {
        start.clear();
        const int longest = std::clamp(n / (team * 12), 1, 256);
        shift = 0;
        while ((2 << shift) <= longest / 8)
            ++shift;
        const int shortest = 1 << shift;
        for (int k = 0; k < n;) {
            start.push_back(k);
            k += std::clamp((n - k) / (team * 8), shortest, longest);
        }
        start.push_back(n);
        at.resize(static_cast<std::size_t>(((n - 1) >> shift) + 1));
        for (int r = 0, i = 0; i < static_cast<int>(at.size()); ++i) {
            while (End(r) <= i << shift)
                ++r;
            at[static_cast<std::size_t>(i)] = r;
        }
    }

    int Count() const { return static_cast<int>(start.size()) - 1; }
    int Begin(int r) const { return start[static_cast<std::size_t>(r)]; }
    int End(int r) const { return start[static_cast<std::size_t>(r) + 1]; }

    // The run of block k: from the run of the 2^shift-th block before it, at most one
    // step on, since no run is shorter.
    int Of(int k) const
    {
        int r = at[static_cast<std::size_t>(k >> shift)];
        while (End(r) <= k)
            ++r;
        return r;
    }
};

// The large buffers of a search, kept by each thread that searches so that a search
// does not allocate (and the system does not map) them anew.
struct Workspace {
    PixelRows pixels;
    PixelRows columns;
    std::vector<float> cells;
    BlockStatistics stats;
    // Per child block: its four pixels (2 x 2 blocks), its level (flat blocks) or
    // kAlone (a block that shares its search with none); then its group's first block.
    Uninitialised<std::uint32_t> key;
    Uninitialised<int> leader;
    Uninitialised<Outcome> outcomes;  // per child block that is searched
    std::vector<PairTable> pairTables;  // per range
    Runs runs;
    std::vector<RunErrors> runErrors;
    std::unique_ptr<std::atomic<bool>[]> runDone;
    std::size_t runDoneCount = 0;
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
    BlockStatistics& stats;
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

    // The statistics, the cells and the parent terms are formed afterwards, by
    // Prepare or on the search's team (FastFindTransform).
    Plan(CIFSM& m, const CDib& target, const SearchOptions& options, Workspace& space)
        : model(m), kernels(Kernels()), pixels(Load(space, target).pixels), columns(space.columns),
          stats(space.stats), cells(space.cells)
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
        block = CrossBlock(codes);
    }

    // Every table of the plan (`threads` for the statistics, as SearchOptions::threads).
    void Prepare(const CDib& target, int threads)
    {
        FormBlockStatistics(model, target, pixels, columns, threads, stats);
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
                kernels.bytesToFloats(from, 256, side, side, lines);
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
    // Its accepted errors in its run's list (a run holds far fewer than 2^32).
    std::uint32_t acceptedFrom = 0;
    std::uint32_t acceptedCount = 0;
};

// The most parent blocks of one pass: kTile, or every parent block where there are fewer.
std::size_t PassWidth(const Plan& plan)
{
    return static_cast<std::size_t>(std::min(kTile, plan.stride));
}

struct Scratch {
    std::vector<float> childPixels, means, meansByParent, lower, acceptedError;
    std::vector<int> acceptedIndex;
    std::vector<float> later;  // the accepted errors of the second of two searches side by side
    // Sized for the widest pass, kTile parent blocks or fewer where the model has fewer
    // (each buffer touched is a fresh page for the system to map).
    explicit Scratch(const Plan& plan)
        : childPixels(static_cast<std::size_t>(2) * plan.side * plan.side),
          means(static_cast<std::size_t>(plan.codes) * PassWidth(plan)),
          meansByParent(static_cast<std::size_t>(plan.codes) * PassWidth(plan)), lower(PassWidth(plan)),
          acceptedError(static_cast<std::size_t>(plan.codes) * PassWidth(plan)),
          acceptedIndex(static_cast<std::size_t>(plan.codes) * PassWidth(plan))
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

// The best error a search starts from: any candidate that can be accepted is below it.
constexpr float kNoneYet = 9999999.0f;

// Readies `scratch` for the search of child block k: its pixels and statistics.
void StartSearch(const Plan& plan, int k, Scratch& scratch)
{
    const CMapping& M = *plan.model.m_mappings[k];
    plan.ChildPixels(scratch.cross, M.m_nRangeX * plan.side, M.m_nRangeY * plan.side, scratch.childPixels.data());
    scratch.fits.cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    scratch.fits.cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
}

// The cross means of parent blocks [first, + count) and, when asked, their bounds:
// what the scan of those parent blocks reads.
void FormPass(const Plan& plan, Scratch& scratch, int first, int count, bool withBounds)
{
    CrossJob& cross = scratch.cross;
    FitsJob& fits = scratch.fits;
    cross.first = first;
    cross.count = count;
    plan.kernels.cross(cross);
    fits.stride = fits.count = count;
    plan.ParentsFrom(fits, first);
    fits.meansByParent = cross.meansByParent;
    if (withBounds)
        plan.kernels.bounds(fits, scratch.lower.data());
}

// Takes the `count` candidates a scan of the pass accepted: appends their errors in
// order to `accepted`, the last becomes the outcome's best.
void TakeAccepted(const Plan& plan, const Scratch& scratch, int count, Outcome& outcome, std::vector<float>& accepted)
{
    const int K = plan.codes;
    const int first = scratch.cross.first;
    const int stride = scratch.cross.count;
    for (int a = 0; a < count; ++a)
        accepted.push_back(scratch.acceptedError[static_cast<std::size_t>(a)]);
    if (count > 0) {
        const int i = scratch.acceptedIndex[static_cast<std::size_t>(count) - 1];
        outcome.found = true;
        outcome.bestParent = first + i / K;
        outcome.bestCode = plan.code[i % K];
        outcome.bestX = scratch.means[static_cast<std::size_t>((i % K) * stride + i / K)];
    }
}

// The candidates [0, end) of the parent blocks of a pass of `first`.
int PassEnd(const Plan& plan, int first)
{
    return std::min(kTile, plan.parents - first) * plan.codes;
}

// Searches child block k; appends every accepted error in order.
// (Out of line: inlined into the run loop, the search without either option measured
// 4 % slower at (3, 5).)
[[gnu::noinline]] Outcome Search(const Plan& plan, int k, Scratch& scratch, std::vector<float>& accepted)
{
    const CIFSM& model = plan.model;
    const CMapping& M = *model.m_mappings[k];
    const int K = plan.codes;
    StartSearch(plan, k, scratch);
    Outcome outcome;
    float best = kNoneYet;
    // One pass over parent blocks [first, + count): cross means, then the scan of its
    // candidates [begin, end), with lower bounds of the errors when given.
    auto pass = [&](int first, int count, int begin, int end, bool withBounds) {
        FormPass(plan, scratch, first, count, withBounds);
        const int taken = plan.kernels.scan(scratch.fits, withBounds ? scratch.lower.data() : nullptr, begin, end,
                                            best, scratch.acceptedIndex.data(), scratch.acceptedError.data());
        TakeAccepted(plan, scratch, taken, outcome, accepted);
    };
    if (plan.bestParent) {
        // kTile parent blocks at a time; only groups of parent blocks holding a
        // candidate whose bound is below the best error so far have their errors formed.
        for (int first = 0; first < plan.parents; first += kTile)
            pass(first, std::min(kTile, plan.stride - first), 0, PassEnd(plan, first), true);
    } else {
        // Only the parent block that contains the child block.
        const int p = (M.m_nRangeX / model.m_nShrinkX) * model.m_nParentRows + M.m_nRangeY / model.m_nShrinkY;
        const int first = p / 8 * 8;
        pass(first, 8, (p - first) * K, (p - first + 1) * K, false);
    }
    return outcome;
}

// Searches child blocks k[0] and k[1] with every parent block tried, their scans side
// by side; appends every accepted error of k[0], then every one of k[1], in order.
// Each outcome's acceptedCount is its own.
void SearchPair(const Plan& plan, const int* k, Scratch* const* scratch, Outcome* outcome,
                std::vector<float>& accepted)
{
    std::vector<float>& later = scratch[1]->later;
    later.clear();
    const std::size_t from = accepted.size();
    float best[2] = {kNoneYet, kNoneYet};
    for (int i = 0; i < 2; ++i) {
        StartSearch(plan, k[i], *scratch[i]);
        outcome[i] = Outcome();
    }
    for (int first = 0; first < plan.parents; first += kTile) {
        ScanJob jobs[2];
        for (int i = 0; i < 2; ++i) {
            Scratch& own = *scratch[i];
            FormPass(plan, own, first, std::min(kTile, plan.stride - first), true);
            jobs[i].fits = &own.fits;
            jobs[i].lower = own.lower.data();
            jobs[i].begin = 0;
            jobs[i].end = PassEnd(plan, first);
            jobs[i].best = best[i];
            jobs[i].acceptedIndex = own.acceptedIndex.data();
            jobs[i].acceptedError = own.acceptedError.data();
        }
        plan.kernels.scanPair(jobs);
        for (int i = 0; i < 2; ++i) {
            best[i] = jobs[i].best;
            TakeAccepted(plan, *scratch[i], jobs[i].accepted, outcome[i], i == 0 ? accepted : later);
        }
    }
    outcome[0].acceptedCount = static_cast<std::uint32_t>(accepted.size() - from);
    outcome[1].acceptedCount = static_cast<std::uint32_t>(later.size());
    accepted.insert(accepted.end(), later.begin(), later.end());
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

// Writes the entry of child block k, which shares the search of child block l, whose
// entry is written: the same pixels give the same statistics, and so the same fit.
void CopyEntry(const Plan& plan, int k, int l, const Outcome& result)
{
    if (!result.found) {
        WriteEntry(plan, k, result);  // its own position
        return;
    }
    CIFSM& model = plan.model;
    CMapping& M = *model.m_mappings[k];
    const CMapping& from = *model.m_mappings[l];
    CGLMap& G = *model.m_glMaps[k];
    const CGLMap& fit = *model.m_glMaps[l];
    G.m_nContrast = fit.m_nContrast;
    G.m_nBrightness = fit.m_nBrightness;
    M.m_nDomainY = from.m_nDomainY;
    M.m_nOrientation = from.m_nOrientation;
    M.m_nDomainX = from.m_nDomainX;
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

}  // namespace

namespace {

// The nanoseconds of one thread's work in a search of `searches` of the `n` child blocks
// (of `side` pixels a side) over `parents` parent blocks: about 1 ns a candidate for
// the bounds and the scan and 1/30 ns a cell product for the cross means (measured
// from (3, 5) to (7, 8)), plus the set-up of each block.
double SearchCost(int n, int side, int parents, const SearchOptions& options, int searches)
{
    const int codes = options.findBestOrientation && side > 1 ? 4 : 1;
    const double candidates = static_cast<double>(searches) * (options.findBestParent ? parents : 1) * codes;
    return candidates * (1.0 + side * side / 30.0) + n * 200.0;
}

}  // namespace

SearchResult FastFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                               const SearchProgress& progress)
{
    SearchResult result;
    result.ok = true;
    const int n = model.GetMappingCount();
    const int side = model.m_nChildBlockW;
    const auto cost = [&](int searches) {
        return SearchCost(n, side, model.m_nParentCols * model.m_nParentRows, options, searches);
    };
    // The statistics, the cells, the parent terms and the grouping run as one job on the
    // team the search is likely to get, sized here from every block as if none shared
    // its search; the threads of that job are still polling when the search comes.
    const int likely = n > 0 ? TeamSize(options.threads, cost(n), n) : 1;
    ReadyTeam(likely);
    const WorkspaceLease lease;
    Workspace& space = *lease;
    if (n <= 0)
        return result;
    Plan plan(model, target, options, space);

    const bool exact = StatisticsFromSums(model);
    const bool chunked = exact && ChildStatisticsByChunk(model);
    if (exact)
        StartStatistics(model, plan.stats);
    const bool grouped = plan.bestParent;
    const bool byPairs = grouped && side == 2;
    std::uint32_t* const keys = space.key.Reserve(static_cast<std::size_t>(n));
    int* const leader = space.leader.Reserve(static_cast<std::size_t>(n));
    std::atomic<int> flatFirst[256];
    for (std::atomic<int>& f : flatFirst)
        f.store(n, std::memory_order_relaxed);
    std::atomic<int> distinct{grouped ? 0 : n};  // searches: groups and blocks alone

    // Items: 0 the parent blocks' statistics and terms, 1 the cells, 2 the child blocks'
    // statistics where they are not formed by chunk, then chunks of child blocks (their
    // statistics where formed by chunk, and their keys). The first items are the
    // longest and are taken first.
    constexpr int kFirstChunk = 3;
    const int chunks = (n + kChildChunk - 1) / kChildChunk;
    ParallelFor(likely, kFirstChunk + chunks, [&](std::int64_t item, int) {
        if (item == 0) {
            if (exact)
                ParentStatistics(model, plan.pixels, plan.columns, plan.stats);
            else
                plan.stats = ComputeBlockStatistics(model, target);
            plan.FormParentTerms();
            return;
        }
        if (item == 1) {
            plan.LayOutCells();
            return;
        }
        if (item == 2) {
            if (exact && !chunked)
                ChildStatisticsFromGrid(model, plan.pixels, plan.columns, plan.stats);
            return;
        }
        const int begin = static_cast<int>(item - kFirstChunk) * kChildChunk;
        const int end = std::min(n, begin + kChildChunk);
        if (chunked)
            ChildStatisticsOf(model, plan.pixels, begin, end, plan.stats);
        if (!grouped)
            return;
        if (byPairs) {
            for (int k = begin; k < end; ++k) {
                const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
                keys[k] = PixelKey(plan.pixels, M.m_nRangeX * 2, M.m_nRangeY * 2);
            }
            return;
        }
        int first[256];
        std::fill(std::begin(first), std::end(first), n);
        int searches = 0;
        for (int k = begin; k < end; ++k) {
            const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
            const int level = FlatLevel(plan.pixels, M.m_nRangeX * side, M.m_nRangeY * side, side);
            keys[k] = level >= 0 ? static_cast<std::uint32_t>(level) : static_cast<std::uint32_t>(kAlone);
            if (level < 0)
                ++searches;
            else if (first[level] == n)
                first[level] = k;
        }
        for (int level = 0; level < 256; ++level) {
            const int k = first[level];
            if (k == n)
                continue;
            std::atomic<int>& global = flatFirst[level];
            int seen = global.load(std::memory_order_relaxed);
            while (seen > k && !global.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
            }
            searches += seen == n;  // the level's first chunk to arrive
        }
        distinct.fetch_add(searches, std::memory_order_relaxed);
    });
    // The 2 x 2 blocks' groups, a range of keys per thread.
    std::vector<PairTable>& tables = space.pairTables;
    const int ranges = byPairs ? std::max(1, likely) : 0;
    if (tables.size() < static_cast<std::size_t>(ranges))
        tables.resize(static_cast<std::size_t>(ranges));
    if (byPairs)
        ParallelFor(likely, ranges, [&](std::int64_t range, int) {
            const int found = tables[static_cast<std::size_t>(range)].Build(keys, n, static_cast<int>(range), ranges);
            distinct.fetch_add(found, std::memory_order_relaxed);
        });
    // The first block of each block's group.
    const auto leaderOf = [&](int k) {
        if (!grouped)
            return k;
        const std::uint32_t key = keys[k];
        if (byPairs)
            return tables[static_cast<std::size_t>(PairRange(key, ranges))].FirstOf(key);
        if (key == static_cast<std::uint32_t>(kAlone))
            return k;
        return flatFirst[key].load(std::memory_order_relaxed);
    };

    const int searches = distinct.load(std::memory_order_relaxed);
    const int wanted = TeamSize(options.threads, cost(searches), searches);
    const Runs& layout = space.runs;
    space.runs.Lay(n, wanted);
    const int runs = layout.Count();
    if (space.runErrors.size() < static_cast<std::size_t>(runs))
        space.runErrors.resize(static_cast<std::size_t>(runs));
    if (space.runDoneCount < static_cast<std::size_t>(runs)) {
        space.runDone.reset(new std::atomic<bool>[static_cast<std::size_t>(runs)]);
        space.runDoneCount = static_cast<std::size_t>(runs);
    }
    std::atomic<bool>* const runDone = space.runDone.get();
    for (int r = 0; r < runs; ++r)
        runDone[r].store(false, std::memory_order_relaxed);
    Outcome* const outcomes = space.outcomes.Reserve(static_cast<std::size_t>(n));
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(wanted) * 2);  // two per thread
    // Per block once its run is done: its group's first block, and kWritten when its
    // entry has been written.
    constexpr int kWritten = 1 << 30;

    // What only one thread can do, in block order: the total (each step rounds to
    // single precision, so the sum depends on its order), the progress (one call per
    // block, in order, never two at once) and the entries of blocks that share a search
    // not done when their run was. A thread that finishes a run carries it on as far as
    // the runs done allow, unless another is at it; the caller finishes it.
    std::mutex cursorLock;
    int next = 0;
    int nextRun = 0;
    std::atomic<int> passed{0};  // blocks the cursor has passed: their runs are done
    float total = 0;
    const auto advance = [&] {
        for (; next < n; ++next) {
            while (layout.End(nextRun) <= next)
                ++nextRun;
            if (!runDone[nextRun].load(std::memory_order_acquire))
                break;
            // The group's first block comes before this one, so the cursor has passed
            // it: its run is done.
            const int l = leader[next] & ~kWritten;
            const Outcome& outcome = outcomes[l];
            if (!(leader[next] & kWritten))
                CopyEntry(plan, next, l, outcome);
            // Each step rounds the sum of two single-precision values to single
            // precision: formed in double precision and rounded again, as the plain
            // search does, it is the same value (double precision holds more than
            // twice the digits plus two, so the second rounding never differs from
            // rounding once), and a single-precision addition is quicker on this chain.
            // (In a local: the total, held by reference, would otherwise be stored and
            // loaded again at every step, in case the errors overlapped it.)
            const float* errors = space.runErrors[static_cast<std::size_t>(outcome.run)].errors.data() + outcome.acceptedFrom;
            float sum = total;
            for (std::uint32_t a = 0; a < outcome.acceptedCount; ++a)
                sum += errors[a];
            total = sum;
            if (progress)
                progress(next, n, TruncToInt32(static_cast<double>(next) / n * 100));
        }
        passed.store(next, std::memory_order_release);
    };

    ParallelFor(wanted, runs, [&](std::int64_t r, int worker) {
        Scratch* own[2];
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<Scratch>& kept = scratch[static_cast<std::size_t>(worker) * 2 + i];
            if (!kept)
                kept = std::make_unique<Scratch>(plan);
            own[i] = kept.get();
        }
        std::vector<float>& errors = space.runErrors[static_cast<std::size_t>(r)].errors;  // this run's own
        errors.clear();
        const int begin = layout.Begin(static_cast<int>(r));
        const int end = layout.End(static_cast<int>(r));
        // The groups first, in a loop of their own: their lookups overlap.
        for (int k = begin; k < end; ++k)
            leader[k] = leaderOf(k);
        // With every parent block and four codes tried, the blocks searched are taken
        // two at a time, their scans side by side: the first waits for the second. No block between
        // them reads the first's outcome (a group's first block in this run is not
        // done until the run is, so its other blocks are left to the cursor), and the
        // errors are appended in block order.
        const bool paired = plan.bestParent && plan.codes == 4;
        int waiting = -1;
        const auto finish = [&](int k, Outcome& outcome, std::size_t from) {
            outcome.run = static_cast<int>(r);
            outcome.acceptedFrom = static_cast<std::uint32_t>(from);
            WriteEntry(plan, k, outcome);
            leader[k] = k | kWritten;
        };
        const auto searchAlone = [&](int k) {
            const std::size_t from = errors.size();
            Outcome& outcome = outcomes[k];
            outcome = Search(plan, k, *own[0], errors);
            outcome.acceptedCount = static_cast<std::uint32_t>(errors.size() - from);
            finish(k, outcome, from);
        };
        int doneLeader = -1;  // a group's first block whose run was found done
        for (int k = begin; k < end; ++k) {
            const int l = leader[k];
            if (l != k) {
                // Its group's search is done when its run is; otherwise the entry is
                // left to the cursor.
                const bool done = l == doneLeader || l < passed.load(std::memory_order_acquire) ||
                                  runDone[layout.Of(l)].load(std::memory_order_acquire);
                if (done) {
                    doneLeader = l;
                    CopyEntry(plan, k, l, outcomes[l]);
                }
                leader[k] = done ? l | kWritten : l;
                continue;
            }
            if (!paired) {
                searchAlone(k);
                continue;
            }
            if (waiting < 0) {
                waiting = k;
                continue;
            }
            const int pair[2] = {waiting, k};
            Outcome found[2];
            const std::size_t from = errors.size();
            SearchPair(plan, pair, own, found, errors);
            outcomes[waiting] = found[0];
            outcomes[k] = found[1];
            finish(waiting, outcomes[waiting], from);
            finish(k, outcomes[k], from + found[0].acceptedCount);
            waiting = -1;
        }
        if (waiting >= 0)
            searchAlone(waiting);
        runDone[r].store(true, std::memory_order_release);
        const std::unique_lock<std::mutex> lock(cursorLock, std::try_to_lock);
        if (lock.owns_lock())
            advance();
    });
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
    Plan plan(model, target, options, *space);
    plan.Prepare(target, options.threads);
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
