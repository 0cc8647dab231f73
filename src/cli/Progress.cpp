/*
 * Counts steps from any thread and redraws one terminal line, which the destructor ends with a
 * newline.
 */
#include "cli/Progress.h"

#include <cstdio>
#include <unistd.h>

TProgress::TProgress(QString label, qint64 total)
    : Label(std::move(label)), Total(total), Visible(total > 0 && isatty(STDERR_FILENO))
{
    if (Visible)
        Show(0);
}

TProgress::~TProgress()
{
    if (Visible)
        std::fputs("\n", stderr);
}

void TProgress::Step()
{
    const qint64 done = ++Done;
    // Visible implies Total > 0, so this return also guards the division below.
    if (!Visible)
        return;
    // Only a change of the whole percentage is printed, by the one thread that made it.
    const int percent = int(done * 100 / Total);
    int last = LastPercent.load();
    // A failed exchange reloads last, so the loop ends once another thread has reached this
    // percentage. With 200 steps, step 2 prints 1% and step 3 prints nothing.
    while (percent > last)
        if (LastPercent.compare_exchange_weak(last, percent)) {
            Show(done);
            break;
        }
}

void TProgress::Show(qint64 done) const
{
    std::fprintf(stderr, "\r%s: %lld of %lld segments (%d%%)", qPrintable(Label), static_cast<long long>(done),
                 static_cast<long long>(Total), int(done * 100 / Total));
    std::fflush(stderr);
}
