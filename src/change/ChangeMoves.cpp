// The change's moves of segment files within their level folders: entered, made durable with one sync
// of the step's manifest, then renamed one by one.

#include "change/ChangeFiles.h"
#include "change/ImageChangeState.h"
#include "platform/FileSystem.h"
#include "pyramid/ImageLevel.h"

#include <cerrno>

using namespace ChangeFiles;

QString TImageChange::TSegmentMove::TargetName() const
{
    const QString plain = FileNameOf(Level->SegmentFileName(To.x(), To.y()));
    return Name.startsWith(QLatin1Char('X')) ? FileNameOf(FileSystem::CapitalSpelling(plain)) : plain;
}

void TImageChange::MoveSegmentFiles(const std::vector<TSegmentMove> &moves)
{
    if (moves.empty())
        return;
    ConfirmLock();
    ImageHistory::TStepWriter *step = Step();
    std::vector<int> entries(moves.size(), -1);
    if (step) {
        std::vector<ImageHistory::TStepWriter::TRename> renames;
        renames.reserve(moves.size());
        for (const TSegmentMove &move : moves)
            renames.push_back({move.Level->Level, move.Name, move.TargetName(), move.Size, move.Identity});
        const int first = step->EnterRenames(renames);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i] = first + int(i);
    }
    SyncJournal();
    const auto paths = [](const TSegmentMove &move) {
        const QString folder = move.Level->Folder();
        return std::pair{FileSystem::Join(folder, move.Name), FileSystem::Join(folder, move.TargetName())};
    };
    size_t moved = 0;
    try {
        for (; moved < moves.size(); ++moved) {
            const TSegmentMove &move = moves[moved];
            const auto [from, to] = paths(move);
            ConfirmLock();
            if (const int error = RenameWithoutReplacing(from, to); error == EEXIST)
                RefuseExisting(to);
            else if (error != 0)
                FailWrite(to, error);
            Touch(*move.Level, move.From.x(), move.From.y(), false);
            Touch(*move.Level, move.To.x(), move.To.y(), true);
        }
    } catch (...) {
        // Back in the reverse order, so that each name is free again when its file returns; what cannot
        // go back (the lock lost, say) stays entered, for Undo.
        try {
            for (; moved > 0; --moved) {
                const TSegmentMove &move = moves[moved - 1];
                const auto [from, to] = paths(move);
                ConfirmLock();
                if (RenameWithoutReplacing(to, from) != 0)
                    break;
                Touch(*move.Level, move.To.x(), move.To.y(), false);
                Touch(*move.Level, move.From.x(), move.From.y(), true);
            }
        } catch (const std::exception &) {
        }
        // The voids follow the renames back: an entry whose file is at its old name is undone as never
        // made, voided or not.
        for (size_t i = moved; i < entries.size(); ++i)
            VoidEntry(entries[i]);
        throw;
    }
}
