// A coding image as rows of bytes, its transposition and its integer block sums.
#include "coding/PixelRows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coding/dsp/Kernels.h"
#include "image/Dib.h"

namespace {

constexpr std::size_t kSlack = 32;

#if defined(__SSE2__)
// (a0 + a1, a2 + a3, b0 + b1, b2 + b3) of 32-bit lanes.
inline __m128i AddPairs(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a);
    const __m128 fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
}

// The sums of the blocks of one block row from its column sums (below 2^15 for blocks
// of at most 8 rows, so a signed multiply-add by 1 adds pairs of them) and, when
// `squares` is given, from its sums of squares by pairs of columns: side 2, 4 or 8.
inline void BlockRowSums(const std::uint16_t* column, const std::uint32_t* pairs, int side, std::uint32_t* sums,
                         std::uint32_t* squares)
{
    const __m128i ones = _mm_set1_epi16(1);
    const auto pairSums = [&](int x) {  // columns x .. x + 7 by pairs
        return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + x)), ones);
    };
    const auto squarePairs = [&](int x) {  // the same for the squares
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + x / 2));
    };
    const auto store = [](std::uint32_t* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); };
    // Four blocks at a time: 8, 16 or 32 columns.
    const int step = 4 * side;
    for (int x = 0, b = 0; x < 256; x += step, b += 4) {
        if (side == 2) {
            store(sums + b, pairSums(x));
            if (squares)
                store(squares + b, squarePairs(x));
        } else if (side == 4) {
            store(sums + b, AddPairs(pairSums(x), pairSums(x + 8)));
            if (squares)
                store(squares + b, AddPairs(squarePairs(x), squarePairs(x + 8)));
        } else {
            store(sums + b, AddPairs(AddPairs(pairSums(x), pairSums(x + 8)), AddPairs(pairSums(x + 16), pairSums(x + 24))));
            if (squares)
                store(squares + b, AddPairs(AddPairs(squarePairs(x), squarePairs(x + 8)),
                                            AddPairs(squarePairs(x + 16), squarePairs(x + 24))));
        }
    }
}
#endif

}  // namespace

PixelRows::PixelRows() = default;

PixelRows::PixelRows(const CDib& image)
{
    Load(image);
}

void PixelRows::Allocate()
{
    if (m_bytes)
        return;
    m_bytes.reset(new std::uint8_t[256 * 256 + kSlack]);
    std::memset(m_bytes.get() + 256 * 256, 0, kSlack);
}

void PixelRows::Load(const CDib& image)
{
    Allocate();
    // Rows are stored bottom-up.
    for (int y = 0; y < 256; ++y)
        std::memcpy(m_bytes.get() + y * 256, image.m_pBits + (255 - y) * 256, 256);
}

void PixelRows::TransposeFrom(const PixelRows& other)
{
    Allocate();
    Kernels().transpose(other.m_bytes.get(), m_bytes.get());
}

PixelRows PixelRows::Transposed() const
{
    PixelRows t;
    t.TransposeFrom(*this);
    return t;
}

void PixelRows::CopyTo(CDib& image) const
{
    for (int y = 0; y < 256; ++y)
        std::memcpy(image.m_pBits + (255 - y) * 256, m_bytes.get() + y * 256, 256);
}

void BlockSums(const PixelRows& pixels, int side, std::vector<std::uint32_t>& sums,
               std::vector<std::uint32_t>* squares)
{
    const int blocks = 256 / side;
    sums.resize(static_cast<std::size_t>(blocks) * blocks);
    if (squares)
        squares->resize(sums.size());
    if (side == 1) {
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const std::uint32_t v = pixels.data()[i];
            sums[i] = v;
            if (squares)
                (*squares)[i] = v * v;
        }
        return;
    }
    // Column sums over each block row (a column of a block row sums at most 256 pixels:
    // below 2^16), then across each block's columns. The squares are summed by pairs of
    // adjacent columns (2i and 2i + 1 at i), which a block of two or more columns
    // always holds whole; a pair's sum stays below 2^26.
    std::uint16_t column[256];
    std::uint32_t pairs[128];
    for (int by = 0; by < blocks; ++by) {
        const std::uint8_t* top = pixels.row(by * side);
#if defined(__SSE2__)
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
#else
        std::memset(column, 0, sizeof column);
        std::memset(pairs, 0, sizeof pairs);
        for (int y = 0; y < side; ++y) {
            const std::uint8_t* row = top + y * 256;
            for (int x = 0; x < 256; ++x) {
                const std::uint32_t v = row[x];
                column[x] = static_cast<std::uint16_t>(column[x] + v);
                pairs[x / 2] += v * v;
            }
        }
#endif
#if defined(__SSE2__)
        if (side == 2 || side == 4 || side == 8) {
            BlockRowSums(column, pairs, side, sums.data() + by * blocks,
                         squares ? squares->data() + by * blocks : nullptr);
            continue;
        }
#endif
        for (int bx = 0; bx < blocks; ++bx) {
            std::uint32_t s = 0;
            for (int x = bx * side; x < (bx + 1) * side; ++x)
                s += column[x];
            sums[by * blocks + bx] = s;
            if (squares) {
                std::uint32_t s2 = 0;
                for (int i = bx * side / 2; i < (bx + 1) * side / 2; ++i)
                    s2 += pairs[i];
                (*squares)[by * blocks + bx] = s2;
            }
        }
    }
}
