#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <functional>

// A small picture of the whole image (its level 0) with the view's rectangle on it, over a corner of the
// paint area. A click or a drag on it moves the view's centre to the point under the pointer.
class TOverview : public QWidget {
    Q_OBJECT

public:
    static constexpr int Side = 200;

    explicit TOverview(QWidget *parent);
    // The picture drawn (null: the loading placeholder) and the view's rectangle in parts of the image's
    // width and height (0 to 1).
    void Show(const QImage &picture, const QRectF &viewPart);
    // Told the point clicked or dragged to, in parts of the image's width and height.
    std::function<void(QPointF)> MovedTo;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void Move(QPointF at);

    QImage Picture;
    QRectF ViewPart;
};
