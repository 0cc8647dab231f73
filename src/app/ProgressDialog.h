#pragma once

#include "pyramid/OperationProgress.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <memory>

class QProgressDialog;
class QWidget;

// The window's progress display of a long operation: a modal progress dialog (with Cancel unless the
// operation is all or nothing), shown only
// once the operation has run for half a second. While the work runs on other threads, the GUI thread
// waits in an event loop that keeps the dialog responsive; before the dialog shows, the operator's
// input waits until the work is done, so nothing else starts meanwhile.
class TProgressDialog : public IOperationProgress {
public:
    TProgressDialog(QWidget *owner, QString label, qint64 total, TCancel cancel);
    ~TProgressDialog() override;

    void Step() override { ++Done; }
    bool Cancelled() const override { return Stopped; }
    void WaitFor(QFuture<void> work) override;

    // How long an operation runs before its dialog shows.
    static constexpr int ShowAfterMs = 500;

private:
    void Update();

    QWidget *const Owner;
    const QString Label;
    const qint64 Total;
    const TCancel Cancel;
    QElapsedTimer Clock;
    std::unique_ptr<QProgressDialog> Dialog;
    std::atomic<qint64> Done{0};
    std::atomic<bool> Stopped{false};
};
