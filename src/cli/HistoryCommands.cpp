/*
 * Lists or clears an image's history and runs Undo and Redo on it. Listing and clearing share
 * ListHistory, while undo and redo share Replay, which gets the operation as a function pointer.
 * Both open the image in the way that allows it to have no levels, because an undo may have taken
 * the last one away and a redo must still be possible.
 */
#include "cli/HistoryCommands.h"

#include "pyramid/ImageChange.h"
#include "pyramid/ImageHistory.h"
#include "pyramid/ImageUndo.h"

#include <cstdio>

namespace {

int ListHistory(const QStringList &args)
{
    // The option may stand before or after FOLDER. With it two arguments are needed, without it
    // one, so the folder is whichever argument is not the option.
    const bool clear = args.contains(QStringLiteral("--clear"));
    if (args.size() != (clear ? 2 : 1))
        UsageError(QStringLiteral("history needs FOLDER (and --clear to empty it)"));
    const QString folder = args[args.first() == QLatin1String("--clear") ? 1 : 0];
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, folder);
    if (clear) {
        // Clearing runs inside a TImageChange, as other changes of the image do, and End() is
        // reached only when Clear did not throw.
        TImageChange change(*image, QStringLiteral("history --clear"), {}, TImageChange::TJournal::Replay);
        ImageHistory::Clear(image->Folder);
        change.End();
        std::puts("The history is empty.");
        return 0;
    }
    // Applied is the number of the last step still in force; a step with a higher number is listed
    // as undone. With Applied 3 and steps 1 to 5, steps 5 and 4 are marked.
    const int applied = ImageHistory::ReadHead(image->Folder).Applied;
    std::vector<int> steps = ImageHistory::StepNumbers(image->Folder);
    if (steps.empty())
        std::puts("The history is empty.");
    // Walked from the back so that the newest step is printed first.
    for (auto at = steps.rbegin(); at != steps.rend(); ++at) {
        const ImageHistory::TStep step = ImageHistory::ReadStep(image->Folder, *at, false);
        std::printf("%d  %s  %s  %s%s  %lld segments  %lld bytes kept%s\n", step.Number, qPrintable(step.Time),
                    qPrintable(step.User), qPrintable(step.Description), step.Interrupted ? " (interrupted)" : "",
                    static_cast<long long>(step.Segments), static_cast<long long>(step.Bytes),
                    step.Number > applied ? "  (undone)" : "");
    }
    return 0;
}

int Replay(const char *name, const QStringList &args, ImageHistory::TStep (*replay)(TSegmentImage &))
{
    if (args.size() != 1)
        UsageError(QStringLiteral("%1 needs FOLDER").arg(QLatin1String(name)));
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.first());
    const ImageHistory::TStep step = replay(*image);
    // The wording follows from which function was passed in, not from name, which serves only the
    // usage message. A third operation would need its own word here.
    std::printf("%s: %s\n", replay == UndoStep ? "Undone" : "Redone", qPrintable(step.Description));
    return 0;
}

} // namespace

const TCliCommand HistoryCliCommand{
    "history",
    "  morvelt-cli history FOLDER [--clear]\n"
    "      Lists the steps of the image's history, newest first: number, time, user@host, what was\n"
    "      done, segments and bytes kept; steps an Undo took back are marked (undone). --clear\n"
    "      empties the history.\n",
    ListHistory};

const TCliCommand UndoCliCommand{
    "undo",
    "  morvelt-cli undo FOLDER\n"
    "      Takes back the newest step of the image's history, whoever made it: every file it\n"
    "      replaced or removed comes back byte for byte, every file it made goes.\n",
    [](const QStringList &args) { return Replay("undo", args, UndoStep); }};

const TCliCommand RedoCliCommand{
    "redo",
    "  morvelt-cli redo FOLDER\n"
    "      Applies the step the last undo took back again.\n",
    [](const QStringList &args) { return Replay("redo", args, RedoStep); }};
