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
    const qint64 written = operation(change, *opened.Level, opened.Level->Selection()).Written;
    change.End();
    std::printf("%s: wrote %lld segments\n", name, static_cast<long long>(written));
    return 0;
}

// FOLDER changed: Regen changed on the image.
int RunRegenChanged(const QString &folder)
{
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

const TCliCommand RegenCliCommand{
    "regen",
    "  morvelt-cli regen FOLDER LEVEL REGION\n"
    "      Rebuilds every level above REGION of LEVEL from the segment files, as Regen does.\n"
    "      REGION is X1,Y1,X2,Y2 (inclusive cells) or all (the whole level).\n"
    "  morvelt-cli regen FOLDER changed\n"
    "      Rebuilds the levels above every changed segment, as Regen changed does.\n",
    [](const QStringList &args) {
        if (args.size() == 2 && args[1] == QLatin1String("changed"))
            return RunRegenChanged(args[0]);
        if (args.size() != 3)
            UsageError(QStringLiteral("regen needs FOLDER LEVEL REGION or FOLDER changed"));
        return RunAndCount("regen", QStringLiteral("Regen"), TOpenedLevel(args[0], args[1], args[2]), RegenerateUpLevelsCounted);
    }};

const TCliCommand DegenCliCommand{
    "degen",
    "  morvelt-cli degen FOLDER LEVEL REGION\n"
    "      Fills the empty segments of the level below REGION of LEVEL from its quarters, as Degen\n"
    "      does; existing segments are kept.\n",
    nullptr,
    "FOLDER LEVEL REGION",
    [](const TOpenedLevel &opened, const QStringList &) { return RunAndCount("degen", QStringLiteral("Degen"), opened, DegenerateToDownLevel); }};
