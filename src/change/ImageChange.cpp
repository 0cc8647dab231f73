#include "change/ImageChange.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "change/ImageLock.h"
#include "change/InterruptedChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"
#include "change/UnjournaledWrites.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString FileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

[[noreturn]] void FailWrite(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), SystemError(error)));
}

// Writes bytes to a new file, made durable at once when sync is set (else the batch's sync does it)
// before it is linked or renamed anywhere; a failure names the file they are for.
void WriteTemporary(const QString &path, const QString &target, const QByteArray &bytes, bool sync)
{
    const int file = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        FailWrite(target, errno);
    const char *data = bytes.constData();
    for (qsizetype left = bytes.size(); left > 0;) {
        const ssize_t written = ::write(file, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const int error = errno;
            ::close(file);
            ::unlink(Native(path).constData());
            FailWrite(target, error);
        }
        data += written;
        left -= written;
    }
    if ((sync && ::fdatasync(file) != 0) || ::close(file) != 0) {
        const int error = errno;
        ::unlink(Native(path).constData());
        FailWrite(target, error);
    }
}

// Renames from to to unless to exists, in one step of the file system: renameat2 where the file system
// has it, else a link (which fails when to exists) and the removal of from. Returns errno, 0 on success.
int RenameWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(Native(from).constData(), Native(to).constData()) != 0)
        return errno;
    ::unlink(Native(from).constData());
    return 0;
}

[[noreturn]] void RefuseExisting(const QString &target)
{
    throw TMorveltError(QStringLiteral("could not write %1: the cell has a segment file already").arg(QDir::toNativeSeparators(target)));
}

// Puts the durable temporary file in place as target: replacing it, or, when mustBeNew, refused when an
// entry of that name appeared meanwhile. The temporary file goes on failure.
void PlaceFile(const QString &temporary, const QString &target, bool mustBeNew)
{
    const int error = mustBeNew ? RenameWithoutReplacing(temporary, target)
                                : ::rename(Native(temporary).constData(), Native(target).constData()) == 0 ? 0 : errno;
    if (error == 0)
        return;
    ::unlink(Native(temporary).constData());
    if (mustBeNew && error == EEXIST)
        RefuseExisting(target);
    FailWrite(target, error);
}

enum class TEntryKind { None, File, Other };

TEntryKind EntryKind(const QString &path)
{
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0)
        return TEntryKind::None;
    return S_ISREG(info.st_mode) ? TEntryKind::File : TEntryKind::Other;
}

std::atomic<int> TemporaryCount{0};

ImageHistory::TSelection SelectionOf(const TSegmentImage &image, int level)
{
    if (level < 0 || level >= image.LevelCount())
        return {};
    const TImageLevel &on = *image.Levels[size_t(level)];
    return {level, on.SelX1, on.SelY1, on.SelX2, on.SelY2};
}

} // namespace

// A file of a batch, written and waiting to be put in place, or a removal, entered and waiting to be
// made; a few bytes each, so that a batch of any size takes little memory: the paths follow from the
// cell, the spelling and the temporary file's number or the entry.
struct TImageChange::TPlacement {
    const TImageLevel *Level;
    int X, Y;
    // A write: its temporary file's number, and its entry in the step (-1 without step).
    int Number = 0;
    bool Capital = false;
    bool MustBeNew = false;
    int Entry = -1;
    // A removal: the step's entry of the cell's file by spelling (plain, capital); NoFile for a
    // spelling without file, and any other number for a file of a change without history.
    bool Removal = false;
    std::array<int, 2> Entries{NoFile, NoFile};
    static constexpr int NoFile = -1;
    QString Target() const
    {
        const QString plain = Level->SegmentFileName(X, Y);
        return Capital ? FileSystem::CapitalSpelling(plain) : plain;
    }
};

struct TImageChange::TState {
    std::thread::id Owner = std::this_thread::get_id();
    TPurpose Purpose = TPurpose::Edit;
    // Whether the change is a step of the history, and whether its cells enter the record of changed
    // cells: independent of each other (an operator who keeps no steps still leaves stale marks).
    bool KeepsStep = true;
    bool RecordsCells = true;
    // The exceptions under way when the change began: more of them at its end means it failed.
    int UncaughtAtStart = 0;
    // The level whose selection the step records before and after.
    int SelectionLevel = -1;
    std::unique_ptr<TImageLock> Lock;
    std::unique_ptr<ImageHistory::TStepWriter> Step;
    ImageHistory::TBounds Bounds;
    // Removes the oldest steps, which the new one pushes beyond the bounds, while the change works:
    // freeing their files is work of the file system's own that need not wait for the change's end.
    std::jthread Trimming;
    // The head as it was before the change, and as the change last read or wrote it.
    ImageHistory::THead HeadBefore;
    ImageHistory::THead Head;
    // Whether anything of the store (or the catalogue's levels) changed.
    std::atomic<bool> Changed{false};
    QString Operation;
    // What the step says it does; the operation's name until the operation says more.
    QString Description;
    ImageHistory::TSelection SelectionBefore;
    // The step is begun with the first entry, so a change that changes nothing leaves no trace.
    std::mutex StepMutex;
    bool Ended = false;
    std::mutex Mutex;
    // Cells touched since the view was last told, by level: (row, column) and how.
    std::vector<std::tuple<int, int, int, TTouch>> Pending;
    std::map<int, std::set<std::pair<int, int>>> Written, Removed;
    bool Batching = false;
    // The open batch, in the order of the calls (under Mutex).
    std::vector<TPlacement> Batch;
    // The folders with temporary files of a change without history, noted in the image's record of
    // them (under Mutex).
    std::set<QString> UnjournaledFolders;
};

TImageChange::TImageChange(TImageLevel &level, const QString &operation)
    : TImageChange(level.Image, operation, TPurpose::Edit, level.Level)
{
}

TImageChange::TImageChange(TSegmentImage &image, const QString &operation, TPurpose purpose)
    : TImageChange(image, operation, purpose, -1)
{
}

TImageChange::TImageChange(TSegmentImage &image, const QString &operation, TPurpose purpose, int selectionLevel)
    : Image(image)
{
    // One change at a time: whoever opens one passes it to the work that writes.
    if (image.OpenChange)
        throw TMorveltError(QStringLiteral("a change of image %1 is open already").arg(image.ImageId));
    auto state = std::make_unique<TState>();
    state->Purpose = purpose;
    state->KeepsStep = purpose == TPurpose::Edit && ImageHistory::OperatorKeepsSteps();
    state->RecordsCells = purpose != TPurpose::MakeImage;
    state->UncaughtAtStart = std::uncaught_exceptions();
    state->SelectionLevel = selectionLevel;
    state->Lock = std::make_unique<TImageLock>(
        image.Editor.Connection().connectionName(), image.ImageId,
        QStringLiteral("%1, %2 since %3").arg(UserAtHost(), operation,
                                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    if (state->KeepsStep)
        state->Bounds = ImageHistory::ReadBounds(image.Folder);
    // Read under the lock: the head this change replaces when it moves the history on.
    if (purpose != TPurpose::MakeImage)
        state->Head = state->HeadBefore = ImageHistory::ReadHead(image.Folder);
    state->Operation = operation;
    state->SelectionBefore = SelectionOf(image, selectionLevel);
    UnjournaledWrites::RemoveLeftovers(image.Folder);
    State = std::move(state);
    image.OpenChange = this;
}

TImageChange::~TImageChange() noexcept(false)
{
    if (State->Ended)
        return;
    const bool failed = std::uncaught_exceptions() > State->UncaughtAtStart;
    if (!failed) {
        Finish(false);
        return;
    }
    try {
        Finish(true);
    } catch (const std::exception &) {
        // The error that ended the operation is the one to report; a step left open is reported as
        // interrupted by the next command on the image.
    }
}

void TImageChange::ConfirmLock()
{
    State->Lock->Confirm();
}

void TImageChange::AdvanceHead(int applied, ImageHistory::THead::TReplaying replaying, int replayedStep)
{
    ConfirmLock();
    ImageHistory::THead next;
    next.Applied = applied;
    next.Serial = State->Head.Serial + 1;
    if (replaying != ImageHistory::THead::None) {
        next.Replaying = replaying;
        next.ReplayedStep = replayedStep;
        next.ReplayingSession = State->Lock->SessionToken();
    }
    ImageHistory::ReplaceHead(Image.Folder, State->Head, next);
    State->Head = next;
    Image.KnownHistorySerial = next.Serial;
}

ImageHistory::TStepWriter *TImageChange::Step()
{
    TState &state = *State;
    if (!state.KeepsStep)
        return nullptr;
    const std::lock_guard lock(state.StepMutex);
    if (state.Step)
        return state.Step.get();
    // What a killed process left open counts as done; the steps an Undo left go.
    state.Head = state.HeadBefore = InterruptedChange::TakeOver(Image, *state.Lock).Head;
    const ImageHistory::THead head = state.Head;
    ConfirmLock();
    ImageHistory::DropRedoable(Image.Folder, head.Applied);
    const std::vector<int> steps = ImageHistory::StepNumbers(Image.Folder);
    const int number = std::max(head.Applied, steps.empty() ? 0 : steps.back()) + 1;
    // The trim at the change's end tries again what fails here, and reports it.
    try {
        if (std::vector<int> beyond = ImageHistory::StepsBeyond(Image.Folder, state.Bounds.Steps - 1, state.Bounds.Bytes);
            !beyond.empty())
            state.Trimming = std::jthread([folder = Image.Folder, beyond = std::move(beyond)] {
                try {
                    for (int old : beyond)
                        ImageHistory::RemoveStep(folder, old);
                } catch (const std::exception &) {
                }
            });
    } catch (const TMorveltError &) {
    }
    auto step = std::make_unique<ImageHistory::TStepWriter>(Image.Folder, number, state.Operation,
                                                            state.Description.isEmpty() ? state.Operation : state.Description,
                                                            state.SelectionBefore, state.Lock->SessionToken());
    // The head names the step before its first entry: a kill from here on leaves a step Undo finds.
    AdvanceHead(number);
    state.Step = std::move(step);
    return state.Step.get();
}

int TImageChange::TemporaryNumber(const ImageHistory::TStepWriter *step, const QString &target, int entry)
{
    // Named for its step and entry, so that Undo and the next change find what a kill left behind; a
    // change without history has no step 0, and its lock keeps its numbers its own. Its folders are
    // noted for the next change instead.
    if (step)
        return entry;
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('/')));
    const std::lock_guard lock(State->Mutex);
    if (State->UnjournaledFolders.insert(folder).second)
        UnjournaledWrites::Note(Image.Folder, folder);
    return ++TemporaryCount;
}

QString TImageChange::TemporaryPath(const QString &target, int number) const
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return FileSystem::Join(target.left(slash), ImageHistory::TemporaryName(target.mid(slash + 1), StepNumber(), number));
}

void TImageChange::WriteThroughTemporary(const TImageLevel &level, int x, int y, const QString &target, int number,
                                         const QByteArray &bytes, bool mustBeNew, int entry)
{
    const QString temporary = TemporaryPath(target, number);
    try {
        WriteTemporary(temporary, target, bytes, !State->Batching);
        if (State->Batching) {
            TPlacement write{&level, x, y};
            write.Number = number;
            write.Capital = target != level.SegmentFileName(x, y);
            write.MustBeNew = mustBeNew;
            write.Entry = entry;
            const std::lock_guard lock(State->Mutex);
            State->Batch.push_back(write);
            return;
        }
        try {
            SyncJournal();
            ConfirmLock();
        } catch (...) {
            ::unlink(Native(temporary).constData());
            throw;
        }
        PlaceFile(temporary, target, mustBeNew);
    } catch (...) {
        VoidEntry(entry);
        throw;
    }
    Touch(level, x, y, TTouch::Written);
}

void TImageChange::SyncJournal()
{
    if (ImageHistory::TStepWriter *step = Step())
        step->SyncManifest();
}

void TImageChange::VoidEntry(int entry)
{
    const std::lock_guard lock(State->StepMutex);
    if (entry >= 0 && State->Step)
        State->Step->VoidEntry(entry);
}

void TImageChange::BeginBatch()
{
    State->Batching = true;
}

void TImageChange::CommitBatch(const std::function<void()> &onPlaced)
{
    std::vector<TPlacement> batch;
    {
        const std::lock_guard lock(State->Mutex);
        batch.swap(State->Batch);
    }
    State->Batching = false;
    if (batch.empty())
        return;
    size_t placed = 0;
    try {
        // One sync of every file system that holds a temporary file of the batch or its entries in the
        // step, before any file is in place or taken out.
        std::set<QString> folders;
        for (const TPlacement &placement : batch)
            if (!placement.Removal)
                folders.insert(placement.Level->Folder());
        ImageHistory::TStepWriter *step = Step();
        if (step)
            folders.insert(step->Folder());
        const auto sync = [paths = std::vector<QString>(folders.begin(), folders.end())] {
            FileSystem::SyncFileSystemsOf(paths);
        };
        if (step)
            step->SyncedThrough(sync);
        else
            sync();
        for (; placed < batch.size(); ++placed) {
            const TPlacement &placement = batch[placed];
            ConfirmLock();
            if (placement.Removal) {
                RemoveEntered(placement);
            } else {
                const QString target = placement.Target();
                PlaceFile(TemporaryPath(target, placement.Number), target, placement.MustBeNew);
                Touch(*placement.Level, placement.X, placement.Y, TTouch::Written);
            }
            if (onPlaced)
                onPlaced();
        }
    } catch (...) {
        DiscardPlacements(batch, placed);
        throw;
    }
}

void TImageChange::DiscardPlacements(const std::vector<TPlacement> &batch, size_t from)
{
    // What was not done is voided in the step: a write whose file is not in place, a removal whose file
    // is still in the store.
    for (size_t i = from; i < batch.size(); ++i) {
        const TPlacement &placement = batch[i];
        if (!placement.Removal) {
            ::unlink(Native(TemporaryPath(placement.Target(), placement.Number)).constData());
            VoidEntry(placement.Entry);
            continue;
        }
        const QString plain = placement.Level->SegmentFileName(placement.X, placement.Y);
        const std::array<QString, 2> paths{plain, FileSystem::CapitalSpelling(plain)};
        for (size_t spelling = 0; spelling < paths.size(); ++spelling)
            if (placement.Entries[spelling] != TPlacement::NoFile && EntryKind(paths[spelling]) != TEntryKind::None)
                VoidEntry(placement.Entries[spelling]);
    }
}

void TImageChange::DiscardBatch()
{
    std::vector<TPlacement> batch;
    {
        const std::lock_guard lock(State->Mutex);
        batch.swap(State->Batch);
        State->Batching = false;
    }
    DiscardPlacements(batch, 0);
}

void TImageChange::WriteSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes, bool capital)
{
    const QString plain = level.SegmentFileName(x, y);
    const QString existing = FileSystem::ExistingSpelling(plain);
    ReplaceSegmentFile(level, x, y, existing,
                       !existing.isEmpty() ? existing : capital ? FileSystem::CapitalSpelling(plain) : plain, bytes);
}

void TImageChange::WriteListedSegment(const TImageLevel &level, int x, int y, const QString &existing, const QByteArray &bytes)
{
    ReplaceSegmentFile(level, x, y, existing,
                       !existing.isEmpty() ? existing : FileSystem::CapitalSpelling(level.SegmentFileName(x, y)), bytes);
}

void TImageChange::ReplaceSegmentFile(const TImageLevel &level, int x, int y, const QString &existing,
                                      const QString &target, const QByteArray &bytes)
{
    ConfirmLock();
    ImageHistory::TStepWriter *step = Step();
    const int entry =
        step ? step->EnterWrite(level.Level, level.Folder(), FileNameOf(existing), FileNameOf(target), bytes) : -1;
    WriteThroughTemporary(level, x, y, target, TemporaryNumber(step, target, entry), bytes, false, entry);
}

void TImageChange::CreateSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes)
{
    ConfirmLock();
    const QString folder = level.Folder();
    const QString target = level.SegmentFileName(x, y);
    // The other spelling names the same cell; putting the file in place refuses this one by itself.
    if (FileSystem::SegmentFileExists(target))
        RefuseExisting(target);
    ImageHistory::TStepWriter *step = Step();
    const int entry = step ? step->EnterWrite(level.Level, folder, {}, FileNameOf(target), bytes) : -1;
    WriteThroughTemporary(level, x, y, target, TemporaryNumber(step, target, entry), bytes, true, entry);
}

void TImageChange::RemoveSegment(const TImageLevel &level, int x, int y)
{
    ConfirmLock();
    const QString plain = level.SegmentFileName(x, y);
    const std::array<QString, 2> paths{plain, FileSystem::CapitalSpelling(plain)};
    std::array<TEntryKind, 2> kinds{};
    for (size_t spelling = 0; spelling < paths.size(); ++spelling) {
        kinds[spelling] = EntryKind(paths[spelling]);
        if (kinds[spelling] == TEntryKind::Other)
            throw TMorveltError(QStringLiteral("could not delete %1: %2")
                                    .arg(QDir::toNativeSeparators(paths[spelling]), SystemError(EISDIR)));
    }
    // Each removal is entered first and made durable, and only then is the file renamed into the step:
    // the old file is never anywhere but in the store or in the step, and the step names it.
    TPlacement removal{&level, x, y};
    removal.Removal = true;
    ImageHistory::TStepWriter *step = nullptr;
    for (size_t spelling = 0; spelling < paths.size(); ++spelling) {
        if (kinds[spelling] == TEntryKind::None)
            continue;
        step = Step();
        removal.Entries[spelling] = step ? step->EnterRemoval(level.Level, level.Folder(), FileNameOf(paths[spelling])) : 0;
    }
    if (removal.Entries == std::array{TPlacement::NoFile, TPlacement::NoFile})
        return;
    if (State->Batching) {
        const std::lock_guard lock(State->Mutex);
        State->Batch.push_back(removal);
        return;
    }
    try {
        SyncJournal();
        RemoveEntered(removal);
    } catch (...) {
        DiscardPlacements({removal}, 0);
        throw;
    }
}

void TImageChange::RemoveEntered(const TPlacement &removal)
{
    const QString plain = removal.Level->SegmentFileName(removal.X, removal.Y);
    const std::array<QString, 2> paths{plain, FileSystem::CapitalSpelling(plain)};
    ImageHistory::TStepWriter *step = Step();
    for (size_t spelling = 0; spelling < paths.size(); ++spelling) {
        const int entry = removal.Entries[spelling];
        if (entry == TPlacement::NoFile)
            continue;
        const QByteArray path = Native(paths[spelling]);
        ConfirmLock();
        if ((step ? ::rename(path.constData(), Native(step->OldFile(entry)).constData()) : ::unlink(path.constData())) != 0)
            throw TMorveltError(QStringLiteral("could not delete %1: %2")
                                    .arg(QDir::toNativeSeparators(paths[spelling]), SystemError(errno)));
    }
    Touch(*removal.Level, removal.X, removal.Y, TTouch::Removed);
}

void TImageChange::EnterNewLevel(int level)
{
    ConfirmLock();
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelAdded(level, 0);
        step->SyncManifest();
    }
}

void TImageChange::CreateLevelFolder(int level, int levelId, const QString &folder)
{
    ConfirmLock();
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelAdded(level, levelId);
        step->SyncManifest();
    }
    ConfirmLock();
    if (!FileSystem::CreateFolder(folder))
        throw TMorveltError(QStringLiteral("could not create a folder for a new level"));
    State->Changed = true;
}

void TImageChange::RemoveLevelFolder(int level, int levelId, const QString &folder)
{
    ConfirmLock();
    if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        throw TMorveltError(QStringLiteral("level is not empty"));
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelRemoved(level, levelId);
        step->SyncManifest();
    }
    ConfirmLock();
    if (!FileSystem::RemoveEmptyFolder(folder))
        throw TMorveltError(QStringLiteral("level is not empty"));
    State->Changed = true;
}

void TImageChange::PutBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    ConfirmLock();
    const QString temporary = FileSystem::Join(level.Folder(), QStringLiteral(".morvelt-replay.tmp"));
    ::unlink(Native(temporary).constData());
    ImageHistory::KeepFile(keptFile, temporary);
    const QString target = FileSystem::Join(level.Folder(), name);
    const int renamed = ::rename(Native(temporary).constData(), Native(target).constData());
    const int error = errno;
    // A rename onto another link of the same file (a kill came before the store changed) does nothing
    // and leaves the temporary name.
    ::unlink(Native(temporary).constData());
    if (renamed != 0)
        FailWrite(target, error);
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, TTouch::Replayed);
}

void TImageChange::TakeBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    ConfirmLock();
    const QString path = FileSystem::Join(level.Folder(), name);
    // Kept already (by an earlier Undo of the step, and put in place again by Redo): only the name goes.
    const bool kept = EntryKind(keptFile) == TEntryKind::File;
    if ((kept ? ::unlink(Native(path).constData()) : ::rename(Native(path).constData(), Native(keptFile).constData())) != 0 &&
        errno != ENOENT)
        throw TMorveltError(QStringLiteral("could not delete %1: %2").arg(QDir::toNativeSeparators(path), SystemError(errno)));
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, TTouch::Replayed);
}

void TImageChange::RemoveSegmentFile(const TImageLevel &level, const QString &name)
{
    ConfirmLock();
    const QString path = FileSystem::Join(level.Folder(), name);
    if (::unlink(Native(path).constData()) != 0 && errno != ENOENT)
        throw TMorveltError(QStringLiteral("could not delete %1: %2").arg(QDir::toNativeSeparators(path), SystemError(errno)));
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, TTouch::Replayed);
}

void TImageChange::SetDescription(const QString &description)
{
    const std::lock_guard lock(State->StepMutex);
    State->Description = description;
    if (State->Step)
        State->Step->SetDescription(description);
}

int TImageChange::StepNumber() const
{
    const std::lock_guard lock(State->StepMutex);
    return State->Step ? State->Step->Number() : 0;
}

void TImageChange::Touch(const TImageLevel &level, int x, int y, TTouch touch)
{
    State->Changed = true;
    {
        const std::lock_guard lock(State->Mutex);
        State->Pending.emplace_back(level.Level, y, x, touch);
        (touch == TTouch::Removed ? State->Removed : State->Written)[level.Level].insert({y, x});
    }
    if (std::this_thread::get_id() == State->Owner)
        DropViewOfTouchedCells();
}

void TImageChange::DropViewOfTouchedCells()
{
    std::vector<std::tuple<int, int, int, TTouch>> pending;
    {
        const std::lock_guard lock(State->Mutex);
        pending.swap(State->Pending);
    }
    for (const auto &[levelNumber, y, x, touch] : pending) {
        if (levelNumber >= Image.LevelCount())
            continue;
        TImageLevel &level = *Image.Levels[size_t(levelNumber)];
        Image.Pictures.Drop({levelNumber, qint64(y) * level.Division + x});
        // The grid's objects are the operation's to keep or give (a failed move keeps them); a cell
        // that Undo or Redo changed is read from its file again when next used.
        if (touch == TTouch::Replayed)
            level.SetSegment(x, y, nullptr);
    }
}

TChangedCells TImageChange::End()
{
    if (State->Ended)
        return {};
    return Finish(false);
}

TChangedCells TImageChange::Finish(bool failed)
{
    TState &state = *State;
    state.Ended = true;
    Image.OpenChange = nullptr;
    DiscardBatch();
    if (!state.UnjournaledFolders.empty())
        UnjournaledWrites::Forget(Image.Folder);
    DropViewOfTouchedCells();
    TChangedCells cells;
    for (const auto &[from, to] : {std::pair{&state.Written, &cells.Written}, std::pair{&state.Removed, &cells.Removed}})
        for (const auto &[level, set] : *from) {
            std::vector<QPoint> &list = (*to)[level];
            for (const auto &[y, x] : set)
                list.emplace_back(x, y);
        }
    if (state.Step) {
        const int number = state.Step->Number();
        if (failed && !state.Changed) {
            // Nothing took effect: no step claims what the change did not do.
            state.Step.reset();
            ConfirmLock();
            ImageHistory::RemoveStep(Image.Folder, number);
            AdvanceHead(state.HeadBefore.Applied);
        } else {
            state.Step->SetSelectionAfter(SelectionOf(Image, state.SelectionLevel));
            ConfirmLock();
            state.Step->Close(failed);
            state.Step.reset();
            AdvanceHead(number);
        }
    } else if (state.Head.Replaying != ImageHistory::THead::None) {
        // An Undo or Redo that failed: when it changed nothing the head is as it was; else its step
        // counts as it would after a kill (a Redo as done, for Undo to take back; an Undo as still to
        // finish).
        const bool redone = state.Changed && state.Head.Replaying == ImageHistory::THead::Redo;
        AdvanceHead(redone ? state.Head.ReplayedStep : state.HeadBefore.Applied);
    } else if (state.Changed && state.Purpose == TPurpose::Edit) {
        // A change without step still moves the serial on, so that viewers notice it.
        AdvanceHead(state.Head.Applied);
    }
    // The cells enter the record of changed cells while the lock is still held; an image being made
    // has no levels above its cells that could be stale.
    if (state.RecordsCells)
        Image.RecordCellsOf(cells);
    if (state.Trimming.joinable())
        state.Trimming.join();
    if (state.KeepsStep) {
        try {
            ImageHistory::Trim(Image.Folder, state.Bounds.Steps, state.Bounds.Bytes);
        } catch (const TMorveltError &error) {
            Image.Editor.Warn(QStringLiteral("the history of image %1 keeps more than its bounds: %2").arg(Image.ImageId).arg(error.message()));
        }
    }
    state.Lock.reset();
    return cells;
}

void TImageChange::BeginReplay(ImageHistory::THead::TReplaying replaying, int step)
{
    AdvanceHead(State->Head.Applied, replaying, step);
}

void TImageChange::EndReplay(int applied)
{
    AdvanceHead(applied);
}

void TImageChange::TakeOverInterrupted()
{
    State->Head = State->HeadBefore = InterruptedChange::TakeOver(Image, *State->Lock).Head;
}

void TImageChange::ClearHistory()
{
    ConfirmLock();
    ImageHistory::RemoveAllSteps(Image.Folder);
    AdvanceHead(0);
}

void TImageChange::RecordsChangedCellsItself()
{
    State->RecordsCells = false;
}

QString InterruptedChangeNotice(TSegmentImage &image)
{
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
        return InterruptedChange::TakeOver(image, lock).Notice;
    } catch (const TMorveltError &) {
        return {}; // another process holds the lock or is making the step now
    }
}
