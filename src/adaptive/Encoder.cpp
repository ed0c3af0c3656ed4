// Rate-distortion decisions: each node is priced as a leaf (its best quantised fit,
// or its mean alone) and as four children, bottom up, by distortion + lambda x bits,
// the bits priced from the counts of the previous coding of the same image.
#include "adaptive/Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "adaptive/Bisection.h"
#include "adaptive/Reconstruct.h"
#include "measure/Measure.h"
#include "platform/Failure.h"
#include "platform/Limits.h"
#include "platform/ThreadPool.h"

namespace adaptive {

double StartQuality(double bpp)
{
    // The photographs fit 0.25 bpp at qualities of 7 to 31, and each doubling of the
    // budget takes some 13 points more.
    return 28 + 13 * std::log2(bpp / 0.25);
}

Setting SettingAt(double quality, bool fine)
{
    Setting s;
    quality = std::clamp(quality, kLowestQuality, 100.0);
    s.lambda = 0.25 * std::exp2((100.0 - quality) / 7.5);
    s.meanStep = std::clamp(static_cast<int>(std::lround(std::sqrt(s.lambda) / 2)), 1, 8);
    // Below quality 0 (budgets alone) the step grows on from 8 as the multiplier's root.
    if (quality < 0)
        s.meanStep = std::min(32, static_cast<int>(std::lround(8 * std::exp2(-quality / 15))));
    s.minLog2 = fine ? 1 : 2;
    // At the smallest multipliers a finer scale quantiser (the same largest |scale|,
    // 1.25) takes off some of the fits' error too.
    const int finer = quality >= kFinestScaleQuality ? 2 : quality >= kFinerScaleQuality ? 1 : 0;
    s.scaleLog2 = 2 + finer;
    s.scaleMax = 5 << finer;
    return s;
}

Setting SettingOf(double quality)
{
    // Near the top nearly every block is 4 x 4 and all the error is what their fits
    // leave: from kFineQuality the blocks go down to 2 x 2, at a multiplier that starts
    // again from a middle quality's (at the same multiplier 2 x 2 blocks take far more
    // bits).
    quality = std::clamp(quality, 0.0, 100.0);
    if (quality >= kFineQuality)
        return SettingAt(2 * quality - 100, true);
    return SettingAt(quality, false);
}

// The parameters that do not depend on quality. Code copies them and sets the mean step, and the
// deblocking strength and filter taps when it is asked to choose them.
Parameters BaseParameters(int width, int height)
{
    Parameters p;
    p.width = width;
    p.height = height;
    p.topLog2 = 5;
    p.minLog2 = 2;
    p.scaleLog2 = 2;
    p.scaleMax = 5;
    p.isometries = 8;
    p.iterations = 16;
    // The domain step shrinks with the block side: its logarithm is 5 at level 0, 4 at level 1 and
    // so on down.
    for (int l = 0; l < p.Levels(); ++l)
        p.domainStepLog2[l] = p.topLog2 - l;
    return p;
}

namespace {

// The parameters with 2 x 2 smallest blocks: one level more, its domain lattice step 2.
Parameters FineParameters(const Parameters& base)
{
    Parameters p = base;
    p.minLog2 = 1;
    p.domainStepLog2[p.Levels() - 1] = 1;
    return p;
}

}  // namespace

Encoder::Encoder(const picture::GrayImage& image, int threads) : m_image(image), m_threads(threads)
{
    m_base = BaseParameters(image.width, image.height);
    m_coarse.geometry = Geometry::Of(m_base);
    m_source = MakeSource(image.pixels.data(), image.width, image.height, m_coarse.geometry);
    m_coarse.nodes = SearchNodes(m_source, m_coarse.geometry, m_base.isometries, NodeSearchOptions());
}

SearchOptions Encoder::NodeSearchOptions() const
{
    SearchOptions options;
    options.threads = m_threads;
    options.largestScale = static_cast<double>(m_base.scaleMax) / (1 << m_base.scaleLog2);
    return options;
}

const Encoder::Searched& Encoder::SearchedFor(int minLog2, bool nearFine) const
{
    if (minLog2 == m_base.minLog2)
        return m_coarse;
    auto search = [&](Searched& fine, int window) {
        // The larger blocks are those of the 4 x 4 search: only the 2 x 2 level is new.
        fine.geometry = Geometry::Of(FineParameters(m_base));
        SearchOptions options = NodeSearchOptions();
        options.firstLevel = m_coarse.geometry.levels;
        options.window = window;
        fine.nodes = SearchNodes(m_source, fine.geometry, m_base.isometries, options);
        for (std::size_t l = 0; l < m_coarse.nodes.size(); ++l) {
            fine.nodes.levels[l] = m_coarse.nodes.levels[l];
            fine.nodes.spreads[l] = m_coarse.nodes.spreads[l];
        }
    };
    if (nearFine) {
        std::call_once(m_nearOnce, [&] { search(m_near, kBudgetFineWindow); });
        return m_near;
    }
    std::call_once(m_fineOnce, [&] { search(m_fine, SearchOptions{}.window); });
    return m_fine;
}

void Encoder::DropNearSearch()
{
    m_near.nodes = Nodes();
}

namespace {

struct Decider {
    const Geometry& g;
    const Parameters& p;
    const BitCosts& costs;
    const Maps& maps;
    const Nodes& nodes;
    double lambda;
    // The bits of the parts that do not depend on the leaf's neighbours, priced once per
    // decision: the scale index by level (|k| <= 2S <= 128), the isometry.
    std::vector<double> scaleBits;  // level * kScaleSpan + k + scaleMax
    double isoBits[8] = {};
    static constexpr int kScaleSpan = 4 * 64 + 1;

    void PriceFixedParts()
    {
        scaleBits.assign(static_cast<std::size_t>(g.levels) * kScaleSpan, 0.0);
        for (int level = 0; level < g.levels; ++level)
            for (int k = -p.scaleMax; k <= p.scaleMax; ++k) {
                BitPricer pricer(costs);
                int scale = k;
                if (k != 0)
                    LeafScale(pricer, p, level, scale);
                scaleBits[static_cast<std::size_t>(level) * kScaleSpan + k + p.scaleMax] = pricer.bits;
            }
        for (int t = 0; t < p.isometries; ++t) {
            BitPricer pricer(costs);
            int iso = t;
            LeafIso(pricer, p, iso);
            isoBits[t] = pricer.bits;
        }
    }

    // The domain's bits by level and offset from the centred lattice position, priced on
    // first use by each worker (offsets beyond kDomainReach each time).
    static constexpr int kDomainReach = 32;
    static constexpr int kDomainSpan = 2 * kDomainReach + 1;
    struct Memo {
        std::vector<double> domainBits;  // (level * span + oy) * span + ox; < 0: not yet priced
    };
    double DomainBits(const Leaf& leaf, Memo& memo) const
    {
        Leaf priced = leaf;
        const int side = g.Side(leaf.level);
        const int step = g.step[leaf.level];
        const int ox = leaf.dx - Geometry::Centre(leaf.x, side, step, g.domainsX[leaf.level]) + kDomainReach;
        const int oy = leaf.dy - Geometry::Centre(leaf.y, side, step, g.domainsY[leaf.level]) + kDomainReach;
        double* slot = nullptr;
        if (ox >= 0 && ox < kDomainSpan && oy >= 0 && oy < kDomainSpan) {
            if (memo.domainBits.empty())
                memo.domainBits.assign(static_cast<std::size_t>(g.levels) * kDomainSpan * kDomainSpan, -1.0);
            slot = &memo.domainBits[(static_cast<std::size_t>(leaf.level) * kDomainSpan + oy) * kDomainSpan + ox];
            if (*slot >= 0)
                return *slot;
        }
        BitPricer domain(costs);
        LeafDomain(domain, g, priced);
        if (slot)
            *slot = domain.bits;
        return domain.bits;
    }

    // The cost of a leaf is priced part by part (Syntax.h): the head (zero flag and mean)
    // once per mean, the scale once per index, the isometry once per isometry and the
    // domain once per candidate; the mean that is best for a leaf with a scale is the
    // same whatever its domain block.
    double BestLeaf(int level, int x, int y, Leaf& best, Memo& memo) const
    {
        const int n = g.Side(level);
        const Node& node = nodes[level][static_cast<std::size_t>(y / n) * (g.width / n) + x / n];
        const double area = static_cast<double>(n) * n;
        const int q = p.meanStep;
        const int low = std::clamp(static_cast<int>(std::floor(node.mean / q)), 0, MaxMeanIndex(q));
        const int high = std::min(low + 1, MaxMeanIndex(q));
        Leaf leaf;
        leaf.x = x;
        leaf.y = y;
        leaf.level = level;
        // Mean error plus the head's bits, with and without a scale.
        auto meanCost = [&](int mean, int scale) {
            Leaf head = leaf;
            head.mean = mean;
            head.scale = scale;
            BitPricer pricer(costs);
            int zero = 0;
            LeafHead(pricer, maps, g, p, head, zero);
            const double offset = node.mean - std::min(mean * q, 255);
            return area * offset * offset + lambda * pricer.bits;
        };
        double bestCost = INFINITY;
        leaf.scale = 0;
        for (int mean = low; mean <= high; ++mean) {
            const double cost = node.energy + meanCost(mean, 0);
            if (cost < bestCost) {
                bestCost = cost;
                leaf.mean = mean;
                best = leaf;
            }
        }
        const int candidates = node.count + node.nearCount;
        if (candidates == 0)
            return bestCost;
        double mappedMean = INFINITY;
        for (int mean = low; mean <= high; ++mean) {
            const double cost = meanCost(mean, 1);
            if (cost < mappedMean) {
                mappedMean = cost;
                leaf.mean = mean;
            }
        }
        const double* levelScaleBits = &scaleBits[static_cast<std::size_t>(level) * kScaleSpan];
        const double S = 1 << p.scaleLog2;
        for (int c = 0; c < candidates; ++c) {
            const Candidate& cand = c < node.count ? node.candidates[c] : node.nearCandidates[c - node.count];
            leaf.iso = cand.Iso();
            leaf.dx = cand.Dx();
            leaf.dy = cand.Dy();
            const double fixed = mappedMean + lambda * (isoBits[leaf.iso] + DomainBits(leaf, memo));
            const float spread = nodes.Spread(level, cand);
            const int k0 = static_cast<int>(std::floor(cand.cross / spread * S));
            for (int k = k0; k <= k0 + 1; ++k) {
                if (k == 0 || k < -p.scaleMax || k > p.scaleMax)
                    continue;
                const double s = k / S;
                const double cost =
                    node.energy - 2 * s * cand.cross + s * s * spread + fixed + lambda * levelScaleBits[k + p.scaleMax];
                if (cost < bestCost) {
                    bestCost = cost;
                    leaf.scale = k;
                    best = leaf;
                }
            }
        }
        return bestCost;
    }

    double BestTree(int level, int x, int y, std::vector<Leaf>& out, Memo& memo) const
    {
        Leaf leaf;
        double whole = BestLeaf(level, x, y, leaf, memo);
        if (level + 1 >= g.levels) {
            out.push_back(leaf);
            return whole;
        }
        BitPricer keep(costs);
        SplitFlag(keep, maps, level, x, y, g.minLog2, 0);
        whole += lambda * keep.bits;
        BitPricer split(costs);
        SplitFlag(split, maps, level, x, y, g.minLog2, 1);
        double parts = lambda * split.bits;
        const std::size_t mark = out.size();
        const int half = g.Side(level + 1);
        for (int i = 0; i < 4 && parts < whole; ++i)
            parts += BestTree(level + 1, x + (i & 1) * half, y + (i >> 1) * half, out, memo);
        if (parts < whole)
            return parts;
        out.resize(mark);
        out.push_back(leaf);
        return whole;
    }
};

}  // namespace

std::vector<Leaf> Encoder::Decide(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                                  const Maps& maps) const
{
    const Geometry& g = searched.geometry;
    Decider decider{g, p, costs, maps, searched.nodes, lambda, {}, {}};
    decider.PriceFixedParts();
    const int top = g.Side(0);
    const int topsX = g.width / top;
    const std::int64_t tops = static_cast<std::int64_t>(topsX) * (g.height / top);
    std::vector<std::vector<Leaf>> parts(static_cast<std::size_t>(tops));
    const int team = TeamSize(m_threads, static_cast<double>(g.width) * g.height * 40.0, tops);
    std::vector<Decider::Memo> memos(static_cast<std::size_t>(team));
    ParallelFor(team, tops, [&](std::int64_t item, int worker) {
        std::vector<Leaf>& part = parts[static_cast<std::size_t>(item)];
        part.clear();
        decider.BestTree(0, static_cast<int>(item % topsX) * top, static_cast<int>(item / topsX) * top, part,
                         memos[static_cast<std::size_t>(worker)]);
    });
    std::vector<Leaf> leaves;
    for (const auto& part : parts)
        leaves.insert(leaves.end(), part.begin(), part.end());
    return leaves;
}

namespace {

// The search's best candidates a leaf chooses among again once the residuals are in
// (all of them, 12, took 3 % more time for no more gain).
constexpr int kRefitAgain = 3;

}  // namespace

void Encoder::Refit(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                    const Maps& maps, std::vector<Leaf>& leaves, const Coefficients* coefficients) const
{
    const Geometry& g = searched.geometry;
    const Nodes& nodes = searched.nodes;
    std::vector<std::int16_t> decoded;
    Reconstruct(g, p, leaves, 1, decoded, m_threads, coefficients);
    const int width = g.width;
    const double S = 1 << p.scaleLog2;
    // Scored against the decoded image: the cost of a domain block and isometry with
    // the best of the scale indices next to its least-squares scale (`best` and
    // `chosen` updated when lower).
    auto score = [&](const Leaf& leaf, int iso, int dx, int dy, double& best, Leaf& chosen,
                     std::vector<double>& cells) {
        const int n = g.Side(leaf.level);
        const int ox = dx * g.step[leaf.level] / 2;
        const int oy = dy * g.step[leaf.level] / 2;
        cells.resize(static_cast<std::size_t>(n) * n);
        double dsum = 0;
        double rsum = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int u, v;
                IsometrySource(iso, n, x, y, u, v);
                const long at = static_cast<long>(2 * (oy + v)) * width + 2 * (ox + u);
                const double d = (decoded[at] + decoded[at + 1] + decoded[at + width] + decoded[at + width + 1]) /
                                 (4.0 * (1 << kFraction));
                cells[static_cast<std::size_t>(y) * n + x] = d;
                dsum += d;
                rsum += m_source.pixels[static_cast<std::size_t>(leaf.y + y) * width + leaf.x + x];
            }
        const double area = static_cast<double>(n) * n;
        const double dmean = dsum / area;
        const double rmean = rsum / area;
        double cross = 0, spread = 0, energy = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double d = cells[static_cast<std::size_t>(y) * n + x] - dmean;
                const double r = m_source.pixels[static_cast<std::size_t>(leaf.y + y) * width + leaf.x + x] - rmean;
                cross += d * r;
                spread += d * d;
                energy += r * r;
            }
        if (spread <= 0)
            return;
        const int k0 = static_cast<int>(std::floor(cross / spread * S));
        for (int k = k0 - 1; k <= k0 + 2; ++k) {
            if (k == 0 || k < -p.scaleMax || k > p.scaleMax)
                continue;
            const double s = k / S;
            Leaf trial = leaf;
            trial.scale = k;
            trial.iso = iso;
            trial.dx = dx;
            trial.dy = dy;
            BitPricer pricer(costs);
            LeafSymbols(pricer, maps, g, p, trial);
            const double cost = energy - 2 * s * cross + s * s * spread + lambda * pricer.bits;
            if (cost < best) {
                best = cost;
                chosen = trial;
            }
        }
    };
    // Each leaf reads only the decoded image and its own node, so the leaves are
    // refitted in any order, in runs of consecutive leaves.
    constexpr std::int64_t kRun = 64;
    const auto count = static_cast<std::int64_t>(leaves.size());
    const std::int64_t runs = (count + kRun - 1) / kRun;
    const int team = TeamSize(m_threads, static_cast<double>(g.width) * g.height * 60.0, runs);
    std::vector<std::vector<double>> work(static_cast<std::size_t>(team));
    ParallelFor(team, runs, [&](std::int64_t run, int worker) {
        std::vector<double>& cells = work[static_cast<std::size_t>(worker)];
        for (std::int64_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
            Leaf& leaf = leaves[static_cast<std::size_t>(i)];
            if (leaf.scale == 0 || leaf.residual >= 0)
                continue;
            double best = INFINITY;
            Leaf chosen = leaf;
            score(leaf, leaf.iso, leaf.dx, leaf.dy, best, chosen, cells);
            const int n = g.Side(leaf.level);
            const Node& node = nodes[leaf.level][static_cast<std::size_t>(leaf.y / n) * (g.width / n) + leaf.x / n];
            const int far = coefficients ? std::min<int>(node.count, kRefitAgain) : node.count;
            for (int c = 0; c < far + node.nearCount; ++c) {
                const Candidate& cand = c < far ? node.candidates[c] : node.nearCandidates[c - far];
                score(leaf, cand.Iso(), cand.Dx(), cand.Dy(), best, chosen, cells);
            }
            leaf = chosen;
        }
    });
}

namespace {

// The residual step is about 2.7 sqrt(lambda) gray levels (2 and 3.5 were worse); a
// coefficient is rounded to its nearest step less a dead zone of 0.2 step.
constexpr double kResidualStepScale = 2.7;
constexpr double kResidualDeadZone = 0.2;

// The residual step r (r / 4 gray levels) of a multiplier; 0 (no residual layer) where
// it would pass 255, at the largest multipliers, where the layer lost more than it won
// (0.125 bpp).
int ResidualStepOf(double lambda)
{
    const long r = std::lround(4 * kResidualStepScale * std::sqrt(lambda));
    return r > 255 ? 0 : std::max(1, static_cast<int>(r));
}

}  // namespace

void Encoder::ChooseResiduals(const Searched& searched, const Parameters& p, double lambda, const BitCosts& costs,
                              std::vector<Leaf>& leaves, Coefficients& coefficients) const
{
    const Geometry& g = searched.geometry;
    std::vector<std::int16_t> decoded;
    Reconstruct(g, p, leaves, 1, decoded, m_threads, &coefficients);
    const LeafResiduals current = ResidualPixels(g, p, leaves, coefficients);
    const int width = g.width;
    const double delta = p.residualStep / 4.0;
    // Each leaf reads only the decoded image, its own residual and the costs, so the
    // leaves go in runs to any thread; each gets its n x n coefficients or none.
    std::vector<std::vector<std::int16_t>> chosen(leaves.size());
    constexpr std::int64_t kRun = 64;
    const auto count = static_cast<std::int64_t>(leaves.size());
    const std::int64_t runs = (count + kRun - 1) / kRun;
    const int team = TeamSize(m_threads, static_cast<double>(g.width) * g.height * 60.0, runs);
    ParallelFor(team, runs, [&](std::int64_t run, int) {
        for (std::int64_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
            const auto index = static_cast<std::size_t>(i);
            const Leaf& leaf = leaves[index];
            const int n = g.Side(leaf.level);
            const int blocks = n / kResidualSide;
            if (blocks == 0)
                continue;
            const int set = leaf.scale == 0 ? 1 : 0;
            const auto kind = static_cast<std::size_t>(leaf.level * 2 + set);
            const std::size_t flag = ctx::kResidualBlock + kind;
            // A leaf of one block has no block flags: its leaf flag says it all.
            const double flagBits[2] = {blocks > 1 ? costs.Cost(flag, 0) : 0.0, blocks > 1 ? costs.Cost(flag, 1) : 0.0};
            std::vector<std::int16_t> out(static_cast<std::size_t>(n) * n / 16 * 16, 0);
            bool any = false;
            double plain = lambda * costs.Cost(ctx::kResidualFlag + kind, 0);
            double coded = lambda * costs.Cost(ctx::kResidualFlag + kind, 1);
            for (int b = 0; b < blocks * blocks; ++b) {
                const int bx = leaf.x + b % blocks * kResidualSide;
                const int by = leaf.y + b / blocks * kResidualSide;
                std::int32_t pred[16];
                std::int32_t target[16];
                double r[16];
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const std::size_t at = static_cast<std::size_t>(by + y) * width + bx + x;
                        std::int32_t v = decoded[at];
                        if (current.at[index] >= 0)
                            v -= current.pixels[static_cast<std::size_t>(current.at[index] + (by - leaf.y + y) * n +
                                                                         bx - leaf.x + x)];
                        pred[y * 4 + x] = v;
                        target[y * 4 + x] = m_source.pixels[at] << kFraction;
                        r[y * 4 + x] = (target[y * 4 + x] - v) / static_cast<double>(1 << kFraction);
                    }
                auto distortion = [&](const std::int32_t* add) {
                    double sum = 0;
                    for (int k = 0; k < 16; ++k) {
                        const double d = std::clamp(pred[k] + (add ? add[k] : 0), 0, kWhite) - target[k];
                        sum += d * d;
                    }
                    return sum / (1 << (2 * kFraction));
                };
                const double none = distortion(nullptr);
                plain += none;
                double bestCost = none + lambda * flagBits[0];
                std::int16_t c[16] = {};
                int nonzero = 0;
                double rows[4][4];  // [y][u]
                for (int y = 0; y < 4; ++y)
                    for (int u = 0; u < 4; ++u) {
                        double f = 0;
                        for (int x = 0; x < 4; ++x)
                            f += kResidualBasis[u][x] * r[y * 4 + x];
                        rows[y][u] = f;
                    }
                for (int v = 0; v < 4; ++v)
                    for (int u = 0; u < 4; ++u) {
                        double f = 0;
                        for (int y = 0; y < 4; ++y)
                            f += kResidualBasis[v][y] * rows[y][u];
                        f /= 4096.0 * delta;
                        const int limit = kMaxResidual / p.residualStep;
                        const int q =
                            std::min(limit, static_cast<int>(std::floor(std::abs(f) + 0.5 - kResidualDeadZone)));
                        if (q > 0) {
                            c[v * 4 + u] = static_cast<std::int16_t>(f < 0 ? -q : q);
                            ++nonzero;
                        }
                    }
                std::int16_t best[16] = {};
                bool blockCoded = false;
                // The quantised block, then with its last coefficients dropped one by one.
                while (nonzero > 0) {
                    std::int32_t add[16];
                    InverseResidual(c, p.residualStep, add);
                    BitPricer pricer(costs);
                    std::int16_t priced[16];
                    std::copy(std::begin(c), std::end(c), priced);
                    ResidualBlock(pricer, set, p.residualStep, priced);
                    const double cost = distortion(add) + lambda * (flagBits[1] + pricer.bits);
                    if (cost < bestCost) {
                        bestCost = cost;
                        std::copy(std::begin(c), std::end(c), best);
                        blockCoded = true;
                    }
                    for (int k = 15; k >= 0; --k)
                        if (c[kResidualScan[k]] != 0) {
                            c[kResidualScan[k]] = 0;
                            break;
                        }
                    --nonzero;
                }
                coded += bestCost;
                if (blockCoded) {
                    any = true;
                    std::copy(std::begin(best), std::end(best), out.begin() + b * 16);
                }
            }
            if (any && coded < plain)
                chosen[index] = std::move(out);
        }
    });
    coefficients.clear();
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        leaves[i].residual = -1;
        if (chosen[i].empty())
            continue;
        leaves[i].residual = static_cast<int>(coefficients.size());
        coefficients.insert(coefficients.end(), chosen[i].begin(), chosen[i].end());
    }
}

Plan Encoder::Choose(const Setting& setting) const
{
    Plan plan;
    Parameters& p = plan.p;
    p = m_base;
    if (setting.minLog2 != p.minLog2)
        p = FineParameters(p);
    p.meanStep = setting.meanStep;
    p.scaleLog2 = setting.scaleLog2;
    p.scaleMax = setting.scaleMax;
    const Searched& searched = SearchedFor(p.minLog2, setting.nearFine);
    const Geometry& g = searched.geometry;
    // With the residual layer the decisions are priced with its contexts (the layer's
    // own symbols all 0 until its residuals are chosen).
    p.residualStep = ResidualStepOf(setting.lambda);
    BitCosts costs(ctx::kCount);
    costs.Freeze();
    Maps maps;
    maps.Reset(g, p.meanStep);
    for (int pass = 0; pass < 3; ++pass) {
        plan.leaves = Decide(searched, p, setting.lambda, costs, maps);
        plan.payload = WritePayload(g, p, plan.leaves, &costs, &maps);
        costs.Freeze();
    }
    Refit(searched, p, setting.lambda, costs, maps, plan.leaves);
    // The residual layer: chosen against the decoded image, first at even odds for its
    // symbols, then priced from the coding of that choice (and against the image its
    // residuals decode to; a third pass gained 0.01 to 0.03 dB for 8 % more time).
    // Without the layer (the largest multipliers) the file is of version 2 or 4.
    constexpr int residualPasses = 2;
    if (p.residualStep > 0) {
        costs.Forget(ctx::kResidualFlag, ctx::kMeanActive);
        costs.Freeze();
        for (int pass = 0; pass < residualPasses; ++pass) {
            ChooseResiduals(searched, p, setting.lambda, costs, plan.leaves, plan.coefficients);
            if (pass + 1 < residualPasses) {
                WritePayload(g, p, plan.leaves, &costs, nullptr, &plan.coefficients);
                costs.Freeze();
                // The leaves without a residual fitted again against the picture the
                // residuals decode to (+0.03 to +0.04 dB).
                Refit(searched, p, setting.lambda, costs, maps, plan.leaves, &plan.coefficients);
            }
        }
        plan.payload = WritePayload(g, p, plan.leaves, nullptr, nullptr, &plan.coefficients);
        return plan;
    }
    plan.payload = WritePayload(g, p, plan.leaves);
    return plan;
}

std::vector<std::uint8_t> Encoder::Finish(Plan plan, bool chooseDeblock, double* psnr) const
{
    Parameters& p = plan.p;
    const std::vector<Leaf>& leaves = plan.leaves;
    const Geometry g = Geometry::Of(p);
    if (chooseDeblock) {
        // Each deblocking strength alone, then the loop filter fitted after no deblocking
        // and after the two best strengths; the best PSNR of all is kept (the first of
        // equals, in that order).
        std::vector<std::int16_t> decoded;
        Reconstruct(g, p, leaves, 1, decoded, m_threads, &plan.coefficients);
        struct Trial {
            int strength = 0;
            int taps[kFilterTaps] = {};
            double psnr = 0;
        };
        auto run = [&](Trial& trial, bool fit) {
            std::vector<std::int16_t> image = decoded;
            Deblock(g, leaves, 1, trial.strength, image);
            if (fit)
                FitFilter(g, image, m_source.pixels, m_image.width, m_image.height, trial.taps);
            LoopFilter(g, trial.taps, 1, image);
            trial.psnr = PsnrOfFixed(image, g.width, m_image);
        };
        // Each trial works on its own copy of the decoded picture (2 bytes a pixel): no
        // more of them at once than 2^24 pixels of copies.
        const double pixels = static_cast<double>(g.width) * g.height;
        const int copies = static_cast<int>(std::clamp(std::exp2(24) / pixels, 1.0, 9.0));
        std::vector<Trial> plain(9);
        const int strengths[9] = {0, 1, 2, 3, 4, 6, 8, 11, 15};
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i].strength = strengths[i];
        ParallelFor(std::min(copies, TeamSize(m_threads, pixels * 20, 9)), 9,
                    [&](std::int64_t i, int) { run(plain[static_cast<std::size_t>(i)], false); });
        std::vector<Trial> ranked(plain.begin() + 1, plain.end());
        std::stable_sort(ranked.begin(), ranked.end(), [](const Trial& a, const Trial& b) { return a.psnr > b.psnr; });
        std::vector<Trial> filtered = {plain[0], ranked[0], ranked[1]};
        ParallelFor(std::min(copies, TeamSize(m_threads, pixels * 300, 3)), 3,
                    [&](std::int64_t i, int) { run(filtered[static_cast<std::size_t>(i)], true); });
        const Trial* best = &plain[0];
        for (const std::vector<Trial>* trials : {&plain, &filtered})
            for (const Trial& trial : *trials)
                if (trial.psnr > best->psnr)
                    best = &trial;
        p.deblock = best->strength;
        std::copy(std::begin(best->taps), std::end(best->taps), p.filter);
        if (psnr)
            *psnr = best->psnr;
    }
    return WriteFile(p, plan.payload);
}

bool Encoder::Fit(double budget, Plan& plan, const FitOptions& options, double* quality) const
{
    QualitySearch search;
    search.lowest = kLowestQuality;
    // About the quality that fits the budget on the photographs, from its bits per pixel.
    const double bpp = budget * 8 / (static_cast<double>(m_image.width) * m_image.height);
    search.start = std::clamp(std::isnan(options.start) ? StartQuality(bpp) : options.start, kLowestQuality, 100.0);
    // A plan of the 2 x 2 blocks' family that took none is coded as the 4 x 4 blocks'
    // file it then is (the same leaves and pixels, a version 2 file without the split
    // flags of the 4 x 4 blocks) when that is smaller.
    auto planAt = [&](double q) {
        Setting setting = SettingAt(q, options.fine);
        setting.nearFine = options.nearFine;
        Plan made = Choose(setting);
        if (made.p.minLog2 == m_base.minLog2 ||
            std::any_of(made.leaves.begin(), made.leaves.end(),
                        [&](const Leaf& leaf) { return leaf.level >= m_coarse.geometry.levels; }))
            return made;
        Parameters p = m_base;
        p.meanStep = made.p.meanStep;
        p.scaleLog2 = made.p.scaleLog2;
        p.scaleMax = made.p.scaleMax;
        std::vector<std::uint8_t> payload = WritePayload(m_coarse.geometry, p, made.leaves);
        if (payload.size() <= made.payload.size()) {
            made.p = p;
            made.payload = std::move(payload);
        }
        return made;
    };
    Plan over;
    const bool found = FitQuality(
        budget, search, planAt, [](const Plan& p) { return p.FileBytes(); }, plan, quality, nullptr,
        options.trim ? &over : nullptr);
    if (!found || !options.trim || over.leaves.empty() ||
        static_cast<double>(plan.FileBytes()) >= kTrimFill * budget || !Trim(budget, over))
        return found;
    auto psnrOf = [&](const Plan& made) {
        std::vector<std::int16_t> decoded;
        const Geometry g = Geometry::Of(made.p);
        Reconstruct(g, made.p, made.leaves, 1, decoded, m_threads, &made.coefficients);
        return PsnrOfFixed(decoded, g.width, m_image);
    };
    if (psnrOf(over) > psnrOf(plan))
        plan = std::move(over);
    return found;
}

bool Encoder::Trim(double budget, Plan& plan) const
{
    const Parameters& p = plan.p;
    const Geometry g = Geometry::Of(p);
    const bool layer = p.residualStep > 0;
    std::vector<std::int16_t> decoded;
    Reconstruct(g, p, plan.leaves, 1, decoded, m_threads, layer ? &plan.coefficients : nullptr);
    LeafResiduals residuals;
    if (layer)
        residuals = ResidualPixels(g, p, plan.leaves, plan.coefficients);
    // The cost of each drop: the error it adds to the decoded image over the bits it is
    // expected to save (a fit's scale, isometry and domain about 10 bits; a residual
    // block's coefficients about 3 bits each and 2 for each doubling of its size).
    struct Drop {
        double cost = 0;
        std::size_t leaf = 0;
        int block = -1;  // a 4 x 4 residual block of the leaf, or -1: the leaf's fit
    };
    std::vector<Drop> drops;
    const double unit = 1.0 / (1 << (2 * kFraction));
    for (std::size_t i = 0; i < plan.leaves.size(); ++i) {
        const Leaf& leaf = plan.leaves[i];
        const int n = g.Side(leaf.level);
        auto at = [&](int x, int y) { return static_cast<std::size_t>(leaf.y + y) * g.width + leaf.x + x; };
        if (layer && leaf.residual >= 0) {
            const int blocks = n / kResidualSide;
            for (int b = 0; b < blocks * blocks; ++b) {
                const std::int16_t* c = &plan.coefficients[static_cast<std::size_t>(leaf.residual + b * 16)];
                double bits = 1;
                for (int k = 0; k < 16; ++k)
                    if (c[k] != 0)
                        bits += 3 + 2 * std::log2(std::abs(c[k]));
                if (bits == 1)
                    continue;
                const int bx = b % blocks * kResidualSide;
                const int by = b / blocks * kResidualSide;
                double added = 0;
                for (int y = by; y < by + kResidualSide; ++y)
                    for (int x = bx; x < bx + kResidualSide; ++x) {
                        const std::int32_t target = m_source.pixels[at(x, y)] << kFraction;
                        const std::int32_t now = decoded[at(x, y)];
                        const std::int32_t then = std::clamp(
                            now - residuals.pixels[static_cast<std::size_t>(residuals.at[i] + y * n + x)], 0, kWhite);
                        const double d0 = then - target;
                        const double d1 = now - target;
                        added += (d0 * d0 - d1 * d1) * unit;
                    }
                drops.push_back({added / bits, i, b});
            }
        } else if (leaf.scale != 0) {
            const std::int32_t m = std::min(leaf.mean * p.meanStep, 255) << kFraction;
            double added = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const std::int32_t target = m_source.pixels[at(x, y)] << kFraction;
                    const double d0 = m - target;
                    const double d1 = decoded[at(x, y)] - target;
                    added += (d0 * d0 - d1 * d1) * unit;
                }
            drops.push_back({added / 10, i, -1});
        }
    }
    std::stable_sort(drops.begin(), drops.end(), [](const Drop& a, const Drop& b) { return a.cost < b.cost; });
    // The plan with the first `count` drops made (a leaf whose residual blocks are all
    // dropped has none).
    auto dropped = [&](std::size_t count) {
        Plan made;
        made.p = p;
        made.leaves = plan.leaves;
        Coefficients all = plan.coefficients;
        for (std::size_t k = 0; k < count; ++k) {
            Leaf& leaf = made.leaves[drops[k].leaf];
            if (drops[k].block < 0)
                leaf.scale = 0;
            else
                std::fill_n(all.begin() + leaf.residual + drops[k].block * 16, 16, 0);
        }
        if (layer) {
            for (Leaf& leaf : made.leaves) {
                if (leaf.residual < 0)
                    continue;
                const int n = g.Side(leaf.level);
                const auto from = all.begin() + leaf.residual;
                if (std::all_of(from, from + n * n, [](std::int16_t c) { return c == 0; })) {
                    leaf.residual = -1;
                    continue;
                }
                leaf.residual = static_cast<int>(made.coefficients.size());
                made.coefficients.insert(made.coefficients.end(), from, from + n * n);
            }
        }
        made.payload = WritePayload(g, made.p, made.leaves, nullptr, nullptr, layer ? &made.coefficients : nullptr);
        return made;
    };
    // The fewest drops that fit, bisected (the size falls with each drop, nearly always).
    std::size_t fits = drops.size();
    Plan best = dropped(fits);
    if (static_cast<double>(best.FileBytes()) > budget)
        return false;
    std::size_t tooFew = 0;
    while (fits - tooFew > 1) {
        const std::size_t mid = tooFew + (fits - tooFew) / 2;
        Plan made = dropped(mid);
        if (static_cast<double>(made.FileBytes()) <= budget) {
            fits = mid;
            best = std::move(made);
        } else {
            tooFew = mid;
        }
    }
    plan = std::move(best);
    return true;
}

// Finds the taps that bring the decoded image closest to the source in least squares. Sums run
// over the real image, without the padding, though neighbours may be read from the padding; beyond
// it the edge pixel repeats.
void FitFilter(const Geometry& g, const std::vector<std::int16_t>& decoded, const std::vector<std::uint8_t>& source,
               int width, int height, int (&taps)[kFilterTaps])
{
    constexpr int K = kFilterTaps;
    // Normal equations of the taps' least squares, in fixed-point pixel units.
    double a[K][K + 1] = {};
    auto at = [&](int x, int y) {
        return static_cast<double>(decoded[static_cast<std::size_t>(std::clamp(y, 0, g.height - 1)) * g.width +
                                           std::clamp(x, 0, g.width - 1)]);
    };
    double f[K];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double centre = at(x, y);
            for (int k = 0; k < K; ++k) {
                const int dx = kFilterOffsets[k][0];
                const int dy = kFilterOffsets[k][1];
                // A tap weighs two opposite neighbours against the centre: 100 and 104 around 101
                // give 204 - 202 = 2. Even areas give 0 and so have no say in the fit.
                f[k] = at(x + dx, y + dy) + at(x - dx, y - dy) - 2 * centre;
            }
            // The correction the filter should add to this pixel, in the decoded image's
            // fixed-point units.
            const double target = (1 << kFraction) * source[static_cast<std::size_t>(y) * g.width + x] - centre;
            for (int i = 0; i < K; ++i) {
                for (int j = i; j < K; ++j)
                    a[i][j] += f[i] * f[j];
                a[i][K] += f[i] * target;
            }
        }
    double trace = 0;
    for (int i = 0; i < K; ++i) {
        for (int j = 0; j < i; ++j)
            a[i][j] = a[j][i];
        trace += a[i][i];
    }
    std::fill(std::begin(taps), std::end(taps), 0);
    // Each f was zero throughout, so there is nothing to fit and the taps stay zero.
    if (trace <= 0)
        return;
    // A tiny addition to the diagonal keeps the system solvable when some taps see the same or no
    // differences, and hardly moves the solution otherwise.
    for (int i = 0; i < K; ++i)
        a[i][i] += 1e-9 * trace;
    // Gaussian elimination with partial pivoting.
    for (int i = 0; i < K; ++i) {
        int pivot = i;
        for (int r = i + 1; r < K; ++r)
            if (std::abs(a[r][i]) > std::abs(a[pivot][i]))
                pivot = r;
        std::swap(a[i], a[pivot]);
        // Rows above the pivot are cleared as well as those below, so each tap is read off as one
        // quotient without back substitution.
        for (int r = 0; r < K; ++r) {
            if (r == i)
                continue;
            const double factor = a[r][i] / a[i][i];
            for (int c = i; c <= K; ++c)
                a[r][c] -= factor * a[i][c];
        }
    }
    for (int k = 0; k < K; ++k)
        taps[k] = std::clamp(static_cast<int>(std::lround(a[k][K] / a[k][k] * (1 << kFilterLog2))), -128, 127);
}

double PsnrOfFixed(const std::vector<std::int16_t>& image, int stride, const picture::GrayImage& reference)
{
    std::uint64_t sum = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const std::int32_t v = image[static_cast<std::size_t>(y) * stride + x];
            const int byte = std::clamp((v + (1 << (kFraction - 1))) >> kFraction, 0, 255);
            const int d = byte - reference.pixels[static_cast<std::size_t>(y) * reference.width + x];
            sum += static_cast<std::uint64_t>(d * d);
        }
    return measure::PsnrOfSquaredError(sum, reference.pixels.size());
}

namespace {

// The peak bytes of coding for each pixel of a padded plane, from /usr/bin/time -f %M of
// `compress` (photographs tiled, and noise, of 2^18 to 2^27 pixels; the tool's own copies
// of the picture included). With 4 x 4 smallest blocks most of it is the search's nodes
// (136 bytes each, some 11 bytes a pixel), the plans and the decoded trials: 16384 x 8192
// at the default quality took 3.4 GB, 25 bytes a pixel, 8192 x 8192 in colour 23 a
// plane's pixel; at the default limits every gray picture codes so. With 2 x 2 blocks too
// (from kFineQuality, with a budget where they fit, and every colour plane with a budget)
// their nodes alone take 34 bytes a pixel and their leaves and decisions several times
// the larger blocks': 83 (8192 x 4096 at quality 90) to 111 (noise at 8 bits a pixel).
constexpr std::int64_t kCodingBytes = 26;
constexpr std::int64_t kFineCodingBytes = 104;

// "287 KB", "13959 MB".
std::string Amount(std::int64_t bytes)
{
    if (bytes < 10000000)
        return std::to_string((bytes + 999) / 1000) + " KB";
    return std::to_string((bytes + 999999) / 1000000) + " MB";
}

}  // namespace

bool CheckCodingSize(int width, int height, std::string* reason)
{
    if (width < kMinSide || height < kMinSide)
        return Fail(reason, "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels; the coder takes " + std::to_string(kMinSide) + " to " +
                                std::to_string(kMaxSide) + " a side");
    return limits::PictureFits(width, height, reason, "the image");
}

std::int64_t CodingBytes(int width, int height, bool fine)
{
    const Geometry g = Geometry::Of(BaseParameters(width, height));
    return std::int64_t{g.width} * g.height * (fine ? kFineCodingBytes : kCodingBytes);
}

bool CheckCodingMemory(std::int64_t bytes, std::string* reason)
{
    if (bytes <= limits::MemoryBudget())
        return true;
    return Fail(reason, "coding the image would take about " + Amount(bytes) + " of memory, more than the limit of " +
                            Amount(limits::MemoryBudget()));
}

bool Encode(const picture::GrayImage& image, const EncodeOptions& options, std::vector<std::uint8_t>& file,
            std::string* reason)
{
    // 2 x 2 blocks from kFineQuality; a budget plans them whenever their memory fits (a
    // picture too large for them is fitted with 4 x 4 blocks alone).
    const bool budgeted = options.bpp > 0;
    const bool fine = budgeted ? CheckCodingMemory(CodingBytes(image.width, image.height, true), nullptr)
                               : options.quality >= kFineQuality;
    if (!CheckCodingSize(image.width, image.height, reason) ||
        !CheckCodingMemory(CodingBytes(image.width, image.height, fine), reason))
        return false;
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        return Fail(reason, "the image's pixels do not match its size");
    if (options.bpp <= 0) {
        const Encoder encoder(image, options.threads);
        file = encoder.Code(options.quality, true);
        return true;
    }
    // A budget is fitted with every tool the coder has, 2 x 2 blocks included wherever
    // their memory fits: the decisions take them where they pay.
    Encoder encoder(image, options.threads);
    const double budget = options.bpp * image.width * image.height / 8.0;
    Plan plan;
    FitOptions fit;
    fit.fine = fine;
    fit.nearFine = fine;
    fit.trim = true;
    double quality = 0;
    if (!encoder.Fit(budget, plan, fit, &quality))
        return Fail(reason, "even the lowest quality takes " + std::to_string(plan.FileBytes()) +
                                " bytes, more than the budget of " + std::to_string(static_cast<long>(budget)));
    double psnr = 0;
    file = encoder.Finish(std::move(plan), true, &psnr);
    // Another fit's file replaces the one kept when its PSNR is better (on a tie when it
    // is smaller).
    auto keepBetter = [&](Plan other) {
        double otherPsnr = 0;
        std::vector<std::uint8_t> bytes = encoder.Finish(std::move(other), true, &otherPsnr);
        if (otherPsnr > psnr || (otherPsnr == psnr && bytes.size() < file.size())) {
            file = std::move(bytes);
            psnr = otherPsnr;
        }
    };
    // At small multipliers most blocks are 2 x 2 and their fits count: the budget is
    // fitted again from there, the 2 x 2 blocks searched as far as the larger ones, and
    // the better PSNR kept (on a tie the smaller file, then the first).
    if (fine && quality >= kWideFineQuality) {
        encoder.DropNearSearch();
        fit.nearFine = false;
        fit.start = quality;
        Plan wide;
        if (encoder.Fit(budget, wide, fit))
            keepBetter(std::move(wide));
    }
    // The decisions do not see the residual layer, which codes only blocks of 4 pixels
    // a side or more: where a 4 x 4 block with a residual beats four 2 x 2 blocks the
    // plans with 2 x 2 blocks fall behind those without them (camera at 1.5 bpp: 40.8 dB
    // against 41.2). So the budget is fitted with 4 x 4 smallest blocks too, and the better
    // PSNR kept (on a tie the smaller file, then the first).
    if (fine) {
        fit = FitOptions{};
        fit.trim = true;
        Plan coarse;
        if (encoder.Fit(budget, coarse, fit))
            keepBetter(std::move(coarse));
    }
    return true;
}

}  // namespace adaptive
