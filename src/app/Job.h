// The long work of the desktop (a search, Apply N, Apply Until Converged) as one kind of
// job. Its work runs on a pool thread over copies it made before it started, and hands
// back what to commit; the commit runs on the GUI thread after the work has ended, and
// only when nobody asked the job to stop, so a stopped job leaves everything as it was.
// The document runs one job at a time (CKorvaneDoc::StartJob) and is busy meanwhile;
// the Compress Picture window runs its coding and its plot as jobs of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Types.h"

class CDib;

// Thrown by the work when it sees that the job was asked to stop; the job then commits
// nothing.
struct JobStopped {};

// What the work sees of its job, from its own thread.
class JobControl {
public:
    explicit JobControl(std::function<void(int)> progress) : m_progress(std::move(progress)) {}

    bool StopRequested() const { return m_stop.load(); }
    void ThrowIfStopped() const
    {
        if (StopRequested())
            throw JobStopped{};
    }
    // The share done, in whole percent; each new value goes to the GUI thread.
    void Progress(int percent);

    void RequestStop() { m_stop = true; }

private:
    std::function<void(int)> m_progress;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_last{-1};
};

// What the work hands back: run on the GUI thread when the job stands.
using JobCommit = std::function<void()>;

// What to run as a job: its command, its progress text, its work and what follows it.
struct JobOrder {
    // The command that started the job; it names the job in a message when memory runs
    // out.
    UINT command = 0;
    // The status bar's text for a share done, while the job runs.
    std::function<std::string(int percent)> progressText;
    // On a pool thread: the work over its own copies. It may throw JobStopped, and
    // std::bad_alloc when memory runs out (the job then commits nothing and says so).
    std::function<JobCommit(JobControl&)> work;
    // On the GUI thread once the document is idle again, committed or not.
    std::function<void(bool committed)> ended;
};

// Runs jobs one at a time: the work on a pool thread, then on the GUI thread the commit
// (unless the job was asked to stop), `settled`, and the job's `ended`. The runner holds
// nothing the work touches: destroyed while a work runs, it only drops what that work
// hands back (the work, asked to stop, ends on its own).
class JobRunner {
public:
    JobRunner();
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Told on the GUI thread: a job starts (before its work does), a new percentage,
    // and the job has committed or not (before its `ended`).
    std::function<void(const JobOrder&)> started;
    std::function<void(int percent)> progressed;
    std::function<void()> settled;

    // False, and nothing runs, while a job runs.
    bool Start(JobOrder order);
    bool Running() const { return m_pJob != nullptr; }
    void RequestStop();

private:
    struct Job;
    void Finished();
    std::unique_ptr<Job> m_pJob;
};

// A coding image with the pixels of `image` (a coding image), for a job to work on.
std::unique_ptr<CDib> CopyCodingImage(const CDib& image);
