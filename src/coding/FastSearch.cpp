// The fast transform search. It visits the same candidates in the same order as the
// plain search and forms every value that can decide a result with the same
// operations; what it saves is work that cannot change a result:
// - the pixel sums of every shrunk cell are formed once per search, as integers (a
//   cell holds at most 65536 pixels, so its sum stays below 2^24 and the plain
//   single-precision running sum is exact);
// - codes 2, 5, 6 and 7 rearrange a block exactly as 0, 3, 4 and 3, tried before
//   them, so their errors tie and are never accepted; in a one-pixel child block every
//   code ties with code 0;
// - the cross means and errors of many parent blocks are formed side by side, each in
//   its own lane and its own order (Kernels.h);
// - a candidate whose error has a lower bound not below the best error so far cannot
//   be accepted; its error is formed only when the bound does not rule it out;
// - with every parent block tried, two child blocks with the same pixels have the same
//   search: flat blocks of one level, and 2 x 2 blocks alike, form one group, found
//   before the search, whose first block alone is searched; the others take its
//   outcome (and its accepted errors, in order);
// - the groups' first blocks are searched in parallel, then the other blocks take
//   their group's outcome in parallel; each search keeps the errors it accepted, and
//   the total adds them afterwards in block order, so it does not depend on the
//   threads.
//
// The parts: fast/Statistics (the block statistics), fast/Plan (the tables of one
// search, the grouping and the runs), fast/BlockSearch (the search of one child block
// and its entry); this file runs them on the team.
#include "coding/FastSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "coding/fast/BlockSearch.h"
#include "coding/fast/Plan.h"
#include "coding/fast/Statistics.h"
#include "coding/dsp/Arithmetic.h"
#include "image/Dib.h"
#include "platform/Crt.h"
#include "platform/ThreadPool.h"

namespace fast {

namespace {

// Which child blocks share a search (Plan.h): every block's key, and the first block of
// each flat level and of each 2 x 2 key.
struct Grouping {
    const Plan& plan;
    const int n;
    const bool grouped;  // with every parent block tried
    const bool byPairs;  // and blocks of 2 x 2 pixels
    std::uint32_t* const keys;
    std::vector<PairTable>& tables;  // per range of 2 x 2 keys
    int ranges = 0;
    std::atomic<int> flatFirst[256];
    std::atomic<int> distinct;  // searches: groups and blocks alone

    Grouping(const Plan& p, Workspace& space, int blocks)
        : plan(p), n(blocks), grouped(p.bestParent), byPairs(grouped && p.side == 2),
          keys(space.key.Reserve(static_cast<std::size_t>(blocks))), tables(space.pairTables),
          distinct(grouped ? 0 : blocks)
    {
        for (std::atomic<int>& f : flatFirst)
            f.store(n, std::memory_order_relaxed);
    }

    // The keys of child blocks [begin, end), each flat level's first block among them
    // lowered into flatFirst, and the searches they add.
    void KeyChunk(int begin, int end)
    {
        if (!grouped)
            return;
        const CIFSM& model = plan.model;
        if (byPairs) {
            for (int k = begin; k < end; ++k) {
                const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
                keys[k] = PixelKey(plan.pixels, M.m_nRangeX * 2, M.m_nRangeY * 2);
            }
            return;
        }
        const int side = plan.side;
        int first[256];
        std::fill(std::begin(first), std::end(first), n);
        int searches = 0;
        for (int k = begin; k < end; ++k) {
            const CMapping& M = *model.m_mappings[static_cast<std::size_t>(k)];
            const int level = FlatLevel(plan.pixels, M.m_nRangeX * side, M.m_nRangeY * side, side);
            keys[k] = level >= 0 ? static_cast<std::uint32_t>(level) : static_cast<std::uint32_t>(kAlone);
            if (level < 0)
                ++searches;
            else if (first[level] == n)
                first[level] = k;
        }
        for (int level = 0; level < 256; ++level) {
            const int k = first[level];
            if (k == n)
                continue;
            std::atomic<int>& global = flatFirst[level];
            int seen = global.load(std::memory_order_relaxed);
            while (seen > k && !global.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
            }
            searches += seen == n;  // the level's first chunk to arrive
        }
        distinct.fetch_add(searches, std::memory_order_relaxed);
    }

    // The 2 x 2 blocks' groups, a range of keys per thread of `team`, once every block
    // is keyed.
    void GroupPairs(int team)
    {
        ranges = byPairs ? std::max(1, team) : 0;
        if (tables.size() < static_cast<std::size_t>(ranges))
            tables.resize(static_cast<std::size_t>(ranges));
        if (byPairs)
            ParallelFor(team, ranges, [&](std::int64_t range, int) {
                const int found =
                    tables[static_cast<std::size_t>(range)].Build(keys, n, static_cast<int>(range), ranges);
                distinct.fetch_add(found, std::memory_order_relaxed);
            });
    }

    // The first block of block k's group.
    int LeaderOf(int k) const
    {
        if (!grouped)
            return k;
        const std::uint32_t key = keys[k];
        if (byPairs)
            return tables[static_cast<std::size_t>(PairRange(key, ranges))].FirstOf(key);
        if (key == static_cast<std::uint32_t>(kAlone))
            return k;
        return flatFirst[key].load(std::memory_order_relaxed);
    }

    int Searches() const { return distinct.load(std::memory_order_relaxed); }
};

// The statistics, the cells, the parent terms and the keys as one job on `team`.
// Items: 0 the parent blocks' statistics and terms, 1 the cells, 2 the child blocks'
// statistics where they are not formed by chunk, then chunks of child blocks (their
// statistics where formed by chunk, and their keys). The first items are the longest
// and are taken first.
void FormTables(Plan& plan, const CDib& target, Grouping& grouping, int team)
{
    const CIFSM& model = plan.model;
    const int n = grouping.n;
    const bool exact = StatisticsFromSums(model);
    const bool chunked = exact && ChildStatisticsByChunk(model);
    if (exact)
        StartStatistics(model, plan.stats);
    constexpr int kFirstChunk = 3;
    const int chunks = (n + kChildChunk - 1) / kChildChunk;
    ParallelFor(team, kFirstChunk + chunks, [&](std::int64_t item, int) {
        if (item == 0) {
            if (exact)
                ParentStatistics(model, plan.pixels, plan.columns, plan.stats);
            else
                plan.stats = ComputeBlockStatistics(model, target);
            plan.FormParentTerms();
            return;
        }
        if (item == 1) {
            plan.LayOutCells();
            return;
        }
        if (item == 2) {
            if (exact && !chunked)
                ChildStatisticsFromGrid(model, plan.pixels, plan.columns, plan.stats);
            return;
        }
        const int begin = static_cast<int>(item - kFirstChunk) * kChildChunk;
        const int end = std::min(n, begin + kChildChunk);
        if (chunked)
            ChildStatisticsOf(model, plan.pixels, begin, end, plan.stats);
        grouping.KeyChunk(begin, end);
    });
}

// Lays the runs of the `n` blocks for `team` and readies their errors and flags (none
// done); returns the flags.
std::atomic<bool>* LayRuns(Workspace& space, int n, int team)
{
    space.runs.Lay(n, team);
    const int runs = space.runs.Count();
    if (space.runErrors.size() < static_cast<std::size_t>(runs))
        space.runErrors.resize(static_cast<std::size_t>(runs));
    if (space.runDoneCount < static_cast<std::size_t>(runs)) {
        space.runDone.reset(new std::atomic<bool>[static_cast<std::size_t>(runs)]);
        space.runDoneCount = static_cast<std::size_t>(runs);
    }
    std::atomic<bool>* const runDone = space.runDone.get();
    for (int r = 0; r < runs; ++r)
        runDone[r].store(false, std::memory_order_relaxed);
    return runDone;
}

// Per block once its run is done: its group's first block, and kWritten when its entry
// has been written.
constexpr int kWritten = 1 << 30;

// The state of the runs of one search, which its threads share.
struct RunState {
    const Plan& plan;
    Workspace& space;
    const Runs& layout;
    int* const leader;
    Outcome* const outcomes;
    std::atomic<bool>* const runDone;
};

// What only one thread can do, in block order: the total (each step rounds to single
// precision, so the sum depends on its order), the progress (one call per block, in
// order, never two at once) and the entries of blocks that share a search not done when
// their run was. A thread that finishes a run carries it on as far as the runs done
// allow, unless another is at it; the caller finishes it.
struct Cursor {
    const RunState& state;
    const SearchProgress& progress;
    const int n;
    std::mutex lock;
    int next = 0;
    int nextRun = 0;
    std::atomic<int> passed{0};  // blocks the cursor has passed: their runs are done
    float total = 0;

    Cursor(const RunState& s, const SearchProgress& p, int blocks) : state(s), progress(p), n(blocks) {}

    // Moves on as far as the runs done allow; the caller holds `lock`.
    void Advance()
    {
        const Runs& layout = state.layout;
        for (; next < n; ++next) {
            while (layout.End(nextRun) <= next)
                ++nextRun;
            if (!state.runDone[nextRun].load(std::memory_order_acquire))
                break;
            // The group's first block comes before this one, so the cursor has passed
            // it: its run is done.
            const int l = state.leader[next] & ~kWritten;
            const Outcome& outcome = state.outcomes[l];
            if (!(state.leader[next] & kWritten))
                CopyEntry(state.plan, next, l, outcome);
            // Each step rounds the sum of two single-precision values to single
            // precision: formed in double precision and rounded again, as the plain
            // search does, it is the same value (double precision holds more than
            // twice the digits plus two, so the second rounding never differs from
            // rounding once), and a single-precision addition is quicker on this chain.
            // (In a local: the total, a member, would otherwise be stored and loaded
            // again at every step, in case the errors overlapped it.)
            const float* errors =
                state.space.runErrors[static_cast<std::size_t>(outcome.run)].errors.data() + outcome.acceptedFrom;
            float sum = total;
            for (std::uint32_t a = 0; a < outcome.acceptedCount; ++a)
                sum += errors[a];
            total = sum;
            if (progress)
                progress(next, n, TruncToInt32(static_cast<double>(next) / n * 100));
        }
        passed.store(next, std::memory_order_release);
    }
};

// Searches the blocks of run r on thread `worker` (whose two scratches are `own`),
// writing their entries where it can, then carries the cursor on if no other thread is
// at it.
void SearchRun(const RunState& state, const Grouping& grouping, Cursor& cursor, Scratch* const* own, int r)
{
    const Plan& plan = state.plan;
    const Runs& layout = state.layout;
    int* const leader = state.leader;
    Outcome* const outcomes = state.outcomes;
    std::vector<float>& errors = state.space.runErrors[static_cast<std::size_t>(r)].errors;  // this run's own
    errors.clear();
    const int begin = layout.Begin(r);
    const int end = layout.End(r);
    // The groups first, in a loop of their own: their lookups overlap.
    for (int k = begin; k < end; ++k)
        leader[k] = grouping.LeaderOf(k);
    // With every parent block and four codes tried, the blocks searched are taken two at
    // a time, their scans side by side: the first waits for the second. No block between
    // them reads the first's outcome (a group's first block in this run is not done
    // until the run is, so its other blocks are left to the cursor), and the errors are
    // appended in block order.
    const bool paired = plan.bestParent && plan.codes == 4;
    int waiting = -1;
    const auto finish = [&](int k, Outcome& outcome, std::size_t from) {
        outcome.run = r;
        outcome.acceptedFrom = static_cast<std::uint32_t>(from);
        WriteEntry(plan, k, outcome);
        leader[k] = k | kWritten;
    };
    const auto searchAlone = [&](int k) {
        const std::size_t from = errors.size();
        Outcome& outcome = outcomes[k];
        outcome = Search(plan, k, *own[0], errors);
        outcome.acceptedCount = static_cast<std::uint32_t>(errors.size() - from);
        finish(k, outcome, from);
    };
    int doneLeader = -1;  // a group's first block whose run was found done
    for (int k = begin; k < end; ++k) {
        const int l = leader[k];
        if (l != k) {
            // Its group's search is done when its run is; otherwise the entry is left
            // to the cursor.
            const bool done = l == doneLeader || l < cursor.passed.load(std::memory_order_acquire) ||
                              state.runDone[layout.Of(l)].load(std::memory_order_acquire);
            if (done) {
                doneLeader = l;
                CopyEntry(plan, k, l, outcomes[l]);
            }
            leader[k] = done ? l | kWritten : l;
            continue;
        }
        if (!paired) {
            searchAlone(k);
            continue;
        }
        if (waiting < 0) {
            waiting = k;
            continue;
        }
        const int pair[2] = {waiting, k};
        Outcome found[2];
        const std::size_t from = errors.size();
        SearchPair(plan, pair, own, found, errors);
        outcomes[waiting] = found[0];
        outcomes[k] = found[1];
        finish(waiting, outcomes[waiting], from);
        finish(k, outcomes[k], from + found[0].acceptedCount);
        waiting = -1;
    }
    if (waiting >= 0)
        searchAlone(waiting);
    state.runDone[r].store(true, std::memory_order_release);
    const std::unique_lock<std::mutex> lock(cursor.lock, std::try_to_lock);
    if (lock.owns_lock())
        cursor.Advance();
}

}  // namespace

}  // namespace fast

using namespace fast;

SearchResult FastFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                               const SearchProgress& progress)
{
    SearchResult result;
    result.ok = true;
    const int n = model.GetMappingCount();
    const int side = model.m_nChildBlockW;
    const auto cost = [&](int searches) {
        return SearchCost(n, side, model.m_nParentCols * model.m_nParentRows, options, searches);
    };
    // The statistics, the cells, the parent terms and the grouping run as one job on the
    // team the search is likely to get, sized here from every block as if none shared
    // its search; the threads of that job are still polling when the search comes.
    const int likely = n > 0 ? TeamSize(options.threads, cost(n), n) : 1;
    ReadyTeam(likely);
    const WorkspaceLease lease;
    Workspace& space = *lease;
    if (n <= 0)
        return result;
    Plan plan(model, target, options, space);
    Grouping grouping(plan, space, n);
    FormTables(plan, target, grouping, likely);
    grouping.GroupPairs(likely);

    // The searches on the team they pay for, run by run.
    const int searches = grouping.Searches();
    const int wanted = TeamSize(options.threads, cost(searches), searches);
    const RunState state{plan, space, space.runs, space.leader.Reserve(static_cast<std::size_t>(n)),
                         space.outcomes.Reserve(static_cast<std::size_t>(n)), LayRuns(space, n, wanted)};
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(wanted) * 2);  // two per thread
    Cursor cursor(state, progress, n);
    ParallelFor(wanted, state.layout.Count(), [&](std::int64_t r, int worker) {
        Scratch* own[2];
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<Scratch>& kept = scratch[static_cast<std::size_t>(worker) * 2 + i];
            if (!kept)
                kept = std::make_unique<Scratch>(plan);
            own[i] = kept.get();
        }
        SearchRun(state, grouping, cursor, own, static_cast<int>(r));
    });
    {
        const std::lock_guard<std::mutex> lock(cursor.lock);
        cursor.Advance();
    }
    result.totalError = cursor.total;
    return result;
}
std::vector<CandidateBound> InspectBounds(CIFSM& model, const CDib& target, const SearchOptions& options, int k)
{
    const WorkspaceLease space;
    Plan plan(model, target, options, *space);
    plan.Prepare(target, options.threads);
    const CMapping& M = *model.m_mappings[k];
    const float Cm = plan.stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
    const float Cr = plan.stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
    const int K = plan.codes;
    std::vector<float> childPixels(static_cast<std::size_t>(2) * plan.side * plan.side);
    CrossJob cross = plan.CrossFor(M, childPixels.data());
    std::vector<float> means(static_cast<std::size_t>(K) * plan.stride);
    std::vector<float> byParent(static_cast<std::size_t>(K) * plan.stride);
    std::vector<float> lower(plan.stride);
    cross.first = 0;
    cross.count = plan.stride;
    cross.means = means.data();
    cross.meansByParent = K == 4 ? byParent.data() : nullptr;
    plan.kernels.cross(cross);
    FitsJob fits;
    fits.codes = K;
    fits.cm = Cm;
    fits.cr = Cr;
    fits.means = means.data();
    fits.meansByParent = cross.meansByParent;
    fits.stride = fits.count = plan.stride;
    plan.ParentsFrom(fits, 0);
    plan.kernels.bounds(fits, lower.data());
    std::vector<CandidateBound> result;
    for (int p = 0; p < plan.parents; ++p)
        for (int c = 0; c < K; ++c) {
            CandidateBound b;
            b.parent = p;
            b.code = plan.code[c];
            b.error = CandidateError(means[c * plan.stride + p], Cm, Cr, static_cast<float>(plan.pm[p]),
                                     static_cast<float>(plan.pr[p]), static_cast<float>(plan.q[p]),
                                     static_cast<float>(plan.v[p]));
            if (plan.v[p] == 0 || std::isnan(b.error))
                b.error = std::numeric_limits<float>::infinity();
            b.bound = lower[p];
            result.push_back(b);
        }
    return result;
}