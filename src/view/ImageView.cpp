/*
 * Keeps the view's decoded pictures in step with the image. Changes outdate cached pictures and
 * raise Epoch, requests carry the Epoch they were made at, and TakeIn compares the two to tell
 * whether a result is already stale. Pictures holds what frames asked for and is trimmed to its
 * limit; TopLevels holds the first levels, which KeepTopLevels asks for again whenever they are
 * missing or outdated.
 */
#include "view/ImageView.h"

#include "change/ChangeNotice.h"
#include "pyramid/SegmentImage.h"
#include "platform/ClippedDrawing.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace {

// The side of a top level's kept picture: level 0 whole, as the overview shows it; the levels below
// at half size, enough to stand in for their descendants.
int PinnedSide(int level)
{
    return level == 0 ? TPictureCache::LargestSide : TPictureCache::LargestSide / 2;
}

} // namespace

// The queue calls back on a decoding thread; the queued call moves the work to the view's own
// thread, so the caches need no lock.
TImageView::TImageView(TSegmentImage &image)
    : Image(image), Queue([this] { QMetaObject::invokeMethod(this, &TImageView::TakeInArrived, Qt::QueuedConnection); })
{
    // These pictures must not give way to others, so their cache gets no effective limit.
    TopLevels.SetByteLimit(std::numeric_limits<qint64>::max());
    ListenerId = Image.AddChangeListener([this](const TChangeNotice &notice) { ChangeEnded(notice); });
    KeepTopLevels();
}

TImageView::~TImageView()
{
    // The listener holds a bare pointer to this view, so it must not outlive it.
    Image.RemoveChangeListener(ListenerId);
}

// Slots number a level's cells row by row: on level 3, cell (5, 2) has slot 2 * 8 + 5 = 21. TakeIn
// reverses this with % and /.
TPictureCache::TKey TImageView::KeyOf(int level, qint64 x, qint64 y) const
{
    return {level, y * (qint64(1) << level) + x};
}

TDecodeRequest TImageView::Request(int level, const QString &levelFolder, qint64 x, qint64 y, int side, bool pinned) const
{
    return {KeyOf(level, x, y), levelFolder, int(x), int(y), side, pinned ? 1.0 : Pictures.PixelRatio, pinned, Epoch};
}

void TImageView::KeepTopLevels()
{
    // Levels made anew (New, Del, a reload) have other folders: their old pictures go.
    const int count = Image.LevelCount();
    // Runs over the longer of the old and new level lists: with 5 levels known and 3 now, levels 3
    // and 4 are compared with -1 and dropped too.
    for (int level = 0; level < int(TopLevelIds.size()) || level < count; ++level) {
        const int id = level < count ? Image.Levels[size_t(level)]->Id : -1;
        if (level < int(TopLevelIds.size()) && TopLevelIds[size_t(level)] == id)
            continue;
        Pictures.DropLevel(level);
        TopLevels.DropLevel(level);
    }
    TopLevelIds.clear();
    for (const auto &level : Image.Levels)
        TopLevelIds.push_back(level->Id);

    std::vector<TDecodeRequest> requests;
    for (int level = 0; level < std::min(count, PinnedLevels); ++level) {
        const QString folder = Image.Levels[size_t(level)]->Folder();
        for (qint64 y = 0; y < (qint64(1) << level); ++y)
            for (qint64 x = 0; x < (qint64(1) << level); ++x) {
                const TPictureCache::TEntry *entry = TopLevels.Peek(KeyOf(level, x, y));
                // A cell that failed to decode is not asked for again until a change outdates it;
                // otherwise each call would repeat the failure.
                if ((!entry || entry->Outdated) && !Undrawable.count(CellId(KeyOf(level, x, y))))
                    requests.push_back(Request(level, folder, x, y, PinnedSide(level), true));
            }
    }
    if (!requests.empty())
        Queue.AskPinned(std::move(requests));
}

// Removed cells are outdated like written ones: reading them again finds no file and yields the
// null picture of an empty cell.
void TImageView::ChangeEnded(const TChangeNotice &notice)
{
    Outdate(notice.Cells.Written);
    Outdate(notice.Cells.Removed);
}

// Callers raise Epoch first, so that requests made before this change compare as older than the
// stamp set here. A cell that failed before gets another try.
void TImageView::OutdateCell(const TPictureCache::TKey &key)
{
    Pictures.Outdate(key);
    TopLevels.Outdate(key);
    Undrawable.erase(CellId(key));
    OutdatedAt[CellId(key)] = Epoch;
}

void TImageView::Outdate(const std::map<int, std::vector<QPoint>> &cellsByLevel)
{
    if (cellsByLevel.empty())
        return;
    ++Epoch;
    for (const auto &[level, cells] : cellsByLevel)
        for (QPoint cell : cells)
            OutdateCell(KeyOf(level, cell.x(), cell.y()));
    KeepTopLevels();
}

void TImageView::OutdateAll()
{
    ++Epoch;
    Pictures.OutdateAll();
    TopLevels.OutdateAll();
    Undrawable.clear();
    OutdatedAt.clear();
    // One stamp now covers every cell, which is why the stamps of single cells could be cleared.
    AllOutdatedAt = Epoch;
    KeepTopLevels();
}

// Moves the waiting results into the caches and returns the part of the last frame they may alter.
// A request made at epoch 4 for a cell outdated at 5 is old: its picture is stored only if the
// cache holds none, and its error is ignored.
QRect TImageView::TakeIn(std::vector<TMorveltError> &errors)
{
    QRect arrived;
    for (TDecoded &decoded : Queue.TakeResults()) {
        const TDecodeRequest &request = decoded.Request;
        const TPictureCache::TKey key = request.Key;
        // The level was removed while its cell was being decoded.
        if (key.Level >= Image.LevelCount())
            continue;
        const auto outdated = OutdatedAt.find(CellId(key));
        // Read before its cell changed again: it only stands in until the newer one is read.
        const bool old = request.Epoch < AllOutdatedAt || (outdated != OutdatedAt.end() && request.Epoch < outdated->second);
        if (decoded.Error) {
            // The insertion succeeds once per cell, so a failure is reported once until the cell
            // is outdated.
            if (!old && Undrawable.insert(CellId(key)).second)
                errors.push_back(*decoded.Error);
        } else {
            TPictureCache &store = request.Pinned ? TopLevels : Pictures;
            const TPictureCache::TEntry *held = store.Peek(key);
            // A picture the cache holds already, read later, stays.
            if (!old || !held)
                store.Insert(key, {std::move(decoded.Picture), request.Side, false, old});
        }
        if (!request.Pinned && key.Level == LastFrame.Level) {
            const qint64 division = qint64(1) << key.Level, s = LastFrame.CellSize;
            // With cells of 256 pixels and an offset of (100, 0), slot 21 of level 3 lands at (5 *
            // 256 - 100, 2 * 256) = (1180, 512).
            const qint64 left = key.Slot % division * s - LastFrame.OffX, top = key.Slot / division * s - LastFrame.OffY;
            arrived |= Clipped(LastFrame.Area, {left, top, s, s});
        } else if (Missing > 0 && key.Level <= LastFrame.Level + 1) {
            // A top level's picture or a child may stand in for any cell the frame lacks.
            arrived = LastFrame.Area;
        }
    }
    Pictures.TrimToLimit();
    // The stamps serve only to judge requests still in the queue; with none left, they can go.
    if (Queue.Idle())
        OutdatedAt.clear();
    return arrived;
}

// Announces by signals what TakeIn only collects; true when a picture for the frame or an error
// came in.
bool TImageView::TakeInDecoded()
{
    std::vector<TMorveltError> errors;
    const QRect arrived = TakeIn(errors);
    for (const TMorveltError &error : errors)
        emit DecodeFailed(error.message());
    if (!arrived.isEmpty())
        emit PicturesArrived(arrived);
    return !arrived.isEmpty() || !errors.empty();
}

void TImageView::TakeInArrived()
{
    TakeInDecoded();
}

void TImageView::WaitForDecodes()
{
    // Waits for at least one result, not for the queue to run dry, and returns at once when
    // nothing is asked.
    Queue.WaitForResult();
    TakeInDecoded();
}

// Draws again after each batch of results until the frame is settled. Uses TakeIn directly, so no
// signals are emitted; the first error is thrown only after the last drawing is complete.
void TImageView::DrawSettled(TImageLevel &level, QPainter &surface, qint64 offX, qint64 offY, int width, int height)
{
    std::vector<TMorveltError> errors;
    for (;;) {
        Draw(level, surface, offX, offY, width, height);
        if (Settled())
            break;
        Queue.WaitForResult();
        TakeIn(errors);
    }
    if (!errors.empty())
        throw errors.front();
}

std::size_t TImageView::DecodedPictureCount(int level) const
{
    return Pictures.PictureCount(level);
}

// An empty cell's null picture and an outdated picture both count as not there, and TopLevels is
// not consulted.
bool TImageView::HasDecodedPicture(int level, int x, int y) const
{
    const TPictureCache::TEntry *entry = Pictures.Peek(KeyOf(level, x, y));
    return entry && !entry->Picture.isNull() && !entry->Outdated;
}

// Prefers the frame's picture, then the top level's, even if outdated. Failing both, it returns
// the Pictures entry: null when nothing is known of the cell, or an entry with a null picture.
const TPictureCache::TEntry *TImageView::AtHand(const TPictureCache::TKey &key) const
{
    const TPictureCache::TEntry *entry = Pictures.Peek(key);
    if (entry && !entry->Picture.isNull())
        return entry;
    const TPictureCache::TEntry *top = TopLevels.Peek(key);
    return top && !top->Picture.isNull() ? top : entry;
}

// May be an outdated picture; null when level 0 has not been decoded or has no file.
QImage TImageView::TopPicture() const
{
    const TPictureCache::TEntry *entry = TopLevels.Peek(KeyOf(0, 0, 0));
    return entry ? entry->Picture : QImage();
}
