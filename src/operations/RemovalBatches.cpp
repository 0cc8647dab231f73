/*
 * Removes segment files in batches of CellsPerBatch and reports each cell to OnRemoved during the
 * commit; Finish commits the last, partly filled batch.
 */
#include "operations/RemovalBatches.h"

#include "platform/MorveltError.h"
#include "change/ImageChange.h"

TRemovalBatches::TRemovalBatches(TImageChange &change, TRemoved onRemoved)
    : Change(change), OnRemoved(std::move(onRemoved))
{
}

bool TRemovalBatches::Remove(const TImageLevel &level, QPoint cell)
{
    if (!Open) {
        Change.BeginBatch();
        Open = true;
    }
    try {
        // A cell without a file enters nothing in the batch, so it is no cell of its callbacks either.
        if (!Change.RemoveSegment(level, cell.x(), cell.y()))
            return false;
    } catch (const TMorveltError &) {
        // Cells entered earlier are still committed; if that fails too, its cell and error replace
        // these.
        Failed = {&level, cell};
        Commit();
        throw;
    }
    Entered.emplace_back(&level, cell);
    if (Entered.size() == CellsPerBatch)
        Commit();
    return true;
}

void TRemovalBatches::Finish()
{
    if (Open)
        Commit();
}

void TRemovalBatches::Commit()
{
    Open = false;
    // Index of the next cell to report, in order of entry: a throw after two callbacks leaves 2,
    // so Failed becomes Entered[2].
    std::size_t removed = 0;
    try {
        Change.CommitBatch([&] {
            if (OnRemoved)
                OnRemoved(*Entered[removed].first, Entered[removed].second);
            ++removed;
        });
    } catch (const TMorveltError &) {
        Failed = Entered[removed];
        Entered.clear();
        throw;
    }
    Entered.clear();
}
