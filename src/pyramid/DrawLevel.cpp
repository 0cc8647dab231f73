// Drawing a level into the view.

#include "platform/MorveltError.h"
#include "pyramid/ImageLevel.h"

#include <QPainter>

#include <algorithm>
#include <optional>

namespace {

// A one-pixel outline covering exactly the pixels from the rectangle's top-left corner up to, not
// including, right = left + width and bottom = top + height. The edges are filled rather than stroked:
// QPainter's one-pixel stroke of a rectangle whose corner lies outside the surface leaves out the
// bottom-right corner pixel.
void OutlineRect(QPainter &surface, int left, int top, int width, int height, const QColor &colour)
{
    surface.fillRect(left, top, width, 1, colour);
    surface.fillRect(left, top + height - 1, width, 1, colour);
    surface.fillRect(left, top, 1, height, colour);
    surface.fillRect(left + width - 1, top, 1, height, colour);
}

} // namespace

const QImage *TImageLevel::PictureForCell(int x, int y, int cellSize)
{
    const qint64 slot = Slot(x, y);
    if (Undrawable.count(slot))
        return nullptr;
    try {
        const TJpegSegment &segment = LoadSegment(x, y);
        if (segment.IsEmpty())
            return nullptr;
        const int denominator = segment.ScaleDenominatorFor(cellSize);
        TDecoded &decoded = Pictures[slot];
        if (decoded.ScaleDenominator != denominator) {
            decoded.Picture = segment.Decode(denominator);
            decoded.ScaleDenominator = denominator;
        }
        return &decoded.Picture;
    } catch (const TMorveltError &) {
        Pictures.erase(slot);
        Undrawable.insert(slot);
        throw;
    }
}

void TImageLevel::DrawLevel(QPainter &surface, int offX, int offY, int width, int height)
{
    const int s = CellSize();
    // The visible columns and rows, plus at most one more of each, with division truncating toward zero.
    int c0 = offX / s;
    int c1 = c0 + width / s + 1;
    int r0 = offY / s;
    int r1 = r0 + height / s + 1;
    if (c1 < 0 || c0 >= Division || r1 < 0 || r0 >= Division)
        return;
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, Division - 1);
    r1 = std::min(r1, Division - 1);

    // One grey block with a black outline behind all visible cells; empty cells show it.
    const int blockLeft = c0 * s - offX;
    const int blockTop = r0 * s - offY;
    const int blockWidth = (c1 - c0 + 1) * s;
    const int blockHeight = (r1 - r0 + 1) * s;
    surface.fillRect(blockLeft, blockTop, blockWidth, blockHeight, QColor(128, 128, 128));
    OutlineRect(surface, blockLeft, blockTop, blockWidth, blockHeight, Qt::black);

    std::optional<TMorveltError> failure;
    surface.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int y = r0; y <= r1 && !failure; ++y)
        for (int x = c0; x <= c1 && !failure; ++x) {
            try {
                if (const QImage *picture = PictureForCell(x, y, s))
                    surface.drawImage(QRect(x * s - offX, y * s - offY, s, s), *picture);
            } catch (const TMorveltError &error) {
                failure = error;
            }
        }

    // The selection, outline and hatch in red over the cells, not clamped to the visible block.
    if (SelX1 != -1) {
        const QColor red(255, 0, 0);
        surface.setBackgroundMode(Qt::TransparentMode);
        const int left = SelX1 * s - offX;
        const int top = SelY1 * s - offY;
        const int w = (SelX2 - SelX1 + 1) * s;
        const int h = (SelY2 - SelY1 + 1) * s;
        surface.fillRect(left, top, w, h, QBrush(red, Qt::BDiagPattern));
        OutlineRect(surface, left, top, w, h, red);
    }
    if (failure)
        throw *failure;
}
