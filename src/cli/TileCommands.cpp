/*
 * Writes an image out as a tree of tiles, and builds a new image from such a tree. Both directions
 * read --layout through LayoutOf but treat its absence differently: publishing falls back to Xyz,
 * while creation passes the absence on and prints the layout that the outcome names.
 * RunCreateFromTiles and LayoutOption stand outside the anonymous namespace because the header
 * offers them to other commands.
 */
#include "cli/TileCommands.h"

#include "cli/CliEditor.h"
#include "operations/CreateFromTiles.h"
#include "operations/PublishImage.h"
#include "pyramid/SegmentImage.h"

#include <QDir>

#include <cstdio>

using TileLayouts::TLayout;

namespace {

// The layout --layout names (checked against its choices when parsed); nullopt when it is not there.
std::optional<TLayout> LayoutOf(const TCliArguments &args)
{
    return args.Has("layout") ? TileLayouts::LayoutNamed(args.Text("layout")) : std::nullopt;
}

int RunPublish(const TCliArguments &args)
{
    TPublishOptions options;
    // This fallback has to agree with the default that PublishCliCommand gives LayoutOption and
    // with its help text, which both say xyz.
    options.Layout = LayoutOf(args).value_or(TLayout::Xyz);
    options.Link = args.Has("link");
    options.Out = args.Text("OUT");
    TCliEditor editor;
    TSegmentImage image(editor, args.Text("FOLDER"));
    const TPublishOutcome outcome = PublishImage(image, options);
    std::printf("Published image %d (%d levels, layout %s) in %s: %lld tiles written, %lld unchanged, %lld removed\n",
                image.ImageId, image.LevelCount(), qPrintable(TileLayouts::NameOf(options.Layout)),
                qPrintable(QDir::toNativeSeparators(options.Out)), static_cast<long long>(outcome.Written),
                static_cast<long long>(outcome.Unchanged), static_cast<long long>(outcome.Removed));
    return 0;
}

} // namespace

TCliArgument LayoutOption(const char *help, const char *defaultLayout)
{
    // LayoutNamed has to know each name in this list, since LayoutOf hands it the parsed text as
    // it is.
    TCliArgument option = Option("layout", "xyz|tms|google|dzi", help);
    option.Default = defaultLayout;
    return option;
}

int RunCreateFromTiles(const TCliArguments &args)
{
    TFromTilesOptions options;
    // Kept optional: nullopt goes through to the reading of the tile tree, and outcome.Layout
    // tells which layout that tree has.
    options.Layout = LayoutOf(args);
    options.Tiles = args.Text("from-tiles");
    options.Folder = args.Text("FOLDER");
    TCliEditor editor;
    // No change is started here. CreateFromTiles makes its own, which locks the new image before
    // the tiles are read and ends after the image is published.
    const TFromTilesOutcome outcome = CreateFromTiles(editor, options);
    std::printf("Created a segment image of %d levels in %s from the %s tiles of %s%s\n", outcome.Levels,
                qPrintable(options.Folder), qPrintable(TileLayouts::NameOf(outcome.Layout)), qPrintable(options.Tiles),
                outcome.Recut ? " (cut anew into segments)" : "");
    return 0;
}

const TCliCommand PublishCliCommand{
    .Name = "publish",
    .Forms = {{
        .Arguments = {FolderOperand(), Operand("OUT", "a new or empty folder, or an earlier publication"),
                      LayoutOption("the tile layout", "xyz"),
                      Flag("link", "hard-links the segments instead of copying them (OUT on the image's file system)")},
        .Help = "Writes the image of FOLDER into OUT in a standard tile layout (default xyz), each segment\n"
                "copied byte for byte, or hard-linked with --link, and OUT/index.html, a page that shows it\n"
                "(serve OUT with any static web server). OUT is new, empty or an earlier publication,\n"
                "outside the image folder; publishing again into it replaces only what changed, removes an\n"
                "earlier layout, and finishes a publish that was interrupted.",
        .Run = RunPublish,
    }},
    .Example = "morvelt-cli publish images/1001 /srv/www/1001 --layout dzi",
};
