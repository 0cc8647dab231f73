#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The cells of an image that changed since the levels above them were last rebuilt, per level: the
// cells written and the cells removed. Each level keeps its cells as sorted Morton (Z-order) codes, in
// which the descendants of a cell on any deeper level form one contiguous range: whether a cell has
// changed descendants is one range lookup per level below, whatever the number of changed cells.
// Kept in the image folder's hidden .morvelt/ folder, shared by every process that changes the image.
class TChangeRecord {
public:
    enum class TChange { Written, Removed };
    struct TCell {
        QPoint Cell;
        TChange Change;
    };

    // The Morton code of a cell: the bits of x and y interleaved, x in the lower bit of each pair, so
    // the children of code m are 4m + 0..3.
    static std::uint64_t CodeOf(QPoint cell);
    static QPoint CellOf(std::uint64_t code);

    // Records cells of level as written or removed; a cell recorded before takes its new change. Cells of
    // level 0 have no ancestors and are not recorded.
    void Add(int level, const std::vector<QPoint> &cells, TChange change);
    // Takes cells of level out of the record (those not in it are ignored).
    void TakeOut(int level, const std::vector<QPoint> &cells);
    void Clear() { Levels.clear(); }

    bool IsEmpty() const;
    std::int64_t Count() const;
    // The deepest level with a recorded cell; -1 when the record is empty.
    int DeepestLevel() const;
    // The recorded cells of level in Morton order.
    std::vector<TCell> CellsOf(int level) const;
    std::optional<TChange> ChangeOf(int level, QPoint cell) const;
    // Whether a cell of a deeper level under cell of level is recorded.
    bool HasChangedDescendants(int level, QPoint cell) const;
    // Which cells of the inclusive block x0..x1 × y0..y1 of level have changed descendants, row by row:
    // per deeper level, the recorded cells under the block when they are not many more than its cells,
    // else one lookup per cell not found yet.
    std::vector<char> StaleCellsIn(int level, int x0, int y0, int x1, int y1) const;
    // How many segments a rebuild of every ancestor of the recorded cells visits: the ancestors of the
    // recorded cells, each counted once.
    std::int64_t WaitingSegmentCount() const;
    // The line Check shows after its own message: "12 segments wait for Regen changed"; empty when
    // none waits.
    QString WaitingLine() const;
    // Bytes of memory the record holds.
    std::size_t MemoryBytes() const;

    // The record's file in an image folder.
    static QString FileOf(const QString &imageFolder);
    // The record of an image folder; empty when it has none. Fails when the file cannot be read or is
    // damaged, naming it.
    static TChangeRecord Load(const QString &imageFolder);
    // The record a file's bytes hold; fails naming file when they are damaged.
    static TChangeRecord FromBytes(const QByteArray &bytes, const QString &file);
    // Writes the record whole (temporary file, then rename), making the hidden folder when needed.
    void Save(const QString &imageFolder) const;
    // The bytes Save writes.
    QByteArray Bytes() const;
    // The identity, time and size of the record's file, to tell whether another process wrote it
    // since; all -1 when there is none.
    using TStamp = std::array<qint64, 3>;
    static TStamp FileStamp(const QString &imageFolder);

    bool operator==(const TChangeRecord &) const = default;

private:
    // Per level, sorted entries code << 1 | removed, one per cell.
    std::vector<std::vector<std::uint64_t>> Levels;
};
