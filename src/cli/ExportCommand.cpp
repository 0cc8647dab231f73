#include "cli/RegionCommands.h"

#include "operations/SegmentExchange.h"

#include <QDir>

#include <cstdio>

const TCliCommand ExportCliCommand{
    "export",
    "  morvelt-cli export FOLDER LEVEL REGION DIR\n"
    "      Copies the segments of REGION of LEVEL into the existing folder DIR as x<col>y<row>.jpg.\n",
    [](const QStringList &args) {
        const TOpenedLevel opened(args[0], args[1], args[2]);
        const int exported = ExportSelection(*opened.Level, args[3]);
        std::printf("Segments are exported: %d file(s) to %s.\n", exported, qPrintable(QDir::toNativeSeparators(args[3])));
        return 0;
    },
    "FOLDER LEVEL REGION DIR"};
