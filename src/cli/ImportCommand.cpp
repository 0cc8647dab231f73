#include "cli/RegionCommands.h"

#include "change/ImageChange.h"
#include "operations/SegmentExchange.h"

#include <QDir>

#include <cstdio>

const TCliCommand ImportCliCommand{
    "import",
    "  morvelt-cli import FOLDER LEVEL X,Y DIR\n"
    "      Copies the x<col>y<row>.jpg files of DIR into LEVEL, the smallest column and row found at\n"
    "      cell X,Y and the others at their offsets from it; the target cells must all be empty.\n",
    [](const QStringList &args) {
        const TOpenedLevel opened(args[0], args[1]);
        TImageLevel &level = *opened.Level;
        const QPoint anchor = ParseCell(args[2], QStringLiteral("X,Y"));
        if (!level.IsValidCell(anchor.x(), anchor.y()))
            UsageError(QStringLiteral("X,Y %1 is outside level %2 (cells 0 to %3 each way)")
                           .arg(args[2]).arg(level.Level).arg(level.Division - 1));
        level.SetSelection(TCellRect::Cell(anchor.x(), anchor.y()));
        TImageChange change(level, QStringLiteral("Import"));
        const int imported = ImportSegments(change, level, level.Selection(), args[3]);
        change.End();
        std::printf("Segments are imported: %d file(s) from %s.\n", imported, qPrintable(QDir::toNativeSeparators(args[3])));
        return 0;
    },
    "FOLDER LEVEL X,Y DIR"};
