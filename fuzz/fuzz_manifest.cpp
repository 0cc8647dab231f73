// A step's manifest as Undo and Redo read it (every entry) and as the history's listing reads it (the
// totals), on any bytes: both agree, and every count stays within its bounds.

#include "HistoryFiles.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HistoryFiles::Write(HistoryFiles::StepFile(1, "manifest"), data, size);
    const ImageHistory::TStep step = ImageHistory::ReadStep(HistoryFiles::ImageFolder(), 1, true);
    const ImageHistory::TStep totals = ImageHistory::ReadStep(HistoryFiles::ImageFolder(), 1, false);
    qint64 segments = 0;
    int lastLine = 0;
    for (const ImageHistory::TEntry &entry : step.Entries) {
        segments += entry.Kind == ImageHistory::TEntry::Segment;
        // Entries come in the order of their lines, every one a line of the input.
        if (entry.Line <= lastLine || entry.Line > int(size) || entry.Level < 0 || entry.Level > 30 || entry.Index < 0 ||
            entry.Old.Size < 0 || entry.New.Size < 0)
            std::abort();
        lastLine = entry.Line;
    }
    if (segments != step.Segments || step.Bytes < 0 || step.DamagedLine < 0 || step.DamagedLine > int(size))
        std::abort();
    if (totals.Segments != step.Segments || totals.Bytes != step.Bytes || totals.Open != step.Open ||
        totals.Description != step.Description || totals.User != step.User || totals.DamagedLine != step.DamagedLine)
        std::abort();
    return 0;
}
