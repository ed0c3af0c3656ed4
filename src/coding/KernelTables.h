// The kernel sets behind Kernels(), and the pieces of arithmetic they share.
#pragma once

#include <cmath>
#include <cstdint>

#include "coding/Kernels.h"

const CoderKernels& ScalarKernels();
// Null when this build has no vector version.
const CoderKernels* Avx2Kernels();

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

// The part of the bound that depends on the child block only.
inline double BoundBase(float cm, float cr)
{
    const double cr2 = static_cast<double>(cr) * cr;
    const double d = cr2 - static_cast<double>(cm) * cm;
    return (d - std::fabs(d) * 0x1p-51) - ((cr2 + std::fabs(d)) * kBoundMargin + kBoundTiny);
}

// Writes a child block from its gray-mapped cells (rows v of n values, cell u of row v
// at mapped[v * n + u]) where OrientCell puts cell (u, v), for any code.
inline void PlaceBlock(const std::uint8_t* mapped, int n, int o, std::uint8_t* out)
{
    const bool flipRows = o / 100 == 1;
    const bool flipColumns = o % 100 > 2;
    const bool swap = o % 2 != 0;
    for (int v = 0; v < n; ++v) {
        const std::uint8_t* from = mapped + v * n;
        const int vv = flipRows ? n - 1 - v : v;
        if (!swap) {
            // Cell (u, v) lands at column uu, row vv.
            std::uint8_t* row = out + vv * 256;
            if (flipColumns)
                for (int u = 0; u < n; ++u)
                    row[n - 1 - u] = from[u];
            else
                for (int u = 0; u < n; ++u)
                    row[u] = from[u];
        } else {
            // Cell (u, v) lands at column vv, row uu.
            std::uint8_t* column = out + vv;
            if (flipColumns)
                for (int u = 0; u < n; ++u)
                    column[(n - 1 - u) * 256] = from[u];
            else
                for (int u = 0; u < n; ++u)
                    column[u * 256] = from[u];
        }
    }
}
