#include "change/ImageUndo.h"

#include "change/HistoryChecks.h"
#include "change/ImageChange.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueLevels.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QFileInfo>

#include <algorithm>

using namespace ImageHistory;

namespace {

constexpr int SegmentSize = 256;

std::optional<TStep> StepNumbered(const QString &imageFolder, int number)
{
    const std::vector<int> steps = StepNumbers(imageFolder);
    if (number <= 0 || !std::binary_search(steps.begin(), steps.end(), number))
        return std::nullopt;
    return ReadStep(imageFolder, number, false);
}

// The step before number that the history still has; 0 when none.
int StepBefore(const QString &imageFolder, int number)
{
    int before = 0;
    for (int step : StepNumbers(imageFolder))
        if (step < number)
            before = step;
    return before;
}

// Refuses the replay of a step's level when the catalogue's levels are not those the step left
// (another editor added or removed one since): bottom is the level that must be the bottom one, -1
// for none at all.
void RequireBottomLevel(const TSegmentImage &image, const std::vector<TCatalogueLevel> &rows, int bottom)
{
    if (LevelNumberingFault(rows).isEmpty() && int(rows.size()) == bottom + 1)
        return;
    const QString now = LevelsText(rows);
    if (bottom < 0)
        throw TMorveltError(
            QStringLiteral("image %1 has %2 now: another editor changed its levels; nothing changed").arg(image.ImageId).arg(now));
    throw TMorveltError(QStringLiteral("level %1 is no longer the bottom level of image %2, which has %3 now: another editor changed its "
                                       "levels; nothing changed")
                            .arg(bottom)
                            .arg(image.ImageId)
                            .arg(now));
}

// The level as New made it: its row under the id it had, and its folder; only below the bottom level.
void AddLevel(TImageChange &change, TSegmentImage &image, int level, int id)
{
    if (id == 0)
        return;
    const std::vector<TCatalogueLevel> rows = ReadCatalogueLevels(image.Editor.Connection(), image.ImageId);
    // Its row is there already when a replay of the step was interrupted: only its folder may be missing.
    const bool rowThere =
        std::any_of(rows.begin(), rows.end(), [&](const TCatalogueLevel &row) { return row.Id == id && row.Level == level; });
    if (!rowThere) {
        RequireBottomLevel(image, rows, level - 1);
        TCatalogueQuery(image.Editor.Connection())
            .Execute(QStringLiteral("INSERT INTO DetailedPictures_Levels (idDetailedPictureVisualization,Level,DivX,DivY,SegmentWidth,SegmentHeight,id) VALUES(%1,%2,%3,%4,%5,%5,%6)")
                         .arg(image.ImageId)
                         .arg(level)
                         .arg(1 << level)
                         .arg(1 << level)
                         .arg(SegmentSize)
                         .arg(id));
    }
    const QString folder = TileStore::LevelFolder(image.Folder, id);
    if (!QFileInfo(folder).isDir())
        change.CreateLevelFolder(level, id, folder);
}

// Removes the level, which must be the bottom one; nothing to do when it has no row (any more).
void RemoveLevel(TImageChange &change, TSegmentImage &image, int level)
{
    const std::vector<TCatalogueLevel> rows = ReadCatalogueLevels(image.Editor.Connection(), image.ImageId);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const TCatalogueLevel &row) { return row.Level == level; });
    if (row == rows.end())
        return;
    RequireBottomLevel(image, rows, level);
    const QString folder = TileStore::LevelFolder(image.Folder, row->Id);
    if (QFileInfo(folder).isDir())
        change.RemoveLevelFolder(level, row->Id, folder);
    TCatalogueQuery query(image.Editor.Connection());
    DeleteLevelRow(query, row->Id);
}

void ReloadLevels(TSegmentImage &image)
{
    if (image.HasCatalogueRows())
        image.LoadLevels();
    else
        image.ClearLevels();
}

const TImageLevel &LevelOf(const TSegmentImage &image, int level)
{
    if (level < 0 || level >= image.LevelCount())
        throw TMorveltError(QStringLiteral("the history names level %1, which the image does not have").arg(level));
    return *image.Levels[size_t(level)];
}

enum class TDirection { Undo, Redo };

// Replays one step's entries: backwards to undo it, forwards to redo it. Each entry's replay only puts
// files the step kept into place, renames or removes names, so doing it again after a kill does no harm.
// The manifest and the checks before say which files are there: each file costs one call of the file
// system where nothing is in the way, and its outcome tells the rest (a kept file the step does not
// have, a name that is free). Only a step a kill cut off may hold removals that were entered but never
// made, which Redo looks for.
void Replay(TImageChange &change, TSegmentImage &image, const TStep &step, TDirection direction)
{
    const QString stepFolder = StepFolder(image.Folder, step.Number);
    const auto kept = [&stepFolder](char kind, int index) {
        return FileSystem::Join(stepFolder, QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(index));
    };
    std::vector<TEntry> entries = step.Entries;
    if (direction == TDirection::Undo)
        std::reverse(entries.begin(), entries.end());
    bool levelsChanged = false;
    for (const TEntry &entry : entries) {
        if (entry.Kind == TEntry::LevelAdded || entry.Kind == TEntry::LevelRemoved) {
            const bool add = (entry.Kind == TEntry::LevelAdded) == (direction == TDirection::Redo);
            if (add)
                AddLevel(change, image, entry.Level, entry.LevelId);
            else
                RemoveLevel(change, image, entry.Level);
            ReloadLevels(image);
            levelsChanged = true;
            continue;
        }
        const TImageLevel &level = LevelOf(image, entry.Level);
        if (entry.Kind == TEntry::Rename) {
            if (direction == TDirection::Undo)
                change.ReplayRename(level, entry.NewName, entry.OldName, true);
            else
                change.ReplayRename(level, entry.OldName, entry.NewName, false);
            continue;
        }
        const QString oldFile = kept('o', entry.Index), newFile = kept('n', entry.Index);
        if (direction == TDirection::Undo) {
            // The file the entry wrote joins the step, for Redo; when a kill came before it was put
            // in place, the name holds the old file still, which is what Redo should find then. (The
            // temporary files such a kill left went when its step was closed.)
            if (!entry.NewName.isEmpty())
                change.TakeBackSegmentFile(level, entry.NewName, newFile);
            // An old file the step does not have was never taken from the store (a removal entered but
            // not yet made).
            if (!entry.OldName.isEmpty())
                change.PutBackSegmentFile(level, entry.OldName, oldFile);
        } else if (!entry.NewName.isEmpty()) {
            // A new file the step does not have was never in the store (a kill came first). The old file
            // stays in the step, so the rename replaces it at once.
            if (change.RestoreSegmentFile(level, entry.NewName, newFile) && !entry.OldName.isEmpty() &&
                entry.OldName != entry.NewName)
                change.RemoveSegmentFile(level, entry.OldName);
        } else if (!step.Interrupted || QFileInfo::exists(oldFile)) {
            change.RemoveSegmentFile(level, entry.OldName);
        }
    }
    if (levelsChanged)
        ReloadLevels(image);
}

// The selection the step recorded, when it is one of the level's grid (the history is read as it is).
void RestoreSelection(TSegmentImage &image, const TSelection &selection)
{
    if (selection.Level < 0 || selection.Level >= image.LevelCount())
        return;
    TImageLevel &level = *image.Levels[size_t(selection.Level)];
    if (selection.X1 == -1)
        level.SetSelection({});
    else if (level.IsValidCell(selection.X1, selection.Y1) && level.IsValidCell(selection.X2, selection.Y2) &&
             selection.X1 <= selection.X2 && selection.Y1 <= selection.Y2)
        level.SetSelection({selection.X1, selection.Y1, selection.X2, selection.Y2});
}

} // namespace

std::optional<TStep> StepToUndo(const QString &imageFolder)
{
    const THead head = ReadHead(imageFolder);
    HistoryChecks::CheckHead(imageFolder, head);
    return StepNumbered(imageFolder, head.Applied);
}

std::optional<TStep> StepToRedo(const QString &imageFolder)
{
    const THead head = ReadHead(imageFolder);
    HistoryChecks::CheckHead(imageFolder, head);
    const int applied = head.Applied;
    for (int step : StepNumbers(imageFolder))
        if (step > applied)
            return ReadStep(imageFolder, step, false);
    return std::nullopt;
}

TStep UndoStep(TImageChange &change, TSegmentImage &image)
{
    // Read under the lock: another editor may have changed the history a moment ago. A step, or a Redo,
    // that a killed process left open counts as done with what it did; a killed Undo is finished.
    change.TakeOverInterrupted();
    const std::optional<TStep> found = StepToUndo(image.Folder);
    if (!found)
        throw TMorveltError(QStringLiteral("nothing to undo"));
    const TStep step = ReadStep(image.Folder, found->Number);
    HistoryChecks::CheckUndo(image, step);
    change.BeginReplay(THead::Undo, step.Number);
    Replay(change, image, step, TDirection::Undo);
    change.EndReplay(StepBefore(image.Folder, step.Number));
    RestoreSelection(image, step.Before);
    return step;
}

TStep RedoStep(TImageChange &change, TSegmentImage &image)
{
    change.TakeOverInterrupted();
    const std::optional<TStep> found = StepToRedo(image.Folder);
    if (!found)
        throw TMorveltError(QStringLiteral("nothing to redo"));
    const TStep step = ReadStep(image.Folder, found->Number);
    HistoryChecks::CheckRedo(image, step);
    change.BeginReplay(THead::Redo, step.Number);
    Replay(change, image, step, TDirection::Redo);
    change.EndReplay(step.Number);
    RestoreSelection(image, step.After);
    return step;
}
