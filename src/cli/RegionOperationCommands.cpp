/*
 * Rebuilds segments from other levels: upwards or downwards from a region, or upwards from
 * whatever changed in the whole image. The two region commands share RunAndCount and differ only
 * in the names and the operation they pass to it. The form for changed segments has no region, so
 * it opens the image itself and puts its change on the image instead of a level.
 */
#include "cli/RegionOperationCommands.h"

#include "change/ImageChange.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"

#include <cstdio>

namespace {

// Runs the operation on the selected region, in a change named operationName, and says how many
// segments it wrote.
int RunAndCount(const char *name, const QString &operationName, const TOpenedLevel &opened,
                TCellsWritten (*operation)(TImageChange &, TImageLevel &, const TCellRect &))
{
    TImageChange change(*opened.Level, operationName);
    // The operation comes in as a plain function pointer, so a new one must have exactly this
    // signature. Of its result only Written is used.
    const qint64 written = operation(change, *opened.Level, opened.Level->Selection()).Written;
    change.End();
    std::printf("%s: wrote %lld segments\n", name, static_cast<long long>(written));
    return 0;
}

// FOLDER changed: Regen changed on the image.
int RunRegenChanged(const QString &folder)
{
    // The order of these declarations matters when something throws: the change is destroyed
    // first, while the image and the editor under it still exist.
    TCliEditor editor;
    TSegmentImage image(editor, folder);
    ReportInterruptedChange(image);
    TImageChange change(image, QStringLiteral("Regen changed"));
    const qint64 count = RegenerateChanged(change, image);
    change.End();
    std::printf("regen: wrote or removed %lld segments\n", static_cast<long long>(count));
    return 0;
}

} // namespace

// The second form sets Run and not RunOnRegion, because it names no level or region that could be
// opened beforehand.
const TCliCommand RegenCliCommand{
    .Name = "regen",
    .Forms = {
        {
            .Arguments = {FolderOperand(), LevelOperand(), RegionOperand()},
            .Help = "Rebuilds every level above REGION of LEVEL from the segment files, as Regen does.\n"
                    "REGION is X1,Y1,X2,Y2 (inclusive cells) or all (the whole level).",
            .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &) {
                return RunAndCount("regen", QStringLiteral("Regen"), opened, RegenerateUpLevelsCounted);
            },
        },
        {
            .Arguments = {FolderOperand(), Word("changed", "the levels above every changed segment")},
            .Help = "Rebuilds the levels above every changed segment, as Regen changed does.",
            .Run = [](const TCliArguments &args) { return RunRegenChanged(args.Text("FOLDER")); },
        },
    },
    .Example = "morvelt-cli regen images/1001 5 0,0,7,7\n"
               "morvelt-cli regen images/1001 changed",
};

// The arguments go unused in the lambda, as the region already arrives as the selection of the
// opened level.
const TCliCommand DegenCliCommand{
    .Name = "degen",
    .Forms = {{
        .Arguments = {FolderOperand(), LevelOperand(), RegionOperand()},
        .Help = "Fills the empty segments of the level below REGION of LEVEL from its quarters, as Degen\n"
                "does; existing segments are kept.",
        .RunOnRegion = [](const TOpenedLevel &opened, const TCliArguments &) { return RunAndCount("degen", QStringLiteral("Degen"), opened, DegenerateToDownLevel); },
    }},
    .Example = "morvelt-cli degen images/1001 4 2,2,3,3",
};
