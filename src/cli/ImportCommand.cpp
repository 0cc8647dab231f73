/*
 * Declares the import command, which copies a folder of segment files into a level, placed from
 * one anchor cell. It uses Run and opens the level itself, because its third operand is a cell and
 * not a region.
 */
#include "cli/RegionCommands.h"

#include "change/ImageChange.h"
#include "operations/SegmentExchange.h"

#include <QDir>

#include <cstdio>

const TCliCommand ImportCliCommand{
    .Name = "import",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), Operand("X,Y", "the cell of LEVEL the smallest column and row go to"),
                      Operand("DIR", "a folder of x<col>y<row>.jpg files")},
        .Help = "Copies the x<col>y<row>.jpg files of DIR into LEVEL, the smallest column and row found at\n"
                "cell X,Y and the others at their offsets from it; the target cells must all be empty.",
        .Run = [](const TCliArguments &args) {
        const TOpenedLevel opened(args.Text("FOLDER"), args.Text("LEVEL"));
        TImageLevel &level = *opened.Level;
        const QString cell = args.Text("X,Y"), dir = args.Text("DIR");
        // ParseCell checks only that there are two integers, so the grid check has to follow here,
        // before the cell is selected.
        const QPoint anchor = ParseCell(cell, QStringLiteral("X,Y"));
        if (!level.IsValidCell(anchor.x(), anchor.y()))
            UsageError(QStringLiteral("X,Y %1 is outside level %2 (cells 0 to %3 each way)")
                           .arg(cell).arg(level.Level).arg(level.Division - 1));
        // The anchor is handed on as a selection of one cell. With 6,0 and files x2y3.jpg and
        // x4y3.jpg, the first goes to 6,0 and the second to 8,0.
        level.SetSelection(TCellRect::Cell(anchor.x(), anchor.y()));
        TImageChange change(level, QStringLiteral("Import"));
        const int imported = ImportSegments(change, level, level.Selection(), dir);
        change.End();
        std::printf("Segments are imported: %d file(s) from %s.\n", imported, qPrintable(QDir::toNativeSeparators(dir)));
        return 0;
        },
    }},
    .Example = "morvelt-cli import images/1001 4 6,0 exported",
};
