// The refined search's driver: the first fit, then rounds while they pay. Images are plain 256 x 256 byte arrays (row y from the top at
// y * 256) and cells are formed as the decoder forms them, so every error computed
// here is the error of what CIFSM::Decode will produce. Fitting passes and the trial
// of proposals split over the threads block by block, each block's result depending
// on nothing but read-only tables; changes are then committed one block at a time in
// a fixed order. That makes the result the same for any number of threads.
#include "coding/refined/RefinedSearch.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coding/refined/Attractor.h"
#include "coding/refined/BlockFit.h"
#include "coding/refined/Layout.h"
#include "image/Dib.h"
#include "model/IFSM.h"
#include "platform/ThreadPool.h"

namespace {

using namespace refined;

// A round's proposals for a block: its best fits against the target and against the
// settled image corrected by alpha times the adjoint, for each alpha here.
constexpr double kAimSteps[] = {0.25, 0.5, 0.75};
constexpr int kAims = 1 + static_cast<int>(std::size(kAimSteps));
// In a round's passes only this many candidates per block, those with the least
// continuous least-squares error, are scored exactly.
constexpr int kExactPerPass = 32;
// Decoding iterations through which a proposal's change is followed when it is tried.
constexpr int kTrialSteps = 2;
// At most this many pixels are rewritten in one trial (plus the block itself).
constexpr int kTrialBudget = 4096;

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

// What every step of one search shares.
struct Run {
    const Layout& L;
    std::vector<double> targetAim;  // the target's pixels as aims
    int iterations = 1;             // N
    double maxContrast = 0;
    int requested = 0;              // threads asked for; 0: the thread policy
    double fitNs = 0;               // about one thread's time of the first fit
    // Threads for a step of about `fits` first fits' work, asked of the policy at each
    // step, so that cores that were busy when the search began can join later steps.
    int Team(double fits) const
    {
        return TeamSize(requested, fitNs * fits, static_cast<std::int64_t>(L.ranges.size()));
    }
};

// The first fit: every candidate scored exactly against the target.
std::vector<Fit> FirstFit(const Run& run)
{
    const Layout& L = run.L;
    const int count = static_cast<int>(L.ranges.size());
    std::vector<Fit> fits(count);
    CandidateTable table;
    const int team = run.Team(2);
    BuildCandidates(L, ShrunkCells(L.g, L.target), table, team);
    std::vector<std::unique_ptr<Scratch>> scratch(team);
    ParallelFor(team, count, [&](std::int64_t item, int worker) {
        const int k = static_cast<int>(item);
        std::unique_ptr<Scratch>& own = scratch[worker];
        if (!own)
            own = std::make_unique<Scratch>();
        std::vector<Fit> best;
        FitBlock(L, table, run.targetAim, k, run.maxContrast, L.g.candidates, 1, *own, best);
        fits[k] = best[0];
    });
    return fits;
}

// Working storage of one thread's proposals and trials.
struct Trials {
    Scratch scratch;
    Work w;
    bool prepared = false;
    std::vector<Fit> list;
    std::vector<double> aims;  // each aim at one block's pixels
};

// Commits the chosen fits of the blocks with a gain one at a time, largest gain first,
// each tried again on the state the commits before it left. Returns whether any block
// had a gain.
bool CommitGains(Attractor& attractor, const std::vector<std::int64_t>& gain, const std::vector<Fit>& chosen)
{
    std::vector<int> order;
    for (int k = 0; k < static_cast<int>(gain.size()); ++k)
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
    return !order.empty();
}

// One round from the fits and their decoded image: each block's proposals tried alone,
// the gains committed into `attractor`, largest first. Returns whether any was.
// `lambda`, `table` and `adjointWork` are kept from round to round.
bool Round(const Run& run, const std::vector<Fit>& fits, const Image& decoded, Attractor& attractor,
           std::vector<double>& lambda, CandidateTable& table, AdjointWork& adjointWork)
{
    const Layout& L = run.L;
    const Geometry& g = L.g;
    const int count = static_cast<int>(fits.size());
    const int iterations = run.iterations;
    const double maxContrast = run.maxContrast;
    const int fitTeam = run.Team(2);
    const std::vector<double>& targetAim = run.targetAim;
    // Proposals: refits against the decoded image's cells, aiming at the target
    // and at the decoded image corrected by the adjoint.
    attractor.Reset(fits, decoded);
    BuildCandidates(L, ShrunkCells(g, decoded), table, fitTeam);

    // Each block's best proposal by the exact effect of changing that block alone:
    // the adjoint and the corrected aims first, then each block's fits against the
    // target and those aims and their trials.
    std::vector<std::int64_t> gain(count, 0);
    std::vector<Fit> chosen(fits);
    std::vector<std::unique_ptr<Trials>> trials(fitTeam);
    auto own = [&](int worker) -> Trials& {
        std::unique_ptr<Trials>& t = trials[worker];
        if (!t)
            t = std::make_unique<Trials>();
        return *t;
    };
    Adjoint(L, fits, decoded, iterations, lambda, adjointWork, fitTeam);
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
        list.clear();
        // The target first, then the corrected aims, at the block's pixels.
        const std::size_t origin = L.BlockOrigin(k);
        t.aims.resize(static_cast<std::size_t>(kAims) * g.cells);
        const double* aimList[kAims];
        for (int a = 0; a < kAims; ++a)
            aimList[a] = &t.aims[static_cast<std::size_t>(a) * g.cells];
        for (int i = 0; i < g.cells; ++i) {
            const std::size_t q = origin + L.pixelOffset[i];
            t.aims[i] = targetAim[q];
            for (int a = 1; a < kAims; ++a)
                t.aims[static_cast<std::size_t>(a) * g.cells + i] = decoded[q] - kAimSteps[a - 1] * lambda[q];
        }
        FitBlock(L, table, aimList, kAims, maxContrast, kExactPerPass, 1, t.scratch, list);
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

    return CommitGains(attractor, gain, chosen);
}

}  // namespace

SearchResult FindRefinedTransform(CIFSM& model, const CDib& target, const RefinedOptions& options,
                                  const SearchProgress& progress)
{
    SearchResult result;
    result.reason = Problem(model, target);
    if (!result.reason.empty())
        return result;

    const Layout L = MakeLayout(model, target);
    const Geometry& g = L.g;
    const int count = model.GetMappingCount();
    // A block's fit against every candidate takes about 0.3 ns a candidate and cell;
    // the first fit and each round take about twice that for every block.
    const double fitNs = static_cast<double>(g.candidates) * g.cells * 0.3;
    const int steps = std::max(options.rounds, 0) + 1;
    const Run run{L, std::vector<double>(L.target.begin(), L.target.end()), std::max(options.iterations, 1),
                  options.maxContrast, options.threads, fitNs * count};
    auto report = [&](int k) {
        if (progress)
            progress(k, steps, static_cast<int>(static_cast<double>(k) / steps * 100));
    };
    // Transforms are judged through a model of the same geometry and entries.
    CIFSM decoding;
    decoding.m_nParentLevel = model.m_nParentLevel;
    decoding.m_nChildLevel = model.m_nChildLevel;
    decoding.RebuildGrid();
    for (int k = 0; k < count; ++k) {
        decoding.m_mappings[k]->m_nRangeX = model.m_mappings[k]->m_nRangeX;
        decoding.m_mappings[k]->m_nRangeY = model.m_mappings[k]->m_nRangeY;
    }

    std::vector<Fit> fits = FirstFit(run);
    Judged judged = Judge(fits, run.iterations, decoding, target, run.Team(2));
    report(0);

    Attractor attractor(L);
    // The adjoint that corrects the aims (the first aim, the target, is targetAim),
    // kept from round to round.
    std::vector<double> lambda;
    CandidateTable table;
    AdjointWork adjointWork;
    for (int round = 1; round < steps; ++round) {
        const bool changed = Round(run, fits, judged.image, attractor, lambda, table, adjointWork);
        // The round stands only if the transform decodes better.
        if (!changed) {
            report(steps - 1);
            break;
        }
        Judged next = Judge(attractor.Fits(), run.iterations, decoding, target, run.Team(2));
        if (next.Score() >= judged.Score()) {
            report(steps - 1);
            break;
        }
        fits = attractor.Fits();
        judged = std::move(next);
        report(round);
    }

    StoreFits(fits, model);
    result.ok = true;
    result.totalError = static_cast<float>(static_cast<double>(judged.error) / g.cells);
    return result;
}
