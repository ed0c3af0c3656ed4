// The fast search's plan (Plan.h).
#include "coding/fast/Plan.h"

#include <algorithm>

#include "coding/fast/Statistics.h"
#include "coding/dsp/Arithmetic.h"
#include "image/Dib.h"

namespace fast {

// Collects the range's blocks in ascending order and inserts each by linear probing. A later block
// with a key already held changes nothing, so every slot keeps the least block of its key, which
// FirstOf then returns.
int PairTable::Build(const std::uint32_t* keys, int n, int range, int ranges)
{
    blocks.clear();
    for (int k = 0; k < n; ++k)
        if (ranges == 1 || PairRange(keys[k], ranges) == range)
            blocks.push_back(k);
    // A power of two, so that the mask can wrap a probe, and at least twice the blocks, so that a
    // probe for a new key always meets a free slot: 9 blocks give 32 slots.
    std::uint32_t capacity = 16;
    while (capacity < blocks.size() * 2)
        capacity *= 2;
    mask = capacity - 1;
    slots.assign(capacity, 0);
    int distinct = 0;
    for (const int k : blocks) {
        const std::uint64_t key = keys[k];
        std::uint32_t slot = PairHash(keys[k]) & mask;
        // The whole slot is tested for being free, since four pixels of level 0 make the key 0;
        // the block number plus one keeps such a slot nonzero.
        while (slots[slot] != 0 && (slots[slot] >> 32) != key)
            slot = (slot + 1) & mask;
        if (slots[slot] == 0) {
            slots[slot] = key << 32 | static_cast<std::uint32_t>(k + 1);
            ++distinct;
        }
    }
    return distinct;
}

// With n = 4096 and a team of 4, longest is 85 and shift 3: the first run takes 85 blocks, and
// once fewer than 256 are left the runs have 8.
void Runs::Lay(int n, int team)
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
    // The last step may pass n, so this closes the last run at n, possibly below the shortest
    // length.
    start.push_back(n);
    at.resize(static_cast<std::size_t>(((n - 1) >> shift) + 1));
    for (int r = 0, i = 0; i < static_cast<int>(at.size()); ++i) {
        while (End(r) <= i << shift)
            ++r;
        at[static_cast<std::size_t>(i)] = r;
    }
}

// A second lease taken on a thread while its first is alive gets a workspace of its own, so the
// first one's buffers stay untouched.
WorkspaceLease::WorkspaceLease()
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

// Called while the constructor binds its references, so both pixel tables are filled before its
// body runs. The plan refers into the workspace, which must outlive it.
const Workspace& Plan::Load(Workspace& space, const CDib& target)
{
    space.pixels.Load(target);
    space.columns.TransposeFrom(space.pixels);
    return space;
}

Plan::Plan(CIFSM& m, const CDib& target, const SearchOptions& options, Workspace& space)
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
        // The position here is the candidate's code index: TakeAccepted maps i % codes back
        // through this table.
        code[0] = 0, code[1] = 1, code[2] = 3, code[3] = 4;
    }
    wide = m.m_nShrinkX * m.m_nShrinkX > 256;
    scale = static_cast<float>(1.0 / (static_cast<double>(m.m_nParentBlockW) * m.m_nParentBlockH));
    block = CrossBlock(codes);
}

// The parent terms are read from the statistics, so those must come first.
void Plan::Prepare(const CDib& target, int threads)
{
    FormBlockStatistics(model, target, pixels, columns, threads, stats);
    LayOutCells();
    FormParentTerms();
}

void Plan::LayOutCells()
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
    // The last block can hold real parents too, so it is cleared before the loop writes them.
    std::fill(cells.end() - static_cast<std::ptrdiff_t>(block) * cellCount, cells.end(), 0.0f);
    for (int x = 0; x < model.m_nParentCols; ++x)
        for (int y = 0; y < rows; ++y) {
            float* to = CellsOfParent(cells.data(), block, side, x * rows + y);
            // Cells run down columns while the sums run along rows. With side 4 and shrink 8, cell
            // (3, 0) of parent (1, 2) is sum 8 * 32 + 7 = 263, stored at 12 * block.
            for (int u = 0; u < side; ++u)
                for (int w = 0; w < side; ++w)
                    to[(u * side + w) * block] = static_cast<float>(sums[(y * side + w) * cellsPerRow + x * side + u]);
        }
}

void Plan::FormParentTerms()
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
    // Runs to stride, not parents, so that the padding gets terms formed from zeros as well.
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

}  // namespace fast
