// The thread policy: every item once, on workers below the team; failures and
// nested or concurrent jobs; the team sizes it picks; and the engines' bytes when
// fewer threads can be started than asked for, down to one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ThreadPool.h"
#include "support/TestSupport.h"

namespace {

// Lifts the test limit on started threads when the test ends, however it ends.
struct StartLimit {
    explicit StartLimit(int threads) { LimitStartableThreads(threads); }
    ~StartLimit() { LimitStartableThreads(0); }
};

TEST(ParallelFor, EveryItemOnceOnWorkersBelowTheTeamItUsed)
{
    struct Case {
        int team;
        int items;
    };
    for (const Case c : {Case{1, 0}, Case{1, 5}, Case{2, 1}, Case{2, 100}, Case{7, 3}, Case{7, 1000}, Case{64, 50}}) {
        SCOPED_TRACE("team " + std::to_string(c.team) + ", items " + std::to_string(c.items));
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.items));
        std::atomic<int> highestWorker{0};
        const int used = ParallelFor(c.team, c.items, [&](std::int64_t item, int worker) {
            hits[static_cast<std::size_t>(item)].fetch_add(1);
            int seen = highestWorker.load();
            while (worker > seen && !highestWorker.compare_exchange_weak(seen, worker)) {
            }
        });
        EXPECT_GE(used, 1);
        EXPECT_LE(used, std::max(1, std::min(c.team, c.items)));
        EXPECT_LT(highestWorker.load(), used);
        for (int i = 0; i < c.items; ++i)
            EXPECT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
    }
}

TEST(ParallelFor, RethrowsTheFailureSkipsTheRestAndStaysUsable)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(ParallelFor(4, 100000,
                             [&](std::int64_t item, int) {
                                 ran.fetch_add(1);
                                 if (item == 10)
                                     throw std::runtime_error("item 10");
                             }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 100000);
    std::atomic<int> after{0};
    ParallelFor(4, 100, [&](std::int64_t, int) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
}

// A helper that runs out of memory leaves its item to the caller: the job completes.
TEST(ParallelFor, AnItemAHelperHadNoMemoryForIsRunAgain)
{
    std::vector<std::atomic<int>> done(200);
    ParallelFor(4, 200, [&](std::int64_t item, int worker) {
        if (worker != 0 && item % 3 == 0)
            throw std::bad_alloc();
        done[static_cast<std::size_t>(item)].fetch_add(1);
    });
    for (std::size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(done[i].load(), 1) << "item " << i;
}

TEST(ParallelFor, NestedAndConcurrentJobsRunOnTheirCallers)
{
    std::atomic<int> inner{0};
    std::atomic<int> innerTeams{0};
    ParallelFor(4, 8, [&](std::int64_t, int) {
        innerTeams.fetch_add(ParallelFor(4, 10, [&](std::int64_t, int) { inner.fetch_add(1); }));
    });
    EXPECT_EQ(inner.load(), 80);
    EXPECT_EQ(innerTeams.load(), 8);  // each inner job on its caller alone

    std::atomic<long> sums[2] = {0, 0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                ParallelFor(4, 1000, [&](std::int64_t item, int) { sums[c].fetch_add(item); });
        });
    for (std::thread& t : callers)
        t.join();
    for (const auto& sum : sums)
        EXPECT_EQ(sum.load(), 20L * 999 * 1000 / 2);
}

TEST(ParallelFor, RunsOnTheThreadsThatCouldBeStarted)
{
    for (const int limit : {1, 2, 3}) {
        const StartLimit only(limit);
        std::atomic<int> count{0};
        const int used = ParallelFor(7, 1000, [&](std::int64_t, int) { count.fetch_add(1); });
        EXPECT_LE(used, limit);
        EXPECT_EQ(count.load(), 1000);
    }
}

// Helpers take their worker numbers as they arrive, also when they were readied before
// the job or start while it runs: no number is ever on two items at once, and a team
// readied but not used leaves the next jobs as they were.
TEST(ParallelFor, ReadiedTeamsAndArrivingHelpersNeverShareAWorkerNumber)
{
    for (const int limit : {0, 3}) {
        const StartLimit only(limit);
        for (const int team : {2, 5, 16}) {
            SCOPED_TRACE("team " + std::to_string(team) + ", start limit " + std::to_string(limit));
            ReadyTeam(team);
            std::vector<std::atomic<int>> busy(static_cast<std::size_t>(team));
            std::vector<std::atomic<int>> hits(2000);
            std::atomic<int> shared{0};
            const int used = ParallelFor(team, 2000, [&](std::int64_t item, int worker) {
                if (busy[static_cast<std::size_t>(worker)].fetch_add(1) != 0)
                    shared.fetch_add(1);
                hits[static_cast<std::size_t>(item)].fetch_add(1);
                ReadyTeam(team);  // while the job holds the threads: nothing
                busy[static_cast<std::size_t>(worker)].fetch_sub(1);
            });
            EXPECT_EQ(shared.load(), 0);
            EXPECT_LE(used, limit > 0 ? limit : team);
            for (std::size_t i = 0; i < hits.size(); ++i)
                EXPECT_EQ(hits[i].load(), 1) << "item " << i;
        }
    }
}

TEST(ThreadPolicy, TeamSizes)
{
    const int cores = UsableCores();
    ASSERT_GE(cores, 1);
    const int idle = IdleCores();
    EXPECT_GE(idle, 1);
    EXPECT_LE(idle, cores);
    struct Case {
        int requested;
        double nanoseconds;
        std::int64_t items;
        int least;
        int most;
    };
    for (const Case c : {
             Case{3, 0, 100, 3, 3},             // a forced count, whatever the work
             Case{7, 1e9, 2, 2, 2},             // never more threads than items
             Case{0, 1e12, 1, 1, 1},            // one item
             Case{0, 9e5, 1000, 1, 1},          // under a millisecond: the caller alone
             Case{0, 1e12, 1000, 1, cores},     // no more than the cores there are
             Case{0, 3e6, 1000, 1, 3},          // about a millisecond per thread
         }) {
        SCOPED_TRACE(std::to_string(c.requested) + " requested, " + std::to_string(c.nanoseconds) + " ns, " +
                     std::to_string(c.items) + " items");
        const int team = TeamSize(c.requested, c.nanoseconds, c.items);
        EXPECT_GE(team, c.least);
        EXPECT_LE(team, c.most);
    }
}

// The cores a team may take beside the runnable tasks of other processes.
TEST(ThreadPolicy, TeamCoresShareABusyMachine)
{
    struct Case {
        int cores;
        long others;
        int team;
    };
    for (const Case c : {
             Case{15, 0, 15},       // a quiet machine: every core
             Case{15, 1, 14},       // the idle cores while few are busy
             Case{15, 7, 10},       // half busy: the idle 8 and a share of the rest
             Case{15, 15, 7},       // every core busy: half of them still pay
             Case{15, 200, 1},      // swamped: the caller alone
             Case{1, 0, 1},         // one core
             Case{8, -3, 8},        // a count below zero reads as none
             Case{64, 1L << 40, 1}, // no overflow
         }) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.others) + " others");
        EXPECT_EQ(TeamCores(c.cores, c.others), c.team);
    }
}

int Waves(int x, int y)
{
    return (x * 7 + y * 3 + (x * y) / 11) % 256;
}

// The fast search and the refined search asked for 2 and 7 threads give the bytes of
// one thread when only one, two or three threads can be started.
TEST(ThreadPolicy, SameDocumentsWhenFewerThreadsCanStart)
{
    CDib target;
    test::MakeImage(target, Waves);
    auto search = [&](int threads) {
        CIFSM model;
        model.m_nParentLevel = 4;
        model.m_nChildLevel = 6;
        EXPECT_TRUE(model.RebuildGrid());
        SearchOptions options;
        options.findBestParent = options.findBestOrientation = true;
        options.threads = threads;
        const SearchResult result = FindTransform(model, target, options);
        EXPECT_TRUE(result.ok) << result.reason;
        return std::make_pair(DocumentBytes(model), result.totalError);
    };
    auto refined = [&](int threads) {
        CIFSM model;
        model.m_nParentLevel = 2;
        model.m_nChildLevel = 4;
        EXPECT_TRUE(model.RebuildGrid());
        RefinedOptions options;
        options.threads = threads;
        options.rounds = 2;
        const SearchResult result = FindRefinedTransform(model, target, options);
        EXPECT_TRUE(result.ok) << result.reason;
        return std::make_pair(DocumentBytes(model), result.totalError);
    };
    const auto searchOne = search(1);
    const auto refinedOne = refined(1);
    for (const int limit : {1, 2, 3}) {
        const StartLimit only(limit);
        for (const int threads : {2, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads asked, at most " + std::to_string(limit) + " started");
            EXPECT_TRUE(search(threads) == searchOne);
            EXPECT_TRUE(refined(threads) == refinedOne);
        }
    }
}

// Under a limit on the address space, too small for a thread per core, the tool's
// refined search runs on the threads it can start and writes the bytes of one thread.
TEST(ThreadPolicy, ToolRunsOnFewerThreadsUnderAnAddressSpaceLimit)
{
#ifdef KORVANE_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#else
    const test::TempDir dir;
    const std::string cli = KORVANE_CLI_PATH;
    const std::string image = std::string(KORVANE_SAMPLES_DIR) + "/camera.bmp";
    auto run = [&](const std::string& limit, const std::string& threads, const std::string& name) {
        const std::string out = (dir / name).string();
        const std::string command = "ulimit -v " + limit + " && exec '" + cli + "' encode '" + image +
                                    "' --refined --parent-level 2 --child-level 4 --threads " + threads + " -o '" +
                                    out + "' > '" + out + ".log' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return test::ReadFileBytes(out);
    };
    const auto one = run("unlimited", "1", "one.doc");
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(run("100000", "0", "default.doc") == one);
    // Many threads, as many as the tool takes on this machine (four a core).
    const std::string many = std::to_string(std::min(15, 4 * UsableCores()));
    EXPECT_TRUE(run("100000", many, "many.doc") == one);
    EXPECT_TRUE(run("40000", many, "many-small.doc") == one);
#endif
}

}  // namespace
