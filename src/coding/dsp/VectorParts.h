// Pieces of the vector kernels that more than one kernel set uses. Each carries its
// target attribute; include this only where <immintrin.h> is available (x86).
#pragma once

#include <immintrin.h>

#define KORVANE_AVX2 __attribute__((target("avx2,fma")))

// Stores the cross means of eight parent blocks under four codes parent by parent:
// parent j + l, code c at out[(j + l) * 4 + c].
KORVANE_AVX2 inline void StoreFourCodesByParent(__m256 a0, __m256 a1, __m256 a2, __m256 a3, float* out)
{
    const __m256 a[4] = {a0, a1, a2, a3};
    const __m256 t0 = _mm256_unpacklo_ps(a[0], a[1]);
    const __m256 t1 = _mm256_unpackhi_ps(a[0], a[1]);
    const __m256 t2 = _mm256_unpacklo_ps(a[2], a[3]);
    const __m256 t3 = _mm256_unpackhi_ps(a[2], a[3]);
    const __m256 p04 = _mm256_shuffle_ps(t0, t2, 0x44);  // parents 0 | 4
    const __m256 p15 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 p26 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 p37 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
}
