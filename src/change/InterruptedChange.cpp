/*
 * Closes whatever a killed process left open in an image's history, so that the next change starts
 * from a settled head. InterruptedChangeNotice first looks at the head and the applied step
 * without a lock; only when something is open does it take the image's lock and call TakeOver.
 * TakeOver handles either a replay entered in the head or an applied step that is still open. In
 * both cases it waits until the maker is gone, confirms the lock and replaces the head by one
 * whose serial is one higher, which it also records in image.KnownHistorySerial.
 */
#include "change/InterruptedChange.h"

#include "change/ImageLock.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"

#include <QFile>

#include <algorithm>
#include <thread>

#include <unistd.h>

using namespace ImageHistory;

namespace {

// Removes the temporary files that the writes of a killed process's step may have left.
void RemoveTemporaryFilesOf(const TSegmentImage &image, const TStep &step)
{
    // The temporary name is rebuilt from the new name, the step and the entry's index, so only
    // entries with a new name can have one. The level is checked before it indexes Levels, and the
    // result of unlink is ignored, since a write that finished has no temporary file left.
    for (const TEntry &entry : step.Entries)
        if (entry.Kind == TEntry::Segment && !entry.NewName.isEmpty() && entry.Level >= 0 && entry.Level < image.LevelCount())
            ::unlink(QFile::encodeName(FileSystem::Join(image.Levels[size_t(entry.Level)]->Folder(),
                                                        TemporaryName(entry.NewName, step.Number, entry.Index)))
                         .constData());
}

bool StepExists(const QString &imageFolder, int number)
{
    const std::vector<int> steps = StepNumbers(imageFolder);
    // The binary search relies on StepNumbers giving the numbers in ascending order.
    return number > 0 && std::binary_search(steps.begin(), steps.end(), number);
}

// Fails while the session that left the history open still lives; then waits out the confirmation
// window of a lock that was lost, so that the process that lost it has stopped writing.
void WaitForMaker(TSegmentImage &image, const QString &session, const QString &what)
{
    // With no session on record nobody can be asked, so only the wait below remains.
    if (!session.isEmpty() && TImageLock::SessionAlive(image.Editor.Connection(), session))
        throw TMorveltError(QStringLiteral("image %1: %2 is still being made by another process; try again when it is done")
                                .arg(image.ImageId)
                                .arg(what));
    std::this_thread::sleep_for(2 * TImageLock::ConfirmationWindow);
}

} // namespace

namespace InterruptedChange {

TTakeOver TakeOver(TSegmentImage &image, TImageLock &lock)
{
    const THead head = ReadHead(image.Folder);
    if (head.Replaying != THead::None) {
        const bool redo = head.Replaying == THead::Redo;
        // The description serves the messages only, so a step that is no longer there is named by
        // its number instead of failing the take-over.
        const QString description = StepExists(image.Folder, head.ReplayedStep)
                                        ? ReadStep(image.Folder, head.ReplayedStep, false).Description
                                        : QStringLiteral("step %1").arg(head.ReplayedStep);
        const QString what = QStringLiteral("%1 of %2").arg(redo ? QStringLiteral("Redo") : QStringLiteral("Undo"), description);
        WaitForMaker(image, head.ReplayingSession, what);
        THead next;
        // With step 4 applied, a cut-off Redo of step 5 makes 5 the applied step, so that Undo
        // takes back what it did; a cut-off Undo of step 4 leaves 4 applied.
        next.Applied = redo ? head.ReplayedStep : head.Applied;
        next.Serial = head.Serial + 1;
        // The wait in WaitForMaker takes time, so the lock is confirmed again right before the
        // head is written.
        lock.Confirm();
        ReplaceHead(image.Folder, head, next);
        image.KnownHistorySerial = next.Serial;
        return {next, redo ? QStringLiteral("the last change (%1) was interrupted; Undo puts the image back as it was before it").arg(what)
                           : QStringLiteral("the last change (%1) was interrupted; Undo finishes it").arg(what)};
    }
    if (!StepExists(image.Folder, head.Applied))
        return {head, {}};
    const TStep open = ReadStep(image.Folder, head.Applied, false);
    if (!open.Open)
        return {head, {}};
    WaitForMaker(image, open.Session, QStringLiteral("the change %1").arg(open.Description));
    lock.Confirm();
    const TStep step = CloseInterrupted(image.Folder, head.Applied);
    RemoveTemporaryFilesOf(image, step);
    THead next;
    next.Applied = head.Applied;
    next.Serial = head.Serial + 1;
    // The applied step stays the same here and only the serial moves on. The lock is confirmed a
    // second time because closing the step and removing its files came in between.
    lock.Confirm();
    ReplaceHead(image.Folder, head, next);
    image.KnownHistorySerial = next.Serial;
    return {next, QStringLiteral("the last change (%1) was interrupted; Undo puts the image back as it was before it").arg(step.Description)};
}

} // namespace InterruptedChange

QString InterruptedChangeNotice(TSegmentImage &image)
{
    // A change open through this same image has a step without an end too, which must not be taken
    // for an interrupted one.
    if (image.OpenChange)
        return {};
    // A quick look first, so that a command on an image with nothing open takes no lock for it.
    const ImageHistory::THead head = ImageHistory::ReadHead(image.Folder);
    const std::vector<int> steps = ImageHistory::StepNumbers(image.Folder);
    if (head.Replaying == ImageHistory::THead::None &&
        (!std::binary_search(steps.begin(), steps.end(), head.Applied) || !ImageHistory::ReadStep(image.Folder, head.Applied, false).Open))
        return {};
    try {
        TImageLock lock(image.Editor.Connection().connectionName(), image.ImageId,
                        QStringLiteral("%1, closing an interrupted change").arg(UserAtHost()));
        // TakeOver reads the head again under the lock, as another process may have closed the
        // step since the quick look.
        return InterruptedChange::TakeOver(image, lock).Notice;
    } catch (const TMorveltError &) {
        return {}; // another process holds the lock or is making the step now
    }
}
