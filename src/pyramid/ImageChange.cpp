#include "pyramid/ImageChange.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/ImageLock.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"
#include "pyramid/UnjournaledWrites.h"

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

// Removes the temporary files that the writes of a killed process's step may have left.
void RemoveTemporaryFilesOf(const TSegmentImage &image, const ImageHistory::TStep &step)
{
    for (const ImageHistory::TEntry &entry : step.Entries)
        if (entry.Kind == ImageHistory::TEntry::Segment && !entry.NewName.isEmpty() && entry.Level < image.LevelCount())
            ::unlink(Native(FileSystem::Join(image.Levels[size_t(entry.Level)]->Folder(),
                                             ImageHistory::TemporaryName(entry.NewName, step.Number, entry.Index)))
                         .constData());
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
    // A write: its temporary file's number.
    int Number = 0;
    bool Capital = false;
    bool MustBeNew = false;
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
    TJournal Journal = TJournal::Kept;
    // The level whose selection the step records before and after.
    int SelectionLevel = -1;
    std::unique_ptr<TImageLock> Lock;
    std::unique_ptr<ImageHistory::TStepWriter> Step;
    ImageHistory::TBounds Bounds;
    // Removes the oldest steps, which the new one pushes beyond the bounds, while the change works:
    // freeing their files is work of the file system's own that need not wait for the change's end.
    std::jthread Trimming;
    ImageHistory::THead HeadBefore;
    QString Operation;
    QString Description;
    QString LatestDescription;
    ImageHistory::TSelection SelectionBefore;
    // The step is begun with the first entry, so a change that changes nothing leaves no trace.
    std::mutex StepMutex;
    bool Ended = false;
    bool RecordsItself = false;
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

TImageChange::TImageChange(TImageLevel &level, const QString &operation, const QString &description)
    : TImageChange(level.Image, operation, description, TJournal::Kept, level.Level)
{
}

TImageChange::TImageChange(TSegmentImage &image, const QString &operation, const QString &description, TJournal journal)
    : TImageChange(image, operation, description, journal, -1)
{
}

TImageChange::TImageChange(TSegmentImage &image, const QString &operation, const QString &description, TJournal journal,
                           int selectionLevel)
    : Image(image)
{
    if (image.OpenChange) {
        Outer = image.OpenChange;
        return;
    }
    auto state = std::make_unique<TState>();
    state->Journal = journal;
    state->SelectionLevel = selectionLevel;
    if (journal == TJournal::Kept) {
        state->Bounds = ImageHistory::ReadBounds();
        if (state->Bounds.Steps == 0)
            state->Journal = TJournal::None;
    }
    state->Lock = std::make_unique<TImageLock>(
        image.Editor.Connection().connectionName(), image.ImageId,
        QStringLiteral("%1, %2 since %3").arg(UserAtHost(), operation,
                                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    state->Operation = operation;
    state->Description = description;
    state->SelectionBefore = SelectionOf(image, selectionLevel);
    UnjournaledWrites::RemoveLeftovers(image.Folder);
    State = std::move(state);
    image.OpenChange = this;
}

TImageChange::~TImageChange()
{
    if (!State || State->Ended)
        return;
    try {
        End();
    } catch (const std::exception &) {
        // The error that ended the operation is the one to report; the step stays open, and the next
        // command on the image reports it as interrupted.
    }
}

void TImageChange::CheckHeld() const
{
    State->Lock->CheckHeld();
}

ImageHistory::TStepWriter *TImageChange::Step()
{
    TState &state = *State;
    if (state.Journal != TJournal::Kept)
        return nullptr;
    const std::lock_guard lock(state.StepMutex);
    if (state.Step)
        return state.Step.get();
    // A step that a killed process left open counts as done; the steps an Undo left go.
    ImageHistory::THead head = ImageHistory::ReadHead(Image.Folder);
    const std::vector<int> steps = ImageHistory::StepNumbers(Image.Folder);
    if (head.Applied > 0 && std::binary_search(steps.begin(), steps.end(), head.Applied) &&
        ImageHistory::ReadStep(Image.Folder, head.Applied, false).Open)
        RemoveTemporaryFilesOf(Image, ImageHistory::CloseInterrupted(Image.Folder, head.Applied));
    ImageHistory::DropRedoable(Image.Folder);
    state.HeadBefore = head;
    const int number = std::max(head.Applied, steps.empty() ? 0 : steps.back()) + 1;
    if (std::vector<int> beyond = ImageHistory::StepsBeyond(Image.Folder, state.Bounds.Steps - 1, state.Bounds.Bytes);
        !beyond.empty())
        state.Trimming = std::jthread([folder = Image.Folder, beyond = std::move(beyond)] {
            try {
                for (int old : beyond)
                    ImageHistory::RemoveStep(folder, old);
            } catch (const std::exception &) {
                // The trim at the change's end tries again and reports it.
            }
        });
    auto step = std::make_unique<ImageHistory::TStepWriter>(Image.Folder, number, state.Operation, state.Description,
                                                            state.SelectionBefore);
    if (state.Description != state.LatestDescription && !state.LatestDescription.isEmpty())
        step->SetDescription(state.LatestDescription);
    // The head names the step before its first entry: a kill from here on leaves a step Undo finds.
    ImageHistory::WriteHead(Image.Folder, {number, head.Serial + 1});
    Image.KnownHistorySerial = head.Serial + 1;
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
                                         const QByteArray &bytes, bool mustBeNew)
{
    const QString temporary = TemporaryPath(target, number);
    WriteTemporary(temporary, target, bytes, !State->Batching);
    if (State->Batching) {
        const std::lock_guard lock(State->Mutex);
        State->Batch.push_back({&level, x, y, number, target != level.SegmentFileName(x, y), mustBeNew});
        return;
    }
    SyncJournal();
    PlaceFile(temporary, target, mustBeNew);
    Touch(level, x, y, TTouch::Written);
}

void TImageChange::SyncJournal()
{
    if (ImageHistory::TStepWriter *step = Step())
        step->SyncManifest();
}

void TImageChange::BeginBatch()
{
    if (Outer)
        return Outer->BeginBatch();
    State->Batching = true;
}

void TImageChange::CommitBatch(const std::function<void()> &onPlaced)
{
    if (Outer)
        return Outer->CommitBatch(onPlaced);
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

void TImageChange::DiscardPlacements(const std::vector<TPlacement> &batch, size_t from) const
{
    // A removal not made leaves its entry without old file in the step: it never took effect.
    for (size_t i = from; i < batch.size(); ++i)
        if (!batch[i].Removal)
            ::unlink(Native(TemporaryPath(batch[i].Target(), batch[i].Number)).constData());
}

void TImageChange::DiscardBatch()
{
    const std::lock_guard lock(State->Mutex);
    DiscardPlacements(State->Batch, 0);
    State->Batch.clear();
    State->Batching = false;
}

void TImageChange::WriteSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes, bool capital)
{
    if (Outer)
        return Outer->WriteSegment(level, x, y, bytes, capital);
    const QString plain = level.SegmentFileName(x, y);
    const QString existing = FileSystem::ExistingSpelling(plain);
    ReplaceSegmentFile(level, x, y, existing,
                       !existing.isEmpty() ? existing : capital ? FileSystem::CapitalSpelling(plain) : plain, bytes);
}

void TImageChange::WriteListedSegment(const TImageLevel &level, int x, int y, const QString &existing, const QByteArray &bytes)
{
    if (Outer)
        return Outer->WriteListedSegment(level, x, y, existing, bytes);
    ReplaceSegmentFile(level, x, y, existing,
                       !existing.isEmpty() ? existing : FileSystem::CapitalSpelling(level.SegmentFileName(x, y)), bytes);
}

void TImageChange::ReplaceSegmentFile(const TImageLevel &level, int x, int y, const QString &existing,
                                      const QString &target, const QByteArray &bytes)
{
    CheckHeld();
    ImageHistory::TStepWriter *step = Step();
    const int entry =
        step ? step->EnterWrite(level.Level, level.Folder(), FileNameOf(existing), FileNameOf(target), bytes.size()) : -1;
    WriteThroughTemporary(level, x, y, target, TemporaryNumber(step, target, entry), bytes, false);
}

void TImageChange::CreateSegment(const TImageLevel &level, int x, int y, const QByteArray &bytes)
{
    if (Outer)
        return Outer->CreateSegment(level, x, y, bytes);
    CheckHeld();
    const QString folder = level.Folder();
    const QString target = level.SegmentFileName(x, y);
    // The other spelling names the same cell; putting the file in place refuses this one by itself.
    if (FileSystem::SegmentFileExists(target))
        RefuseExisting(target);
    ImageHistory::TStepWriter *step = Step();
    const int entry = step ? step->EnterWrite(level.Level, folder, {}, FileNameOf(target), bytes.size()) : -1;
    WriteThroughTemporary(level, x, y, target, TemporaryNumber(step, target, entry), bytes, true);
}

void TImageChange::RemoveSegment(const TImageLevel &level, int x, int y)
{
    if (Outer)
        return Outer->RemoveSegment(level, x, y);
    CheckHeld();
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
        struct stat info {};
        ::stat(Native(paths[spelling]).constData(), &info);
        removal.Entries[spelling] =
            step ? step->EnterRemoval(level.Level, FileNameOf(paths[spelling]), qint64(info.st_size)) : 0;
    }
    if (removal.Entries == std::array{TPlacement::NoFile, TPlacement::NoFile})
        return;
    if (State->Batching) {
        const std::lock_guard lock(State->Mutex);
        State->Batch.push_back(removal);
        return;
    }
    SyncJournal();
    RemoveEntered(removal);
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
        if ((step ? ::rename(path.constData(), Native(step->OldFile(entry)).constData()) : ::unlink(path.constData())) != 0)
            throw TMorveltError(QStringLiteral("could not delete %1: %2")
                                    .arg(QDir::toNativeSeparators(paths[spelling]), SystemError(errno)));
    }
    Touch(*removal.Level, removal.X, removal.Y, TTouch::Removed);
}

void TImageChange::EnterNewLevel(int level)
{
    if (Outer)
        return Outer->EnterNewLevel(level);
    CheckHeld();
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelAdded(level, 0);
        step->SyncManifest();
    }
}

void TImageChange::CreateLevelFolder(int level, int levelId, const QString &folder)
{
    if (Outer)
        return Outer->CreateLevelFolder(level, levelId, folder);
    CheckHeld();
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelAdded(level, levelId);
        step->SyncManifest();
    }
    if (!FileSystem::CreateFolder(folder))
        throw TMorveltError(QStringLiteral("could not create a folder for a new level"));
}

void TImageChange::RemoveLevelFolder(int level, int levelId, const QString &folder)
{
    if (Outer)
        return Outer->RemoveLevelFolder(level, levelId, folder);
    CheckHeld();
    if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        throw TMorveltError(QStringLiteral("level is not empty"));
    if (ImageHistory::TStepWriter *step = Step()) {
        step->EnterLevelRemoved(level, levelId);
        step->SyncManifest();
    }
    if (!FileSystem::RemoveEmptyFolder(folder))
        throw TMorveltError(QStringLiteral("level is not empty"));
}

void TImageChange::PutBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    CheckHeld();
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
    CheckHeld();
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
    CheckHeld();
    const QString path = FileSystem::Join(level.Folder(), name);
    if (::unlink(Native(path).constData()) != 0 && errno != ENOENT)
        throw TMorveltError(QStringLiteral("could not delete %1: %2").arg(QDir::toNativeSeparators(path), SystemError(errno)));
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, TTouch::Replayed);
}

void TImageChange::SetDescription(const QString &description)
{
    if (Outer)
        return Outer->SetDescription(description);
    const std::lock_guard lock(State->StepMutex);
    State->LatestDescription = description;
    if (State->Step)
        State->Step->SetDescription(description);
}

int TImageChange::StepNumber() const
{
    if (Outer)
        return Outer->StepNumber();
    const std::lock_guard lock(State->StepMutex);
    return State->Step ? State->Step->Number() : 0;
}

void TImageChange::Touch(const TImageLevel &level, int x, int y, TTouch touch)
{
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
    if (Outer)
        return {};
    TState &state = *State;
    if (state.Ended)
        return {};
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
        state.Step->SetSelectionAfter(SelectionOf(Image, state.SelectionLevel));
        state.Step->Close();
        state.Step.reset();
        ImageHistory::WriteHead(Image.Folder, {number, state.HeadBefore.Serial + 2});
        Image.KnownHistorySerial = state.HeadBefore.Serial + 2;
        if (state.Trimming.joinable())
            state.Trimming.join();
        ImageHistory::Trim(Image.Folder, state.Bounds.Steps, state.Bounds.Bytes);
    }
    // The cells enter the record of changed cells while the lock is still held; an image being made
    // has no levels above its cells that could be stale.
    if (state.Journal != TJournal::None && !state.RecordsItself)
        Image.RecordCellsOf(cells);
    state.Lock.reset();
    return cells;
}

void TImageChange::RecordsChangedCellsItself()
{
    if (Outer)
        return Outer->RecordsChangedCellsItself();
    State->RecordsItself = true;
}

TImageChange &OpenChangeOf(const TSegmentImage &image)
{
    if (!image.OpenChange)
        throw TMorveltError(QStringLiteral("no change is open on image %1").arg(image.ImageId));
    return *image.OpenChange;
}

QString InterruptedChangeNotice(TSegmentImage &image)
{
    const ImageHistory::THead head = ImageHistory::ReadHead(image.Folder);
    if (head.Applied == 0 || image.OpenChange)
        return {};
    const std::vector<int> steps = ImageHistory::StepNumbers(image.Folder);
    if (!std::binary_search(steps.begin(), steps.end(), head.Applied) ||
        !ImageHistory::ReadStep(image.Folder, head.Applied, false).Open)
        return {};
    std::unique_ptr<TImageLock> lock;
    try {
        lock = std::make_unique<TImageLock>(image.Editor.Connection().connectionName(), image.ImageId,
                                            QStringLiteral("%1, closing an interrupted change").arg(UserAtHost()));
    } catch (const TMorveltError &) {
        return {}; // another process is making the step now
    }
    // Read again under the lock: the step may have ended meanwhile.
    if (ImageHistory::ReadHead(image.Folder).Applied != head.Applied || !ImageHistory::ReadStep(image.Folder, head.Applied, false).Open)
        return {};
    const ImageHistory::TStep step = ImageHistory::CloseInterrupted(image.Folder, head.Applied);
    RemoveTemporaryFilesOf(image, step);
    ImageHistory::WriteHead(image.Folder, {head.Applied, head.Serial + 1});
    image.KnownHistorySerial = head.Serial + 1;
    return QStringLiteral("the last change (%1) was interrupted; Undo puts the image back as it was before it").arg(step.Description);
}
