// Fitting one child block of the refined search (BlockFit.h).
#include "coding/refined/BlockFit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "coding/dsp/BrightnessWalk.h"
#include "coding/dsp/Kernels.h"
#include "platform/ThreadPool.h"

namespace refined {

namespace {

// Beyond this |contrast x 1000| a fit is of no use, and Apply could leave the 32-bit
// range.
constexpr int kContrastCap = 1000000;

// Nearest integer, halves away from zero, exactly (adding 0.5 and truncating would
// turn 0.49999999999999994 into 1); |x| well inside the int range.
inline int RoundToInt(double x) { return static_cast<int>(RoundHalfAway(x)); }

// The exact levels of a fit go through Kernels().bestBrightness (floorParts and
// levelError): cells are multiples of 1 / shrink^2 and c is an integer, so (c * d) /
// 1000 is either an integer, which the double product then hits exactly, or at least
// 1 / (1000 * shrink^2) away from one, far more than the rounding of the products and
// of the sum with an integer brightness. Apply's level for brightness b is therefore
// exactly clamp(b + F[i], 0, 255) with F[i] = floor((c * d[i]) * 0.001).

}  // namespace

void LeastErrorsPlain(const double* error, int count, int keep, std::vector<std::pair<double, int>>& out)
{
    // A max-heap of the least so far: an entry goes in when it is below the largest.
    out.clear();
    for (int j = 0; j < count && keep > 0; ++j) {
        const std::pair<double, int> entry(error[j], j);
        if (static_cast<int>(out.size()) < keep) {
            out.push_back(entry);
            std::push_heap(out.begin(), out.end());
        } else if (entry < out.front()) {
            std::pop_heap(out.begin(), out.end());
            out.back() = entry;
            std::push_heap(out.begin(), out.end());
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
}

void LeastErrors(const double* error, int count, int keep, std::vector<std::pair<double, int>>& out)
{
    out.clear();
    if (keep <= 0)
        return;
    if (keep >= count) {
        for (int j = 0; j < count; ++j)
            out.emplace_back(error[j], j);
        return;
    }
    thread_local std::vector<int> index;
    index.resize(static_cast<std::size_t>(keep));
    Kernels().leastErrors(error, count, keep, index.data());
    for (const int j : index)
        out.emplace_back(error[j], j);
}

CandidateTable BuildCandidates(const Layout& L, const std::vector<float>& cells)
{
    CandidateTable table;
    BuildCandidates(L, cells, table);
    return table;
}

void BuildCandidates(const Layout& L, const std::vector<float>& cells, CandidateTable& table, int team)
{
    const Geometry& g = L.g;
    const std::size_t J = g.candidates;
    table.byPixel.resize(J * g.cells);
    table.byCandidate.resize(J * g.cells);
    table.sum.resize(J);
    table.spread.resize(J);
    table.inverseSpread.resize(J);
    auto fill = [&](int p) {
        const float* parent = &cells[static_cast<std::size_t>(p) * g.cells];
        double s = 0, q = 0;
        for (int i = 0; i < g.cells; ++i) {
            s += parent[i];
            q += static_cast<double>(parent[i]) * parent[i];
        }
        const double spread = q - s * s / g.cells;
        for (int t = 0; t < kIsometries; ++t) {
            const std::size_t j = static_cast<std::size_t>(p) * kIsometries + t;
            table.sum[j] = s;
            table.spread[j] = spread;
            table.inverseSpread[j] = spread > 1e-9 ? 1.0 / spread : 0.0;
            const int* source = &L.sources[static_cast<std::size_t>(t) * g.cells];
            for (int i = 0; i < g.cells; ++i) {
                const float value = parent[source[i]];
                table.byPixel[static_cast<std::size_t>(i) * J + j] = value;
                table.byCandidate[j * g.cells + i] = value;
            }
        }
    };
    // Eight parent blocks an item: their 64 candidates fill whole cache lines of each
    // row of byPixel, so that no two threads write to the same line.
    constexpr int kParentsPerItem = 8;
    const int parentCount = g.parents * g.parents;
    const int items = (parentCount + kParentsPerItem - 1) / kParentsPerItem;
    ParallelFor(std::min(team, items), items, [&](std::int64_t item, int) {
        const int first = static_cast<int>(item) * kParentsPerItem;
        for (int p = first; p < std::min(parentCount, first + kParentsPerItem); ++p)
            fill(p);
    });
}

void FitBlock(const Layout& L, const CandidateTable& table, const std::vector<double>& aim, int k, double maxContrast,
              int exact, int keep, Scratch& scratch, std::vector<Fit>& out)
{
    scratch.pixels.resize(L.g.cells);
    const std::size_t origin = L.BlockOrigin(k);
    for (int i = 0; i < L.g.cells; ++i)
        scratch.pixels[i] = aim[origin + L.pixelOffset[i]];
    const double* pixels[] = {scratch.pixels.data()};
    FitBlock(L, table, pixels, 1, maxContrast, exact, keep, scratch, out);
}

void FitBlock(const Layout& L, const CandidateTable& table, const double* const* aims, int aimCount, double maxContrast,
              int exact, int keep, Scratch& scratch, std::vector<Fit>& out)
{
    const Geometry& g = L.g;
    const int N = g.cells;
    const int J = g.candidates;
    scratch.aims.resize(static_cast<std::size_t>(std::max(aimCount, 0)));
    // Each candidate's least-squares contrast on the cells, limited, and its continuous
    // error less the aim's own spread: s^2 spread - 2 s cov, with cov the cross sum of
    // its cells and the centred aim; up to kScoreAims aims in one pass over the table.
    ScoreJob jobs[kScoreAims];
    for (int first = 0; first < aimCount; first += kScoreAims) {
        const int count = std::min(kScoreAims, aimCount - first);
        for (int a = 0; a < count; ++a) {
            Scratch::Aim& s = scratch.aims[first + a];
            s.contrast.resize(J);
            s.error.resize(J);
            s.r.resize(N);
            s.centred.resize(N);
            const double* aim = aims[first + a];
            s.sum = 0;
            for (int i = 0; i < N; ++i) {
                s.r[i] = aim[i];
                s.sum += s.r[i];
            }
            for (int i = 0; i < N; ++i)
                s.centred[i] = static_cast<float>(s.r[i] - s.sum / N);
            ScoreJob& score = jobs[a];
            score.byPixel = table.byPixel.data();
            score.stride = J;
            score.aim = s.centred.data();
            score.cells = N;
            score.count = J;
            score.spread = table.spread.data();
            score.inverseSpread = table.inverseSpread.data();
            score.limit = maxContrast > 0 ? std::min(maxContrast, kContrastCap / 1000.0) : kContrastCap / 1000.0;
            score.contrast = s.contrast.data();
            score.error = s.error.data();
        }
        Kernels().scoreAims(jobs, count);
    }

    for (int a = 0; a < aimCount; ++a) {
        const Scratch::Aim& s = scratch.aims[a];
        if (exact < J)
            LeastErrors(s.error.data(), J, exact, scratch.order);
        else {
            scratch.order.clear();
            for (int j = 0; j < J; ++j)
                scratch.order.emplace_back(0.0, j);
        }

        // For each contrast, the brightness with the least exact error
        // (BrightnessWalk.h), every candidate of the aim through one kernel call.
        const std::size_t chosen = scratch.order.size();
        scratch.cells.resize(chosen);
        scratch.c.resize(chosen);
        scratch.b.resize(chosen);
        scratch.exactError.resize(chosen);
        scratch.F.resize(chosen * N);
        for (std::size_t e = 0; e < chosen; ++e) {
            const int j = scratch.order[e].second;
            scratch.cells[e] = &table.byCandidate[static_cast<std::size_t>(j) * N];
            scratch.c[e] = RoundToInt(s.contrast[j] * 1000);
        }
        BrightnessJob exactJob;
        exactJob.r = s.r.data();
        exactJob.cells = N;
        exactJob.sumR = s.sum;
        exactJob.count = static_cast<int>(chosen);
        exactJob.d = scratch.cells.data();
        exactJob.c = scratch.c.data();
        exactJob.F = scratch.F.data();
        exactJob.error = scratch.exactError.data();
        exactJob.b = scratch.b.data();
        Kernels().bestBrightness(exactJob);

        scratch.top.clear();
        for (std::size_t e = 0; e < chosen; ++e) {
            Scored cand{scratch.exactError[e], scratch.order[e].second, scratch.c[e], scratch.b[e]};
            auto at = std::upper_bound(scratch.top.begin(), scratch.top.end(), cand,
                                       [](const Scored& x, const Scored& y) { return x.error < y.error; });
            if (at - scratch.top.begin() < keep) {
                scratch.top.insert(at, cand);
                if (static_cast<int>(scratch.top.size()) > keep)
                    scratch.top.pop_back();
            }
        }
        for (const Scored& t : scratch.top) {
            const int p = t.candidate / kIsometries;
            out.push_back({p / g.parents, p % g.parents, t.candidate % kIsometries, t.c, t.b});
        }
    }
}

}  // namespace refined
