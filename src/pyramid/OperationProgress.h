#pragma once

#include <QFuture>
#include <QString>

// Progress of one long operation as the program that runs it shows it: units of work done of a total
// given at the start, and the operator's request to stop. The operation runs its work on other threads
// and waits through WaitFor, so the display stays responsive meanwhile.
class IOperationProgress {
public:
    virtual ~IOperationProgress() = default;
    // Counts one unit done; may be called from any thread.
    virtual void Step() = 0;
    // Whether the operator asked to stop; may be called from any thread. A stopped operation finishes
    // the units in flight and keeps what they wrote.
    virtual bool Cancelled() const { return false; }
    // Returns when work is finished; called on the thread that started the operation.
    virtual void WaitFor(QFuture<void> work) { work.waitForFinished(); }
};

// Whether the operator may stop an operation: between cells where that leaves the image consistent,
// never where the operation is all or nothing.
enum class TCancel { BetweenCells, Never };

// Shows nothing and never stops: for programs without a progress display.
class TSilentProgress : public IOperationProgress {
public:
    void Step() override {}
};
