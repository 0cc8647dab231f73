/*
 * Lists, clears and bounds an image's history, and replays its steps for undo and redo. Each
 * command opens the image in a way that also works when it has no levels left, so an Undo can
 * still bring them back. Whatever alters the image or its history runs in a TImageChange with the
 * purpose Replay and ends it before printing the result; the plain listing opens no change.
 */
#include "cli/HistoryCommands.h"

#include "change/ImageChange.h"
#include "change/ImageHistory.h"
#include "change/ImageUndo.h"

#include <cstdio>
#include <limits>

namespace {

// Sets the bounds of the image's history (under the image's lock, for every operator alike) and trims
// it to them at once.
void SetBounds(TSegmentImage &image, const TCliArguments &args)
{
    TImageChange change(image, QStringLiteral("history --steps"), TImageChange::TPurpose::Replay);
    // The present bounds are read first so that an option not given keeps its value: "--steps 200"
    // leaves the bytes as they were. Reading them after the change is opened keeps the read and
    // the write under the same lock.
    ImageHistory::TBounds bounds = ImageHistory::ReadBounds(image.Folder);
    if (args.Has("steps"))
        bounds.Steps = int(args.Number("steps"));
    if (args.Has("bytes"))
        bounds.Bytes = args.Number("bytes");
    // The lock is confirmed just before the first write, so that neither the bounds nor the
    // trimming goes ahead without it.
    change.ConfirmLock();
    ImageHistory::WriteBounds(image.Folder, bounds);
    ImageHistory::Trim(image.Folder, bounds.Steps, bounds.Bytes);
    change.End();
    std::printf("The history keeps at most %d steps and %lld bytes.\n", bounds.Steps, static_cast<long long>(bounds.Bytes));
}

int ListHistory(const TCliArguments &args)
{
    // The editor is declared before the image that is opened with it, so it is destroyed after it.
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.Text("FOLDER"));
    // --clear is looked at first and returns, so --steps or --bytes given along with it have no
    // effect.
    if (args.Has("clear")) {
        TImageChange change(*image, QStringLiteral("history --clear"), TImageChange::TPurpose::Replay);
        change.ClearHistory();
        change.End();
        std::puts("The history is empty.");
        return 0;
    }
    if (args.Has("steps") || args.Has("bytes")) {
        SetBounds(*image, args);
        return 0;
    }
    // Steps numbered above this one have been undone: with Applied at 3 and steps 1 to 5 kept, 5
    // and 4 are marked.
    const int applied = ImageHistory::ReadHead(image->Folder).Applied;
    std::vector<int> numbers = ImageHistory::StepNumbers(image->Folder);
    if (numbers.empty())
        std::puts("The history is empty.");
    // Walked backwards to show the newest first; with no steps the loop does nothing and the line
    // above is the whole answer.
    for (auto at = numbers.rbegin(); at != numbers.rend(); ++at) {
        const ImageHistory::TStep step = ImageHistory::ReadStep(image->Folder, *at, false);
        // An interrupted step is shown as such even if it is also marked failed, since one note at
        // most is printed.
        std::printf("%d  %s  %s  %s%s  %lld segments  %lld bytes kept%s\n", step.Number, qPrintable(step.Time),
                    qPrintable(step.User), qPrintable(step.Description),
                    step.Interrupted ? " (interrupted)" : step.Failed ? " (failed part-way)" : "",
                    static_cast<long long>(step.Segments), static_cast<long long>(step.Bytes),
                    step.Number > applied ? "  (undone)" : "");
    }
    return 0;
}

// Undo or Redo (replay), in a change named operationName.
int Replay(const QString &operationName, const TCliArguments &args, ImageHistory::TStep (*replay)(TImageChange &, TSegmentImage &))
{
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.Text("FOLDER"));
    TImageChange change(*image, operationName, TImageChange::TPurpose::Replay);
    const ImageHistory::TStep step = replay(change, *image);
    change.End();
    // The function passed in tells which word to print, so a third kind of replay would be
    // reported as "Redone".
    std::printf("%s: %s\n", replay == UndoStep ? "Undone" : "Redone", qPrintable(step.Description));
    return 0;
}

} // namespace

// The upper limit of --steps lets the value fit the int it is stored in, while --bytes may use the
// whole range of qint64.
const TCliCommand HistoryCliCommand{
    .Name = "history",
    .Forms = {{
        .Arguments = {FolderOperand(), Flag("clear", "empties the history"),
                      NumberOption("steps", "N", "the most steps the image's history keeps", 1, 1000000),
                      NumberOption("bytes", "B", "the most bytes of kept files it keeps", 1, std::numeric_limits<qint64>::max())},
        .Help = "Lists the steps of the image's history, newest first: number, time, user@host, what was\n"
                "done, segments and bytes kept; steps an Undo took back are marked (undone). --clear\n"
                "empties the history. --steps and --bytes set how many steps and bytes of kept files the\n"
                "image's history keeps, for every operator (default 50 steps, 4 GiB).",
        .Run = ListHistory,
    }},
    .Example = "morvelt-cli history images/1001 --steps 200",
};

// Undo and redo differ only in the name and the step function that their lambdas pass to Replay.
const TCliCommand UndoCliCommand{
    .Name = "undo",
    .Forms = {{
        .Arguments = {FolderOperand()},
        .Help = "Takes back the newest step of the image's history, whoever made it: every file it\n"
                "replaced or removed comes back byte for byte, every file it made goes.",
        .Run = [](const TCliArguments &args) { return Replay(QStringLiteral("Undo"), args, UndoStep); },
    }},
    .Example = "morvelt-cli undo images/1001",
};

const TCliCommand RedoCliCommand{
    .Name = "redo",
    .Forms = {{
        .Arguments = {FolderOperand()},
        .Help = "Applies the step the last undo took back again.",
        .Run = [](const TCliArguments &args) { return Replay(QStringLiteral("Redo"), args, RedoStep); },
    }},
    .Example = "morvelt-cli redo images/1001",
};
