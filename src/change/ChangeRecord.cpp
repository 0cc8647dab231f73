/*
 * Keeps, per level, the cells whose segments were written or removed while the levels above have
 * not caught up, and answers which cells above are stale because of them. Each level is a sorted
 * vector of numbers, one per cell, made by interleaving the bits of x and y and appending a bit
 * for the kind of change. In that order all descendants of a cell form one contiguous run, so
 * lookups are binary searches and going up a level is a shift by two bits. Add and TakeOut keep
 * the vectors sorted and free of duplicates, which every query relies on; FromBytes refuses a file
 * that breaks this.
 */
#include "change/ChangeRecord.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace {

// Levels reach 2^30 cells a side: codes of 60 bits, entries of 61.
constexpr int LevelLimit = 31;
const QByteArray FileMagic = QByteArrayLiteral("MORVELT-CHANGED-CELLS 1\n");

// The kind of change sits in the lowest bit, so entries sort by cell first, and a cell's written
// entry is the smallest number that cell can have.
constexpr std::uint64_t RemovedBit = 1;

std::uint64_t Code(std::uint64_t entry)
{
    return entry >> 1;
}

// For example code 7 becomes 14 when written and 15 when removed.
std::uint64_t Entry(std::uint64_t code, TChangeRecord::TChange change)
{
    return code << 1 | (change == TChangeRecord::TChange::Removed ? RemovedBit : 0);
}

// The bits of v (32 of them) spread to the even bit positions.
std::uint64_t Spread(std::uint64_t v)
{
    // Each step halves the group size and moves the upper half of every group up, the mask
    // clearing the leftover copies: binary 11 ends as 0101.
    v &= 0xFFFFFFFFull;
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v << 2) & 0x3333333333333333ull;
    v = (v | v << 1) & 0x5555555555555555ull;
    return v;
}

// Undoes Spread. The first mask drops the odd bits, so a whole code can be passed in to get x, and
// the code shifted right by one to get y.
std::uint64_t Gather(std::uint64_t v)
{
    v &= 0x5555555555555555ull;
    v = (v | v >> 1) & 0x3333333333333333ull;
    v = (v | v >> 2) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    v = (v | v >> 16) & 0x00000000FFFFFFFFull;
    return v;
}

// Turns cells in any order, possibly repeated, into the ascending, duplicate-free list that the
// merge in Add and the forward search in TakeOut need.
std::vector<std::uint64_t> SortedCodes(const std::vector<QPoint> &cells)
{
    std::vector<std::uint64_t> codes;
    codes.reserve(cells.size());
    for (QPoint cell : cells)
        codes.push_back(TChangeRecord::CodeOf(cell));
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

TMorveltError Damaged(const QString &file)
{
    return TMorveltError(QStringLiteral("the record of changed cells %1 is damaged; remove it and rebuild the upper levels with regen ... all")
                             .arg(QDir::toNativeSeparators(file)));
}

} // namespace

// x takes the even bits and y the odd ones: cell (3, 1) gives 5 | 1 << 1 = 7. Dropping the last
// two bits gives the parent, 7 >> 2 = 1, which is cell (1, 0).
std::uint64_t TChangeRecord::CodeOf(QPoint cell)
{
    return Spread(std::uint32_t(cell.x())) | Spread(std::uint32_t(cell.y())) << 1;
}

QPoint TChangeRecord::CellOf(std::uint64_t code)
{
    return QPoint(int(Gather(code)), int(Gather(code >> 1)));
}

// Records one kind of change for the cells, the latest call winning: a cell recorded as written
// and now removed is kept once, as removed.
void TChangeRecord::Add(int level, const std::vector<QPoint> &cells, TChange change)
{
    // Level 0 has no ancestors that could wait for it.
    if (cells.empty() || level == 0)
        return;
    // The resize has to come before the reference to the level's vector is taken below, as it may
    // move the vectors.
    if (level >= int(Levels.size()))
        Levels.resize(size_t(level) + 1);
    std::vector<std::uint64_t> added = SortedCodes(cells);
    for (std::uint64_t &code : added)
        code = Entry(code, change);
    // One pass over both sorted lists; a cell in both takes its new entry.
    const std::vector<std::uint64_t> &old = Levels[size_t(level)];
    std::vector<std::uint64_t> merged;
    merged.reserve(old.size() + added.size());
    auto o = old.begin();
    for (std::uint64_t entry : added) {
        for (; o != old.end() && Code(*o) < Code(entry); ++o)
            merged.push_back(*o);
        // The old entry of the same cell is skipped whatever its kind: old 14 and added 15 both
        // have code 7, and only 15 goes into the result.
        if (o != old.end() && Code(*o) == Code(entry))
            ++o;
        merged.push_back(entry);
    }
    merged.insert(merged.end(), o, old.end());
    Levels[size_t(level)] = std::move(merged);
}

// Forgets the cells on this level whether they were written or removed; cells that are not
// recorded are ignored.
void TChangeRecord::TakeOut(int level, const std::vector<QPoint> &cells)
{
    if (level >= int(Levels.size()) || cells.empty())
        return;
    const std::vector<std::uint64_t> gone = SortedCodes(cells);
    std::vector<std::uint64_t> &entries = Levels[size_t(level)];
    auto g = gone.begin();
    std::erase_if(entries, [&](std::uint64_t entry) {
        // Entries are visited in ascending order, so the search can go on from where the last one
        // stopped instead of from the start.
        g = std::lower_bound(g, gone.end(), Code(entry));
        return g != gone.end() && *g == Code(entry);
    });
    // Empty levels at the end are dropped so that the vector's size stays close to the deepest
    // level in use; empty ones in between must stay, since the index is the level number.
    while (!Levels.empty() && Levels.back().empty())
        Levels.pop_back();
}

bool TChangeRecord::IsEmpty() const
{
    return Count() == 0;
}

std::int64_t TChangeRecord::Count() const
{
    std::int64_t count = 0;
    for (const auto &entries : Levels)
        count += std::int64_t(entries.size());
    return count;
}

int TChangeRecord::DeepestLevel() const
{
    for (int level = int(Levels.size()) - 1; level >= 0; --level)
        if (!Levels[size_t(level)].empty())
            return level;
    return -1;
}

std::vector<TChangeRecord::TCell> TChangeRecord::CellsOf(int level) const
{
    std::vector<TCell> cells;
    if (level < 0 || level >= int(Levels.size()))
        return cells;
    cells.reserve(Levels[size_t(level)].size());
    for (std::uint64_t entry : Levels[size_t(level)])
        cells.push_back({CellOf(Code(entry)), (entry & RemovedBit) ? TChange::Removed : TChange::Written});
    return cells;
}

std::optional<TChangeRecord::TChange> TChangeRecord::ChangeOf(int level, QPoint cell) const
{
    if (level < 0 || level >= int(Levels.size()))
        return std::nullopt;
    const std::vector<std::uint64_t> &entries = Levels[size_t(level)];
    const std::uint64_t code = CodeOf(cell);
    // Searching for the written form finds the cell's entry of either kind, because the removed
    // form is the next number up. The code still has to be compared, as the search may stop at a
    // later cell.
    const auto it = std::lower_bound(entries.begin(), entries.end(), Entry(code, TChange::Written));
    if (it == entries.end() || Code(*it) != code)
        return std::nullopt;
    return (*it & RemovedBit) ? TChange::Removed : TChange::Written;
}

// Looks only at levels below the given one; a change of the cell itself does not count.
bool TChangeRecord::HasChangedDescendants(int level, QPoint cell) const
{
    const std::uint64_t code = CodeOf(cell);
    for (int deeper = level + 1; deeper < int(Levels.size()); ++deeper) {
        const std::vector<std::uint64_t> &entries = Levels[size_t(deeper)];
        if (entries.empty())
            continue;
        // The descendants on this level are the codes [code << d, (code + 1) << d).
        const int d = 2 * (deeper - level);
        // For code 1 two levels up, d is 4: the descendants have codes 16 to 31, so entries from
        // 32 up to but not including 64. Both bounds use the written form, so a removed first
        // descendant is inside and the cell after the last is outside.
        const std::uint64_t first = Entry(code << d, TChange::Written);
        const std::uint64_t end = Entry((code + 1) << d, TChange::Written);
        const auto it = std::lower_bound(entries.begin(), entries.end(), first);
        if (it != entries.end() && *it < end)
            return true;
    }
    return false;
}

// Answers HasChangedDescendants for a whole block at once, both corners included, as one flag per
// cell, row by row.
std::vector<char> TChangeRecord::StaleCellsIn(int level, int x0, int y0, int x1, int y1) const
{
    const std::int64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
    std::vector<char> stale(size_t(std::max<std::int64_t>(width * height, 0)), 0);
    if (stale.empty())
        return stale;
    // Morton codes grow with each coordinate: the block's descendants lie between those of its corners.
    const std::uint64_t first = CodeOf(QPoint(x0, y0)), last = CodeOf(QPoint(x1, y1));
    for (int deeper = level + 1; deeper < int(Levels.size()); ++deeper) {
        const std::vector<std::uint64_t> &entries = Levels[size_t(deeper)];
        const int d = 2 * (deeper - level);
        const auto from = std::lower_bound(entries.begin(), entries.end(), Entry(first << d, TChange::Written));
        const auto to = std::lower_bound(from, entries.end(), Entry((last + 1) << d, TChange::Written));
        // Stepping through an entry costs a small part of a lookup's binary search.
        if (to - from <= 16 * std::int64_t(stale.size())) {
            // The range between the corners also holds cells outside the block, hence the bounds
            // test: for (1, 0) to (2, 0) the codes are 1 and 4, and codes 2 and 3 between them are
            // (0, 1) and (1, 1).
            for (auto it = from; it != to; ++it) {
                const QPoint cell = CellOf(Code(*it) >> d);
                if (cell.x() >= x0 && cell.x() <= x1 && cell.y() >= y0 && cell.y() <= y1)
                    stale[size_t((cell.y() - y0) * width + (cell.x() - x0))] = 1;
            }
            continue;
        }
        // With many more entries than cells, one search per cell is cheaper, and cells already
        // found stale on another level need none.
        for (std::int64_t i = 0; i < std::int64_t(stale.size()); ++i) {
            if (stale[size_t(i)])
                continue;
            const std::uint64_t code = CodeOf(QPoint(int(x0 + i % width), int(y0 + i / width)));
            const auto it = std::lower_bound(from, to, Entry(code << d, TChange::Written));
            stale[size_t(i)] = it != to && *it < Entry((code + 1) << d, TChange::Written);
        }
    }
    return stale;
}

// Counts the distinct ancestors, up to level 0, of all recorded cells. Recorded codes 4 and 5 on
// level 2 share parent 1 on level 1, whose parent is 0 on level 0, so two segments wait.
std::int64_t TChangeRecord::WaitingSegmentCount() const
{
    // Level by level upwards: the parents of the recorded cells and of the parents found below.
    std::int64_t count = 0;
    std::vector<std::uint64_t> below; // codes of the level below that have stale ancestors
    for (int level = DeepestLevel(); level >= 1; --level) {
        std::vector<std::uint64_t> here;
        for (std::uint64_t entry : Levels[size_t(level)])
            here.push_back(Code(entry));
        std::vector<std::uint64_t> cells;
        std::set_union(here.begin(), here.end(), below.begin(), below.end(), std::back_inserter(cells));
        below.clear();
        // The codes are ascending and stay so after the shift, so equal parents are neighbours and
        // comparing with the last one is enough to count each once.
        for (std::uint64_t code : cells)
            if (below.empty() || below.back() != code >> 2)
                below.push_back(code >> 2);
        count += std::int64_t(below.size());
    }
    return count;
}

QString TChangeRecord::WaitingLine() const
{
    const std::int64_t waiting = WaitingSegmentCount();
    if (waiting == 0)
        return {};
    return waiting == 1 ? QStringLiteral("1 segment waits for Regen changed")
                        : QStringLiteral("%1 segments wait for Regen changed").arg(waiting);
}

// Counts capacity rather than size, as reserved but unused room takes memory too.
std::size_t TChangeRecord::MemoryBytes() const
{
    std::size_t bytes = sizeof(*this) + Levels.capacity() * sizeof(Levels[0]);
    for (const auto &entries : Levels)
        bytes += entries.capacity() * sizeof(std::uint64_t);
    return bytes;
}

QString TChangeRecord::FileOf(const QString &imageFolder)
{
    return FileSystem::Join(FileSystem::Join(imageFolder, QStringLiteral(".morvelt")), QStringLiteral("changed-cells"));
}

// A missing file means an empty record, not an error. If the second read fails or is damaged as
// well, its error goes to the caller.
TChangeRecord TChangeRecord::Load(const QString &imageFolder)
{
    const QString file = FileOf(imageFolder);
    if (!QFileInfo::exists(file))
        return {};
    try {
        return FromBytes(FileSystem::ReadWholeFile(file), file);
    } catch (const TMorveltError &) {
        // A network client may have read the file as long as an older one was: read again past its caches
        // before calling the record damaged.
        return FromBytes(NetworkShare::ReadFresh(file), file);
    }
}

TChangeRecord TChangeRecord::FromBytes(const QByteArray &bytes, const QString &file)
{
    TChangeRecord record;
    if (!bytes.startsWith(FileMagic))
        throw Damaged(file);
    // Levels in ascending order, each a little-endian 32-bit level number and 64-bit count, then its
    // entries as 64-bit numbers, strictly ascending by cell and inside the level's grid.
    qsizetype at = FileMagic.size();
    int lastLevel = -1;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            throw Damaged(file);
        const quint32 level = qFromLittleEndian<quint32>(bytes.constData() + at);
        const quint64 count = qFromLittleEndian<quint64>(bytes.constData() + at + 4);
        at += 12;
        // The count is checked against the bytes left before anything is allocated, so a damaged
        // count cannot ask for a huge vector.
        if (int(level) <= lastLevel || level >= LevelLimit || count > quint64(bytes.size() - at) / 8)
            throw Damaged(file);
        lastLevel = int(level);
        std::vector<std::uint64_t> entries(count);
        // A level without entries has no memory to copy them to (its data() may be null).
        if (count > 0)
            qFromLittleEndian<quint64>(bytes.constData() + at, qsizetype(count), entries.data());
        at += qsizetype(count) * 8;
        // Level 2 has 4 by 4 cells, so codes 0 to 15 and entries 0 to 31: the limit is 1 << 5 =
        // 32. As the entries ascend, testing the last one covers all.
        const std::uint64_t limit = std::uint64_t(1) << (2 * level + 1);
        if (std::adjacent_find(entries.begin(), entries.end(), [](auto a, auto b) { return Code(a) >= Code(b); }) !=
                entries.end() ||
            (!entries.empty() && entries.back() >= limit))
            throw Damaged(file);
        // Ascending level numbers mean this only grows the vector; levels the file leaves out
        // become empty ones.
        record.Levels.resize(size_t(level) + 1);
        record.Levels[level] = std::move(entries);
    }
    while (!record.Levels.empty() && record.Levels.back().empty())
        record.Levels.pop_back();
    return record;
}

void TChangeRecord::Save(const QString &imageFolder) const
{
    const QString hidden = FileSystem::Join(imageFolder, QStringLiteral(".morvelt"));
    if (!QDir().mkpath(hidden))
        throw TMorveltError(QStringLiteral("could not create %1").arg(QDir::toNativeSeparators(hidden)));
    FileSystem::WriteFileAtomically(FileOf(imageFolder), Bytes());
}

QByteArray TChangeRecord::Bytes() const
{
    // The size must match what the loop below writes, since the buffer starts uninitialized. Empty
    // levels are left out in both places; a level of three entries takes 12 + 24 = 36 bytes.
    qsizetype size = FileMagic.size();
    for (const auto &entries : Levels)
        size += entries.empty() ? 0 : 12 + qsizetype(entries.size()) * 8;
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), FileMagic.constData(), size_t(FileMagic.size()));
    char *out = bytes.data() + FileMagic.size();
    for (size_t level = 0; level < Levels.size(); ++level) {
        const std::vector<std::uint64_t> &entries = Levels[level];
        if (entries.empty())
            continue;
        qToLittleEndian<quint32>(quint32(level), out);
        qToLittleEndian<quint64>(quint64(entries.size()), out + 4);
        qToLittleEndian<quint64>(entries.data(), qsizetype(entries.size()), out + 12);
        out += 12 + entries.size() * 8;
    }
    return bytes;
}

TChangeRecord::TStamp TChangeRecord::FileStamp(const QString &imageFolder)
{
    // Every save renames a new file into place, so the inode tells a rewrite even within one tick of
    // the clock.
    struct stat info {};
    // A file that cannot be examined, such as one not there yet, gets a fixed stamp that differs
    // from any existing file's, whose size is not negative.
    if (::stat(QFile::encodeName(FileOf(imageFolder)).constData(), &info) != 0)
        return {-1, -1, -1};
    return {qint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size)};
}
