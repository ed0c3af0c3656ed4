// The payload's tree walk, shared by the writer and the reader, and the neighbour maps.
#include "adaptive/Syntax.h"

#include <algorithm>

namespace adaptive {

// Pads both sides up to whole largest blocks: with topLog2 5 a width of 500 becomes 531 / 32 * 32
// = 512. The lattices below are counted on the padded size.
Geometry Geometry::Of(const Parameters& p)
{
    Geometry g;
    const int top = 1 << p.topLog2;
    g.width = (p.width + top - 1) / top * top;
    g.height = (p.height + top - 1) / top * top;
    g.topLog2 = p.topLog2;
    g.minLog2 = p.minLog2;
    g.levels = p.Levels();
    for (int l = 0; l < g.levels; ++l) {
        const int domain = 2 * g.Side(l);
        g.step[l] = 1 << p.domainStepLog2[l];
        // A domain block has twice the leaf's side, and this counts the starts that keep it inside
        // the image: width 512, side 8 and step 4 give (512 - 16) / 4 + 1 = 125. A count of 0
        // makes HasDomains false, so such leaves code no zero flag.
        g.domainsX[l] = g.width >= domain ? (g.width - domain) / g.step[l] + 1 : 0;
        g.domainsY[l] = g.height >= domain ? (g.height - domain) / g.step[l] + 1 : 0;
    }
    g.cellsX = g.width >> g.minLog2;
    g.cellsY = g.height >> g.minLog2;
    return g;
}

void Maps::Start(const Geometry& g, int rowsHeld, int meanStep)
{
    cellsX = g.cellsX;
    rows = rowsHeld;
    firstRow = 0;
    const std::size_t cells = static_cast<std::size_t>(cellsX) * rows;
    level.assign(cells, 0);
    zero.assign(cells, 0);
    mean.assign(cells, 0);
    // The index nearest gray level 128, predicted for a block with no neighbour to its left or
    // above: a step of 4 gives 130 / 4 = 32.
    defaultMean = (128 + meanStep / 2) / meanStep;
}

void Maps::Reset(const Geometry& g, int meanStep)
{
    Start(g, g.cellsY, meanStep);
}

void Maps::ResetWindow(const Geometry& g, int meanStep)
{
    Start(g, std::min((g.Side(0) >> g.minLog2) + 1, g.cellsY), meanStep);
}

void Maps::MoveWindow(const Geometry& g, int y)
{
    // The row of cells just above the new blocks. With 8 cells to a largest block, y = 32 gives 7:
    // that row is copied to the front, the other 8 are cleared, and At(cx, 7) now finds the
    // window's first row. At y = 0 it is -1 and nothing moves.
    const int first = (y >> g.minLog2) - 1;
    if (first <= firstRow)
        return;
    const auto width = static_cast<std::size_t>(cellsX);
    const std::size_t from = static_cast<std::size_t>(first - firstRow) * width;
    auto move = [&](auto& cells) {
        std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(from), width, cells.begin());
        std::fill(cells.begin() + static_cast<std::ptrdiff_t>(width), cells.end(), 0);
    };
    move(level);
    move(zero);
    move(mean);
    firstRow = first;
}

// Fills every smallest cell the leaf covers, so that a later leaf of any size finds its neighbours
// cell by cell. It has to run before the next leaf is coded or read, or the contexts of writer and
// reader would part.
void Maps::Store(const Geometry& g, const Leaf& leaf)
{
    const int n = g.Side(leaf.level) >> g.minLog2;
    const int cx = leaf.x >> g.minLog2;
    const int cy = leaf.y >> g.minLog2;
    for (int y = cy; y < cy + n; ++y)
        for (int x = cx; x < cx + n; ++x) {
            const std::size_t i = At(x, y);
            level[i] = static_cast<std::uint8_t>(leaf.level);
            zero[i] = leaf.scale == 0;
            mean[i] = static_cast<std::int16_t>(leaf.mean);
        }
}

// Averages the cells along the left and top edges, so a neighbour weighs by the length of edge it
// shares. Left cells 10, 10 and upper cells 13, 14 give (47 + 2) / 4 = 12.
int Maps::PredictMean(int x, int y, int side, int minLog2) const
{
    const int n = side >> minLog2;
    const int cx = x >> minLog2;
    const int cy = y >> minLog2;
    int sum = 0;
    int count = 0;
    if (cx > 0)
        for (int i = 0; i < n; ++i) {
            sum += mean[At(cx - 1, cy + i)];
            ++count;
        }
    if (cy > 0)
        for (int i = 0; i < n; ++i) {
            sum += mean[At(cx + i, cy - 1)];
            ++count;
        }
    return count ? (sum + count / 2) / count : defaultMean;
}

int Maps::MeanActivity(int x, int y, int side, int minLog2) const
{
    const int n = side >> minLog2;
    const int cx = x >> minLog2;
    const int cy = y >> minLog2;
    int low = 1 << 30;
    int high = -1;
    auto see = [&](int v) {
        low = std::min(low, v);
        high = std::max(high, v);
    };
    if (cx > 0)
        for (int i = 0; i < n; ++i)
            see(mean[At(cx - 1, cy + i)]);
    if (cy > 0)
        for (int i = 0; i < n; ++i)
            see(mean[At(cx + i, cy - 1)]);
    const int spread = high - low;
    // With no neighbour high is still -1, which gives 0. Means of 10, 11 and 14 spread by 4 and
    // give 1; 10 and 15 give 2.
    return high < 0 || spread <= 1 ? 0 : spread <= 4 ? 1 : 2;
}

namespace {

// The leaves must tile the image in coding order: a node that is not the next leaf is taken as
// split, without looking further down the list.
template <class Io>
bool WalkWrite(Io& io, Maps& maps, const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
               const Coefficients& coefficients, std::size_t& next, int level, int x, int y)
{
    const Leaf& leaf = leaves[next];
    const bool isLeaf = leaf.x == x && leaf.y == y && leaf.level == level;
    if (level + 1 < g.levels)
        SplitFlag(io, maps, level, x, y, g.minLog2, isLeaf ? 0 : 1);
    if (isLeaf) {
        // A copy, because LeafSymbols writes the coded values back through its reference and the
        // caller's leaves are const.
        Leaf coded = leaf;
        LeafSymbols(io, maps, g, p, coded);
        LeafResidual(io, g, p, coded, coefficients);
        maps.Store(g, coded);
        ++next;
        return true;
    }
    const int half = g.Side(level + 1);
    for (int i = 0; i < 4; ++i)
        WalkWrite(io, maps, g, p, leaves, coefficients, next, level + 1, x + (i & 1) * half, y + (i >> 1) * half);
    return true;
}

bool WalkRead(BitReader& io, Maps& maps, const Geometry& g, const Parameters& p, std::vector<Leaf>& leaves,
              Coefficients& coefficients, int level, int x, int y)
{
    const bool split = level + 1 < g.levels && SplitFlag(io, maps, level, x, y, g.minLog2, 0);
    if (!split) {
        Leaf leaf;
        leaf.x = x;
        leaf.y = y;
        leaf.level = level;
        // The symbols come first because the residual's contexts depend on the leaf's scale. The
        // overrun test ends the walk early on a payload that has run out; a smaller overrun is
        // left to ReadPayload's final test.
        if (!LeafSymbols(io, maps, g, p, leaf) || !LeafResidual(io, g, p, leaf, coefficients) || io.Overrun() > 8)
            return false;
        maps.Store(g, leaf);
        leaves.push_back(leaf);
        return true;
    }
    const int half = g.Side(level + 1);
    for (int i = 0; i < 4; ++i)
        if (!WalkRead(io, maps, g, p, leaves, coefficients, level + 1, x + (i & 1) * half, y + (i >> 1) * half))
            return false;
    return true;
}

}  // namespace

std::vector<std::uint8_t> WritePayload(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
                                       BitCosts* counts, Maps* finalMaps, const Coefficients* coefficients)
{
    static const Coefficients kNone;
    BitWriter io;
    Maps maps;
    maps.Reset(g, p.meanStep);
    std::size_t next = 0;
    const int top = g.Side(0);
    for (int y = 0; y < g.height; y += top)
        for (int x = 0; x < g.width; x += top)
            WalkWrite(io, maps, g, p, leaves, coefficients ? *coefficients : kNone, next, 0, x, y);
    if (counts)
        *counts = io.counts;
    // The writer's maps cover the whole image, not a window, so every cell can be handed out.
    if (finalMaps)
        *finalMaps = maps;
    return io.Finish();
}

bool ReadPayload(const Geometry& g, const Parameters& p, const std::uint8_t* data, std::size_t size,
                 std::vector<Leaf>& leaves, Coefficients* coefficients)
{
    // Nothing of the image's size before the payload has shown it holds the blocks: the
    // maps are a window of one row of largest blocks, the leaves grow as they are read.
    BitReader io(data, size);
    Coefficients local;
    Coefficients& residuals = coefficients ? *coefficients : local;
    residuals.clear();
    Maps maps;
    maps.ResetWindow(g, p.meanStep);
    leaves.clear();
    const int top = g.Side(0);
    for (int y = 0; y < g.height; y += top) {
        // Before the row's first block is read, as its contexts already look at the cells above.
        maps.MoveWindow(g, y);
        for (int x = 0; x < g.width; x += top)
            if (!WalkRead(io, maps, g, p, leaves, residuals, 0, x, y))
                return false;
    }
    return io.Overrun() == 0;
}

}  // namespace adaptive
