// File, Publish… (the image in the XYZ tile layout with its viewer page) and Image, Verify… (the whole
// image checked, its findings counted by kind).

#include "app/CommandOutcome.h"
#include "app/MainWindow.h"
#include "operations/PublishImage.h"
#include "operations/VerifyImage.h"

#include <QDir>

#include <array>

// Runs two whole-image operations and reports them: publishing to a folder the operator picks, and
// verifying the image's own folder. Both do nothing without an open image, and both run the work
// inside a lambda called on the spot, so the busy cursor lasts only for the work and is gone
// before the result is shown.
void TfmMorvelt::PublishClick()
{
    if (!Image)
        return;
    const std::optional<QString> out =
        Dialogs.PickFolder(this, QStringLiteral("Select a new or empty folder to publish the image into"), QString());
    // No value means the picker was cancelled, and nothing is written.
    if (!out)
        return;
    TPublishOptions options;
    options.Out = *out;
    const TPublishOutcome outcome = [&] {
        const TBusyCursor busy;
        return PublishImage(*Image, options);
    }();
    ShowOutcome(QStringLiteral("Publish: %1 tiles written, %2 unchanged, %3 removed in %4")
                    .arg(outcome.Written)
                    .arg(outcome.Unchanged)
                    .arg(outcome.Removed)
                    .arg(QDir::toNativeSeparators(*out)));
}

void TfmMorvelt::VerifyClick()
{
    if (!Image)
        return;
    const TVerifyReport report = [&] {
        const TBusyCursor busy;
        return VerifyImage(*this, Image->Folder, TVerifyOptions{});
    }();
    // Indexed by the finding's kind, so kind values must run from 0 to VerifyKindCount - 1.
    std::array<int, VerifyKindCount> counts{};
    for (const TVerifyFinding &finding : report.Findings)
        ++counts[size_t(finding.Kind)];
    QStringList lines{QStringLiteral("Verify: %1 levels, %2").arg(report.Levels).arg(SegmentCount(report.Segments))};
    if (report.Findings.empty())
        lines << QStringLiteral("no findings");
    // Lines come in the order of the kinds, not of the findings: two of kind 3 and one of kind 0
    // give the line for kind 0 first. Kinds with no finding get no line.
    for (int kind = 0; kind < VerifyKindCount; ++kind)
        if (counts[size_t(kind)] > 0)
            lines << QStringLiteral("%1  %2").arg(counts[size_t(kind)]).arg(KindName(TVerifyFinding::TKind(kind)));
    if (!report.Findings.empty())
        lines << QString() << QStringLiteral("morvelt-cli verify %1 lists every finding.").arg(QDir::toNativeSeparators(Image->Folder));
    Dialogs.Notice(this, lines.join(QLatin1Char('\n')));
}
