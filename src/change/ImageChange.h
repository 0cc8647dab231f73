#pragma once

#include "change/ChangeNotice.h"
#include "change/ImageHistory.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TImageLevel;
class TImageLock;
class TSegmentImage;


// The one way to change an image's store. While it is open it holds the image's lock on the catalogue
// server and writes one step of the image's history; every segment file and level folder is written,
// created or removed through it, and nothing else touches them. When it ends it tells the image once
// what it did (TSegmentImage::ChangeEnded: the record of changed cells, the view's pictures and grid
// objects), and hands out the changed cells. One change is open on an image at a time: the window or the command line opens it for a
// command and passes it to the operation, which passes it on to every piece of work that writes.
//
// Nothing of the store is put in place, and the history's head is not written, unless the server
// confirmed the lock within the lock's confirmation window: a change whose lock was lost stops before
// its next write. A change that ends on an error (its object goes while an exception leaves the scope)
// leaves a step of what it did, marked as failed, or no step when it did nothing.
//
// The segment calls may come from several threads at once; the change ends on the thread that opened it.
class TImageChange {
public:
    enum class TPurpose {
        Edit,      // a command that changes segments or levels: a step of the history (unless this
                   // operator keeps none) and an entry in the record of changed cells
        Replay,    // Undo and Redo themselves, and clearing the history: no step of their own (they
                   // move the history's head), but their cells enter the record
        MakeImage, // the image is being made: no step, and no level above its cells could be stale
    };

    // Takes the image's lock (fails at once with the lock message while another editor holds it, and
    // when a change of the image is open already) for a command: operation names it ("Empty"); the
    // operation says what it does with SetDescription ("Empty 12 segments on level 5 (3,4)-(6,6)").
    TImageChange(TSegmentImage &image, const QString &operation, TPurpose purpose = TPurpose::Edit);
    // A change of an operation on level: the step also records the level's selection before and after,
    // which Undo and Redo give back.
    TImageChange(TImageLevel &level, const QString &operation);
    // Ends the change if End was not called: the step keeps what was done, and is marked as failed when
    // the change goes because of an exception.
    ~TImageChange() noexcept(false);
    TImageChange(const TImageChange &) = delete;
    TImageChange &operator=(const TImageChange &) = delete;

    // Replaces (or makes) the cell's segment file with bytes: under the spelling that exists, else the
    // capital one when capital is set, else x<col>y<row>.jpg.
    void WriteSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes, bool capital = false);
    // The same without a look at the folder, for a caller whose listing of it (under the lock) found the
    // cell's file: existing is that file's path, or empty when the cell has none; then the capital
    // spelling is made.
    void WriteListedSegment(const TImageLevel &level, int x, int y, const QString &existing, const QByteArray &bytes);
    // Makes the cell's segment file, which must not exist: fails, changing nothing, when a file of the
    // cell appeared meanwhile (the check and the creation are one step of the file system).
    void CreateSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes);
    // A batch: from BeginBatch on, WriteSegment and CreateSegment only write temporary files beside
    // their targets (several threads at once), and RemoveSegment only enters its removal in the step;
    // CommitBatch makes all of them and their entries durable with one sync of each file system they
    // are on, and only then puts each file in place or takes it out, so that after a crash or a kill
    // every segment is its old or its new picture, whole, and the step names it. The cells count as
    // written or removed, and the view learns of them, when that is done; a file written in the batch
    // is not there to read before. A temporary file a kill left is removed by the next change of the
    // image; one of a batch that ends without CommitBatch goes at the end of the change, and so do its
    // removals, which never take effect. The removals are taken out in the order of the calls (by one
    // thread, the order of its calls), each after everything called before it; the writes between two
    // removals are put in place on several threads at once, so a batch must not write one file twice.
    // onPlaced, when given, is called on the calling thread after each cell.
    // Outside a batch each write and removal makes its entry durable by itself before the store
    // changes.
    void BeginBatch();
    void CommitBatch(const std::function<void()> &onPlaced = {});
    // Removes the cell's segment file under every spelling (and an entry named like one); false, with
    // nothing to do, when there is none.
    bool RemoveSegment(const TImageLevel &level, int x, int y);

    // New: enters level before its catalogue row is made, then, with the row's id, makes its folder.
    void EnterNewLevel(int level);
    void CreateLevelFolder(int level, int levelId, const QString &folder);
    // Del: removes the level's empty folder; fails with "level is not empty" otherwise.
    void RemoveLevelFolder(int level, int levelId, const QString &folder);

    // A file of a Move: the file Name of cell From goes to cell To of the same level, under the same
    // spelling. Size and Identity are what the caller looked up of it, for the step.
    struct TSegmentMove {
        const TImageLevel *Level;
        QPoint From, To;
        QString Name;
        qint64 Size = 0;
        ImageHistory::TFileIdentity Identity;
        QString TargetName() const;
    };
    // Moves the files by renaming each within its level folder to a name that must be free, in the order
    // given: every rename is entered in the step first, the step made durable with one sync of its
    // manifest, and only then are the files renamed, so that at every instant each file is whole under
    // one of its two names and the step names both. All or nothing: a failure ("could not write
    // <target>: the cell has a segment file already" when a file took the target's name meanwhile, else
    // the system's reason) renames back what was renamed, last first, voids those entries in the step,
    // and passes the error on.
    void MoveSegmentFiles(const std::vector<TSegmentMove> &moves);

    // Undo and Redo, each one call of the file system where nothing is in the way: puts a file the
    // history kept back as name of the level's folder, as a link (the step keeps it) or, for Redo, by
    // renaming it out of the step (an Undo takes it back); both return false, doing nothing, when the
    // history does not have keptFile. TakeBackSegmentFile takes name out of the folder into the history
    // as keptFile (where keptFile is there already, name only goes); RemoveSegmentFile removes name.
    bool PutBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile);
    bool RestoreSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile);
    void TakeBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile);
    void RemoveSegmentFile(const TImageLevel &level, const QString &name);
    // Undo and Redo of a Move's rename: renames from to the free name to within the level's folder.
    // Nothing to do when from is gone (the file is at to already, or was never moved away from it); when
    // to is a second link of the same file (a kill cut the link fallback short), from goes. When to holds
    // another file, it stays where it is if toMayBeTaken (Undo of a rename that was never made), else
    // the replay fails.
    void ReplayRename(const TImageLevel &level, const QString &from, const QString &to, bool toMayBeTaken);
    // Undo and Redo: enters in the head that step is being undone or redone, before the replay touches
    // the store; EndReplay then makes applied the newest step in effect.
    void BeginReplay(ImageHistory::THead::TReplaying replaying, int step);
    void EndReplay(int applied);
    // Removes every step of the history.
    void ClearHistory();
    // Closes what a killed process left open in the history (see InterruptedChange::TakeOver).
    void TakeOverInterrupted();

    void SetDescription(const QString &description);
    // The rebuilds of the upper levels bring the image's record of changed cells up to date themselves;
    // every other change hands its cells to the record when it ends.
    void RecordsChangedCellsItself();
    // The step this change writes; 0 when it writes none.
    int StepNumber() const;
    // Fails with the lock-lost message unless the lock was confirmed within its window (asking the
    // server when needed): every write of the store comes after one.
    void ConfirmLock();
    // Ends the change: closes its step, trims the history to its bounds, frees the lock, and hands out
    // the cells written and removed.
    TChangedCells End();

private:
    TImageChange(TSegmentImage &image, const QString &operation, TPurpose purpose, int selectionLevel);
    // Closes the step (as failed when failed), moves the head on, records the changed cells, trims the
    // history and frees the lock.
    TChangedCells Finish(bool failed);
    // Writes the history's head in place of the head this change last read or wrote: applied as the
    // newest step in effect, and the Undo or Redo under way, if any.
    void AdvanceHead(int applied, ImageHistory::THead::TReplaying replaying = ImageHistory::THead::None, int replayedStep = 0);
    struct TPlacement;
    struct TState;
    // Notes that the cell's file is in place (present) or gone now.
    void Touch(const TImageLevel &level, int x, int y, bool present);
    void Touch(const TImageLevel &level, const QString &name, bool present);
    // The number of the temporary file of a write to target, entry of step (null without history).
    int TemporaryNumber(const ImageHistory::TStepWriter *step, const QString &target, int entry);
    QString TemporaryPath(const QString &target, int number) const;
    // Writes bytes to temporary file number of target and puts it in place, at once or, in a batch, when
    // the batch is committed; mustBeNew refuses a target that appeared meanwhile. entry is the step's
    // entry of the write (-1 without step), voided when the write fails before the store changed.
    void WriteThroughTemporary(const TImageLevel &level, int x, int y, const QString &target, int number,
                               const QByteArray &bytes, bool mustBeNew, int entry);
    void VoidEntry(int entry);
    // Writes bytes over existing (empty for none) as target.
    void ReplaceSegmentFile(const TImageLevel &level, int x, int y, const QString &existing, const QString &target,
                            const QByteArray &bytes);
    // Takes out the files of a removal whose entries were made (and made durable).
    void RemoveEntered(const TPlacement &removal);
    // Puts the writes batch[from] to batch[to - 1] in place on several threads, setting placed of each
    // put in place; after a failure the rest are left, and the failure of the first in order passes on.
    void PlaceWrites(const std::vector<TPlacement> &batch, size_t from, size_t to, std::vector<char> &placed);
    // Undoes what the batch had not done from index from on: its writes' temporary files go, and the
    // entries of the writes and removals that did not take effect are voided in the step.
    void DiscardPlacements(const std::vector<TPlacement> &batch, size_t from);
    void DiscardBatch();
    // Makes the step's manifest durable before the store changes outside a batch.
    void SyncJournal();
    // The step, begun with the first entry; null for a change without history.
    ImageHistory::TStepWriter *Step();

    TSegmentImage &Image;
    std::unique_ptr<TState> State;
};
