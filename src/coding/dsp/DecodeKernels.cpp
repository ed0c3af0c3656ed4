// The shrunk table of a decoding iteration (DecodeKernels.h). Every sum is an exact
// integer below 2^24, and CellMeanOfSum turns it into the same float however the sum
// was added up, so the versions differ only in how they add.
#include "coding/dsp/DecodeKernels.h"

#include "coding/dsp/PixelRules.h"

void ShrinkTableScalar(const ShrinkJob& job)
{
    const int s = job.shrink;
    for (int Y = 0; Y < job.rows; ++Y)
        for (int X = 0; X < job.cols; ++X) {
            std::uint32_t sum = 0;
            for (int j = 0; j < s; ++j) {
                const std::uint8_t* row = job.top + static_cast<std::ptrdiff_t>(Y * s + j) * job.stride + X * s;
                for (int i = 0; i < s; ++i)
                    sum += row[i];
            }
            job.table[static_cast<std::size_t>(Y) * job.cols + X] = CellMeanOfSum(sum, s);
        }
}

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define KORVANE_AVX2 __attribute__((target("avx2")))

namespace {

// The 256 pixels of a row as sums of groups of `shrink` (2 or 4) adjacent pixels,
// added into sums[0 .. 256 / shrink) as 32-bit integers.
template <int S>
KORVANE_AVX2 inline void AddGroups(const std::uint8_t* row, __m256i* sums)
{
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    for (int k = 0; k < 8; ++k) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k));
        const __m256i pairs = _mm256_maddubs_epi16(bytes, ones8);  // 16 sums of 2, in order
        if constexpr (S == 2) {
            // Pairs 0..15 as 32-bit values: the low eight and the high eight.
            sums[2 * k] = _mm256_add_epi32(sums[2 * k], _mm256_cvtepu16_epi32(_mm256_castsi256_si128(pairs)));
            sums[2 * k + 1] =
                _mm256_add_epi32(sums[2 * k + 1], _mm256_cvtepu16_epi32(_mm256_extracti128_si256(pairs, 1)));
        } else {
            sums[k] = _mm256_add_epi32(sums[k], _mm256_madd_epi16(pairs, ones16));  // 8 sums of 4, in order
        }
    }
}

template <int S>
KORVANE_AVX2 void ShrinkSmall(const ShrinkJob& job)
{
    constexpr int kVectors = 256 / S / 8;  // of 8 cells
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(S * S));
    alignas(32) float means[256 / S];
    for (int Y = 0; Y < job.rows; ++Y) {
        __m256i sums[kVectors];
        for (int v = 0; v < kVectors; ++v)
            sums[v] = _mm256_setzero_si256();
        for (int j = 0; j < S; ++j)
            AddGroups<S>(job.top + static_cast<std::ptrdiff_t>(Y * S + j) * job.stride, sums);
        float* out = job.table + static_cast<std::size_t>(Y) * job.cols;
        if (job.cols == 256 / S) {
            for (int v = 0; v < kVectors; ++v)
                _mm256_storeu_ps(out + 8 * v, _mm256_mul_ps(_mm256_cvtepi32_ps(sums[v]), scale));
        } else {
            for (int v = 0; v < kVectors; ++v)
                _mm256_store_ps(means + 8 * v, _mm256_mul_ps(_mm256_cvtepi32_ps(sums[v]), scale));
            for (int X = 0; X < job.cols; ++X)
                out[X] = means[X];
        }
    }
}

// Shrinks of 8 and more: sums of 8 adjacent pixels (SAD against zero) added down the
// cell's rows, then shrink / 8 of them across.
KORVANE_AVX2 void ShrinkLarge(const ShrinkJob& job)
{
    const int s = job.shrink;
    const __m256i zero = _mm256_setzero_si256();
    alignas(32) std::uint64_t eights[32];
    for (int Y = 0; Y < job.rows; ++Y) {
        __m256i sums[8];
        for (int k = 0; k < 8; ++k)
            sums[k] = zero;
        for (int j = 0; j < s; ++j) {
            const std::uint8_t* row = job.top + static_cast<std::ptrdiff_t>(Y * s + j) * job.stride;
            for (int k = 0; k < 8; ++k)
                sums[k] = _mm256_add_epi64(
                    sums[k], _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k)), zero));
        }
        for (int k = 0; k < 8; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(eights + 4 * k), sums[k]);
        const int per = s / 8;
        for (int X = 0; X < job.cols; ++X) {
            std::uint64_t sum = 0;
            for (int g = 0; g < per; ++g)
                sum += eights[X * per + g];
            job.table[static_cast<std::size_t>(Y) * job.cols + X] = CellMeanOfSum(static_cast<std::uint32_t>(sum), s);
        }
    }
}

KORVANE_AVX2 void ShrinkTableAvx2(const ShrinkJob& job)
{
    switch (job.shrink) {
    case 2: ShrinkSmall<2>(job); return;
    case 4: ShrinkSmall<4>(job); return;
    default:
        if (job.shrink >= 8 && job.shrink <= 256 && (job.shrink & (job.shrink - 1)) == 0)
            ShrinkLarge(job);
        else
            ShrinkTableScalar(job);
    }
}

}  // namespace

ShrinkTableKernel ShrinkTableFor(KernelSet set)
{
    return set == KernelSet::Avx2 || set == KernelSet::Avx512 ? &ShrinkTableAvx2 : &ShrinkTableScalar;
}

#else

ShrinkTableKernel ShrinkTableFor(KernelSet) { return &ShrinkTableScalar; }

#endif
