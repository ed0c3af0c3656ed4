// The kernels for processors with AVX2 and FMA. Each function carries its own target
// attribute, so the rest of the program stays runnable on any x86-64 processor; the
// kernels run only after the processor check in Kernels.cpp.
//
// Every lane is one candidate (or one block) and performs exactly the operations of
// the scalar version in the same order. A fused multiply-add appears only where its
// product is exact, so it rounds once just as the separate multiply and add do.
#include "coding/dsp/Arithmetic.h"
#include "coding/dsp/BlockSumParts.h"
#include "coding/dsp/BrightnessWalk.h"
#include "coding/dsp/PixelRules.h"

// Separate multiplies and adds must stay separate whatever the build's flags.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "coding/dsp/VectorParts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>


namespace {

// Single-precision rounding of four doubles, kept as doubles.
KORVANE_AVX2 inline __m256d RoundToFloat(__m256d x)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(x));
}

// ---------------------------------------------------------------------------------
// Cross means

// Loops over the registers of a run are written as fold expressions over index packs,
// so that every index is a constant and the compiler keeps the accumulators in
// registers (a loop over them, even a short one, can leave them in memory).
template <int N>
using Lanes = std::make_integer_sequence<int, N>;

template <int... W>
KORVANE_AVX2 inline void LoadRun(__m256* t, const float* cells, std::integer_sequence<int, W...>)
{
    ((t[W] = _mm256_loadu_ps(cells + 8 * W)), ...);
}

template <int... C>
KORVANE_AVX2 inline void BroadcastCodes(__m256* r, const float* const* row, int v, std::integer_sequence<int, C...>)
{
    ((r[C] = _mm256_broadcast_ss(row[C] + v)), ...);
}

template <int... C>
KORVANE_AVX2 inline void NextRow(const float** row, const CrossJob& job, std::integer_sequence<int, C...>)
{
    ((row[C] += job.childStep[C]), ...);
}

// Parent blocks j + 8w .. j + 8w + 7 of a run with four codes, parent by parent.
template <int NV, int... W>
KORVANE_AVX2 inline void StoreRunByParent(const __m256* acc, float* out, std::integer_sequence<int, W...>)
{
    (StoreFourCodesByParent(acc[W], acc[NV + W], acc[2 * NV + W], acc[3 * NV + W], out + 32 * W), ...);
}

// Cross sums of 8 * NV parent blocks from `j` on under K codes, accumulator I = c * NV
// + w for code c and parent blocks j + 8w .. j + 8w + 7. Below a shrink area of 257 a
// pixel times a cell sum is below 2^24, exact in single precision, so the fused
// multiply-add rounds exactly as the plain double sum rounded to single precision.
// The run lies in one block of the cell layout: cell i of its parent blocks is the
// 8 * NV values at cells + i * block.
template <int K, int NV, int... I>
KORVANE_AVX2 inline void CrossRunNarrow(const CrossJob& job, int j, std::integer_sequence<int, I...>)
{
    __m256 acc[K * NV];
    ((acc[I] = _mm256_setzero_ps()), ...);
    const float* cells = CellsOfParent(job.cells, job.block, job.side, job.first + j);
    const long step = job.block;
    const float* row[K];
    std::copy(job.child, job.child + K, row);
    for (int u = 0; u < job.side; ++u) {
        for (int v = 0; v < job.side; ++v, cells += step) {
            __m256 t[NV];
            __m256 r[K];
            LoadRun(t, cells, Lanes<NV>{});
            BroadcastCodes(r, row, v, Lanes<K>{});
            ((acc[I] = _mm256_fmadd_ps(r[I / NV], t[I % NV], acc[I])), ...);
        }
        NextRow(row, job, Lanes<K>{});
    }
    const __m256 scale = _mm256_set1_ps(job.scale);
    ((acc[I] = _mm256_mul_ps(acc[I], scale)), ...);
    (_mm256_storeu_ps(job.means + (I / NV) * job.count + j + 8 * (I % NV), acc[I]), ...);
    if constexpr (K == 4) {
        if (job.meansByParent)
            StoreRunByParent<NV>(acc, job.meansByParent + j * 4, Lanes<NV>{});
    }
}

template <int K, int NV>
KORVANE_AVX2 void CrossRunNarrow(const CrossJob& job, int j)
{
    CrossRunNarrow<K, NV>(job, j, Lanes<K * NV>{});
}

// The same above a shrink area of 256, in double precision: the product is below 2^32
// and the running sum is an integer below 2^35, so the double sum is exact and only
// the rounding to single precision after each addition remains.
template <int K>
KORVANE_AVX2 void CrossRunWide(const CrossJob& job, int j)
{
    __m256d acc[K][2];
    for (int c = 0; c < K; ++c)
        acc[c][0] = acc[c][1] = _mm256_setzero_pd();
    const float* cells = CellsOfParent(job.cells, job.block, job.side, job.first + j);
    const long step = job.block;
    const float* row[K];
    for (int c = 0; c < K; ++c)
        row[c] = job.child[c];
    for (int u = 0; u < job.side; ++u) {
        for (int v = 0; v < job.side; ++v, cells += step) {
            const __m256d t0 = _mm256_cvtps_pd(_mm_loadu_ps(cells));
            const __m256d t1 = _mm256_cvtps_pd(_mm_loadu_ps(cells + 4));
            for (int c = 0; c < K; ++c) {
                const __m256d r = _mm256_set1_pd(row[c][v]);
                acc[c][0] = RoundToFloat(_mm256_fmadd_pd(r, t0, acc[c][0]));
                acc[c][1] = RoundToFloat(_mm256_fmadd_pd(r, t1, acc[c][1]));
            }
        }
        for (int c = 0; c < K; ++c)
            row[c] += job.childStep[c];
    }
    const __m128 scale = _mm_set1_ps(job.scale);
    __m256 means[K];
    for (int c = 0; c < K; ++c) {
        means[c] = _mm256_set_m128(_mm_mul_ps(_mm256_cvtpd_ps(acc[c][1]), scale),
                                   _mm_mul_ps(_mm256_cvtpd_ps(acc[c][0]), scale));
        _mm256_storeu_ps(job.means + c * job.count + j, means[c]);
    }
    if constexpr (K == 4) {
        if (job.meansByParent)
            StoreFourCodesByParent(means[0], means[1], means[2], means[3], job.meansByParent + j * 4);
    }
}

template <int K>
KORVANE_AVX2 void CrossFor(const CrossJob& job)
{
    int j = 0;
    if (job.wide) {
        for (; j < job.count; j += 8)
            CrossRunWide<K>(job, j);
        return;
    }
    // Eight accumulators in flight hide the latency of the multiply-adds; a run of
    // half a block of the cell layout starts where a block or its middle does.
    constexpr int kWide = CrossBlock(K) / 16;
    static_assert(kWide * K >= 6 && kWide * K <= 8);
    for (; j + 8 * kWide <= job.count && (job.first + j) % (8 * kWide) == 0; j += 8 * kWide)
        CrossRunNarrow<K, kWide>(job, j);
    for (; j < job.count; j += 8)
        CrossRunNarrow<K, 1>(job, j);
}

KORVANE_AVX2 void CrossAvx2(const CrossJob& job)
{
    switch (job.codes) {
    case 1: CrossFor<1>(job); break;
    case 2: CrossFor<2>(job); break;
    case 3: CrossFor<3>(job); break;
    default: CrossFor<4>(job); break;
    }
}

// ---------------------------------------------------------------------------------
// Errors and their lower bounds, four parent blocks at a time

// Stores the values of four parent blocks under each code, parent by parent and code
// by code: the order of the scan.
template <int Codes = 0>
KORVANE_AVX2 inline void StoreByParent(int codes, __m128* e, float* out)
{
    if constexpr (Codes != 0)
        codes = Codes;
    if (codes == 4) {
        _MM_TRANSPOSE4_PS(e[0], e[1], e[2], e[3]);
        for (int l = 0; l < 4; ++l)
            _mm_storeu_ps(out + 4 * l, e[l]);
    } else if (codes == 1) {
        _mm_storeu_ps(out, e[0]);
    } else {
        for (int c = 0; c < codes; ++c) {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, e[c]);
            for (int l = 0; l < 4; ++l)
                out[l * codes + c] = lanes[l];
        }
    }
}

// E = Cr^2 + W of four candidates from their rounded s and o, as CandidateError forms
// it. The fused operations are exact here: each product in them is of two values of
// single precision.
KORVANE_AVX2 inline __m128 FitError(__m256d s, __m256d o, __m256d X, __m256d cm, __m256d cr2, __m256d pm, __m256d q)
{
    const __m256d twoS = _mm256_add_pd(s, s);
    const __m256d twoO = _mm256_add_pd(o, o);
    const __m256d a1 = _mm256_fmsub_pd(o, o, _mm256_mul_pd(twoS, X));       // o*o - 2*s*X
    const __m256d a2 = _mm256_fnmadd_pd(twoO, cm, a1);                     // - 2*o*Cm
    const __m256d inner = _mm256_fmadd_pd(s, q, _mm256_mul_pd(twoO, pm));  // s*Q + 2*o*Pm
    const __m256d W = RoundToFloat(_mm256_add_pd(a2, _mm256_mul_pd(s, inner)));
    return _mm256_cvtpd_ps(_mm256_add_pd(cr2, W));
}

// s and o are single-precision roundings of the double quotients n / V. The divisions
// are replaced by products with 1 / V (1 -+ 2^-40): n / V rounded lies strictly between
// the two products, since each is within 3 x 2^-53 (relative) of n / V. Rounding to
// single precision never decreases, so when both products round to the same value
// the quotient rounds to it too. Where they differ (a quotient within 2^-40 of a
// rounding boundary, about one time in 2^16) the four lanes divide. Only the lanes
// of `counted` (a lane mask) need to agree.
KORVANE_AVX2 inline void Quotients(__m256d sn, __m256d on, __m256d v, __m256d rLow, __m256d rHigh, __m128 counted,
                                   __m256d& s, __m256d& o)
{
    const __m128 sLow = _mm256_cvtpd_ps(_mm256_mul_pd(sn, rLow));
    const __m128 sHigh = _mm256_cvtpd_ps(_mm256_mul_pd(sn, rHigh));
    const __m128 oLow = _mm256_cvtpd_ps(_mm256_mul_pd(on, rLow));
    const __m128 oHigh = _mm256_cvtpd_ps(_mm256_mul_pd(on, rHigh));
    const __m128 same = _mm_and_ps(_mm_cmp_ps(sLow, sHigh, _CMP_EQ_OQ), _mm_cmp_ps(oLow, oHigh, _CMP_EQ_OQ));
    if (_mm_movemask_ps(_mm_andnot_ps(same, counted)) == 0) {
        s = _mm256_cvtps_pd(sLow);
        o = _mm256_cvtps_pd(oLow);
    } else {
        s = RoundToFloat(_mm256_div_pd(sn, v));
        o = RoundToFloat(_mm256_div_pd(on, v));
    }
}

// Four lanes' parent blocks as a fit reads them, with B = Cm Pm (exact) and
// A = (Cm Pr) Pr.
struct LaneParents {
    __m256d pm, q, v, rLow, rHigh, b, a;
};

KORVANE_AVX2 inline LaneParents MakeLaneParents(__m256d cm, __m256d pm, __m256d pr, __m256d q, __m256d v,
                                                __m256d rLow, __m256d rHigh)
{
    return {pm, q, v, rLow, rHigh, _mm256_mul_pd(cm, pm), _mm256_mul_pd(_mm256_mul_pd(cm, pr), pr)};
}

// The errors of four lanes with cross means X, as CandidateError forms them; only the
// lanes of `counted` need the quotients exact.
KORVANE_AVX2 inline __m128 LaneErrors(const LaneParents& p, __m256d X, __m256d cm, __m256d cr2, __m128 counted)
{
    const __m256d sn = _mm256_sub_pd(X, p.b);
    const __m256d on = _mm256_fnmadd_pd(X, p.pm, p.a);  // A - X * Pm, the product exact
    __m256d s;
    __m256d o;
    Quotients(sn, on, p.v, p.rLow, p.rHigh, counted, s, o);
    return FitError(s, o, X, cm, cr2, p.pm, p.q);
}

// The errors of parent blocks j .. j + 3 under every code, as CandidateError forms
// them. Products of two single-precision values (or of one doubled) are exact in
// double precision; those are the only ones fused with an addition.
template <int Codes = 0>
KORVANE_AVX2 inline void GroupErrorsAvx2(const FitsJob& job, int j, float* out)
{
    const int codes = Codes != 0 ? Codes : job.codes;
    const __m256d cm = _mm256_set1_pd(job.cm);
    const __m256d cr = _mm256_set1_pd(job.cr);
    const __m256d cr2 = _mm256_mul_pd(cr, cr);  // exact
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const LaneParents parents = MakeLaneParents(
        cm, _mm256_loadu_pd(job.pm + j), _mm256_loadu_pd(job.pr + j), _mm256_loadu_pd(job.q + j),
        _mm256_loadu_pd(job.v + j), _mm256_loadu_pd(job.inverseVLow + j), _mm256_loadu_pd(job.inverseVHigh + j));
    const __m128 usable = _mm_cmp_ps(_mm256_cvtpd_ps(parents.v), _mm_setzero_ps(), _CMP_NEQ_UQ);
    __m128 e[4];
    for (int c = 0; c < codes; ++c) {
        const __m256d X = _mm256_cvtps_pd(_mm_loadu_ps(job.means + c * job.stride + j));
        const __m128 E = LaneErrors(parents, X, cm, cr2, usable);
        // Not acceptable (V == 0, or not a number): +infinity, never below a best error.
        const __m128 ok = _mm_and_ps(_mm_cmp_ps(E, E, _CMP_ORD_Q), usable);
        e[c] = _mm_blendv_ps(inf, E, ok);
    }
    StoreByParent<Codes>(codes, e, out);
}

// The errors of parent block j under its four codes, one code per lane, with the
// same operations as GroupErrorsAvx2.
// (Always inlined: in the scans its set-up, the same for every parent block, is hoisted
// out of the loop, and two of them side by side interleave.)
KORVANE_AVX2 inline __attribute__((always_inline)) __m128 ParentErrorLanes(const FitsJob& job, int j)
{
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    if (job.v[j] == 0)
        return inf;
    const __m256d cm = _mm256_set1_pd(job.cm);
    const __m256d cr = _mm256_set1_pd(job.cr);
    const __m256d cr2 = _mm256_mul_pd(cr, cr);
    const LaneParents parents = MakeLaneParents(
        cm, _mm256_broadcast_sd(job.pm + j), _mm256_broadcast_sd(job.pr + j), _mm256_broadcast_sd(job.q + j),
        _mm256_broadcast_sd(job.v + j), _mm256_broadcast_sd(job.inverseVLow + j),
        _mm256_broadcast_sd(job.inverseVHigh + j));
    const __m256d X = _mm256_cvtps_pd(_mm_loadu_ps(job.meansByParent + j * 4));
    const __m128 E = LaneErrors(parents, X, cm, cr2, _mm_castsi128_ps(_mm_set1_epi32(-1)));
    return _mm_blendv_ps(inf, E, _mm_cmp_ps(E, E, _CMP_ORD_Q));
}

KORVANE_AVX2 inline void ParentErrorsAvx2(const FitsJob& job, int j, float* out)
{
    _mm_storeu_ps(out, ParentErrorLanes(job, j));
}

KORVANE_AVX2 void FitsAvx2(const FitsJob& job, float* out)
{
    if (job.codes == 4 && job.meansByParent) {
        for (int j = 0; j < job.count; ++j)
            ParentErrorsAvx2(job, j, out + j * 4);
        return;
    }
    for (int j = 0; j < job.count; j += 4)
        GroupErrorsAvx2(job, j, out + j * job.codes);
}

// The lower bounds in single precision (see Arithmetic.h), eight parent blocks at a
// time. For parent blocks with a bound every value below is finite: V >= 2^-20 keeps
// rho, kappa and the terms of T far from the single-precision range's end.
KORVANE_AVX2 void BoundsAvx2(const FitsJob& job, float* out)
{
    const double baseD = BoundBase(job.cm, job.cr);
    const __m256 base = _mm256_set1_ps(static_cast<float>(baseD - std::fabs(baseD) * kBaseDrop));
    const __m256 cm = _mm256_set1_ps(job.cm);
    const __m256 twoCm = _mm256_set1_ps(2 * job.cm);
    const __m256 m = _mm256_set1_ps(static_cast<float>(kBoundMargin));
    const __m256 grow = _mm256_set1_ps(kWidthGrowth);
    const __m256 two = _mm256_set1_ps(2);
    const __m256 tiny = _mm256_set1_ps(kWidthTiny);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const int K = job.codes;
    for (int j = 0; j < job.count; j += 8) {
        const __m256 pm = _mm256_loadu_ps(job.boundPm + j);
        const __m256 fixed = _mm256_loadu_ps(job.boundFixed + j);
        // B = Cm Pm rounded and its exact error; w >= |X - Cm Pm| for every code.
        const __m256 b = _mm256_mul_ps(cm, pm);
        const __m256 bErr = _mm256_fmadd_ps(_mm256_and_ps(_mm256_fmsub_ps(cm, pm, b), magnitude), grow, tiny);
        __m256 w[4];
        __m256 wMax = _mm256_setzero_ps();
        __m256 xMax = _mm256_setzero_ps();
        for (int c = 0; c < K; ++c) {
            const __m256 X = _mm256_loadu_ps(job.means + c * job.stride + j);
            w[c] = _mm256_fmadd_ps(_mm256_and_ps(_mm256_sub_ps(X, b), magnitude), grow, bErr);
            wMax = _mm256_max_ps(wMax, w[c]);
            xMax = _mm256_max_ps(xMax, X);
        }
        const __m256 o0 = _mm256_mul_ps(cm, _mm256_loadu_ps(job.boundSpread + j));
        const __m256 alpha = _mm256_mul_ps(o0, _mm256_add_ps(o0, twoCm));
        const __m256 beta = _mm256_mul_ps(_mm256_add_ps(pm, pm), _mm256_fmadd_ps(two, o0, cm));
        const __m256 sigmaMax = _mm256_mul_ps(wMax, _mm256_loadu_ps(job.boundRho + j));
        const __m256 t = _mm256_fmadd_ps(sigmaMax, _mm256_fmadd_ps(two, xMax, beta), alpha);
        const __m256 top = _mm256_blendv_ps(fixed, _mm256_fnmadd_ps(m, t, base), _mm256_cmp_ps(fixed, fixed, _CMP_UNORD_Q));
        const __m256 kappa = _mm256_loadu_ps(job.boundKappa + j);  // 0 without a bound
        __m256 lowest = _mm256_fnmadd_ps(kappa, _mm256_mul_ps(w[0], w[0]), top);
        for (int c = 1; c < K; ++c)
            lowest = _mm256_min_ps(lowest, _mm256_fnmadd_ps(kappa, _mm256_mul_ps(w[c], w[c]), top));
        _mm256_storeu_ps(out + j, lowest);
    }
}

KORVANE_AVX2 inline int FirstBelowAvx2(const float* values, int begin, int end, float bound)
{
    const __m256 b = _mm256_set1_ps(bound);
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        const int mask = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(values + i), b, _CMP_LT_OQ));
        if (mask)
            return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    for (; i < end; ++i)
        if (values[i] < bound)
            return i;
    return end;
}

// Accepts, in lane order, each of the errors of the lanes set in `below` that is below
// the best so far (which it then becomes); lane l is item base + l. Returns the new
// count of accepted items.
KORVANE_AVX2 inline int AcceptLanes(const float* errors, unsigned below, int base, float& best, int* acceptedIndex,
                                    float* acceptedError, int accepted)
{
    while (below) {
        const int l = __builtin_ctz(below);
        below &= below - 1;
        const float E = errors[l];
        if (E < best) {
            best = E;
            acceptedIndex[accepted] = base + l;
            acceptedError[accepted] = E;
            ++accepted;
        }
    }
    return accepted;
}

// AcceptLanes for those of the four errors in the lanes [from, to) that are below the
// best so far.
KORVANE_AVX2 inline int AcceptBelow(const float* errors, int from, int to, int base, float& best,
                                    int* acceptedIndex, float* acceptedError, int accepted)
{
    unsigned below = static_cast<unsigned>(
        _mm_movemask_ps(_mm_cmp_ps(_mm_load_ps(errors), _mm_set1_ps(best), _CMP_LT_OQ)));
    below &= (~0u << from) & ((1u << to) - 1);
    return AcceptLanes(errors, below, base, best, acceptedIndex, acceptedError, accepted);
}

// Accepts those of the errors e of parent block p (one code per lane) that lie in
// candidates [begin, end) and are below the best so far. The errors stay in a
// register: only those below the best are read out.
KORVANE_AVX2 inline int AcceptParent(__m128 e, int p, int begin, int end, float& best, int* acceptedIndex,
                                     float* acceptedError, int accepted)
{
    unsigned below = static_cast<unsigned>(_mm_movemask_ps(_mm_cmp_ps(e, _mm_set1_ps(best), _CMP_LT_OQ)));
    const int from = std::max(begin, p * 4) - p * 4;
    const int to = std::min(end, p * 4 + 4) - p * 4;
    below &= (~0u << from) & ((1u << to) - 1);
    if (below) {
        alignas(16) float errors[4];
        _mm_store_ps(errors, e);
        accepted = AcceptLanes(errors, below, p * 4, best, acceptedIndex, acceptedError, accepted);
    }
    return accepted;
}

// The scan with four codes: the errors of one parent block at a time, one code per
// lane, compared with the best error all at once; only those below it are visited.
KORVANE_AVX2 int ScanFourCodes(const FitsJob& job, const float* lower, int begin, int end, float& best,
                               int* acceptedIndex, float* acceptedError)
{
    const int parentEnd = (end + 3) / 4;
    int accepted = 0;
    int p = lower ? FirstBelowAvx2(lower, begin / 4, parentEnd, best) : begin / 4;
    while (p < parentEnd) {
        accepted = AcceptParent(ParentErrorLanes(job, p), p, begin, end, best, acceptedIndex, acceptedError,
                                accepted);
        p = lower ? FirstBelowAvx2(lower, p + 1, parentEnd, best) : p + 1;
    }
    return accepted;
}

// The scans of two child blocks with four codes, a parent block of each in turn: the
// errors of both are formed before either is compared with its best error, so that
// the two chains of errors, acceptances and next parent blocks overlap. When one scan
// ends, the other goes on alone.
KORVANE_AVX2 void ScanFourCodesPair(ScanJob& a, ScanJob& b)
{
    const FitsJob& jobA = *a.fits;
    const FitsJob& jobB = *b.fits;
    const int endA = (a.end + 3) / 4;
    const int endB = (b.end + 3) / 4;
    float bestA = a.best;
    float bestB = b.best;
    int acceptedA = 0;
    int acceptedB = 0;
    int pA = a.lower ? FirstBelowAvx2(a.lower, a.begin / 4, endA, bestA) : a.begin / 4;
    int pB = b.lower ? FirstBelowAvx2(b.lower, b.begin / 4, endB, bestB) : b.begin / 4;
    while (pA < endA && pB < endB) {
        const __m128 eA = ParentErrorLanes(jobA, pA);
        const __m128 eB = ParentErrorLanes(jobB, pB);
        acceptedA = AcceptParent(eA, pA, a.begin, a.end, bestA, a.acceptedIndex, a.acceptedError, acceptedA);
        acceptedB = AcceptParent(eB, pB, b.begin, b.end, bestB, b.acceptedIndex, b.acceptedError, acceptedB);
        pA = a.lower ? FirstBelowAvx2(a.lower, pA + 1, endA, bestA) : pA + 1;
        pB = b.lower ? FirstBelowAvx2(b.lower, pB + 1, endB, bestB) : pB + 1;
    }
    // The rest of the longer scan, from its next parent block (which its bounds allow).
    if (pA < endA)
        acceptedA += ScanFourCodes(jobA, a.lower, std::max(a.begin, pA * 4), a.end, bestA,
                                   a.acceptedIndex + acceptedA, a.acceptedError + acceptedA);
    if (pB < endB)
        acceptedB += ScanFourCodes(jobB, b.lower, std::max(b.begin, pB * 4), b.end, bestB,
                                   b.acceptedIndex + acceptedB, b.acceptedError + acceptedB);
    a.best = bestA;
    b.best = bestB;
    a.accepted = acceptedA;
    b.accepted = acceptedB;
}

// The scan with one code: the errors of four parent blocks at a time.
KORVANE_AVX2 int ScanOneCode(const FitsJob& job, const float* lower, int begin, int end, float& best,
                             int* acceptedIndex, float* acceptedError)
{
    alignas(16) float errors[4];
    int accepted = 0;
    int p = lower ? FirstBelowAvx2(lower, begin, end, best) : begin;
    while (p < end) {
        const int group = p / 4 * 4;
        GroupErrorsAvx2<1>(job, group, errors);
        const int groupEnd = std::min(end, group + 4);
        accepted = AcceptBelow(errors, p - group, groupEnd - group, group, best, acceptedIndex, acceptedError,
                               accepted);
        p = lower ? FirstBelowAvx2(lower, groupEnd, end, best) : groupEnd;
    }
    return accepted;
}

KORVANE_AVX2 int ScanAvx2(const FitsJob& job, const float* lower, int begin, int end, float& best, int* acceptedIndex,
                      float* acceptedError)
{
    if (job.codes == 4 && job.meansByParent)
        return ScanFourCodes(job, lower, begin, end, best, acceptedIndex, acceptedError);
    if (job.codes == 1)
        return ScanOneCode(job, lower, begin, end, best, acceptedIndex, acceptedError);
    return ScalarKernels().scan(job, lower, begin, end, best, acceptedIndex, acceptedError);
}

KORVANE_AVX2 void ScanPairAvx2(ScanJob* jobs)
{
    const auto fourCodes = [](const ScanJob& j) { return j.fits->codes == 4 && j.fits->meansByParent; };
    if (fourCodes(jobs[0]) && fourCodes(jobs[1])) {
        ScanFourCodesPair(jobs[0], jobs[1]);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        ScanJob& j = jobs[i];
        j.accepted = ScanAvx2(*j.fits, j.lower, j.begin, j.end, j.best, j.acceptedIndex, j.acceptedError);
    }
}

// ---------------------------------------------------------------------------------
// Statistics and decoding

// An 8 x 8 grid of 32 x 32 blocks: block column x at a time, one lane per block row y,
// each lane adding its block's squares in the block's order (column offset i outer,
// row offset j inner). Column x * 32 + i of the image holds, at y * 32 + j, the pixel
// of lane y; an 8 x 16 byte transposition turns sixteen rows of it into sixteen
// vectors of eight lanes.
KORVANE_AVX2 void SquareChainSums8(const std::uint8_t* columns, float* sums)
{
    __m256 acc[8];
    for (int x = 0; x < 8; ++x)
        acc[x] = _mm256_setzero_ps();
    for (int i = 0; i < 32; ++i) {
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* column = columns + (x * 32 + i) * 256;
            for (int j0 = 0; j0 < 32; j0 += 16) {
                __m128i a[8];
                for (int y = 0; y < 8; ++y)
                    a[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + y * 32 + j0));
                __m128i b[8];
                for (int k = 0; k < 4; ++k) {
                    b[2 * k] = _mm_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
                    b[2 * k + 1] = _mm_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
                }
                // c[0..3]: rows 0-3, 4-7, 8-11, 12-15 of lanes 0-3; c[4..7] of lanes 4-7.
                __m128i c[8];
                for (int h = 0; h < 2; ++h) {
                    c[4 * h + 0] = _mm_unpacklo_epi16(b[4 * h + 0], b[4 * h + 2]);
                    c[4 * h + 1] = _mm_unpackhi_epi16(b[4 * h + 0], b[4 * h + 2]);
                    c[4 * h + 2] = _mm_unpacklo_epi16(b[4 * h + 1], b[4 * h + 3]);
                    c[4 * h + 3] = _mm_unpackhi_epi16(b[4 * h + 1], b[4 * h + 3]);
                }
                for (int k = 0; k < 4; ++k) {
                    // Rows 4k .. 4k + 3, eight lanes each.
                    const __m128i lo = _mm_unpacklo_epi32(c[k], c[4 + k]);
                    const __m128i hi = _mm_unpackhi_epi32(c[k], c[4 + k]);
                    const __m128i rows[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
                    for (int r = 0; r < 4; ++r) {
                        const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(rows[r]));
                        acc[x] = _mm256_add_ps(acc[x], _mm256_mul_ps(v, v));  // v x v exact
                    }
                }
            }
        }
    }
    for (int x = 0; x < 8; ++x)
        _mm256_storeu_ps(sums + x * 8, acc[x]);
}

KORVANE_AVX2 void SquareChainSumsAvx2(const std::uint8_t* columns, int side, int blocks, float* sums)
{
    if (side == 32 && blocks == 8)
        SquareChainSums8(columns, sums);
    else
        ScalarKernels().squareChainSums(columns, side, blocks, sums);
}

KORVANE_AVX2 void ApplyMapAvx2(const float* values, int count, std::int32_t contrast, std::int16_t brightness,
                           std::uint8_t* out)
{
    const __m256d c = _mm256_set1_pd(contrast);
    const __m256d b = _mm256_set1_pd(brightness);
    const __m256d milli = _mm256_set1_pd(0.001);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(255);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(values + i));
        const __m256d t = _mm256_add_pd(b, _mm256_mul_pd(_mm256_mul_pd(c, v), milli));
        // Out of range gives INT32_MIN, as GrayLevel's truncation does; the clamp makes it 0.
        __m128i n = _mm256_cvttpd_epi32(t);
        n = _mm_min_epi32(_mm_max_epi32(n, zero), top);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(n, n), zero);
        const int word = _mm_cvtsi128_si32(bytes);
        __builtin_memcpy(out + i, &word, 4);
    }
    if (i < count)
        ScalarKernels().applyMap(values + i, count - i, contrast, brightness, out + i);
}

// CGLMap::Apply of eight values: the eight bytes in the low half. Saturating packs to
// 16 and then to 8 bits clamp to 0 .. 255 as Apply does (INT32_MIN, the truncation of
// a value out of range, becomes 0).
KORVANE_AVX2 inline __m128i ApplyEight(const float* values, __m256d c, __m256d b, __m256d milli)
{
    const __m256d v0 = _mm256_cvtps_pd(_mm_loadu_ps(values));
    const __m256d v1 = _mm256_cvtps_pd(_mm_loadu_ps(values + 4));
    const __m128i n0 = _mm256_cvttpd_epi32(_mm256_add_pd(b, _mm256_mul_pd(_mm256_mul_pd(c, v0), milli)));
    const __m128i n1 = _mm256_cvttpd_epi32(_mm256_add_pd(b, _mm256_mul_pd(_mm256_mul_pd(c, v1), milli)));
    const __m128i words = _mm_packs_epi32(n0, n1);
    return _mm_packus_epi16(words, words);
}

// Rows v and v + 1 of an 8 x 8 block's cells gray-mapped: row v in the low eight
// bytes, row v + 1 in the high eight (saturating packs as in ApplyEight).
KORVANE_AVX2 inline __m128i GrayFour(const float* at, __m256d c, __m256d b, __m256d milli)
{
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(b, _mm256_mul_pd(_mm256_mul_pd(c, _mm256_cvtps_pd(_mm_loadu_ps(at))), milli)));
}

KORVANE_AVX2 inline __m128i GrayRowPair(const float* row, std::size_t cols, __m256d c, __m256d b, __m256d milli)
{
    const __m128i first = _mm_packs_epi32(GrayFour(row, c, b, milli), GrayFour(row + 4, c, b, milli));
    const __m128i second = _mm_packs_epi32(GrayFour(row + cols, c, b, milli), GrayFour(row + cols + 4, c, b, milli));
    return _mm_packus_epi16(first, second);
}

// A block of 8 x 8 pixels, the common side, in straight-line code: the eight rows in
// four registers of two, transposed when the code swaps rows and columns, each row's
// bytes reversed when its cells run backwards, and the rows stored top down or bottom up.
KORVANE_AVX2 void MapBlock8Avx2(const BlockMapJob& job)
{
    const Orientation orientation = DecodeOrientation(job.orientation);
    const __m256d c = _mm256_set1_pd(job.contrast);
    const __m256d b = _mm256_set1_pd(job.brightness);
    const __m256d milli = _mm256_set1_pd(0.001);
    const std::size_t cols = static_cast<std::size_t>(job.tableCols);
    const float* cells = job.table + static_cast<std::size_t>(job.domainY * 8) * cols + job.domainX * 8;
    __m128i q[4];  // q[k]: rows 2k and 2k + 1
    for (int k = 0; k < 4; ++k)
        q[k] = GrayRowPair(cells + 2 * k * cols, cols, c, b, milli);
    if (orientation.transpose) {
        // Interleave each pair's two rows, then gather columns: q[k] becomes columns 2k
        // and 2k + 1.
        const __m128i interleave = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        const __m128i x0 = _mm_shuffle_epi8(q[0], interleave);
        const __m128i x1 = _mm_shuffle_epi8(q[1], interleave);
        const __m128i x2 = _mm_shuffle_epi8(q[2], interleave);
        const __m128i x3 = _mm_shuffle_epi8(q[3], interleave);
        const __m128i y0 = _mm_unpacklo_epi16(x0, x1);
        const __m128i y1 = _mm_unpackhi_epi16(x0, x1);
        const __m128i y2 = _mm_unpacklo_epi16(x2, x3);
        const __m128i y3 = _mm_unpackhi_epi16(x2, x3);
        q[0] = _mm_unpacklo_epi32(y0, y2);
        q[1] = _mm_unpackhi_epi32(y0, y2);
        q[2] = _mm_unpacklo_epi32(y1, y3);
        q[3] = _mm_unpackhi_epi32(y1, y3);
    }
    // Cell (u, v) lands at column uu, row vv, or transposed at column vv, row uu.
    const bool reverseBytes = orientation.transpose ? orientation.flipRows : orientation.flipColumns;
    const bool reverseRows = orientation.transpose ? orientation.flipColumns : orientation.flipRows;
    if (reverseBytes) {
        const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        for (int k = 0; k < 4; ++k)
            q[k] = _mm_shuffle_epi8(q[k], reverse);
    }
    const std::ptrdiff_t step = reverseRows ? -job.stride : job.stride;
    std::uint8_t* row = reverseRows ? job.out + 7 * job.stride : job.out;
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), q[k]);
        _mm_storeh_pd(reinterpret_cast<double*>(row + step), _mm_castsi128_pd(q[k]));
        row += 2 * step;
    }
}

// Blocks whose side is a multiple of 8, in 8 x 8 tiles: a tile's rows are mapped into
// registers and stored where the code puts them, reversed or transposed as needed.
KORVANE_AVX2 void MapBlockAvx2(const BlockMapJob& job)
{
    const int n = job.n;
    if (n == 8) {
        MapBlock8Avx2(job);
        return;
    }
    if (n % 8 != 0) {
        ScalarKernels().mapBlock(job);
        return;
    }
    const Orientation orientation = DecodeOrientation(job.orientation);
    const bool flipRows = orientation.flipRows;
    const bool flipColumns = orientation.flipColumns;
    const bool swap = orientation.transpose;
    const __m256d c = _mm256_set1_pd(job.contrast);
    const __m256d b = _mm256_set1_pd(job.brightness);
    const __m256d milli = _mm256_set1_pd(0.001);
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const float* cells = job.table + static_cast<std::size_t>(job.domainY * n) * job.tableCols + job.domainX * n;
    for (int tv = 0; tv < n; tv += 8) {
        for (int tu = 0; tu < n; tu += 8) {
            __m128i r[8];  // r[l]: cells u = tu .. tu + 7 of row v = tv + l
            for (int l = 0; l < 8; ++l)
                r[l] = ApplyEight(cells + static_cast<std::size_t>(tv + l) * job.tableCols + tu, c, b, milli);
            if (!swap) {
                // Cell (u, v) lands at column uu, row vv.
                const int column = flipColumns ? n - 8 - tu : tu;
                for (int l = 0; l < 8; ++l) {
                    const int vv = flipRows ? n - 1 - (tv + l) : tv + l;
                    const __m128i bytes = flipColumns ? _mm_shuffle_epi8(r[l], reverse) : r[l];
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(job.out + vv * job.stride + column), bytes);
                }
            } else {
                // Cell (u, v) lands at column vv, row uu: the tile transposed.
                const __m128i x0 = _mm_unpacklo_epi8(r[0], r[1]);
                const __m128i x1 = _mm_unpacklo_epi8(r[2], r[3]);
                const __m128i x2 = _mm_unpacklo_epi8(r[4], r[5]);
                const __m128i x3 = _mm_unpacklo_epi8(r[6], r[7]);
                const __m128i y0 = _mm_unpacklo_epi16(x0, x1);
                const __m128i y1 = _mm_unpackhi_epi16(x0, x1);
                const __m128i y2 = _mm_unpacklo_epi16(x2, x3);
                const __m128i y3 = _mm_unpackhi_epi16(x2, x3);
                // Columns u = 0, 1 | 2, 3 | 4, 5 | 6, 7 of the tile, eight rows each.
                const __m128i z[4] = {_mm_unpacklo_epi32(y0, y2), _mm_unpackhi_epi32(y0, y2),
                                      _mm_unpacklo_epi32(y1, y3), _mm_unpackhi_epi32(y1, y3)};
                const int column = flipRows ? n - 8 - tv : tv;
                for (int l = 0; l < 8; ++l) {
                    const __m128i pair = flipRows ? _mm_shuffle_epi8(z[l / 2], reverse) : z[l / 2];
                    const __m128i bytes = (l % 2 == 0) ? pair : _mm_unpackhi_epi64(pair, pair);
                    const int uu = flipColumns ? n - 1 - (tu + l) : tu + l;
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(job.out + uu * job.stride + column), bytes);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// The refined search's continuous fits

// The contrast and error of four candidates from their cross sums, as the scalar
// version forms them: max(-limit, s) and min(limit, s) are its two comparisons.
KORVANE_AVX2 inline void StoreFits(const ScoreJob& job, long j, __m128 sums)
{
    const __m256d cov = _mm256_cvtps_pd(sums);
    const __m256d limit = _mm256_set1_pd(job.limit);
    const __m256d lowest = _mm256_set1_pd(-job.limit);
    __m256d s = _mm256_mul_pd(cov, _mm256_loadu_pd(job.inverseSpread + j));
    s = _mm256_max_pd(lowest, s);
    s = _mm256_min_pd(limit, s);
    _mm256_storeu_pd(job.contrast + j, s);
    const __m256d twoCov = _mm256_add_pd(cov, cov);
    const __m256d e = _mm256_mul_pd(s, _mm256_sub_pd(_mm256_mul_pd(s, _mm256_loadu_pd(job.spread + j)), twoCov));
    _mm256_storeu_pd(job.error + j, e);
}

template <int... W>
KORVANE_AVX2 inline void Zero(__m256* acc, std::integer_sequence<int, W...>)
{
    ((acc[W] = _mm256_setzero_ps()), ...);
}

template <int... W>
KORVANE_AVX2 inline void AddProducts(__m256* acc, const float* row, __m256 r, std::integer_sequence<int, W...>)
{
    ((acc[W] = _mm256_add_ps(acc[W], _mm256_mul_ps(_mm256_loadu_ps(row + 8 * W), r))), ...);
}

template <int... W>
KORVANE_AVX2 inline void StoreRunFits(const ScoreJob& job, long j, const __m256* acc, std::integer_sequence<int, W...>)
{
    ((StoreFits(job, j + 8 * W, _mm256_castps256_ps128(acc[W])),
      StoreFits(job, j + 8 * W + 4, _mm256_extractf128_ps(acc[W], 1))),
     ...);
}

// Candidates j .. j + 8 NV - 1, one lane each, every lane adding its products in
// the pixel order; NV independent sums hide the latency of the additions.
template <int NV>
KORVANE_AVX2 inline void ScoreRun(const ScoreJob& job, long j)
{
    __m256 acc[NV];
    Zero(acc, Lanes<NV>{});
    const float* row = job.byPixel + j;
    for (int i = 0; i < job.cells; ++i, row += job.stride)
        AddProducts(acc, row, _mm256_broadcast_ss(job.aim + i), Lanes<NV>{});
    StoreRunFits(job, j, acc, Lanes<NV>{});
}

// The portable kernel on `job`'s candidates from `j` up to `count`.
void ScoreTailScalar(const ScoreJob& job, long j, int count)
{
    ScoreJob rest = job;
    rest.byPixel += j;
    rest.count = count - static_cast<int>(j);
    rest.spread += j;
    rest.inverseSpread += j;
    rest.contrast += j;
    rest.error += j;
    ScalarKernels().score(rest);
}

KORVANE_AVX2 void ScoreAvx2(const ScoreJob& job)
{
    long j = 0;
    for (; j + 64 <= job.count; j += 64)
        ScoreRun<8>(job, j);
    for (; j + 8 <= job.count; j += 8)
        ScoreRun<1>(job, j);
    if (j < job.count)
        ScoreTailScalar(job, j, job.count);
}

// Four values at a time: floor is exact, as is the truncation of its result and the
// integer sum in any order.
KORVANE_AVX2 int FloorPartsAvx2(const float* d, int cells, int c, int* F)
{
    const __m256d cd = _mm256_set1_pd(c);
    const __m256d milli = _mm256_set1_pd(0.001);
    __m128i sum = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= cells; i += 4) {
        const __m256d p = _mm256_mul_pd(_mm256_mul_pd(cd, _mm256_cvtps_pd(_mm_loadu_ps(d + i))), milli);
        const __m128i f = _mm256_cvttpd_epi32(_mm256_floor_pd(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(F + i), f);
        sum = _mm_add_epi32(sum, f);
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    int total = _mm_cvtsi128_si32(sum);
    if (i < cells)
        total += ScalarKernels().floorParts(d + i, cells - i, c, F + i);
    return total;
}

// Running sums 0 - 3 and 4 - 7 in two vectors; the values past the last eight go to
// their sums one by one, as in the scalar version.
KORVANE_AVX2 double LevelErrorAvx2(const int* F, const double* r, int cells, int b)
{
    const __m256i base = _mm256_set1_epi32(b);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    int i = 0;
    for (; i + 8 <= cells; i += 8) {
        __m256i level = _mm256_add_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(F + i)));
        level = _mm256_min_epi32(_mm256_max_epi32(level, zero), top);
        const __m256d e0 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(level)), _mm256_loadu_pd(r + i));
        const __m256d e1 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(level, 1)), _mm256_loadu_pd(r + i + 4));
        low = _mm256_add_pd(low, _mm256_mul_pd(e0, e0));
        high = _mm256_add_pd(high, _mm256_mul_pd(e1, e1));
    }
    alignas(32) double part[8];
    _mm256_store_pd(part, low);
    _mm256_store_pd(part + 4, high);
    for (; i < cells; ++i) {
        const double e = std::clamp(b + F[i], 0, 255) - r[i];
        part[i % 8] += e * e;
    }
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// The three brightnesses in one pass over F and r: six running sums, each the one
// LevelErrorAvx2 keeps for its brightness.
KORVANE_AVX2 void LevelErrorsAroundAvx2(const int* F, const double* r, int cells, int b, double* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i base = _mm256_set1_epi32(b);
    __m256d low[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d high[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    int i = 0;
    for (; i + 8 <= cells; i += 8) {
        const __m256i f = _mm256_add_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(F + i)));
        const __m256d r0 = _mm256_loadu_pd(r + i);
        const __m256d r1 = _mm256_loadu_pd(r + i + 4);
        const __m256i levels[3] = {_mm256_sub_epi32(f, one), f, _mm256_add_epi32(f, one)};
        for (int d = 0; d < 3; ++d) {
            const __m256i level = _mm256_min_epi32(_mm256_max_epi32(levels[d], zero), top);
            const __m256d e0 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(level)), r0);
            const __m256d e1 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(level, 1)), r1);
            low[d] = _mm256_add_pd(low[d], _mm256_mul_pd(e0, e0));
            high[d] = _mm256_add_pd(high[d], _mm256_mul_pd(e1, e1));
        }
    }
    for (int d = 0; d < 3; ++d) {
        alignas(32) double part[8];
        _mm256_store_pd(part, low[d]);
        _mm256_store_pd(part + 4, high[d]);
        const int level = b + d - 1;
        for (int k = i; k < cells; ++k) {
            const double e = std::clamp(level + F[k], 0, 255) - r[k];
            part[k % 8] += e * e;
        }
        out[d] = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
    }
}

// ---------------------------------------------------------------------------------
// The refined search's continuous fits against several aims

// Candidates j .. j + 8 NV - 1 against A aims: each row of the table is loaded once
// for all of them, every lane of every aim adding its products in the pixel order.
// Accumulator I: aim I / NV, register I % NV.
template <int A, int NV, int... W, int... C, int... I>
KORVANE_AVX2 inline void ScoreAimsRun(const ScoreJob* jobs, long j, std::integer_sequence<int, W...>,
                                      std::integer_sequence<int, C...>, std::integer_sequence<int, I...>)
{
    __m256 acc[A * NV];
    ((acc[I] = _mm256_setzero_ps()), ...);
    const ScoreJob& job = jobs[0];
    const float* row = job.byPixel + j;
    const float* aim[A] = {jobs[C].aim...};
    for (int i = 0; i < job.cells; ++i, row += job.stride) {
        __m256 t[NV];
        ((t[W] = _mm256_loadu_ps(row + 8 * W)), ...);
        __m256 r[A];
        ((r[C] = _mm256_broadcast_ss(aim[C] + i)), ...);
        ((acc[I] = _mm256_add_ps(acc[I], _mm256_mul_ps(t[I % NV], r[I / NV]))), ...);
    }
    ((StoreFits(jobs[I / NV], j + 8 * (I % NV), _mm256_castps256_ps128(acc[I])),
      StoreFits(jobs[I / NV], j + 8 * (I % NV) + 4, _mm256_extractf128_ps(acc[I], 1))),
     ...);
}

template <int A, int NV>
KORVANE_AVX2 inline void ScoreAimsRun(const ScoreJob* jobs, long j)
{
    ScoreAimsRun<A, NV>(jobs, j, Lanes<NV>{}, Lanes<A>{}, Lanes<A * NV>{});
}

template <int A>
KORVANE_AVX2 void ScoreAimsFor(const ScoreJob* jobs)
{
    const ScoreJob& job = jobs[0];
    long j = 0;
    for (; j + 16 <= job.count; j += 16)
        ScoreAimsRun<A, 2>(jobs, j);
    for (; j + 8 <= job.count; j += 8)
        ScoreAimsRun<A, 1>(jobs, j);
    if (j < job.count)
        for (int a = 0; a < A; ++a)
            ScoreTailScalar(jobs[a], j, job.count);
}

KORVANE_AVX2 void ScoreAimsAvx2(const ScoreJob* jobs, int aims)
{
    switch (aims) {
    case 0: break;
    case 1: ScoreAvx2(jobs[0]); break;
    case 2: ScoreAimsFor<2>(jobs); break;
    case 3: ScoreAimsFor<3>(jobs); break;
    default: ScoreAimsFor<4>(jobs); break;
    }
}

// The choice of the candidates scored exactly: the portable one.
void LeastErrorsAvx2(const double* error, int count, int keep, int* index)
{
    ScalarKernels().leastErrors(error, count, keep, index);
}

KORVANE_AVX2 void BestBrightnessAvx2(const BrightnessJob& job)
{
    for (int k = 0; k < job.count; ++k) {
        int* F = job.F + static_cast<long>(k) * job.cells;
        const int start = StartingBrightness(job.sumR, FloorPartsAvx2(job.d[k], job.cells, job.c[k], F), job.cells);
        double around[3];
        LevelErrorsAroundAvx2(F, job.r, job.cells, start, around);
        job.error[k] = WalkBrightness(
            start, around, [&](int nb) { return LevelErrorAvx2(F, job.r, job.cells, nb); }, &job.b[k]);
    }
}

KORVANE_AVX2 inline void EightBytesToFloats(const std::uint8_t* from, float* to)
{
    _mm256_storeu_ps(to, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)))));
}

// Eight bytes at a time through 32-bit lanes.
KORVANE_AVX2 void BytesToFloatsAvx2(const std::uint8_t* from, int stride, int rows, int count, float* to)
{
    if (count == 8) {  // child blocks of 8 x 8 pixels, the default
        for (int r = 0; r < rows; ++r, from += stride, to += 8)
            EightBytesToFloats(from, to);
        return;
    }
    for (int r = 0; r < rows; ++r, from += stride, to += count) {
        int i = 0;
        for (; i + 8 <= count; i += 8)
            EightBytesToFloats(from + i, to + i);
        for (; i < count; ++i)
            to[i] = from[i];
    }
}

// Transposes a 16 x 16 byte tile: row r of `from` (stride 256) becomes column r of `to`
// (stride 256), through three rounds of interleaving.
KORVANE_AVX2 inline void TransposeTile(const std::uint8_t* from, std::uint8_t* to)
{
    __m128i a[16];
    for (int r = 0; r < 16; ++r)
        a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + r * 256));
    __m128i t[16];
    for (int k = 0; k < 8; ++k) {
        t[2 * k] = _mm_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
        t[2 * k + 1] = _mm_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
    }
    __m128i u[16];
    for (int g = 0; g < 4; ++g) {
        u[4 * g + 0] = _mm_unpacklo_epi16(t[4 * g + 0], t[4 * g + 2]);
        u[4 * g + 1] = _mm_unpackhi_epi16(t[4 * g + 0], t[4 * g + 2]);
        u[4 * g + 2] = _mm_unpacklo_epi16(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm_unpackhi_epi16(t[4 * g + 1], t[4 * g + 3]);
    }
    __m128i v[16];
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k) {
            v[8 * g + 2 * k] = _mm_unpacklo_epi32(u[8 * g + k], u[8 * g + 4 + k]);
            v[8 * g + 2 * k + 1] = _mm_unpackhi_epi32(u[8 * g + k], u[8 * g + 4 + k]);
        }
    for (int k = 0; k < 8; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * k) * 256), _mm_unpacklo_epi64(v[k], v[8 + k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * k + 1) * 256), _mm_unpackhi_epi64(v[k], v[8 + k]));
    }
}

KORVANE_AVX2 void TransposeAvx2(const std::uint8_t* from, std::uint8_t* to)
{
    for (int y0 = 0; y0 < 256; y0 += 16)
        for (int x0 = 0; x0 < 256; x0 += 16)
            TransposeTile(from + y0 * 256 + x0, to + x0 * 256 + y0);
}

// (a0 + a1, a2 + a3, b0 + b1, b2 + b3) of 32-bit lanes.
KORVANE_AVX2 inline __m128i AddPairs(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a);
    const __m128 fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
}

// Columns x .. x + 7 of a block row's column sums added by pairs (below 2^15 for blocks
// of at most 8 rows, so a signed multiply-add by 1 adds them).
KORVANE_AVX2 inline __m128i ColumnPairs(const std::uint16_t* column, int x)
{
    return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + x)), _mm_set1_epi16(1));
}

// The same for the squares, which are summed by pairs of columns already.
KORVANE_AVX2 inline __m128i SquarePairs(const std::uint32_t* pairs, int x)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + x / 2));
}

// The sums of the blocks of one block row from its column sums and, when `squares` is
// given, from its sums of squares by pairs of columns: side 2, 4 or 8, four blocks at
// a time (8, 16 or 32 columns).
KORVANE_AVX2 inline void BlockRowSums(const std::uint16_t* column, const std::uint32_t* pairs, int side,
                                      std::uint32_t* sums, std::uint32_t* squares)
{
    const auto store = [](std::uint32_t* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); };
    const int step = 4 * side;
    for (int x = 0, b = 0; x < 256; x += step, b += 4) {
        if (side == 2) {
            store(sums + b, ColumnPairs(column, x));
            if (squares)
                store(squares + b, SquarePairs(pairs, x));
        } else if (side == 4) {
            store(sums + b, AddPairs(ColumnPairs(column, x), ColumnPairs(column, x + 8)));
            if (squares)
                store(squares + b, AddPairs(SquarePairs(pairs, x), SquarePairs(pairs, x + 8)));
        } else {
            store(sums + b, AddPairs(AddPairs(ColumnPairs(column, x), ColumnPairs(column, x + 8)),
                                     AddPairs(ColumnPairs(column, x + 16), ColumnPairs(column, x + 24))));
            if (squares)
                store(squares + b, AddPairs(AddPairs(SquarePairs(pairs, x), SquarePairs(pairs, x + 8)),
                                            AddPairs(SquarePairs(pairs, x + 16), SquarePairs(pairs, x + 24))));
        }
    }
}

// As the portable version: column sums over each block row sixteen columns at a time
// (and the squares by pairs of columns with a multiply-add), then across each block's
// columns, four blocks at a time up to 8 pixels a side.
KORVANE_AVX2 void BlockSumsAvx2(const std::uint8_t* pixels, int side, std::uint32_t* sums, std::uint32_t* squares)
{
    if (side == 1) {
        SinglePixelSums(pixels, sums, squares);
        return;
    }
    const int blocks = 256 / side;
    std::uint16_t column[256];
    std::uint32_t pairs[128];
    for (int by = 0; by < blocks; ++by) {
        const std::uint8_t* top = pixels + by * side * 256;
        const __m128i zero = _mm_setzero_si128();
        for (int g = 0; g < 256; g += 16) {
            __m128i low = zero, high = zero, squaresLow = zero, squaresHigh = zero;
            const std::uint8_t* at = top + g;
            if (squares) {
                for (int y = 0; y < side; ++y, at += 256) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                    const __m128i l = _mm_unpacklo_epi8(v, zero);
                    const __m128i h = _mm_unpackhi_epi8(v, zero);
                    low = _mm_add_epi16(low, l);
                    high = _mm_add_epi16(high, h);
                    squaresLow = _mm_add_epi32(squaresLow, _mm_madd_epi16(l, l));
                    squaresHigh = _mm_add_epi32(squaresHigh, _mm_madd_epi16(h, h));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + g / 2), squaresLow);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + g / 2 + 4), squaresHigh);
            } else {
                for (int y = 0; y < side; ++y, at += 256) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                    low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
                    high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
                }
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(column + g), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(column + g + 8), high);
        }
        if (side == 2 || side == 4 || side == 8) {
            BlockRowSums(column, pairs, side, sums + by * blocks, squares ? squares + by * blocks : nullptr);
            continue;
        }
        SumAcrossBlocks(column, pairs, side, by, sums, squares);
    }
}

constexpr CoderKernels kAvx2{KernelSet::Avx2,
                             CrossAvx2,
                             FitsAvx2,
                             BoundsAvx2,
                             ScanAvx2,
                             ScanPairAvx2,
                             SquareChainSumsAvx2,
                             ApplyMapAvx2,
                             MapBlockAvx2,
                             ScoreAvx2,
                             FloorPartsAvx2,
                             LevelErrorAvx2,
                             LevelErrorsAroundAvx2,
                             ScoreAimsAvx2,
                             LeastErrorsAvx2,
                             BestBrightnessAvx2,
                             BytesToFloatsAvx2,
                             TransposeAvx2,
                             BlockSumsAvx2};

}  // namespace

const CoderKernels* Avx2Kernels()
{
    return &kAvx2;
}

#else

const CoderKernels* Avx2Kernels()
{
    return nullptr;
}

#endif
