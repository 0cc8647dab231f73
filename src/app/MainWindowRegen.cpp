// The commands that rebuild levels from each other, Regen, Regen changed and Degen, and the progress
// dialog of long operations.

#include "app/CommandOutcome.h"
#include "app/MainWindow.h"
#include "app/ProgressDialog.h"
#include "change/ImageChange.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/ParallelCells.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"

#include <QElapsedTimer>

// Rebuilds levels from one another as undivided image changes, and supplies the progress dialog
// for long work. Each command opens a TImageChange, hands it to the operation and calls End before
// it reports, with the clock running from before the change is opened. RunWithProgress wraps a
// single piece of work as a one-item parallel run and passes its failure on to the caller.
void TfmMorvelt::RunWithProgress(const QString &label, const std::function<void()> &work)
{
    const std::unique_ptr<IOperationProgress> progress = StartProgress(label, 0, TCancel::Never);
    RunInParallel(*progress, 1, false, [&work](qsizetype) { work(); }).ThrowFailure();
}

std::unique_ptr<IOperationProgress> TfmMorvelt::StartProgress(const QString &label, qint64 total, TCancel cancel)
{
    // AsBox takes ownership of the dialog, and the caller owns what comes back.
    return Dialogs.AsBox(std::make_unique<TProgressDialog>(this, label, total, cancel));
}

void TfmMorvelt::bbRegenerateUpLevelsForSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    QElapsedTimer clock;
    clock.start();
    const TBusyCursor busy;
    TImageChange change(*CurLevel, QStringLiteral("Regen"));
    const TCellsWritten written = RegenerateUpLevelsCounted(change, *CurLevel, CurLevel->Selection());
    change.End();
    RepaintNow();
    ShowOutcome(WrittenOutcome(QStringLiteral("Regen"), written, clock.elapsed()));
}

void TfmMorvelt::bbRegenerateChangedClick()
{
    if (!Image)
        return;
    QElapsedTimer clock;
    clock.start();
    const TBusyCursor busy;
    // Opened on the whole image, where Regen and Degen open theirs on the current level.
    TImageChange change(*Image, QStringLiteral("Regen changed"));
    const qint64 count = RegenerateChanged(change, *Image);
    change.End();
    RepaintNow();
    // Converted to double before dividing, so 1240 ms reads 1.2 s instead of being cut to 1.
    ShowOutcome(QStringLiteral("Regen changed: %1 written or removed in %2 s")
                    .arg(SegmentCount(count), QString::number(double(clock.elapsed()) / 1000, 'f', 1)));
}

void TfmMorvelt::ChangedCellsTimer()
{
    // The order matters: while a box is up the reload is not even tried, so it waits for a later
    // tick. The view is repainted only when the reload reports true.
    if (Image && !Dialogs.BoxIsUp() && Image->ReloadChangesIfRewritten())
        RepaintNow();
}

void TfmMorvelt::bbDegenerateSelectedSegmentsToDownLevelClick()
{
    if (!CurLevel)
        return;
    QElapsedTimer clock;
    clock.start();
    const TBusyCursor busy;
    TImageChange change(*CurLevel, QStringLiteral("Degen"));
    const TCellsWritten written = DegenerateToDownLevel(change, *CurLevel, CurLevel->Selection());
    change.End();
    ShowOutcome(WrittenOutcome(QStringLiteral("Degen"), written, clock.elapsed()));
}
