#pragma once

// The inside of a TImageChange, shared by the files that make it up (the gate, the batch, the replay).

#include "change/ImageChange.h"
#include "change/ImageLock.h"
#include "platform/FileSystem.h"
#include "pyramid/ImageLevel.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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
    // Free the blocks of the files the change replaced without history (ReplacedFiles), and of those a
    // killed change left there; done before the lock goes.
    std::vector<std::jthread> Freeing;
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
    // The cells the change touched, by level and (row, column): whether the cell's file is in place now.
    std::map<int, std::map<std::pair<int, int>, bool>> Touched;
    bool Batching = false;
    // The open batch, in the order of the calls (under Mutex).
    std::vector<TPlacement> Batch;
    // The folders with temporary files of a change without history, noted in the image's record of
    // them (under Mutex).
    std::set<QString> UnjournaledFolders;
};
