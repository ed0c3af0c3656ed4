// The exhaustive search over a window of the domain lattice, with exact integer
// correlations: each range block is turned by the eight isometries once, and each
// domain block's cells are copied once and met by all eight.
#include "adaptive/Search.h"

#include <algorithm>
#include <cmath>

#include "adaptive/Reconstruct.h"
#include "coding/Parallel.h"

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

// Inserts into a list sorted by rising error. A full list loses its last entry: 3, 5, 9 with a new
// 4 becomes 3, 4, 5. On a tie the earlier candidate stays ahead, so the scan order decides between
// equal errors.
template <std::size_t K>
void Keep(std::array<Candidate, K>& list, int& count, const Candidate& c)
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

// Correlations of the eight turned range blocks with one domain block's cells.
template <int N>
void Correlate(const std::int16_t* turned, const std::int16_t* cells, int isometries, std::int32_t* out)
{
    for (int t = 0; t < isometries; ++t) {
        const std::int16_t* r = turned + t * N * N;
        // The largest possible sum, 255 * 1020 * 4096, is about 1.07e9 and fits 32 bits.
        std::int32_t acc = 0;
        for (int i = 0; i < N * N; ++i)
            acc += static_cast<std::int32_t>(r[i]) * cells[i];
        out[t] = acc;
    }
}

// Fits the block as its mean plus a scaled, mean-free domain block. The error for a scale s is
// energy - 2 s cross + s^2 spread, which needs only sums and one correlation. N must equal the
// side of the level.
template <int N>
void SearchNode(const Source& s, const Geometry& g, int level, int isometries, const DomainSums& sums,
                const SearchOptions& options, int x, int y, Node& node, std::vector<std::int16_t>& work)
{
    constexpr int A = N * N;
    // Room for eight turned copies of the range block and one copy of the domain cells; the
    // caller's vector is reused between blocks.
    work.resize(static_cast<std::size_t>(9) * A);
    std::int16_t* turned = work.data();
    std::int16_t* cells = turned + 8 * A;
    std::int64_t rsum = 0, rsquare = 0;
    for (int yy = 0; yy < N; ++yy)
        for (int xx = 0; xx < N; ++xx) {
            const int r = s.pixels[static_cast<std::size_t>(y + yy) * s.width + x + xx];
            rsum += r;
            rsquare += r * r;
            for (int t = 0; t < isometries; ++t) {
                int u, v;
                IsometrySource(t, N, xx, yy, u, v);
                // Each pixel is stored where its domain cell lies, so a plain product of the two
                // arrays pairs them correctly. Under isometry 1 with N = 4, pixel (0, 0) goes to
                // position (3, 0).
                turned[t * A + v * N + u] = static_cast<std::int16_t>(r);
            }
        }
    node.mean = static_cast<double>(rsum) / A;
    // The energy is the squared error of coding the block by its exact mean alone.
    node.energy = static_cast<double>(A * rsquare - rsum * rsum) / A;
    node.count = 0;
    node.nearCount = 0;
    // A flat block gains nothing from a domain, so it keeps its mean and has no candidates.
    if (!g.HasDomains(level) || node.energy <= 0)
        return;
    const int nx = g.domainsX[level];
    const int ny = g.domainsY[level];
    const int step = g.step[level];
    const int cx = Geometry::Centre(x, N, step, nx);
    const int cy = Geometry::Centre(y, N, step, ny);
    const int hw = s.width / 2;
    const double smax = options.largestScale;
    std::int32_t acc[8];
    // The window is counted in lattice steps and limited in pixels too: 64 pixels at a step of 16
    // allow 4 steps to each side.
    const int window = std::min(options.window, std::max(1, options.windowPixels / step));
    for (int j = std::max(0, cy - window); j <= std::min(ny - 1, cy + window); ++j)
        for (int i = std::max(0, cx - window); i <= std::min(nx - 1, cx + window); ++i) {
            const std::size_t di = static_cast<std::size_t>(j) * nx + i;
            const std::int64_t dsum = sums.sum[di];
            // This is A times the squared deviation of the cells, computed exactly. It is zero for
            // a flat domain, which must be skipped because the scale divides by it.
            const std::int64_t spreadRaw = A * sums.square[di] - dsum * dsum;
            if (spreadRaw <= 0)
                continue;
            const std::int16_t* origin = &s.sums[static_cast<std::size_t>(j * step / 2) * hw + i * step / 2];
            for (int v = 0; v < N; ++v)
                std::copy(origin + static_cast<std::size_t>(v) * hw, origin + static_cast<std::size_t>(v) * hw + N,
                          cells + v * N);
            Correlate<N>(turned, cells, isometries, acc);
            const bool near = std::abs(i - cx) <= kNearRadius && std::abs(j - cy) <= kNearRadius;
            // Gray-level units: the cells are four times the shrunk pixels.
            const double spread = static_cast<double>(spreadRaw) / (16.0 * A);
            for (int t = 0; t < isometries; ++t) {
                // The correlation is linear in the cells, so it is divided by 4 where the spread
                // is divided by 16.
                const double cross = static_cast<double>(A * static_cast<std::int64_t>(acc[t]) - rsum * dsum) / (4.0 * A);
                // The best scale is cross / spread. The error below uses the clamped value, so it
                // remains right when the limit applies.
                const double scale = std::clamp(cross / spread, -smax, smax);
                Candidate c;
                c.error = static_cast<float>(node.energy - 2 * scale * cross + scale * scale * spread);
                // Tested before the other fields are filled, since few candidates get in. The last
                // entry is read only once the list is full.
                const bool global = node.count < kCandidates || c.error < node.candidates[kCandidates - 1].error;
                const bool local = near && (node.nearCount < kNearCandidates ||
                                            c.error < node.nearCandidates[kNearCandidates - 1].error);
                if (!global && !local)
                    continue;
                c.cross = static_cast<float>(cross);
                c.spread = static_cast<float>(spread);
                c.dx = static_cast<std::int16_t>(i);
                c.dy = static_cast<std::int16_t>(j);
                c.iso = static_cast<std::uint8_t>(t);
                // The main list comes first; a nearby candidate goes to the near list only when
                // the main one does not take it.
                if (global)
                    Keep(node.candidates, node.count, c);
                else
                    Keep(node.nearCandidates, node.nearCount, c);
            }
        }
}

}  // namespace

std::vector<std::vector<Node>> SearchNodes(const Source& s, const Geometry& g, int isometries,
                                           const SearchOptions& options)
{
    std::vector<std::vector<Node>> nodes(static_cast<std::size_t>(g.levels));
    std::vector<DomainSums> sums(static_cast<std::size_t>(g.levels));
    for (int l = 0; l < g.levels; ++l) {
        const int n = g.Side(l);
        // All node vectors get their full size before the threads start, so the references taken
        // below stay valid.
        nodes[l].resize(static_cast<std::size_t>(g.width / n) * (g.height / n));
        if (g.HasDomains(l))
            sums[l] = MakeDomainSums(s, g, l);
    }
    const int top = g.Side(0);
    const int topsX = g.width / top;
    const std::int64_t tops = static_cast<std::int64_t>(topsX) * (g.height / top);
    const double window = 2.0 * options.window + 1;
    // A rough estimate of the work, used only to choose the team size; it does not affect the
    // nodes found.
    const double nanoseconds = static_cast<double>(g.width) * g.height * g.levels * 8 * window * window * 0.3;
    const int team = TeamSize(options.threads, nanoseconds, tops);
    std::vector<std::vector<std::int16_t>> work(static_cast<std::size_t>(std::max(team, 1)));
    // An item covers one largest block and all smaller blocks inside it, so no two items write the
    // same node. The source and the domain sums are only read, and each worker has its own scratch
    // vector.
    ParallelFor(team, tops, [&](std::int64_t item, int worker) {
        const int tx = static_cast<int>(item % topsX) * top;
        const int ty = static_cast<int>(item / topsX) * top;
        for (int l = 0; l < g.levels; ++l) {
            const int n = g.Side(l);
            const int perRow = g.width / n;
            for (int y = ty; y < ty + top; y += n)
                for (int x = tx; x < tx + top; x += n) {
                    Node& node = nodes[l][static_cast<std::size_t>(y / n) * perRow + x / n];
                    auto& w = work[static_cast<std::size_t>(worker)];
                    // The side becomes a template argument, so the inner loops have constant
                    // lengths. The default case stands for 64.
                    switch (n) {
                    case 4: SearchNode<4>(s, g, l, isometries, sums[l], options, x, y, node, w); break;
                    case 8: SearchNode<8>(s, g, l, isometries, sums[l], options, x, y, node, w); break;
                    case 16: SearchNode<16>(s, g, l, isometries, sums[l], options, x, y, node, w); break;
                    case 32: SearchNode<32>(s, g, l, isometries, sums[l], options, x, y, node, w); break;
                    default: SearchNode<64>(s, g, l, isometries, sums[l], options, x, y, node, w); break;
                    }
                }
        }
    });
    return nodes;
}

}  // namespace adaptive
