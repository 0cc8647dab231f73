// The status bar below the paint area: the level, the zoom, the cell under the pointer, the selection,
// and for a few seconds what the last command did.

#include "app/CommandOutcome.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QScopeGuard>
#include <QTimer>

void TfmMorvelt::BuildStatusBar(QWidget *parent)
{
    StatusBar = new TStatusRow(parent);
    StatusMessage = StatusBar->AddField();
    StatusLevel = StatusBar->AddField();
    StatusZoom = StatusBar->AddField();
    StatusCell = StatusBar->AddField();
    StatusSelection = StatusBar->AddField();
    // One line high whatever it shows, so a new text never resizes the paint area.
    StatusLevel->setText(QStringLiteral("Level"));
    StatusBar->setFixedHeight(StatusBar->sizeHint().height());
    OutcomeTimer = new QTimer(this);
    OutcomeTimer->setSingleShot(true);
    connect(OutcomeTimer, &QTimer::timeout, this, [this] {
        StatusMessage->clear();
        StatusBar->Fit();
    });
    UpdateStatusBar();
}

void TfmMorvelt::UpdateStatusBar()
{
    const auto fit = qScopeGuard([this] { StatusBar->Fit(); });
    // Without a level only the first field says so; the others are hidden.
    for (QLabel *field : {StatusZoom, StatusCell, StatusSelection})
        field->setVisible(CurLevel);
    if (!CurLevel) {
        StatusLevel->setText(Image ? QStringLiteral("no level") : QStringLiteral("no image open"));
        return;
    }
    const TImageLevel &level = *CurLevel;
    StatusLevel->setText(QStringLiteral("Level %1 of 0–%2, %3 × %3 segments")
                             .arg(level.Level)
                             .arg(Image->LevelCount() - 1)
                             .arg(CountText(level.Division)));
    // The zoom as the on-screen size of one of this level's segments, and that size against its pixels.
    const qint64 cell = level.CellSize();
    const double percent = 100.0 * double(cell) / level.SegmentWidth;
    const QLocale english(QLocale::English);
    StatusZoom->setText(QStringLiteral("%1 px per segment, %2 %")
                            .arg(CountText(cell), percent < 100 ? english.toString(percent, 'g', 3) : english.toString(percent, 'f', 0)));
    int column, row;
    if (PointerAt && PointToCell(PointerAt->x(), PointerAt->y(), column, row))
        StatusCell->setText(QStringLiteral("Cell (%1; %2)").arg(column).arg(row));
    else
        StatusCell->setText(QStringLiteral("Cell (?\?; ?\?)"));
    if (level.SelX1 == -1) {
        StatusSelection->setText(QStringLiteral("no selection"));
        return;
    }
    const qint64 columns = std::max<qint64>(0, qint64(level.SelX2) - level.SelX1 + 1);
    const qint64 rows = std::max<qint64>(0, qint64(level.SelY2) - level.SelY1 + 1);
    StatusSelection->setText(QStringLiteral("%1 × %2 segments, %3 × %4 px")
                                 .arg(CountText(columns), CountText(rows), CountText(columns * level.SegmentWidth),
                                      CountText(rows * level.SegmentHeight)));
}

void TfmMorvelt::Warn(const QString &message)
{
    PendingWarnings.append(message);
    ShowOutcome({});
}

void TfmMorvelt::ShowOutcome(const QString &text, int duration)
{
    QStringList parts;
    if (!text.isEmpty())
        parts.append(text);
    for (const QString &warning : std::as_const(PendingWarnings))
        parts.append(QStringLiteral("warning: ") + warning);
    if (!text.isEmpty())
        PendingWarnings.clear();
    StatusMessage->setText(parts.join(QStringLiteral(" · ")));
    StatusBar->Fit();
    if (duration > 0)
        OutcomeTimer->start(duration);
    else
        OutcomeTimer->stop();
    // At once: a line shown before a wait must be on the screen during it.
    StatusBar->repaint();
}

void TfmMorvelt::PaintBoxLeave()
{
    PointerAt.reset();
    UpdateStatusBar();
}

TBusyCursor::TBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // What a closed box uncovered is painted now (the window system's expose events and the window's own
    // pending updates); the operator's input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}
