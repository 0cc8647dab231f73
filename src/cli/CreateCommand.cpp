/*
 * Declares the create command, which makes a new segment image either from one picture or from a
 * tile pyramid. The option --from-tiles decides between the two forms; RunCreate serves the
 * picture form and RunCreateFromTiles the other.
 */
#include "cli/CreateCommand.h"

#include "cli/CliEditor.h"
#include "cli/TileCommands.h"
#include "operations/CreateImage.h"

#include <cstdio>

namespace {

int RunCreate(const TCliArguments &args)
{
    TCreateOptions options;
    options.Picture = args.Text("PICTURE");
    options.Folder = args.Text("FOLDER");
    // Without --levels the field keeps the default of TCreateOptions. The declared range of 1 to
    // 31 lets the value fit an int.
    if (args.Has("levels"))
        options.Levels = int(args.Number("levels"));
    TCliEditor editor;
    const int levels = CreateSegmentImage(editor, options);
    std::printf("Created a segment image of %d levels in %s\n", levels, qPrintable(options.Folder));
    return 0;
}

// Required does two things: giving the option picks the tile form, and the form cannot be mistaken
// for the plain one when it is missing.
TCliArgument FromTilesOption()
{
    TCliArgument option = Option("from-tiles", "DIR", "the tile pyramid, or its .dzi descriptor");
    option.Required = true;
    return option;
}

const char NewFolderHelp[] = "the new image's folder (new or empty), named by its image number";

} // namespace

// The picture form has no Word or Required option, so it is taken whenever --from-tiles is absent:
// "create photo.jpg images/1001" lands there. With the option, FOLDER is the single positional,
// since DIR is the option's value.
const TCliCommand CreateCliCommand{
    .Name = "create",
    .Forms = {
        {
            .Arguments = {Operand("PICTURE", "any picture Qt can read"), Operand("FOLDER", NewFolderHelp),
                          NumberOption("levels", "N", "how many levels", 1, 31)},
            .Help = "Makes a new segment image in FOLDER (new or empty; its last name is the image id) from\n"
                    "PICTURE, any picture Qt can read. N levels (1 to 31); by default the fewest whose bottom\n"
                    "level covers the picture pixel for pixel. A picture larger than the bottom level is scaled\n"
                    "down to fit it.",
            .Run = RunCreate,
        },
        {
            .Arguments = {FromTilesOption(), Operand("FOLDER", NewFolderHelp),
                          LayoutOption("the tile layout of DIR (found from DIR when not given)", nullptr)},
            .Help = "Makes a new segment image in FOLDER from the tile pyramid in DIR (the layout found from DIR\n"
                    "when not given). Tiles of 256 x 256 without overlap become segments byte for byte; others\n"
                    "are cut anew into segments and the levels above are rebuilt from the deepest level.",
            .Run = RunCreateFromTiles,
        },
    },
    .Example = "morvelt-cli create photo.jpg images/1001\n"
               "morvelt-cli create --from-tiles tiles images/1002",
};
