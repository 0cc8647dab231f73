#include "cli/TileCommands.h"

#include "cli/CliEditor.h"
#include "operations/CreateFromTiles.h"
#include "operations/PublishImage.h"
#include "pyramid/SegmentImage.h"

#include <QDir>

#include <cstdio>

using TileLayouts::TLayout;

namespace {

// Takes "--layout NAME" out of args; nullopt when it is not there.
std::optional<TLayout> TakeLayout(QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--layout"));
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= args.size())
        UsageError(QStringLiteral("--layout needs xyz, tms, google or dzi"));
    const std::optional<TLayout> layout = TileLayouts::LayoutNamed(args[at + 1]);
    if (!layout)
        UsageError(QStringLiteral("unknown layout '%1' (xyz, tms, google or dzi)").arg(args[at + 1]));
    args.remove(at, 2);
    return layout;
}

// Takes the flag out of args; whether it was there.
bool TakeFlag(QStringList &args, const QString &flag)
{
    return args.removeAll(flag) > 0;
}

int RunPublish(QStringList args)
{
    TPublishOptions options;
    options.Layout = TakeLayout(args).value_or(TLayout::Xyz);
    options.Link = TakeFlag(args, QStringLiteral("--link"));
    if (args.size() != 2)
        UsageError(QStringLiteral("publish needs FOLDER and OUT"));
    options.Out = args[1];
    TCliEditor editor;
    TSegmentImage image(editor, args[0]);
    const TPublishOutcome outcome = PublishImage(image, options);
    std::printf("Published image %d (%d levels, layout %s) in %s: %lld tiles written, %lld unchanged, %lld removed\n",
                image.ImageId, image.LevelCount(), qPrintable(TileLayouts::NameOf(options.Layout)),
                qPrintable(QDir::toNativeSeparators(options.Out)), static_cast<long long>(outcome.Written),
                static_cast<long long>(outcome.Unchanged), static_cast<long long>(outcome.Removed));
    return 0;
}

} // namespace

int RunCreateFromTiles(QStringList args)
{
    TFromTilesOptions options;
    options.Layout = TakeLayout(args);
    const qsizetype at = args.indexOf(QStringLiteral("--from-tiles"));
    if (at < 0 || at + 1 >= args.size())
        UsageError(QStringLiteral("--from-tiles needs DIR"));
    options.Tiles = args[at + 1];
    args.remove(at, 2);
    if (args.size() != 1)
        UsageError(QStringLiteral("create --from-tiles needs DIR and FOLDER"));
    options.Folder = args[0];
    TCliEditor editor;
    const TFromTilesOutcome outcome = CreateFromTiles(editor, options);
    std::printf("Created a segment image of %d levels in %s from the %s tiles of %s%s\n", outcome.Levels,
                qPrintable(options.Folder), qPrintable(TileLayouts::NameOf(outcome.Layout)), qPrintable(options.Tiles),
                outcome.Recut ? " (cut anew into segments)" : "");
    return 0;
}

const TCliCommand PublishCliCommand{
    "publish",
    "  morvelt-cli publish FOLDER OUT [--layout xyz|tms|google|dzi] [--link]\n"
    "      Writes the image of FOLDER into OUT in a standard tile layout (default xyz), each segment\n"
    "      copied byte for byte, or hard-linked with --link, and OUT/index.html, a page that shows it\n"
    "      (serve OUT with any static web server). OUT is new, empty or an earlier publication,\n"
    "      outside the image folder; publishing again into it replaces only what changed, removes an\n"
    "      earlier layout, and finishes a publish that was interrupted.\n",
    [](const QStringList &args) { return RunPublish(args); }};
