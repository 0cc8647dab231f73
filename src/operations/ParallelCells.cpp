/*
 * Runs a batch of indexed work on a pool of its own while the calling thread waits through the
 * progress display. Workers share a failed flag and the cancel state and look at both before
 * starting an item, so a stop or an error empties the queue without interrupting items already
 * running. What an item throws is kept in the outcome, for the caller to raise when it chooses.
 */
#include "operations/ParallelCells.h"

#include "pyramid/OperationProgress.h"

#include <QMutex>
#include <QtConcurrent>

#include <atomic>
#include <numeric>

QThreadPool &OperationThreads()
{
    static QThreadPool pool;
    return pool;
}

TParallelOutcome RunInParallel(IOperationProgress &progress, qsizetype count, bool stepEach,
                               const std::function<void(qsizetype index)> &work)
{
    TParallelOutcome outcome;
    if (count == 0)
        return outcome;
    std::vector<qsizetype> items(static_cast<size_t>(count));
    std::iota(items.begin(), items.end(), qsizetype(0));
    std::atomic<bool> failed{false};
    QMutex failureLock;
    // One past the last index, so the first failure to arrive is stored whichever item it came
    // from.
    qsizetype failedItem = count;

    const auto fail = [&](qsizetype item, TMorveltError error) {
        failed = true;
        const QMutexLocker lock(&failureLock);
        // If item 7 fails and then item 3, the error of 3 replaces it; a later one from 5 is
        // dropped.
        if (item < failedItem) {
            failedItem = item;
            outcome.Failure = std::move(error);
        }
    };
    QFuture<void> future = QtConcurrent::map(&OperationThreads(), items, [&](qsizetype item) {
        if (failed || progress.Cancelled())
            return;
        try {
            work(item);
        } catch (const TMorveltError &error) {
            fail(item, error);
        } catch (const std::exception &error) {
            fail(item, TMorveltError(QString::fromLocal8Bit(error.what())));
        }
        if (stepEach)
            progress.Step();
    });
    // The items refer to this frame: whatever the progress display did, nothing may outlive it, also
    // when its wait failed (the items not started then are left out).
    try {
        progress.WaitFor(future);
    } catch (...) {
        failed = true;
        future.waitForFinished();
        throw;
    }
    future.waitForFinished();
    outcome.Cancelled = progress.Cancelled();
    return outcome;
}
