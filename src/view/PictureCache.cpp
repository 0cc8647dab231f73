/*
 * Keeps decoded pictures in a list ordered by last use, with a hash index from key to list node
 * and a running byte total. Insert and Remove change all three together, so each node has one
 * index entry and Held stays the sum of BytesOf. Insert does not enforce the limit: the caller
 * runs TrimToLimit afterwards, which drops entries from the list's back.
 */
#include "view/PictureCache.h"

#include <algorithm>

namespace {

// What one entry costs beside its pixels: the list and index nodes and the picture's own header,
// with the allocator's bookkeeping.
constexpr qint64 EntryOverhead = 256;

constexpr qint64 MaximumLimit = qint64(256) << 20;

} // namespace

qint64 TPictureCache::LimitForScreen(QSize devicePixels)
{
    // A view holds the cells it touches: up to one cell more than fit along each side, and with a
    // partial cell at both ends at most two more, of at most LargestSide pixels each.
    const qint64 viewBytes = (devicePixels.width() + 2 * qint64(LargestSide)) * (devicePixels.height() + 2 * qint64(LargestSide)) * 4;
    // For 1920 × 1080: 2432 × 1592 × 4 is about 15.5 million bytes, so the limit is about 46.5
    // million, below the cap.
    return std::min(3 * viewBytes, MaximumLimit);
}

TPictureCache::TPictureCache() : Limit(LimitForScreen(QSize(1920, 1080))) {}

void TPictureCache::SetByteLimit(qint64 bytes)
{
    Limit = bytes;
    TrimToLimit();
}

std::size_t TPictureCache::PictureCount(int level) const
{
    return std::size_t(std::count_if(Recency.begin(), Recency.end(), [level](const TNode &node) {
        return node.Key.Level == level && !node.Entry.Picture.isNull();
    }));
}

const TPictureCache::TEntry *TPictureCache::Find(const TKey &key)
{
    const auto at = Index.find(key);
    if (at == Index.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the index's iterator and pointers to the
    // entry stay valid.
    Recency.splice(Recency.begin(), Recency, at->second);
    return &at->second->Entry;
}

const TPictureCache::TEntry *TPictureCache::Peek(const TKey &key) const
{
    const auto at = Index.find(key);
    return at == Index.end() ? nullptr : &at->second->Entry;
}

const TPictureCache::TEntry &TPictureCache::Insert(const TKey &key, TEntry entry)
{
    // The old entry has to go first: emplace would keep the existing index entry, and Held would
    // count both.
    Drop(key);
    // Counted before the move below empties the picture.
    Held += BytesOf(entry);
    Recency.push_front(TNode{key, std::move(entry)});
    Index.emplace(key, Recency.begin());
    return Recency.front().Entry;
}

void TPictureCache::Drop(const TKey &key)
{
    const auto at = Index.find(key);
    if (at != Index.end())
        Remove(at);
}

void TPictureCache::DropLevel(int level)
{
    RemoveIf([level](const TKey &key) { return key.Level == level; });
}

void TPictureCache::Outdate(const TKey &key)
{
    if (const auto at = Index.find(key); at != Index.end())
        at->second->Entry.Outdated = true;
}

void TPictureCache::OutdateRegion(int level, qint64 division, const TCellRect &region)
{
    ForEachIn(level, division, region, [](TEntry &entry) { entry.Outdated = true; });
}

void TPictureCache::OutdateAll()
{
    for (TNode &node : Recency)
        node.Entry.Outdated = true;
}

void TPictureCache::ForEachIn(int level, qint64 division, const TCellRect &region, const std::function<void(TEntry &)> &visit)
{
    if (region.IsEmpty())
        return;
    // A small region is looked up cell by cell; one with more cells than there are entries is
    // tested against the index instead.
    if (region.CellCount() <= qint64(Index.size())) {
        region.ForEachCell([&](qint64 x, qint64 y) {
            if (const auto at = Index.find({level, y * division + x}); at != Index.end())
                visit(at->second->Entry);
            return true;
        });
        return;
    }
    for (auto &[key, node] : Index)
        if (key.Level == level && region.Contains(key.Slot % division, key.Slot / division))
            visit(node->Entry);
}

qint64 TPictureCache::BytesOf(const TEntry &entry)
{
    return entry.Picture.sizeInBytes() + EntryOverhead;
}

void TPictureCache::Remove(std::unordered_map<TKey, TRecency::iterator, TKeyHash>::iterator at)
{
    // The size and the list iterator are read through the index entry, so that is erased last.
    Held -= BytesOf(at->second->Entry);
    Recency.erase(at->second);
    Index.erase(at);
}

void TPictureCache::RemoveIf(const std::function<bool(const TKey &)> &dropped)
{
    for (auto at = Index.begin(); at != Index.end();) {
        // Taken before Remove, which invalidates only the erased iterator.
        const auto next = std::next(at);
        if (dropped(at->first))
            Remove(at);
        at = next;
    }
}

void TPictureCache::TrimToLimit()
{
    // The front entry survives even when it alone exceeds the limit, so the reference from a
    // preceding Insert stays usable.
    while (Held > Limit && Recency.size() > 1)
        Remove(Index.find(Recency.back().Key));
}
