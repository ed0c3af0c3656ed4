// The refined search's rounds (Attractor.h).
#include "coding/refined/Attractor.h"

#include <stdexcept>
#include <string>

#include "coding/DecodeIteration.h"
#include "coding/Parallel.h"
#include "coding/PixelRows.h"
#include "coding/Quality.h"
#include "image/Dib.h"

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
    const auto last = DecodeFromBlack(
        decoding, 3 * iterations,
        [&](int iteration, const CDib& image) {
            if (iteration != iterations)
                return;
            const PixelRows rows(image);
            j.image.assign(rows.data(), rows.data() + kPixels);
            j.error = static_cast<std::int64_t>(SquaredErrorSum(image, target));
        },
        {Engine::Fast, decodeTeam}, &reason);
    // The fits name parent blocks inside the grid, and both images are coding images.
    if (!last)
        throw std::logic_error("the refined search's transform does not decode: " + reason);
    j.later = static_cast<std::int64_t>(SquaredErrorSum(*last, target));
    return j;
}

std::int64_t Attractor::Try(int k, const Fit& f, Work& w, int steps, int budget) const
{
    const Geometry& g = L.g;
    const int N = g.cells;
    const int ownParent = g.ParentIndex(f.px, f.py);
    std::int64_t delta = 0;
    int spent = 0;

    // Writes the planned pixels, noting the cells they fall in.
    auto write = [&] {
        ++w.epoch;
        w.changedCells.clear();
        for (const auto& [q, nv] : w.writes) {
            const int ov = w.image[q];
            if (nv == ov)
                continue;
            const int t = L.target[q];
            delta += (nv - t) * (nv - t) - (ov - t) * (ov - t);
            w.pixelLog.emplace_back(q, static_cast<std::uint8_t>(ov));
            w.image[q] = nv;
            const int cell = L.cellOf[q];
            if (w.cellStamp[cell] != w.epoch) {
                w.cellStamp[cell] = w.epoch;
                w.changedCells.push_back(cell);
            }
        }
    };
    // Brings the noted cells up to date, listing those whose mean moved.
    auto settle = [&] {
        w.movedCells.clear();
        for (int cell : w.changedCells) {
            const float mean = CellMean(g, w.image, cell / N, cell % N);
            if (mean == w.cells[cell])
                continue;
            w.cellLog.emplace_back(cell, w.cells[cell]);
            w.cells[cell] = mean;
            w.movedCells.push_back(cell);
        }
    };
    auto plan = [&](int block, const Fit& fit, int m) {
        const std::size_t p = static_cast<std::size_t>(g.ParentIndex(fit.px, fit.py)) * N;
        const int i = L.landing[static_cast<std::size_t>(fit.iso) * N + m];
        const int q = static_cast<int>(L.BlockOrigin(block) + L.pixelOffset[i]);
        w.writes.emplace_back(q, fit.Level(w.cells[p + m]));
    };

    w.writes.clear();
    for (int m = 0; m < N; ++m)
        plan(k, f, m);
    spent += N;
    write();
    settle();
    for (int step = 1; step < steps && !w.movedCells.empty() && spent < budget; ++step) {
        // Every pixel from the cells as they stand, then all of them written.
        w.writes.clear();
        for (int cell : w.movedCells) {
            const int p = cell / N;
            const int m = cell % N;
            for (int b : m_users[p])
                if (b != k)
                    plan(b, m_fits[b], m);
            if (p == ownParent)
                plan(k, f, m);
        }
        spent += static_cast<int>(w.writes.size());
        write();
        settle();
    }
    return delta;
}

void Adjoint(const Layout& L, const std::vector<Fit>& fits, const Image& a, int iterations, std::vector<double>& lambda,
             int team)
{
    const Geometry& g = L.g;
    const int parentCount = g.parents * g.parents;
    const std::vector<float> cells = ShrunkCells(g, a);
    std::vector<std::vector<int>> users(parentCount);
    for (int k = 0; k < static_cast<int>(fits.size()); ++k)
        users[g.ParentIndex(fits[k].px, fits[k].py)].push_back(k);
    // The terms each cell gathers, in the order it adds them (the blocks fitted from
    // its parent block in block order, then their pixels): the pixels whose level is
    // not clamped, each with its weight contrast x 0.001. A cell's terms all lie in the
    // list of its own parent block, so parent blocks can be worked on apart. Each
    // block fitted from a parent block has one run of terms: its weight, where it lies
    // and its isometry, and the child pixels i of its terms in increasing order.
    struct Run {
        double weight;
        int origin;
        int iso;
        int begin;
        int end;
    };
    struct Terms {
        std::vector<Run> runs;
        std::vector<std::uint16_t> pixels;
    };
    std::vector<Terms> terms(parentCount);
    lambda.resize(kPixels);
    // The pixels of each parent block's area, whose lambda reads only its own cells,
    // start from the error of image a there.
    auto eachPixel = [&](int p, auto&& body) {
        const int x0 = (p / g.parents) * g.block;
        const int y0 = (p % g.parents) * g.block;
        for (int y = y0; y < y0 + g.block; ++y)
            for (int x = x0; x < x0 + g.block; ++x)
                body(y * kSide + x);
    };
    std::vector<double> base(kPixels);
    const int workers = std::min(team, parentCount);
    ParallelFor(workers, parentCount, [&](std::int64_t item, int) {
        const int p = static_cast<int>(item);
        eachPixel(p, [&](int q) {
            base[q] = static_cast<double>(a[q]) - L.target[q];
            lambda[q] = base[q];
        });
        const float* parent = &cells[static_cast<std::size_t>(p) * g.cells];
        // Counted first, so that the list takes exactly its size: under a memory limit
        // a growing list would need up to twice as much.
        auto unclamped = [&](const Fit& f, const int* source, int i) {
            const double t = GrayMapValue(f.c, static_cast<std::int16_t>(f.b), parent[source[i]]);
            return t > 0 && t < 255;
        };
        std::size_t count = 0;
        for (int k : users[p]) {
            const int* source = &L.sources[static_cast<std::size_t>(fits[k].iso) * g.cells];
            for (int i = 0; i < g.cells; ++i)
                count += unclamped(fits[k], source, i) ? 1 : 0;
        }
        Terms& own = terms[p];
        own.pixels.reserve(count);
        own.runs.reserve(users[p].size());
        for (int k : users[p]) {
            const Fit& f = fits[k];
            const int* source = &L.sources[static_cast<std::size_t>(f.iso) * g.cells];
            Run run{f.c * 0.001, static_cast<int>(L.BlockOrigin(k)), f.iso, static_cast<int>(own.pixels.size()), 0};
            for (int i = 0; i < g.cells; ++i)
                if (unclamped(f, source, i))
                    own.pixels.push_back(static_cast<std::uint16_t>(i));
            run.end = static_cast<int>(own.pixels.size());
            if (run.end > run.begin)
                own.runs.push_back(run);
        }
    });
    std::vector<double> next(kPixels);
    std::vector<double> cellGrad(static_cast<std::size_t>(parentCount) * g.cells);
    const double area2 = static_cast<double>(g.shrink) * g.shrink;
    // Each step reads lambda and writes next, parent block by parent block.
    for (int it = 0; it < iterations; ++it) {
        ParallelFor(workers, parentCount, [&](std::int64_t item, int) {
            const int p = static_cast<int>(item);
            double* grad = &cellGrad[static_cast<std::size_t>(p) * g.cells];
            std::fill(grad, grad + g.cells, 0.0);
            const Terms& own = terms[p];
            const int* offset = L.pixelOffset.data();
            for (const Run& run : own.runs) {
                const int* source = &L.sources[static_cast<std::size_t>(run.iso) * g.cells];
                const double* at = &lambda[static_cast<std::size_t>(run.origin)];
                const double weight = run.weight;
                for (int e = run.begin; e < run.end; ++e) {
                    const int i = own.pixels[e];
                    grad[source[i]] += weight * at[offset[i]];
                }
            }
            // Each cell's share, the same for all its pixels.
            for (int m = 0; m < g.cells; ++m)
                grad[m] = grad[m] / area2;
            const int x0 = (p / g.parents) * g.block;
            const int y0 = (p % g.parents) * g.block;
            for (int y = 0; y < g.block; ++y) {
                const double* row = &grad[(y / g.shrink) * g.n];
                const std::size_t start = static_cast<std::size_t>(y0 + y) * kSide + x0;
                for (int u = 0; u < g.n; ++u)
                    for (int x = u * g.shrink; x < (u + 1) * g.shrink; ++x)
                        next[start + x] = base[start + x] + row[u];
            }
        });
        lambda.swap(next);
    }
}

}  // namespace refined
