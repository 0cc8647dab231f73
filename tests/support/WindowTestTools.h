#pragma once

#include <QSemaphore>

#include <functional>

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

// Counts the paint events of a widget: each repaint the window carries out. It counts from when the
// window's view has settled and nothing it asked to decode is still to come, so a repaint for a picture
// that arrives late is not taken for one of the command under test.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget *widget);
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
    // Presses Cancel (when cancel is set) once the dialog shows, after beforeCancel has run.
    explicit TProgressWatcher(bool cancel, std::function<void()> beforeCancel = {});
    qint64 ShownAfterMs = -1;
    QString Title, Label;
    bool BusyCursor = false;
    bool HasCancel = false;

private:
    const bool Cancel;
    const std::function<void()> BeforeCancel;
    QTimer Poll;
    QElapsedTimer Clock;
};

// Holds the operations' pool at one thread, kept busy by a task that waits until Release: no work item
// of an operation started meanwhile runs before, however fast the machine, so a test can see the
// progress dialog come up and act while the work has not begun.
class THeldOperationThread {
public:
    THeldOperationThread();
    ~THeldOperationThread();
    THeldOperationThread(const THeldOperationThread &) = delete;
    THeldOperationThread &operator=(const THeldOperationThread &) = delete;
    void Release();

private:
    QSemaphore Held;
    bool Released = false;
};

// Waits (up to a minute) until done() holds.
void WaitUntil(const std::function<bool()> &done);
