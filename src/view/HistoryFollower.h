#pragma once

#include "change/ImageHistory.h"

#include <QPoint>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// Learns from an image's history which cells other processes changed since it last looked. The store
// holds what the steps in effect made of it, so the cells that changed between two looks are those of
// the steps taken back since (undone) and of the steps in effect now that were not then (made or
// redone). Each of those moves the head's serial on twice (once as it starts, once as it ends); a serial
// that moved on further means something the steps do not tell (a change kept by no step, a cleared
// history, an interrupted change closed, a step made and undone between two looks), and then nothing
// can be told.
class THistoryFollower {
public:
    using TCellsByLevel = std::map<int, std::vector<QPoint>>;

    // Takes the history of imageFolder as it is now.
    explicit THistoryFollower(QString imageFolder);

    qint64 Serial() const { return Known.Head.Serial; }
    struct TLook {
        // A change is under way (a step still open, an Undo or Redo not done): nothing is told of it
        // until it is done, and the history known stays the one the next look counts from.
        bool UnderWay = false;
        // What changed since the last look, when it can be told; nothing when it cannot.
        std::optional<TCellsByLevel> Cells;
    };
    // What changed since the last look, with head the history's head now. Afterwards the history as it
    // is now is the one known, unless a change is under way.
    TLook Look(const ImageHistory::THead &head);
    // Takes the history as it is now without telling what changed (after this process's own changes).
    void Resync();

private:
    // A step as it is known: its number and what tells it from another step of that number later.
    struct TStepId {
        int Number = 0;
        QString Made;
        bool operator==(const TStepId &) const = default;
    };
    struct TState {
        ImageHistory::THead Head;
        std::vector<TStepId> Applied; // oldest first
        // The oldest step the history keeps; the largest int when it keeps none.
        int FirstStep = 0;
        bool Settled = true;
    };
    TState Read(const ImageHistory::THead &head) const;
    std::optional<TCellsByLevel> Between(const TState &before, const TState &now) const;
    // Adds the cells of a step's entries; false when the step is not the one known or changed the levels.
    bool AddCells(const TStepId &step, TCellsByLevel &cells) const;

    const QString ImageFolder;
    TState Known;
    // The head's serial last found with a change under way: the serial moves on when it is done, so
    // until then the history need not be read again.
    qint64 UnderWaySerial = -1;
};
