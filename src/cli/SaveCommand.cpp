/*
 * Defines the save command, which has WriteRegionImage write the selected region as one picture
 * and prints the file name it returns.
 */
#include "cli/RegionCommands.h"

#include "operations/RegionImage.h"

#include <QDir>

#include <cstdio>

const TCliCommand SaveCliCommand{
    "save",
    "  morvelt-cli save FOLDER LEVEL REGION\n"
    "      Saves REGION of LEVEL as one picture, ExportedRegions/Region_<image>_<level>_<X1>_<Y1>_<X2>_<Y2>.jpg\n"
    "      in the working directory (ExportedRegions must exist); at most 255 segments a side.\n",
    nullptr,
    "FOLDER LEVEL REGION",
    [](const TOpenedLevel &opened, const QStringList &) {
        // The name comes from the operation, so the message cannot differ from the file it
        // reports.
        const QString file = WriteRegionImage(*opened.Level, opened.Level->Selection());
        std::printf("Segments image are saved: %s\n", qPrintable(QDir::toNativeSeparators(file)));
        return 0;
    }};
