// The totals of a closed step as the history's listing and its trimming read them from the step's
// summary, on any bytes: counts are never negative, and the trim's sums of two such steps never overflow.

#include "HistoryFiles.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool stepsMade = [] {
        for (int step : {1, 2})
            HistoryFiles::Write(HistoryFiles::StepFile(step, "manifest"),
                                QByteArray("morvelt-step 2\noperation Empty\nS 0 2 x0y0.jpg - 631 631 0123456789abcdef - -\nend\n"));
        return true;
    }();
    (void)stepsMade;
    for (int step : {1, 2})
        HistoryFiles::Write(HistoryFiles::StepFile(step, "summary"), data, size);
    const ImageHistory::TStep step = ImageHistory::ReadStep(HistoryFiles::ImageFolder(), 1, false);
    if (step.Segments < 0 || step.Bytes < 0 || step.Open)
        std::abort();
    for (const qint64 bound : {qint64(1), step.Bytes, std::numeric_limits<qint64>::max()})
        if (ImageHistory::StepsBeyond(HistoryFiles::ImageFolder(), 1, bound).size() > 1)
            std::abort();
    return 0;
}
