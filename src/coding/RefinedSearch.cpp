// The refined search. Images are plain 256 x 256 byte arrays (row y from the top at
// y * 256) and cells are formed as the decoder forms them, so every error computed
// here is the error of what CIFSM::Decode will produce. Fitting passes and the trial
// of proposals split over the threads block by block, each block's result depending
// on nothing but read-only tables; changes are then committed one block at a time in
// a fixed order. That makes the result the same for any number of threads.
#include "coding/RefinedSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coding/Kernels.h"
#include "coding/Parallel.h"
#include "image/Dib.h"
#include "model/IFSM.h"

namespace {

constexpr int kSide = 256;
constexpr int kPixels = kSide * kSide;
constexpr int kIsometries = 8;
// Beyond this |contrast x 1000| a fit is of no use, and Apply could leave the 32-bit
// range.
constexpr int kContrastCap = 1000000;
// A round's proposals for a block: its best fits against the target and against the
// settled image corrected by alpha times the adjoint, for each alpha here.
constexpr double kAimSteps[] = {0.25, 0.5, 0.75};
// In a round's passes only this many candidates per block, those with the least
// continuous least-squares error, are scored exactly.
constexpr int kExactPerPass = 32;
// Decoding iterations through which a proposal's change is followed when it is tried.
constexpr int kTrialSteps = 2;
// At most this many pixels are rewritten in one trial (plus the block itself).
constexpr int kTrialBudget = 4096;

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
    int b = 0;
    bool operator==(const Fit&) const = default;
};

// The tables every step shares.
struct Layout {
    Geometry g;
    std::vector<int> sources;                 // isometry t, child pixel i -> cell landing there
    std::vector<int> landing;                 // isometry t, cell m -> child pixel it lands on
    std::vector<std::pair<int, int>> ranges;  // child block of each entry
    std::vector<int> pixelOffset;             // child pixel i -> offset from the block's top-left
    std::vector<int> cellOf;                  // image pixel -> p * cells + m
    std::vector<std::uint8_t> target;

    std::size_t BlockOrigin(int k) const
    {
        return static_cast<std::size_t>(ranges[k].second * g.n) * kSide + ranges[k].first * g.n;
    }
};

// The gray level CGLMap::Apply gives, computed the same way. Clamping before the
// truncation gives the same level as truncating and then clamping the integer.
inline int Level(double c, double b, float v)
{
    double t = b + (c * static_cast<double>(v)) * 0.001;
    t = t < 0.0 ? 0.0 : t;
    t = t > 255.0 ? 255.0 : t;
    return static_cast<int>(t);
}

// Nearest integer, halves away from zero; |x| well inside the int range.
inline int RoundToInt(double x)
{
    return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5);
}

// For isometry t and child pixel i (row * n + column), the cell (v * n + u) of the
// shrunk parent block that the orientation rule puts there.
std::vector<int> CellSources(int n)
{
    std::vector<int> source(static_cast<std::size_t>(kIsometries) * n * n);
    for (int t = 0; t < kIsometries; ++t)
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) {
                const CellPlace at = OrientCell(kRefinedCodes[t], u, v, n);
                source[static_cast<std::size_t>(t) * n * n + at.row * n + at.column] = v * n + u;
            }
    return source;
}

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
    return static_cast<float>(static_cast<double>(sum) / g.shrink / g.shrink);
}

// Every cell of every parent block: parent p at p * cells, cell (u, v) at v * n + u.
std::vector<float> ShrunkCells(const Geometry& g, const Image& image)
{
    const int parentCount = g.parents * g.parents;
    std::vector<float> cells(static_cast<std::size_t>(parentCount) * g.cells);
    for (int p = 0; p < parentCount; ++p)
        for (int m = 0; m < g.cells; ++m)
            cells[static_cast<std::size_t>(p) * g.cells + m] = CellMean(g, image, p, m);
    return cells;
}

// The shrunk table of an image as the decoding kernel reads it: cell (X, Y) of the
// 256 / shrink cells per side at Y * cols + X, the mean of its pixels (the integer sum
// times 1 / shrink^2, a power of two, as CellMean forms it).
void ShrunkTable(const Geometry& g, const Image& image, std::vector<float>& table, std::vector<std::uint32_t>& sums)
{
    const int s = g.shrink;
    const int cols = kSide / s;
    table.resize(static_cast<std::size_t>(cols) * cols);
    sums.resize(kSide);
    const float inverse = 1.0f / static_cast<float>(s * s);
    for (int Y = 0; Y < cols; ++Y) {
        // Column sums of the cell row, then cell sums from them.
        std::fill(sums.begin(), sums.end(), 0u);
        for (int sy = 0; sy < s; ++sy) {
            const std::uint8_t* row = &image[static_cast<std::size_t>(Y * s + sy) * kSide];
            for (int x = 0; x < kSide; ++x)
                sums[x] += row[x];
        }
        for (int X = 0; X < cols; ++X) {
            std::uint32_t sum = 0;
            for (int sx = 0; sx < s; ++sx)
                sum += sums[X * s + sx];
            table[static_cast<std::size_t>(Y) * cols + X] = static_cast<float>(sum) * inverse;
        }
    }
}

// One decoding iteration, the same as CIFSM::Decode with the same entries: child blocks
// through the fast engine's block kernel (which gives Apply's levels), blocks of one
// or two pixels directly.
struct Decoder {
    std::vector<float> table;
    std::vector<std::uint32_t> sums;

    void Once(const Layout& L, const std::vector<Fit>& fits, const Image& src, Image& dst)
    {
        const Geometry& g = L.g;
        ShrunkTable(g, src, table, sums);
        const int cols = kSide / g.shrink;
        const CoderKernels& kernels = Kernels();
        for (std::size_t k = 0; k < fits.size(); ++k) {
            const Fit& f = fits[k];
            std::uint8_t* out = &dst[L.BlockOrigin(static_cast<int>(k))];
            if (g.n <= 2) {
                const int* source = &L.sources[static_cast<std::size_t>(f.iso) * g.cells];
                for (int i = 0; i < g.cells; ++i) {
                    const int m = source[i];
                    const float value = table[static_cast<std::size_t>(f.py * g.n + m / g.n) * cols + f.px * g.n + m % g.n];
                    out[L.pixelOffset[i]] = static_cast<std::uint8_t>(Level(f.c, f.b, value));
                }
                continue;
            }
            BlockMapJob job;
            job.table = table.data();
            job.tableCols = cols;
            job.n = g.n;
            job.domainX = f.px;
            job.domainY = f.py;
            job.contrast = f.c;
            job.brightness = static_cast<std::int16_t>(f.b);
            job.orientation = kRefinedCodes[f.iso];
            job.out = out;
            kernels.mapBlock(job);
        }
    }
};

std::int64_t SquaredError(const Image& a, const Image& b)
{
    std::int64_t sum = 0;
    for (int i = 0; i < kPixels; ++i) {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        sum += d * d;
    }
    return sum;
}

// How a transform decodes from black: the image after `iterations` iterations, and the
// squared errors against the target after that many and after three times as many.
struct Judged {
    Image image;
    std::int64_t error = 0;
    std::int64_t later = 0;
    // What a round has to lower: a change that only helps the early iterate while
    // the later ones drift away is not taken.
    std::int64_t Score() const { return std::max(error, later); }
};

Judged Judge(const Layout& L, const std::vector<Fit>& fits, int iterations)
{
    Judged j;
    Image a(kPixels, 0);
    Image b(kPixels);
    Decoder decoder;
    for (int i = 1; i <= 3 * iterations; ++i) {
        decoder.Once(L, fits, a, b);
        std::swap(a, b);
        if (i == iterations) {
            j.image = a;
            j.error = SquaredError(a, L.target);
        }
    }
    j.later = SquaredError(a, L.target);
    return j;
}

// ---------------------------------------------------------------------------------
// Fitting one block against every candidate of one source image.

// For child pixel i and candidate j (parent column, parent row, isometry, in that order
// of nesting), the cell value landing on i: at i * candidates + j, and again at
// j * cells + i; with each candidate's sum of cells, its variance term
// sum (d - mean)^2 and the inverse of that (0 for a flat parent block).
struct CandidateTable {
    std::vector<float> byPixel;
    std::vector<float> byCandidate;
    std::vector<double> sum;
    std::vector<double> spread;
    std::vector<double> inverseSpread;
};

CandidateTable BuildCandidates(const Layout& L, const std::vector<float>& cells)
{
    const Geometry& g = L.g;
    CandidateTable table;
    const std::size_t J = g.candidates;
    table.byPixel.resize(J * g.cells);
    table.byCandidate.resize(J * g.cells);
    table.sum.resize(J);
    table.spread.resize(J);
    table.inverseSpread.resize(J);
    const int parentCount = g.parents * g.parents;
    for (int p = 0; p < parentCount; ++p) {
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
    }
    return table;
}

// The exact levels of a fit go through Kernels().floorParts and levelError: cells are
// multiples of 1 / shrink^2 and c is an integer, so (c * d) / 1000 is either an
// integer, which the double product then hits exactly, or at least 1 / (1000 *
// shrink^2) away from one, far more than the rounding of the products and of the sum
// with an integer brightness. Apply's level for brightness b is therefore exactly
// clamp(b + F[i], 0, 255) with F[i] = floor((c * d[i]) * 0.001).

struct Scored {
    double error = 0;
    int candidate = 0;
    int c = 0;
    int b = 0;
};

struct Scratch {
    std::vector<float> centred;
    std::vector<double> r;
    std::vector<double> contrast;
    std::vector<double> error;
    std::vector<int> F;
    std::vector<std::pair<double, int>> order;
    std::vector<Scored> top;
};

// For contrast c, the brightness with the least exact error. Without clamping the
// error is a parabola in b, least at the integer nearest to the mean of r - F; from
// there b moves while the error falls.
Scored BestBrightness(const float* d, const double* r, int cells, double sumR, int c, std::vector<int>& F)
{
    F.resize(cells);
    const CoderKernels& kernels = Kernels();
    const int sumF = kernels.floorParts(d, cells, c, F.data());
    auto clampB = [](double b) { return static_cast<int>(std::clamp(b, -32768.0, 32767.0)); };
    int b = clampB(RoundToInt(std::clamp((sumR - sumF) / cells, -40000.0, 40000.0)));
    double e = kernels.levelError(F.data(), r, cells, b);
    for (int step : {1, -1}) {
        bool moved = false;
        for (;;) {
            const int nb = clampB(static_cast<double>(b) + step);
            if (nb == b)
                break;
            const double ne = kernels.levelError(F.data(), r, cells, nb);
            if (ne >= e)
                break;
            b = nb;
            e = ne;
            moved = true;
        }
        if (moved)
            break;
    }
    return {e, 0, c, b};
}

// Appends to `out` the `keep` best fits of child block k against the candidate table,
// aiming at `aim`: contrast from the least-squares fit on the cells, rounded to
// nearest and limited to maxContrast; brightness by BestBrightness; ranked by the exact
// error, ties kept in candidate order. Only the `exact` candidates with the least
// continuous error are scored exactly (all of them when exact >= the candidate count).
void FitBlock(const Layout& L, const CandidateTable& table, const std::vector<double>& aim, int k, double maxContrast,
              int exact, int keep, Scratch& scratch, std::vector<Fit>& out)
{
    const Geometry& g = L.g;
    const int N = g.cells;
    const int J = g.candidates;
    scratch.contrast.resize(J);
    scratch.error.resize(J);
    scratch.r.resize(N);
    scratch.centred.resize(N);
    const std::size_t origin = L.BlockOrigin(k);
    double sR = 0;
    for (int i = 0; i < N; ++i) {
        scratch.r[i] = aim[origin + L.pixelOffset[i]];
        sR += scratch.r[i];
    }
    for (int i = 0; i < N; ++i)
        scratch.centred[i] = static_cast<float>(scratch.r[i] - sR / N);
    // Each candidate's least-squares contrast on the cells, limited, and its continuous
    // error less the aim's own spread: s^2 spread - 2 s cov, with cov the cross sum of
    // its cells and the centred aim.
    ScoreJob score;
    score.byPixel = table.byPixel.data();
    score.stride = J;
    score.aim = scratch.centred.data();
    score.cells = N;
    score.count = J;
    score.spread = table.spread.data();
    score.inverseSpread = table.inverseSpread.data();
    score.limit = maxContrast > 0 ? std::min(maxContrast, kContrastCap / 1000.0) : kContrastCap / 1000.0;
    score.contrast = scratch.contrast.data();
    score.error = scratch.error.data();
    Kernels().score(score);

    scratch.order.clear();
    if (exact < J) {
        // The `exact` least errors, ties to the earlier candidate, kept in a max-heap.
        auto& heap = scratch.order;
        for (int j = 0; j < J; ++j) {
            const std::pair<double, int> entry(scratch.error[j], j);
            if (static_cast<int>(heap.size()) < exact) {
                heap.push_back(entry);
                std::push_heap(heap.begin(), heap.end());
            } else if (entry < heap.front()) {
                std::pop_heap(heap.begin(), heap.end());
                heap.back() = entry;
                std::push_heap(heap.begin(), heap.end());
            }
        }
        std::sort(heap.begin(), heap.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    } else {
        for (int j = 0; j < J; ++j)
            scratch.order.emplace_back(0.0, j);
    }

    scratch.top.clear();
    for (const auto& entry : scratch.order) {
        const int j = entry.second;
        const int c = RoundToInt(scratch.contrast[j] * 1000);
        Scored cand = BestBrightness(&table.byCandidate[static_cast<std::size_t>(j) * N], scratch.r.data(), N, sR, c,
                                     scratch.F);
        cand.candidate = j;
        auto at = std::upper_bound(scratch.top.begin(), scratch.top.end(), cand,
                                   [](const Scored& a, const Scored& b) { return a.error < b.error; });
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

// ---------------------------------------------------------------------------------
// The decoded image of the current fits and the exact effect of changing one of them.

// An image with its cells and an undo log, so that a change can be tried and taken
// back exactly; stamps and lists are working storage of Try.
struct Work {
    Image image;
    std::vector<float> cells;
    std::vector<std::pair<int, std::uint8_t>> pixelLog;
    std::vector<std::pair<int, float>> cellLog;
    std::vector<unsigned> cellStamp;
    unsigned epoch = 0;
    std::vector<int> changedCells, movedCells;
    std::vector<std::pair<int, std::uint8_t>> writes;

    void Restore()
    {
        for (auto it = pixelLog.rbegin(); it != pixelLog.rend(); ++it)
            image[it->first] = it->second;
        for (auto it = cellLog.rbegin(); it != cellLog.rend(); ++it)
            cells[it->first] = it->second;
        Forget();
    }
    void Forget()
    {
        pixelLog.clear();
        cellLog.clear();
    }
};

class Attractor {
public:
    explicit Attractor(const Layout& layout) : L(layout) {}

    void Reset(const std::vector<Fit>& fits, const Image& image)
    {
        m_fits = fits;
        m_users.assign(static_cast<std::size_t>(L.g.parents) * L.g.parents, {});
        for (int k = 0; k < static_cast<int>(fits.size()); ++k)
            m_users[L.g.ParentIndex(fits[k].px, fits[k].py)].push_back(k);
        m_image = image;
        Prepare(m_master);
    }

    const std::vector<Fit>& Fits() const { return m_fits; }
    Work& Master() { return m_master; }

    // A copy of the state of the last Reset, for one thread's trials.
    void Prepare(Work& w) const
    {
        w.image = m_image;
        w.cells = ShrunkCells(L.g, m_image);
        w.cellStamp.assign(w.cells.size(), 0);
        w.epoch = 0;
        w.Forget();
    }

    // Gives block k the fit f in w and follows the change through `steps` decoding
    // iterations: the first rewrites block k, each later one rewrites the pixels that
    // read a cell whose mean the one before changed (every cell lands on exactly one
    // pixel of each block fitted from its parent block), until `budget` pixels have
    // been rewritten. Returns the change of the squared error against the target; the
    // change stays in w until w.Restore() or w.Forget().
    std::int64_t Try(int k, const Fit& f, Work& w, int steps, int budget) const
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
            w.writes.emplace_back(q, static_cast<std::uint8_t>(Level(fit.c, fit.b, w.cells[p + m])));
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

    // Makes f block k's fit for good, once its change stands in the master state.
    void Commit(int k, const Fit& f)
    {
        const Geometry& g = L.g;
        std::vector<int>& from = m_users[g.ParentIndex(m_fits[k].px, m_fits[k].py)];
        from.erase(std::find(from.begin(), from.end(), k));
        std::vector<int>& to = m_users[g.ParentIndex(f.px, f.py)];
        to.insert(std::lower_bound(to.begin(), to.end(), k), k);
        m_fits[k] = f;
        m_master.Forget();
    }

private:
    const Layout& L;
    std::vector<Fit> m_fits;
    std::vector<std::vector<int>> m_users;  // parent block -> blocks fitted from it, ascending
    Image m_image;
    Work m_master;
};

// The adjoint of the decoded image's error at image a: lambda = (a - target) +
// W^T lambda, with W the derivative of one decoding iteration at a (a clamped level
// has none), by `iterations` steps of that recursion. a - alpha lambda is where a
// block should aim to lower the error of the whole decoded image to first order,
// counting what its pixels do to the blocks fitted from the parent block holding it.
void Adjoint(const Layout& L, const std::vector<Fit>& fits, const Image& a, int iterations, std::vector<double>& lambda)
{
    const Geometry& g = L.g;
    const int parentCount = g.parents * g.parents;
    const std::vector<float> cells = ShrunkCells(g, a);
    std::vector<std::vector<int>> users(parentCount);
    for (int k = 0; k < static_cast<int>(fits.size()); ++k)
        users[g.ParentIndex(fits[k].px, fits[k].py)].push_back(k);
    // The terms each cell gathers, in the order it adds them (parent block, then the
    // blocks fitted from it in block order, then their pixels): the pixels whose level
    // is not clamped, each with its weight contrast x 0.001.
    struct Term {
        int cell;
        int pixel;
        double weight;
    };
    std::vector<Term> terms;
    terms.reserve(kPixels);
    for (int p = 0; p < parentCount; ++p) {
        const float* parent = &cells[static_cast<std::size_t>(p) * g.cells];
        for (int k : users[p]) {
            const Fit& f = fits[k];
            const int* source = &L.sources[static_cast<std::size_t>(f.iso) * g.cells];
            const std::size_t origin = L.BlockOrigin(k);
            for (int i = 0; i < g.cells; ++i) {
                const double t = f.b + (f.c * static_cast<double>(parent[source[i]])) * 0.001;
                if (t <= 0 || t >= 255)
                    continue;
                terms.push_back({p * g.cells + source[i], static_cast<int>(origin + L.pixelOffset[i]), f.c * 0.001});
            }
        }
    }
    std::vector<double> base(kPixels);
    std::vector<double> cellGrad(static_cast<std::size_t>(parentCount) * g.cells);
    for (int q = 0; q < kPixels; ++q)
        base[q] = static_cast<double>(a[q]) - L.target[q];
    lambda = base;
    const double area = static_cast<double>(g.shrink) * g.shrink;
    for (int it = 0; it < iterations; ++it) {
        std::fill(cellGrad.begin(), cellGrad.end(), 0.0);
        for (const Term& t : terms)
            cellGrad[t.cell] += t.weight * lambda[t.pixel];
        for (int q = 0; q < kPixels; ++q)
            lambda[q] = base[q] + cellGrad[L.cellOf[q]] / area;
    }
}

// Why the refined search cannot run on this model and target; empty when it can.
std::string Problem(const CIFSM& model, const CDib& target)
{
    if (!target.IsCodingImage())
        return target.CodingImageProblem();
    std::string reason;
    if (!CIFSM::ValidLevels(model.m_nParentLevel, model.m_nChildLevel, &reason))
        return reason;
    if (model.m_nParentLevel > kRefinedMaxParentLevel)
        return "the refined search supports at most " + std::to_string(1 << kRefinedMaxParentLevel) + " x " +
               std::to_string(1 << kRefinedMaxParentLevel) + " parent blocks (parent level " +
               std::to_string(kRefinedMaxParentLevel) + " or less)";
    if (model.GetMappingCount() != model.m_nChildCols * model.m_nChildRows)
        return "the model does not hold one entry per child block";
    for (const auto& m : model.m_mappings)
        if (m->m_nRangeX < 0 || m->m_nRangeX >= model.m_nChildCols || m->m_nRangeY < 0 ||
            m->m_nRangeY >= model.m_nChildRows)
            return "an entry names a child block outside the child grid";
    return {};
}

}  // namespace

SearchResult FindRefinedTransform(CIFSM& model, const CDib& target, const RefinedOptions& options,
                                  const SearchProgress& progress)
{
    SearchResult result;
    result.reason = Problem(model, target);
    if (!result.reason.empty())
        return result;

    Layout L;
    Geometry& g = L.g;
    g.parents = model.m_nParentCols;
    g.n = model.m_nChildBlockW;
    g.shrink = model.m_nShrinkX;
    g.block = model.m_nParentBlockW;
    g.cells = g.n * g.n;
    g.candidates = g.parents * g.parents * kIsometries;
    L.sources = CellSources(g.n);
    L.landing.resize(L.sources.size());
    for (int t = 0; t < kIsometries; ++t)
        for (int i = 0; i < g.cells; ++i)
            L.landing[static_cast<std::size_t>(t) * g.cells + L.sources[static_cast<std::size_t>(t) * g.cells + i]] = i;
    L.pixelOffset.resize(g.cells);
    for (int i = 0; i < g.cells; ++i)
        L.pixelOffset[i] = (i / g.n) * kSide + i % g.n;
    L.cellOf.resize(kPixels);
    L.target.resize(kPixels);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int p = g.ParentIndex(x / g.block, y / g.block);
            const int m = ((y % g.block) / g.shrink) * g.n + (x % g.block) / g.shrink;
            L.cellOf[static_cast<std::size_t>(y) * kSide + x] = p * g.cells + m;
            L.target[static_cast<std::size_t>(y) * kSide + x] = static_cast<std::uint8_t>(target.PixelAt(x, y));
        }
    const int count = model.GetMappingCount();
    L.ranges.resize(count);
    for (int k = 0; k < count; ++k)
        L.ranges[k] = {model.m_mappings[k]->m_nRangeX, model.m_mappings[k]->m_nRangeY};
    const std::vector<double> targetAim(L.target.begin(), L.target.end());

    const int iterations = std::max(options.iterations, 1);
    const int steps = std::max(options.rounds, 0) + 1;
    auto report = [&](int k) {
        if (progress)
            progress(k, steps, static_cast<int>(static_cast<double>(k) / steps * 100));
    };

    const double maxContrast = options.maxContrast;
    // A block's fit against every candidate takes about 0.3 ns a candidate and cell.
    const double fitNs = static_cast<double>(g.candidates) * g.cells * 0.3;
    const int fitTeam = TeamSize(options.threads, fitNs * count, count);

    // The first fit: every candidate scored exactly against the target.
    std::vector<Fit> fits(count);
    {
        const CandidateTable table = BuildCandidates(L, ShrunkCells(g, L.target));
        std::vector<std::unique_ptr<Scratch>> scratch(fitTeam);
        ParallelFor(fitTeam, count, [&](std::int64_t item, int worker) {
            const int k = static_cast<int>(item);
            std::unique_ptr<Scratch>& own = scratch[worker];
            if (!own)
                own = std::make_unique<Scratch>();
            std::vector<Fit> best;
            FitBlock(L, table, targetAim, k, maxContrast, g.candidates, 1, *own, best);
            fits[k] = best[0];
        });
    }
    Judged judged = Judge(L, fits, iterations);
    report(0);

    constexpr int kAims = 1 + static_cast<int>(std::size(kAimSteps));
    Attractor attractor(L);
    // The adjoint and the aims it corrects (the first aim, the target, is targetAim),
    // kept from round to round.
    std::vector<double> lambda;
    std::vector<std::vector<double>> aims(kAims - 1, std::vector<double>(kPixels));
    struct Trials {
        Scratch scratch;
        Work w;
        bool prepared = false;
        std::vector<Fit> list;
    };
    for (int round = 1; round < steps; ++round) {
        // Proposals: refits against the decoded image's cells, aiming at the target
        // and at the decoded image corrected by the adjoint.
        const Image& decoded = judged.image;
        attractor.Reset(fits, decoded);
        const CandidateTable table = BuildCandidates(L, ShrunkCells(g, decoded));

        // Each block's best proposal by the exact effect of changing that block alone.
        // First the adjoint and the corrected aims, while the other threads fit every
        // block against the target; then the fits against those aims and the trials.
        std::vector<std::int64_t> gain(count, 0);
        std::vector<Fit> chosen(fits);
        std::vector<Fit> toTarget(count);
        std::vector<std::unique_ptr<Trials>> trials(fitTeam);
        auto own = [&](int worker) -> Trials& {
            std::unique_ptr<Trials>& t = trials[worker];
            if (!t)
                t = std::make_unique<Trials>();
            return *t;
        };
        ParallelFor(fitTeam, count + 1, [&](std::int64_t item, int worker) {
            if (item == 0) {
                Adjoint(L, fits, decoded, iterations, lambda);
                for (int a = 0; a < kAims - 1; ++a)
                    for (int q = 0; q < kPixels; ++q)
                        aims[a][q] = decoded[q] - kAimSteps[a] * lambda[q];
                return;
            }
            const int k = static_cast<int>(item) - 1;
            Trials& t = own(worker);
            t.list.clear();
            FitBlock(L, table, targetAim, k, maxContrast, kExactPerPass, 1, t.scratch, t.list);
            toTarget[k] = t.list[0];
        });
        ParallelFor(fitTeam, count, [&](std::int64_t item, int worker) {
            const int k = static_cast<int>(item);
            Trials& t = own(worker);
            if (!t.prepared) {
                attractor.Prepare(t.w);
                t.prepared = true;
            }
            gain[k] = 0;
            chosen[k] = fits[k];
            std::vector<Fit>& list = t.list;
            list.assign(1, toTarget[k]);
            for (const std::vector<double>& aim : aims)
                FitBlock(L, table, aim, k, maxContrast, kExactPerPass, 1, t.scratch, list);
            for (std::size_t e = 0; e < list.size(); ++e) {
                const Fit& f = list[e];
                if (f == fits[k] || std::find(list.begin(), list.begin() + e, f) != list.begin() + e)
                    continue;
                const std::int64_t d = attractor.Try(k, f, t.w, kTrialSteps, kTrialBudget);
                t.w.Restore();
                if (d < gain[k]) {
                    gain[k] = d;
                    chosen[k] = f;
                }
            }
        });

        // Committed one at a time, largest gain first, each tried again on the state
        // the commits before it left.
        std::vector<int> order;
        for (int k = 0; k < count; ++k)
            if (gain[k] < 0)
                order.push_back(k);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return gain[a] != gain[b] ? gain[a] < gain[b] : a < b; });
        for (int k : order) {
            if (attractor.Try(k, chosen[k], attractor.Master(), kTrialSteps, kTrialBudget) < 0)
                attractor.Commit(k, chosen[k]);
            else
                attractor.Master().Restore();
        }

        // The round stands only if the transform decodes better.
        Judged next = Judge(L, attractor.Fits(), iterations);
        if (order.empty() || next.Score() >= judged.Score()) {
            report(steps - 1);
            break;
        }
        fits = attractor.Fits();
        judged = std::move(next);
        report(round);
    }

    for (int k = 0; k < count; ++k) {
        CMapping& m = *model.m_mappings[k];
        CGLMap& gl = *model.m_glMaps[k];
        m.m_nDomainX = static_cast<std::int16_t>(fits[k].px);
        m.m_nDomainY = static_cast<std::int16_t>(fits[k].py);
        m.m_nOrientation = static_cast<std::int8_t>(kRefinedCodes[fits[k].iso]);
        gl.m_nContrast = fits[k].c;
        gl.m_nBrightness = static_cast<std::int16_t>(fits[k].b);
    }
    result.ok = true;
    result.totalError = static_cast<float>(static_cast<double>(judged.error) / g.cells);
    return result;
}
