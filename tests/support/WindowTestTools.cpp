#include "WindowTestTools.h"

#include "pyramid/ImageLevel.h"

QRect Selection(const TImageLevel &level)
{
    return QRect(QPoint(level.SelX1, level.SelY1), QPoint(level.SelX2, level.SelY2));
}

void Select(TImageLevel &level, QRect cells)
{
    level.SelX1 = cells.left();
    level.SelY1 = cells.top();
    level.SelX2 = cells.right();
    level.SelY2 = cells.bottom();
}

void DrawCentreMark(QImage &picture)
{
    const int cx = picture.width() / 2;
    const int cy = picture.height() / 2;
    for (int d = -8; d < 8; ++d) {
        picture.setPixel(cx + d, cy, qRgb(255, 0, 0));
        picture.setPixel(cx, cy + d, qRgb(255, 0, 0));
    }
}

QImage BackgroundWithCentreMark(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(PaintAreaBackground);
    DrawCentreMark(picture);
    return picture;
}
