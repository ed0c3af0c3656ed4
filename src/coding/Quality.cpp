// Comparing images: squared error and PSNR.
#include "coding/Quality.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "image/Dib.h"

std::uint64_t SquaredErrorSum(const CDib& a, const CDib& b)
{
    std::uint64_t sum = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int d = static_cast<int>(a.PixelAt(x, y)) - static_cast<int>(b.PixelAt(x, y));
            // A square is at most 65025, but 65536 of them can reach 4261478400, beyond a signed
            // 32-bit integer.
            sum += static_cast<std::uint64_t>(d * d);
        }
    return sum;
}

bool IdenticalPixels(const CDib& a, const CDib& b)
{
    // Rows of 256 one-byte pixels have no padding.
    return std::memcmp(a.m_pBits, b.m_pBits, 256 * 256) == 0;
}

double MeanSquaredError(const CDib& a, const CDib& b)
{
    return static_cast<double>(SquaredErrorSum(a, b)) / (256.0 * 256.0);
}

double Psnr(const CDib& a, const CDib& b)
{
    const double mse = MeanSquaredError(a, b);
    // The error sum is an integer, so this exact test holds only for identical pixels; it keeps
    // the division below from a zero divisor.
    if (mse == 0)
        return std::numeric_limits<double>::infinity();
    // An mse of 65.025 gives a ratio of 1000, so 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}
