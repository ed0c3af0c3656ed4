// The refined search's shared tables: its geometry, a fit as it is stored, where the
// cells of each isometry land, and the target; images are plain 256 x 256 byte arrays
// (row y from the top at y * 256) and cells are formed as the decoder forms them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "coding/PixelRows.h"
#include "model/IFSM.h"

class CDib;

namespace refined {

constexpr int kSide = 256;
constexpr int kPixels = kSide * kSide;
constexpr int kIsometries = 8;

// Working form of the 256 x 256 coding image, not a picture type: pictures enter as
// GrayPlane, the coding image as the CDib made from it (image/DibPlane.h).
using Image = std::vector<std::uint8_t>;

struct Geometry {
    int parents = 0;     // parent blocks per side
    int n = 0;           // child block side in pixels = cells per parent block side
    int shrink = 0;      // pixels per cell side
    int block = 0;       // parent block side in pixels
    int cells = 0;       // n * n
    int candidates = 0;  // parents^2 * 8
    int ParentIndex(int px, int py) const { return px * parents + py; }
};

// One fit as it is stored: parent block (px, py), isometry (index into kRefinedCodes),
// contrast x 1000 and brightness.
struct Fit {
    int px = 0;
    int py = 0;
    int iso = 0;
    int c = 0;
    int b = 0;  // within the 16-bit range
    bool operator==(const Fit&) const = default;
    // The gray level this fit gives a cell value v.
    std::uint8_t Level(float v) const { return GrayLevel(c, static_cast<std::int16_t>(b), v); }
};

// The tables every step shares.
struct Layout {
    Geometry g;
    std::vector<int> sources;                 // isometry t, child pixel i -> cell landing there
    std::vector<int> landing;                 // isometry t, cell m -> child pixel it lands on
    std::vector<std::pair<int, int>> ranges;  // child block of each entry
    std::vector<int> pixelOffset;             // child pixel i -> offset from the block's top-left
    std::vector<int> cellOf;                  // image pixel -> p * cells + m
    std::vector<int> cellOrigin;              // p * cells + m -> the cell's top-left pixel
    std::vector<int> blockOrigin;             // child block -> its top-left pixel (BlockOrigin)
    std::vector<std::uint8_t> target;

    std::size_t BlockOrigin(int k) const
    {
        return static_cast<std::size_t>(ranges[k].second * g.n) * kSide + ranges[k].first * g.n;
    }
};

// The tables of a model's geometry and a target.
Layout MakeLayout(const CIFSM& model, const CDib& target);

// The mean of cell m of parent p. The decoder's single-precision running sum stays
// below 2^24 and so is exact: the integer sum equals it.
inline float CellMean(const Geometry& g, const Image& image, int p, int m)
{
    const int x0 = (p / g.parents) * g.block + (m % g.n) * g.shrink;
    const int y0 = (p % g.parents) * g.block + (m / g.n) * g.shrink;
    std::uint32_t sum = 0;
    for (int sy = 0; sy < g.shrink; ++sy) {
        const std::uint8_t* row = &image[static_cast<std::size_t>(y0 + sy) * kSide + x0];
        for (int sx = 0; sx < g.shrink; ++sx)
            sum += row[sx];
    }
    return CellMeanOfSum(sum, g.shrink);
}

// Every cell of every parent block: parent p at p * cells, cell (u, v) at v * n + u.
std::vector<float> ShrunkCells(const Geometry& g, const Image& image);
// The integer pixel sums behind those means, in the same order.
std::vector<std::uint32_t> CellSums(const Layout& L, const Image& image);

// Writes the fits into the model's entries, in entry order.
void StoreFits(const std::vector<Fit>& fits, CIFSM& model);

}  // namespace refined
