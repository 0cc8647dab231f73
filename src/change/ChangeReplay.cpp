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
        Touch(level, x, y, true);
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
        Touch(level, x, y, false);
}

void TImageChange::RemoveSegmentFile(const TImageLevel &level, const QString &name)
{
    ConfirmLock();
    const QString path = FileSystem::Join(level.Folder(), name);
    if (::unlink(Native(path).constData()) != 0 && errno != ENOENT)
        throw TMorveltError(QStringLiteral("could not delete %1: %2").arg(QDir::toNativeSeparators(path), SystemError(errno)));
    int x, y;
    if (TileStore::ParseSegmentFileName(name, x, y))
        Touch(level, x, y, false);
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
