/*
 * Paints a small picture inside a one-pixel black border, with a red rectangle for the visible
 * part, and turns left clicks and drags into positions. Show stores the state that paintEvent
 * later reads. The mouse handlers go through Move, which only reports to MovedTo; the rectangle
 * stays put until Show is called again.
 */
#include "view/Overview.h"

#include "view/ImageView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TOverview::TOverview(QWidget *parent) : QWidget(parent)
{
    setFixedSize(Side + 2, Side + 2);
    setCursor(Qt::PointingHandCursor);
}

void TOverview::Show(const QImage &picture, const QRectF &viewPart)
{
    // Compares cache keys, not pixels, so a repeated call costs little.
    if (picture.cacheKey() == Picture.cacheKey() && viewPart == ViewPart)
        return;
    Picture = picture;
    ViewPart = viewPart;
    update();
}

void TOverview::paintEvent(QPaintEvent *)
{
    QPainter surface(this);
    const QRect inside(1, 1, Side, Side);
    surface.fillRect(rect(), Qt::black);
    if (Picture.isNull()) {
        surface.fillRect(inside, QColor::fromRgb(TImageView::PlaceholderColour));
        surface.fillRect(inside, QBrush(QColor::fromRgb(TImageView::PlaceholderDotColour), Qt::Dense6Pattern));
    } else {
        surface.setRenderHint(QPainter::SmoothPixmapTransform);
        surface.drawImage(QRectF(inside), Picture, QRectF(0, 0, Picture.width(), Picture.height()));
    }
    // The view's rectangle, kept inside the overview so that a view larger than the image still shows.
    const QRectF shown = QRectF(1 + ViewPart.left() * Side, 1 + ViewPart.top() * Side, ViewPart.width() * Side,
                                ViewPart.height() * Side)
                             .intersected(QRectF(inside));
    if (shown.isEmpty())
        return;
    surface.setPen(QPen(QColor(255, 0, 0), 1));
    surface.setBrush(Qt::NoBrush);
    // A one-pixel pen outlines one pixel past the rectangle's width and height, hence the
    // shrinking.
    surface.drawRect(shown.toAlignedRect().adjusted(0, 0, -1, -1));
}

void TOverview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Move(event->position());
    event->accept();
}

void TOverview::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        Move(event->position());
    event->accept();
}

void TOverview::Move(QPointF at)
{
    // The 1 is the border: x = 101 gives 100 / 200 = 0.5. A drag can leave the widget, so the
    // parts are clamped.
    const QPointF part(std::clamp((at.x() - 1) / Side, 0.0, 1.0), std::clamp((at.y() - 1) / Side, 0.0, 1.0));
    if (MovedTo)
        MovedTo(part);
}
