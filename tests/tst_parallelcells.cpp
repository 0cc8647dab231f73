// RunInParallel's promises: the error of the failed item that comes first in item order, whichever
// failed first in time; no item starts after a failure; every item runs once otherwise; the workers it
// starts never outlive it, whatever the wait did.

#include "TestChecks.h"
#include "operations/ParallelCells.h"
#include "platform/MorveltError.h"
#include "pyramid/OperationProgress.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

// A progress display whose wait fails while items run, as one that is torn down would.
class TFailingWait : public IOperationProgress {
public:
    void Step() override {}
    void WaitFor(QFuture<void>) override
    {
        QThread::msleep(20);
        throw TMorveltError(QStringLiteral("the display is gone"));
    }
};

} // namespace

class TestParallelCells : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void everyItemRunsOnce();
    void theFirstItemsErrorWinsOverAnEarlierOne();
    void noItemStartsAfterAFailure();
    void failedWaitStillJoinsTheWorkers();
};

void TestParallelCells::cleanup()
{
    OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
}

void TestParallelCells::everyItemRunsOnce()
{
    TSilentProgress progress;
    std::vector<std::atomic<int>> runs(1000);
    const TParallelOutcome outcome = RunInParallel(progress, qsizetype(runs.size()), true, [&](qsizetype i) { ++runs[size_t(i)]; });
    QVERIFY(!outcome.Failure && !outcome.Cancelled);
    for (const auto &count : runs)
        QCOMPARE(count.load(), 1);
}

void TestParallelCells::theFirstItemsErrorWinsOverAnEarlierOne()
{
    // Two threads, one item each: item 1 fails at once, item 0 only after that. The second thread is
    // only started while the pool has one free: the threads of the tests before must have left it.
    OperationThreads().waitForDone();
    OperationThreads().setMaxThreadCount(2);
    TSilentProgress progress;
    std::atomic<bool> secondFailed{false};
    bool waited = false;
    const TParallelOutcome outcome = RunInParallel(progress, 2, false, [&](qsizetype i) {
        if (i == 1) {
            secondFailed = true;
            throw TMorveltError(QStringLiteral("item 1 failed"));
        }
        const QDeadlineTimer deadline(10000);
        while (!secondFailed && !deadline.hasExpired())
            QThread::msleep(1);
        waited = secondFailed;
        throw TMorveltError(QStringLiteral("item 0 failed"));
    });
    QVERIFY(waited);
    QVERIFY(outcome.Failure);
    QCOMPARE(ErrorMessageOf([&] { outcome.ThrowFailure(); }), QStringLiteral("item 0 failed"));
}

void TestParallelCells::noItemStartsAfterAFailure()
{
    OperationThreads().setMaxThreadCount(1);
    TSilentProgress progress;
    std::atomic<int> started{0};
    const TParallelOutcome outcome = RunInParallel(progress, 1000, true, [&](qsizetype i) {
        ++started;
        if (i == 2)
            throw TMorveltError(QStringLiteral("item 2 failed"));
    });
    QCOMPARE(started.load(), 3);
    QCOMPARE(ErrorMessageOf([&] { outcome.ThrowFailure(); }), QStringLiteral("item 2 failed"));
    QVERIFY(!outcome.Cancelled);
}

void TestParallelCells::failedWaitStillJoinsTheWorkers()
{
    // Static: without the join the workers would go on using them after the test's frame is gone.
    static std::atomic<int> running{0}, started{0};
    TFailingWait progress;
    QString error;
    try {
        RunInParallel(progress, 64, true, [](qsizetype) {
            ++started;
            ++running;
            QThread::msleep(50);
            --running;
        });
    } catch (const TMorveltError &failure) {
        error = failure.message();
    }
    QCOMPARE(error, QStringLiteral("the display is gone"));
    QVERIFY(started.load() > 0);
    QCOMPARE(running.load(), 0);
    // The items not started when the wait failed were left out.
    QVERIFY(started.load() < 64);
}

QTEST_GUILESS_MAIN(TestParallelCells)
#include "tst_parallelcells.moc"
