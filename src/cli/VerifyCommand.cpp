/*
 * Checks a whole image and prints the result as text. VerifyImage does the checking and returns
 * one report; the code here sorts and formats it, with a summary first, then any waiting work,
 * then the findings counted by kind and listed singly. The exit status gives the outcome to a
 * calling script, while an exception passes on to main and ends in ExitFailure.
 */
#include "cli/VerifyCommand.h"

#include "cli/CliEditor.h"
#include "operations/VerifyImage.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// "level 3 cell (4; 2) /images/77/L12/x4y2.jpg: what", leaving out what the finding has not.
QString FindingLine(const TVerifyFinding &finding)
{
    QStringList where;
    // A negative level, a negative cell column or an empty file name marks a part the finding
    // lacks. Level 0 and column 0 are real places, so both tests include zero.
    if (finding.Level >= 0)
        where << QStringLiteral("level %1").arg(finding.Level);
    if (finding.Cell.x() >= 0)
        where << QStringLiteral("cell (%1; %2)").arg(finding.Cell.x()).arg(finding.Cell.y());
    if (!finding.File.isEmpty())
        where << finding.File;
    // A finding without any place concerns the image as a whole and reads "image: " and then what
    // was found.
    if (where.isEmpty())
        where << QStringLiteral("image");
    return where.join(QLatin1Char(' ')) + QStringLiteral(": ") + finding.What;
}

int RunVerify(const TCliArguments &args)
{
    TVerifyOptions options;
    options.Parents = args.Has("parents");
    options.Clean = args.Has("clean");
    TCliEditor editor;
    const TVerifyReport report = VerifyImage(editor, args.Text("FOLDER"), options);

    // The braces start every count at zero. A kind's value is its index here, so the kinds must
    // run from 0 to VerifyKindCount - 1.
    std::array<int, VerifyKindCount> counts{};
    for (const TVerifyFinding &finding : report.Findings)
        ++counts[size_t(finding.Kind)];
    std::printf("verify: %d levels, %lld segments", report.Levels, static_cast<long long>(report.Segments));
    if (options.Parents) {
        std::printf(", %lld parents composed", static_cast<long long>(report.ParentsCompared));
        // PSNR is infinite for identical pictures, so the figure is left out when the lowest is
        // not finite, as well as when no parent was compared.
        if (report.ParentsCompared > 0 && std::isfinite(report.LowestPsnr))
            std::printf(" (lowest PSNR %.1f dB)", report.LowestPsnr);
    }
    std::printf("\n");
    // Work waiting for Regen changed is no damage: its own line, and no finding.
    if (!report.Waiting.isEmpty())
        std::printf("verify: %s\n", qPrintable(report.Waiting));
    if (report.Findings.empty()) {
        std::printf("verify: no findings\n");
        return 0;
    }
    // Kinds without findings are skipped. Two findings of one kind and one of another print two
    // count lines here and three lines in the list below.
    for (int kind = 0; kind < VerifyKindCount; ++kind)
        if (counts[size_t(kind)] > 0)
            std::printf("%8d  %s\n", counts[size_t(kind)], qPrintable(KindName(TVerifyFinding::TKind(kind))));
    std::printf("\n");
    for (const TVerifyFinding &finding : report.Findings)
        std::printf("%s\n", qPrintable(FindingLine(finding)));
    return 1;
}

} // namespace

const TCliCommand VerifyCliCommand{
    .Name = "verify",
    .Forms = {{
        .Arguments = {FolderOperand(), Flag("parents", "also compares every parent with its four children composed"),
                      Flag("clean", "removes the temporary files of killed changes")},
        .Help = "Checks the whole image: every segment decoded in full, its size, entries of the level\n"
                "folders that are no segment, catalogue rows and level folders, every segment without\n"
                "parent; says how many segments wait for Regen changed. --parents also composes every\n"
                "parent with four children and reports those unlike it; --clean removes the temporary\n"
                "files of killed changes, holding the image's lock. Exit status 0 when clean (segments\n"
                "waiting for Regen changed included), 1 with findings.",
        .Run = RunVerify,
    }},
    .Example = "morvelt-cli verify images/1001 --parents",
};
