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

// The padded image at `scale` times its size in fixed point, iterated up to
// p.iterations times (fewer once an iteration changes nothing). Returns the
// iterations run. Each iteration's leaves are shared among up to `threads` threads
// (0: the thread policy); the pixels are the same for any number.
int Reconstruct(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves, int scale,
                std::vector<std::int16_t>& image, int threads = 0);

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
