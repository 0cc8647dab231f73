#include "cli/MoveCommand.h"

#include "change/ImageChange.h"
#include "operations/MoveRegion.h"

#include <cstdio>

namespace {

const QString WithDownOption = QStringLiteral("--with-down");

int RunMove(const QStringList &args)
{
    QStringList operands = args;
    const bool withDown = operands.removeAll(WithDownOption) > 0;
    if (operands.size() != 4)
        UsageError(QStringLiteral("move needs FOLDER LEVEL X1,Y1,X2,Y2 X,Y"));
    const TOpenedLevel opened(operands[0], operands[1], operands[2]);
    TImageLevel &level = *opened.Level;
    // A target outside the grid is the operation's to refuse, as in the window.
    const QPoint corner = ParseCell(operands[3], QStringLiteral("X,Y"));
    TImageChange change(level, QStringLiteral("Move"));
    const qint64 moved = MoveSelection(change, level, qint64(corner.x()) - level.SelX1, qint64(corner.y()) - level.SelY1, withDown);
    change.End();
    std::printf("Moved %lld segments.\n", static_cast<long long>(moved));
    return 0;
}

} // namespace

const TCliCommand MoveCliCommand{
    "move",
    "  morvelt-cli move FOLDER LEVEL X1,Y1,X2,Y2 X,Y [--with-down]\n"
    "      Moves the segments of the region (or all) of LEVEL so that its top-left cell lands on X,Y;\n"
    "      with --with-down the segments under it on every lower level move along. The target must\n"
    "      lie in the grid and hold no segments outside the region; on any failure nothing moves.\n",
    RunMove};
