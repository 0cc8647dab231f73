#pragma once

#include "platform/ContentHash.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

// The image's history: one step per change, in .morvelt/history/<number>/ of the image folder (no
// lookup of levels or segments reads it). A step keeps the files its change replaced or removed as
// the old files themselves (a hard link, a rename for a removal; a byte copy only where links are
// refused) and a manifest of its entries; the files it wrote join the step when it is undone (a rename
// out of the store), so that it can be redone. The file "head" names the
// newest step that is in effect; the steps after it were undone and can be redone.
//
// Write order, so that a kill at any instant leaves a step that can still be undone: an old file is
// linked into the step, then its entry is appended to the manifest, then the store changes; a removal
// is entered first and then renamed into the step, so an entry whose old file is missing never took
// effect. So that a power cut does too, the manifest is made durable (SyncManifest, or a sync of its
// file system through SyncedThrough) after the entries and before the store changes they describe.
namespace ImageHistory {

QString HistoryFolder(const QString &imageFolder);
QString StepFolder(const QString &imageFolder, int step);
// The name of the temporary file beside newName that the entry of step writes before it is put in
// place: newName itself followed by a suffix (X3Y4.jpg.morvelt-12-5.tmp), so that it sorts with its
// segment, no lookup takes it for one, and what a kill left behind is found from the step.
QString TemporaryName(const QString &newName, int step, int entry);
// Whether name is such a temporary name of a segment file: of the given step, or of any when step is -1.
bool IsTemporaryName(const QString &name, int step = -1);

// The selection of the level a step was made on, before and after it; X1 = -1 when there was none.
struct TSelection {
    int Level = -1;
    int X1 = -1, Y1 = 0, X2 = 0, Y2 = 0;
};

// Which file a rename moved: the inode and the modification time that a rename keeps, so that Undo and
// Redo know the file again without reading it (a file written since, by hand or by an editor, is a new
// file or one written later).
struct TFileIdentity {
    quint64 Inode = 0;
    qint64 Modified = 0; // nanoseconds since the epoch
    bool operator==(const TFileIdentity &) const = default;
};

// One entry of a step's manifest.
struct TEntry {
    // Segment: a file written or removed. Rename: a file moved within its level folder from OldName (at
    // its cell) to NewName (at another cell, free before), as Move does.
    enum TKind { Segment, Rename, LevelAdded, LevelRemoved };
    TKind Kind = Segment;
    int Index = 0;
    int Level = 0;
    // Segment: the file names in the level folder before and after the entry; empty for none. Rename: the
    // moved file's name before and after.
    QString OldName;
    QString NewName;
    // LevelAdded / LevelRemoved: the level's catalogue row id (0 while not known yet).
    int LevelId = 0;
    // Segment entries of current histories: the content of the old file the entry kept (when OldName
    // is set) and of the file it wrote (when NewName is set). Entries of older histories have none.
    bool HasContents = false;
    // Rename: Old.Size is the moved file's size and Moved its identity.
    TContent Old;
    TContent New;
    TFileIdentity Moved;
    // The entry's line in the manifest, counted from 1.
    int Line = 0;
};

struct TStep {
    int Number = 0;
    QString Operation;
    QString Description;
    QString User;
    QString Time;
    TSelection Before;
    TSelection After;
    std::vector<TEntry> Entries;
    qint64 Segments = 0;
    qint64 Bytes = 0;
    // The session token of the process that made the step (empty in steps of older histories).
    QString Session;
    // No end mark: the change was cut off (killed), or is still being made.
    bool Open = true;
    // The change stopped on an error part-way; the step holds what it did until then.
    bool Failed = false;
    // Interrupted and already reported as such.
    bool Interrupted = false;
    // The first line of the manifest that does not read as one (0 for none). The line a kill cut short,
    // which the interrupted mark follows, is left out: its entry never took effect.
    int DamagedLine = 0;
};

// Step folders have 8-digit names: the largest step number.
constexpr int LastStepNumber = 99999999;
// "the history of image <id> is damaged: <what>", the id being the image folder's name.
QString DamagedMessage(const QString &imageFolder, const QString &what);

// The head: the newest step in effect (0 for none), a serial that grows with every change of the
// history and never goes back (Undo too moves it on; viewers compare it to notice changes made by other
// processes, and a writer replaces only the serial it read), and the Undo or Redo under way, if any:
// it is entered before the replay touches the store, so a kill inside it leaves a mark that the next
// command finds.
struct THead {
    enum TReplaying { None, Undo, Redo };
    int Applied = 0;
    qint64 Serial = 0;
    TReplaying Replaying = None;
    // The step being undone or redone, and the session token of the process doing it.
    int ReplayedStep = 0;
    QString ReplayingSession;
    bool operator==(const THead &) const = default;
};
THead ReadHead(const QString &imageFolder);
// Writes next as the head if the head is still expected (same serial), else fails: another process
// changed the history meanwhile (its lock was lost, or this one's). next's serial must be larger. Only a
// holder of the image's lock, right after confirming it, calls this.
void ReplaceHead(const QString &imageFolder, const THead &expected, const THead &next);

// Every step number in the history, oldest first.
std::vector<int> StepNumbers(const QString &imageFolder);
// Reads a step's manifest; withEntries false reads the header and the totals only.
TStep ReadStep(const QString &imageFolder, int step, bool withEntries = true);
void RemoveStep(const QString &imageFolder, int step);
// Removes the steps after applied (a change after an Undo drops what could have been redone).
void DropRedoable(const QString &imageFolder, int applied);
// Removes the oldest steps until at most maxSteps are left and they keep at most maxBytes; the newest
// step always stays.
void Trim(const QString &imageFolder, int maxSteps, qint64 maxBytes);
// The steps Trim would remove, oldest first.
std::vector<int> StepsBeyond(const QString &imageFolder, int maxSteps, qint64 maxBytes);
// Removes every step of the history.
void RemoveAllSteps(const QString &imageFolder);

// The bounds of the image's history, in .morvelt/history-bounds of the image folder, so that they are
// the same for every operator: at most Steps steps (default 50) and Bytes bytes of kept files (default
// 4 GiB). A value out of range fails naming the file.
struct TBounds {
    int Steps = 50;
    qint64 Bytes = qint64(4) << 30;
};
TBounds ReadBounds(const QString &imageFolder);
void WriteBounds(const QString &imageFolder, const TBounds &bounds);
// Whether this operator's changes keep steps: false when Morvelt.ini in the working directory says
// HistorySteps=0. Their changes are then not undoable, and Undo of others' steps refuses to overwrite
// what they wrote.
bool OperatorKeepsSteps();

// Writes one step while its change is open; callable from several threads at once.
class TStepWriter {
public:
    // Starts step number step: its folder and the manifest header; session is the token of the lock
    // session of the process making it. A number beyond LastStepNumber (a head damaged so) fails as a
    // damaged history.
    TStepWriter(const QString &imageFolder, int step, const QString &operation, const QString &description,
                const TSelection &before, const QString &session);
    ~TStepWriter();
    TStepWriter(const TStepWriter &) = delete;
    TStepWriter &operator=(const TStepWriter &) = delete;

    int Number() const { return Step; }
    QString Folder() const { return StepPath; }
    // The step's copy of entry index's old file.
    QString OldFile(int index) const;

    // A segment write of newBytes to level folder levelFolder: keeps oldName's file (when not empty) and
    // enters the entry with the size and hash of both files. Called on the thread that has the bytes.
    // Returns the entry's index.
    int EnterWrite(int level, const QString &levelFolder, const QString &oldName, const QString &newName,
                   const QByteArray &newBytes);
    // Enters the removal of oldName of levelFolder, with its size and hash; the caller then renames the
    // file to OldFile(index).
    int EnterRemoval(int level, const QString &levelFolder, const QString &oldName);
    // A rename of a file of Level's folder from OldName to NewName, of the size and identity the caller
    // looked up; the step keeps no file for it.
    struct TRename {
        int Level;
        QString OldName, NewName;
        qint64 Size;
        TFileIdentity Identity;
    };
    // Enters the renames, in one write of the manifest; returns the index of the first (the others follow
    // in order).
    int EnterRenames(const std::vector<TRename> &renames);
    void EnterLevelAdded(int level, int levelId);
    void EnterLevelRemoved(int level, int levelId);
    void SetDescription(const QString &description);
    void SetSelectionAfter(const TSelection &after);
    // Makes the manifest durable (fdatasync); nothing to do when nothing was appended since it last was.
    void SyncManifest();
    // Runs syncFileSystems, a sync of every file system a batch touches, the step's among them, and
    // counts what the manifest held before it as durable.
    void SyncedThrough(const std::function<void()> &syncFileSystems);
    // Notes that the entry index never took effect: its write or removal failed before the store changed.
    void VoidEntry(int index);
    // Ends the step with its end mark and totals; failed marks a change that stopped on an error part-way.
    void Close(bool failed = false);

private:
    void Append(const QString &line);
    // The content of a file the step keeps (it must be a file).
    TContent KeptContent(const QString &path) const;
    // Appends a segment entry (under Mutex) and counts it.
    void AppendSegment(int index, int level, const QString &oldName, const TContent &old, const QString &newName,
                       const TContent &written);

    const int Step;
    const QString StepPath;
    mutable std::mutex Mutex;
    int File = -1;
    // Lines were appended since the manifest was last made durable.
    bool Unsynced = false;
    int NextIndex = 0;
    qint64 Segments = 0;
    qint64 Bytes = 0;
    QString Description;
    TSelection After;
};

// Ends a step that a killed process left open, as done with what it did, marked as interrupted.
TStep CloseInterrupted(const QString &imageFolder, int step);

// Links (or, where links are refused, copies) file from to the new name to; fails naming both.
void KeepFile(const QString &from, const QString &to);

} // namespace ImageHistory
