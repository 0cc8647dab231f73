#include "pyramid/ImageUndo.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/HistoryChecks.h"
#include "pyramid/ImageChange.h"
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

// The catalogue row id of the image's level, 0 when it has none.
int LevelRowId(TSegmentImage &image, int level)
{
    TCatalogueQuery query(image.Editor.Connection());
    query.Execute(QStringLiteral("SELECT id FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1 AND Level = %2")
                      .arg(image.ImageId)
                      .arg(level));
    return query.Next() ? query.IntField(QStringLiteral("id")) : 0;
}

// The level as New made it: its row under the id it had, and its folder.
void AddLevel(TImageChange &change, TSegmentImage &image, int level, int id)
{
    if (id == 0 || LevelRowId(image, level) != 0)
        return;
    TCatalogueQuery(image.Editor.Connection())
        .Execute(QStringLiteral("INSERT INTO DetailedPictures_Levels (idDetailedPictureVisualization,Level,DivX,DivY,SegmentWidth,SegmentHeight,id) VALUES(%1,%2,%3,%4,%5,%5,%6)")
                     .arg(image.ImageId)
                     .arg(level)
                     .arg(1 << level)
                     .arg(1 << level)
                     .arg(SegmentSize)
                     .arg(id));
    const QString folder = TileStore::LevelFolder(image.Folder, id);
    if (!QFileInfo(folder).isDir())
        change.CreateLevelFolder(level, id, folder);
}

void RemoveLevel(TImageChange &change, TSegmentImage &image, int level)
{
    const int id = LevelRowId(image, level);
    if (id == 0)
        return;
    const QString folder = TileStore::LevelFolder(image.Folder, id);
    if (QFileInfo(folder).isDir())
        change.RemoveLevelFolder(level, id, folder);
    TCatalogueQuery(image.Editor.Connection())
        .Execute(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE id = %1").arg(id));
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
// files the step kept into place or removes names, so doing it again after a kill does no harm.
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
        if (entry.Kind != TEntry::Segment) {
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
        const QString oldFile = kept('o', entry.Index), newFile = kept('n', entry.Index);
        if (direction == TDirection::Undo) {
            // What a kill left of the entry's write.
            if (!entry.NewName.isEmpty())
                change.RemoveSegmentFile(level, TemporaryName(entry.NewName, step.Number, entry.Index));
            // The file the entry wrote joins the step, for Redo; when a kill came before it was put
            // in place, the name holds the old file still, which is what Redo should find then.
            if (!entry.NewName.isEmpty())
                change.TakeBackSegmentFile(level, entry.NewName, newFile);
            // An old file the step does not have was never taken from the store (a removal entered but
            // not yet made).
            if (!entry.OldName.isEmpty() && QFileInfo::exists(oldFile))
                change.PutBackSegmentFile(level, entry.OldName, oldFile);
        } else if (!entry.NewName.isEmpty()) {
            // A new file the step does not have was never in the store (a kill came first).
            if (!QFileInfo::exists(newFile))
                continue;
            change.PutBackSegmentFile(level, entry.NewName, newFile);
            if (!entry.OldName.isEmpty() && entry.OldName != entry.NewName)
                change.RemoveSegmentFile(level, entry.OldName);
        } else if (QFileInfo::exists(oldFile)) {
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

TStep UndoStep(TSegmentImage &image)
{
    TImageChange change(image, QStringLiteral("Undo"), {}, TImageChange::TJournal::Replay);
    // Read under the lock: another editor may have changed the history a moment ago.
    const std::optional<TStep> found = StepToUndo(image.Folder);
    if (!found)
        throw TMorveltError(QStringLiteral("nothing to undo"));
    // A step a killed process left open counts as done with what it did.
    if (found->Open)
        CloseInterrupted(image.Folder, found->Number);
    const TStep step = ReadStep(image.Folder, found->Number);
    HistoryChecks::CheckUndo(image, step);
    Replay(change, image, step, TDirection::Undo);
    const THead head = ReadHead(image.Folder);
    WriteHead(image.Folder, {StepBefore(image.Folder, step.Number), head.Serial + 1});
    image.KnownHistorySerial = head.Serial + 1;
    change.End();
    RestoreSelection(image, step.Before);
    return step;
}

TStep RedoStep(TSegmentImage &image)
{
    TImageChange change(image, QStringLiteral("Redo"), {}, TImageChange::TJournal::Replay);
    const std::optional<TStep> found = StepToRedo(image.Folder);
    if (!found)
        throw TMorveltError(QStringLiteral("nothing to redo"));
    const TStep step = ReadStep(image.Folder, found->Number);
    HistoryChecks::CheckRedo(image, step);
    Replay(change, image, step, TDirection::Redo);
    const THead head = ReadHead(image.Folder);
    WriteHead(image.Folder, {step.Number, head.Serial + 1});
    image.KnownHistorySerial = head.Serial + 1;
    change.End();
    RestoreSelection(image, step.After);
    return step;
}
