// Drawing a level into the view.

#include "platform/ClippedDrawing.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QPainter>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// The on-screen rectangle of the cells of rect, of size s, with the view at (offX, offY).
TScreenRect CellsOnScreen(const TCellRect &rect, qint64 s, qint64 offX, qint64 offY)
{
    return {rect.X1 * s - offX, rect.Y1 * s - offY, rect.Width() * s, rect.Height() * s};
}

// The side in device pixels of the picture kept for a cell of cellSize view pixels.
int PictureSide(qint64 cellSize, qreal pixelRatio)
{
    const double device = std::round(double(cellSize) * pixelRatio);
    return int(std::clamp(device, 1.0, double(TPictureCache::LargestSide)));
}

// Whether a cached entry serves a cell whose picture is side device pixels at pixelRatio: a cell
// without a file serves at every size.
bool Serves(const TPictureCache::TEntry *entry, int side, qreal pixelRatio)
{
    return entry && (entry->Picture.isNull() ||
                     (entry->Side == side && entry->Picture.devicePixelRatio() == pixelRatio));
}

// A cell's picture as read from its file: null without a file, and also when it failed.
struct TFetched {
    QImage Picture;
    std::optional<TMorveltError> Error;
};

// Reads a cell's file, decodes it at the DCT scale that still covers side pixels and scales the
// result to side × side. The compressed bytes are dropped on return. Safe on any thread.
TFetched FetchPicture(const QString &segmentPath, int side, qreal pixelRatio)
{
    TFetched fetched;
    const auto outOfMemory = [&] {
        return TMorveltError(QStringLiteral("not enough memory to draw %1").arg(QDir::toNativeSeparators(segmentPath)));
    };
    try {
        const QString file = FileSystem::ExistingSpelling(segmentPath);
        if (file.isEmpty())
            return fetched;
        TJpegSegment segment;
        segment.LoadFromFile(file);
        QImage picture = segment.DecodeToCover(side, side);
        if (picture.size() != QSize(side, side))
            picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (picture.isNull())
            throw outOfMemory();
        picture.setDevicePixelRatio(pixelRatio);
        fetched.Picture = std::move(picture);
    } catch (const TMorveltError &error) {
        fetched.Error = error;
    } catch (const std::bad_alloc &) {
        // Nothing may leave a decoding thread but its result.
        fetched.Error = outOfMemory();
    }
    return fetched;
}

// Fetches cells' pictures on the view's decoding threads while the caller draws: the results are
// taken in the order of the cells, each as soon as it is ready.
class TParallelFetch {
public:
    TParallelFetch(const QString &levelFolder, std::vector<QPoint> cells, int side, qreal pixelRatio)
        : Cells(std::move(cells)), Results(Cells.size()), Ready(Cells.size(), false), Jobs(Cells.size())
    {
        std::iota(Jobs.begin(), Jobs.end(), std::size_t(0));
        Running = QtConcurrent::map(&TSegmentImage::PictureDecoders(), Jobs, [=, this](std::size_t job) {
            Results[job] = FetchPicture(TileStore::SegmentFile(levelFolder, Cells[job].x(), Cells[job].y()), side,
                                        pixelRatio);
            {
                const std::lock_guard lock(Mutex);
                Ready[job] = true;
            }
            Done.notify_all();
        });
    }
    TParallelFetch(const TParallelFetch &) = delete;
    TParallelFetch &operator=(const TParallelFetch &) = delete;
    // The threads work on this object's members: it goes only when they are done.
    ~TParallelFetch() { Running.waitForFinished(); }

    TFetched &Take(std::size_t job)
    {
        std::unique_lock lock(Mutex);
        Done.wait(lock, [&] { return Ready[job]; });
        return Results[job];
    }

private:
    const std::vector<QPoint> Cells;
    std::vector<TFetched> Results;
    std::vector<bool> Ready; // guarded by Mutex
    std::vector<std::size_t> Jobs;
    std::mutex Mutex;
    std::condition_variable Done;
    QFuture<void> Running;
};

// Draws a cell's picture into the cell whose top-left corner is at (left, top): unscaled when it was
// made at the cell's size, else scaled, only the part inside the paint area.
void DrawCellPicture(QPainter &surface, const QRect &area, qint64 left, qint64 top, qint64 cellSize,
                     const QImage &picture, bool unscaled)
{
    if (unscaled) {
        surface.drawImage(QPointF(double(left), double(top)), picture);
        return;
    }
    const QRect target = Clipped(area, {left, top, cellSize, cellSize});
    if (target.isEmpty())
        return;
    const double scale = double(picture.width()) / double(cellSize);
    const QRectF source((target.left() - left) * scale, (target.top() - top) * scale, target.width() * scale,
                        target.height() * scale);
    surface.drawImage(QRectF(target), picture, source);
}

// The stale mark drawn into a cell's picture: a right triangle with legs of side device pixels along
// its top and right edges.
void DrawStaleMarkInto(QImage &picture, int side)
{
    const QImage::Format format = picture.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    side = std::min({side, picture.width(), picture.height()});
    for (int row = 0; row < side; ++row) {
        QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(row));
        std::fill(line + picture.width() - (side - row), line + picture.width(), TImageLevel::StaleMarkColour);
    }
}

// The rows of the stale mark of a cell whose top-right corner is at (right, top), for drawing over it.
void AddStaleMarkRows(std::vector<QRect> &rows, const QRect &area, qint64 right, qint64 top, qint64 side)
{
    for (qint64 row = 0; row < side; ++row) {
        const QRect line = Clipped(area, {right - (side - row), top + row, side - row, 1});
        if (!line.isEmpty())
            rows.push_back(line);
    }
}

} // namespace

qint64 TImageLevel::StaleMarkSide(qint64 cellSize)
{
    // Large enough to see on the smallest cells of an upper level, never more than a quarter of a cell.
    return std::min<qint64>(std::max<qint64>(cellSize / 4, 1), 24);
}

std::size_t TImageLevel::DecodedPictureCount() const
{
    return Image.Pictures.PictureCount(Level);
}

bool TImageLevel::HasDecodedPicture(int x, int y) const
{
    const TPictureCache::TEntry *entry = Image.Pictures.Peek(PictureKey(x, y));
    return entry && !entry->Picture.isNull();
}

const QImage *TImageLevel::PictureForCell(int x, int y, qint64 cellSize)
{
    TPictureCache &cache = Image.Pictures;
    if (Undrawable.count(Slot(x, y)))
        return nullptr;
    const int side = PictureSide(cellSize, cache.PixelRatio);
    const TPictureCache::TEntry *entry = cache.Find(PictureKey(x, y));
    // A picture with the view's stale mark drawn into it does not serve as the cell's own.
    if (!Serves(entry, side, cache.PixelRatio) || entry->Marked) {
        TFetched fetched = FetchPicture(SegmentFileName(x, y), side, cache.PixelRatio);
        if (fetched.Error) {
            Undrawable.insert(Slot(x, y));
            throw *fetched.Error;
        }
        entry = &cache.Insert(PictureKey(x, y), {std::move(fetched.Picture), side});
        cache.TrimToLimit();
    }
    return entry->Picture.isNull() ? nullptr : &entry->Picture;
}

void TImageLevel::DrawLevel(QPainter &surface, qint64 offX, qint64 offY, int width, int height)
{
    const qint64 s = CellSize();
    // The block of visible columns and rows, plus at most one more of each, with division truncating
    // toward zero.
    const TCellRect block = TCellRect{offX / s, offY / s, offX / s + width / s + 1, offY / s + height / s + 1}.ClippedTo(Division);
    if (block.IsEmpty())
        return;

    // The cells that intersect the paint area, in drawing order (rows outer). Those without a fitting
    // picture in the cache are read and decoded in parallel while the cells are drawn in order; cells
    // that failed before are skipped. The cache is trimmed only after the drawing, so the entries found
    // stay valid until then.
    TPictureCache &cache = Image.Pictures;
    cache.PixelRatio = surface.device()->devicePixelRatio();
    const int side = PictureSide(s, cache.PixelRatio);
    struct TCell {
        int X;
        int Y;
        const TPictureCache::TEntry *Cached; // null: fetched
    };
    std::vector<TCell> cells;
    std::vector<QPoint> fetches;
    const TCellRect visible = block.Intersected(
        {FloorDiv(offX, s), FloorDiv(offY, s), FloorDiv(offX + width - 1, s), FloorDiv(offY + height - 1, s)});
    cells.reserve(std::size_t(visible.CellCount()));
    // The cells with changed descendants, from the record in memory: one lookup per visible cell at
    // the most. Their mark is drawn into their cached picture where it is drawn unscaled, so a repaint
    // costs what it costs without marks; a marked picture serves only while its cell stays stale.
    const std::vector<char> stale =
        Image.Changes().DeepestLevel() > Level && !visible.IsEmpty()
            ? Image.Changes().StaleCellsIn(Level, int(visible.X1), int(visible.Y1), int(visible.X2), int(visible.Y2))
            : std::vector<char>();
    const auto isStale = [&](qint64 x, qint64 y) {
        return !stale.empty() && stale[size_t((y - visible.Y1) * visible.Width() + (x - visible.X1))];
    };
    visible.ForEachCell([&](qint64 x, qint64 y) {
        if (Undrawable.count(Slot(int(x), int(y))))
            return true;
        const TPictureCache::TEntry *entry = cache.Find(PictureKey(int(x), int(y)));
        const bool serves = Serves(entry, side, cache.PixelRatio) && (!entry->Marked || isStale(x, y));
        cells.push_back({int(x), int(y), serves ? entry : nullptr});
        if (!cells.back().Cached)
            fetches.push_back(QPoint(int(x), int(y)));
        return true;
    });
    std::optional<TParallelFetch> fetch;
    if (!fetches.empty())
        fetch.emplace(Folder(), std::move(fetches), side, cache.PixelRatio);

    // One grey block with a black outline behind all visible cells, drawn while the decoding runs;
    // empty cells show it.
    const QRect area(0, 0, width, height);
    DrawFramedRect(surface, area, CellsOnScreen(block, s, offX, offY), QColor(128, 128, 128), Qt::black);

    // The first failing cell ends the drawing of cells; the pictures fetched after it are still kept.
    std::optional<TMorveltError> failure;
    surface.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool unscaled = double(side) == double(s) * cache.PixelRatio;
    // The marks of cells without picture, or whose picture is drawn scaled, are drawn over them.
    const qint64 markSide = StaleMarkSide(s);
    std::vector<QRect> markRows;
    std::size_t taken = 0;
    for (const TCell &cell : cells) {
        const TPictureCache::TEntry *entry = cell.Cached;
        if (!entry) {
            TFetched &fetched = fetch->Take(taken++);
            if (fetched.Error) {
                if (!failure) {
                    Undrawable.insert(Slot(cell.X, cell.Y));
                    failure = fetched.Error;
                }
                continue;
            }
            entry = &cache.Insert(PictureKey(cell.X, cell.Y), {std::move(fetched.Picture), side});
        }
        const bool marked = isStale(cell.X, cell.Y);
        if (marked && unscaled && !entry->Picture.isNull() && !entry->Marked) {
            TPictureCache::TEntry withMark = *entry;
            DrawStaleMarkInto(withMark.Picture, int(std::lround(double(markSide) * cache.PixelRatio)));
            withMark.Marked = true;
            entry = &cache.Insert(PictureKey(cell.X, cell.Y), std::move(withMark));
        }
        if (!failure && !entry->Picture.isNull())
            DrawCellPicture(surface, area, cell.X * s - offX, cell.Y * s - offY, s, entry->Picture, unscaled);
        if (marked && (!unscaled || entry->Picture.isNull()))
            AddStaleMarkRows(markRows, area, (cell.X + 1) * s - offX, cell.Y * s - offY, markSide);
    }
    cache.TrimToLimit();
    if (!markRows.empty()) {
        surface.save();
        surface.setPen(Qt::NoPen);
        surface.setBrush(QColor::fromRgb(StaleMarkColour));
        surface.drawRects(markRows.data(), int(markRows.size()));
        surface.restore();
    }

    // The selection, outline and hatch in red over the cells, not clamped to the visible block.
    if (SelX1 != -1) {
        const QColor red(255, 0, 0);
        surface.setBackgroundMode(Qt::TransparentMode);
        DrawFramedRect(surface, area, CellsOnScreen(Selection(), s, offX, offY), QBrush(red, Qt::BDiagPattern), red);
    }
    if (failure)
        throw *failure;
}
