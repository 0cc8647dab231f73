#include "cli/CheckCommand.h"

#include "pyramid/SegmentImage.h"

#include <cstdio>

bool CheckSegmentImage(IImageEditor &editor, const QString &folder)
{
    const TSegmentImage image(editor, folder);
    TSegmentImage::TMissingParent missing;
    if (image.CheckValidity(missing)) {
        std::puts("Check done. No Errors. Image is wellformed.");
        return true;
    }
    std::printf("check error: there is empty segment for the next level: the parent segment of level %d, cell (%d; %d) is missing\n",
                missing.ParentLevel, missing.X, missing.Y);
    return false;
}
