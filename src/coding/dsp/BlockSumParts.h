// The parts of the block sums that every kernel set shares: blocks of one pixel, and
// the step from a block row's column sums to each block's sums.
#pragma once

#include <cstdint>

// Blocks of one pixel: each sum is the pixel and each square its square.
inline void SinglePixelSums(const std::uint8_t* pixels, std::uint32_t* sums, std::uint32_t* squares)
{
    for (int i = 0; i < 256 * 256; ++i) {
        const std::uint32_t v = pixels[i];
        sums[i] = v;
        if (squares)
            squares[i] = v * v;
    }
}

// Block row `by` of `side`-pixel blocks from its column sums (`column[x]` over the
// block row's `side` rows) and its squares by pairs of columns (`pairs[i]` for
// columns 2i and 2i + 1).
inline void SumAcrossBlocks(const std::uint16_t* column, const std::uint32_t* pairs, int side, int by,
                            std::uint32_t* sums, std::uint32_t* squares)
{
    const int blocks = 256 / side;
    for (int bx = 0; bx < blocks; ++bx) {
        std::uint32_t s = 0;
        for (int x = bx * side; x < (bx + 1) * side; ++x)
            s += column[x];
        sums[by * blocks + bx] = s;
        if (squares) {
            std::uint32_t s2 = 0;
            for (int i = bx * side / 2; i < (bx + 1) * side / 2; ++i)
                s2 += pairs[i];
            squares[by * blocks + bx] = s2;
        }
    }
}
