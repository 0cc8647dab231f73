// The history's head on any bytes, and the check Undo and Redo make of it: a head that passes names no
// step or step 1 (the one step the history has), with a serial that can still grow.

#include "HistoryFiles.h"
#include "platform/MorveltError.h"
#include "change/HistoryChecks.h"

#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool stepMade = [] {
        HistoryFiles::Write(HistoryFiles::StepFile(1, "manifest"), QByteArray("morvelt-step 2\noperation Empty\nend\n"));
        return true;
    }();
    (void)stepMade;
    HistoryFiles::Write(ImageHistory::HistoryFolder(HistoryFiles::ImageFolder()) + QStringLiteral("/head"), data, size);
    const ImageHistory::THead head = ImageHistory::ReadHead(HistoryFiles::ImageFolder());
    try {
        HistoryChecks::CheckHead(HistoryFiles::ImageFolder(), head);
    } catch (const TMorveltError &) {
        return 0;
    }
    if ((head.Applied != 0 && head.Applied != 1) || head.Serial < 0 || head.Serial > std::numeric_limits<qint64>::max() - 1000)
        std::abort();
    return 0;
}
