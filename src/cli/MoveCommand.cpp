/*
 * Moves the segments of a selected region to another place on their level. The runner gets the
 * level already opened, turns the target cell into an offset from the selection, and makes the
 * move in one change, which ends before the count is printed.
 */
#include "cli/MoveCommand.h"

#include "change/ImageChange.h"
#include "operations/MoveRegion.h"

#include <cstdio>

namespace {

int RunMove(const TOpenedLevel &opened, const TCliArguments &args)
{
    const bool withDown = args.Has("with-down");
    TImageLevel &level = *opened.Level;
    // A target outside the grid is the operation's to refuse, as in the window.
    const QPoint corner = ParseCell(args.Text("X,Y"), QStringLiteral("X,Y"));
    TImageChange change(level, QStringLiteral("Move"));
    // MoveSelection takes an offset, not a target. The subtraction is done in 64 bits, so a
    // far-off target cannot overflow an int. Region 2,3,4,5 sent to 6,2 gives the offset 4 and -1.
    const qint64 moved = MoveSelection(change, level, qint64(corner.x()) - level.SelX1, qint64(corner.y()) - level.SelY1, withDown);
    change.End();
    std::printf("Moved %lld segments.\n", static_cast<long long>(moved));
    return 0;
}

} // namespace

const TCliCommand MoveCliCommand{
    .Name = "move",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), Operand("X1,Y1,X2,Y2", "the region (inclusive cells) or all"),
                      Operand("X,Y", "the cell its top-left cell lands on"),
                      Flag("with-down", "the segments under the region on every lower level move along")},
        .Help = "Moves the segments of the region (or all) of LEVEL so that its top-left cell lands on X,Y;\n"
                "with --with-down the segments under it on every lower level move along. The target must\n"
                "lie in the grid and hold no segments outside the region; on any failure nothing moves.",
        .RunOnRegion = RunMove,
    }},
    .Example = "morvelt-cli move images/1001 4 0,0,1,1 6,2 --with-down",
};
