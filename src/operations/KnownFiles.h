#pragma once

#include "operations/ParentComposition.h"
#include "pyramid/TileStore.h"

#include <QPoint>
#include <QString>

#include <vector>

class TSegmentImage;

// What a rebuild of upper levels knows of the segment files of the levels it works on: what the lookups
// and listings of its plan found when it began, and what it wrote since. The workers of a step only look
// it up; it changes on the calling thread, between the phases of a step.
class TKnownFiles {
public:
    explicit TKnownFiles(const TSegmentImage &image);

    // The files found on level, in row order, each cell once.
    void AddFound(int level, std::vector<TileStore::TListedFile> files);
    bool Has(int level, QPoint cell) const { return Find(level, cell) || Written.count({level, cell.y(), cell.x()}); }
    // The cell's file: under the spelling found, else the capital one this operation creates.
    QString Path(int level, QPoint cell) const;
    void MarkWritten(int level, QPoint cell) { Written.insert({level, cell.y(), cell.x()}); }
    // The segments the operation wrote, each once however often it was written.
    const TWrittenCells &WrittenCells() const { return Written; }
    qint64 WrittenCount() const { return qint64(Written.size()); }

private:
    const TileStore::TListedFile *Find(int level, QPoint cell) const;

    const TSegmentImage &Image;
    std::vector<std::vector<TileStore::TListedFile>> Found; // by level, in row order
    TWrittenCells Written;
};

// A segment written by a work item, for the calling thread to note and to drop from its level's grid
// (a later use reads the file).
struct TWrittenSegment {
    int Level;
    QPoint Cell;
};
using TWrites = std::vector<TWrittenSegment>;

// Notes the written segments in known and drops their grid slots; written is empty afterwards.
void NoteWrites(TSegmentImage &image, TWrites &written, TKnownFiles &known);
