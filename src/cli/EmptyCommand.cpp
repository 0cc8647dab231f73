/*
 * Declares the empty command, which deletes the segments of the selected region and of the cells
 * under it on the lower levels. The deletion runs inside one TImageChange, and the result is
 * printed only after that change has ended.
 */
#include "cli/RegionCommands.h"

#include "change/ImageChange.h"
#include "operations/EmptyRegion.h"

#include <cstdio>

const TCliCommand EmptyCliCommand{
    .Name = "empty",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), RegionOperand()},
        .Help = "Deletes the segments of REGION on LEVEL and everything below them on the lower levels.\n"
                "REGION is X1,Y1,X2,Y2 (inclusive cells) or all.",
        .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &) {
        // The level count in the message leaves out the region's own level: with 8 levels and
        // LEVEL 5 it is 8 - 1 - 5 = 2.
        TImageChange change(*opened.Level, QStringLiteral("Empty"));
        const TEmptied emptied = EmptySegments(change, *opened.Level, opened.Level->Selection());
        change.End();
        std::printf("Emptied cells %d,%d to %d,%d of level %d and the cells below them on %d lower level(s): %lld segment(s) deleted.\n",
                    opened.Level->SelX1, opened.Level->SelY1, opened.Level->SelX2, opened.Level->SelY2,
                    opened.Level->Level, opened.Image->LevelCount() - 1 - opened.Level->Level,
                    static_cast<long long>(emptied.Deleted));
        return 0;
        },
    }},
    .Example = "morvelt-cli empty images/1001 5 0,0,3,3",
};
