// The change's writes through temporary files, and its batches: files written first, made durable with
// their entries by one sync, then put in place (several at once) or taken out (in the order of the calls).

#include "change/ChangeFiles.h"
#include "change/ImageChangeState.h"
#include "change/ReplacedFiles.h"
#include "change/UnjournaledWrites.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace ChangeFiles;

namespace {

std::atomic<int> TemporaryCount{0};

// The fewest placings a thread of its own is started for.
constexpr size_t PlacingsPerThread = 16;

} // namespace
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
    Touch(level, x, y, true);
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
    std::vector<char> placed(batch.size(), 0);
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
        for (size_t next = 0; next < batch.size();) {
            if (batch[next].Removal) {
                ConfirmLock();
                RemoveEntered(batch[next]);
                placed[next++] = 1;
                if (onPlaced)
                    onPlaced();
                continue;
            }
            size_t end = next;
            while (end < batch.size() && !batch[end].Removal)
                ++end;
            PlaceWrites(batch, next, end, placed);
            if (onPlaced)
                for (; next < end; ++next)
                    onPlaced();
            next = end;
        }
    } catch (...) {
        std::vector<TPlacement> undone;
        for (size_t i = 0; i < batch.size(); ++i)
            if (!placed[i])
                undone.push_back(batch[i]);
        DiscardPlacements(undone, 0);
        throw;
    }
}

void TImageChange::PlaceWrites(const std::vector<TPlacement> &batch, size_t from, size_t to, std::vector<char> &placed)
{
    // Each placing is one rename, most of its time the file system's (freeing a replaced file's blocks,
    // say), which other threads' renames need not wait for. The lock is confirmed before each.
    // Without history a replaced file is linked aside first, so that the rename does not free its
    // blocks: threads of the change free them while the change goes on.
    const bool keepsReplaced = !Step();
    std::atomic<size_t> next{from};
    std::atomic<bool> failed{false};
    std::mutex failureLock;
    size_t failedAt = to;
    std::exception_ptr failure;
    std::vector<std::vector<QString>> kept; // by placing thread
    const auto place = [&] {
        std::vector<QString> keptHere;
        for (size_t i; !failed && (i = next++) < to;) {
            const TPlacement &placement = batch[i];
            try {
                ConfirmLock();
                const QString target = placement.Target();
                if (keepsReplaced && !placement.MustBeNew)
                    if (QString link = ReplacedFiles::Keep(Image.Folder, target); !link.isEmpty())
                        keptHere.push_back(std::move(link));
                PlaceFile(TemporaryPath(target, placement.Number), target, placement.MustBeNew);
                placed[i] = 1;
                Touch(*placement.Level, placement.X, placement.Y, true);
            } catch (...) {
                failed = true;
                const std::lock_guard lock(failureLock);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
            }
        }
        const std::lock_guard lock(failureLock);
        if (!keptHere.empty())
            kept.push_back(std::move(keptHere));
    };
    const size_t helpers = std::min<size_t>(size_t(std::max(1, QThread::idealThreadCount())) - 1, (to - from) / PlacingsPerThread);
    {
        std::vector<std::jthread> threads;
        threads.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back(place);
        place();
    }
    // Freed as they were placed, on as many threads: freeing the blocks is the slow part.
    for (std::vector<QString> &links : kept)
        State->Freeing.emplace_back([links = std::move(links)] { ReplacedFiles::Free(links); });
    if (failure)
        std::rethrow_exception(failure);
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
    Touch(*removal.Level, removal.X, removal.Y, false);
}
