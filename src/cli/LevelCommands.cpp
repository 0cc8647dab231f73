/*
 * Grows or shrinks an image by one level at its bottom. Each command opens the image through a
 * TCliEditor, starts a TImageChange on it, hands both to the operation and ends the change before
 * it prints, so a run that throws reports no success.
 */
#include "cli/LevelCommands.h"

#include "change/ImageChange.h"
#include "operations/AddBottomLevel.h"
#include "operations/RemoveBottomLevel.h"

#include <cstdio>

namespace {

int AddLevel(const TCliArguments &args)
{
    TCliEditor editor;
    // An image whose only level was removed grows again from the top, as it does in the window.
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.Text("FOLDER"));
    TImageChange change(*image, QStringLiteral("New"));
    const int level = AddBottomLevel(change, *image);
    change.End();
    // AddBottomLevel puts the new level at the end of Levels, so back() is the level just added.
    const int division = image->Levels.back()->Division;
    std::printf("add-level: level %d added, %d x %d segments\n", level, division, division);
    return 0;
}

int RemoveLevel(const TCliArguments &args)
{
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImage(editor, args.Text("FOLDER"));
    // Taken before the removal. Levels are numbered from 0, so an image of five levels loses level
    // 4.
    const int level = image->LevelCount() - 1;
    TImageChange change(*image, QStringLiteral("Del"));
    RemoveBottomLevel(change, *image);
    change.End();
    std::printf("remove-level: level %d removed\n", level);
    return 0;
}

} // namespace

const TCliCommand AddLevelCliCommand{
    .Name = "add-level",
    .Forms = {{
        .Arguments = {FolderOperand()},
        .Help = "Adds a bottom level to the image, as New does: its catalogue row and its empty folder.",
        .Run = AddLevel,
    }},
    .Example = "morvelt-cli add-level images/1001",
};

const TCliCommand RemoveLevelCliCommand{
    .Name = "remove-level",
    .Forms = {{
        .Arguments = {FolderOperand()},
        .Help = "Removes the bottom level of the image, as Del does: its folder, which must be empty, and its\n"
                "catalogue row.",
        .Run = RemoveLevel,
    }},
    .Example = "morvelt-cli remove-level images/1001",
};
