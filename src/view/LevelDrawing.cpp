// Drawing a level into the view from the pictures at hand.

#include "platform/ClippedDrawing.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "view/ImageView.h"
#include "view/StaleMarks.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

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

// Whether a cached entry is the cell's own picture at side device pixels and pixelRatio: a cell without
// a file serves at every size; a changed cell's picture does not.
bool Serves(const TPictureCache::TEntry *entry, int side, qreal pixelRatio)
{
    return entry && !entry->Outdated &&
           (entry->Picture.isNull() || (entry->Side == side && entry->Picture.devicePixelRatio() == pixelRatio));
}

// Draws part of a picture, source in units of its own width and height (0 to 1), into the cell at
// (left, top) of size s, only where the cell meets the paint area.
void DrawScaled(QPainter &surface, const QRect &area, qint64 left, qint64 top, qint64 s, const QImage &picture,
                const QRectF &source = QRectF(0, 0, 1, 1))
{
    const QRect target = Clipped(area, {left, top, s, s});
    if (target.isEmpty())
        return;
    const double w = picture.width(), h = picture.height();
    const double scale = 1.0 / double(s);
    const QRectF from((source.left() + (target.left() - left) * scale * source.width()) * w,
                      (source.top() + (target.top() - top) * scale * source.height()) * h,
                      target.width() * scale * source.width() * w, target.height() * scale * source.height() * h);
    surface.drawImage(QRectF(target), picture, from);
}

void DrawPlaceholder(QPainter &surface, const QRect &area, qint64 left, qint64 top, qint64 s)
{
    const QRect target = Clipped(area, {left, top, s, s});
    if (target.isEmpty())
        return;
    surface.fillRect(target, QColor::fromRgb(TImageView::PlaceholderColour));
    surface.fillRect(target, QBrush(QColor::fromRgb(TImageView::PlaceholderDotColour), Qt::Dense6Pattern));
}

} // namespace

bool TImageView::DrawStandIn(QPainter &surface, const QRect &area, const TImageLevel &level, qint64 x, qint64 y,
                             qint64 left, qint64 top, qint64 s)
{
    // The cell's own picture at another size, or from before its cell changed.
    if (const TPictureCache::TEntry *own = AtHand(KeyOf(level.Level, x, y))) {
        if (!own->Picture.isNull())
            DrawScaled(surface, area, left, top, s, own->Picture);
        return true;
    }
    // The nearest ancestor with a picture: the part of it over this cell, enlarged.
    for (int up = 1; up <= level.Level; ++up) {
        const TPictureCache::TEntry *ancestor = AtHand(KeyOf(level.Level - up, x >> up, y >> up));
        if (!ancestor || ancestor->Picture.isNull())
            continue;
        const double part = std::ldexp(1.0, -up);
        const qint64 mask = (qint64(1) << up) - 1;
        DrawScaled(surface, area, left, top, s, ancestor->Picture, QRectF((x & mask) * part, (y & mask) * part, part, part));
        return true;
    }
    // The children, reduced; the placeholder where one is not at hand.
    if (level.Level + 1 < Image.LevelCount()) {
        const TPictureCache::TEntry *children[4];
        bool any = false;
        for (int i = 0; i < 4; ++i) {
            children[i] = AtHand(KeyOf(level.Level + 1, 2 * x + i % 2, 2 * y + i / 2));
            any = any || (children[i] && !children[i]->Picture.isNull());
        }
        if (any) {
            const qint64 half = s / 2;
            for (int i = 0; i < 4; ++i) {
                const qint64 childLeft = left + (i % 2) * half, childTop = top + (i / 2) * half;
                const qint64 side = i % 2 ? s - half : half;
                if (!children[i])
                    DrawPlaceholder(surface, area, childLeft, childTop, std::max<qint64>(side, 1));
                else if (!children[i]->Picture.isNull())
                    DrawScaled(surface, area, childLeft, childTop, std::max<qint64>(side, 1), children[i]->Picture);
            }
            return true;
        }
    }
    DrawPlaceholder(surface, area, left, top, s);
    return false;
}

void TImageView::Draw(TImageLevel &level, QPainter &surface, qint64 offX, qint64 offY, int width, int height)
{
    std::vector<TMorveltError> errors;
    TakeIn(errors);
    for (const TMorveltError &error : errors)
        emit DecodeFailed(error.message());
    if (TopLevelIds.size() != size_t(Image.LevelCount()) ||
        !std::equal(TopLevelIds.begin(), TopLevelIds.end(), Image.Levels.begin(),
                    [](int id, const auto &shown) { return id == shown->Id; }))
        KeepTopLevels();

    const qint64 s = level.CellSize();
    const QRect area(0, 0, width, height);
    // The part of the area the surface's clip leaves (a picture that arrived repaints its cell only):
    // the cells outside it are counted and asked for, but not drawn.
    const QRect painted = surface.hasClipping() ? surface.clipBoundingRect().toAlignedRect() & area : area;
    LastFrame = {level.Level, offX, offY, s, area};
    Wanted.clear();
    Missing = 0;
    Placeholders = 0;
    // The block of visible columns and rows, plus at most one more of each, with division truncating
    // toward zero.
    const TCellRect block =
        TCellRect{offX / s, offY / s, offX / s + width / s + 1, offY / s + height / s + 1}.ClippedTo(level.Division);
    if (block.IsEmpty())
        return;

    TPictureCache &cache = Pictures;
    cache.PixelRatio = surface.device()->devicePixelRatio();
    const int side = PictureSide(s, cache.PixelRatio);
    const TCellRect visible = block.Intersected(
        {FloorDiv(offX, s), FloorDiv(offY, s), FloorDiv(offX + width - 1, s), FloorDiv(offY + height - 1, s)});
    const TStaleCells stale(Image.Changes(), level.Level, visible);

    // One grey block with a black outline behind all visible cells; empty cells show it.
    DrawFramedRect(surface, area, CellsOnScreen(block, s, offX, offY), QColor(128, 128, 128), Qt::black);
    surface.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool unscaled = double(side) == double(s) * cache.PixelRatio;
    // The marks of cells drawn from a stand-in, without picture, or with their picture scaled are drawn
    // over them; the others carry it in their picture, so a repaint costs what it costs without marks.
    const qint64 markSide = StaleMarkSide(s);
    std::vector<QRect> markRows;
    struct TWanted {
        qint64 X, Y;
        double Distance;
    };
    std::vector<TWanted> wanted;
    const double centreX = double(offX) + width / 2.0, centreY = double(offY) + height / 2.0;
    visible.ForEachCell([&](qint64 x, qint64 y) {
        const TPictureCache::TKey key = KeyOf(level.Level, x, y);
        if (Undrawable.count(CellId(key)))
            return true;
        const qint64 left = x * s - offX, top = y * s - offY;
        const bool marked = stale.Contains(x, y);
        const bool drawn = !Clipped(painted, {left, top, s, s}).isEmpty();
        const TPictureCache::TEntry *entry = cache.Find(key);
        if (Serves(entry, side, cache.PixelRatio) && (!entry->Marked || marked)) {
            if (marked && unscaled && !entry->Picture.isNull() && !entry->Marked) {
                TPictureCache::TEntry withMark = *entry;
                DrawStaleMarkInto(withMark.Picture, int(std::lround(double(markSide) * cache.PixelRatio)));
                withMark.Marked = true;
                entry = &cache.Insert(key, std::move(withMark));
            }
            if (drawn && !entry->Picture.isNull()) {
                if (unscaled)
                    surface.drawImage(QPointF(double(left), double(top)), entry->Picture);
                else
                    DrawScaled(surface, area, left, top, s, entry->Picture);
            }
            if (drawn && marked && (!unscaled || entry->Picture.isNull()))
                AddStaleMarkRows(markRows, area, left + s, top, markSide);
            return true;
        }
        ++Missing;
        if (drawn && !DrawStandIn(surface, area, level, x, y, left, top, s))
            ++Placeholders;
        if (drawn && marked)
            AddStaleMarkRows(markRows, area, left + s, top, markSide);
        const double dx = (double(x) + 0.5) * double(s) - centreX, dy = (double(y) + 0.5) * double(s) - centreY;
        wanted.push_back({x, y, dx * dx + dy * dy});
        return true;
    });
    cache.TrimToLimit();
    std::stable_sort(wanted.begin(), wanted.end(), [](const TWanted &a, const TWanted &b) { return a.Distance < b.Distance; });
    std::vector<TDecodeRequest> requests;
    requests.reserve(wanted.size());
    const QString folder = wanted.empty() ? QString() : level.Folder();
    for (const TWanted &cell : wanted) {
        requests.push_back(Request(level.Level, folder, cell.X, cell.Y, side, false));
        Wanted.emplace_back(int(cell.X), int(cell.Y));
    }
    Queue.AskForFrame(std::move(requests));
    DrawStaleMarkRows(surface, markRows);

    // The selection, outline and hatch in red over the cells, not clamped to the visible block.
    if (level.SelX1 != -1) {
        const QColor red(255, 0, 0);
        surface.setBackgroundMode(Qt::TransparentMode);
        DrawFramedRect(surface, area, CellsOnScreen(level.Selection(), s, offX, offY), QBrush(red, Qt::BDiagPattern), red);
    }
}

const QImage *TImageView::PictureForCell(TImageLevel &level, int x, int y, qint64 cellSize)
{
    const TPictureCache::TKey key = KeyOf(level.Level, x, y);
    if (Undrawable.count(CellId(key)))
        return nullptr;
    const int side = PictureSide(cellSize, Pictures.PixelRatio);
    const TPictureCache::TEntry *entry = Pictures.Find(key);
    // A picture with the view's stale mark drawn into it does not serve as the cell's own.
    if (!Serves(entry, side, Pictures.PixelRatio) || entry->Marked) {
        TDecoded decoded = DecodeCell(Request(level.Level, level.Folder(), x, y, side, false));
        if (decoded.Error) {
            Undrawable.insert(CellId(key));
            throw *decoded.Error;
        }
        entry = &Pictures.Insert(key, {std::move(decoded.Picture), side});
        Pictures.TrimToLimit();
    }
    return entry->Picture.isNull() ? nullptr : &entry->Picture;
}
