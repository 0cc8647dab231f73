/*
 * Tells which cells changed by comparing two readings of an image's history, the one kept in Known
 * and the one Look makes. Read lists the steps in effect, Between finds those on one side only and
 * checks their number against the serial, and AddCells turns their entries into cells. Whenever a
 * check fails the answer is nullopt, never a partial list.
 */
#include "view/HistoryFollower.h"

#include "platform/MorveltError.h"
#include "pyramid/TileStore.h"

#include <algorithm>
#include <limits>

namespace {

// Tells apart two steps that bore the same number at different times.
QString MadeBy(const ImageHistory::TStep &step)
{
    return step.Time + QLatin1Char(' ') + step.User + QLatin1Char(' ') + step.Session + QLatin1Char(' ') + step.Operation;
}

} // namespace

THistoryFollower::THistoryFollower(QString imageFolder) : ImageFolder(std::move(imageFolder))
{
    Resync();
}

void THistoryFollower::Resync()
{
    try {
        Known = Read(ImageHistory::ReadHead(ImageFolder));
    } catch (const TMorveltError &) {
        // A history that cannot be read is taken as empty: the next look tells nothing of it.
        Known = {};
        // Makes the next Look answer nullopt instead of comparing with this empty state.
        Known.Settled = false;
    }
}

THistoryFollower::TState THistoryFollower::Read(const ImageHistory::THead &head) const
{
    TState state;
    state.Head = head;
    state.Settled = head.Replaying == ImageHistory::THead::None;
    const std::vector<int> numbers = ImageHistory::StepNumbers(ImageFolder);
    // With no steps left, the largest int lets Between pass over the old steps as trimmed, so only
    // an unmoved serial still gives an answer.
    state.FirstStep = numbers.empty() ? std::numeric_limits<int>::max() : numbers.front();
    for (int number : numbers) {
        // The numbers ascend, so the rest are steps not in effect, such as undone ones.
        if (number > head.Applied)
            break;
        const ImageHistory::TStep step = ImageHistory::ReadStep(ImageFolder, number, false);
        if (number == head.Applied && step.Open)
            state.Settled = false;
        state.Applied.push_back({number, MadeBy(step)});
    }
    return state;
}

THistoryFollower::TLook THistoryFollower::Look(const ImageHistory::THead &head)
{
    TLook look;
    // Spares reading the steps again while the same change is still under way.
    if (head.Serial == UnderWaySerial) {
        look.UnderWay = true;
        return look;
    }
    try {
        const TState now = Read(head);
        if (!now.Settled) {
            UnderWaySerial = head.Serial;
            look.UnderWay = true;
            return look;
        }
        look.Cells = Known.Settled ? Between(Known, now) : std::nullopt;
        // Replaced even when the cells could not be told, so the next look counts from here.
        Known = now;
    } catch (const TMorveltError &) {
        Known = {};
        Known.Settled = false;
        look.Cells.reset();
    }
    return look;
}

std::optional<THistoryFollower::TCellsByLevel> THistoryFollower::Between(const TState &before, const TState &now) const
{
    // Steps trimmed meanwhile are the oldest: those before the first step left count as common.
    auto old = std::find_if(before.Applied.begin(), before.Applied.end(),
                            [&](const TStepId &step) { return step.Number >= now.FirstStep; });
    auto current = now.Applied.begin();
    while (old != before.Applied.end() && current != now.Applied.end() && *old == *current) {
        ++old;
        ++current;
    }
    // If steps 1, 2, 3 were known and only 1 is in effect now, two steps differ and the serial
    // must have moved by exactly 4.
    const qint64 steps = (before.Applied.end() - old) + (now.Applied.end() - current);
    if (now.Head.Serial - before.Head.Serial != 2 * steps)
        return std::nullopt;
    TCellsByLevel cells;
    for (; old != before.Applied.end(); ++old)
        if (!AddCells(*old, cells))
            return std::nullopt;
    for (; current != now.Applied.end(); ++current)
        if (!AddCells(*current, cells))
            return std::nullopt;
    // A cell touched by several steps, or by an entry's old and new name alike, is listed once, in
    // row order.
    for (auto &[level, points] : cells) {
        std::sort(points.begin(), points.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
        points.erase(std::unique(points.begin(), points.end()), points.end());
    }
    return cells;
}

// Reads the step afresh, as an undone step's number may be gone or belong to another step by now.
// On false, cells may be partly filled; Between then discards it.
bool THistoryFollower::AddCells(const TStepId &id, TCellsByLevel &cells) const
{
    const std::vector<int> numbers = ImageHistory::StepNumbers(ImageFolder);
    if (!std::binary_search(numbers.begin(), numbers.end(), id.Number))
        return false;
    const ImageHistory::TStep step = ImageHistory::ReadStep(ImageFolder, id.Number);
    if (MadeBy(step) != id.Made || step.DamagedLine != 0)
        return false;
    for (const ImageHistory::TEntry &entry : step.Entries) {
        if (entry.Kind != ImageHistory::TEntry::Segment)
            return false;
        int x, y;
        // Either name may be empty; the one that is there still gives the cell.
        for (const QString &name : {entry.OldName, entry.NewName})
            if (!name.isEmpty() && TileStore::ParseSegmentFileName(name, x, y))
                cells[entry.Level].push_back(QPoint(x, y));
    }
    return true;
}
