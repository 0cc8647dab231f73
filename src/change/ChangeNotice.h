#pragma once

#include <QPoint>

#include <QtGlobal>

#include <map>
#include <vector>

// The cells one change wrote and removed, per level number, each once, in row order: written are those
// whose file the change left in place, removed those it left without one.
struct TChangedCells {
    std::map<int, std::vector<QPoint>> Written;
    std::map<int, std::vector<QPoint>> Removed;
};

// What a change did, announced once when it ends, while it still holds the image's lock.
struct TChangeNotice {
    TChangedCells Cells;
    // The step it made (0 for none) and the serial of the history's head after it (0 when it did not
    // move the head).
    int Step = 0;
    qint64 Serial = 0;
    // Whether its cells enter the record of changed cells: not for an image being made, nor for a rebuild
    // of the levels above, which brings the record up to date itself.
    bool RecordsCells = true;
    // Whether the grid's objects of its cells go too: Undo and Redo change cells behind the operations'
    // backs, while an operation keeps the grid of the level it works on in step itself (a move that
    // fails keeps its objects).
    bool DropsGridObjects = false;
};
