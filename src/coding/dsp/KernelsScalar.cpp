// The portable kernels: plain loops in the same order of operations as the vector
// versions, and the reference they are tested against.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "coding/dsp/Arithmetic.h"
#include "coding/dsp/BlockSumParts.h"
#include "coding/dsp/BrightnessWalk.h"
#include "coding/dsp/PixelRules.h"

namespace {

void CrossScalar(const CrossJob& job)
{
    float* sums = job.means;  // the running sums, scaled at the end
    std::fill(sums, sums + job.codes * job.count, 0.0f);
    // Cell by cell (u outer, v inner), so that every candidate adds its products in the
    // cell order.
    const int cellCount = job.side * job.side;
    for (int i = 0; i < cellCount; ++i) {
        const int u = i / job.side;
        const int v = i % job.side;
        for (int c = 0; c < job.codes; ++c) {
            const float r = job.child[c][u * job.childStep[c] + v];
            float* sum = sums + c * job.count;
            // The parent blocks a stretch at a time, up to the end of a layout block.
            for (int j = 0; j < job.count;) {
                const float* cells = CellsOfParent(job.cells, job.block, job.side, job.first + j) + i * job.block;
                const int stretch = std::min(job.count - j, job.block - (job.first + j) % job.block);
                for (int l = 0; l < stretch; ++l, ++j) {
                    if (!job.wide) {
                        // A pixel times a cell sum of at most 256 pixels stays below
                        // 2^24: the single-precision product is exact, and the
                        // single-precision sum rounds as the double sum rounded to
                        // single precision does.
                        sum[j] = sum[j] + r * cells[l];
                    } else {
                        sum[j] = static_cast<float>(static_cast<double>(sum[j]) + static_cast<double>(r) * cells[l]);
                    }
                }
            }
        }
    }
    // Dividing by the parent block's width and height, powers of two, is exact.
    for (int k = 0; k < job.codes * job.count; ++k)
        sums[k] = sums[k] * job.scale;
    if (job.meansByParent)
        for (int c = 0; c < job.codes; ++c)
            for (int j = 0; j < job.count; ++j)
                job.meansByParent[j * job.codes + c] = sums[c * job.count + j];
}

// The errors of parent blocks j .. j + 3 under every code, parent by parent.
void GroupErrorsScalar(const FitsJob& job, int j, float* out)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (int l = 0; l < 4; ++l) {
        const float Pm = static_cast<float>(job.pm[j + l]);
        const float Pr = static_cast<float>(job.pr[j + l]);
        const float Q = static_cast<float>(job.q[j + l]);
        const float V = static_cast<float>(job.v[j + l]);
        for (int c = 0; c < job.codes; ++c) {
            const float E = CandidateError(job.means[c * job.stride + j + l], job.cm, job.cr, Pm, Pr, Q, V);
            out[l * job.codes + c] = (V != 0 && !std::isnan(E)) ? E : inf;
        }
    }
}

void FitsScalar(const FitsJob& job, float* out)
{
    for (int j = 0; j < job.count; j += 4)
        GroupErrorsScalar(job, j, out + j * job.codes);
}

void BoundsScalar(const FitsJob& job, float* out)
{
    // In double precision: |s| <= sigma = |sn| r, and 2|s| X <= 2 sigma Cm Pm + 2 G with
    // G = sn^2 r, so T <= alpha + 4 Pm (o0 + Cm) sigmaMax + G (2 + r (Q + 3 Pm^2)).
    const float inf = std::numeric_limits<float>::infinity();
    const double base = BoundBase(job.cm, job.cr);
    const double cm = job.cm;
    const double m = kBoundMargin;
    const int K = job.codes;
    for (int j = 0; j < job.count; ++j) {
        const double v = job.v[j];
        if (!(v >= kBoundSmallestV)) {
            out[j] = v == 0 ? inf : -inf;
            continue;
        }
        const double pm = job.pm[j];
        const double pr = job.pr[j];
        const double r = job.inverseVUp[j];
        const double b = cm * pm;
        const double a = cm * pr * pr;
        const double o0 = std::fabs(a - b * pm) * r;
        const double alpha = o0 * (o0 + 2 * cm);
        const double beta = 4 * pm * (o0 + cm);
        double snMax = 0;
        for (int c = 0; c < K; ++c)
            snMax = std::max(snMax, std::fabs(job.means[c * job.stride + j] - b));
        const double top = base - m * (alpha + beta * (snMax * r));
        const double k = r * (1 + 3 * m + m * r * job.squareSum[j]);
        double lowest = inf;
        for (int c = 0; c < K; ++c) {
            const double sn = job.means[c * job.stride + j] - b;
            lowest = std::min(lowest, top - k * (sn * sn));
        }
        out[j] = static_cast<float>(lowest);
    }
}

int FirstBelowScalar(const float* values, int begin, int end, float bound)
{
    for (int i = begin; i < end; ++i)
        if (values[i] < bound)
            return i;
    return end;
}

int ScanScalar(const FitsJob& job, const float* lower, int begin, int end, float& best, int* acceptedIndex,
         float* acceptedError)
{
    const int K = job.codes;
    const int parentEnd = (end + K - 1) / K;
    float errors[4 * 4];
    int accepted = 0;
    int p = lower ? FirstBelowScalar(lower, begin / K, parentEnd, best) : begin / K;
    while (p < parentEnd) {
        const int group = p / 4 * 4;
        GroupErrorsScalar(job, group, errors);
        const int groupEnd = std::min(end, (group + 4) * K);
        for (int i = std::max(begin, p * K); i < groupEnd; ++i) {
            const float E = errors[i - group * K];
            if (E < best) {
                best = E;
                acceptedIndex[accepted] = i;
                acceptedError[accepted] = E;
                ++accepted;
            }
        }
        p = lower ? FirstBelowScalar(lower, group + 4, parentEnd, best) : group + 4;
    }
    return accepted;
}

// One scan after the other: the reference for the scans side by side.
void ScanPairScalar(ScanJob* jobs)
{
    for (int i = 0; i < 2; ++i) {
        ScanJob& j = jobs[i];
        j.accepted = ScanScalar(*j.fits, j.lower, j.begin, j.end, j.best, j.acceptedIndex, j.acceptedError);
    }
}

void SquareChainSumsScalar(const std::uint8_t* columns, int side, int blocks, float* sums)
{
    // A column of blocks at a time, so that their independent sums can overlap.
    std::vector<float> acc(static_cast<std::size_t>(blocks));
    for (int x = 0; x < blocks; ++x) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int i = 0; i < side; ++i) {
            const std::uint8_t* column = columns + (x * side + i) * 256;
            for (int j = 0; j < side; ++j)
                for (int y = 0; y < blocks; ++y) {
                    const float v = column[y * side + j];
                    acc[y] = acc[y] + v * v;  // v x v is at most 65025: exact
                }
        }
        for (int y = 0; y < blocks; ++y)
            sums[x * blocks + y] = acc[y];
    }
}

void ApplyMapScalar(const float* values, int count, std::int32_t contrast, std::int16_t brightness,
                    std::uint8_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = GrayLevel(contrast, brightness, values[i]);
}

// Writes a child block from its gray-mapped cells (rows v of n values, cell u of row v
// at mapped[v * n + u]) where OrientCell puts cell (u, v).
void PlaceBlock(const std::uint8_t* mapped, int n, int o, std::uint8_t* out, std::ptrdiff_t stride)
{
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const CellPlace at = OrientCell(o, u, v, n);
            out[at.row * stride + at.column] = mapped[v * n + u];
        }
}

void MapBlockScalar(const BlockMapJob& job)
{
    // Blocks of up to 32 x 32 pixels on the stack, larger ones on the heap.
    alignas(32) std::uint8_t small[32 * 32];
    std::vector<std::uint8_t> large;
    if (job.n > 32)
        large.resize(static_cast<std::size_t>(job.n) * job.n);
    std::uint8_t* mapped = job.n > 32 ? large.data() : small;
    const int n = job.n;
    for (int v = 0; v < n; ++v)
        ApplyMapScalar(job.table + static_cast<std::size_t>(job.domainY * n + v) * job.tableCols + job.domainX * n, n,
                 job.contrast, job.brightness, mapped + v * n);
    PlaceBlock(mapped, n, job.orientation, job.out, job.stride);
}

void ScoreScalar(const ScoreJob& job)
{
    for (int j = 0; j < job.count; ++j) {
        float cov = 0;
        for (int i = 0; i < job.cells; ++i)
            cov += job.byPixel[i * job.stride + j] * job.aim[i];
        double s = cov * job.inverseSpread[j];
        s = s < -job.limit ? -job.limit : s;
        s = s > job.limit ? job.limit : s;
        job.contrast[j] = s;
        job.error[j] = s * (s * job.spread[j] - 2 * static_cast<double>(cov));
    }
}

int FloorPartsScalar(const float* d, int cells, int c, int* F)
{
    const double cd = c;
    int sum = 0;
    for (int i = 0; i < cells; ++i) {
        F[i] = static_cast<int>(std::floor((cd * static_cast<double>(d[i])) * 0.001));
        sum += F[i];
    }
    return sum;
}

double LevelErrorScalar(const int* F, const double* r, int cells, int b)
{
    double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < cells; ++i) {
        const double e = std::clamp(b + F[i], 0, 255) - r[i];
        part[i % 8] += e * e;
    }
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

void LevelErrorsAroundScalar(const int* F, const double* r, int cells, int b, double* out)
{
    for (int d = -1; d <= 1; ++d)
        out[d + 1] = LevelErrorScalar(F, r, cells, b + d);
}

void ScoreAimsScalar(const ScoreJob* jobs, int aims)
{
    for (int a = 0; a < aims; ++a)
        ScoreScalar(jobs[a]);
}

// ---------------------------------------------------------------------------------
// The refined search's choice of the candidates scored exactly

// An integer in the order of the error (not a number nowhere), the same for 0 and -0.
inline std::int64_t OrderKey(double error)
{
    const std::int64_t bits = std::bit_cast<std::int64_t>(error + 0.0);
    return bits >= 0 ? bits : bits ^ std::numeric_limits<std::int64_t>::max();
}

// The value of rank k (from 0) among the n values of v; v and w (room for n values
// each) are overwritten. Each pass deals the values into those below and above a
// pivot without a branch on each.
std::int64_t RankedScalar(std::int64_t* v, std::int64_t* w, int n, int k)
{
    while (n > 16) {
        const std::int64_t a = v[0];
        const std::int64_t b = v[n / 2];
        const std::int64_t c = v[n - 1];
        const std::int64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // One pass for each side: one comparison a value compiles without a branch.
        int below = 0;
        for (int e = 0; e < n; ++e) {
            w[below] = v[e];
            below += v[e] < pivot ? 1 : 0;
        }
        int above = n;
        for (int e = 0; e < n; ++e) {
            w[above - 1] = v[e];
            above -= v[e] > pivot ? 1 : 0;
        }
        // w[0, below) below the pivot, w[above, n) above it, the rest equal to it.
        if (k < below) {
            n = below;
        } else if (k < above) {
            return pivot;
        } else {
            k -= above;
            w += above;
            n -= above;
        }
        std::swap(v, w);
    }
    std::nth_element(v, v + k, v + n);
    return v[k];
}

void LeastErrorsScalar(const double* error, int count, int keep, int* out)
{
    // Working storage of each thread, kept from call to call.
    thread_local std::vector<double> minima;
    thread_local std::vector<std::int64_t> keys, work, spare;
    thread_local std::vector<int> index;
    // Dealt into `keep` groups (j mod keep), the largest of the groups' least errors
    // is at least the keep-th least error: an error above it is beaten by `keep` others.
    // The groups' minima are formed a row of `keep` errors at a time, so that the
    // groups' comparisons do not wait on one another.
    minima.assign(error, error + keep);
    for (int row = keep; row < count; row += keep) {
        const int width = std::min(keep, count - row);
        const double* e = error + row;
        for (int g = 0; g < width; ++g)
            minima[g] = e[g] < minima[g] ? e[g] : minima[g];
    }
    const double bound = *std::max_element(minima.begin(), minima.end());
    // The errors not above it, in index order, without a branch on each.
    if (keys.size() < static_cast<std::size_t>(count)) {
        keys.resize(static_cast<std::size_t>(count));
        work.resize(static_cast<std::size_t>(count));
        spare.resize(static_cast<std::size_t>(count));
        index.resize(static_cast<std::size_t>(count));
    }
    int n = 0;
    for (int j = 0; j < count; ++j) {
        index[n] = j;
        n += error[j] <= bound ? 1 : 0;
    }
    for (int e = 0; e < n; ++e)
        keys[e] = OrderKey(error[index[e]]);
    // The keep least of those by (error, index), still in index order: every error
    // below the keep-th least and the first of those equal to it.
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    int equal = keep;
    if (n > keep) {
        std::copy(keys.begin(), keys.begin() + n, work.begin());
        last = RankedScalar(work.data(), spare.data(), n, keep - 1);
        for (int e = 0; e < n; ++e)
            equal -= keys[e] < last ? 1 : 0;
    }
    int taken = 0;
    for (int e = 0; e < n && taken < keep; ++e) {
        const int tie = keys[e] == last ? 1 : 0;
        out[taken] = index[e];
        taken += (keys[e] < last ? 1 : 0) | (tie & (equal > 0 ? 1 : 0));
        equal -= tie;
    }
}

void BestBrightnessScalar(const BrightnessJob& job)
{
    for (int k = 0; k < job.count; ++k) {
        int* F = job.F + static_cast<long>(k) * job.cells;
        const int start = StartingBrightness(job.sumR, FloorPartsScalar(job.d[k], job.cells, job.c[k], F), job.cells);
        double around[3];
        LevelErrorsAroundScalar(F, job.r, job.cells, start, around);
        job.error[k] = WalkBrightness(
            start, around, [&](int nb) { return LevelErrorScalar(F, job.r, job.cells, nb); }, &job.b[k]);
    }
}

void BytesToFloatsScalar(const std::uint8_t* from, int stride, int rows, int count, float* to)
{
    for (int r = 0; r < rows; ++r, from += stride, to += count)
        for (int i = 0; i < count; ++i)
            to[i] = from[i];
}

// By 16 x 16 tiles, whose rows and columns stay in the cache.
void TransposeScalar(const std::uint8_t* from, std::uint8_t* to)
{
    for (int y0 = 0; y0 < 256; y0 += 16)
        for (int x0 = 0; x0 < 256; x0 += 16)
            for (int r = y0; r < y0 + 16; ++r)
                for (int c = x0; c < x0 + 16; ++c)
                    to[c * 256 + r] = from[r * 256 + c];
}

// Column sums over each block row (a column of a block row sums at most 256 pixels:
// below 2^16), then across each block's columns. The squares are summed by pairs of
// adjacent columns (2i and 2i + 1 at i), which a block of two or more columns always
// holds whole; a pair's sum stays below 2^26.
void BlockSumsScalar(const std::uint8_t* pixels, int side, std::uint32_t* sums, std::uint32_t* squares)
{
    if (side == 1) {
        SinglePixelSums(pixels, sums, squares);
        return;
    }
    const int blocks = 256 / side;
    std::uint16_t column[256];
    std::uint32_t pairs[128];
    for (int by = 0; by < blocks; ++by) {
        const std::uint8_t* top = pixels + by * side * 256;
        std::fill(std::begin(column), std::end(column), std::uint16_t{0});
        std::fill(std::begin(pairs), std::end(pairs), 0u);
        for (int y = 0; y < side; ++y) {
            const std::uint8_t* row = top + y * 256;
            for (int x = 0; x < 256; ++x) {
                const std::uint32_t v = row[x];
                column[x] = static_cast<std::uint16_t>(column[x] + v);
                pairs[x / 2] += v * v;
            }
        }
        SumAcrossBlocks(column, pairs, side, by, sums, squares);
    }
}

constexpr CoderKernels kScalar{KernelSet::Scalar,
                               CrossScalar,
                               FitsScalar,
                               BoundsScalar,
                               ScanScalar,
                               ScanPairScalar,
                               SquareChainSumsScalar,
                               ApplyMapScalar,
                               MapBlockScalar,
                               ScoreScalar,
                               FloorPartsScalar,
                               LevelErrorScalar,
                               LevelErrorsAroundScalar,
                               ScoreAimsScalar,
                               LeastErrorsScalar,
                               BestBrightnessScalar,
                               BytesToFloatsScalar,
                               TransposeScalar,
                               BlockSumsScalar};

}  // namespace

const CoderKernels& ScalarKernels()
{
    return kScalar;
}
