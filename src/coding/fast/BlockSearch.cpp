// The search of one child block or two (BlockSearch.h).
#include "coding/fast/BlockSearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "coding/dsp/Arithmetic.h"

namespace fast {

namespace {

// Parent blocks per pass over one child block: the pass's buffers stay in the cache.
constexpr int kTile = 256;

// The most parent blocks of one pass: kTile, or every parent block where there are fewer.
std::size_t PassWidth(const Plan& plan)
{
    return static_cast<std::size_t>(std::min(kTile, plan.stride));
}

// The best error a search starts from: any candidate that can be accepted is below it.
constexpr float kNoneYet = 9999999.0f;

// Readies `scratch` for the search of child block k: its pixels and statistics.
void StartSearch(const Plan& plan, int k, Scratch& scratch)
{
    const CMapping& M = *plan.model.m_mappings[k];
    plan.ChildPixels(scratch.cross, M.m_nRangeX * plan.side, M.m_nRangeY * plan.side, scratch.childPixels.data());
    scratch.fits.cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    scratch.fits.cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
}

// The cross means of parent blocks [first, + count) and, when asked, their bounds:
// what the scan of those parent blocks reads.
void FormPass(const Plan& plan, Scratch& scratch, int first, int count, bool withBounds)
{
    CrossJob& cross = scratch.cross;
    FitsJob& fits = scratch.fits;
    cross.first = first;
    cross.count = count;
    plan.kernels.cross(cross);
    fits.stride = fits.count = count;
    plan.ParentsFrom(fits, first);
    fits.meansByParent = cross.meansByParent;
    if (withBounds)
        plan.kernels.bounds(fits, scratch.lower.data());
}

// Takes the `count` candidates a scan of the pass accepted: appends their errors in
// order to `accepted`, the last becomes the outcome's best.
void TakeAccepted(const Plan& plan, const Scratch& scratch, int count, Outcome& outcome, std::vector<float>& accepted)
{
    const int K = plan.codes;
    const int first = scratch.cross.first;
    const int stride = scratch.cross.count;
    for (int a = 0; a < count; ++a)
        accepted.push_back(scratch.acceptedError[static_cast<std::size_t>(a)]);
    if (count > 0) {
        const int i = scratch.acceptedIndex[static_cast<std::size_t>(count) - 1];
        outcome.found = true;
        outcome.bestParent = first + i / K;
        outcome.bestCode = plan.code[i % K];
        outcome.bestX = scratch.means[static_cast<std::size_t>((i % K) * stride + i / K)];
    }
}

// The candidates [0, end) of the parent blocks of a pass of `first`.
int PassEnd(const Plan& plan, int first)
{
    return std::min(kTile, plan.parents - first) * plan.codes;
}

}  // namespace

Scratch::Scratch(const Plan& plan)
    : childPixels(static_cast<std::size_t>(2) * plan.side * plan.side),
      means(static_cast<std::size_t>(plan.codes) * PassWidth(plan)),
      meansByParent(static_cast<std::size_t>(plan.codes) * PassWidth(plan)), lower(PassWidth(plan)),
      acceptedError(static_cast<std::size_t>(plan.codes) * PassWidth(plan)),
      acceptedIndex(static_cast<std::size_t>(plan.codes) * PassWidth(plan))
{
    cross = plan.CrossTemplate();
    cross.means = means.data();
    cross.meansByParent = plan.codes == 4 ? meansByParent.data() : nullptr;
    fits.codes = plan.codes;
    fits.means = means.data();
}

// (Out of line: inlined into the run loop, the search without either option measured
// 4 % slower at (3, 5).)
[[gnu::noinline]] Outcome Search(const Plan& plan, int k, Scratch& scratch, std::vector<float>& accepted)
{
    const CIFSM& model = plan.model;
    const CMapping& M = *model.m_mappings[k];
    const int K = plan.codes;
    StartSearch(plan, k, scratch);
    Outcome outcome;
    float best = kNoneYet;
    // One pass over parent blocks [first, + count): cross means, then the scan of its
    // candidates [begin, end), with lower bounds of the errors when given.
    auto pass = [&](int first, int count, int begin, int end, bool withBounds) {
        FormPass(plan, scratch, first, count, withBounds);
        const int taken = plan.kernels.scan(scratch.fits, withBounds ? scratch.lower.data() : nullptr, begin, end,
                                            best, scratch.acceptedIndex.data(), scratch.acceptedError.data());
        TakeAccepted(plan, scratch, taken, outcome, accepted);
    };
    if (plan.bestParent) {
        // kTile parent blocks at a time; only groups of parent blocks holding a
        // candidate whose bound is below the best error so far have their errors formed.
        for (int first = 0; first < plan.parents; first += kTile)
            pass(first, std::min(kTile, plan.stride - first), 0, PassEnd(plan, first), true);
    } else {
        // Only the parent block that contains the child block.
        const int p = (M.m_nRangeX / model.m_nShrinkX) * model.m_nParentRows + M.m_nRangeY / model.m_nShrinkY;
        const int first = p / 8 * 8;
        pass(first, 8, (p - first) * K, (p - first + 1) * K, false);
    }
    return outcome;
}

void SearchPair(const Plan& plan, const int* k, Scratch* const* scratch, Outcome* outcome,
                std::vector<float>& accepted)
{
    std::vector<float>& later = scratch[1]->later;
    later.clear();
    const std::size_t from = accepted.size();
    float best[2] = {kNoneYet, kNoneYet};
    for (int i = 0; i < 2; ++i) {
        StartSearch(plan, k[i], *scratch[i]);
        outcome[i] = Outcome();
    }
    for (int first = 0; first < plan.parents; first += kTile) {
        ScanJob jobs[2];
        for (int i = 0; i < 2; ++i) {
            Scratch& own = *scratch[i];
            FormPass(plan, own, first, std::min(kTile, plan.stride - first), true);
            jobs[i].fits = &own.fits;
            jobs[i].lower = own.lower.data();
            jobs[i].begin = 0;
            jobs[i].end = PassEnd(plan, first);
            jobs[i].best = best[i];
            jobs[i].acceptedIndex = own.acceptedIndex.data();
            jobs[i].acceptedError = own.acceptedError.data();
        }
        plan.kernels.scanPair(jobs);
        for (int i = 0; i < 2; ++i) {
            best[i] = jobs[i].best;
            TakeAccepted(plan, *scratch[i], jobs[i].accepted, outcome[i], i == 0 ? accepted : later);
        }
    }
    outcome[0].acceptedCount = static_cast<std::uint32_t>(accepted.size() - from);
    outcome[1].acceptedCount = static_cast<std::uint32_t>(later.size());
    accepted.insert(accepted.end(), later.begin(), later.end());
}

void WriteEntry(const Plan& plan, int k, const Outcome& result)
{
    CIFSM& model = plan.model;
    CMapping& M = *model.m_mappings[k];
    CGLMap& G = *model.m_glMaps[k];
    const float Cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    const float Cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
    if (result.found) {
        const int bestParent = result.bestParent;
        const int x = bestParent / model.m_nParentRows;
        const int y = bestParent % model.m_nParentRows;
        float s = 0;
        float o = 0;
        CandidateError(result.bestX, Cm, Cr, static_cast<float>(plan.pm[bestParent]),
                       static_cast<float>(plan.pr[bestParent]), static_cast<float>(plan.q[bestParent]),
                       static_cast<float>(plan.v[bestParent]), &s, &o);
        G.SetFit(s, o);
        M.m_nDomainY = static_cast<std::int16_t>(y);
        M.m_nOrientation = static_cast<std::int8_t>(result.bestCode);
        M.m_nDomainX = static_cast<std::int16_t>(x);
    } else {
        // As the plain search: no parent block with any variance.
        model.ResetDomain(&M);
        M.m_nOrientation = 0;
        G.SetFit(0, Cm);
    }
}

void CopyEntry(const Plan& plan, int k, int l, const Outcome& result)
{
    if (!result.found) {
        WriteEntry(plan, k, result);  // its own position
        return;
    }
    CIFSM& model = plan.model;
    CMapping& M = *model.m_mappings[k];
    const CMapping& from = *model.m_mappings[l];
    CGLMap& G = *model.m_glMaps[k];
    const CGLMap& fit = *model.m_glMaps[l];
    G.m_nContrast = fit.m_nContrast;
    G.m_nBrightness = fit.m_nBrightness;
    M.m_nDomainY = from.m_nDomainY;
    M.m_nOrientation = from.m_nOrientation;
    M.m_nDomainX = from.m_nDomainX;
}

}  // namespace fast
