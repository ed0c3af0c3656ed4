// The refined search's shared tables (Layout.h).
#include "coding/refined/Layout.h"

#include "coding/refined/RefinedSearch.h"
#include "image/Dib.h"
#include "image/DibPlane.h"

namespace refined {

namespace {

// For isometry t and child pixel i (row * n + column), the cell (v * n + u) of the
// shrunk parent block that the orientation rule puts there.
std::vector<int> CellSources(int n)
{
    std::vector<int> source(static_cast<std::size_t>(kIsometries) * n * n);
    for (int t = 0; t < kIsometries; ++t)
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) {
                const CellPlace at = OrientCell(kRefinedCodes[t], u, v, n);
                // Indexed by the child pixel that receives the cell, so the table answers "which
                // cell lands here"; MakeLayout inverts it into `landing`.
                source[static_cast<std::size_t>(t) * n * n + at.row * n + at.column] = v * n + u;
            }
    return source;
}

}  // namespace

// Every cell of every parent block: parent p at p * cells, cell (u, v) at v * n + u.
std::vector<float> ShrunkCells(const Geometry& g, const Image& image)
{
    const int parentCount = g.parents * g.parents;
    std::vector<float> cells(static_cast<std::size_t>(parentCount) * g.cells);
    for (int p = 0; p < parentCount; ++p)
        for (int m = 0; m < g.cells; ++m)
            cells[static_cast<std::size_t>(p) * g.cells + m] = CellMean(g, image, p, m);
    return cells;
}

// Takes each cell's top-left pixel from cellOrigin, so the sums inherit that table's order, p *
// cells + m.
std::vector<std::uint32_t> CellSums(const Layout& L, const Image& image)
{
    std::vector<std::uint32_t> sums(L.cellOrigin.size(), 0);
    for (std::size_t cell = 0; cell < sums.size(); ++cell) {
        const std::uint8_t* at = &image[static_cast<std::size_t>(L.cellOrigin[cell])];
        for (int sy = 0; sy < L.g.shrink; ++sy, at += kSide)
            for (int sx = 0; sx < L.g.shrink; ++sx)
                sums[cell] += at[sx];
    }
    return sums;
}

// Geometry comes first because each table is sized or indexed by it. The tables rely on block = n
// * shrink and parents * block = 256, which keep each index inside the image.
Layout MakeLayout(const CIFSM& model, const CDib& target)
{
    Layout L;
    Geometry& g = L.g;
    g.parents = model.m_nParentCols;
    g.n = model.m_nChildBlockW;
    g.shrink = model.m_nShrinkX;
    g.block = model.m_nParentBlockW;
    g.cells = g.n * g.n;
    g.candidates = g.parents * g.parents * kIsometries;
    L.sources = CellSources(g.n);
    L.landing.resize(L.sources.size());
    // Each isometry permutes the cells, so writing i at the slot its source names fills every slot
    // once: if cell 5 lands on child pixel 2, sources holds 5 at 2 and landing holds 2 at 5.
    for (int t = 0; t < kIsometries; ++t)
        for (int i = 0; i < g.cells; ++i)
            L.landing[static_cast<std::size_t>(t) * g.cells + L.sources[static_cast<std::size_t>(t) * g.cells + i]] = i;
    L.pixelOffset.resize(g.cells);
    // The step between rows is the image's width, not the block's: with n = 8, child pixel 10 is
    // row 1, column 2, offset 258.
    for (int i = 0; i < g.cells; ++i)
        L.pixelOffset[i] = (i / g.n) * kSide + i % g.n;
    L.cellOf.resize(kPixels);
    L.target = GrayPlaneOfDib(target).pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Parents are numbered down each column, cells along each row. With 32 parents per
            // side, block 8, shrink 2 and n 4, pixel (13, 6) is in parent 32, cell 3 * 4 + 2 = 14,
            // entry 526.
            const int p = g.ParentIndex(x / g.block, y / g.block);
            const int m = ((y % g.block) / g.shrink) * g.n + (x % g.block) / g.shrink;
            L.cellOf[static_cast<std::size_t>(y) * kSide + x] = p * g.cells + m;
        }
    const int parentCount = g.parents * g.parents;
    L.cellOrigin.resize(static_cast<std::size_t>(parentCount) * g.cells);
    // The reverse of cellOf: in the same geometry entry 526 gives row 6, column 12, the cell's
    // top-left pixel.
    for (int p = 0; p < parentCount; ++p)
        for (int m = 0; m < g.cells; ++m)
            L.cellOrigin[static_cast<std::size_t>(p) * g.cells + m] =
                ((p % g.parents) * g.block + (m / g.n) * g.shrink) * kSide + (p / g.parents) * g.block +
                (m % g.n) * g.shrink;
    const int count = model.GetMappingCount();
    L.ranges.resize(count);
    L.blockOrigin.resize(count);
    for (int k = 0; k < count; ++k) {
        L.ranges[k] = {model.m_mappings[k]->m_nRangeX, model.m_mappings[k]->m_nRangeY};
        // BlockOrigin reads ranges[k], so the pair must be stored first.
        L.blockOrigin[k] = static_cast<int>(L.BlockOrigin(k));
    }
    return L;
}

// Entry k takes fits[k]; its child block (m_nRangeX, m_nRangeY) stays as it was. The model needs
// at least as many entries as there are fits.
void StoreFits(const std::vector<Fit>& fits, CIFSM& model)
{
    for (std::size_t k = 0; k < fits.size(); ++k) {
        CMapping& m = *model.m_mappings[k];
        CGLMap& gl = *model.m_glMaps[k];
        m.m_nDomainX = static_cast<std::int16_t>(fits[k].px);
        m.m_nDomainY = static_cast<std::int16_t>(fits[k].py);
        // The entry holds the orientation code, not the index: iso 4 is stored as 100. The largest
        // code, 104, fits in eight bits.
        m.m_nOrientation = static_cast<std::int8_t>(kRefinedCodes[fits[k].iso]);
        gl.m_nContrast = fits[k].c;
        gl.m_nBrightness = static_cast<std::int16_t>(fits[k].b);
    }
}

}  // namespace refined
