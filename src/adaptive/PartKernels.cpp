// The part products of the adaptive search: the portable set and the SSE2 one.
#include "adaptive/PartKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace adaptive {

namespace {

constexpr int kParts = 4;

template <int N, class Acc>
void PartProductsScalar(const std::int16_t* range, const std::int16_t* domains, int count, Acc* products)
{
    constexpr int A = N * N;
    constexpr int Q = A / kParts;
    for (int d = 0; d < count; ++d, domains += A, products += kParts)
        for (int k = 0; k < kParts; ++k) {
            Acc acc = 0;
            for (int i = 0; i < Q; ++i)
                acc += static_cast<std::int32_t>(range[k * Q + i]) * domains[k * Q + i];
            products[k] = acc;
        }
}

const PartKernelSet kScalar{
    "scalar",
    {PartProductsScalar<2, std::int32_t>, PartProductsScalar<4, std::int32_t>, PartProductsScalar<8, std::int32_t>,
     PartProductsScalar<16, std::int32_t>, PartProductsScalar<32, std::int32_t>},
    PartProductsScalar<64, std::int64_t>};

#if defined(__SSE2__)

inline __m128i Load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Blocks of 4 to 32 pixels a side: eight products a multiply-add, the four parts' sums
// in the four lanes of one register.
template <int N>
void PartProductsSse2(const std::int16_t* range, const std::int16_t* domains, int count, std::int32_t* products)
{
    constexpr int A = N * N;
    constexpr int Q = A / kParts;
    static_assert(Q % 4 == 0 && N <= 32);
    for (int d = 0; d < count; ++d, domains += A, products += kParts) {
        const std::int16_t* a = range;
        const std::int16_t* b = domains;
        __m128i sums;
        if constexpr (Q == 4) {
            // Two parts a register: lanes (0, 1) of a product hold part k, (2, 3) part k + 1.
            const __m128i low = _mm_madd_epi16(Load(a), Load(b));
            const __m128i high = _mm_madd_epi16(Load(a + 8), Load(b + 8));
            const __m128 l = _mm_castsi128_ps(low);
            const __m128 h = _mm_castsi128_ps(high);
            sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                                 _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
        } else {
            __m128i part[kParts];
            for (int k = 0; k < kParts; ++k) {
                __m128i acc = _mm_setzero_si128();
                for (int i = 0; i < Q; i += 8)
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(Load(a + k * Q + i), Load(b + k * Q + i)));
                part[k] = acc;
            }
            // Transpose the four sums of four lanes and add them up: lane k is part k.
            const __m128i t0 = _mm_unpacklo_epi32(part[0], part[1]);
            const __m128i t1 = _mm_unpackhi_epi32(part[0], part[1]);
            const __m128i t2 = _mm_unpacklo_epi32(part[2], part[3]);
            const __m128i t3 = _mm_unpackhi_epi32(part[2], part[3]);
            sums = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2)),
                                 _mm_add_epi32(_mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(products), sums);
    }
}

// Blocks of 2 pixels a side have one value a part, and those of 64 need 64-bit sums:
// both keep the portable versions.
const PartKernelSet kSse2{"sse2",
                          {PartProductsScalar<2, std::int32_t>, PartProductsSse2<4>, PartProductsSse2<8>,
                           PartProductsSse2<16>, PartProductsSse2<32>},
                          PartProductsScalar<64, std::int64_t>};

#endif

}  // namespace

const PartKernelSet& ScalarPartKernels() { return kScalar; }

const PartKernelSet* Sse2PartKernels()
{
#if defined(__SSE2__)
    return &kSse2;
#else
    return nullptr;
#endif
}

const PartKernelSet& PartKernels()
{
    const PartKernelSet* vector = Sse2PartKernels();
    return vector ? *vector : kScalar;
}

}  // namespace adaptive
