#pragma once

#include <QPoint>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class TImageChange;
class TImageLevel;

// Removes many segment files through a change, in their order, in batches: the removals of a batch
// are entered in the step, made durable with one sync, and only then are the files taken out of their
// levels, one by one in order. So a long removal costs one sync per batch instead of one per file, and
// an interruption at any instant leaves the files before some cell removed and the ones from it on in
// place. A batch holds at most CellsPerBatch cells, which bounds how long the files of a stopped
// removal keep going.
class TRemovalBatches {
public:
    static constexpr std::size_t CellsPerBatch = 1024;
    using TRemoved = std::function<void(const TImageLevel &level, QPoint cell)>;

    // onRemoved, when given, is called for every cell that had a file once its files are gone, in order.
    explicit TRemovalBatches(TImageChange &change, TRemoved onRemoved = {});
    TRemovalBatches(const TRemovalBatches &) = delete;
    TRemovalBatches &operator=(const TRemovalBatches &) = delete;

    // Enters the removal of the cell's files; they go when the batch is full, or at Finish. A failure
    // (of this cell, or of one before it whose batch went now) first removes the cells of the batch
    // before the failing one; then FailedLevel and FailedCell name the failing one. False when the
    // cell has no file (nor any entry under its name): nothing is entered for it.
    bool Remove(const TImageLevel &level, QPoint cell);
    // Removes the cells entered since the last batch went.
    void Finish();

    const TImageLevel *FailedLevel() const { return Failed.first; }
    QPoint FailedCell() const { return Failed.second; }

private:
    void Commit();

    TImageChange &Change;
    const TRemoved OnRemoved;
    bool Open = false;
    std::vector<std::pair<const TImageLevel *, QPoint>> Entered;
    std::pair<const TImageLevel *, QPoint> Failed{nullptr, {}};
};
