/*
 * Couples work on a pool thread to the GUI thread through a QFutureWatcher and a mutex-guarded
 * sink. Start connects both before launching the work, which posts its percentages as queued calls
 * on the watcher and returns a commit function. When the watcher signals the end, Finished
 * delivers the remaining percentages, closes the sink, then runs the commit, `settled` and `ended`
 * in that order. Closing the sink before the watcher goes keeps a late percentage from reaching a
 * deleted object.
 */
#include "app/Job.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <new>
#include <stdexcept>

#include "app/framework/AfxCmd.h"
#include "platform/Exception.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"

void JobControl::Progress(int percent)
{
    // The last value starts at -1, so a first 0 is passed on; reports of 0, 0, 1 make two calls.
    if (m_last.exchange(percent) != percent && m_progress)
        m_progress(percent);
}

std::unique_ptr<CDib> CopyCodingImage(const CDib& image)
{
    auto copy = std::make_unique<CDib>();
    MakeBlankImage(*copy);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            copy->PutPixel(x, y, static_cast<int>(image.PixelAt(x, y)));
    return copy;
}

namespace {

// Where the work's percentages go: the running job's watcher, on the GUI thread, until
// the job has ended or its runner is gone.
struct ProgressSink {
    std::mutex lock;
    QObject* watcher = nullptr;
    std::function<void(int)> show;
};

}  // namespace

struct JobRunner::Job {
    JobOrder order;
    std::shared_ptr<JobControl> control;
    std::shared_ptr<ProgressSink> sink;
    // Owned by hand: the runner's destructor deletes it, or Finished hands it to deleteLater.
    QFutureWatcher<JobCommit>* watcher = nullptr;
};

JobRunner::JobRunner() = default;

JobRunner::~JobRunner()
{
    if (!m_pJob)
        return;
    m_pJob->control->RequestStop();
    {
        // Waits out a percentage that is just being posted; later ones find no watcher.
        const std::lock_guard<std::mutex> hold(m_pJob->sink->lock);
        m_pJob->sink->watcher = nullptr;
    }
    delete m_pJob->watcher;  // does not wait; what the work hands back is dropped
}

void JobRunner::RequestStop()
{
    if (m_pJob)
        m_pJob->control->RequestStop();
}

bool JobRunner::Start(JobOrder order)
{
    if (m_pJob)
        return false;
    auto job = std::make_unique<Job>();
    job->watcher = new QFutureWatcher<JobCommit>;
    job->sink = std::make_shared<ProgressSink>();
    job->sink->watcher = job->watcher;
    job->sink->show = [this](int percent) {
        if (progressed)
            progressed(percent);
    };
    // Called from the work's thread, one call at a time.
    job->control = std::make_shared<JobControl>([sink = job->sink](int percent) {
        const std::lock_guard<std::mutex> hold(sink->lock);
        if (sink->watcher)
            QMetaObject::invokeMethod(
                sink->watcher, [sink, percent] { sink->show(percent); }, Qt::QueuedConnection);
    });
    job->order = std::move(order);
    QFutureWatcher<JobCommit>* watcher = job->watcher;
    // Connected before setFuture, so that work which ends at once is still noticed.
    QObject::connect(watcher, &QFutureWatcher<JobCommit>::finished, [this] { Finished(); });
    // The pool's lambda holds its own copies of these two, not the runner or its Job, which may be
    // destroyed first.
    const std::shared_ptr<JobControl> control = job->control;
    const std::function<JobCommit(JobControl&)> work = job->order.work;
    // Set before `started` is told, so a Start from within it is refused.
    m_pJob = std::move(job);
    if (started)
        started(m_pJob->order);
    watcher->setFuture(QtConcurrent::run([control, work]() -> JobCommit {
        try {
            return work(*control);
        } catch (const JobStopped&) {
            // An empty commit makes Finished report the job as not committed.
            return nullptr;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        } catch (const CMemoryException&) {
        }
        return [] { throw std::bad_alloc(); };  // said as the command's own memory failure
    }));
    return true;
}

void JobRunner::Finished()
{
    QFutureWatcher<JobCommit>* watcher = m_pJob->watcher;
    QCoreApplication::sendPostedEvents(watcher, QEvent::MetaCall);  // the last percentages
    {
        const std::lock_guard<std::mutex> hold(m_pJob->sink->lock);
        m_pJob->sink->watcher = nullptr;
    }
    JobCommit commit = watcher->result();
    watcher->disconnect();
    watcher->deleteLater();  // it is finishing now
    // Running() is false from here, so `ended` can start the next job, while the local pointer
    // keeps this order alive.
    const std::unique_ptr<Job> job = std::move(m_pJob);
    // Stopped, or asked to stop as it ended: nothing of it stands.
    const bool committed = commit && !job->control->StopRequested();
    if (committed)
        AfxRunCommandHandler(job->order.command, commit);
    if (settled)
        settled();
    if (job->order.ended)
        AfxRunCommandHandler(job->order.command, [&] { job->order.ended(committed); });
}
