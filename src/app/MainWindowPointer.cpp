// Pointer navigation and selection: pan, rubber-band selection with edge auto-scroll, the caption,
// and the All, Clear and Down commands.

#include "app/MainWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The column or row at a picture position, truncated toward zero; far outside the grid it is held at
// the integer bounds, which lie outside it too.
int CellIndex(double position, double cellSize)
{
    const double index = std::trunc(position / cellSize);
    return int(std::clamp(index, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// Width of the band along each edge of the paint area where selecting scrolls the view.
constexpr int EdgeBand = 16;

} // namespace

bool TfmMorvelt::PointToCell(int x, int y, int &column, int &row) const
{
    const double s = double(CurLevel->CellSize());
    column = CellIndex(x + OffsetX, s);
    row = CellIndex(y + OffsetY, s);
    return CurLevel->IsValidCell(column, row);
}

void TfmMorvelt::PaintBoxMouseDown(Qt::MouseButton button, int x, int y)
{
    if (!CurLevel)
        return;
    if (button != Qt::LeftButton) {
        PanX = x;
        PanY = y;
    } else {
        // The top level is never selected with the pointer.
        if (CurLevel->Level == 0)
            return;
        int column, row;
        if (!PointToCell(x, y, column, row))
            return;
        // A press inside the selection starts dragging it; elsewhere it starts a new selection.
        if (CurLevel->InSelection(column, row)) {
            StartDrag(column, row);
        } else {
            // The far corner starts at the anchor too, so a click selects its one cell.
            CurLevel->SetSelection(TCellRect::Cell(column, row));
            Selecting = true;
            RepaintNow();
        }
    }
    LastMouseX = x;
    LastMouseY = y;
    AutoScroll = false;
}

void TfmMorvelt::PaintBoxMouseMove(int x, int y)
{
    if (!CurLevel)
        return;
    int column, row;
    bool stoppedEarly = false;
    if (Dragging) {
        AutoScroll = false;
        if (!PointToCell(x, y, column, row)) {
            stoppedEarly = true;
        } else {
            if (column != DragX || row != DragY) {
                DragX = column;
                DragY = row;
                RepaintNow();
            }
            AutoScroll = true;
        }
    } else if (PanX != -1) {
        OffsetX += PanX - x;
        OffsetY += PanY - y;
        PanX = x;
        PanY = y;
        RepaintNow();
    } else if (Selecting) {
        AutoScroll = false;
        if (!PointToCell(x, y, column, row)) {
            stoppedEarly = true;
        } else {
            if (column < CurLevel->SelX1 || row < CurLevel->SelY1) {
                CurLevel->SelX1 = -1;
                Selecting = false;
            } else {
                CurLevel->SelX2 = column;
                CurLevel->SelY2 = row;
                AutoScroll = true;
            }
            RepaintNow();
        }
    }
    LastMouseX = x;
    LastMouseY = y;
    if (stoppedEarly)
        return;

    const QString place = PointToCell(x, y, column, row)
                              ? QStringLiteral("(%1; %2)").arg(column).arg(row)
                              : QStringLiteral("(?\?; ?\?)");
    setWindowTitle(QStringLiteral("Tavelnor: %1, Level-%2: %3, Position: %4")
                       .arg(Image->ImageId)
                       .arg(CurLevel->Level)
                       .arg(CurLevel->Id)
                       .arg(place));
}

void TfmMorvelt::PaintBoxMouseUp(Qt::MouseButton, int, int)
{
    if (!CurLevel)
        return;
    const bool dropping = Dragging;
    EndPointerModes();
    if (dropping)
        DropSelection();
}

void TfmMorvelt::EndPointerModes()
{
    AutoScroll = false;
    LastMouseX = -1;
    PanX = -1;
    Selecting = false;
}

bool TfmMorvelt::GestureOutlivedItsButtons(Qt::MouseButtons held) const
{
    return CurLevel && held == Qt::NoButton && (Dragging || PanX != -1 || Selecting || AutoScroll);
}

void TfmMorvelt::MouseControlUpdaterTimer()
{
    FollowTheHistory(true);
    // While a box is up the pointer belongs to it: nothing scrolls behind it.
    if (!CurLevel || !AutoScroll || Dialogs.BoxIsUp())
        return;
    const double s = double(CurLevel->CellSize());
    const int w = PaintBox->width();
    const int h = PaintBox->height();
    // Four independent checks; near a corner two fire and the view moves diagonally.
    const auto scrollIf = [this](bool near, double &offset, double by) {
        if (!near)
            return;
        offset += by;
        PaintBoxMouseMove(LastMouseX, LastMouseY);
        RepaintNow();
    };
    scrollIf(LastMouseX < EdgeBand, OffsetX, -s);
    scrollIf(LastMouseY < EdgeBand, OffsetY, -s);
    scrollIf(LastMouseX > w - EdgeBand, OffsetX, s);
    scrollIf(LastMouseY > h - EdgeBand, OffsetY, s);
}

void TfmMorvelt::bbSelectAllClick()
{
    if (!CurLevel)
        return;
    CurLevel->SetSelection(CurLevel->Grid());
    RepaintNow();
}

void TfmMorvelt::bbClearAllClick()
{
    if (!CurLevel)
        return;
    CurLevel->SelX1 = -1;
    RepaintNow();
}

void TfmMorvelt::bbSelectDownLevelRegionClick()
{
    if (!CurLevel || CurLevel->Level >= Image->LevelCount() - 1 || CurLevel->SelX1 == -1)
        return;
    TImageLevel &below = *Image->Levels[CurLevel->Level + 1];
    below.SetSelection(CurLevel->Selection().Down());
    CurLevel = &below;
    tbLevels->SetPosition(below.Level);
}
