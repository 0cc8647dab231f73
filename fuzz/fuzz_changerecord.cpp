// The reader of the record of changed cells on any bytes, and what the record answers once read: a
// record that reads back is written again as bytes that read back to the same record, and the same
// bytes when the input held no empty level.

#include "platform/MorveltError.h"
#include "change/ChangeRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TChangeRecord record;
    try {
        record = TChangeRecord::FromBytes(bytes, QStringLiteral("changed-cells"));
    } catch (const TMorveltError &) {
        return 0;
    }
    const QByteArray written = record.Bytes();
    if (TChangeRecord::FromBytes(written, QStringLiteral("changed-cells")) != record)
        std::abort();
    if (written.size() > bytes.size() || (written.size() == bytes.size() && written != bytes))
        std::abort();
    // Every recorded cell is inside its level's grid, is found where it is, and makes every ancestor
    // stale.
    std::int64_t count = 0;
    for (int level = 0; level <= record.DeepestLevel(); ++level)
        for (const TChangeRecord::TCell &cell : record.CellsOf(level)) {
            ++count;
            const qint64 side = qint64(1) << level;
            if (cell.Cell.x() < 0 || cell.Cell.y() < 0 || cell.Cell.x() >= side || cell.Cell.y() >= side ||
                record.ChangeOf(level, cell.Cell) != cell.Change)
                std::abort();
            if (level > 0 && !record.HasChangedDescendants(level - 1, QPoint(cell.Cell.x() / 2, cell.Cell.y() / 2)))
                std::abort();
        }
    if (count != record.Count() || record.IsEmpty() != (count == 0))
        std::abort();
    if (record.DeepestLevel() > 0 && !record.StaleCellsIn(0, 0, 0, 0, 0).at(0))
        std::abort();
    record.WaitingSegmentCount();
    record.WaitingLine();
    return 0;
}
