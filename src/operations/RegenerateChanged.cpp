#include "operations/RegenerateChanged.h"

#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RebuiltParents.h"
#include "operations/AncestorRestore.h"
#include "operations/RemovalBatches.h"
#include "platform/FileSystem.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"

#include <algorithm>

namespace {

using TChange = TChangeRecord::TChange;

// The cells of one level among level-tagged cells.
std::vector<QPoint> CellsOfLevel(const TWrittenCells &cells, int level)
{
    std::vector<QPoint> found;
    for (const auto &[l, y, x] : cells)
        if (l == level)
            found.emplace_back(x, y);
    return found;
}

// What one level step does with the parents of the recorded cells of its child level.
struct TStepPlan {
    std::vector<TParentToCompose> Compose;
    std::vector<QPoint> Remove;
};

TStepPlan PlanStep(const TSegmentImage &image, int childLevel)
{
    const TImageLevel &children = *image.Levels[size_t(childLevel)];
    std::vector<QPoint> parents;
    for (const TChangeRecord::TCell &changed : image.Changes().CellsOf(childLevel))
        parents.emplace_back(changed.Cell.x() / 2, changed.Cell.y() / 2);
    std::sort(parents.begin(), parents.end(), InRowOrder);
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());

    TStepPlan plan;
    for (QPoint parent : parents) {
        TParentToCompose item{parent, {}};
        int removed = 0;
        for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
            const QPoint child = parent * 2 + ChildQuadrants[q];
            // A child whose file is back was written again since it was removed.
            if (image.Changes().ChangeOf(childLevel, child) == TChange::Removed &&
                !FileSystem::SegmentFileExists(children.SegmentFileName(child.x(), child.y()))) {
                item.WhiteQuadrants[q] = true;
                ++removed;
            }
        }
        if (removed == 4)
            plan.Remove.push_back(parent);
        else
            plan.Compose.push_back(item);
    }
    return plan;
}

// The base pictures that several parents of a step may need are rebuilt once, before the cells run:
// the grandparent of every parent that has no file and not four child files.
void RestoreSharedAncestors(TImageChange &change, TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents)
{
    if (p < 2)
        return;
    const TImageLevel &parentLevel = *image.Levels[size_t(p)];
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    const TImageLevel &upLevel = *image.Levels[size_t(p - 1)];
    QPoint last(-1, -1);
    for (const TParentToCompose &parent : parents) {
        const QPoint cell = parent.Cell;
        const QPoint up(cell.x() / 2, cell.y() / 2);
        if (up == last || FileSystem::SegmentFileExists(parentLevel.SegmentFileName(cell.x(), cell.y())))
            continue;
        const bool allChildren = std::all_of(ChildQuadrants.begin(), ChildQuadrants.end(), [&](QPoint q) {
            const QPoint child = cell * 2 + q;
            return FileSystem::SegmentFileExists(childLevel.SegmentFileName(child.x(), child.y()));
        });
        if (!allChildren && !FileSystem::SegmentFileExists(upLevel.SegmentFileName(up.x(), up.y())))
            RestoreSegment(change, image, p - 1, up.x(), up.y());
        last = up;
    }
}

// Removes the parents whose children were all removed; false when the operator stopped first. Each
// parent counts as removed for its own parent, and those that had an entry in removedFiles.
bool RemoveParents(TImageChange &change, TSegmentImage &image, int p, const std::vector<QPoint> &parents,
                   IOperationProgress &progress, TWrittenCells &removed, qint64 &removedFiles)
{
    TImageLevel &level = *image.Levels[size_t(p)];
    TRemovalBatches removals(change, [&](const TImageLevel &, QPoint cell) {
        level.SetSegment(cell.x(), cell.y(), nullptr);
        removed.insert({p, cell.y(), cell.x()});
        ++removedFiles;
        progress.Step();
    });
    for (QPoint cell : parents) {
        if (progress.Cancelled()) {
            removals.Finish();
            return false;
        }
        if (FileSystem::ExistingEntry(level.SegmentFileName(cell.x(), cell.y())).isEmpty()) {
            removed.insert({p, cell.y(), cell.x()});
            progress.Step();
        } else {
            removals.Remove(level, cell);
        }
    }
    removals.Finish();
    return true;
}

} // namespace

qint64 RegenerateChanged(TImageChange &change, TSegmentImage &image)
{
    change.SetDescription(QStringLiteral("Regen changed"));
    change.RecordsChangedCellsItself();
    image.ReloadChangesIfRewritten();
    // Cells recorded on levels the image no longer has (a removed bottom level, which held no file when
    // it went) have no level to compose from; and level 0 has no ancestors.
    image.RecordChanges([&](TChangeRecord &record) {
        for (int level = image.LevelCount(); level <= record.DeepestLevel(); ++level) {
            std::vector<QPoint> cells;
            for (const TChangeRecord::TCell &cell : record.CellsOf(level))
                cells.push_back(cell.Cell);
            record.TakeOut(level, cells);
        }
    });
    const std::unique_ptr<IOperationProgress> progress = image.Editor.StartProgress(
        QStringLiteral("Regenerating the up levels of the changed segments"), image.Changes().WaitingSegmentCount());
    qint64 count = 0;
    for (int c = image.Changes().DeepestLevel(); c >= 1; --c) {
        const int p = c - 1;
        const TStepPlan plan = PlanStep(image, c);
        TWrittenCells written, removed;
        qint64 removedFiles = 0;
        // Only the parents of this step enter the record: the ancestors that a base was rebuilt from are
        // parents of a later step.
        const auto recordStep = [&] {
            TWrittenCells parentsWritten;
            for (QPoint cell : CellsOfLevel(written, p))
                parentsWritten.insert({p, cell.y(), cell.x()});
            RecordRebuiltParents(image, parentsWritten, removed, true);
            return qint64(parentsWritten.size()) + removedFiles;
        };
        bool finished = false;
        try {
            finished = RemoveParents(change, image, p, plan.Remove, *progress, removed, removedFiles);
            if (finished) {
                RestoreSharedAncestors(change, image, p, plan.Compose);
                finished = ComposeParents(change, image, p, plan.Compose, *progress, written);
            }
        } catch (...) {
            recordStep();
            throw;
        }
        count += recordStep();
        if (!finished)
            break;
        // A recorded cell left now had a parent with nothing to compose: recorded as written, its file
        // has gone since without a record of it.
        image.RecordChanges([&](TChangeRecord &record) {
            std::vector<QPoint> left;
            for (const TChangeRecord::TCell &cell : record.CellsOf(c))
                left.push_back(cell.Cell);
            record.TakeOut(c, left);
        });
    }
    change.SetDescription(QStringLiteral("Regen changed: %1 segments").arg(count));
    return count;
}
