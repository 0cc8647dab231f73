#include "change/ImageChange.h"

#include "change/ChangeFiles.h"
#include "change/ImageChangeState.h"
#include "change/ImageLock.h"
#include "change/InterruptedChange.h"
#include "change/ReplacedFiles.h"
#include "change/UnjournaledWrites.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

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

using namespace ChangeFiles;

namespace {

ImageHistory::TSelection SelectionOf(const TSegmentImage &image, int level)
{
    if (level < 0 || level >= image.LevelCount())
        return {};
    const TImageLevel &on = *image.Levels[size_t(level)];
    return {level, on.SelX1, on.SelY1, on.SelX2, on.SelY2};
}

// On a network share, what the change decides from comes from the server, not from a client's cache
// older than the lock: the listings of the level folders and of the history are refreshed (the head and
// the manifests are read past the cache by their readers). The share's caching is warned of at the
// image's first change.
void ReadFreshUnderLock(TSegmentImage &image)
{
    if (NetworkShare::KindOf(image.Folder) == NetworkShare::TKind::Local)
        return;
    static std::mutex mutex;
    static std::set<QString> warned;
    bool first;
    {
        const std::lock_guard lock(mutex);
        first = warned.insert(image.Folder).second;
    }
    if (first)
        if (const QString warning = NetworkShare::CachingWarning(NetworkShare::MountOf(image.Folder)); !warning.isEmpty())
            image.Editor.Warn(QStringLiteral("image %1: %2").arg(image.ImageId).arg(warning));
    NetworkShare::RefreshListing(image.Folder);
    NetworkShare::RefreshListing(ImageHistory::HistoryFolder(image.Folder));
    for (const auto &level : image.Levels)
        NetworkShare::RefreshListing(level->Folder());
}

} // namespace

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
    if (purpose != TPurpose::MakeImage)
        ReadFreshUnderLock(image);
    if (state->KeepsStep)
        state->Bounds = ImageHistory::ReadBounds(image.Folder);
    // Read under the lock: the head this change replaces when it moves the history on.
    if (purpose != TPurpose::MakeImage)
        state->Head = state->HeadBefore = ImageHistory::ReadHead(image.Folder);
    state->Operation = operation;
    state->SelectionBefore = SelectionOf(image, selectionLevel);
    UnjournaledWrites::RemoveLeftovers(image.Folder);
    state->Freeing.emplace_back([folder = image.Folder] { ReplacedFiles::FreeLeftovers(folder); });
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
    if (!existing.isEmpty() && !NetworkShare::ExistsFresh(existing))
        RefuseStale(existing, QStringLiteral("is gone"));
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

bool TImageChange::RemoveSegment(const TImageLevel &level, int x, int y)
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
        if (kinds[spelling] == TEntryKind::File && !NetworkShare::ExistsFresh(paths[spelling]))
            RefuseStale(paths[spelling], QStringLiteral("is gone"));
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
        return false;
    if (State->Batching) {
        const std::lock_guard lock(State->Mutex);
        State->Batch.push_back(removal);
        return true;
    }
    try {
        SyncJournal();
        RemoveEntered(removal);
    } catch (...) {
        DiscardPlacements({removal}, 0);
        throw;
    }
    return true;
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

void TImageChange::Touch(const TImageLevel &level, int x, int y, bool present)
{
    State->Changed = true;
    const std::lock_guard lock(State->Mutex);
    State->Touched[level.Level][{y, x}] = present;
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
    TChangeNotice notice;
    for (const auto &[level, cells] : state.Touched)
        for (const auto &[cell, present] : cells)
            (present ? notice.Cells.Written : notice.Cells.Removed)[level].emplace_back(cell.second, cell.first);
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
            notice.Step = number;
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
    // Told while the lock is still held: the record of changed cells is written under it.
    notice.Serial = state.Head.Serial;
    notice.RecordsCells = state.RecordsCells;
    notice.DropsGridObjects = state.Purpose == TPurpose::Replay;
    Image.ChangeEnded(notice);
    if (state.Trimming.joinable())
        state.Trimming.join();
    if (state.KeepsStep) {
        try {
            ImageHistory::Trim(Image.Folder, state.Bounds.Steps, state.Bounds.Bytes);
        } catch (const TMorveltError &error) {
            Image.Editor.Warn(QStringLiteral("the history of image %1 keeps more than its bounds: %2").arg(Image.ImageId).arg(error.message()));
        }
    }
    state.Freeing.clear();
    state.Lock.reset();
    return notice.Cells;
}

void TImageChange::RecordsChangedCellsItself()
{
    State->RecordsCells = false;
}

