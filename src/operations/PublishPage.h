#pragma once

#include "pyramid/TileLayouts.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

// The web page of a publication: OUT/index.html showing the image in Leaflet's simple (non-geographic)
// coordinate system, zoomable from level 0 to the deepest level, and the Leaflet files it loads,
// copied from the system's libjs-leaflet into OUT/leaflet so the folder needs no network.
struct TPublishedPage {
    int ImageId = 0;
    TileLayouts::TLayout Layout = TileLayouts::TLayout::Xyz;
    // Tile paths of the page relative to OUT: the levels' root ("" or NAME_files/) and, for Deep Zoom,
    // the level number of our level 0.
    QString LevelsRoot;
    int FirstLevelNumber = 0;
    // Per level, the cells that have a segment (the page asks for no tile outside); none for an empty level.
    std::vector<std::optional<QRect>> Extents;
};

// Whether out holds the page of an earlier publication.
bool HoldsPublication(const QString &out);

// Writes index.html and the viewer's files, each only when it differs from what OUT holds.
void WritePublishedPage(const QString &out, const TPublishedPage &page);
