// The refined search's choice of a brightness for one candidate at a fixed contrast,
// shared by the kernel sets, each with its own pieces.
#pragma once

#include <algorithm>
#include <cmath>

// Given F (floorParts of the candidate's cells, summing to sumF) and the errors of the
// brightnesses b - 1, b and b + 1 at the starting brightness b (levelErrorsAround),
// the brightness with the least exact error as the search walks to it: without
// clamping the error is a parabola in b, least at the integer nearest to the mean of
// r - F; from there b moves up while that lowers the error, or else down while that
// does. `error(nb)` gives levelError at nb. Writes the brightness to *bOut and
// returns its error.
// The nearest integer to x, halves away from zero, as std::lround gives it, for |x| <
// 2^52: the truncation and the remainder are exact.
inline long long RoundHalfAway(double x)
{
    const long long t = static_cast<long long>(x);
    const double rest = x - static_cast<double>(t);
    return t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

inline int StartingBrightness(double sumR, int sumF, int cells)
{
    // Nearest integer, halves away from zero, exactly; within the 16-bit range.
    const double mean = std::clamp((sumR - sumF) / cells, -40000.0, 40000.0);
    return static_cast<int>(std::clamp(static_cast<double>(RoundHalfAway(mean)), -32768.0, 32767.0));
}

template <typename LevelError>
double WalkBrightness(int b, const double* around, LevelError&& error, int* bOut)
{
    auto clampB = [](double v) { return static_cast<int>(std::clamp(v, -32768.0, 32767.0)); };
    double e = around[1];
    for (int step : {1, -1}) {
        bool moved = false;
        for (bool first = true;; first = false) {
            const int nb = clampB(static_cast<double>(b) + step);
            if (nb == b)
                break;
            const double ne = first ? around[1 + step] : error(nb);
            if (ne >= e)
                break;
            b = nb;
            e = ne;
            moved = true;
        }
        if (moved)
            break;
    }
    *bOut = b;
    return e;
}
