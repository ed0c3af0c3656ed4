// The refined search's rounds (Attractor.h).
#include "coding/refined/Attractor.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "coding/DecodeIteration.h"
#include "coding/PixelRows.h"
#include "coding/Quality.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "platform/ThreadPool.h"

namespace refined {

Judged Judge(const std::vector<Fit>& fits, int iterations, CIFSM& decoding, const CDib& target, int team)
{
    StoreFits(fits, decoding);
    // One decoding iteration is about 0.6 ns a pixel: far below what a team pays for
    // in every geometry the search takes, so the policy keeps it on one thread.
    const int decodeTeam =
        std::max(1, std::min(team, TeamSize(0, 0.6 * kPixels, static_cast<std::int64_t>(fits.size()))));
    Judged j;
    std::string reason;
    // Once an iteration changes no pixel every later one gives the same image, so the
    // decoding stops there: the iterates after N and after 3N are that image.
    auto image = std::make_unique<CDib>();
    MakeBlankImage(*image);
    bool seen = false;
    const ConvergeResult decoded = DecodeUntilConverged(
        decoding, image, 3 * iterations,
        [&](int iteration, const CDib& iterate) {
            if (iteration != iterations)
                return;
            const PixelRows rows(iterate);
            j.image.assign(rows.data(), rows.data() + kPixels);
            j.error = static_cast<std::int64_t>(SquaredErrorSum(iterate, target));
            seen = true;
        },
        {Engine::Fast, decodeTeam}, &reason);
    // The fits name parent blocks inside the grid, and both images are coding images.
    if (!decoded.ok)
        throw std::logic_error("the refined search's transform does not decode: " + reason);
    j.later = static_cast<std::int64_t>(SquaredErrorSum(*image, target));
    if (!seen) {
        const PixelRows rows(*image);
        j.image.assign(rows.data(), rows.data() + kPixels);
        j.error = j.later;
    }
    return j;
}

std::int64_t Attractor::Try(int k, const Fit& f, Work& w, int steps, int budget) const
{
    const Geometry& g = L.g;
    const int N = g.cells;
    const int shrink = g.shrink;
    const int ownParent = g.ParentIndex(f.px, f.py);
    const std::uint8_t* target = L.target.data();
    const int* cellOf = L.cellOf.data();
    const int* landing = L.landing.data();
    const int* offset = L.pixelOffset.data();
    const int* blockOrigin = L.blockOrigin.data();
    std::uint8_t* image = w.image.data();
    float* cells = w.cells.data();
    std::uint32_t* sums = w.sums.data();
    unsigned* stamp = w.cellStamp.data();
    std::int64_t delta = 0;
    int spent = 0;

    // The pixels a step rewrites are computed from the cells as they stand at its
    // start, and the cells are brought up to date only once the step has written them
    // all: each pixel can be written as soon as it is computed. A step writes the
    // level that block `block` with fit `fit` gives the pixel cell m lands on, noting
    // the cell the pixel falls in.
    unsigned epoch = 0;
    auto begin = [&]() __attribute__((always_inline))
    {
        epoch = ++w.epoch;
        w.changedCells.clear();
    };
    auto put = [&](int block, const Fit& fit, int m) __attribute__((always_inline))
    {
        const float* parent = cells + static_cast<std::size_t>(g.ParentIndex(fit.px, fit.py)) * N;
        const int q = blockOrigin[block] + offset[landing[fit.iso * N + m]];
        const int nv = fit.Level(parent[m]);
        const int ov = image[q];
        if (nv == ov)
            return;
        const int t = target[q];
        delta += (nv - t) * (nv - t) - (ov - t) * (ov - t);
        const int cell = cellOf[q];
        w.pixelLog.push_back({q, cell, static_cast<std::uint8_t>(ov)});
        image[q] = static_cast<std::uint8_t>(nv);
        sums[cell] += nv - ov;
        if (stamp[cell] != epoch) {
            stamp[cell] = epoch;
            w.changedCells.push_back(cell);
        }
    };
    // Brings the noted cells up to date, listing those whose mean moved; the mean is
    // CellMean's, from the pixel sum kept up to date with every write.
    auto settle = [&]() __attribute__((always_inline))
    {
        w.movedCells.clear();
        for (const int cell : w.changedCells) {
            const float mean = CellMeanOfSum(sums[cell], shrink);
            if (mean == cells[cell])
                continue;
            w.cellLog.emplace_back(cell, cells[cell]);
            cells[cell] = mean;
            w.movedCells.push_back(cell);
        }
    };

    begin();
    for (int m = 0; m < N; ++m)
        put(k, f, m);
    spent += N;
    settle();
    for (int step = 1; step < steps && !w.movedCells.empty() && spent < budget; ++step) {
        begin();
        for (const int cell : w.movedCells) {
            const int p = cell / N;
            const int m = cell - p * N;
            for (const int b : m_users[p])
                if (b != k) {
                    put(b, m_fits[b], m);
                    ++spent;
                }
            // Block k reads its new parent block only.
            if (p == ownParent) {
                put(k, f, m);
                ++spent;
            }
        }
        settle();
    }
    return delta;
}

void Adjoint(const Layout& L, const std::vector<Fit>& fits, const Image& a, int iterations, std::vector<double>& lambda,
             AdjointWork& work, int team)
{
    const Geometry& g = L.g;
    const int N = g.cells;
    const int parentCount = g.parents * g.parents;
    const int count = static_cast<int>(fits.size());
    const std::vector<float> cells = ShrunkCells(g, a);
    // The blocks fitted from each parent block, in block order: parent p's users are
    // user[first[p] .. first[p + 1]), and block k is the rank[k]-th of its parent's.
    std::vector<int>& first = work.first;
    std::vector<int>& user = work.user;
    std::vector<int>& rank = work.rank;
    first.assign(static_cast<std::size_t>(parentCount) + 1, 0);
    user.resize(count);
    rank.resize(count);
    for (const Fit& f : fits)
        ++first[g.ParentIndex(f.px, f.py) + 1];
    for (int p = 0; p < parentCount; ++p)
        first[p + 1] += first[p];
    {
        std::vector<int> filled(first.begin(), first.end() - 1);
        for (int k = 0; k < count; ++k) {
            const int p = g.ParentIndex(fits[k].px, fits[k].py);
            rank[k] = filled[p] - first[p];
            user[filled[p]++] = k;
        }
    }
    // The terms each cell gathers, in the order it adds them (the blocks fitted from
    // its parent block in block order): for each user of its parent block, the pixel
    // its value lands on, and the user's weight contrast x 0.001. Cell m of parent p
    // reads pixel[(first[p] + u) * N + m] for its u-th user. Where the level is clamped
    // the term is the weight times the pixel past the image, whose lambda stays 0: it
    // adds 0 or -0 to a sum that starts at 0 and so is never -0, which leaves the sum
    // as it is. A cell's terms depend on nothing but lambda, so cells can be worked on
    // apart in any grouping.
    std::vector<int>& pixel = work.pixel;
    std::vector<double>& weight = work.weight;
    pixel.resize(static_cast<std::size_t>(count) * N);
    weight.resize(count);
    ParallelFor(std::min(team, count), count, [&](std::int64_t item, int) {
        const int k = static_cast<int>(item);
        const Fit& f = fits[k];
        const int p = g.ParentIndex(f.px, f.py);
        const float* parent = &cells[static_cast<std::size_t>(p) * N];
        const int* landing = &L.landing[static_cast<std::size_t>(f.iso) * N];
        const std::size_t origin = L.BlockOrigin(k);
        int* own = &pixel[static_cast<std::size_t>(first[p] + rank[k]) * N];
        for (int m = 0; m < N; ++m) {
            const double t = GrayMapValue(f.c, static_cast<std::int16_t>(f.b), parent[m]);
            own[m] = t > 0 && t < 255 ? static_cast<int>(origin + L.pixelOffset[landing[m]]) : kPixels;
        }
        weight[first[p] + rank[k]] = f.c * 0.001;
    });
    // Work items: runs of cells of one parent block with about the same number of
    // terms each, so that a parent block many blocks are fitted from is shared out.
    using Item = AdjointWork::Item;
    std::vector<Item>& items = work.items;
    items.clear();
    constexpr int kTermsPerItem = 2048;
    for (int p = 0; p < parentCount; ++p) {
        const int users = std::max(first[p + 1] - first[p], 1);
        const int run = std::clamp(kTermsPerItem / users, 1, N);
        for (int m = 0; m < N; m += run)
            items.push_back({p, m, std::min(N, m + run)});
    }
    // Each pixel starts from the error of image a there, and each step adds the
    // shares to that error again; each step reads lambda and writes next.
    auto base = [&](std::size_t q) { return static_cast<double>(a[q]) - L.target[q]; };
    lambda.resize(kPixels + 1);
    for (int q = 0; q < kPixels; ++q)
        lambda[q] = base(q);
    lambda[kPixels] = 0;
    std::vector<double>& next = work.next;
    next.assign(kPixels + 1, 0.0);
    std::vector<double>& grad = work.grad;
    grad.resize(static_cast<std::size_t>(parentCount) * N);
    const double area2 = static_cast<double>(g.shrink) * g.shrink;
    const int workers = std::min<int>(team, static_cast<int>(items.size()));
    for (int it = 0; it < iterations; ++it) {
        ParallelFor(workers, static_cast<std::int64_t>(items.size()), [&](std::int64_t i, int) {
            const Item& item = items[static_cast<std::size_t>(i)];
            const int users = first[item.p + 1] - first[item.p];
            const double* w = &weight[first[item.p]];
            const int x0 = (item.p / g.parents) * g.block;
            const int y0 = (item.p % g.parents) * g.block;
            // User by user, so that each reads the pixels of one child block.
            double* sum = &grad[static_cast<std::size_t>(item.p) * N];
            std::fill(sum + item.begin, sum + item.end, 0.0);
            for (int u = 0; u < users; ++u) {
                const int* at = &pixel[static_cast<std::size_t>(first[item.p] + u) * N];
                const double wu = w[u];
                for (int m = item.begin; m < item.end; ++m)
                    sum[m] += wu * lambda[at[m]];
            }
            for (int m = item.begin; m < item.end; ++m) {
                // The cell's share, the same for each of its pixels.
                const double share = sum[m] / area2;
                const int x = x0 + (m % g.n) * g.shrink;
                const int y = y0 + (m / g.n) * g.shrink;
                for (int sy = 0; sy < g.shrink; ++sy) {
                    const std::size_t row = static_cast<std::size_t>(y + sy) * kSide + x;
                    for (int sx = 0; sx < g.shrink; ++sx)
                        next[row + sx] = base(row + sx) + share;
                }
            }
        });
        lambda.swap(next);
    }
    lambda.resize(kPixels);
}

}  // namespace refined
