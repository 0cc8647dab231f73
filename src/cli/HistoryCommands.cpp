#include "cli/HistoryCommands.h"

#include "change/ImageChange.h"
#include "change/ImageHistory.h"
#include "change/ImageUndo.h"

#include <cstdio>
#include <limits>

namespace {

// The value after option in args (removed from args with it); empty when the option is not there.
QString TakeOption(QStringList &args, const QString &option)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        UsageError(QStringLiteral("%1 needs a number").arg(option));
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

qint64 BoundValue(const QString &option, const QString &text, qint64 largest)
{
    bool number = false;
    const qint64 value = text.toLongLong(&number);
    if (!number || value < 1 || value > largest)
        UsageError(QStringLiteral("%1 must be a whole number from 1 to %2, not '%3'").arg(option).arg(largest).arg(text));
    return value;
}

// Sets the bounds of the image's history (under the image's lock, for every operator alike) and trims
// it to them at once.
void SetBounds(TSegmentImage &image, const QString &steps, const QString &bytes)
{
    TImageChange change(image, QStringLiteral("history --steps"), TImageChange::TPurpose::Replay);
    ImageHistory::TBounds bounds = ImageHistory::ReadBounds(image.Folder);
    if (!steps.isEmpty())
        bounds.Steps = int(BoundValue(QStringLiteral("--steps"), steps, 1000000));
    if (!bytes.isEmpty())
        bounds.Bytes = BoundValue(QStringLiteral("--bytes"), bytes, std::numeric_limits<qint64>::max());
    change.ConfirmLock();
    ImageHistory::WriteBounds(image.Folder, bounds);
    ImageHistory::Trim(image.Folder, bounds.Steps, bounds.Bytes);
    change.End();
    std::printf("The history keeps at most %d steps and %lld bytes.\n", bounds.Steps, static_cast<long long>(bounds.Bytes));
}

int ListHistory(const QStringList &arguments)
{
    QStringList args = arguments;
    const bool clear = args.removeAll(QStringLiteral("--clear")) > 0;
    const QString steps = TakeOption(args, QStringLiteral("--steps"));
    const QString bytes = TakeOption(args, QStringLiteral("--bytes"));
    if (args.size() != 1)
        UsageError(QStringLiteral("history needs FOLDER (and --clear to empty it, or --steps N and --bytes B to bound it)"));
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.first());
    if (clear) {
        TImageChange change(*image, QStringLiteral("history --clear"), TImageChange::TPurpose::Replay);
        change.ClearHistory();
        change.End();
        std::puts("The history is empty.");
        return 0;
    }
    if (!steps.isEmpty() || !bytes.isEmpty()) {
        SetBounds(*image, steps, bytes);
        return 0;
    }
    const int applied = ImageHistory::ReadHead(image->Folder).Applied;
    std::vector<int> numbers = ImageHistory::StepNumbers(image->Folder);
    if (numbers.empty())
        std::puts("The history is empty.");
    for (auto at = numbers.rbegin(); at != numbers.rend(); ++at) {
        const ImageHistory::TStep step = ImageHistory::ReadStep(image->Folder, *at, false);
        std::printf("%d  %s  %s  %s%s  %lld segments  %lld bytes kept%s\n", step.Number, qPrintable(step.Time),
                    qPrintable(step.User), qPrintable(step.Description),
                    step.Interrupted ? " (interrupted)" : step.Failed ? " (failed part-way)" : "",
                    static_cast<long long>(step.Segments), static_cast<long long>(step.Bytes),
                    step.Number > applied ? "  (undone)" : "");
    }
    return 0;
}

// Undo or Redo (replay), in a change named operationName.
int Replay(const char *name, const QString &operationName, const QStringList &args,
           ImageHistory::TStep (*replay)(TImageChange &, TSegmentImage &))
{
    if (args.size() != 1)
        UsageError(QStringLiteral("%1 needs FOLDER").arg(QLatin1String(name)));
    TCliEditor editor;
    const std::unique_ptr<TSegmentImage> image = OpenImageAllowingNoLevels(editor, args.first());
    TImageChange change(*image, operationName, TImageChange::TPurpose::Replay);
    const ImageHistory::TStep step = replay(change, *image);
    change.End();
    std::printf("%s: %s\n", replay == UndoStep ? "Undone" : "Redone", qPrintable(step.Description));
    return 0;
}

} // namespace

const TCliCommand HistoryCliCommand{
    "history",
    "  morvelt-cli history FOLDER [--clear | --steps N | --bytes B]\n"
    "      Lists the steps of the image's history, newest first: number, time, user@host, what was\n"
    "      done, segments and bytes kept; steps an Undo took back are marked (undone). --clear\n"
    "      empties the history. --steps and --bytes set how many steps and bytes of kept files the\n"
    "      image's history keeps, for every operator (default 50 steps, 4 GiB).\n",
    ListHistory};

const TCliCommand UndoCliCommand{
    "undo",
    "  morvelt-cli undo FOLDER\n"
    "      Takes back the newest step of the image's history, whoever made it: every file it\n"
    "      replaced or removed comes back byte for byte, every file it made goes.\n",
    [](const QStringList &args) { return Replay("undo", QStringLiteral("Undo"), args, UndoStep); }};

const TCliCommand RedoCliCommand{
    "redo",
    "  morvelt-cli redo FOLDER\n"
    "      Applies the step the last undo took back again.\n",
    [](const QStringList &args) { return Replay("redo", QStringLiteral("Redo"), args, RedoStep); }};
