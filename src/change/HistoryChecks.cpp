#include "change/HistoryChecks.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

using namespace ImageHistory;

namespace HistoryChecks {

namespace {

// A head's serial grows by a few with each change: one beyond this was never written by a change.
constexpr qint64 LargestSerial = qint64(1) << 62;

enum class TReplay { Undo, Redo };

// What a name holds: nothing, a regular file (its content read when a comparison needs it, or known
// from the entries checked before), or an entry of another kind, which holds no content of a step.
class TFileState {
public:
    static TFileState OnDisk(const QString &path)
    {
        TFileState state;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return state;
        // A network client may still tell of a file another machine removed or replaced: there the file
        // is looked up and read from the server.
        if (S_ISREG(info.st_mode) && NetworkShare::KindOf(path) != NetworkShare::TKind::Local) {
            state = Holding(TContent::OfFile(path));
            state.Path = path;
            // Such a client may give one file another inode number through each name or mount: only the
            // time it was last written tells a moved file there.
            state.Remote = true;
            state.Identity.Modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            return state;
        }
        state.Kind = S_ISREG(info.st_mode) ? TKind::File : TKind::Other;
        state.Path = path;
        state.Size = qint64(info.st_size);
        state.Identity = {quint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
        return state;
    }
    static TFileState Holding(const std::optional<TContent> &content)
    {
        TFileState state;
        if (content) {
            state.Kind = TKind::File;
            state.Size = content->Size;
            state.Hash = content->Hash;
        }
        return state;
    }
    // A file whose content no entry says (of an older history).
    static TFileState SomeFile()
    {
        TFileState state;
        state.Kind = TKind::Other;
        return state;
    }

    // The file a rename entry moved, known again by its size and identity.
    static TFileState Moved(const TEntry &entry)
    {
        TFileState state;
        state.Kind = TKind::File;
        state.Size = entry.Old.Size;
        state.Identity = entry.Moved;
        return state;
    }
    bool IsMoved(const TEntry &entry) const
    {
        return Kind == TKind::File && Size == entry.Old.Size &&
               (Remote ? Identity.Modified == entry.Moved.Modified : Identity == entry.Moved);
    }
    // Whether both are names of one file on disk (a link fallback cut short leaves two).
    bool SameFileAs(const TFileState &other) const
    {
        return Kind == TKind::File && other.Kind == TKind::File && !Path.isEmpty() && !other.Path.isEmpty() && !Remote &&
               !other.Remote && Identity.Inode == other.Identity.Inode;
    }

    bool Absent() const { return Kind == TKind::Absent; }
    bool IsFile() const { return Kind == TKind::File; }
    bool Holds(const TContent &content)
    {
        if (Kind != TKind::File || Size != content.Size)
            return false;
        if (!Hash) {
            // Read as it is now: it may have changed since it was looked at.
            const std::optional<TContent> read = TContent::OfFile(Path);
            if (!read) {
                Kind = TKind::Other;
                return false;
            }
            Size = read->Size;
            Hash = read->Hash;
        }
        return Size == content.Size && *Hash == content.Hash;
    }

private:
    enum class TKind { Absent, File, Other };
    TKind Kind = TKind::Absent;
    QString Path;
    qint64 Size = 0;
    std::optional<quint64> Hash;
    TFileIdentity Identity;
    // Looked at through a network client, whose inode numbers do not tell one file from another.
    bool Remote = false;
};

// The checks of one replay of one step.
class TReplayCheck {
public:
    TReplayCheck(const TSegmentImage &image, const TStep &step, TReplay replay)
        : Image(image), Step(step), Replay(replay), StepPath(StepFolder(image.Folder, step.Number))
    {
    }

    void Run()
    {
        CheckNames();
        std::vector<const TEntry *> entries;
        for (const TEntry &entry : Step.Entries)
            if (entry.Kind == TEntry::Segment || entry.Kind == TEntry::Rename)
                entries.push_back(&entry);
        if (Replay == TReplay::Undo)
            std::reverse(entries.begin(), entries.end());
        for (const TEntry *entry : entries) {
            if (entry->Kind == TEntry::Rename)
                CheckRenameOf(*entry);
            else
                Replay == TReplay::Undo ? CheckUndoOf(*entry) : CheckRedoOf(*entry);
        }
    }

private:
    [[noreturn]] void Damaged(int line) const
    {
        throw TMorveltError(DamagedMessage(Image.Folder, QStringLiteral("step %1, line %2").arg(Step.Number).arg(line)));
    }

    // The entries' levels and names, before anything else is looked at.
    void CheckNames() const
    {
        if (Step.DamagedLine != 0)
            Damaged(Step.DamagedLine);
        QSet<int> indexes;
        for (const TEntry &entry : Step.Entries) {
            if (entry.Kind != TEntry::Segment && entry.Kind != TEntry::Rename)
                continue;
            if (entry.Level >= Image.LevelCount() || (entry.OldName.isEmpty() && entry.NewName.isEmpty()) ||
                indexes.contains(entry.Index))
                Damaged(entry.Line);
            indexes.insert(entry.Index);
            const TImageLevel &level = *Image.Levels[size_t(entry.Level)];
            int x = -1, y = -1;
            for (const QString &name : {entry.OldName, entry.NewName}) {
                int nameX, nameY;
                if (name.isEmpty())
                    continue;
                // Both names of a segment entry are of one cell; a rename's are of two.
                if (!TileStore::ParseSegmentFileName(name, nameX, nameY) || !level.IsValidCell(nameX, nameY) ||
                    (x >= 0 && (nameX == x && nameY == y) == (entry.Kind == TEntry::Rename)))
                    Damaged(entry.Line);
                x = nameX;
                y = nameY;
            }
        }
    }

    void CheckUndoOf(const TEntry &entry)
    {
        const QString folder = Image.Levels[size_t(entry.Level)]->Folder();
        const QString oldPath = FileSystem::Join(folder, entry.OldName), newPath = FileSystem::Join(folder, entry.NewName);
        const bool hasOld = !entry.OldName.isEmpty(), hasNew = !entry.NewName.isEmpty();
        const QString oldKept = Kept('o', entry), newKept = Kept('n', entry);
        TFileState keptOld = TFileState::OnDisk(oldKept);
        if (hasNew && entry.HasContents) {
            // The file the step wrote goes into the step as n<index>; one already there (an Undo before,
            // then Redo) is the step's own, and only the name goes.
            TFileState keptNew = TFileState::OnDisk(newKept);
            if (!keptNew.Absent() && !keptNew.Holds(entry.New) && !(hasOld && keptNew.Holds(entry.Old)))
                KeptChanged(entry, entry.NewName, newKept);
            TFileState &now = State(newPath);
            const bool expected = keptNew.Absent() ? now.Holds(entry.New) : HoldsTheSame(now, keptNew, entry);
            if (!now.Absent() && !expected && !(hasOld && now.Holds(entry.Old)))
                ChangedAfter(entry, entry.NewName);
        }
        if (hasOld) {
            if (keptOld.Absent()) {
                // A removal entered but not made leaves the file in the store; an old file the step
                // replaced was kept before its entry.
                if (hasNew || (entry.HasContents && !State(oldPath).Holds(entry.Old)))
                    KeptMissing(entry, entry.OldName, oldKept);
            } else if (!keptOld.IsFile() || (entry.HasContents && !keptOld.Holds(entry.Old))) {
                KeptChanged(entry, entry.OldName, oldKept);
            } else if (!hasNew && entry.HasContents) {
                TFileState &now = State(oldPath);
                if (!now.Absent() && !now.Holds(entry.Old))
                    ChangedAfter(entry, entry.OldName);
            }
        }
        // What the entry's Undo leaves, for the entries before it.
        if (hasNew)
            Names[newPath] = TFileState::Holding(std::nullopt);
        if (hasOld && !keptOld.Absent())
            Names[oldPath] = entry.HasContents ? TFileState::Holding(entry.Old) : TFileState::SomeFile();
    }

    void CheckRedoOf(const TEntry &entry)
    {
        const QString folder = Image.Levels[size_t(entry.Level)]->Folder();
        const QString oldPath = FileSystem::Join(folder, entry.OldName), newPath = FileSystem::Join(folder, entry.NewName);
        const bool hasOld = !entry.OldName.isEmpty(), hasNew = !entry.NewName.isEmpty();
        if (hasNew) {
            // Without n<index> the file never was in the store (a kill came first): Redo leaves the entry.
            const QString newKept = Kept('n', entry);
            TFileState keptNew = TFileState::OnDisk(newKept);
            if (keptNew.Absent())
                return;
            if (!keptNew.IsFile())
                KeptChanged(entry, entry.NewName, newKept);
            std::optional<TContent> putBack;
            if (entry.HasContents) {
                putBack = keptNew.Holds(entry.New) ? entry.New : hasOld && keptNew.Holds(entry.Old) ? entry.Old : std::optional<TContent>();
                if (!putBack)
                    KeptChanged(entry, entry.NewName, newKept);
                TFileState &now = State(newPath);
                if (!now.Absent() && !now.Holds(*putBack) && !(hasOld && now.Holds(entry.Old)))
                    ChangedAfter(entry, entry.NewName);
                if (hasOld && entry.OldName != entry.NewName) {
                    TFileState &old = State(oldPath);
                    if (!old.Absent() && !old.Holds(entry.Old))
                        ChangedAfter(entry, entry.OldName);
                }
            }
            Names[newPath] = entry.HasContents ? TFileState::Holding(putBack) : TFileState::SomeFile();
            if (hasOld && entry.OldName != entry.NewName)
                Names[oldPath] = TFileState::Holding(std::nullopt);
            return;
        }
        // A removal: without o<index> it never took place (a kill came first), and Redo leaves it; a
        // step that was not cut off made every removal it holds.
        const QString oldKept = Kept('o', entry);
        TFileState keptOld = TFileState::OnDisk(oldKept);
        if (keptOld.Absent() && Step.Interrupted)
            return;
        if (keptOld.Absent())
            KeptMissing(entry, entry.OldName, oldKept);
        if (!keptOld.IsFile() || (entry.HasContents && !keptOld.Holds(entry.Old)))
            KeptChanged(entry, entry.OldName, oldKept);
        if (entry.HasContents) {
            TFileState &now = State(oldPath);
            if (!now.Absent() && !now.Holds(entry.Old))
                ChangedAfter(entry, entry.OldName);
        }
        Names[oldPath] = TFileState::Holding(std::nullopt);
    }

    // A rename of a Move, from OldName (the source) to NewName (the target). Undone, the moved file goes
    // back to the source when the source is free, else the rename was never made; redone, it goes to the
    // target when the target is free (after the entries before), else it must be there already.
    void CheckRenameOf(const TEntry &entry)
    {
        const QString folder = Image.Levels[size_t(entry.Level)]->Folder();
        const QString sourcePath = FileSystem::Join(folder, entry.OldName), targetPath = FileSystem::Join(folder, entry.NewName);
        TFileState source = State(sourcePath), target = State(targetPath);
        const bool atSource = !source.Absent() && source.IsMoved(entry);
        const bool atTarget = !target.Absent() && target.IsMoved(entry);
        if (Replay == TReplay::Undo) {
            if (source.Absent() && !atTarget)
                ChangedAfter(entry, entry.NewName);
            if (!source.Absent() && !atSource)
                ChangedAfter(entry, entry.OldName);
            if (source.Absent() || source.SameFileAs(target))
                Names[targetPath] = TFileState::Holding(std::nullopt);
            Names[sourcePath] = TFileState::Moved(entry);
            return;
        }
        if (atSource && !target.Absent() && !source.SameFileAs(target))
            ChangedAfter(entry, entry.NewName);
        if (!atSource && !(source.Absent() && atTarget))
            ChangedAfter(entry, source.Absent() ? entry.NewName : entry.OldName);
        Names[sourcePath] = TFileState::Holding(std::nullopt);
        Names[targetPath] = TFileState::Moved(entry);
    }

    // Whether now holds what the kept file holds, as far as the entry says.
    static bool HoldsTheSame(TFileState &now, TFileState &kept, const TEntry &entry)
    {
        return (kept.Holds(entry.New) && now.Holds(entry.New)) ||
               (!entry.OldName.isEmpty() && kept.Holds(entry.Old) && now.Holds(entry.Old));
    }

    QString Kept(char kind, const TEntry &entry) const
    {
        return FileSystem::Join(StepPath, QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(entry.Index));
    }

    // The name as the entries checked so far leave it, else as it is now.
    TFileState &State(const QString &path)
    {
        auto found = Names.find(path);
        if (found == Names.end())
            found = Names.insert(path, TFileState::OnDisk(path));
        return *found;
    }

    [[noreturn]] void ChangedAfter(const TEntry &entry, const QString &name) const
    {
        throw TMorveltError(QStringLiteral("%1 on level %2 changed after %3 (step %4); nothing was %5")
                                .arg(name)
                                .arg(entry.Level)
                                .arg(Step.Operation)
                                .arg(Step.Number)
                                .arg(Replay == TReplay::Undo ? QStringLiteral("undone") : QStringLiteral("redone")));
    }

    [[noreturn]] void KeptMissing(const TEntry &entry, const QString &name, const QString &kept) const
    {
        throw TMorveltError(DamagedMessage(Image.Folder, QStringLiteral("step %1 kept %2 of level %3 as %4, which is missing")
                                                             .arg(Step.Number)
                                                             .arg(name)
                                                             .arg(entry.Level)
                                                             .arg(QDir::toNativeSeparators(kept))));
    }

    [[noreturn]] void KeptChanged(const TEntry &entry, const QString &name, const QString &kept) const
    {
        throw TMorveltError(DamagedMessage(Image.Folder, QStringLiteral("step %1 kept %2 of level %3 as %4, which has changed since")
                                                             .arg(Step.Number)
                                                             .arg(name)
                                                             .arg(entry.Level)
                                                             .arg(QDir::toNativeSeparators(kept))));
    }

    const TSegmentImage &Image;
    const TStep &Step;
    const TReplay Replay;
    const QString StepPath;
    // The names of the level folders the entries checked so far touch, by path.
    QHash<QString, TFileState> Names;
};

} // namespace

void CheckHead(const QString &imageFolder, const THead &head)
{
    if (head.Serial < 0 || head.Serial > LargestSerial)
        throw TMorveltError(DamagedMessage(imageFolder, QStringLiteral("the head's serial is %1").arg(head.Serial)));
    const std::vector<int> steps = StepNumbers(imageFolder);
    if (head.Applied != 0 && !std::binary_search(steps.begin(), steps.end(), head.Applied))
        throw TMorveltError(DamagedMessage(imageFolder, QStringLiteral("the head names step %1, which it does not have").arg(head.Applied)));
}

void CheckUndo(const TSegmentImage &image, const TStep &step)
{
    TReplayCheck(image, step, TReplay::Undo).Run();
}

void CheckRedo(const TSegmentImage &image, const TStep &step)
{
    TReplayCheck(image, step, TReplay::Redo).Run();
}

} // namespace HistoryChecks
