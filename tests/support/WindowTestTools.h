#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

class TImageLevel;
class TfmMorvelt;

// A level's selection as the cells from its first corner to its second. The corners are kept as they
// are, so a selection with SelX1 = -1 (none) still compares as such.
QRect Selection(const TImageLevel &level);
void Select(TImageLevel &level, QRect cells);

// The paint area's background, where neither grid nor selection is drawn.
inline constexpr QRgb PaintAreaBackground = qRgb(224, 234, 235);

// The red centre mark: 16 pixels each way from the centre, the end points left out.
void DrawCentreMark(QImage &picture);
// The paint area as painted with no level shown: the centre mark on the background.
QImage BackgroundWithCentreMark(QSize size);

// Pointer events on the paint area, as the operator gives them.
void Press(TfmMorvelt &window, Qt::MouseButton button, QPoint at);
void Release(TfmMorvelt &window, Qt::MouseButton button, QPoint at);
// A pointer move over the paint area with the given buttons held.
void Move(TfmMorvelt &window, QPoint at, Qt::MouseButtons held = Qt::NoButton);

// Counts the paint events of a widget: each repaint the window carries out.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        Paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Watches for the progress dialog while a command runs: when it shows, how it is titled and labelled,
// whether the busy cursor is up then; presses its Cancel once it shows when asked to.
class TProgressWatcher : public QObject {
public:
    explicit TProgressWatcher(bool cancel);
    qint64 ShownAfterMs = -1;
    QString Title, Label;
    bool BusyCursor = false;
    bool HasCancel = false;

private:
    const bool Cancel;
    QTimer Poll;
    QElapsedTimer Clock;
};
