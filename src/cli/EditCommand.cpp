/*
 * Declares the edit command, which has a region changed in an outside paint program and reports
 * whether anything was written back. The level arrives opened with the region selected, and one
 * TImageChange spans the whole edit, the wait for the program included.
 */
#include "cli/RegionCommands.h"

#include "change/ImageChange.h"
#include "operations/ExternalEdit.h"

#include <cstdio>
#include <unistd.h>

const TCliCommand EditCliCommand{
    .Name = "edit",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), RegionOperand()},
        .Help = "Writes REGION of LEVEL as one picture into ExportedRegions/ (as save does), opens it in the\n"
                "paint program and waits until the program exits; when the picture was saved, cuts it back\n"
                "into the segments of REGION. Refused while lower levels hold segments under REGION. The\n"
                "levels above are not rebuilt (regen FOLDER changed does that). The paint program is the\n"
                "command in MORVELT_PAINT_PROGRAM (the picture's file name appended), else kolourpaint.",
        .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &) {
        // The hint is shown only to someone at a terminal; when standard error is redirected it
        // stays out of the output.
        if (isatty(STDERR_FILENO))
            std::fputs("edit: waiting for the paint program (close it to go on)\n", stderr);
        // Both corners are inclusive, so 2,2,3,3 is reported as 4 segments.
        const TCellRect region = opened.Level->Selection();
        TImageChange change(*opened.Level, QStringLiteral("Edit"));
        const bool edited = EditRegion(change, *opened.Level, region);
        change.End();
        if (edited)
            std::printf("edit: %lld segment%s written\n", static_cast<long long>(region.CellCount()),
                        region.CellCount() == 1 ? "" : "s");
        else
            std::puts("edit: the picture was not saved; nothing changed");
        return 0;
        },
    }},
    .Example = "morvelt-cli edit images/1001 4 2,2,3,3",
};
