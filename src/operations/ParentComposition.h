#pragma once

#include <QPoint>

#include <QImage>

#include <array>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

class IOperationProgress;
class TImageChange;
class TKnownFiles;
class TSegmentImage;

// Composing parent segments from their children, as Regen does it; the rebuilds of the upper levels
// share it.

// The segments an operation wrote, each once however often it was written: level, row, column.
using TWrittenCells = std::set<std::tuple<int, int, int>>;

// The parent of four children of the parent's own size, in quadrant order, as Regen composes it: each
// child halved into its quarter of parent, decoded only when its turn comes.
void DrawHalvedQuarters(QImage &parent, const std::function<QImage(std::size_t quadrant)> &child);

// A parent cell to compose, and the quadrants drawn white instead of from its base picture: those of
// children whose segments were removed (their picture is gone, not unknown).
struct TParentToCompose {
    QPoint Cell;
    std::array<bool, 4> WhiteQuadrants{};
};

// Composes each parent of level p from the segment files of its four children as they are on disk when
// its turn comes: missing quarters come from the parent's old picture, or from one rebuilt from its
// ancestors (the levels above it written on the way), white quarters are white; the result scaled down
// to one segment is written through change and its grid slot dropped (a later use reads the file). A
// parent without child file and without white quarter is left alone. Each level's files are found by
// lookups of the cells read, or one listing, whichever costs less (SegmentLookup). The parents run on
// every core, one progress step each; false when the operator stopped them. The cells written go into
// tally, also when a parent fails, whose error then passes on.
bool ComposeParents(TImageChange &change, TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents,
                    IOperationProgress &progress, TWrittenCells &tally);

// ComposeParents with the files known already: the parents of level p composed on every core from the
// files known has, their writes one batch, noted in known; false when the operator stopped them.
bool ComposeStep(TImageChange &change, TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents,
                 IOperationProgress &progress, TKnownFiles &known);
