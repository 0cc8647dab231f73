/*
 * Plays the operator on the main window and controls the timing around it, so that tests can
 * observe paints and progress without races. Pointer events go straight to the paint box. The
 * progress watcher works from a timer while the command lets events through, and the held thread
 * keeps the operations' pool from starting work until it is released.
 */
#include "WindowTestTools.h"

#include "app/MainWindow.h"
#include "operations/ParallelCells.h"
#include "pyramid/ImageLevel.h"
#include "view/ImageView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>

QRect Selection(const TImageLevel &level)
{
    return QRect(QPoint(level.SelX1, level.SelY1), QPoint(level.SelX2, level.SelY2));
}

// The reverse of Selection. QRect's right and bottom are the last cells inside, so QRect(2, 1, 3,
// 2) stores the corners (2, 1) and (4, 2).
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
    // In a picture 100 wide this colours x = 42 to 57. The picture must be at least 16 pixels each
    // way.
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

void Press(TfmMorvelt &window, Qt::MouseButton button, QPoint at)
{
    QTest::mousePress(window.PaintBox, button, Qt::NoModifier, at);
}

void Release(TfmMorvelt &window, Qt::MouseButton button, QPoint at)
{
    QTest::mouseRelease(window.PaintBox, button, Qt::NoModifier, at);
}

void Move(TfmMorvelt &window, QPoint at, Qt::MouseButtons held)
{
    // Built by hand because QTest::mouseMove takes no held buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(window.PaintBox->mapToGlobal(at)), Qt::NoButton, held,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window.PaintBox, &move);
}

TProgressWatcher::TProgressWatcher(bool cancel, std::function<void()> beforeCancel)
    : Cancel(cancel), BeforeCancel(std::move(beforeCancel))
{
    Clock.start();
    connect(&Poll, &QTimer::timeout, this, [this] {
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        // Only the first sighting is recorded; later ticks leave the values alone.
        if (!dialog || !dialog->isVisible() || ShownAfterMs >= 0)
            return;
        // Set before BeforeCancel runs, so a tick during that callback returns at once.
        ShownAfterMs = Clock.elapsed();
        Title = dialog->windowTitle();
        Label = dialog->labelText();
        BusyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QPushButton *cancel = dialog->findChild<QPushButton *>();
        HasCancel = cancel && cancel->isVisible();
        if (BeforeCancel)
            BeforeCancel();
        if (Cancel && cancel)
            cancel->click();
    });
    Poll.start(10);
}

THeldOperationThread::THeldOperationThread()
{
    OperationThreads().setMaxThreadCount(1);
    // The wait ends after a minute even without Release, so a failed test cannot block the pool
    // for good.
    OperationThreads().start([this] { Held.tryAcquire(1, 60000); });
}

THeldOperationThread::~THeldOperationThread()
{
    Release();
    // The task uses Held, so it must have ended before the members go.
    OperationThreads().waitForDone();
    OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
}

void THeldOperationThread::Release()
{
    if (!Released)
        Held.release();
    Released = true;
}

// Processes no events, so done() must come true through another thread. It returns silently when
// the minute is over; the caller has to check the result itself.
void WaitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(1);
}

TPaintCounter::TPaintCounter(QWidget *widget)
{
    if (auto *window = qobject_cast<TfmMorvelt *>(widget->window())) {
        window->PaintSettled();
        // A finished decode may ask for more painting; the events left over are handled before the
        // filter goes in, so they are not counted.
        while (window->View && !window->View->Idle())
            window->View->WaitForDecodes();
        QApplication::processEvents();
    }
    widget->installEventFilter(this);
}
