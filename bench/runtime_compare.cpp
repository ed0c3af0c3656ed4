// The fast search's jobs run through three threading runtimes side by side: the
// helper threads of platform/ThreadPool.h, oneTBB (tbb::parallel_for in an arena of the
// team's size) and OpenMP (a dynamic schedule of one item at a time, with
// OMP_WAIT_POLICY=passive). Every job of a search, its statistics included, goes
// through the runtime under test (UseParallelRunner); the thread policy still chooses
// the team, so "default" is the policy's team on each runtime and "every core" is a
// team of one thread per core.
//
// Each geometry is timed on a quiet machine and with busy loops on half the cores,
// which this program starts (as processes of their own) and stops. The runs of one
// geometry and load are taken in turns (every runtime and team once a round), and the
// table shows the medians in milliseconds and one thread / that time. Every search's
// document is checked against the one-thread document of the helpers here.
//
//   build/perf/bench/korvane_runtime_compare            the table (Markdown)
//   KORVANE_COMPARE_ROUNDS=N                            rounds (15)
//   build/perf/bench/korvane_runtime_compare --smoke    one round, checked
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if KORVANE_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif
#if KORVANE_HAVE_OPENMP
#include <omp.h>
#endif

#include "coding/Search.h"
#include "image/Dib.h"
#include "image/ImageLoad.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/SamplesFolder.h"
#include "platform/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;
using Body = std::function<void(std::int64_t, int)>;

int Serial(std::int64_t items, const Body& body)
{
    for (std::int64_t item = 0; item < items; ++item)
        body(item, 0);
    return 1;
}

#if KORVANE_HAVE_TBB
// One arena for each team size, kept: an arena of `team` slots, one of them the
// caller's, so that worker numbers stay below the team.
int TbbRun(int team, std::int64_t items, const Body& body)
{
    team = static_cast<int>(std::min<std::int64_t>(team, items));
    if (team <= 1)
        return Serial(items, body);
    static std::map<int, std::unique_ptr<tbb::task_arena>> arenas;
    std::unique_ptr<tbb::task_arena>& arena = arenas[team];
    if (!arena)
        arena = std::make_unique<tbb::task_arena>(team, 1);
    arena->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::int64_t>(0, items, 1),
            [&](const tbb::blocked_range<std::int64_t>& range) {
                const int worker = tbb::this_task_arena::current_thread_index();
                for (std::int64_t item = range.begin(); item != range.end(); ++item)
                    body(item, worker);
            },
            tbb::simple_partitioner());
    });
    return team;
}
#endif

#if KORVANE_HAVE_OPENMP
int OmpRun(int team, std::int64_t items, const Body& body)
{
    team = static_cast<int>(std::min<std::int64_t>(team, items));
    if (team <= 1)
        return Serial(items, body);
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (std::int64_t item = 0; item < items; ++item)
        body(item, omp_get_thread_num());
    return team;
}
#endif

struct Runtime {
    const char* name;
    ParallelRunner runner;  // null: the helpers of platform/ThreadPool.h
};

const std::vector<Runtime>& Runtimes()
{
    static const std::vector<Runtime> all = {
        {"ours", nullptr},
#if KORVANE_HAVE_TBB
        {"oneTBB", &TbbRun},
#endif
#if KORVANE_HAVE_OPENMP
        {"OpenMP passive", &OmpRun},
#endif
    };
    return all;
}

std::unique_ptr<CDib> LoadCamera()
{
    auto dib = std::make_unique<CDib>();
    std::string reason;
    if (LoadCodingImage(*dib, FindSamplesFolder("") + "/camera.bmp", &reason) != CodingImageLoad::loaded) {
        std::fprintf(stderr, "camera.bmp: %s\n", reason.c_str());
        std::exit(1);
    }
    return dib;
}

std::vector<BYTE> Search(const CDib& image, int pl, int cl, int threads, double* seconds)
{
    CIFSM model;
    model.m_nParentLevel = pl;
    model.m_nChildLevel = cl;
    model.RebuildGrid();
    SearchOptions options;
    options.findBestParent = options.findBestOrientation = true;
    options.threads = threads;
    const auto t0 = Clock::now();
    FindTransform(model, image, options);
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return DocumentBytes(model);
}

// Busy loops on `count` cores, processes of their own, until Stop (or until this
// program ends).
class BusyLoops {
public:
    void Start(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t parent = getpid();
            const pid_t pid = fork();
            if (pid == 0) {
                // Never outlive this program, however it ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                for (;;)
                    asm volatile("" ::: "memory");
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
        usleep(300000);  // let the scheduler spread them
    }
    void Stop()
    {
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
        m_pids.clear();
    }
    ~BusyLoops() { Stop(); }

private:
    std::vector<pid_t> m_pids;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
            return 2;
        }
    }
#if KORVANE_HAVE_OPENMP
    // The OpenMP runtime reads its wait policy when it is loaded: start again with it.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
#endif
    const char* roundsText = std::getenv("KORVANE_COMPARE_ROUNDS");
    const int rounds = smoke ? 1 : std::max(1, roundsText ? std::atoi(roundsText) : 15);
    const std::unique_ptr<CDib> camera = LoadCamera();
    const CDib& image = *camera;
    const int cores = UsableCores();
    const int half = cores / 2;
    struct Team {
        const char* name;
        int threads;
    };
    const Team teams[] = {{"1 thread", 1}, {"default", 0}, {"every core", cores}};
    struct Geometry {
        int pl, cl;
    };
    const Geometry geometries[] = {{3, 5}, {5, 7}};

    bool wrong = false;
    std::printf(
        "| search, both options, camera.bmp | runtime | 1 thread | default | every core (%d) "
        "| speed-up, default | speed-up, every core |\n",
        cores);
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    BusyLoops busy;
    for (const bool loaded : {false, true}) {
        if (loaded)
            busy.Start(half);
        for (const Geometry g : geometries) {
            double unused = 0;
            UseParallelRunner(nullptr);
            const std::vector<BYTE> reference = Search(image, g.pl, g.cl, 1, &unused);
            const std::size_t R = Runtimes().size();
            std::vector<std::vector<double>> times(R * 3);
            for (int r = 0; r < rounds + 1; ++r) {  // round 0 warms up
                for (std::size_t rt = 0; rt < R; ++rt) {
                    UseParallelRunner(Runtimes()[rt].runner);
                    for (int t = 0; t < 3; ++t) {
                        double seconds = 0;
                        if (Search(image, g.pl, g.cl, teams[t].threads, &seconds) != reference) {
                            std::fprintf(stderr, "(%d, %d) on %s, %s: the document differs\n", g.pl, g.cl,
                                         Runtimes()[rt].name, teams[t].name);
                            wrong = true;
                        }
                        if (r > 0)
                            times[rt * 3 + t].push_back(seconds);
                    }
                }
            }
            UseParallelRunner(nullptr);
            for (std::size_t rt = 0; rt < R; ++rt) {
                const double one = Median(times[rt * 3]) * 1e3;
                const double standard = Median(times[rt * 3 + 1]) * 1e3;
                const double every = Median(times[rt * 3 + 2]) * 1e3;
                std::printf("| (%d, %d), %s | %s | %.3f ms | %.3f ms | %.3f ms | %.2f | %.2f |\n", g.pl, g.cl,
                            loaded ? ("busy loops on " + std::to_string(half) + " cores").c_str() : "machine as found",
                            Runtimes()[rt].name, one, standard, every, one / standard, one / every);
                std::fflush(stdout);
            }
        }
        busy.Stop();
    }
    if (wrong)
        std::fprintf(stderr, "korvane_runtime_compare: a document differs\n");
    return wrong ? 1 : 0;
}
