#include "cli/CreateCommand.h"

#include "cli/CliEditor.h"
#include "cli/TileCommands.h"
#include "operations/CreateImage.h"
#include "platform/IntegerText.h"

#include <cstdio>

namespace {

TCreateOptions ParseCreate(QStringList args)
{
    TCreateOptions options;
    const qsizetype levelsAt = args.indexOf(QStringLiteral("--levels"));
    if (levelsAt >= 0) {
        if (levelsAt + 1 >= args.size())
            UsageError(QStringLiteral("--levels needs a number"));
        options.Levels = TextToInt(args[levelsAt + 1]);
        if (options.Levels < 1 || options.Levels > 31)
            UsageError(QStringLiteral("--levels must be between 1 and 31"));
        args.remove(levelsAt, 2);
    }
    if (args.size() != 2)
        UsageError(QStringLiteral("create needs PICTURE and FOLDER"));
    options.Picture = args[0];
    options.Folder = args[1];
    return options;
}

} // namespace

const TCliCommand CreateCliCommand{
    "create",
    "  morvelt-cli create PICTURE FOLDER [--levels N]\n"
    "      Makes a new segment image in FOLDER (new or empty; its last name is the image id) from\n"
    "      PICTURE, any picture Qt can read. N levels (1 to 31); by default the fewest whose bottom\n"
    "      level covers the picture pixel for pixel. A picture larger than the bottom level is scaled\n"
    "      down to fit it.\n"
    "  morvelt-cli create --from-tiles DIR FOLDER [--layout xyz|tms|google|dzi]\n"
    "      Makes a new segment image in FOLDER from the tile pyramid in DIR (the layout found from DIR\n"
    "      when not given). Tiles of 256 x 256 without overlap become segments byte for byte; others\n"
    "      are cut anew into segments and the levels above are rebuilt from the deepest level.\n",
    [](const QStringList &args) {
        if (args.contains(QStringLiteral("--from-tiles")))
            return RunCreateFromTiles(args);
        const TCreateOptions options = ParseCreate(args);
        TCliEditor editor;
        const int levels = CreateSegmentImage(editor, options);
        std::printf("Created a segment image of %d levels in %s\n", levels, qPrintable(options.Folder));
        return 0;
    }};
