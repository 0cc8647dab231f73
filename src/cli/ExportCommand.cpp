/*
 * Declares the export command, which copies the segments of the selected region into a folder
 * outside the image and prints how many files were written.
 */
#include "cli/RegionCommands.h"

#include "operations/SegmentExchange.h"

#include <QDir>

#include <cstdio>

const TCliCommand ExportCliCommand{
    .Name = "export",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), RegionOperand(), Operand("DIR", "an existing folder")},
        .Help = "Copies the segments of REGION of LEVEL into the existing folder DIR as x<col>y<row>.jpg.",
        .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &args) {
        // No TImageChange is opened here, unlike in edit and empty, because the segments are only
        // copied out.
        const QString dir = args.Text("DIR");
        const int exported = ExportSegments(*opened.Level, opened.Level->Selection(), dir);
        std::printf("Segments are exported: %d file(s) to %s.\n", exported, qPrintable(QDir::toNativeSeparators(dir)));
        return 0;
        },
    }},
    .Example = "morvelt-cli export images/1001 4 0,0,3,3 exported",
};
