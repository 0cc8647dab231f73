#pragma once

#include "pyramid/TileLayouts.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <vector>

class TPublishedFolder;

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
    // Per level, the cells that have a tile, in any order: the page asks the server for no other tile.
    std::vector<std::vector<QPoint>> Occupied;
};

// Whether the start of an index.html is that of a published page.
bool IsPublishedPage(const QByteArray &head);

// Writes index.html and the viewer's files, each only when it differs from what OUT holds.
void WritePublishedPage(const TPublishedFolder &out, const TPublishedPage &page);
