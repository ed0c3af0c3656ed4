// The exhaustive search over a window of the domain lattice, with exact integer
// correlations: each range block is turned by the eight isometries once, and each
// domain block's cells are copied once and met by all eight.
#include "adaptive/Search.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "adaptive/PartKernels.h"
#include "adaptive/Reconstruct.h"
#include "platform/ThreadPool.h"

namespace adaptive {

// Finds, for each block of each size, the domain blocks that predict it with the least squared
// error. MakeSource prepares the padded pixels and their 2 x 2 sums, which stand in for the shrunk
// domain image. SearchNodes then precomputes the domain sums of each level and runs SearchNode on
// the blocks in parallel, one largest block per work item. SearchNode combines those sums with
// correlations into an error and uses Keep to hold the best candidates in order.
Source MakeSource(const std::uint8_t* pixels, int width, int height, const Geometry& g)
{
    Source s;
    s.width = g.width;
    s.height = g.height;
    s.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
        // Rows below the picture read its last row again; the fill further down does the same for
        // the last column.
        const std::uint8_t* row = pixels + static_cast<std::size_t>(std::min(y, height - 1)) * width;
        std::uint8_t* out = &s.pixels[static_cast<std::size_t>(y) * g.width];
        std::copy(row, row + width, out);
        std::fill(out + width, out + g.width, row[width - 1]);
    }
    const int hw = g.width / 2;
    const int hh = g.height / 2;
    s.sums.resize(static_cast<std::size_t>(hw) * hh);
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            const std::uint8_t* a = &s.pixels[static_cast<std::size_t>(2 * y) * g.width + 2 * x];
            // The sums are left undivided, up to 1020, so no rounding enters the search.
            s.sums[static_cast<std::size_t>(y) * hw + x] =
                static_cast<std::int16_t>(a[0] + a[1] + a[g.width] + a[g.width + 1]);
        }
    return s;
}

namespace {

// Sum and sum of squares of each domain block's shrunk cells.
struct DomainSums {
    std::vector<std::int64_t> sum;
    std::vector<std::int64_t> square;
};

// These sums do not depend on the range block or the isometry, so one table per level serves all
// of its blocks. Entry j * nx + i belongs to the domain at lattice position (i, j).
DomainSums MakeDomainSums(const Source& s, const Geometry& g, int level)
{
    DomainSums d;
    const int n = g.Side(level);
    const int nx = g.domainsX[level];
    const int ny = g.domainsY[level];
    const int hw = s.width / 2;
    d.sum.resize(static_cast<std::size_t>(nx) * ny);
    d.square.resize(d.sum.size());
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = i * g.step[level] / 2;
            const int oy = j * g.step[level] / 2;
            std::int64_t sum = 0, square = 0;
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u) {
                    // The cells are widened because the squares of a 64 x 64 block can add up to
                    // about 4.26e9, beyond a signed 32-bit value.
                    const std::int64_t c = s.sums[static_cast<std::size_t>(oy + v) * hw + ox + u];
                    sum += c;
                    square += c * c;
                }
            d.sum[static_cast<std::size_t>(j) * nx + i] = sum;
            d.square[static_cast<std::size_t>(j) * nx + i] = square;
        }
    return d;
}

// A candidate while the search keeps it: with its collage error with the best scale
// (limited to the largest), which orders the lists.
struct Scored {
    float error = 0;
    Candidate candidate;
};

template <std::size_t K>
void Keep(std::array<Scored, K>& list, int& count, const Scored& c)
{
    if (count == static_cast<int>(K) && c.error >= list[K - 1].error)
        return;
    int at = count < static_cast<int>(K) ? count++ : static_cast<int>(K) - 1;
    while (at > 0 && list[at - 1].error > c.error) {
        list[at] = list[at - 1];
        --at;
    }
    list[at] = c;
}

// The correlations of a block with the eight isometries of another come from four
// smaller ones. Split an n-pixel block F into its quarter-size parts by their symmetry
// under the two mirrors: at (x, y) of the top-left quarter, with x' = n - 1 - x and
// y' = n - 1 - y and a, b, c, d = F(x, y), F(x', y), F(x, y'), F(x', y'),
//   even  a + b + c + d,  odd in x  a - b + c - d,  odd in y  a + b - c - d,
//   odd in both  a - b - c + d.
// Mirroring F in x negates the two parts odd in x (in y likewise), and the sum of the
// four parts' products with another block's is four times the blocks' own product, so
// for the isometry t (Reconstruct.h) of a domain block D and a range block R,
//   4 <R, D o t> = e0 + sx e1 + sy e2 + sx sy e3,
// with e0..e3 the products of the parts of R (of R transposed when t swaps the axes)
// with those of D, and sx, sy = -1 where t mirrors u, v. That is two products of n^2
// terms for the eight isometries in place of eight.
constexpr int kParts = 4;

// The parts of an n x n block whose pixel (x, y) is at(x, y), each (n / 2)^2 values
// in rows of the top-left quarter.
template <int N, class At>
void SplitParts(At at, std::int16_t* parts)
{
    constexpr int H = N / 2;
    constexpr int Q = H * H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < H; ++x) {
            const int a = at(x, y), b = at(N - 1 - x, y), c = at(x, N - 1 - y), d = at(N - 1 - x, N - 1 - y);
            const int i = y * H + x;
            parts[i] = static_cast<std::int16_t>(a + b + c + d);
            parts[Q + i] = static_cast<std::int16_t>(a - b + c - d);
            parts[2 * Q + i] = static_cast<std::int16_t>(a + b - c - d);
            parts[3 * Q + i] = static_cast<std::int16_t>(a - b - c + d);
        }
}

// The parts of every domain block's shrunk cells at one level, N^2 values a block.
template <int N>
std::vector<std::int16_t> MakeDomainParts(const Source& s, const Geometry& g, int level, int threads)
{
    const int nx = g.domainsX[level];
    const int ny = g.domainsY[level];
    const int step = g.step[level];
    const int hw = s.width / 2;
    std::vector<std::int16_t> parts(static_cast<std::size_t>(nx) * ny * N * N);
    const int team = TeamSize(threads, static_cast<double>(nx) * ny * N * N * 2.0, ny);
    ParallelFor(team, ny, [&](std::int64_t row, int) {
        const int j = static_cast<int>(row);
        for (int i = 0; i < nx; ++i) {
            const std::int16_t* origin = &s.sums[static_cast<std::size_t>(j * step / 2) * hw + i * step / 2];
            SplitParts<N>([&](int u, int v) { return origin[static_cast<std::size_t>(v) * hw + u]; },
                          &parts[(static_cast<std::size_t>(j) * nx + i) * N * N]);
        }
    });
    return parts;
}

// A thread's buffers for SearchNode.
struct NodeWork {
    std::vector<std::int16_t> rangeParts;    // of R, then of R transposed
    std::vector<std::int32_t> products;      // of one row of the window (PartKernels.h)
    std::vector<std::int64_t> wideProducts;  // the same for blocks of 64 pixels a side
};

template <int N>
void SearchNode(const Source& s, const Geometry& g, int level, int isometries, const DomainSums& sums,
                const std::vector<std::int16_t>& domainParts, const SearchOptions& options, int x, int y, Node& node,
                NodeWork& work)
{
    constexpr int A = N * N;
    // Parts fit 16 bits (range |.| <= 4 x 255, domain |.| <= 16 x 255); one part's
    // product fits 32 bits up to 32 pixels a side, the sum of four up to 16.
    using Acc = std::conditional_t<(N <= 32), std::int32_t, std::int64_t>;
    using Sum = std::conditional_t<(N <= 16), std::int32_t, std::int64_t>;
    work.rangeParts.resize(static_cast<std::size_t>(2) * A);
    std::int16_t* rangeParts = work.rangeParts.data();
    const std::uint8_t* range = &s.pixels[static_cast<std::size_t>(y) * s.width + x];
    std::int64_t rsum = 0, rsquare = 0;
    for (int yy = 0; yy < N; ++yy)
        for (int xx = 0; xx < N; ++xx) {
            const int r = range[static_cast<std::size_t>(yy) * s.width + xx];
            rsum += r;
            rsquare += r * r;
        }
    node.mean = static_cast<float>(static_cast<double>(rsum) / A);
    node.energy = static_cast<double>(A * rsquare - rsum * rsum) / A;
    node.count = 0;
    node.nearCount = 0;
    if (!g.HasDomains(level) || node.energy <= 0)
        return;
    std::array<Scored, kCandidates> best;
    int count = 0;
    std::array<Scored, kNearCandidates> nearBest;
    int nearCount = 0;
    const bool turns = isometries > 4;
    SplitParts<N>([&](int u, int v) { return range[static_cast<std::size_t>(v) * s.width + u]; }, rangeParts);
    if (turns)
        SplitParts<N>([&](int u, int v) { return range[static_cast<std::size_t>(u) * s.width + v]; }, rangeParts + A);
    const int nx = g.domainsX[level];
    const int ny = g.domainsY[level];
    const int step = g.step[level];
    const int hw = s.width / 2;
    const int cx = Geometry::Centre(x, N, step, nx);
    const int cy = Geometry::Centre(y, N, step, ny);
    const double smax = options.largestScale;
    Sum acc[8];
    const int window = std::min(options.window, std::max(1, options.windowPixels / step));
    // The window's columns of domain blocks, and the part products of one of its rows:
    // domain block i of the row, turn t, at (t * columns + i - left) * kParts.
    const int left = std::max(0, cx - window);
    const int right = std::min(nx - 1, cx + window);
    const int columns = right - left + 1;
    std::vector<Acc>& products = [&]() -> std::vector<Acc>& {
        if constexpr (N <= 32)
            return work.products;
        else
            return work.wideProducts;
    }();
    if (!options.plain)
        products.resize(static_cast<std::size_t>(2) * columns * kParts);
    // The part products' kernel for this block size, looked up once for the window.
    const auto partProducts = [] {
        if constexpr (N <= 32)
            return PartKernels().For(N);
        else
            return PartKernels().wideProducts;
    }();
    for (int j = std::max(0, cy - window); j <= std::min(ny - 1, cy + window); ++j) {
        if (!options.plain) {
            const std::int16_t* row = &domainParts[(static_cast<std::size_t>(j) * nx + left) * A];
            for (int turn = 0; turn < (turns ? 2 : 1); ++turn) {
                Acc* out = products.data() + static_cast<std::size_t>(turn) * columns * kParts;
                partProducts(rangeParts + turn * A, row, columns, out);
            }
        }
        for (int i = left; i <= right; ++i) {
            const std::size_t di = static_cast<std::size_t>(j) * nx + i;
            const std::int64_t dsum = sums.sum[di];
            const std::int64_t spreadRaw = A * sums.square[di] - dsum * dsum;
            if (spreadRaw <= 0)
                continue;
            if (options.plain) {
                const std::int16_t* origin = &s.sums[static_cast<std::size_t>(j * step / 2) * hw + i * step / 2];
                for (int t = 0; t < isometries; ++t) {
                    acc[t] = 0;
                    for (int yy = 0; yy < N; ++yy)
                        for (int xx = 0; xx < N; ++xx) {
                            int u, v;
                            IsometrySource(t, N, xx, yy, u, v);
                            acc[t] += range[static_cast<std::size_t>(yy) * s.width + xx] *
                                      origin[static_cast<std::size_t>(v) * hw + u];
                        }
                }
            } else {
                for (int turn = 0; turn < (turns ? 2 : 1); ++turn) {
                    const Acc* e = products.data() + (static_cast<std::size_t>(turn) * columns + (i - left)) * kParts;
                    const Sum e0 = e[0], e1 = e[1], e2 = e[2], e3 = e[3];
                    // Isometries 0..3 (4..7 turned): as is, mirrored in u, in v, in both;
                    // each sum four times a correlation, so the shift is exact.
                    const Sum even = e0 + e1, odd = e0 - e1, evenY = e2 + e3, oddY = e2 - e3;
                    acc[turn * 4] = (even + evenY) >> 2;
                    acc[turn * 4 + 1] = (odd + oddY) >> 2;
                    acc[turn * 4 + 2] = (even - evenY) >> 2;
                    acc[turn * 4 + 3] = (odd - oddY) >> 2;
                }
            }
            const bool near = std::abs(i - cx) <= kNearRadius && std::abs(j - cy) <= kNearRadius;
            // Gray-level units: the cells are four times the shrunk pixels.
            const double spread = static_cast<double>(spreadRaw) / (16.0 * A);
            // cross = (A acc - rsum dsum) / 4A. Both products are integers below 2^53 and
            // so is their difference, scaled by a power of two: acc / 4 less rsum dsum / 4A
            // in doubles is that value exactly, as the plain search forms it.
            double crosses[8];
            if (options.plain) {
                for (int t = 0; t < isometries; ++t)
                    crosses[t] = static_cast<double>(A * static_cast<std::int64_t>(acc[t]) - rsum * dsum) / (4.0 * A);
            } else {
                const double base = static_cast<double>(rsum * dsum) / (4.0 * A);
                for (int t = 0; t < isometries; ++t)
                    crosses[t] = static_cast<double>(acc[t]) * 0.25 - base;
            }
            // No scale brings the error below energy - cross^2 / spread; a candidate that
            // bound keeps clear of the last error of each list it could join (by far more
            // than the rounding of the error and of this test) is passed over undivided,
            // and so is a domain block whose isometries all are.
            auto last = [&] {
                double error = count == kCandidates ? best[kCandidates - 1].error : INFINITY;
                if (near)
                    error = std::max(error, nearCount == kNearCandidates
                                                ? static_cast<double>(nearBest[kNearCandidates - 1].error)
                                                : INFINITY);
                return error;
            };
            auto limit = [&](double error) {
                return (node.energy - error - 1e-6 * (node.energy + std::abs(error))) * spread;
            };
            const double before = options.plain ? INFINITY : last();
            if (before < INFINITY) {
                const double bound = limit(before);
                bool any = false;
                for (int t = 0; t < isometries; ++t)
                    any |= crosses[t] * crosses[t] >= bound;
                if (!any)
                    continue;
            }
            for (int t = 0; t < isometries; ++t) {
                const double cross = crosses[t];
                const double error = options.plain ? INFINITY : last();
                if (error < INFINITY && limit(error) > cross * cross)
                    continue;
                const double scale = std::clamp(cross / spread, -smax, smax);
                Scored c;
                c.error = static_cast<float>(node.energy - 2 * scale * cross + scale * scale * spread);
                const bool global = count < kCandidates || c.error < best[kCandidates - 1].error;
                const bool local =
                    near && (nearCount < kNearCandidates || c.error < nearBest[kNearCandidates - 1].error);
                if (!global && !local)
                    continue;
                c.candidate = Candidate::Of(static_cast<float>(cross), i, j, t);
                if (global)
                    Keep(best, count, c);
                else
                    Keep(nearBest, nearCount, c);
            }
        }
    }
    node.count = static_cast<std::uint8_t>(count);
    node.nearCount = static_cast<std::uint8_t>(nearCount);
    for (int k = 0; k < count; ++k)
        node.candidates[k] = best[k].candidate;
    for (int k = 0; k < nearCount; ++k)
        node.nearCandidates[k] = nearBest[k].candidate;
}

}  // namespace

namespace {

// Every node of one level, the domain blocks' parts made for it and dropped after; the
// domain blocks' spreads kept.
template <int N>
void SearchLevel(const Source& s, const Geometry& g, int level, int isometries, const SearchOptions& options,
                 std::vector<Node>& nodes, std::vector<float>& spreads)
{
    DomainSums sums;
    std::vector<std::int16_t> parts;
    if (g.HasDomains(level)) {
        sums = MakeDomainSums(s, g, level);
        if (!options.plain)
            parts = MakeDomainParts<N>(s, g, level, options.threads);
        // As SearchNode forms it.
        constexpr std::int64_t A = N * N;
        spreads.resize(sums.sum.size());
        for (std::size_t i = 0; i < spreads.size(); ++i)
            spreads[i] =
                static_cast<float>(static_cast<double>(A * sums.square[i] - sums.sum[i] * sums.sum[i]) / (16.0 * A));
    }
    const int perRow = g.width / N;
    const auto count = static_cast<std::int64_t>(nodes.size());
    // Runs of nodes along a row, enough of them to keep every thread busy to the end.
    const std::int64_t run = std::clamp<std::int64_t>(count / 256, 1, perRow);
    const std::int64_t runsPerRow = (perRow + run - 1) / run;
    const std::int64_t items = runsPerRow * (g.height / N);
    const double window = 2.0 * std::min(options.window, std::max(1, options.windowPixels / g.step[level])) + 1;
    const double nanoseconds = static_cast<double>(count) * N * N * 2 * window * window * 0.1;
    const int team = TeamSize(options.threads, nanoseconds, items);
    std::vector<NodeWork> work(static_cast<std::size_t>(std::max(team, 1)));
    ParallelFor(team, items, [&](std::int64_t item, int worker) {
        const int row = static_cast<int>(item / runsPerRow);
        const auto first = static_cast<int>(item % runsPerRow * run);
        const int last = static_cast<int>(std::min<std::int64_t>(perRow, first + run));
        for (int column = first; column < last; ++column)
            SearchNode<N>(s, g, level, isometries, sums, parts, options, column * N, row * N,
                          nodes[static_cast<std::size_t>(row) * perRow + column],
                          work[static_cast<std::size_t>(worker)]);
    });
}

}  // namespace

Nodes SearchNodes(const Source& s, const Geometry& g, int isometries, const SearchOptions& options)
{
    Nodes nodes;
    nodes.levels.resize(static_cast<std::size_t>(g.levels));
    nodes.spreads.resize(static_cast<std::size_t>(g.levels));
    for (int l = 0; l < g.levels; ++l) {
        const int n = g.Side(l);
        nodes.domainsX[l] = g.domainsX[l];
        if (l < options.firstLevel)
            continue;
        std::vector<Node>& level = nodes.levels[static_cast<std::size_t>(l)];
        std::vector<float>& spreads = nodes.spreads[static_cast<std::size_t>(l)];
        level.resize(static_cast<std::size_t>(g.width / n) * (g.height / n));
        switch (n) {
        case 2: SearchLevel<2>(s, g, l, isometries, options, level, spreads); break;
        case 4: SearchLevel<4>(s, g, l, isometries, options, level, spreads); break;
        case 8: SearchLevel<8>(s, g, l, isometries, options, level, spreads); break;
        case 16: SearchLevel<16>(s, g, l, isometries, options, level, spreads); break;
        case 32: SearchLevel<32>(s, g, l, isometries, options, level, spreads); break;
        default: SearchLevel<64>(s, g, l, isometries, options, level, spreads); break;
        }
    }
    return nodes;
}

}  // namespace adaptive
