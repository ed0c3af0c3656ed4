// The thread pool and its policy: how the coders run on several threads. Every parallel
// path (the fast search, its statistics, the fast decoding iteration, the refined search,
// the adaptive coder) asks TeamSize how many threads a job may use and runs it through
// ParallelFor:
// - a job too small to pay for waking threads runs on the calling thread alone;
// - a larger one gets one thread per share of work, no more than the cores it can
//   expect to get right now (TeamCores, from the runnable tasks the kernel counts at
//   this moment, not the load average, which lags by a minute);
// - items are handed out one at a time from a shared counter, so a thread that the
//   system pre-empts holds up only the item it is on, never a fixed share of the job;
// - threads between jobs poll for 50 microseconds and then wait asleep, so they take
//   no core from others for long;
// - a thread that cannot be started (the system refuses, memory is short) leaves the
//   job to fewer threads, down to the calling thread alone.
// The callers make each item's result independent of the thread that computes it, so
// the results are the same for every team.
#pragma once

#include <cstdint>
#include <functional>

// Threads worth waking for a job of about `nanoseconds` of one thread's work split into
// `items` independent items. `requested` > 0 asks for exactly that many (as
// --threads N does), capped by the items; 0 leaves it to the policy above.
int TeamSize(int requested, double nanoseconds, std::int64_t items);

// Runs body(item, worker) for every item in [0, items) on up to `team` threads (the
// calling thread is worker 0; workers are numbered below the team size actually used,
// which ParallelFor returns). Items are taken in increasing order but finish in any
// order. When a body throws, items not yet started are skipped and the first exception
// is rethrown here once every thread has stopped; but a helper whose item runs out of
// memory (std::bad_alloc) only stops, and the caller runs that item again itself, so
// an item must give the same result when it is run again from the start. A call made
// while another job holds the threads (from a body, or from another thread) runs on
// its caller alone.
int ParallelFor(int team, std::int64_t items, const std::function<void(std::int64_t item, int worker)>& body);

// Makes the threads of a team of `team` (as TeamSize gives it) ready for a job that
// comes soon: starts those not yet started and wakes those asleep, so that their
// start or wake-up (tens of microseconds each) overlaps the caller's preparations.
// They poll for the job as they do between jobs. Does nothing for a team of one, or
// while another job holds the threads.
void ReadyTeam(int team);

// For benchmarks that compare threading runtimes: from now on ParallelFor hands its
// jobs to `runner` instead of the helper threads here (null: back to them). A runner
// calls body(item, worker) once for every item, with worker numbers below the team
// size it returns (at most `team`), and returns once every item is done.
using ParallelRunner = int (*)(int team, std::int64_t items,
                               const std::function<void(std::int64_t item, int worker)>& body);
void UseParallelRunner(ParallelRunner runner);

// The cores this process may run on (its affinity mask).
int UsableCores();
// Those of them not busy with runnable work right now, at least 1.
int IdleCores();
// The most threads a job takes on `cores` usable cores while `others` tasks of other
// processes are runnable: the cores a team of one thread per core would get from a
// scheduler that shares the cores evenly among the runnable tasks, cores x cores /
// (cores + others) rounded down, between 1 and `cores`. That is every idle core and,
// where others leave fewer idle than half, a share of the busy ones: a busy machine
// still runs a team faster than one thread (the items are handed out one at a time,
// so a thread that shares its core only takes fewer of them).
int TeamCores(int cores, long others);

// For tests: from now on at most `threads` threads in all (the caller included) can
// be started, as if the system refused the rest; 0 lifts the limit. Threads already
// started beyond it are no longer used.
void LimitStartableThreads(int threads);
