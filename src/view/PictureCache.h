#pragma once

#include "pyramid/CellRect.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <list>
#include <unordered_map>

// The view's decoded cell pictures, shared by the levels of one image, within a byte limit: the
// least recently drawn picture leaves first. An entry is either a picture made for one side length
// in device pixels, or the mark of a cell that had no segment file; both count against the limit, so
// looking at any number of cells costs at most the limit.
class TPictureCache {
public:
    struct TKey {
        int Level = 0;
        qint64 Slot = 0;
        bool operator==(const TKey &) const = default;
    };
    struct TEntry {
        // Null for a cell without a segment file.
        QImage Picture;
        // The side length in device pixels the picture was made for.
        int Side = 0;
        // The view's stale mark is drawn into the picture.
        bool Marked = false;
        // The cell changed since the picture was made: it is drawn until the new one is at hand.
        bool Outdated = false;
    };

    // Pictures are kept at most this many device pixels a side, a segment's own size: larger cells
    // draw them enlarged.
    static constexpr int LargestSide = 256;

    // Room for about three views of a screen of this many device pixels, at most 256 MB.
    static qint64 LimitForScreen(QSize devicePixels);

    TPictureCache();

    qint64 ByteLimit() const { return Limit; }
    // Sets the limit; pictures beyond it leave at once.
    void SetByteLimit(qint64 bytes);
    qint64 Bytes() const { return Held; }
    // Pictures held for one level (marks of cells without files not counted).
    std::size_t PictureCount(int level) const;

    // The cell's entry, now the most recently drawn; null when there is none.
    const TEntry *Find(const TKey &key);
    // The cell's entry without counting as drawn.
    const TEntry *Peek(const TKey &key) const;
    // Stores the cell's entry as the most recently drawn, replacing an older one. Entries stay valid
    // until they are dropped or trimmed.
    const TEntry &Insert(const TKey &key, TEntry entry);
    // Drops the least recently drawn entries beyond the limit; the most recent one always stays.
    void TrimToLimit();
    void Drop(const TKey &key);
    void DropLevel(int level);
    // Marks the cell's entry outdated, when there is one.
    void Outdate(const TKey &key);
    // Marks the entries of the region's cells of a level with division cells a side outdated; costs what
    // the smaller of the region and the entries held is.
    void OutdateRegion(int level, qint64 division, const TCellRect &region);
    void OutdateAll();

    // The device pixels per view pixel of the surface the view was last drawn on.
    qreal PixelRatio = 1;

private:
    struct TKeyHash {
        std::size_t operator()(const TKey &key) const noexcept
        {
            // Unsigned, where wrapping is defined: slots of deep levels reach 2^60.
            return std::hash<quint64>()(quint64(key.Slot) * 31 + quint64(key.Level));
        }
    };
    struct TNode {
        TKey Key;
        TEntry Entry;
    };
    using TRecency = std::list<TNode>; // most recently drawn first

    static qint64 BytesOf(const TEntry &entry);
    void Remove(std::unordered_map<TKey, TRecency::iterator, TKeyHash>::iterator at);
    void RemoveIf(const std::function<bool(const TKey &)> &dropped);
    // Visits the entries of the region's cells of a level, by whichever is smaller: the region or the index.
    void ForEachIn(int level, qint64 division, const TCellRect &region, const std::function<void(TEntry &)> &visit);

    qint64 Limit;
    qint64 Held = 0;
    TRecency Recency;
    std::unordered_map<TKey, TRecency::iterator, TKeyHash> Index;
};
