// The rate control's bisection of the qualities 0..100, several steps ahead at once.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace adaptive {

// Midpoints of the tree below [low, high], in heap order (node k's children are 2k and
// 2k + 1, the second for a midpoint that fits), from index 1.
inline std::vector<double> BisectionMidpoints(double low, double high, int depth)
{
    std::vector<double> mids(static_cast<std::size_t>(1) << depth);
    std::vector<double> lows(mids.size()), highs(mids.size());
    lows[1] = low;
    highs[1] = high;
    for (std::size_t k = 1; k < mids.size(); ++k) {
        mids[k] = (lows[k] + highs[k]) / 2;
        if (2 * k + 1 < mids.size()) {
            lows[2 * k] = lows[k];
            highs[2 * k] = mids[k];
            lows[2 * k + 1] = mids[k];
            highs[2 * k + 1] = highs[k];
        }
    }
    return mids;
}

// The plan of the largest quality in 0..100 (to 2^-steps of the range) whose file fits
// `budget` bytes. The bisection keeps the fitting quality `low` and the one above it that
// does not fit; its next `depth` steps depend only on which of their midpoints fit, so the
// 2^depth - 1 midpoints they may visit are planned at once (`planAll(qualities)`, side by
// side) and the walk down the tree takes the same steps as one step at a time would. The
// first round plans the ends and a tree `first` deep (0: none); later rounds' trees are
// `depthFor(steps left)` deep. False when even quality 0 does not fit, `best` then
// holding its plan. `fitted` (if given) gets the quality of `best`.
template <class Plan, class PlanAll, class Bytes, class DepthFor>
bool BisectQuality(double budget, int steps, int first, PlanAll planAll, Bytes bytes, DepthFor depthFor, Plan& best,
                   double* fitted = nullptr)
{
    double low = 0;
    double high = 100;
    std::vector<double> qualities = {low, high};
    std::vector<double> mids;
    if (first > 0) {
        mids = BisectionMidpoints(low, high, first);
        qualities.insert(qualities.end(), mids.begin() + 1, mids.end());
    }
    std::vector<Plan> plans = planAll(qualities);
    best = std::move(plans[0]);
    if (fitted)
        *fitted = low;
    if (static_cast<double>(bytes(best)) > budget)
        return false;
    if (static_cast<double>(bytes(plans[1])) <= budget) {
        best = std::move(plans[1]);
        if (fitted)
            *fitted = high;
        return true;
    }
    // The plans of the tree below, by heap index (offset: where index 1 sits in `plans`).
    std::size_t offset = 2;
    int depth = first;
    while (steps > 0) {
        if (depth == 0) {
            depth = depthFor(steps);
            mids = BisectionMidpoints(low, high, depth);
            plans = planAll(std::vector<double>(mids.begin() + 1, mids.end()));
            offset = 0;
        }
        std::size_t k = 1;
        for (int d = 0; d < depth; ++d, --steps) {
            Plan& mid = plans[offset + k - 1];
            if (static_cast<double>(bytes(mid)) <= budget) {
                low = mids[k];
                best = std::move(mid);
                k = 2 * k + 1;
            } else {
                high = mids[k];
                k = 2 * k;
            }
        }
        depth = 0;
    }
    if (fitted)
        *fitted = low;
    return true;
}

}  // namespace adaptive
