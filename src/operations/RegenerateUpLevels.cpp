#include "operations/RegenerateUpLevels.h"

#include "operations/AncestorRestore.h"
#include "operations/KnownFiles.h"
#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RebuiltParents.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"

#include <algorithm>
#include <set>

namespace {

using TileStore::TListedFile;

// One level step: the parents of the child level that are to be visited, in row order.
struct TLevelStep {
    int ParentLevel;
    std::vector<QPoint> Parents;
};

std::vector<QPoint> ParentsOf(const std::vector<QPoint> &cells)
{
    std::vector<QPoint> parents;
    parents.reserve(cells.size());
    for (QPoint cell : cells)
        parents.emplace_back(cell.x() / 2, cell.y() / 2);
    std::sort(parents.begin(), parents.end(), InRowOrder);
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    return parents;
}

std::vector<QPoint> CellsOf(const std::vector<TListedFile> &files)
{
    std::vector<QPoint> cells;
    cells.reserve(files.size());
    for (const TListedFile &file : files)
        cells.push_back(file.Cell);
    return cells;
}

std::vector<QPoint> Union(const std::vector<QPoint> &a, const std::vector<QPoint> &b)
{
    std::vector<QPoint> cells;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(cells), InRowOrder);
    return cells;
}

// The segment files of a level under the parents of region's halved region: every child of those
// parents, which reach one column and row past the region where its bounds are odd or even.
std::vector<TListedFile> ChildFilesOfHalved(const TImageLevel &level, const TCellRect &region)
{
    return SegmentLookup::SegmentFilesIn(level.Folder(), region.Up().Down());
}

// The parents each step may rebuild: those of the halved region with a child file now, or with a child
// that the step before may write. Every other parent of a step's region has no child file when its
// turn comes, and is skipped. The files of each level are found once, by lookups of the region's cells
// or one listing of the folder, whichever costs less; what they found goes into known.
std::vector<TLevelStep> PlanSteps(const TImageLevel &level, TCellRect region, TKnownFiles &known)
{
    const TSegmentImage &image = level.Image;
    std::vector<TListedFile> childFiles = ChildFilesOfHalved(level, region);
    std::vector<QPoint> children = CellsOf(childFiles);
    known.AddFound(level.Level, std::move(childFiles));
    std::vector<TLevelStep> steps;
    for (int p = level.Level - 1; p >= 0; --p) {
        region = region.Up();
        // Found over the children of the next step's parents, which cover this step's region too.
        std::vector<TListedFile> parentFiles = ChildFilesOfHalved(*image.Levels[size_t(p)], region);
        steps.push_back({p, ParentsOf(children)});
        children = Union(CellsOf(parentFiles), steps.back().Parents);
        known.AddFound(p, std::move(parentFiles));
    }
    return steps;
}

// Rebuilds the parents of one step; false when the operator stopped it.
bool RunLevelStep(TImageChange &change, TSegmentImage &image, const TLevelStep &step, IOperationProgress &progress,
                  TKnownFiles &known)
{
    const int p = step.ParentLevel;

    // Ancestors that several cells of this step may need are rebuilt once, here, in row order, before
    // the cells run; each cell then finds its parent's file on disk. A cell needs one when it has no
    // file but some of its children have. A chain may read what the one before wrote, so these are
    // written one by one.
    if (p >= 2) {
        std::set<std::pair<int, int>> tried;
        for (QPoint cell : step.Parents) {
            if (known.Has(p, cell))
                continue;
            const auto children = std::count_if(ChildQuadrants.begin(), ChildQuadrants.end(),
                                                [&](QPoint q) { return known.Has(p + 1, cell * 2 + q); });
            const QPoint up(cell.x() / 2, cell.y() / 2);
            if (children > 0 && children < 4 && tried.insert({up.y(), up.x()}).second && !known.Has(p - 1, up))
                RestoreAndNote(change, image, p - 1, up, known);
        }
    }

    std::vector<TParentToCompose> parents;
    parents.reserve(step.Parents.size());
    for (QPoint cell : step.Parents)
        parents.push_back({cell, {}});
    return ComposeStep(change, image, p, parents, progress, known);
}

} // namespace

void RegenerateUpLevels(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    RegenerateUpLevelsCounted(change, level, region);
}

TCellsWritten RegenerateUpLevelsCounted(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    if (region.IsEmpty() || level.Level == 0)
        return {};
    TSegmentImage &image = level.Image;
    const QString above = QStringLiteral("above level %1 (%2,%3)-(%4,%5)")
                              .arg(level.Level).arg(region.X1).arg(region.Y1).arg(region.X2).arg(region.Y2);
    change.SetDescription(QStringLiteral("Regen ") + above);
    TKnownFiles known(image);
    const std::vector<TLevelStep> steps = PlanSteps(level, region, known);
    qint64 total = 0;
    for (const TLevelStep &step : steps)
        total += qint64(step.Parents.size());
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Regenerating the up levels"), total);
    change.RecordsChangedCellsItself();
    bool stopped = false;
    try {
        for (const TLevelStep &step : steps)
            if (!RunLevelStep(change, image, step, *progress, known)) {
                stopped = true;
                break;
            }
    } catch (...) {
        RecordRebuiltParents(image, known.WrittenCells(), {}, false);
        throw;
    }
    RecordRebuiltParents(image, known.WrittenCells(), {}, false);
    change.SetDescription(QStringLiteral("Regen %1 segments ").arg(known.WrittenCount()) + above);
    return {known.WrittenCount(), total, stopped};
}
