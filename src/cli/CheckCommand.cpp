/*
 * Runs the parent check on one image and tells the operator the outcome on standard output. The
 * command's entry supplies the editor and turns the returned result into the exit status.
 */
#include "cli/CheckCommand.h"

#include "cli/CliEditor.h"
#include "cli/CommandLine.h"
#include "pyramid/SegmentImage.h"

#include <cstdio>

bool CheckSegmentImage(IImageEditor &editor, const QString &folder)
{
    TSegmentImage image(editor, folder);
    // Reported ahead of the check, so that the operator reads its result knowing that a change was
    // cut off.
    ReportInterruptedChange(image);
    TSegmentImage::TMissingParent missing;
    const bool valid = image.CheckValidity(missing);
    if (valid)
        std::puts("Check done. No Errors. Image is wellformed.");
    else
        std::printf("check error: there is empty segment for the next level: the parent segment of level %d, cell (%d; %d) is missing\n",
                    missing.ParentLevel, missing.X, missing.Y);
    // Waiting changes are only mentioned; they do not alter the result.
    const QString waiting = image.Changes().WaitingLine();
    if (!waiting.isEmpty())
        std::puts(qPrintable(waiting));
    return valid;
}

const TCliCommand CheckCliCommand{
    .Name = "check",
    .Forms = {{
        .Arguments = {FolderOperand()},
        .Help = "Checks that every segment of the image in FOLDER has its parent segment.\n"
                "Exit status 0 when the image is well formed, 1 when a parent is missing.",
        .Run = [](const TCliArguments &args) {
            // The editor must outlive the image that uses it; the image is local to
            // CheckSegmentImage and so is gone first.
            TCliEditor editor;
            return CheckSegmentImage(editor, args.Text("FOLDER")) ? 0 : 1;
        },
    }},
    .Example = "morvelt-cli check images/1001",
};
