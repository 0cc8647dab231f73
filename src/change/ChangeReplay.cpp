// What Undo and Redo do through the change: the head marked while they replay a step, and the kept
// files put back, taken back or removed.

#include "change/ChangeFiles.h"
#include "change/ImageChangeState.h"
#include "change/InterruptedChange.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

#include <cerrno>

#include <unistd.h>

using namespace ChangeFiles;

namespace {

void FailDelete(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not delete %1: %2").arg(QDir::toNativeSeparators(path), SystemError(error)));
}

} // namespace

void TImageChange::Touch(const TImageLevel &level, const QString &name, bool present)
{
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, present);
}

bool TImageChange::PutBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    ConfirmLock();
    const QString target = FileSystem::Join(level.Folder(), name);
    if (::link(Native(keptFile).constData(), Native(target).constData()) != 0) {
        const int error = errno;
        if (error == ENOENT && EntryKind(keptFile) == TEntryKind::None)
            return false;
        if (error != EEXIST)
            FailWrite(target, error);
        // The name is taken (a kill came before the store changed, or its file is to be replaced): a
        // link beside it replaces it in one rename.
        const QString temporary = FileSystem::Join(level.Folder(), QStringLiteral(".morvelt-replay.tmp"));
        ::unlink(Native(temporary).constData());
        ImageHistory::KeepFile(keptFile, temporary);
        const int renamed = ::rename(Native(temporary).constData(), Native(target).constData());
        const int renameError = errno;
        // A rename onto another link of the same file does nothing and leaves the temporary name.
        ::unlink(Native(temporary).constData());
        if (renamed != 0)
            FailWrite(target, renameError);
    }
    Touch(level, name, true);
    return true;
}

bool TImageChange::RestoreSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    ConfirmLock();
    const QString target = FileSystem::Join(level.Folder(), name);
    if (::rename(Native(keptFile).constData(), Native(target).constData()) != 0) {
        const int error = errno;
        if (error == ENOENT && EntryKind(keptFile) == TEntryKind::None)
            return false;
        FailWrite(target, error);
    }
    Touch(level, name, true);
    return true;
}

void TImageChange::TakeBackSegmentFile(const TImageLevel &level, const QString &name, const QString &keptFile)
{
    ConfirmLock();
    const QString path = FileSystem::Join(level.Folder(), name);
    // Kept already (by an earlier Undo of the step that a kill cut short): only the name goes.
    int error = RenameWithoutReplacing(path, keptFile);
    if (error == EEXIST)
        error = ::unlink(Native(path).constData()) == 0 ? 0 : errno;
    if (error != 0 && error != ENOENT)
        FailDelete(path, error);
    Touch(level, name, false);
}

void TImageChange::RemoveSegmentFile(const TImageLevel &level, const QString &name)
{
    ConfirmLock();
    const QString path = FileSystem::Join(level.Folder(), name);
    if (::unlink(Native(path).constData()) != 0 && errno != ENOENT)
        FailDelete(path, errno);
    Touch(level, name, false);
}

void TImageChange::ReplayRename(const TImageLevel &level, const QString &from, const QString &to, bool toMayBeTaken)
{
    ConfirmLock();
    const QString source = FileSystem::Join(level.Folder(), from), target = FileSystem::Join(level.Folder(), to);
    const int error = RenameWithoutReplacing(source, target);
    if (error == ENOENT)
        return;
    if (error == EEXIST) {
        if (SameFile(source, target)) {
            if (::unlink(Native(source).constData()) != 0 && errno != ENOENT)
                FailDelete(source, errno);
            Touch(level, from, false);
            return;
        }
        if (toMayBeTaken)
            return;
        RefuseExisting(target);
    }
    if (error != 0)
        FailWrite(target, error);
    Touch(level, from, false);
    Touch(level, to, true);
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
