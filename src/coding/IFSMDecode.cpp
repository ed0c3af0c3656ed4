// CIFSM::Decode and CIFSM::MapRange, the plain decoding iteration (members of the
// model, defined here beside the other engines): the source reduced to its shrunk
// table, then every child block of the destination written from its parent block's
// cells.
#include <vector>

#include "image/Dib.h"
#include "model/IFSM.h"

// Runs one decoding step, and checks everything before it writes, so a refused call leaves the
// destination's pixels as they were. The first problem found is the one reported, and `reason` is
// set only on failure and may be null. After the checks ShrunkTable averages the whole source
// once, and MapRange then reads that table for each mapping without any range check of its own.
bool CIFSM::Decode(const CDib& src, CDib& dst, std::string* reason) const
{
    std::string problem;
    // Two images whose m_pBits are both null also end here, ahead of the coding image checks.
    if (&src == &dst || src.m_pBits == dst.m_pBits)
        problem = "the source and the destination are the same image";
    else if (!src.IsCodingImage())
        problem = "source: " + src.CodingImageProblem();
    else if (!dst.IsCodingImage())
        problem = "destination: " + dst.CodingImageProblem();
    // MapRange turns the parent block numbers straight into a table index, so one outside the grid
    // could read past the table.
    for (int k = 0; problem.empty() && k < GetMappingCount(); ++k) {
        if (!InParentGrid(*m_mappings[k]))
            problem = "entry " + std::to_string(k) + " names a parent block outside the parent grid";
    }
    if (!problem.empty()) {
        if (reason)
            *reason = problem;
        return false;
    }

    const std::vector<float> table = ShrunkTable(src);
    for (int k = 0; k < GetMappingCount(); ++k)
        MapRange(k, table.data(), dst);
    return true;
}

std::vector<float> CIFSM::ShrunkTable(const CDib& src) const
{
    // Table indexed column first: cell (X, Y) at X * rows + Y.
    const int cols = ShrunkCols();
    const int rows = ShrunkRows();
    std::vector<float> table(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    for (int px = 0; px < m_nParentCols; ++px) {
        for (int py = 0; py < m_nParentRows; ++py) {
            for (int cx = 0; cx < m_nChildBlockW; ++cx) {
                for (int cy = 0; cy < m_nChildBlockH; ++cy) {
                    // With parent blocks 8 wide, child blocks 4 wide and m_nShrinkX = 2, px = 1
                    // and cx = 2 give x0 = 12 and X = 6.
                    const int x0 = px * m_nParentBlockW + cx * m_nShrinkX;
                    const int y0 = py * m_nParentBlockH + cy * m_nShrinkY;
                    float sum = 0;
                    for (int sy = 0; sy < m_nShrinkY; ++sy)
                        for (int sx = 0; sx < m_nShrinkX; ++sx)
                            sum = static_cast<float>(sum + static_cast<double>(src.PixelAt(x0 + sx, y0 + sy)));
                    const int X = px * m_nChildBlockW + cx;
                    const int Y = py * m_nChildBlockH + cy;
                    // The division is done in double and rounded to float once, at the end.
                    table[static_cast<std::size_t>(X) * rows + Y] =
                        static_cast<float>(static_cast<double>(sum) / m_nShrinkX / m_nShrinkY);
                }
            }
        }
    }
    return table;
}

void CIFSM::MapRange(int k, const float* table, CDib& dst) const
{
    const CMapping& m = *m_mappings[k];
    const CGLMap& g = *m_glMaps[k];
    const int nw = m_nChildBlockW;
    const int nh = m_nChildBlockH;
    const int rows = ShrunkRows();
    for (int v = 0; v < nh; ++v) {
        for (int u = 0; u < nw; ++u) {
            const int X = m.m_nDomainX * nw + u;
            const int Y = m.m_nDomainY * nh + v;
            const float value = table[static_cast<std::size_t>(X) * rows + Y];
            // The orientation moves the place written, not the cell read: with code 4 and nw = 4,
            // cell (0, 1) lands at column 3, row 1.
            const CellPlace at = OrientCell(m.m_nOrientation, u, v, nw);
            dst.PutPixel(m.m_nRangeX * nw + at.column, m.m_nRangeY * nh + at.row, g.Apply(value));
        }
    }
}
