// The fixed-point decoder: each leaf is m + k / S (d - mean d) over its domain block,
// the domain block shrunk by summing 2 x 2 pixels.
#include "adaptive/Reconstruct.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ThreadPool.h"

namespace adaptive {

namespace {

// a / b rounded to nearest, halves away from zero, for b > 0.
std::int64_t RoundDiv(std::int64_t a, std::int64_t b)
{
    // The negative case is negated first because integer division truncates toward zero: -7 / 2
    // gives -((7 + 1) / 2) = -4, the mirror of 7 / 2 = 4, where adding b / 2 directly would give
    // -3.
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

}  // namespace

// Separable: the first pass sums each coefficient row v over its horizontal frequencies u into
// pixel columns x, the second sums those over v into rows y. Both passes stay exact in 64 bits and
// the only rounding is the last shift.
void InverseResidual(const std::int16_t (&c)[16], int step, std::int32_t (&out)[16])
{
    std::int64_t rows[4][4];  // [v][x]
    for (int v = 0; v < 4; ++v)
        for (int x = 0; x < 4; ++x) {
            std::int64_t sum = 0;
            for (int u = 0; u < 4; ++u)
                sum += std::int64_t{kResidualBasis[u][x]} * c[v * 4 + u];
            rows[v][x] = sum;
        }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            std::int64_t sum = 0;
            for (int v = 0; v < 4; ++v)
                sum += kResidualBasis[v][y] * rows[v][x];
            // Adding 512 before the arithmetic shift rounds to nearest with halves upwards: a
            // product of 1536 gives 2, one of -1536 gives -1.
            out[y * 4 + x] = static_cast<std::int32_t>((sum * step + 512) >> 10);
        }
}

// Decodes the residuals once, at scale 1, so that Reconstruct can add them in each iteration
// without repeating the transform. at[i] is where leaf i's n x n pixels start in the shared array,
// row by row, or -1 for a leaf without residuals.
LeafResiduals ResidualPixels(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
                             const Coefficients& coefficients)
{
    LeafResiduals r;
    r.at.assign(leaves.size(), -1);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const Leaf& leaf = leaves[i];
        if (leaf.residual < 0)
            continue;
        const int n = g.Side(leaf.level);
        const int blocks = n / kResidualSide;
        // An index and not a pointer, since the resize for a later leaf may move the array.
        const auto start = static_cast<std::int64_t>(r.pixels.size());
        r.at[i] = start;
        // The new pixels are zero, which the skipped blocks below rely on.
        r.pixels.resize(r.pixels.size() + static_cast<std::size_t>(n) * n, 0);
        for (int b = 0; b < blocks * blocks; ++b) {
            std::int16_t c[16];
            bool any = false;
            for (int k = 0; k < 16; ++k) {
                c[k] = coefficients[static_cast<std::size_t>(leaf.residual) + static_cast<std::size_t>(b) * 16 + k];
                any |= c[k] != 0;
            }
            // All-zero coefficients transform to (0 + 512) >> 10 = 0 everywhere, which the array
            // already holds.
            if (!any)
                continue;
            std::int32_t block[16];
            InverseResidual(c, p.residualStep, block);
            // Blocks run row by row inside the leaf: with four 4-pixel blocks a side, block 6 lies
            // at bx = 8, by = 4.
            const int bx = b % blocks * kResidualSide;
            const int by = b / blocks * kResidualSide;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    r.pixels[static_cast<std::size_t>(start + (by + y) * n + bx + x)] = block[y * 4 + x];
        }
    }
    return r;
}

// Starts from flat leaves and applies the leaves' maps to the whole image until nothing changes or
// p.iterations is reached. Returns the iterations run, including the last one that only found no
// change; the pixels left in `image` have kFraction fraction bits. A larger scale enlarges leaves,
// domains and residuals alike.
int Reconstruct(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves, int scale,
                std::vector<std::int16_t>& image, int threads, const Coefficients* coefficients)
{
    const int width = g.width * scale;
    const int height = g.height * scale;
    const int halfW = width / 2;
    const int halfH = height / 2;
    LeafResiduals residuals;
    if (coefficients && p.residualStep > 0)
        residuals = ResidualPixels(g, p, leaves, *coefficients);
    // The residual pixel under pixel (x, y) of leaf i at the scale, or null for none.
    auto residualRow = [&](std::size_t i, int y) -> const std::int32_t* {
        // Each residual row serves `scale` image rows: at scale 2, rows 6 and 7 both read residual
        // row 3. Callers divide x in the same way.
        if (residuals.at.empty() || residuals.at[i] < 0)
            return nullptr;
        const int n = g.Side(leaves[i].level);
        return &residuals.pixels[static_cast<std::size_t>(residuals.at[i] + static_cast<std::int64_t>(y / scale) * n)];
    };
    image.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const Leaf& leaf = leaves[i];
        const int n = g.Side(leaf.level) * scale;
        // The product may pass white, as 8 x 32 = 256 does, so it is capped at 255 before the
        // shift. The map below must compute the same m.
        const auto m = static_cast<std::int16_t>(std::min(leaf.mean * p.meanStep, 255) << kFraction);
        for (int y = 0; y < n; ++y) {
            const auto row = image.begin() + static_cast<long>(leaf.y * scale + y) * width + leaf.x * scale;
            std::fill_n(row, n, m);
            // For a leaf of scale 0 this is the final value, because the iterations skip it, so
            // its residual has to go in here.
            if (const std::int32_t* r = residualRow(i, y))
                for (int x = 0; x < n; ++x)
                    row[x] = static_cast<std::int16_t>(std::clamp(m + r[x / scale], 0, kWhite));
        }
    }
    // Holds sums of four pixels, not means; the division by 4 is left to the shift below, so no
    // precision is lost here.
    std::vector<std::int16_t> shrunk(static_cast<std::size_t>(halfW) * halfH);
    // With scaleLog2 = 3 the shift is 5: for k = 4 and a sum 80 above its mean, (4 x 80 + 16) >> 5
    // = 10, half of the 20 by which the pixel mean differs.
    const int shift = p.scaleLog2 + 2;  // the scale's denominator, and 2 x 2 sums to means
    const std::int32_t rounding = 1 << (shift - 1);
    // An iteration reads only the shrunk image of the one before, and each leaf writes
    // only its own pixels, so the leaves go in runs to any thread; the shrinking goes in
    // bands of rows.
    constexpr std::int64_t kRun = 256;
    constexpr int kBand = 32;
    const auto count = static_cast<std::int64_t>(leaves.size());
    // Rounded up so that a short last run counts: 600 leaves make 3 runs, the last of 88.
    const std::int64_t runs = (count + kRun - 1) / kRun;
    const std::int64_t bands = (halfH + kBand - 1) / kBand;
    const int team = TeamSize(threads, static_cast<double>(width) * height * 1.5, std::max(runs, bands));
    // One flag per worker index. They are char because vector<bool> packs its elements into shared
    // bytes, and threads setting neighbouring flags would race.
    std::vector<char> changedBy(static_cast<std::size_t>(team));
    auto shrink = [&](std::int64_t band, int) {
        for (int y = static_cast<int>(band) * kBand; y < std::min(halfH, static_cast<int>(band + 1) * kBand); ++y) {
            const std::int16_t* a = &image[static_cast<std::size_t>(2 * y) * width];
            const std::int16_t* b = a + width;
            std::int16_t* out = &shrunk[static_cast<std::size_t>(y) * halfW];
            for (int x = 0; x < halfW; ++x)
                out[x] = static_cast<std::int16_t>(a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
        }
    };
    auto map = [&](std::int64_t run, int worker) {
        bool changed = false;
        for (std::int64_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
            const Leaf& leaf = leaves[static_cast<std::size_t>(i)];
            // With k = 0 the domain term is rounding >> shift = 0, so the initial fill already
            // holds this leaf's value.
            if (leaf.scale == 0)
                continue;
            const int n = g.Side(leaf.level) * scale;
            // Lattice positions count in full-size pixels while the shrunk image has half the
            // side, hence the halving: dx = 3 with a step of 8 starts at column 12. An n x n block
            // there covers 2n x 2n image pixels.
            const int step = g.step[leaf.level] * scale;
            const int ox = leaf.dx * step / 2;
            const int oy = leaf.dy * step / 2;
            std::int64_t sum = 0;
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u)
                    sum += shrunk[static_cast<std::size_t>(oy + v) * halfW + ox + u];
            // Rounded to an integer in the same units as the shrunk sums, so all that follows
            // stays in integer arithmetic.
            const auto dmean = static_cast<std::int32_t>(RoundDiv(sum, static_cast<std::int64_t>(n) * n));
            const std::int32_t m = std::min(leaf.mean * p.meanStep, 255) << kFraction;
            int u0, v0, u1, v1, u2, v2;
            // The sources of three neighbouring pixels give the origin and the two strides, so one
            // loop walks any orientation. With halfW = 100, sources (3,3), (2,3) and (3,2) give
            // stepX = -1 and stepY = -100.
            IsometrySource(leaf.iso, n, 0, 0, u0, v0);
            IsometrySource(leaf.iso, n, 1, 0, u1, v1);
            IsometrySource(leaf.iso, n, 0, 1, u2, v2);
            const long start = static_cast<long>(oy + v0) * halfW + ox + u0;
            const long stepX = static_cast<long>(v1 - v0) * halfW + (u1 - u0);
            const long stepY = static_cast<long>(v2 - v0) * halfW + (u2 - u0);
            for (int y = 0; y < n; ++y) {
                std::int16_t* row = &image[static_cast<std::size_t>(leaf.y * scale + y) * width + leaf.x * scale];
                const std::int16_t* src = &shrunk[static_cast<std::size_t>(start + y * stepY)];
                if (const std::int32_t* r = residualRow(static_cast<std::size_t>(i), y)) {
                    for (int x = 0; x < n; ++x) {
                        const std::int32_t d = src[x * stepX] - dmean;
                        // The residual is added after the scaled domain term and inside the clamp,
                        // so the stored pixel stays within 0..kWhite for the next shrink.
                        const std::int32_t value =
                            std::clamp(m + ((leaf.scale * d + rounding) >> shift) + r[x / scale], 0, kWhite);
                        // Compared before the write, while row[x] still holds the previous
                        // iteration's value.
                        changed |= value != row[x];
                        row[x] = static_cast<std::int16_t>(value);
                    }
                    continue;
                }
                for (int x = 0; x < n; ++x) {
                    const std::int32_t d = src[x * stepX] - dmean;
                    const std::int32_t value = std::clamp(m + ((leaf.scale * d + rounding) >> shift), 0, kWhite);
                    changed |= value != row[x];
                    row[x] = static_cast<std::int16_t>(value);
                }
            }
        }
        // Only ever sets the flag: storing `changed` itself would let a quiet run erase what an
        // earlier run of the same worker reported.
        if (changed)
            changedBy[static_cast<std::size_t>(worker)] = 1;
    };
    int iteration = 0;
    while (iteration < p.iterations) {
        ++iteration;
        // The order matters: the maps read only `shrunk`, so it must be rebuilt from the whole
        // image before any leaf is overwritten.
        ParallelFor(team, bands, shrink);
        std::fill(changedBy.begin(), changedBy.end(), 0);
        ParallelFor(team, runs, map);
        // An unchanged image shrinks to the same sums, so further iterations would repeat it
        // exactly and stopping early alters nothing.
        if (std::none_of(changedBy.begin(), changedBy.end(), [](char c) { return c != 0; }))
            break;
    }
    return iteration;
}

// Smooths the steps between leaves in place, vertical edges in pass 0 and horizontal ones in pass
// 1. A leaf handles just its left and top edges, so a shared edge is filtered once and the
// picture's border not at all. Later filters read pixels already changed by earlier ones, so the
// result depends on the pass and leaf order.
void Deblock(const Geometry& g, const std::vector<Leaf>& leaves, int scale, int strength,
             std::vector<std::int16_t>& image)
{
    if (strength <= 0)
        return;
    const int width = g.width * scale;
    const int cell = (1 << g.minLog2) * scale;
    const int cellsX = g.cellsX;
    // For each smallest-block cell, the log2 side of the leaf covering it, so the neighbour across
    // an edge is found by position.
    std::vector<std::uint8_t> sideOf(static_cast<std::size_t>(g.cellsX) * g.cellsY);
    for (const Leaf& leaf : leaves) {
        const int n = g.Side(leaf.level) >> g.minLog2;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                sideOf[static_cast<std::size_t>((leaf.y >> g.minLog2) + y) * cellsX + (leaf.x >> g.minLog2) + x] =
                    static_cast<std::uint8_t>(g.topLog2 - leaf.level);
    }
    // Strength counts in steps of 3 gray levels: at 5, a step of 15 levels or more is kept as it
    // is.
    const std::int32_t threshold = (strength * 3) << kFraction;
    // One edge position: the pixels at `at - (i + 1) * stride` and `at + i * stride`
    // take a linear ramp over 2 reach pixels in place of the step.
    auto filter = [&](long at, long stride, int reach) {
        // Read once before the loop, which overwrites both pixels. For d = 10 and reach 2 the
        // deltas are 4 and 2, turning 0 0 | 10 10 into 2 4 | 6 8.
        const std::int32_t d = image[static_cast<std::size_t>(at)] - image[static_cast<std::size_t>(at - stride)];
        if (std::abs(d) >= threshold)
            return;
        const std::int64_t denominator = 2 * reach + 1;
        for (int i = 0; i < reach; ++i) {
            const auto delta = static_cast<std::int32_t>(RoundDiv(static_cast<std::int64_t>(d) * (reach - i), denominator));
            std::int16_t& before = image[static_cast<std::size_t>(at - (i + 1) * stride)];
            std::int16_t& after = image[static_cast<std::size_t>(at + i * stride)];
            before = static_cast<std::int16_t>(before + delta);
            after = static_cast<std::int16_t>(after - delta);
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Leaf& leaf : leaves) {
            const int cx = leaf.x >> g.minLog2;
            const int cy = leaf.y >> g.minLog2;
            const int n = g.Side(leaf.level) >> g.minLog2;
            const int own = g.topLog2 - leaf.level;
            if (pass == 0 && cx > 0) {
                for (int i = 0; i < n; ++i) {
                    const int other = sideOf[static_cast<std::size_t>(cy + i) * cellsX + cx - 1];
                    // A quarter of the smaller side, so the ramps from a block's opposite edges
                    // cannot meet: 8 beside 32 gives 2 at scale 1, and a 2-pixel side gives 0, no
                    // filtering. It is found cell by cell as the neighbour may change along the
                    // edge.
                    const int reach = ((1 << std::min(own, other)) * scale) / 4;
                    for (int k = 0; k < cell; ++k) {
                        const long row = static_cast<long>(leaf.y * scale + i * cell + k);
                        filter(row * width + leaf.x * scale, 1, reach);
                    }
                }
            }
            if (pass == 1 && cy > 0) {
                for (int i = 0; i < n; ++i) {
                    const int other = sideOf[static_cast<std::size_t>(cy - 1) * cellsX + cx + i];
                    const int reach = ((1 << std::min(own, other)) * scale) / 4;
                    for (int k = 0; k < cell; ++k) {
                        const long column = static_cast<long>(leaf.x * scale + i * cell + k);
                        filter(static_cast<long>(leaf.y * scale) * width + column, width, reach);
                    }
                }
            }
        }
    }
}

// Applies the taps to unfiltered pixels only, unlike Deblock, by reading every input from the
// ring. Offsets grow with the scale, and positions outside the image take the nearest edge pixel.
void LoopFilter(const Geometry& g, const int (&filter)[kFilterTaps], int scale, std::vector<std::int16_t>& image)
{
    if (std::all_of(std::begin(filter), std::end(filter), [](int c) { return c == 0; }))
        return;
    const int width = g.width * scale;
    const int height = g.height * scale;
    const int reach = kFilterReach * scale;
    // The unfiltered rows y - reach .. y + reach, kept in a ring as row y is overwritten.
    const int ringRows = 2 * reach + 1;
    std::vector<std::int16_t> ring(static_cast<std::size_t>(ringRows) * width);
    int copied = 0;
    auto row = [&](int y) {
        // The clamp repeats the first and last rows. With reach 3 there are 7 slots: row 9
        // replaces row 2 in slot 2, which is last needed for y = 5.
        return &ring[static_cast<std::size_t>(std::clamp(y, 0, height - 1) % ringRows) * width];
    };
    const std::int32_t rounding = 1 << (kFilterLog2 - 1);
    std::int32_t sumTaps = 0;
    for (int k = 0; k < kFilterTaps; ++k)
        sumTaps += filter[k];
    // Tap by tap along a row: sum of c_k (after + before) - 2 p sum of c_k.
    std::vector<std::int32_t> acc(static_cast<std::size_t>(width));
    const int left = std::min(reach, width);
    // Columns from left to right - 1 need no clamping: 3..60 for width 64 and reach 3. The max
    // keeps a narrow image from having columns added twice.
    const int right = std::max(left, width - reach);
    for (int y = 0; y < height; ++y) {
        // Runs before row y is written below, and `copied` carries over: the first row loads reach
        // + 1 rows, later ones at most one each.
        for (; copied <= std::min(y + reach, height - 1); ++copied)
            std::copy_n(&image[static_cast<std::size_t>(copied) * width], width, row(copied));
        const std::int16_t* centre = row(y);
        for (int x = 0; x < width; ++x)
            acc[x] = -2 * sumTaps * centre[x];
        for (int k = 0; k < kFilterTaps; ++k) {
            const std::int32_t c = filter[k];
            if (c == 0)
                continue;
            const std::int16_t* after = row(y + kFilterOffsets[k][1] * scale);
            const std::int16_t* before = row(y - kFilterOffsets[k][1] * scale);
            const int shift = kFilterOffsets[k][0] * scale;
            auto edge = [&](int x) {
                acc[x] += c * (after[std::clamp(x + shift, 0, width - 1)] + before[std::clamp(x - shift, 0, width - 1)]);
            };
            for (int x = 0; x < left; ++x)
                edge(x);
            for (int x = left; x < right; ++x)
                acc[x] += c * (after[x + shift] + before[x - shift]);
            for (int x = right; x < width; ++x)
                edge(x);
        }
        std::int16_t* out = &image[static_cast<std::size_t>(y) * width];
        // Rounds the sum in 1/256 units before adding it: 300 becomes (300 + 128) >> 8 = 1.
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::int16_t>(std::clamp(centre[x] + ((acc[x] + rounding) >> kFilterLog2), 0, kWhite));
    }
}

// Takes the top left width x height pixels of an image whose rows are `stride` long, which is how
// padding on the right and at the bottom is dropped.
void ToBytes(const std::vector<std::int16_t>& image, int stride, int width, int height, std::vector<std::uint8_t>& out)
{
    out.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::int32_t v = image[static_cast<std::size_t>(y) * stride + x];
            // Half a gray level is added before the fraction bits go, so values round to nearest.
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp((v + (1 << (kFraction - 1))) >> kFraction, 0, 255));
        }
}

}  // namespace adaptive
