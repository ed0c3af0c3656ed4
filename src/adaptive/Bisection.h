// The rate control's search for the quality whose file fills a budget: a bracketing
// search that interpolates the logarithm of the file's size between the qualities tried.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace adaptive {

// How FitQuality searches: the qualities' range, where it starts and how closely it fills.
struct QualitySearch {
    double lowest = 0;
    double highest = 100;
    double start = 50;
    // The file's size grows by about e^slope a quality point (a first guess, until two
    // qualities have been tried).
    double slope = 0.06;
    // A fitting file of at least this share of the budget ends the search.
    double fill = 0.993;
    // The interpolation aims a little below the budget, so that its guess fits more often.
    double aim = 0.997;
    // The search ends once the qualities that fit and do not fit are this close, or
    // after this many plans.
    double precision = 0.025;
    int plans = 12;
};

// The plan of about the largest quality in [lowest, highest] whose file fits `budget`
// bytes, planned one quality at a time (`planAt(quality)`): the first at `start`; then,
// until both a fitting and a too large file are known, a step along the expected slope
// (from the last two tries once there are two); then between the largest quality that
// fits and the smallest that does not, where the logarithm of the size, interpolated
// linearly, meets the aim (kept a tenth of the bracket away from its ends). It stops at
// the first fitting file that fills `fill` of the budget, at `highest` when that fits,
// when the bracket is narrower than `precision` or after `plans` plans. False when even
// `lowest` does not fit, `best` then holding its plan. `fitted` (if given) gets the
// quality of `best`, `tried` the number of plans made, `over` the plan of the smallest
// quality tried that did not fit (left as it was when none).
template <class Plan, class PlanAt, class Bytes>
bool FitQuality(double budget, const QualitySearch& search, PlanAt planAt, Bytes bytes, Plan& best,
                double* fitted = nullptr, int* tried = nullptr, Plan* over = nullptr)
{
    struct Try {
        double quality = 0;
        double logBytes = 0;
        bool known = false;
    };
    Try fits;      // the largest quality that fits so far
    Try tooLarge;  // the smallest that does not
    Try previous;  // the last two tried, for the slope
    Try last;
    const double aim = std::log(search.aim * budget);
    double quality = std::clamp(search.start, search.lowest, search.highest);
    int planned = 0;
    bool found = false;
    // Inside the bracket: how many tries in a row moved the same end, and which.
    int sameEnd = 0;
    bool lastFitted = false;
    while (planned < search.plans) {
        Plan plan = planAt(quality);
        ++planned;
        const double size = static_cast<double>(bytes(plan));
        const Try now{quality, std::log(std::max(size, 1.0)), true};
        previous = last;
        last = now;
        const bool fitsNow = size <= budget;
        if (fits.known && tooLarge.known)
            sameEnd = fitsNow == lastFitted ? sameEnd + 1 : 1;
        lastFitted = fitsNow;
        if (fitsNow) {
            if (!fits.known || quality > fits.quality) {
                fits = now;
                best = std::move(plan);
                found = true;
            }
            if (size >= search.fill * budget || quality >= search.highest)
                break;
        } else {
            const bool smallest = !tooLarge.known || quality < tooLarge.quality;
            if (smallest)
                tooLarge = now;
            if (quality <= search.lowest) {
                if (!found)
                    best = std::move(plan);
                break;
            }
            if (smallest && over)
                *over = std::move(plan);
        }
        double next = 0;
        if (fits.known && tooLarge.known) {
            const double span = tooLarge.quality - fits.quality;
            if (span < search.precision)
                break;
            // Interpolated, unless the last two tries inside the bracket both moved the
            // same end (the size is far from linear there): then halved.
            const double rise = tooLarge.logBytes - fits.logBytes;
            const bool halve = rise <= 0 || (sameEnd >= 2);
            const double t = halve ? 0.5 : std::clamp((aim - fits.logBytes) / rise, 0.1, 0.9);
            next = fits.quality + t * span;
        } else {
            // One side known: a step along the slope, from the last two tries once they
            // show one that is plausible.
            double slope = search.slope;
            if (previous.known && previous.quality != last.quality) {
                const double seen = (last.logBytes - previous.logBytes) / (last.quality - previous.quality);
                if (seen > search.slope / 4 && seen < search.slope * 4)
                    slope = seen;
            }
            double step = (aim - last.logBytes) / slope;
            // At least a quality point each way, and at most 40.
            step = step >= 0 ? std::clamp(step, 1.0, 40.0) : std::clamp(step, -40.0, -1.0);
            next = std::clamp(last.quality + step, search.lowest, search.highest);
        }
        quality = next;
    }
    if (fitted)
        *fitted = found ? fits.quality : search.lowest;
    if (tried)
        *tried = planned;
    return found;
}

}  // namespace adaptive
