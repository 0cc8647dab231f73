#pragma once

#include "operations/PublicationMark.h"

#include <QSet>
#include <QString>

#include <vector>

class TPublishedFolder;

// Where a publication's tile trees lie in OUT, and the removal of what a publication no longer holds.
namespace PublishedTrees {

// The folder of the tree's levels relative to OUT: "" (OUT itself), or "ID_files" for Deep Zoom.
QString LevelsRoot(const TPublishedTree &tree);
// The file beside the levels that tells other tools the layout: the Deep Zoom descriptor "ID.dzi", vips's
// "blank.png" of the Google layout, gdal2tiles's "tilemapresource.xml" of TMS; empty for XYZ.
QString LayoutFile(const TPublishedTree &tree);

// Removes from out every tile of trees (files and links by the names a publish writes, in level folders
// of plain level numbers) and every layout file of trees that keep, paths relative to OUT, does not hold;
// the temporary files of killed writes there, beside the page and in the viewer's folders; and the
// folders left empty by that. Nothing else is touched. The number of tiles removed.
qint64 RemoveAllBut(const TPublishedFolder &out, const std::vector<TPublishedTree> &trees, const QSet<QString> &keep);

} // namespace PublishedTrees
