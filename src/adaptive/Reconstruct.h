// Decoding the leaves to pixels: fixed-point iteration from the image of the block
// means, the optional deblocking, at any whole scale. Every step is integer arithmetic,
// so a file gives the same pixels on every machine and build.
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive/Syntax.h"

namespace adaptive {

// Pixels carry 4 fractional bits while decoding: gray level g is 16 g.
inline constexpr int kFraction = 4;
inline constexpr int kWhite = 255 << kFraction;

// The shrunk domain cell (u, v) that lands on pixel (x, y) of an n-pixel block under
// isometry t: bit 2 swaps the axes, then bit 0 mirrors u and bit 1 mirrors v.
inline void IsometrySource(int t, int n, int x, int y, int& u, int& v)
{
    int a = x;
    int b = y;
    if (t & 4) {
        a = y;
        b = x;
    }
    u = (t & 1) ? n - 1 - a : a;
    v = (t & 2) ? n - 1 - b : b;
}

// The residual of a 4 x 4 block in fixed point from its coefficients (Syntax.h) at the
// residual step `step`: sum over u, v of B[u][x] B[v][y] c[v * 4 + u] step / 1024 (B the
// basis), rounded half up, for the pixel x, y at out[y * 4 + x].
void InverseResidual(const std::int16_t (&c)[16], int step, std::int32_t (&out)[16]);

// The residual of every leaf that has one, in fixed point at scale 1: n x n pixels
// from `at[i]` on for leaf i (-1 for none).
struct LeafResiduals {
    std::vector<std::int32_t> pixels;
    std::vector<std::int64_t> at;
};
LeafResiduals ResidualPixels(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
                             const Coefficients& coefficients);

// The padded image at `scale` times its size in fixed point, iterated up to
// p.iterations times (fewer once an iteration changes nothing). Returns the
// iterations run. Each iteration's leaves are shared among up to `threads` threads
// (0: the thread policy); the pixels are the same for any number. A leaf with a
// residual (in `coefficients`) adds it to what it copies or to its mean, each residual
// pixel covering scale x scale pixels.
int Reconstruct(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves, int scale,
                std::vector<std::int16_t>& image, int threads = 0, const Coefficients* coefficients = nullptr);

// Smooths the steps across leaf edges no larger than the strength allows, in place.
void Deblock(const Geometry& g, const std::vector<Leaf>& leaves, int scale, int strength,
             std::vector<std::int16_t>& image);

// The loop filter of the taps `filter` (see Format.h), its offsets `scale` times as
// long, in place; nothing when every tap is 0. Pixels beyond the edges repeat the edge.
void LoopFilter(const Geometry& g, const int (&filter)[kFilterTaps], int scale, std::vector<std::int16_t>& image);

// 8-bit pixels of the top-left `width` x `height` of a fixed-point image `stride` wide.
void ToBytes(const std::vector<std::int16_t>& image, int stride, int width, int height,
             std::vector<std::uint8_t>& out);

}  // namespace adaptive
