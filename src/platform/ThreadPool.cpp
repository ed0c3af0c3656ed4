// The thread policy and the helper threads of the coders (ThreadPool.h).
#include "platform/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Below this much work a job runs on the calling thread: waking a sleeping thread,
// its first touch of the job's data and the wait for the last one to finish cost tens
// to hundreds of microseconds, and more when the system is slow to run a woken thread
// (measured with bench/engine_bench.cpp and tools/perf-report.sh: the default search
// (3, 5), about 0.9 ms, is fastest on one thread on a quiet machine and a loaded one).
constexpr double kSerialBelowNs = 2.0e6;
// Each thread of a team gets at least about this much work.
constexpr double kShareNs = 1.0e6;
// How long a waiting thread polls before it sleeps.
constexpr long kSpinNs = 50000;

struct Job {
    const std::function<void(std::int64_t, int)>* body = nullptr;
    std::int64_t items = 0;
    int team = 1;  // workers 0 .. team - 1 may take part
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int> joined{0};  // helpers that arrived (worker numbers 1, 2, ...)
    std::mutex failureLock;
    std::exception_ptr failure;
    // Per worker: the item a helper gave up for want of memory, or -1. A helper that
    // gave up takes no more items of this job, even when a late wake-up brings it back.
    std::vector<std::int64_t> redo;

    void Work(int worker)
    {
        if (redo[static_cast<std::size_t>(worker)] >= 0)
            return;
        while (!failed.load(std::memory_order_relaxed)) {
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items)
                break;
            try {
                (*body)(item, worker);
            } catch (const std::bad_alloc&) {
                if (worker == 0)
                    throw;  // handled below, as any failure of the caller
                // A helper that cannot get its memory leaves its item to the caller
                // and takes no more.
                redo[static_cast<std::size_t>(worker)] = item;
                return;
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
};

// Helper threads, started when a job first needs them and then kept. One job at a time
// holds them.
//
// A job is announced to every helper at once: the caller moves the pool's epoch on,
// which helpers that are polling see at once, and the sleeping ones are woken two at a
// time by the caller and by each helper woken (Announce; waking fourteen one by one kept
// the caller from its own items for about 90 microseconds). Each helper that arrives
// takes the next worker number of the job, and leaves when the job has all it asked
// for.
//
// Missing helpers are started by the helpers themselves: the caller starts one and
// works on its job, each new helper starts up to two more before it joins, so the team
// gathers in a few steps instead of waiting for the caller to start every thread.
//
// The caller works on its job too and, once no item is left, closes the job's gate
// and waits only for the helpers that entered it. A helper that wakes late (the system
// ran something else on its core) finds the gate closed and goes back to sleep, so it
// never delays the caller; one that wakes during a later job may join that one.
class Pool {
public:
    Pool()
    {
        CPU_ZERO(&m_cores);
        m_coresKnown = sched_getaffinity(0, sizeof m_cores, &m_cores) == 0 && CPU_COUNT(&m_cores) > 1;
    }

    static Pool& Get()
    {
        // Never destroyed: helpers sleep in it until the process ends.
        static Pool* const pool = new Pool;
        return *pool;
    }

    int Run(int team, std::int64_t items, const std::function<void(std::int64_t, int)>& body)
    {
        if (team > 1 && items > 1 && !m_busy.exchange(true, std::memory_order_acquire)) {
            const int helpers = Grow(static_cast<int>(std::min<std::int64_t>(team, items)) - 1);
            if (helpers > 0) {
                Job job;
                job.body = &body;
                job.items = items;
                job.team = helpers + 1;
                try {
                    job.redo.assign(static_cast<std::size_t>(job.team), -1);
                } catch (...) {
                    m_busy.store(false, std::memory_order_release);
                    throw;
                }
                m_job = &job;
                m_gate.store(0, std::memory_order_release);  // open, nobody inside
                Announce(helpers);
                std::exception_ptr own;
                try {
                    job.Work(0);
                } catch (...) {
                    own = std::current_exception();
                    job.failed.store(true, std::memory_order_relaxed);
                }
                if ((m_gate.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed) != 0)
                    m_finished.Wait();
                m_busy.store(false, std::memory_order_release);
                if (job.failure)
                    std::rethrow_exception(job.failure);
                if (own)
                    std::rethrow_exception(own);
                for (const std::int64_t item : job.redo)
                    if (item >= 0)
                        body(item, 0);
                return std::min(job.joined.load(std::memory_order_relaxed), helpers) + 1;
            }
            m_busy.store(false, std::memory_order_release);
        }
        for (std::int64_t item = 0; item < items; ++item)
            body(item, 0);
        return 1;
    }

    // Starts and wakes the helpers of a team of `team` for a job to come: they poll
    // for it as after a job.
    void Ready(int team)
    {
        if (team <= 1 || m_busy.exchange(true, std::memory_order_acquire))
            return;
        const int helpers = Grow(team - 1);
        if (helpers > 0)
            Announce(helpers);  // the gate stays closed: they find no job and poll
        m_busy.store(false, std::memory_order_release);
    }

    void Limit(int threads) { m_limit.store(threads, std::memory_order_relaxed); }

    // Helpers not asleep: polling for their next job, on their way to it or back from
    // one. The system counts them as runnable, but they are this process's own.
    int Awake() const { return m_awake.load(std::memory_order_relaxed); }

private:
    static constexpr unsigned kClosed = 1u << 31;  // the rest of m_gate: helpers inside
    // A helper's stack: the items keep their data on the heap, and the deepest of
    // them (the searches' kernels, std::sort) need a few tens of kilobytes.
    static constexpr std::size_t kHelperStack = std::size_t(512) << 10;

    // A semaphore whose waiter first polls for up to kSpinNs (the caller's wait for the
    // last helper of a job). `posted` counts the posts not yet taken, so that polling
    // reads one atomic instead of trying the semaphore.
    struct Signal {
        std::counting_semaphore<1 << 20> semaphore{0};
        std::atomic<int> posted{0};

        void Post()
        {
            posted.fetch_add(1, std::memory_order_release);
            semaphore.release();
        }

        void Wait()
        {
            if (posted.load(std::memory_order_acquire) == 0)
                Poll([&] { return posted.load(std::memory_order_acquire) != 0; });
            semaphore.acquire();
            posted.fetch_sub(1, std::memory_order_relaxed);
        }
    };

    // Polls `done` for up to kSpinNs; returns whether it came true. Jobs often come in
    // quick succession (a decoding iteration after another, the steps of a round), and
    // a thread woken from sleep takes tens of microseconds to run again; the spin is
    // short, so a thread with nothing to do soon sleeps and leaves its core to others.
    template <typename Done>
    static bool Poll(Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNs);
        for (int polls = 1; !done(); ++polls) {
            if ((polls & 63) == 0 && std::chrono::steady_clock::now() >= until)
                return false;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return true;
    }

    static void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t value)
    {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
    }

    static void FutexWake(std::atomic<std::uint32_t>* word, int count)
    {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    }

    // Tells the helpers of the job now in m_job, and wakes as many sleeping ones as the
    // polling ones leave wanting: two here, and each of those two more, and so on. On
    // this virtual machine each wake-up costs its waker about 10 microseconds (the
    // other core is interrupted through the host), so the caller wakes only the first
    // two and the rest are woken side by side.
    void Announce(int helpers)
    {
        m_epoch.fetch_add(1, std::memory_order_seq_cst);
        if (m_sleeping.load(std::memory_order_seq_cst) > 0) {
            m_toWake.store(std::max(0, helpers - m_awake.load(std::memory_order_relaxed)), std::memory_order_relaxed);
            PassWake();
        }
    }

    // Wakes up to two more of the sleepers the job still wants.
    void PassWake()
    {
        int left = m_toWake.load(std::memory_order_relaxed);
        int take = 0;
        do {
            take = std::min(left, 2);
            if (take <= 0)
                return;
        } while (!m_toWake.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
        FutexWake(&m_epoch, take);
    }

    // Waits, polling and then asleep, until the epoch is no longer `seen`.
    void AwaitJob(std::uint32_t seen)
    {
        if (Poll([&] { return m_epoch.load(std::memory_order_acquire) != seen; }))
            return;
        while (m_epoch.load(std::memory_order_acquire) == seen) {
            m_awake.fetch_sub(1, std::memory_order_relaxed);
            m_sleeping.fetch_add(1, std::memory_order_seq_cst);
            if (m_epoch.load(std::memory_order_seq_cst) == seen)
                FutexWait(&m_epoch, seen);
            m_sleeping.fetch_sub(1, std::memory_order_relaxed);
            m_awake.fetch_add(1, std::memory_order_relaxed);
        }
        PassWake();
    }

    // `helpers` within the limit on threads (Limit; the caller is one of them).
    int WithinLimit(int helpers) const
    {
        const int limit = m_limit.load(std::memory_order_relaxed);
        return limit > 0 ? std::min(helpers, limit - 1) : helpers;
    }

    // Makes `helpers` helpers wanted (m_busy held) and starts the first missing one,
    // which starts the rest; returns how many the job may use (not all of them need be
    // running yet: a helper joins the job it finds when it starts).
    int Grow(int helpers)
    {
        helpers = WithinLimit(helpers);
        if (helpers <= 0)
            return 0;
        if (m_wanted.load(std::memory_order_relaxed) < helpers)
            m_wanted.store(helpers, std::memory_order_relaxed);
        m_startFailed.store(false, std::memory_order_relaxed);
        // The caller starts one only while no helper is starting others (each start
        // costs it tens of microseconds); with none yet, a system that starts none
        // leaves the job to the caller alone.
        if (m_starting.load(std::memory_order_acquire) == 0)
            StartMore(1);
        return m_threads.load(std::memory_order_relaxed) > 0 ? helpers : 0;
    }

    // Starts up to `count` of the helpers wanted and not yet started (with the test
    // limit); stops at the first the system refuses.
    void StartMore(int count)
    {
        for (int started = 0; started < count && !m_startFailed.load(std::memory_order_relaxed);) {
            int have = m_threads.load(std::memory_order_relaxed);
            if (have >= WithinLimit(m_wanted.load(std::memory_order_relaxed)))
                return;
            if (!m_threads.compare_exchange_weak(have, have + 1, std::memory_order_relaxed))
                continue;
            m_starting.fetch_add(1, std::memory_order_acq_rel);
            if (!Start()) {
                m_starting.fetch_sub(1, std::memory_order_acq_rel);
                m_threads.fetch_sub(1, std::memory_order_relaxed);
                m_startFailed.store(true, std::memory_order_relaxed);
                return;
            }
            ++started;
        }
    }

    static void* Enter(void* argument)
    {
        static_cast<Pool*>(argument)->Loop();
        return nullptr;
    }

    // Starts a helper; false when the system will not start another thread. A helper's
    // stack is small (the items keep their data on the heap), so that a limit on the
    // address space leaves memory for the work, and it receives no signals: those go
    // to the threads the program started itself.
    bool Start()
    {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return false;
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, kHelperStack);
        // Kept off its starter's core from the start: left to the system, a new thread
        // waited on that core until the balancer moved it (measured here: 0.2 to 0.5
        // ms); barred from it, it starts on an idle core if there is one. It takes all
        // the process's cores back as soon as it runs (Loop).
        if (m_coresKnown) {
            cpu_set_t others = m_cores;
            const int here = sched_getcpu();
            if (here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &others)) {
                CPU_CLR(here, &others);
                pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
            }
        }
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        m_awake.fetch_add(1, std::memory_order_relaxed);  // runnable from its start
        const int failed = pthread_create(&thread, &attributes, &Pool::Enter, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attributes);
        if (failed != 0) {
            m_awake.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    void Loop()
    {
        // The job that made this helper wanted is announced already, or will be: one
        // epoch back, so that it is joined either way.
        if (m_coresKnown)
            sched_setaffinity(0, sizeof m_cores, &m_cores);
        std::uint32_t seen = m_epoch.load(std::memory_order_acquire) - 1;
        StartMore(2);
        m_starting.fetch_sub(1, std::memory_order_acq_rel);
        for (;;) {
            AwaitJob(seen);
            // The epoch before the gate: a gate found closed is then never that of a job
            // announced since.
            seen = m_epoch.load(std::memory_order_acquire);
            unsigned gate = m_gate.load(std::memory_order_relaxed);
            bool entered = false;
            while (!(gate & kClosed))
                if (m_gate.compare_exchange_weak(gate, gate + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                    entered = true;
                    break;
                }
            if (!entered)
                continue;
            Job& job = *m_job;
            const int worker = job.joined.fetch_add(1, std::memory_order_relaxed) + 1;
            if (worker < job.team)
                job.Work(worker);
            if (m_gate.fetch_sub(1, std::memory_order_acq_rel) == (kClosed | 1))
                m_finished.Post();
        }
    }

    // The cores the process may run on when the pool was made, which a started helper
    // takes back (set once, before any helper).
    cpu_set_t m_cores{};
    bool m_coresKnown = false;
    std::atomic<int> m_awake{0};
    std::atomic<int> m_sleeping{0};
    std::atomic<int> m_toWake{0};  // sleepers the job being announced still wants woken
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_limit{0};
    std::atomic<int> m_threads{0};  // helpers started (or being started)
    std::atomic<int> m_wanted{0};   // the most helpers a job has asked for
    std::atomic<int> m_starting{0}; // helpers started that have not yet started theirs
    std::atomic<bool> m_startFailed{false};
    std::atomic<std::uint32_t> m_epoch{0};  // moved on for every job; the sleepers' futex
    Job* m_job = nullptr;                   // read by helpers that pass the gate
    std::atomic<unsigned> m_gate{kClosed};
    Signal m_finished;  // the last helper out of a closed gate
};

}  // namespace

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

namespace {

// The runnable tasks other than this process's calling thread and awake helpers, or -1
// when the system does not tell. The fourth field of /proc/loadavg, "R/T", counts the
// tasks runnable at this moment, the calling thread included; reading it takes a few
// microseconds.
long OthersRunnable()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char* at = text;
    for (int field = 0; field < 3 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at)
            ++at;
    }
    if (!at || *at < '0' || *at > '9')
        return -1;
    long runnable = 0;
    for (; *at >= '0' && *at <= '9' && runnable < 1000000; ++at)
        runnable = runnable * 10 + (*at - '0');
    // Helpers of this process that are not asleep (polling, or just back from the last
    // job) count as runnable but are ours: counted as others, they would shrink the
    // next job's team to the cores they themselves leave.
    return std::max(runnable - 1 - Pool::Get().Awake(), 0L);
}

}  // namespace

int IdleCores()
{
    const int cores = UsableCores();
    const long others = OthersRunnable();
    return others < 0 ? cores : static_cast<int>(std::clamp<long>(cores - others, 1, cores));
}

int TeamCores(int cores, long others)
{
    if (cores <= 1)
        return 1;
    others = std::clamp<long>(others, 0, 1L << 20);
    const long long share = static_cast<long long>(cores) * cores / (cores + others);
    return static_cast<int>(std::clamp<long long>(share, 1, cores));
}

int TeamSize(int requested, double nanoseconds, std::int64_t items)
{
    if (items <= 1)
        return 1;
    if (requested > 0)
        return static_cast<int>(std::min<std::int64_t>(requested, items));
    if (!(nanoseconds >= kSerialBelowNs))
        return 1;
    const double shares = std::min(nanoseconds / kShareNs, 1.0e6);
    const int cores = UsableCores();
    const long others = OthersRunnable();
    const int room = others < 0 ? cores : TeamCores(cores, others);
    const std::int64_t team = std::min<std::int64_t>({static_cast<std::int64_t>(shares), items, room});
    return static_cast<int>(std::max<std::int64_t>(team, 1));
}

namespace {
std::atomic<ParallelRunner> g_runner{nullptr};
}  // namespace

int ParallelFor(int team, std::int64_t items, const std::function<void(std::int64_t item, int worker)>& body)
{
    if (const ParallelRunner runner = g_runner.load(std::memory_order_acquire))
        return runner(team, items, body);
    return Pool::Get().Run(team, items, body);
}

void ReadyTeam(int team)
{
    if (!g_runner.load(std::memory_order_acquire))
        Pool::Get().Ready(team);
}

void UseParallelRunner(ParallelRunner runner)
{
    g_runner.store(runner, std::memory_order_release);
}

void LimitStartableThreads(int threads)
{
    Pool::Get().Limit(std::max(threads, 0));
}
