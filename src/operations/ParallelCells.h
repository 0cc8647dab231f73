#pragma once

#include "platform/MorveltError.h"
#include "pyramid/CellRect.h"

#include <QPoint>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class IOperationProgress;
class QThreadPool;

// The threads the operations run their cells on, one per core unless set otherwise. A pool of their
// own: while an operation keeps every thread busy, Qt's work on the global pool (which the GUI thread
// may wait for) still gets a thread.
QThreadPool &OperationThreads();

// How a parallel pass over the cells of an operation ended.
struct TParallelOutcome {
    // The operator asked to stop: the items not started by then were left out.
    bool Cancelled = false;
    // The error of the failed item that comes first in item order; after a failure the items not
    // started were left out as well.
    std::optional<TMorveltError> Failure;

    void ThrowFailure() const
    {
        if (Failure)
            throw *Failure;
    }
};

// What an operation that writes segments did: how many it wrote of those it planned to visit, and
// whether the operator stopped it before the end.
struct TCellsWritten {
    qint64 Written = 0;
    qint64 Planned = 0;
    bool Stopped = false;
};

// Runs work(i) for every index i below count on OperationThreads() and waits through progress,
// counting one step for each item done when stepEach is set. Work items must not touch any level's grid:
// they hand what they wrote to the calling thread, which applies it in item order afterwards, so the
// same files are written with one thread and with many.
TParallelOutcome RunInParallel(IOperationProgress &progress, qsizetype count, bool stepEach,
                               const std::function<void(qsizetype index)> &work);

// The children of parent cell (x, y) are (2x, 2y) + these, in the order the operations visit them:
// top-left, top-right, bottom-right, bottom-left.
inline constexpr std::array<QPoint, 4> ChildQuadrants{QPoint(0, 0), QPoint(1, 0), QPoint(1, 1), QPoint(0, 1)};
