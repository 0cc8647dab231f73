// Moving the selection: the drag with its picture and its drop, and the Move command with the Move-to dialog.

#include "app/CommandOutcome.h"
#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "change/ImageChange.h"
#include "operations/MoveRegion.h"
#include "platform/ClippedDrawing.h"
#include "platform/MorveltError.h"

#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// When a drop or a Move command is over, also after an error: the drag ends and the view shows the outcome.
auto EndDragWhenDone(TfmMorvelt &window)
{
    return qScopeGuard([&window] {
        window.CancelDrag();
        window.RepaintNow();
    });
}

} // namespace

void TfmMorvelt::StartDrag(int column, int row)
{
    if (!CurLevel || CurLevel->SelX1 == -1)
        return;
    const TImageLevel &level = *CurLevel;
    // A selection wholly outside the grid has nothing to drag.
    if (level.SelX2 < 0 || level.SelX1 >= level.Division || level.SelY2 < 0 || level.SelY1 >= level.Division)
        return;
    DragStartX = DragX = column;
    DragStartY = DragY = row;
    Dragging = true;
}

void TfmMorvelt::DrawDragImage(QPainter &surface)
{
    TImageLevel &level = *CurLevel;
    if (level.SelX1 == -1)
        return;
    // The selection clamped to the grid is the dragged picture: a grey block, the cells' pictures stretched
    // to the cell size, a red outline; its top-left corner is the selection's, shifted by the drag, with
    // the products in integers and the offsets unrounded.
    const TCellRect dragged = level.Selection().ClippedTo(level.Division);
    if (dragged.IsEmpty())
        return;
    const int x1 = int(dragged.X1), y1 = int(dragged.Y1);
    const qint64 s = level.CellSize();
    const qint64 left = qint64(std::nearbyint(double(s * (qint64(level.SelX1) + DragX - DragStartX)) - OffsetX));
    const qint64 top = qint64(std::nearbyint(double(s * (qint64(level.SelY1) + DragY - DragStartY)) - OffsetY));
    const TScreenRect onScreen{left, top, dragged.Width() * s, dragged.Height() * s};
    const QRect area(0, 0, PaintBox->width(), PaintBox->height());
    if (const QRect block = Clipped(area, onScreen); !block.isEmpty())
        surface.fillRect(block, QColor(128, 128, 128));

    // Only the cells that reach into the paint area are drawn, from the pictures the level draws itself.
    const qint64 c0 = std::max<qint64>(0, FloorDiv(area.left() - left, s));
    const qint64 c1 = std::min<qint64>(dragged.Width() - 1, FloorDiv(area.right() - left, s));
    const qint64 r0 = std::max<qint64>(0, FloorDiv(area.top() - top, s));
    const qint64 r1 = std::min<qint64>(dragged.Height() - 1, FloorDiv(area.bottom() - top, s));
    std::optional<TMorveltError> failure;
    surface.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qint64 j = r0; j <= r1 && !failure; ++j)
        for (qint64 i = c0; i <= c1 && !failure; ++i) {
            try {
                if (const QImage *picture = View->PictureForCell(level, int(x1 + i), int(y1 + j), s))
                    surface.drawImage(QRectF(double(left + i * s), double(top + j * s), double(s), double(s)), *picture);
            } catch (const TMorveltError &error) {
                failure = error;
            }
        }

    DrawFramedRect(surface, area, onScreen, Qt::NoBrush, QColor(255, 0, 0));
    if (failure)
        throw *failure;
}

bool TfmMorvelt::MoveWithDownLevels()
{
    const TImageLevel &level = *CurLevel;
    if (level.Level >= Image->LevelCount() - 1 ||
        !level.HasDownLevelSegments(level.Selection()))
        return false;
    return Dialogs.ConfirmDestroy(this, QStringLiteral("Move including a down level segments ?"));
}

void TfmMorvelt::DropSelection()
{
    const auto finish = EndDragWhenDone(*this);
    const qint64 dx = qint64(DragX) - DragStartX;
    const qint64 dy = qint64(DragY) - DragStartY;
    if ((dx == 0 && dy == 0) || !Dialogs.Confirm(this, QStringLiteral("Do you want to move the selected segments ?")))
        return;
    MoveAndTell(dx, dy);
}

void TfmMorvelt::bbMoveSelectedRegionClick()
{
    if (!CurLevel)
        return;
    int x, y;
    if (!Dialogs.MoveTo(this, x, y))
        return;
    const auto finish = EndDragWhenDone(*this);
    // Without a selection there is nothing to move, and nothing to ask about the levels below.
    if (CurLevel->SelX1 == -1)
        return;
    const qint64 dx = qint64(x) - CurLevel->SelX1;
    const qint64 dy = qint64(y) - CurLevel->SelY1;
    if (dx != 0 || dy != 0)
        MoveAndTell(dx, dy);
}

void TfmMorvelt::MoveAndTell(qint64 dx, qint64 dy)
{
    const bool withDown = MoveWithDownLevels();
    const TBusyCursor busy;
    TImageChange change(*CurLevel, QStringLiteral("Move"));
    const qint64 moved = MoveSelection(change, *CurLevel, dx, dy, withDown);
    change.End();
    ShowOutcome(QStringLiteral("Move: %1 moved").arg(SegmentCount(moved)));
}
