// The per-block moments of one search: mean and root mean square of every parent
// block and every child block of the target image, each rounded to single precision.
#pragma once

#include <cmath>
#include <vector>

#include "model/IFSM.h"

class CDib;

struct BlockStatistics {
    int parentRows = 0;  // stride of the parent tables
    int childRows = 0;   // stride of the child tables
    // Entry of block (x, y) at x * rows + y.
    std::vector<float> parentMean, parentRms, childMean, childRms;

    float ParentMean(int x, int y) const { return parentMean[x * parentRows + y]; }
    float ParentRms(int x, int y) const { return parentRms[x * parentRows + y]; }
    float ChildMean(int x, int y) const { return childMean[x * childRows + y]; }
    float ChildRms(int x, int y) const { return childRms[x * childRows + y]; }
};

// The statistics pass: parent blocks column by column, then child blocks, through
// ParentPowerMean and ChildPowerMean. `image` must be a coding image.
BlockStatistics ComputeBlockStatistics(const CIFSM& model, const CDib& image);

// The p-th power mean of a block from the single-precision running sum of its pixels'
// p-th powers (a child block's weighted by the shrink area, so that dividing by the
// parent block's area gives its own mean): in double precision.
inline double PowerMeanOfSum(const CIFSM& model, int p, float sum)
{
    return std::pow(static_cast<double>(sum) / model.m_nParentBlockW / model.m_nParentBlockH, 1.0 / p);
}
