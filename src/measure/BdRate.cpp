// The Bjontegaard delta rate.
#include "measure/BdRate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace measure {

namespace {

// log10(rate) = c0 + c1 t + c2 t^2 + c3 t^3 with t = (psnr - centre) / scale.
struct Cubic {
    std::array<double, 4> c{};
    double centre = 0;
    double scale = 1;

    // The integral of the polynomial over psnr from `lo` to `hi`.
    double Integral(double lo, double hi) const
    {
        auto antiderivative = [this](double psnr) {
            const double t = (psnr - centre) / scale;
            // The factor `scale` turns the integral over t into one over PSNR. With c0 = 2, the
            // rest 0, centre 30 and scale 3, going from 30 to 33 gives 3 * 1 * 2 = 6, the height 2
            // times the width 3.
            return scale * t * (c[0] + t * (c[1] / 2 + t * (c[2] / 3 + t * c[3] / 4)));
        };
        return antiderivative(hi) - antiderivative(lo);
    }
};

struct Curve {
    std::vector<RatePoint> points;  // usable points only
    double lowest = 0;
    double highest = 0;
};

Curve Usable(const std::vector<RatePoint>& points)
{
    Curve curve;
    // Fit takes the logarithm of the rate, so zero, negative and non-finite values must be dropped
    // here.
    for (const RatePoint& p : points)
        if (p.rate > 0 && std::isfinite(p.rate) && std::isfinite(p.psnr))
            curve.points.push_back(p);
    if (!curve.points.empty()) {
        // The extremes are searched for, so the points may come in any order.
        const auto [lo, hi] = std::minmax_element(curve.points.begin(), curve.points.end(),
                                                  [](const RatePoint& a, const RatePoint& b) { return a.psnr < b.psnr; });
        curve.lowest = lo->psnr;
        curve.highest = hi->psnr;
    }
    return curve;
}

// The least-squares cubic through the points, by the normal equations of the centred
// and scaled PSNR, solved with partial pivoting; none when they are singular.
std::optional<Cubic> Fit(const Curve& curve)
{
    Cubic cubic;
    double sum = 0;
    for (const RatePoint& p : curve.points)
        sum += p.psnr;
    cubic.centre = sum / double(curve.points.size());
    // The farther end sets the scale, which keeps t within -1..1 and its sixth powers small. PSNRs
    // 30, 32, 34 and 40 have centre 34 and scale 6, so t runs from -0.67 to 1.
    cubic.scale = std::max(curve.highest - cubic.centre, cubic.centre - curve.lowest);
    // Zero when all points share one PSNR; the negated test also catches NaN.
    if (!(cubic.scale > 0))
        return std::nullopt;
    std::array<std::array<double, 5>, 4> m{};  // the normal equations, right side last
    for (const RatePoint& p : curve.points) {
        const double t = (p.psnr - cubic.centre) / cubic.scale;
        const double y = std::log10(p.rate);
        std::array<double, 7> power{};
        power[0] = 1;
        for (int k = 1; k < 7; ++k)
            power[k] = power[k - 1] * t;
        for (int r = 0; r < 4; ++r) {
            // Entry (r, c) sums t to the power r + c, at most 3 + 3, hence the seven powers.
            for (int c = 0; c < 4; ++c)
                m[r][c] += power[r + c];
            m[r][4] += power[r] * y;
        }
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        // The threshold grows with the number of points because the sums do. Fewer than four
        // distinct PSNRs cannot fix a cubic and end here.
        if (std::fabs(m[pivot][col]) < 1e-12 * double(curve.points.size()))
            return std::nullopt;
        std::swap(m[col], m[pivot]);
        // Clearing the column above the pivot as well as below leaves a diagonal matrix, so each
        // coefficient is then a single division.
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 5; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    for (int k = 0; k < 4; ++k)
        cubic.c[k] = m[k][4] / m[k][k];
    return cubic;
}

}  // namespace

std::optional<double> BdRate(const std::vector<RatePoint>& reference, const std::vector<RatePoint>& test)
{
    const Curve a = Usable(reference);
    const Curve b = Usable(test);
    // A cubic has four coefficients, so each curve needs at least four usable points.
    if (a.points.size() < 4 || b.points.size() < 4)
        return std::nullopt;
    const double lo = std::max(a.lowest, b.lowest);
    const double hi = std::min(a.highest, b.highest);
    // The curves are compared only over the PSNR range both cover, though each fit uses all its
    // usable points.
    if (!(hi > lo))
        return std::nullopt;
    const std::optional<Cubic> fa = Fit(a);
    const std::optional<Cubic> fb = Fit(b);
    if (!fa || !fb)
        return std::nullopt;
    // The mean gap in log10 rate, test minus reference. A gap of -0.1 gives 10^-0.1 = 0.794, or
    // about -20.6: the test needs 20.6 percent less rate for equal PSNR.
    const double d = (fb->Integral(lo, hi) - fa->Integral(lo, hi)) / (hi - lo);
    return (std::pow(10.0, d) - 1.0) * 100.0;
}

}  // namespace measure
