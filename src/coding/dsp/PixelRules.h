// The rules that turn a block code's numbers into pixels, which the model, the plain
// engine and every kernel set follow alike: the gray-level map, what an orientation
// code does to a block, and the mean of a shrunk cell. Standard headers only.
#pragma once

#include <cstdint>

// The gray-level map: brightness b plus contrast c (stored x 1000) times a shrunk
// parent value v, in double precision, truncated toward zero and clamped to 0..255.
// The truncation is the processor's: a value that is not a number or lies outside the
// 32-bit range gives INT32_MIN, and so 0.
inline double GrayMapValue(std::int32_t c, std::int16_t b, float v)
{
    return b + (c * static_cast<double>(v)) * 0.001;
}
inline std::uint8_t GrayLevel(std::int32_t c, std::int16_t b, float v)
{
    const double t = GrayMapValue(c, b, v);
    if (!(t > -2147483649.0 && t < 2147483648.0))
        return 0;
    const std::int32_t n = static_cast<std::int32_t>(t);
    return static_cast<std::uint8_t>(n >= 255 ? 255 : n <= 0 ? 0 : n);
}

// What orientation code o does to the n x n shrunk cells of a parent block, the one
// rule that every signed byte follows: cell (u, v) (u across, v down) has v mirrored
// when o / 100 is 1, u mirrored when o % 100 exceeds 2 (remainders keep the sign, so
// negative codes mirror neither), and the two then swapped when o is odd.
struct Orientation {
    bool flipRows;     // v -> n - 1 - v
    bool flipColumns;  // u -> n - 1 - u
    bool transpose;    // (u, v) -> (v, u), after the flips
};
constexpr Orientation DecodeOrientation(int o)
{
    return {o / 100 == 1, o % 100 > 2, o % 2 != 0};
}

// Where cell (u, v) of a shrunk parent block lands in an n x n child block under
// orientation code o.
struct CellPlace {
    int column;
    int row;
};
inline CellPlace OrientCell(int o, int u, int v, int n)
{
    const Orientation t = DecodeOrientation(o);
    const int vv = t.flipRows ? n - 1 - v : v;
    const int uu = t.flipColumns ? n - 1 - u : u;
    if (t.transpose)
        return {vv, uu};
    return {uu, vv};
}

// The mean of a shrunk cell from the integer sum of its shrink x shrink pixels, as the
// plain decoder forms it: the sum (below 2^24) is its exact single-precision running
// sum, and dividing by a power of two is exact however it is done.
inline float CellMeanOfSum(std::uint32_t sum, int shrink)
{
    return static_cast<float>(sum) * (1.0f / static_cast<float>(shrink * shrink));
}
