// The fast search's plan: everything about one search that does not depend on the
// child block (the target's rows and columns, the statistics, the cells of every
// parent block and their terms), the grouping of child blocks that share a search, the
// runs of blocks handed to the threads, and the buffers a thread keeps from one search
// to the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "coding/PixelRows.h"
#include "coding/Search.h"
#include "coding/Statistics.h"
#include "coding/dsp/Kernels.h"

namespace fast {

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
inline constexpr int kAlone = -1;  // the key of a larger block that shares its search with none

inline std::uint32_t PairHash(std::uint32_t pixels)
{
    return pixels * 0x9E3779B1u;
}

// The range of a 2 x 2 block's key among `ranges`: the high bits of its hash.
inline int PairRange(std::uint32_t pixels, int ranges)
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
    int Build(const std::uint32_t* keys, int n, int range, int ranges);

    // The first block with the pixels `key`, which the table holds.
    int FirstOf(std::uint32_t key) const
    {
        std::uint32_t slot = PairHash(key) & mask;
        while ((slots[slot] >> 32) != key)
            slot = (slot + 1) & mask;
        return static_cast<int>(static_cast<std::uint32_t>(slots[slot])) - 1;
    }
};

// The four pixels of a 2 x 2 child block as one key.
inline std::uint32_t PixelKey(const PixelRows& pixels, int x0, int y0)
{
    const std::uint8_t* row = pixels.data() + y0 * 256 + x0;
    return static_cast<std::uint32_t>(row[0]) | static_cast<std::uint32_t>(row[1]) << 8 |
           static_cast<std::uint32_t>(row[256]) << 16 | static_cast<std::uint32_t>(row[257]) << 24;
}

// The level of a child block's pixels when they are all the same, otherwise -1.
inline int FlatLevel(const PixelRows& pixels, int x0, int y0, int side)
{
    const std::uint8_t* row = pixels.data() + y0 * 256 + x0;
    const std::uint8_t level = row[0];
    for (int y = 0; y < side; ++y, row += 256)
        for (int x = 0; x < side; ++x)
            if (row[x] != level)
                return -1;
    return level;
}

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
    void Lay(int n, int team);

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
    WorkspaceLease();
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

    static const Workspace& Load(Workspace& space, const CDib& target);

    // The statistics, the cells and the parent terms are formed afterwards, by
    // Prepare or on the search's team (FastFindTransform).
    Plan(CIFSM& m, const CDib& target, const SearchOptions& options, Workspace& space);

    // Every table of the plan (`threads` for the statistics, as SearchOptions::threads).
    void Prepare(const CDib& target, int threads);

    // The cell sums of every parent block in CrossJob's layout.
    void LayOutCells();

    // The statistics and bound terms of every parent block (padding: V = 0).
    void FormParentTerms();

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

// The nanoseconds of one thread's work in a search of `searches` of the `n` child blocks
// (of `side` pixels a side) over `parents` parent blocks.
double SearchCost(int n, int side, int parents, const SearchOptions& options, int searches);

}  // namespace fast
