#pragma once

#include "operations/VerifyImage.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

class IOperationProgress;

// The decoding part of verify: every segment file decoded once, on every core, and with the parents'
// comparison the composition of each parent's children compared with it from the same decodings.

// One segment file of a level: its cell, its path, and whether it decoded as a segment of 256 × 256.
struct TVerifiedSegment {
    QPoint Cell;
    QString Path;
    bool Readable = false;
};

// The segment files of one level of the image, in row order, and where each cell's file is.
struct TVerifiedLevel {
    int Level = 0;
    int Id = 0;
    QString Folder;
    std::vector<TVerifiedSegment> Segments;
    std::unordered_map<qint64, std::size_t> ByCell;

    static qint64 CellKey(QPoint cell) { return (qint64(cell.y()) << 32) | quint32(cell.x()); }
    // The cell's segment file; null when it has none.
    TVerifiedSegment *At(QPoint cell);
    // Fills ByCell from Segments.
    void IndexCells();
};

// Takes one finding; called from any thread.
using TAddFinding = std::function<void(TVerifyFinding::TKind kind, int level, QPoint cell, const QString &file, const QString &what)>;

struct TParentsCompared {
    qint64 Count = 0;
    // Lowest PSNR of the parents compared, in dB; infinite when none differed at all.
    double LowestPsnr = 0;
};

// Decodes every segment of levels (in the order of their numbers) in full, once, one progress step
// each: one that cannot be decoded or is not 256 × 256 is a finding, the others become Readable. With
// parents, each parent whose four children and itself are readable is compared with their composition
// as Regen makes it (each child halved into its quarter), and one further than ParentPsnrThreshold away
// is a finding. Fails when the progress display fails.
TParentsCompared DecodeSegments(std::vector<TVerifiedLevel> &levels, bool parents, IOperationProgress &progress,
                                const TAddFinding &add);
