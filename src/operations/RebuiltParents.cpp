/*
 * Carries an image's change record one level up for each level of rebuilt parents. Written and
 * removed cells are grouped by level, and each level takes its children out before its own cells
 * go in, all within one RecordChanges call.
 */
#include "operations/RebuiltParents.h"

#include "operations/ParallelCells.h"
#include "pyramid/SegmentImage.h"

#include <map>

void RecordRebuiltParents(TSegmentImage &image, const TWrittenCells &written, const TWrittenCells &removed,
                          bool whiteForRemoved)
{
    using TChange = TChangeRecord::TChange;
    if (written.empty() && removed.empty())
        return;
    image.RecordChanges([&](TChangeRecord &record) {
        // Deepest level first: a parent entered for its level leaves again when its own parent was
        // rebuilt too.
        std::map<int, std::pair<std::vector<QPoint>, std::vector<QPoint>>, std::greater<>> byLevel;
        for (const auto &[level, y, x] : written)
            byLevel[level].first.emplace_back(x, y);
        for (const auto &[level, y, x] : removed)
            byLevel[level].second.emplace_back(x, y);
        for (const auto &[level, cells] : byLevel) {
            std::vector<QPoint> children;
            for (const std::vector<QPoint> *parents : {&cells.first, &cells.second})
                for (QPoint parent : *parents)
                    for (QPoint q : ChildQuadrants) {
                        const QPoint child = parent * 2 + q;
                        // Without whiteForRemoved a removed child keeps its entry, so a later
                        // RegenerateChanged can still draw its quarter white.
                        if (whiteForRemoved || record.ChangeOf(level + 1, child) != TChange::Removed)
                            children.push_back(child);
                    }
            record.TakeOut(level + 1, children);
            // With (2,2) on level 2 and (1,1) on level 1 written, (2,2) enters here and the next
            // pass takes it out as a child of (1,1).
            if (level >= 1) {
                record.Add(level, cells.first, TChange::Written);
                record.Add(level, cells.second, TChange::Removed);
            }
        }
    });
}
