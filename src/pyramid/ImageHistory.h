#pragma once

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

// One entry of a step's manifest.
struct TEntry {
    enum TKind { Segment, LevelAdded, LevelRemoved };
    TKind Kind = Segment;
    int Index = 0;
    int Level = 0;
    // Segment: the file names in the level folder before and after the entry; empty for none.
    QString OldName;
    QString NewName;
    // LevelAdded / LevelRemoved: the level's catalogue row id (0 while not known yet).
    int LevelId = 0;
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
    // No end mark: the change was cut off (killed), or is still being made.
    bool Open = true;
    // Interrupted and already reported as such.
    bool Interrupted = false;
};

// The head: the newest step in effect (0 for none) and a count that grows with every change of the
// history, which viewers compare to notice changes made by other processes.
struct THead {
    int Applied = 0;
    qint64 Serial = 0;
    bool operator==(const THead &) const = default;
};
THead ReadHead(const QString &imageFolder);
void WriteHead(const QString &imageFolder, const THead &head);

// Every step number in the history, oldest first.
std::vector<int> StepNumbers(const QString &imageFolder);
// Reads a step's manifest; withEntries false reads the header and the totals only.
TStep ReadStep(const QString &imageFolder, int step, bool withEntries = true);
void RemoveStep(const QString &imageFolder, int step);
// Removes the steps after the head (a change after an Undo drops what could have been redone).
void DropRedoable(const QString &imageFolder);
// Removes the oldest steps until at most maxSteps are left and they keep at most maxBytes; the newest
// step always stays.
void Trim(const QString &imageFolder, int maxSteps, qint64 maxBytes);
// The steps Trim would remove, oldest first.
std::vector<int> StepsBeyond(const QString &imageFolder, int maxSteps, qint64 maxBytes);
// Empties the history.
void Clear(const QString &imageFolder);

// The bounds of Morvelt.ini in the working directory (HistorySteps, default 50, 0 for no history at all;
// HistoryBytes, default 4 GiB); a value out of range fails naming the key.
struct TBounds {
    int Steps = 50;
    qint64 Bytes = qint64(4) << 30;
};
TBounds ReadBounds();

// Writes one step while its change is open; callable from several threads at once.
class TStepWriter {
public:
    // Starts step number step: its folder and the manifest header.
    TStepWriter(const QString &imageFolder, int step, const QString &operation, const QString &description,
                const TSelection &before);
    ~TStepWriter();
    TStepWriter(const TStepWriter &) = delete;
    TStepWriter &operator=(const TStepWriter &) = delete;

    int Number() const { return Step; }
    QString Folder() const { return StepPath; }
    // The step's copy of entry index's old file.
    QString OldFile(int index) const;

    // A segment write to level folder levelFolder: keeps oldName's file (when not empty) and enters the
    // entry; newBytes counts towards the step's size. Returns the entry's index.
    int EnterWrite(int level, const QString &levelFolder, const QString &oldName, const QString &newName, qint64 newBytes);
    // Enters the removal of oldName (of size bytes); the caller renames the file to OldFile(index).
    int EnterRemoval(int level, const QString &oldName, qint64 bytes);
    void EnterLevelAdded(int level, int levelId);
    void EnterLevelRemoved(int level, int levelId);
    void SetDescription(const QString &description);
    void SetSelectionAfter(const TSelection &after);
    // Makes the manifest durable (fdatasync); nothing to do when nothing was appended since it last was.
    void SyncManifest();
    // Runs syncFileSystems, a sync of every file system a batch touches, the step's among them, and
    // counts what the manifest held before it as durable.
    void SyncedThrough(const std::function<void()> &syncFileSystems);
    // Ends the step with its end mark and totals.
    void Close();

private:
    void Append(const QString &line);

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
