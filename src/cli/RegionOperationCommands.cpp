#include "cli/RegionOperationCommands.h"

#include "operations/DegenerateToDownLevel.h"
#include "operations/RegenerateUpLevels.h"

#include <cstdio>

namespace {

// FOLDER LEVEL REGION: selects the region on the level, runs the operation and says how many segments
// it wrote.
int RunOnRegion(const char *name, const QStringList &args, qint64 (*operation)(TImageLevel &))
{
    const TOpenedLevel opened(args[0], args[1], args[2]);
    const qint64 written = operation(*opened.Level);
    std::printf("%s: wrote %lld segments\n", name, static_cast<long long>(written));
    return 0;
}

} // namespace

const TCliCommand RegenCliCommand{
    "regen",
    "  morvelt-cli regen FOLDER LEVEL REGION\n"
    "      Rebuilds every level above REGION of LEVEL from the segment files, as Regen does.\n"
    "      REGION is X1,Y1,X2,Y2 (inclusive cells) or all (the whole level).\n",
    [](const QStringList &args) { return RunOnRegion("regen", args, RegenerateUpLevelsCounted); },
    "FOLDER LEVEL REGION"};

const TCliCommand DegenCliCommand{
    "degen",
    "  morvelt-cli degen FOLDER LEVEL REGION\n"
    "      Fills the empty segments of the level below REGION of LEVEL from its quarters, as Degen\n"
    "      does; existing segments are kept.\n",
    [](const QStringList &args) { return RunOnRegion("degen", args, DegenerateToDownLevel); },
    "FOLDER LEVEL REGION"};
