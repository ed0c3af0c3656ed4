// The arithmetic that the kernel sets and the searches share: a candidate's fit and
// error, and the lower bound of its error with the margins that make it safe.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "coding/dsp/KernelSets.h"

// The fit of one candidate: contrast s, brightness o and error E, each rounded to
// single precision where it is formed, the arithmetic between in double precision.
inline float CandidateError(float X, float Cm, float Cr, float Pm, float Pr, float Q, float V, float* sOut = nullptr,
                            float* oOut = nullptr)
{
    const float s = static_cast<float>((X - static_cast<double>(Cm) * Pm) / V);
    const float o = static_cast<float>((static_cast<double>(Cm) * Pr * Pr - static_cast<double>(X) * Pm) / V);
    const double sd = s;
    const double od = o;
    const float W = static_cast<float>(((od * od - 2 * sd * X) - 2 * od * Cm) + sd * (sd * Q + 2 * od * Pm));
    if (sOut)
        *sOut = s;
    if (oOut)
        *oOut = o;
    return static_cast<float>(static_cast<double>(Cr) * Cr + W);
}

// A parent block's mean square Q and variance V from its mean Pm and root mean square
// Pr, each rounded to single precision where it is formed.
struct ParentSpread {
    float Q;
    float V;
};
inline ParentSpread ParentSpreadOf(float Pm, float Pr)
{
    const float Q = static_cast<float>(static_cast<double>(Pr) * Pr);
    return {Q, static_cast<float>(Q - static_cast<double>(Pm) * Pm)};
}

// Multipliers of the three roundings of 1 / V in FitsJob.
inline constexpr double kQuotientBelow = 1 - 0x1p-40;
inline constexpr double kQuotientAbove = 1 + 0x1p-40;
inline constexpr double kQuotientUp = 1 + 0x1p-21;

// The lower bound of a candidate's error.
//
// With V > 0 the error, as a function of exact s and o, is a convex quadratic whose
// minimum is Emin = Cr^2 - Cm^2 - (X - Cm Pm)^2 / V. CandidateError evaluates it at
// rounded s and o with five rounded double operations (each off by at most 2^-53 of
// T = o^2 + 2|s|X + 2|o|Cm + s^2 Q + 2|s||o|Pm) and two roundings to single precision
// (each off by at most 2^-24 of its value, plus 2^-150 below the normal range), so
//   E >= Emin - 2^-22.99 T - 2^-23.99 Cr^2 - 2^-149.
// With rho at least 1/V (2^-21 larger, which covers the rounding of V to single
// precision and of the quotients), w at least |X - Cm Pm| and sigma = w rho, the
// rounded s and o satisfy |s| <= sigma and |o| <= o0 + sigma Pm, where
// o0 = Cm |Pr^2 - Pm^2| rho up to a tiny rounding term ("spread" = o0 / Cm). Hence
//   T <= alpha + sigma (beta + 2X) + sigma^2 (Q + 3 Pm^2),
//   alpha = o0 (o0 + 2 Cm),  beta = 2 Pm (2 o0 + Cm),
// and, with m = 2^-22 (about twice what is needed, which leaves room for the
// roundings of the bound itself), sigmaMax and Xmax the largest sigma and X over the
// codes of the parent block and kappa at least rho (1 + m rho (Q + 3 Pm^2)):
//   bound = base - m (alpha + sigmaMax (beta + 2 Xmax)) - kappa w^2,
//   base = (D - 2^-51 |D|) - m (Cr^2 + |D|) - 2^-120,  D = Cr^2 - Cm^2.
// The vector version forms it in single precision: base 2^-22 lower and kappa 2^-20
// larger cover its roundings. The scalar version forms it in double precision.
inline constexpr double kBoundMargin = 0x1p-22;
inline constexpr double kBoundTiny = 0x1p-120;
inline constexpr double kBoundSmallestV = 0x1p-20;  // smaller V: no bound
// D = Cr^2 - Cm^2 is formed with three roundings: those of the squares, each at most
// 2^-53 of Cr^2 (Cm <= Cr), are covered by the m (Cr^2 + |D|) term of the base, and
// that of the difference, at most 2^-53 |D|, by 2^-51 |D|.
inline constexpr double kBaseRounding = 0x1p-51;

// The margins of the single-precision terms. Each covers roundings of at most 2^-24
// of a value (single precision) or 2^-53 (double precision), with room to spare:
// - rho = 1/V (1 + 2^-20): the 2^-21 of the derivation plus the rounding of rho to
//   single precision;
// - spread = (|Pr^2 - Pm^2| + 2^-50 Pr^2) rho (1 + 2^-22): Pr^2 - Pm^2 in double
//   precision is off by at most three roundings of 2^-53 of Pr^2 (Pm^2 <= Pr^2),
//   below 2^-50 Pr^2; the product by rho and its rounding to single precision are
//   covered by the factor;
// - kappa = rho (1 + m rho (Q + 3 Pm^2)) (1 + 2^-20): the two products and the
//   rounding to single precision of the derivation's kappa;
// - in the vector kernel, base lowered by 2^-22 |base|: its rounding to single
//   precision and those of the single-precision sums that subtract from it;
// - in the vector kernel, w = |X - B| (1 + 2^-22) + |Cm Pm - B| (1 + 2^-22) + 2^-60
//   with B = Cm Pm rounded: the rounding of X - B and of the sum, and an absolute
//   term for values below the normal range. The term also keeps w x w in the normal
//   range where X = B exactly (a flat child block, a flat or padding parent block):
//   a product that underflows takes the processor many times as long, and a larger w
//   only lowers the bound (by far less than its margins).
inline constexpr double kRhoGrowth = 1 + 0x1p-20;
inline constexpr double kSpreadSlack = 0x1p-50;
inline constexpr double kSpreadGrowth = 1 + 0x1p-22;
inline constexpr double kKappaGrowth = 1 + 0x1p-20;
inline constexpr double kBaseDrop = 0x1p-22;
inline constexpr float kWidthGrowth = 1 + 0x1p-22f;
inline constexpr float kWidthTiny = 0x1p-60f;

// The part of the bound that depends on the child block only.
inline double BoundBase(float cm, float cr)
{
    const double cr2 = static_cast<double>(cr) * cr;
    const double d = cr2 - static_cast<double>(cm) * cm;
    return (d - std::fabs(d) * kBaseRounding) - ((cr2 + std::fabs(d)) * kBoundMargin + kBoundTiny);
}

// The values FitsJob holds for one parent block: the roundings of 1 / V and the terms
// of the lower bound, from its mean Pm, root mean square Pr, Q and V (each a
// single-precision value held as a double).
struct ParentTerms {
    double inverseVLow = 0;
    double inverseVHigh = 0;
    double inverseVUp = 0;
    double squareSum = 0;
    float boundPm = 0;
    float boundRho = 0;
    float boundSpread = 0;
    float boundKappa = 0;
    float boundFixed = 0;
};

inline ParentTerms ParentTermsOf(double pm, double pr, double q, double v)
{
    ParentTerms t;
    const double inverse = 1.0 / v;
    t.inverseVLow = inverse * kQuotientBelow;
    t.inverseVHigh = inverse * kQuotientAbove;
    t.inverseVUp = inverse * kQuotientUp;
    t.squareSum = q + 3 * pm * pm;
    t.boundPm = static_cast<float>(pm);
    if (v >= kBoundSmallestV) {
        const double rho = inverse * kRhoGrowth;
        const double pr2 = pr * pr;
        t.boundRho = static_cast<float>(rho);
        t.boundSpread = static_cast<float>((std::fabs(pr2 - pm * pm) + pr2 * kSpreadSlack) * rho * kSpreadGrowth);
        t.boundKappa = static_cast<float>(rho * (1 + kBoundMargin * rho * t.squareSum) * kKappaGrowth);
        t.boundFixed = std::numeric_limits<float>::quiet_NaN();
    } else {
        t.boundFixed = v == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return t;
}
