// The one kind of job the desktop's long work runs as: the work on a pool thread, then
// on the GUI thread the commit (only when not asked to stop), `settled` and `ended`.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "Suites.h"
#include "app/Job.h"

namespace {

// Waits, with the event loop turning, until the runner has no job.
void WaitIdle(const JobRunner& runner)
{
    while (runner.Running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

}  // namespace

class JobTest : public QObject {
    Q_OBJECT

private slots:
    // What the user of a runner sees, in order: started, the percentages, the commit,
    // settled, ended; stopped, or stopped as it ended, there is no commit.
    void commitsOnlyWhatWasNotStopped_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("runs to its end") << false;
        QTest::newRow("stopped") << true;
    }
    void commitsOnlyWhatWasNotStopped()
    {
        QFETCH(bool, stop);
        JobRunner runner;
        QStringList seen;
        runner.started = [&](const JobOrder&) { seen << "started"; };
        runner.progressed = [&](int percent) { seen << QString::number(percent); };
        runner.settled = [&] { seen << "settled"; };
        auto release = std::make_shared<std::atomic<bool>>(false);
        JobOrder job;
        job.work = [release](JobControl& control) -> JobCommit {
            control.Progress(10);
            control.Progress(10);  // the same share again: not sent
            control.Progress(60);
            while (!*release)
                QThread::msleep(1);
            return [] {};
        };
        bool committed = false;
        job.ended = [&](bool c) {
            committed = c;
            seen << "ended";
        };
        // The commit as the work hands it back, seen through a wrapper.
        auto work = job.work;
        job.work = [work, &seen](JobControl& control) -> JobCommit {
            JobCommit inner = work(control);
            return [inner, &seen] {
                inner();
                seen << "commit";
            };
        };
        QVERIFY(runner.Start(std::move(job)));
        QVERIFY(runner.Running());
        QVERIFY(!runner.Start(JobOrder{}));  // one at a time
        if (stop)
            runner.RequestStop();
        *release = true;
        WaitIdle(runner);
        QCOMPARE(committed, !stop);
        QStringList expected{"started", "10", "60"};
        if (!stop)
            expected << "commit";
        expected << "settled"
                 << "ended";
        QCOMPARE(seen, expected);
    }

    // A runner gone while its work runs does not wait for it; what the work hands
    // back is dropped and nothing of the runner is called.
    void droppedRunnerLeavesTheWorkToEnd()
    {
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        bool called = false;
        {
            JobRunner runner;
            runner.progressed = [&](int) { called = true; };
            JobOrder job;
            job.work = [release, finished](JobControl& control) -> JobCommit {
                while (!*release)
                    QThread::msleep(1);
                control.Progress(50);
                *finished = true;
                return [] {};
            };
            job.ended = [&](bool) { called = true; };
            QVERIFY(runner.Start(std::move(job)));
        }
        *release = true;
        QTRY_VERIFY(finished->load());
        QTest::qWait(20);
        QVERIFY(!called);
    }
};

REGISTER_SUITE(JobTest)
#include "JobTest.moc"
