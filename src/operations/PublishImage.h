#pragma once

#include "pyramid/TileLayouts.h"

#include <QString>
#include <QtGlobal>

class TSegmentImage;

struct TPublishOptions {
    QString Out;
    TileLayouts::TLayout Layout = TileLayouts::TLayout::Xyz;
    // Hard links to the segment files instead of copies (Out on the image's file system).
    bool Link = false;
};

struct TPublishOutcome {
    qint64 Written = 0;
    qint64 Unchanged = 0;
    qint64 Removed = 0;
};

// Writes the image into Options.Out in a standard tile layout, every segment file copied byte for byte
// (or hard-linked), empty cells left out; for Deep Zoom also the descriptor and the levels 0 to 7
// scaled down from level 0. Writes index.html, a page showing the image with the Leaflet viewer copied
// beside it, so the folder works from any static web server. Options.Out must be new, empty or an
// earlier publication, and outside the image folder; publishing again replaces only the tiles that
// changed and removes those whose segment went, and the files of the earlier publication's layout
// when it had another. A publish that was killed or failed part-way is finished by the next one.
TPublishOutcome PublishImage(TSegmentImage &image, const TPublishOptions &options);
