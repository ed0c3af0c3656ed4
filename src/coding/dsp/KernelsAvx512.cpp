// The kernels for processors with AVX-512: the cross means and the lower bounds in
// 16 lanes, and the refined search's kernels; the other entries of the table those of
// the AVX2 set. As there, every lane
// performs exactly the operations of the scalar version in the same order, and a fused
// multiply-add appears only where its product is exact.
#include "coding/dsp/Arithmetic.h"
#include "coding/dsp/BrightnessWalk.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__x86_64__) || defined(__i386__)

// The compiler's AVX-512 intrinsics start some results from an undefined register,
// which its flow analysis reports as a use of an uninitialised value where they are
// inlined; the lanes concerned are always written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "coding/dsp/VectorParts.h"

#define KORVANE_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma")))

namespace {

template <int N>
using Lanes = std::make_integer_sequence<int, N>;

// Lanes of the last register of a run: all 16, or the low 8 of a run of 8 parent blocks.
template <bool Half>
constexpr __mmask16 kRunMask = Half ? 0x00FF : 0xFFFF;

// Register W of a run: PerBlock registers from each block of the cell layout, the next
// block `blockStep` values further.
template <bool Half, int PerBlock, int... W>
KORVANE_AVX512 inline void LoadRun(__m512* t, const float* cells, long blockStep, std::integer_sequence<int, W...>)
{
    ((t[W] = _mm512_maskz_loadu_ps(kRunMask<Half>, cells + (W / PerBlock) * blockStep + 16 * (W % PerBlock))), ...);
}

template <int... C>
KORVANE_AVX512 inline void BroadcastCodes(__m512* r, const float* const* row, int v, std::integer_sequence<int, C...>)
{
    ((r[C] = _mm512_set1_ps(row[C][v])), ...);
}

template <int... C>
KORVANE_AVX512 inline void NextRow(const float** row, const CrossJob& job, std::integer_sequence<int, C...>)
{
    ((row[C] += job.childStep[C]), ...);
}

// Sixteen parent blocks (eight when Half) under four codes, parent by parent.
template <bool Half>
KORVANE_AVX512 inline void StoreFourCodesByParent16(__m512 a0, __m512 a1, __m512 a2, __m512 a3, float* out)
{
    StoreFourCodesByParent(_mm512_castps512_ps256(a0), _mm512_castps512_ps256(a1), _mm512_castps512_ps256(a2),
                           _mm512_castps512_ps256(a3), out);
    if constexpr (!Half)
        StoreFourCodesByParent(_mm512_extractf32x8_ps(a0, 1), _mm512_extractf32x8_ps(a1, 1),
                               _mm512_extractf32x8_ps(a2, 1), _mm512_extractf32x8_ps(a3, 1), out + 32);
}

// Parent blocks j + 16w .. j + 16w + 15 of a run with four codes, parent by parent. A
// fold over constant indices, like every loop over the accumulators: indexing them with
// a variable would keep them in memory, stored on every step of the cell loop.
template <int NV, bool Half, int... W>
KORVANE_AVX512 inline void StoreRunByParent(const __m512* acc, float* out, std::integer_sequence<int, W...>)
{
    (StoreFourCodesByParent16<Half>(acc[W], acc[NV + W], acc[2 * NV + W], acc[3 * NV + W], out + 64 * W), ...);
}

// Cross sums of 16 NV parent blocks from `j` on (8 when Half, with NV = 1) under K
// codes, accumulator I = c * NV + w for code c and parent blocks j + 16w .. j + 16w +
// 15, as CrossRunNarrow of the AVX2 set forms them eight at a time. A run of more than
// PerBlock registers spans consecutive blocks of the cell layout.
template <int K, int NV, bool Half, int PerBlock, int... I>
KORVANE_AVX512 inline void CrossRun(const CrossJob& job, int j, std::integer_sequence<int, I...>)
{
    static_assert(!Half || NV == 1);
    __m512 acc[K * NV];
    ((acc[I] = _mm512_setzero_ps()), ...);
    const float* cells = CellsOfParent(job.cells, job.block, job.side, job.first + j);
    const long step = job.block;
    const long blockStep = static_cast<long>(job.block) * job.side * job.side;
    const float* row[K];
    std::copy(job.child, job.child + K, row);
    for (int u = 0; u < job.side; ++u) {
        for (int v = 0; v < job.side; ++v, cells += step) {
            __m512 t[NV];
            __m512 r[K];
            LoadRun<Half, PerBlock>(t, cells, blockStep, Lanes<NV>{});
            BroadcastCodes(r, row, v, Lanes<K>{});
            ((acc[I] = _mm512_fmadd_ps(r[I / NV], t[I % NV], acc[I])), ...);
        }
        NextRow(row, job, Lanes<K>{});
    }
    const __m512 scale = _mm512_set1_ps(job.scale);
    ((acc[I] = _mm512_mul_ps(acc[I], scale)), ...);
    (_mm512_mask_storeu_ps(job.means + (I / NV) * job.count + j + 16 * (I % NV), kRunMask<Half>, acc[I]), ...);
    if constexpr (K == 4) {
        if (job.meansByParent)
            StoreRunByParent<NV, Half>(acc, job.meansByParent + j * 4, Lanes<NV>{});
    }
}

template <int K, int NV, bool Half = false, int PerBlock = NV>
KORVANE_AVX512 void CrossRun(const CrossJob& job, int j)
{
    CrossRun<K, NV, Half, PerBlock>(job, j, Lanes<K * NV>{});
}

template <int K>
KORVANE_AVX512 void CrossFor(const CrossJob& job)
{
    // Eight accumulators in flight (six with three codes). A run never leaves its block
    // of the cell layout: one of CrossBlock(K) parent blocks starts where a block does,
    // one of 16 at a multiple of 16, and runs of 8 fill in.
    // With four codes and two blocks of the layout in the run, sixteen accumulators
    // (with the loads and broadcasts, 24 of the 32 registers): half the broadcasts
    // per product, and more room for the latency of the multiply-adds.
    constexpr int kWide = CrossBlock(K) / 16;
    static_assert(kWide * K >= 6 && kWide * K <= 8);
    for (int j = 0; j < job.count;) {
        const int at = job.first + j;
        if (K == 4 && job.block == CrossBlock(K) && at % job.block == 0 && j + 2 * job.block <= job.count) {
            CrossRun<K, 2 * kWide, false, kWide>(job, j);
            j += 2 * job.block;
        } else if (at % (16 * kWide) == 0 && j + 16 * kWide <= job.count) {
            CrossRun<K, kWide>(job, j);
            j += 16 * kWide;
        } else if (at % 16 == 0 && j + 16 <= job.count) {
            CrossRun<K, 1>(job, j);
            j += 16;
        } else {
            CrossRun<K, 1, true>(job, j);
            j += 8;
        }
    }
}

KORVANE_AVX512 void CrossAvx512(const CrossJob& job)
{
    if (job.wide) {
        // Double-precision sums, rounded after each addition: the AVX2 kernel's.
        Avx2Kernels()->cross(job);
        return;
    }
    switch (job.codes) {
    case 1: CrossFor<1>(job); break;
    case 2: CrossFor<2>(job); break;
    case 3: CrossFor<3>(job); break;
    default: CrossFor<4>(job); break;
    }
}

// The lower bounds of BoundsAvx2, sixteen parent blocks at a time (the last eight
// alone where the count is not a multiple of 16).
KORVANE_AVX512 void BoundsAvx512(const FitsJob& job, float* out)
{
    const double baseD = BoundBase(job.cm, job.cr);
    const __m512 base = _mm512_set1_ps(static_cast<float>(baseD - std::fabs(baseD) * kBaseDrop));
    const __m512 cm = _mm512_set1_ps(job.cm);
    const __m512 twoCm = _mm512_set1_ps(2 * job.cm);
    const __m512 m = _mm512_set1_ps(static_cast<float>(kBoundMargin));
    const __m512 grow = _mm512_set1_ps(kWidthGrowth);
    const __m512 two = _mm512_set1_ps(2);
    const __m512 tiny = _mm512_set1_ps(kWidthTiny);
    const int K = job.codes;
    for (int j = 0; j < job.count; j += 16) {
        const __mmask16 lanes = job.count - j >= 16 ? 0xFFFF : 0x00FF;
        const __m512 pm = _mm512_maskz_loadu_ps(lanes, job.boundPm + j);
        const __m512 fixed = _mm512_maskz_loadu_ps(lanes, job.boundFixed + j);
        // B = Cm Pm rounded and its exact error; w >= |X - Cm Pm| for every code.
        const __m512 b = _mm512_mul_ps(cm, pm);
        const __m512 bErr = _mm512_fmadd_ps(_mm512_abs_ps(_mm512_fmsub_ps(cm, pm, b)), grow, tiny);
        __m512 w[4];
        __m512 wMax = _mm512_setzero_ps();
        __m512 xMax = _mm512_setzero_ps();
        for (int c = 0; c < K; ++c) {
            const __m512 X = _mm512_maskz_loadu_ps(lanes, job.means + c * job.stride + j);
            w[c] = _mm512_fmadd_ps(_mm512_abs_ps(_mm512_sub_ps(X, b)), grow, bErr);
            wMax = _mm512_max_ps(wMax, w[c]);
            xMax = _mm512_max_ps(xMax, X);
        }
        const __m512 o0 = _mm512_mul_ps(cm, _mm512_maskz_loadu_ps(lanes, job.boundSpread + j));
        const __m512 alpha = _mm512_mul_ps(o0, _mm512_add_ps(o0, twoCm));
        const __m512 beta = _mm512_mul_ps(_mm512_add_ps(pm, pm), _mm512_fmadd_ps(two, o0, cm));
        const __m512 sigmaMax = _mm512_mul_ps(wMax, _mm512_maskz_loadu_ps(lanes, job.boundRho + j));
        const __m512 t = _mm512_fmadd_ps(sigmaMax, _mm512_fmadd_ps(two, xMax, beta), alpha);
        const __mmask16 formed = _mm512_cmp_ps_mask(fixed, fixed, _CMP_UNORD_Q);
        const __m512 top = _mm512_mask_blend_ps(formed, fixed, _mm512_fnmadd_ps(m, t, base));
        const __m512 kappa = _mm512_maskz_loadu_ps(lanes, job.boundKappa + j);  // 0 without a bound
        __m512 lowest = _mm512_fnmadd_ps(kappa, _mm512_mul_ps(w[0], w[0]), top);
        for (int c = 1; c < K; ++c)
            lowest = _mm512_min_ps(lowest, _mm512_fnmadd_ps(kappa, _mm512_mul_ps(w[c], w[c]), top));
        _mm512_mask_storeu_ps(out + j, lanes, lowest);
    }
}

// ---------------------------------------------------------------------------------
// The refined search's kernels in 16 lanes (8 in double precision)

// The contrast and error of the candidates j .. j + 15 (the lanes of `lanes`) from
// their cross sums, as the scalar version forms them: max(-limit, s) and min(limit,
// s) are its two comparisons.
KORVANE_AVX512 inline void StoreFits16(const ScoreJob& job, long j, __m512 sums, __mmask16 lanes)
{
    const __m512d limit = _mm512_set1_pd(job.limit);
    const __m512d lowest = _mm512_set1_pd(-job.limit);
    const __m256 halves[2] = {_mm512_castps512_ps256(sums), _mm512_extractf32x8_ps(sums, 1)};
    for (int h = 0; h < 2; ++h) {
        const __mmask8 m = static_cast<__mmask8>(lanes >> (8 * h));
        if (!m)
            continue;
        const long at = j + 8 * h;
        const __m512d cov = _mm512_cvtps_pd(halves[h]);
        __m512d s = _mm512_mul_pd(cov, _mm512_maskz_loadu_pd(m, job.inverseSpread + at));
        s = _mm512_max_pd(lowest, s);
        s = _mm512_min_pd(limit, s);
        _mm512_mask_storeu_pd(job.contrast + at, m, s);
        const __m512d twoCov = _mm512_add_pd(cov, cov);
        const __m512d e =
            _mm512_mul_pd(s, _mm512_sub_pd(_mm512_mul_pd(s, _mm512_maskz_loadu_pd(m, job.spread + at)), twoCov));
        _mm512_mask_storeu_pd(job.error + at, m, e);
    }
}

// Candidates j .. j + 16 NV - 1 (those of `last` in the last register) against A
// aims: each row of the table is loaded once for all of them, every lane of every aim
// adding its products in the pixel order. Accumulator I: aim I / NV, register I % NV.
template <int A, int NV, int... W, int... C, int... I>
KORVANE_AVX512 inline void ScoreAimsRun16(const ScoreJob* jobs, long j, __mmask16 last,
                                          std::integer_sequence<int, W...>, std::integer_sequence<int, C...>,
                                          std::integer_sequence<int, I...>)
{
    __m512 acc[A * NV];
    ((acc[I] = _mm512_setzero_ps()), ...);
    const ScoreJob& job = jobs[0];
    const float* row = job.byPixel + j;
    const float* aim[A] = {jobs[C].aim...};
    for (int i = 0; i < job.cells; ++i, row += job.stride) {
        __m512 t[NV];
        ((t[W] = W + 1 < NV ? _mm512_loadu_ps(row + 16 * W) : _mm512_maskz_loadu_ps(last, row + 16 * W)), ...);
        __m512 r[A];
        ((r[C] = _mm512_set1_ps(aim[C][i])), ...);
        ((acc[I] = _mm512_add_ps(acc[I], _mm512_mul_ps(t[I % NV], r[I / NV]))), ...);
    }
    (StoreFits16(jobs[I / NV], j + 16 * (I % NV), acc[I], I % NV + 1 < NV ? 0xFFFF : last), ...);
}

template <int A, int NV>
KORVANE_AVX512 inline void ScoreAimsRun16(const ScoreJob* jobs, long j, __mmask16 last)
{
    ScoreAimsRun16<A, NV>(jobs, j, last, Lanes<NV>{}, Lanes<A>{}, Lanes<A * NV>{});
}

template <int A>
KORVANE_AVX512 void ScoreAimsFor16(const ScoreJob* jobs)
{
    // Sixteen accumulators in flight (eight with one aim).
    constexpr int kWide = A == 1 ? 8 : 4;
    const int count = jobs[0].count;
    long j = 0;
    for (; j + 16 * kWide <= count; j += 16 * kWide)
        ScoreAimsRun16<A, kWide>(jobs, j, 0xFFFF);
    for (; j + 16 <= count; j += 16)
        ScoreAimsRun16<A, 1>(jobs, j, 0xFFFF);
    if (j < count)
        ScoreAimsRun16<A, 1>(jobs, j, static_cast<__mmask16>((1u << (count - j)) - 1));
}

KORVANE_AVX512 void ScoreAimsAvx512(const ScoreJob* jobs, int aims)
{
    switch (aims) {
    case 0: break;
    case 1: ScoreAimsFor16<1>(jobs); break;
    case 2: ScoreAimsFor16<2>(jobs); break;
    case 3: ScoreAimsFor16<3>(jobs); break;
    default: ScoreAimsFor16<4>(jobs); break;
    }
}

KORVANE_AVX512 void ScoreAvx512(const ScoreJob& job) { ScoreAimsFor16<1>(&job); }

// Eight values at a time, the rest under a mask: floor is exact, as is the truncation
// of its result and the integer sum in any order.
KORVANE_AVX512 int FloorPartsAvx512(const float* d, int cells, int c, int* F)
{
    const __m512d cd = _mm512_set1_pd(c);
    const __m512d milli = _mm512_set1_pd(0.001);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < cells; i += 8) {
        const __mmask8 m = cells - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (cells - i)) - 1);
        const __m512d p = _mm512_mul_pd(_mm512_mul_pd(cd, _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, d + i))), milli);
        const __m256i f = _mm512_cvttpd_epi32(_mm512_roundscale_pd(p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        _mm256_mask_storeu_epi32(F + i, m, f);
        sum = _mm256_add_epi32(sum, f);  // 0 in the lanes past the end
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)) of the eight running sums in p.
KORVANE_AVX512 inline double AddParts(__m512d p)
{
    const __m512d pairs = _mm512_add_pd(p, _mm512_permute_pd(p, 0x55));           // lane 2k: p2k + p2k+1
    const __m512d quads = _mm512_add_pd(pairs, _mm512_permutex_pd(pairs, 0x4E));  // lanes 0, 4: the halves
    return _mm512_cvtsd_f64(quads) + _mm256_cvtsd_f64(_mm512_extractf64x4_pd(quads, 1));
}

// The squared errors of D brightnesses b + first .. b + first + D - 1: running sum i % 8
// of each in lane i % 8 of one register, the last values under a mask.
template <int... D>
KORVANE_AVX512 inline void LevelErrors8(const int* F, const double* r, int cells, int b, int first, double* out,
                                        std::integer_sequence<int, D...>)
{
    constexpr int kCount = sizeof...(D);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    __m512d acc[kCount];
    __m256i base[kCount];
    ((acc[D] = _mm512_setzero_pd()), ...);
    ((base[D] = _mm256_set1_epi32(b + first + D)), ...);
    for (int i = 0; i < cells; i += 8) {
        const __mmask8 m = cells - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (cells - i)) - 1);
        const __m256i f = _mm256_maskz_loadu_epi32(m, F + i);
        const __m512d ri = _mm512_maskz_loadu_pd(m, r + i);
        __m512d e[kCount];
        ((e[D] = _mm512_sub_pd(
              _mm512_cvtepi32_pd(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(base[D], f), zero), top)), ri)),
         ...);
        ((acc[D] = _mm512_mask_add_pd(acc[D], m, acc[D], _mm512_mul_pd(e[D], e[D]))), ...);
    }
    ((out[D] = AddParts(acc[D])), ...);
}

KORVANE_AVX512 double LevelErrorAvx512(const int* F, const double* r, int cells, int b)
{
    double e;
    LevelErrors8(F, r, cells, b, 0, &e, Lanes<1>{});
    return e;
}

KORVANE_AVX512 void LevelErrorsAroundAvx512(const int* F, const double* r, int cells, int b, double* out)
{
    LevelErrors8(F, r, cells, b, -1, out, Lanes<3>{});
}

// The choice of the candidates scored exactly (LeastErrorsScalar), eight errors at a
// time: each pass packs the indices or keys it keeps into the low lanes of a register
// and stores the whole register.

// The keys of LeastErrorsScalar: an integer in the order of the error, the same for 0
// and -0.
KORVANE_AVX512 inline __m512i OrderKeys(__m512d error)
{
    const __m512i bits = _mm512_castpd_si512(_mm512_add_pd(error, _mm512_setzero_pd()));
    const __mmask8 negative = _mm512_cmplt_epi64_mask(bits, _mm512_setzero_si512());
    return _mm512_mask_xor_epi64(bits, negative, bits, _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF));
}

// The first n of eight lanes (none for n <= 0).
inline __mmask8 Head(int n) { return n >= 8 ? 0xFF : n <= 0 ? 0 : static_cast<__mmask8>((1u << n) - 1); }

// Stores the lanes of `keep` of x at `to` one after another; writes all eight lanes
// (a compressing store to memory is slow on some processors), so `to` has room for 8.
KORVANE_AVX512 inline int Pack(std::int64_t* to, __mmask8 keep, __m512i x)
{
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi64(keep, x));
    return __builtin_popcount(keep);
}

KORVANE_AVX512 inline int Pack(int* to, __mmask8 keep, __m256i x)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_maskz_compress_epi32(keep, x));
    return __builtin_popcount(keep);
}

// The value of rank k (from 0) among the n values of v, as RankedScalar finds it; v,
// low and high have room for n + 8 values each and are overwritten.
KORVANE_AVX512 std::int64_t Ranked512(std::int64_t* v, std::int64_t* low, std::int64_t* high, int n, int k)
{
    while (n > 16) {
        const std::int64_t a = v[0];
        const std::int64_t b = v[n / 2];
        const std::int64_t c = v[n - 1];
        const std::int64_t pivotValue = std::max(std::min(a, b), std::min(std::max(a, b), c));
        const __m512i pivot = _mm512_set1_epi64(pivotValue);
        int below = 0;
        int above = 0;
        for (int e = 0; e < n; e += 8) {
            const __mmask8 m = Head(n - e);
            const __m512i x = _mm512_maskz_loadu_epi64(m, v + e);
            below += Pack(low + below, _mm512_mask_cmplt_epi64_mask(m, x, pivot), x);
            above += Pack(high + above, _mm512_mask_cmpgt_epi64_mask(m, x, pivot), x);
        }
        // low[0, below) below the pivot, high[0, above) above it.
        if (k < below) {
            n = below;
            std::swap(v, low);
        } else if (k < n - above) {
            return pivotValue;
        } else {
            k -= n - above;
            n = above;
            std::swap(v, high);
        }
    }
    std::nth_element(v, v + k, v + n);
    return v[k];
}

KORVANE_AVX512 void LeastErrorsAvx512(const double* error, int count, int keep, int* out)
{
    thread_local std::vector<std::int64_t> keys, work, low, high;
    thread_local std::vector<int> index, taken;
    const std::size_t room = static_cast<std::size_t>(count) + 8;
    if (keys.size() < room) {
        keys.resize(room);
        work.resize(room);
        low.resize(room);
        high.resize(room);
        index.resize(room);
        taken.resize(room);
    }
    // The groups' minima, eight groups at a time, and the largest of them.
    __m512d largest = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
    for (int g = 0; g < keep; g += 8) {
        const __mmask8 lanes = Head(keep - g);
        __m512d least = _mm512_maskz_loadu_pd(lanes, error + g);
        for (int row = keep; row < count; row += keep) {
            const __mmask8 m = lanes & Head(count - row - g);
            least = _mm512_mask_min_pd(least, m, _mm512_maskz_loadu_pd(m, error + row + g), least);
        }
        largest = _mm512_mask_max_pd(largest, lanes, least, largest);
    }
    const __m512d bound = _mm512_set1_pd(_mm512_reduce_max_pd(largest));
    // The errors not above it with their keys, in index order.
    int n = 0;
    const __m256i step = _mm256_set1_epi32(8);
    __m256i j8 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < count; j += 8, j8 = _mm256_add_epi32(j8, step)) {
        const __mmask8 m = Head(count - j);
        const __m512d e = _mm512_maskz_loadu_pd(m, error + j);
        const __mmask8 kept = _mm512_mask_cmp_pd_mask(m, e, bound, _CMP_LE_OQ);
        Pack(index.data() + n, kept, j8);
        n += Pack(keys.data() + n, kept, OrderKeys(e));
    }
    // The keep least of those, still in index order.
    std::int64_t lastValue = std::numeric_limits<std::int64_t>::max();
    int equal = keep;
    if (n > keep) {
        std::copy(keys.begin(), keys.begin() + n, work.begin());
        lastValue = Ranked512(work.data(), low.data(), high.data(), n, keep - 1);
        const __m512i last = _mm512_set1_epi64(lastValue);
        for (int e = 0; e < n; e += 8) {
            const __mmask8 m = Head(n - e);
            equal -=
                __builtin_popcount(_mm512_mask_cmplt_epi64_mask(m, _mm512_maskz_loadu_epi64(m, keys.data() + e), last));
        }
    }
    const __m512i last = _mm512_set1_epi64(lastValue);
    int count2 = 0;
    for (int e = 0; e < n && count2 < keep; e += 8) {
        const __mmask8 m = Head(n - e);
        const __m512i k = _mm512_maskz_loadu_epi64(m, keys.data() + e);
        unsigned take = _mm512_mask_cmplt_epi64_mask(m, k, last);
        unsigned ties = _mm512_mask_cmpeq_epi64_mask(m, k, last);
        // The first `equal` ties in index order.
        while (ties != 0 && equal > 0) {
            take |= ties & (0u - ties);
            ties &= ties - 1;
            --equal;
        }
        count2 +=
            Pack(taken.data() + count2, static_cast<__mmask8>(take), _mm256_maskz_loadu_epi32(m, index.data() + e));
    }
    std::copy(taken.begin(), taken.begin() + keep, out);
}

// The exact fits of a job's candidates in three passes, each free of branches but the
// last, so that the candidates' chains of dependent operations overlap: the floor
// parts and starting brightnesses, the three starting errors, then the walks.

// Floor parts of one candidate with at most 8 V cells: stored, and their sum.
template <int... V>
KORVANE_AVX512 inline int FloorPartsInRegisters(const float* d, int cells, int c, int* F,
                                                std::integer_sequence<int, V...>)
{
    constexpr int kCount = sizeof...(V);
    const __m512d cd = _mm512_set1_pd(c);
    const __m512d milli = _mm512_set1_pd(0.001);
    const __mmask8 m[kCount] = {Head(cells - 8 * V)...};
    __m256i f[kCount];
    ((f[V] = _mm512_cvttpd_epi32(_mm512_roundscale_pd(
          _mm512_mul_pd(_mm512_mul_pd(cd, _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m[V], d + 8 * V))), milli),
          _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC))),
     ...);
    (_mm256_mask_storeu_epi32(F + 8 * V, m[V], f[V]), ...);
    __m256i sum = _mm256_setzero_si256();
    ((sum = _mm256_add_epi32(sum, f[V])), ...);  // 0 in the lanes past the end
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// levelErrorsAround of one candidate with at most 8 V cells, its three running sums in
// registers. The levels are formed in double precision, where b + F and the clamping
// are exact, so that F is converted once for the three brightnesses.
template <int... V>
KORVANE_AVX512 inline void AroundInRegisters(const int* F, const double* r, int cells, int start, double* around,
                                             std::integer_sequence<int, V...>)
{
    constexpr int kCount = sizeof...(V);
    const __mmask8 m[kCount] = {Head(cells - 8 * V)...};
    const __m512d zero = _mm512_setzero_pd();
    const __m512d top = _mm512_set1_pd(255);
    const __m512d below = _mm512_set1_pd(start - 1);
    const __m512d at = _mm512_set1_pd(start);
    const __m512d above = _mm512_set1_pd(start + 1);
    __m512d sumBelow = _mm512_setzero_pd();
    __m512d sumAt = _mm512_setzero_pd();
    __m512d sumAbove = _mm512_setzero_pd();
    auto square = [&](__m512d level, __m512d aim) KORVANE_AVX512 {
        const __m512d e = _mm512_sub_pd(_mm512_min_pd(_mm512_max_pd(level, zero), top), aim);
        return _mm512_mul_pd(e, e);
    };
    __m512d f[kCount];
    __m512d rv[kCount];
    ((f[V] = _mm512_cvtepi32_pd(_mm256_maskz_loadu_epi32(m[V], F + 8 * V))), ...);
    ((rv[V] = _mm512_maskz_loadu_pd(m[V], r + 8 * V)), ...);
    ((sumBelow = _mm512_mask_add_pd(sumBelow, m[V], sumBelow, square(_mm512_add_pd(below, f[V]), rv[V])),
      sumAt = _mm512_mask_add_pd(sumAt, m[V], sumAt, square(_mm512_add_pd(at, f[V]), rv[V])),
      sumAbove = _mm512_mask_add_pd(sumAbove, m[V], sumAbove, square(_mm512_add_pd(above, f[V]), rv[V]))),
     ...);
    around[0] = AddParts(sumBelow);
    around[1] = AddParts(sumAt);
    around[2] = AddParts(sumAbove);
}

// StartingBrightness of eight floor-part sums at once, every step exact as there: the
// quotient, its limits, the truncation and remainder of the rounding, and the limits
// of the 16-bit range.
KORVANE_AVX512 inline __m256i StartingBrightnesses(double sumR, __m256i sumF, int cells)
{
    const __m512d mean =
        _mm512_div_pd(_mm512_sub_pd(_mm512_set1_pd(sumR), _mm512_cvtepi32_pd(sumF)), _mm512_set1_pd(cells));
    const __m512d x = _mm512_min_pd(_mm512_max_pd(mean, _mm512_set1_pd(-40000.0)), _mm512_set1_pd(40000.0));
    const __m512d t = _mm512_roundscale_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d rest = _mm512_sub_pd(x, t);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d rounded = _mm512_mask_add_pd(t, _mm512_cmp_pd_mask(rest, _mm512_set1_pd(0.5), _CMP_GE_OQ), t, one);
    rounded = _mm512_mask_sub_pd(rounded, _mm512_cmp_pd_mask(rest, _mm512_set1_pd(-0.5), _CMP_LE_OQ), rounded, one);
    const __m512d limited = _mm512_min_pd(_mm512_max_pd(rounded, _mm512_set1_pd(-32768.0)), _mm512_set1_pd(32767.0));
    return _mm512_cvttpd_epi32(limited);
}

template <int... V>
KORVANE_AVX512 void BestBrightnessInRegisters(const BrightnessJob& job, std::integer_sequence<int, V...> lanes)
{
    constexpr int kGroup = 8;  // candidates a pass works on
    for (int first = 0; first < job.count; first += kGroup) {
        const int end = std::min(job.count, first + kGroup);
        alignas(32) int sumF[kGroup] = {};
        alignas(32) int start[kGroup];
        double around[kGroup][3];
        for (int k = first; k < end; ++k)
            sumF[k - first] =
                FloorPartsInRegisters(job.d[k], job.cells, job.c[k], job.F + static_cast<long>(k) * job.cells, lanes);
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(start),
            StartingBrightnesses(job.sumR, _mm256_load_si256(reinterpret_cast<const __m256i*>(sumF)), job.cells));
        for (int k = first; k < end; ++k)
            AroundInRegisters(job.F + static_cast<long>(k) * job.cells, job.r, job.cells, start[k - first],
                              around[k - first], lanes);
        for (int k = first; k < end; ++k) {
            const int* F = job.F + static_cast<long>(k) * job.cells;
            job.error[k] = WalkBrightness(
                start[k - first], around[k - first], [&](int nb) { return LevelErrorAvx512(F, job.r, job.cells, nb); },
                &job.b[k]);
        }
    }
}

KORVANE_AVX512 void BestBrightnessAvx512(const BrightnessJob& job)
{
    switch ((job.cells + 7) / 8) {
    case 1: BestBrightnessInRegisters(job, Lanes<1>{}); return;
    case 2: BestBrightnessInRegisters(job, Lanes<2>{}); return;
    case 3: BestBrightnessInRegisters(job, Lanes<3>{}); return;
    case 4: BestBrightnessInRegisters(job, Lanes<4>{}); return;
    case 5: BestBrightnessInRegisters(job, Lanes<5>{}); return;
    case 6: BestBrightnessInRegisters(job, Lanes<6>{}); return;
    case 7: BestBrightnessInRegisters(job, Lanes<7>{}); return;
    case 8: BestBrightnessInRegisters(job, Lanes<8>{}); return;
    default: break;
    }
    for (int k = 0; k < job.count; ++k) {
        int* F = job.F + static_cast<long>(k) * job.cells;
        const int start = StartingBrightness(job.sumR, FloorPartsAvx512(job.d[k], job.cells, job.c[k], F), job.cells);
        double around[3];
        LevelErrorsAroundAvx512(F, job.r, job.cells, start, around);
        job.error[k] = WalkBrightness(
            start, around, [&](int nb) { return LevelErrorAvx512(F, job.r, job.cells, nb); }, &job.b[k]);
    }
}

const CoderKernels* MakeAvx512()
{
    const CoderKernels* avx2 = Avx2Kernels();
    if (!avx2)
        return nullptr;
    static CoderKernels set = *avx2;
    set.set = KernelSet::Avx512;
    set.cross = CrossAvx512;
    set.bounds = BoundsAvx512;
    set.score = ScoreAvx512;
    set.floorParts = FloorPartsAvx512;
    set.levelError = LevelErrorAvx512;
    set.levelErrorsAround = LevelErrorsAroundAvx512;
    set.scoreAims = ScoreAimsAvx512;
    set.leastErrors = LeastErrorsAvx512;
    set.bestBrightness = BestBrightnessAvx512;
    return &set;
}

}  // namespace

const CoderKernels* Avx512Kernels()
{
    static const CoderKernels* const set = MakeAvx512();
    return set;
}

#else

const CoderKernels* Avx512Kernels()
{
    return nullptr;
}

#endif
