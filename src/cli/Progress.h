#pragma once

#include "pyramid/OperationProgress.h"

#include <QString>

#include <atomic>

// A one-line progress counter on the terminal; silent when standard error is not a terminal.
class TProgress : public IOperationProgress {
public:
    TProgress(QString label, qint64 total);
    ~TProgress() override;
    // Counts one step done; may be called from any thread.
    void Step() override;

private:
    void Show(qint64 done) const;

    const QString Label;
    const qint64 Total;
    const bool Visible;
    std::atomic<qint64> Done{0};
    std::atomic<int> LastPercent{-1};
};
