#include "app/ProgressDialog.h"

#include "app/Dialogs.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>

namespace {

// The bar counts in thousandths, so totals of any size fit its integer range.
constexpr int BarSteps = 1000;
// How often the dialog takes the count of the work done.
constexpr int UpdateEveryMs = 50;

} // namespace

TProgressDialog::TProgressDialog(QWidget *owner, QString label, qint64 total, TCancel cancel)
    : Owner(owner), Label(std::move(label)), Total(total), Cancel(cancel)
{
    Clock.start();
}

TProgressDialog::~TProgressDialog() = default;

void TProgressDialog::WaitFor(QFuture<void> work)
{
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(work);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(UpdateEveryMs);
    while (!work.isFinished()) {
        if (!Dialog && Clock.elapsed() >= ShowAfterMs) {
            Dialog = std::make_unique<QProgressDialog>(Label, QStringLiteral("Cancel"), 0, BarSteps, Owner);
            Dialog->setWindowTitle(ApplicationTitle);
            Dialog->setWindowModality(Qt::ApplicationModal);
            Dialog->setAutoReset(false);
            Dialog->setAutoClose(false);
            Dialog->setMinimumDuration(0);
            if (Cancel == TCancel::Never)
                Dialog->setCancelButton(nullptr);
            QObject::connect(Dialog.get(), &QProgressDialog::canceled, [this] { Stopped = true; });
            Dialog->show();
        }
        Update();
        // The modal dialog keeps the operator's input from the window; until it shows, and after Cancel
        // hid it, input waits. A loop that cannot run (the application is quitting) falls back to
        // waiting plainly.
        const bool dialogShown = Dialog && Dialog->isVisible();
        if (loop.exec(dialogShown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents) < 0)
            break;
    }
    work.waitForFinished();
    Update();
}

void TProgressDialog::Update()
{
    if (!Dialog || Stopped)
        return;
    // Work without a count of its own shows a bar that only says it goes on.
    if (Total <= 0) {
        Dialog->setLabelText(Label);
        Dialog->setRange(0, 0);
        return;
    }
    const qint64 done = Done;
    Dialog->setLabelText(QStringLiteral("%1: %2 of %3 segments").arg(Label).arg(done).arg(Total));
    Dialog->setValue(int(done * BarSteps / Total));
}
