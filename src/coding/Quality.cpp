// Comparing images: squared error and PSNR.
#include "coding/Quality.h"

#include <cstring>

#include "image/Dib.h"
#include "measure/Measure.h"

std::uint64_t SquaredErrorSum(const CDib& a, const CDib& b)
{
    // The largest total, 65536 * 255 * 255 = 4261478400, would overflow a signed 32-bit int.
    std::uint64_t sum = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Widened to int before subtracting, so the difference keeps its sign, from -255 to
            // 255.
            const int d = static_cast<int>(a.PixelAt(x, y)) - static_cast<int>(b.PixelAt(x, y));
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
    // The sum is below 2^53 and the divisor is 2^16, so the double result is exact.
    return static_cast<double>(SquaredErrorSum(a, b)) / (256.0 * 256.0);
}

double Psnr(const CDib& a, const CDib& b) { return measure::PsnrOfSquaredError(SquaredErrorSum(a, b), 256 * 256); }
