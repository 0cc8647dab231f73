/*
 * Writes the selected region of an opened level as one picture and prints where it went.
 */
#include "cli/RegionCommands.h"

#include "operations/RegionImage.h"

#include <QDir>

#include <cstdio>

const TCliCommand SaveCliCommand{
    .Name = "save",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), RegionOperand()},
        .Help = "Saves REGION of LEVEL as one picture, ExportedRegions/Region_<image>_<level>_<X1>_<Y1>_<X2>_<Y2>.jpg\n"
                "in the working directory (ExportedRegions must exist); at most 255 segments a side.",
        .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &) {
        // WriteRegionImage chooses the file name itself and returns it, so the path printed below
        // is the one written.
        const QString file = WriteRegionImage(*opened.Level, opened.Level->Selection());
        std::printf("Segments image are saved: %s\n", qPrintable(QDir::toNativeSeparators(file)));
        return 0;
        },
    }},
    .Example = "morvelt-cli save images/1001 3 0,0,1,1",
};
