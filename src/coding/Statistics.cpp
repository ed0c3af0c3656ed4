// Block moments: ComputeBlockStatistics and the model's CIFSM::ParentPowerMean,
// ChildPowerMean and CrossMean (members of the model, defined here beside the search
// that uses them). Running sums are single precision, each addition done in double
// and rounded; powers and quotients are double.
#include "coding/Statistics.h"

#include <cmath>

#include "image/Dib.h"

// Takes the p-th root of the mean p-th power, so p must not be 0. For a block with half its pixels
// 1 and half 7, p = 1 gives 4 and p = 2 gives the root of (1 + 49) / 2, which is 5.
double CIFSM::ParentPowerMean(int p, int x, int y, const CDib* image) const
{
    float sum = 0;
    const double power = p;
    for (int i = 0; i < m_nParentBlockW; ++i)
        for (int j = 0; j < m_nParentBlockH; ++j) {
            const double v = image->PixelAt(x * m_nParentBlockW + i, y * m_nParentBlockH + j);
            // Each addition rounds to single precision, so the order of the loops is part of the
            // result; reordering them can change the last bits.
            sum = static_cast<float>(sum + std::pow(v, power));
        }
    return PowerMeanOfSum(*this, p, sum);
}

double CIFSM::ChildPowerMean(int p, int x, int y, const CDib* image) const
{
    float sum = 0;
    const double power = p;
    // Makes up for the smaller pixel count: a 4 x 4 child with a 2 x 2 shrink has 16 pixels of
    // weight 4, matching the 64 of an 8 x 8 parent block.
    const double weight = m_nShrinkX * m_nShrinkY;
    for (int i = 0; i < m_nChildBlockW; ++i)
        for (int j = 0; j < m_nChildBlockH; ++j) {
            const double v = image->PixelAt(x * m_nChildBlockW + i, y * m_nChildBlockH + j);
            sum = static_cast<float>(sum + weight * std::pow(v, power));
        }
    // Divided by the parent block's sides: with the weight this is the child's own mean.
    return PowerMeanOfSum(*this, p, sum);
}

// The mean product of the child block and the shrunk parent block, for the pairing and orientation
// currently stored in the mapping.
double CIFSM::CrossMean(const CMapping* mapping, const CDib* image) const
{
    const int dx0 = mapping->m_nDomainX * m_nParentBlockW;
    const int dy0 = mapping->m_nDomainY * m_nParentBlockH;
    const int rx0 = mapping->m_nRangeX * m_nChildBlockW;
    const int ry0 = mapping->m_nRangeY * m_nChildBlockH;
    const int sx = m_nShrinkX;
    const int sy = m_nShrinkY;
    const int o = mapping->m_nOrientation;
    float sum = 0;
    for (int u = 0; u < m_nChildBlockW; ++u) {
        for (int v = 0; v < m_nChildBlockH; ++v) {
            // The cell's sum, not its average.
            float t = 0;
            for (int k = 0; k < sx; ++k)
                for (int l = 0; l < sy; ++l)
                    t = static_cast<float>(t + static_cast<double>(image->PixelAt(dx0 + u * sx + k, dy0 + v * sy + l)));
            // The orientation moves only the child cell; the parent is read in plain order, so t
            // does not depend on the code.
            const CellPlace at = OrientCell(o, u, v, m_nChildBlockW);
            const double r = image->PixelAt(rx0 + at.column, ry0 + at.row);
            sum = static_cast<float>(sum + r * t);
        }
    }
    // Dividing by the parent's area also averages the cell sums. With the 4 x 4 child and 2 x 2
    // shrink, a parent of 10 and a child of 20 give t = 40 and sum = 16 x 800 = 12800, and 12800 /
    // 64 = 200 = 10 x 20.
    return static_cast<double>(sum) / m_nParentBlockW / m_nParentBlockH;
}

BlockStatistics ComputeBlockStatistics(const CIFSM& model, const CDib& image)
{
    BlockStatistics stats;
    stats.parentRows = model.m_nParentRows;
    stats.childRows = model.m_nChildRows;
    // Widened before multiplying, so the product is not formed in int.
    const std::size_t parents = static_cast<std::size_t>(model.m_nParentCols) * model.m_nParentRows;
    const std::size_t children = static_cast<std::size_t>(model.m_nChildCols) * model.m_nChildRows;
    stats.parentMean.resize(parents);
    stats.parentRms.resize(parents);
    stats.childMean.resize(children);
    stats.childRms.resize(children);
    for (int x = 0; x < model.m_nParentCols; ++x)
        for (int y = 0; y < model.m_nParentRows; ++y) {
            // Must match the index in the BlockStatistics accessors: with 32 rows, block (2, 5) is
            // entry 69.
            const std::size_t at = static_cast<std::size_t>(x) * model.m_nParentRows + y;
            stats.parentMean[at] = static_cast<float>(model.ParentPowerMean(1, x, y, &image));
            stats.parentRms[at] = static_cast<float>(model.ParentPowerMean(2, x, y, &image));
        }
    for (int x = 0; x < model.m_nChildCols; ++x)
        for (int y = 0; y < model.m_nChildRows; ++y) {
            const std::size_t at = static_cast<std::size_t>(x) * model.m_nChildRows + y;
            stats.childMean[at] = static_cast<float>(model.ChildPowerMean(1, x, y, &image));
            stats.childRms[at] = static_cast<float>(model.ChildPowerMean(2, x, y, &image));
        }
    return stats;
}
