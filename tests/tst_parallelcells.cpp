// RunInParallel's promises: the error of the failed item that comes first in item order, whichever
// failed first in time; no item starts after a failure; every item runs once otherwise.

#include "TestChecks.h"
#include "operations/ParallelCells.h"
#include "pyramid/OperationProgress.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

class TestParallelCells : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void everyItemRunsOnce();
    void theFirstItemsErrorWinsOverAnEarlierOne();
    void noItemStartsAfterAFailure();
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
    // Two threads, one item each: item 1 fails at once, item 0 only after that.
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

QTEST_GUILESS_MAIN(TestParallelCells)
#include "tst_parallelcells.moc"
