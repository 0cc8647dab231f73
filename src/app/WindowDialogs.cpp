#include "app/WindowDialogs.h"

#include <QTimer>

namespace {

// Forwards to the progress display it holds; opens as a box when made and closes as one when it goes.
class TBoxedProgress : public IOperationProgress {
public:
    TBoxedProgress(std::unique_ptr<IOperationProgress> progress, std::function<void()> closed)
        : Progress(std::move(progress)), Closed(std::move(closed))
    {
    }
    ~TBoxedProgress() override { Closed(); }

    void Step() override { Progress->Step(); }
    bool Cancelled() const override { return Progress->Cancelled(); }
    void WaitFor(QFuture<void> work) override { Progress->WaitFor(std::move(work)); }

private:
    std::unique_ptr<IOperationProgress> Progress;
    std::function<void()> Closed;
};

} // namespace

void TWindowDialogs::Opening()
{
    OnOpening();
    ++OpenBoxes;
}

void TWindowDialogs::Closed()
{
    if (--OpenBoxes == 0)
        OnAllClosed();
}

std::unique_ptr<IOperationProgress> TWindowDialogs::AsBox(std::unique_ptr<IOperationProgress> progress)
{
    Opening();
    // What waited is shown once the operation is over, not while it unwinds or returns.
    return std::make_unique<TBoxedProgress>(std::move(progress), [this] {
        if (--OpenBoxes == 0)
            QTimer::singleShot(0, &Context, OnAllClosed);
    });
}
