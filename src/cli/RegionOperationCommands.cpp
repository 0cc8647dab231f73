#include "cli/RegionOperationCommands.h"

#include "operations/DegenerateToDownLevel.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"

#include <cstdio>

namespace {

// FOLDER LEVEL REGION: selects the region on the level, runs the operation and says how many segments
// it wrote.
int RunOnRegion(const char *name, const QStringList &args, qint64 (*operation)(TImageLevel &))
{
    if (args.size() != 3)
        UsageError(QStringLiteral("%1 needs FOLDER LEVEL REGION").arg(QLatin1String(name)));
    TOpenedLevel opened(args[0], args[1]);
    SelectRegion(*opened.Level, args[2]);
    const qint64 written = operation(*opened.Level);
    std::printf("%s: wrote %lld segments\n", name, static_cast<long long>(written));
    return 0;
}

// FOLDER changed: Regen changed on the image.
int RunRegenChanged(const QString &folder)
{
    TCliEditor editor;
    TSegmentImage image(editor, folder);
    const qint64 count = RegenerateChanged(image);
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
        return RunOnRegion("regen", args, RegenerateUpLevelsCounted);
    }};

const TCliCommand DegenCliCommand{
    "degen",
    "  morvelt-cli degen FOLDER LEVEL REGION\n"
    "      Fills the empty segments of the level below REGION of LEVEL from its quarters, as Degen\n"
    "      does; existing segments are kept.\n",
    [](const QStringList &args) { return RunOnRegion("degen", args, DegenerateToDownLevel); }};
