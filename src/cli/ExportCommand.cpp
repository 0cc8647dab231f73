/*
 * Defines the export command, which copies the selected region's segments through ExportSegments.
 */
#include "cli/RegionCommands.h"

#include "operations/SegmentExchange.h"

#include <QDir>

#include <cstdio>

const TCliCommand ExportCliCommand{
    "export",
    "  morvelt-cli export FOLDER LEVEL REGION DIR\n"
    "      Copies the segments of REGION of LEVEL into the existing folder DIR as x<col>y<row>.jpg.\n",
    nullptr,
    "FOLDER LEVEL REGION DIR",
    [](const TOpenedLevel &opened, const QStringList &rest) {
        // rest holds what follows FOLDER LEVEL REGION; the count required by Operands guarantees
        // that rest[0], DIR, is there.
        const int exported = ExportSegments(*opened.Level, opened.Level->Selection(), rest[0]);
        std::printf("Segments are exported: %d file(s) to %s.\n", exported, qPrintable(QDir::toNativeSeparators(rest[0])));
        return 0;
    }};
