// The few runtime-library behaviours whose exact results the coder depends on.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The classic linear congruential generator: state = state * 214013 + 2531011
// (mod 2^32), each value (state >> 16) & 0x7FFF. Seeding with 300 gives
// 1018, 20977, 6537, ... The state is per thread.
void CrtSrand(std::uint32_t seed);
int CrtRand();

// Truncation toward zero to a signed 32-bit integer, as the processor's truncating
// conversion does it: NaN and values outside the range give INT32_MIN.
inline std::int32_t TruncToInt32(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
