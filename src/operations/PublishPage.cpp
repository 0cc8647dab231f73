/*
 * Builds a static page that shows an image's tiles, by filling the placeholders of an HTML
 * template, and puts a copy of Leaflet beside it. The tile address and the extents of the levels
 * are worked out once here and written into the page as JavaScript, which the browser then
 * evaluates tile by tile. The position of a level in Extents is the z of the page, so both count
 * from 0. Files go out through PublishedFile, which leaves those that already match untouched. The
 * generator mark in the page is what HoldsPublication later looks for.
 */
#include "operations/PublishPage.h"

#include "operations/PublishedFile.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The mark by which a later publication knows the folder as one of its own.
const char PageGenerator[] = "<meta name=\"generator\" content=\"morvelt-cli publish\">";

// The page. Leaflet's zoom z shows our level z, its tile (x, y) is our cell (x, y); in the simple
// coordinate system one unit is one pixel of level 0. The address's #Z/X/Y (zoom, and the view's centre
// in pixels of the deepest level) opens a chosen view and follows the operator's moves, so a view can
// be passed on as a link.
const char PageTemplate[] = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
@GENERATOR@
<title>Image @ID@</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="leaflet/leaflet.css">
<style>html, body, #picture { height: 100%; margin: 0; }</style>
<script src="leaflet/leaflet.js"></script>
</head>
<body>
<div id="picture"></div>
<script>
var deepest = @DEEPEST@;
// Per level, the first and last column and row that have a tile; null for an empty level.
var extents = @EXTENTS@;
function tileUrl(z, x, y) {
  return @URL@;
}
var Tiles = L.TileLayer.extend({
  getTileUrl: function (c) { return tileUrl(c.z, c.x, c.y); },
  // Cells outside a level's tiles are drawn empty without asking the server.
  createTile: function (c, done) {
    var e = extents[c.z];
    if (e && c.x >= e[0] && c.y >= e[1] && c.x <= e[2] && c.y <= e[3])
      return L.TileLayer.prototype.createTile.call(this, c, done);
    var empty = document.createElement('div');
    L.Util.requestAnimFrame(function () { done(null, empty); });
    return empty;
  }
});
var map = L.map('picture', {crs: L.CRS.Simple, minZoom: 0, maxZoom: deepest});
new Tiles('', {tileSize: 256, minZoom: 0, maxZoom: deepest, noWrap: true}).addTo(map);
function pictureBounds() {
  for (var z = deepest; z >= 0; --z) {
    var e = extents[z];
    if (e)
      return L.latLngBounds(map.unproject([e[0] * 256, e[1] * 256], z), map.unproject([(e[2] + 1) * 256, (e[3] + 1) * 256], z));
  }
  return L.latLngBounds([[-256, 0], [0, 256]]);
}
var chosen = /^#(\d+)\/(\d+(?:\.\d+)?)\/(\d+(?:\.\d+)?)$/.exec(location.hash);
if (chosen)
  map.setView(map.unproject([+chosen[2], +chosen[3]], deepest), Math.min(+chosen[1], deepest));
else
  map.fitBounds(pictureBounds());
map.on('moveend', function () {
  var centre = map.project(map.getCenter(), deepest);
  history.replaceState(null, '', '#' + map.getZoom() + '/' + Math.round(centre.x) + '/' + Math.round(centre.y));
});
</script>
</body>
</html>
)";

// The tile address of Leaflet's (z, x, y) in the layout, as a JavaScript expression.
QString UrlExpression(const TPublishedPage &page)
{
    const QString root = QLatin1Char('\'') + page.LevelsRoot + QLatin1Char('\'');
    switch (page.Layout) {
    case TileLayouts::TLayout::Xyz:
        return root + QStringLiteral(" + z + '/' + x + '/' + y + '.jpg'");
    // Tms counts rows from the bottom of a level of 2^z rows: at z = 3 our row 1 becomes 8 - 1 - 1
    // = 6.
    case TileLayouts::TLayout::Tms:
        return root + QStringLiteral(" + z + '/' + x + '/' + (Math.pow(2, z) - 1 - y) + '.jpg'");
    case TileLayouts::TLayout::Google:
        // Here the row is the folder and the column the file, the reverse of Xyz.
        return root + QStringLiteral(" + z + '/' + y + '/' + x + '.jpg'");
    case TileLayouts::TLayout::Dzi:
        // The parentheses make JavaScript add numbers before it joins strings: with
        // FirstLevelNumber 8, z = 2 gives folder 10, where without them it would be 28. The arg
        // call binds to the literal alone, so a %1 in LevelsRoot stays as it is.
        return root + QStringLiteral(" + (z + %1) + '/' + x + '_' + y + '.jpg'").arg(page.FirstLevelNumber);
    }
    return {};
}

// The page looks a level up by its position, so an empty level must keep its place as null.
// QRect's right and bottom are the last cell itself, which suits the page's <= tests: a rectangle
// at column 2, row 1, 3 wide and 2 high becomes [2, 1, 4, 2].
QString ExtentsArray(const TPublishedPage &page)
{
    QStringList levels;
    for (const std::optional<QRect> &extent : page.Extents)
        levels.append(extent ? QStringLiteral("[%1, %2, %3, %4]")
                                   .arg(extent->left())
                                   .arg(extent->top())
                                   .arg(extent->right())
                                   .arg(extent->bottom())
                             : QStringLiteral("null"));
    return QLatin1Char('[') + levels.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Where Debian's libjs-leaflet installs the viewer.
const QString LeafletFolder = QStringLiteral("/usr/share/javascript/leaflet");

void CopyViewer(const QString &out)
{
    const QString &from = LeafletFolder;
    // Tested before any folder is made, so a missing viewer is reported by its package name and
    // leaves nothing behind.
    if (!QFileInfo::exists(FileSystem::Join(from, QStringLiteral("leaflet.js"))))
        throw TMorveltError(QStringLiteral("the Leaflet viewer is not installed in %1 (Debian package libjs-leaflet)")
                                .arg(QDir::toNativeSeparators(from)));
    const QString to = FileSystem::Join(out, QStringLiteral("leaflet"));
    // Creating the innermost folder also creates leaflet and out where they are missing.
    PublishedFile::MakeFolder(FileSystem::Join(to, QStringLiteral("images")));
    for (const QString &name : {QStringLiteral("leaflet.js"), QStringLiteral("leaflet.css")})
        PublishedFile::Place(FileSystem::Join(from, name), FileSystem::Join(to, name), false);
    // The pictures the style sheet refers to.
    const QString images = FileSystem::Join(from, QStringLiteral("images"));
    // Files are only added or replaced here; a picture from an earlier copy that the system no
    // longer has stays in the folder.
    FileSystem::ForEachFileIn(images, [&](const QString &name) {
        PublishedFile::Place(FileSystem::Join(images, name), FileSystem::Join(to, QStringLiteral("images/") + name), false);
        return true;
    });
}

} // namespace

// A page that is missing or can't be opened counts as no publication. The mark is compared byte
// for byte, so changing PageGenerator would make folders published before unrecognisable.
bool HoldsPublication(const QString &out)
{
    QFile page(FileSystem::Join(out, QStringLiteral("index.html")));
    return page.open(QIODevice::ReadOnly) && page.readAll().contains(PageGenerator);
}

void WritePublishedPage(const QString &out, const TPublishedPage &page)
{
    // The viewer comes first: if copying it throws, index.html is not touched, and a new folder
    // does not get the mark.
    CopyViewer(out);
    QString html = QString::fromUtf8(PageTemplate);
    html.replace(QStringLiteral("@GENERATOR@"), QString::fromLatin1(PageGenerator));
    html.replace(QStringLiteral("@ID@"), QString::number(page.ImageId));
    // The size is made signed before the subtraction, so no levels give -1 instead of a huge
    // number, and the page falls back to its fixed bounds. Five levels give 4.
    html.replace(QStringLiteral("@DEEPEST@"), QString::number(qsizetype(page.Extents.size()) - 1));
    html.replace(QStringLiteral("@EXTENTS@"), ExtentsArray(page));
    // Filled in last because LevelsRoot is free text: no later replacement searches it for
    // placeholders.
    html.replace(QStringLiteral("@URL@"), UrlExpression(page));
    PublishedFile::Write(FileSystem::Join(out, QStringLiteral("index.html")), html.toUtf8());
}
