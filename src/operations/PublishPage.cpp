/*
 * Fills one HTML template with a publication's data and puts the Leaflet files the page loads
 * beside it. WritePublishedPage drives the work: the viewer is copied first, so a missing
 * installation stops it before index.html is touched, then the cells of each level become
 * JavaScript arrays and the layout becomes a URL expression. The page's script finds cells in
 * those arrays by bisection, so their order and shape must change together with the functions in
 * the template. IsPublishedPage recognises such a page later by the generator line that the
 * template received.
 */
#include "operations/PublishPage.h"

#include "operations/PublishedFile.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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
// Per level, the cells that have a tile, as bands of rows by row: [first row, last row, then the first
// and last column of each run of tiles that every row of the band has, by column]; [] for an empty level.
var occupied = @OCCUPIED@;
// The index in list of the run that holds v, the runs being pairs of first and last from index from on,
// in order; -1 when none does.
function runHolding(list, from, v) {
  var lo = 0, hi = (list.length - from) / 2 - 1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1, at = from + 2 * mid;
    if (v < list[at])
      hi = mid - 1;
    else if (v > list[at + 1])
      lo = mid + 1;
    else
      return at;
  }
  return -1;
}
function holds(z, x, y) {
  var bands = occupied[z] || [];
  var lo = 0, hi = bands.length - 1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (y < bands[mid][0])
      hi = mid - 1;
    else if (y > bands[mid][1])
      lo = mid + 1;
    else
      return runHolding(bands[mid], 2, x) >= 0;
  }
  return false;
}
function tileUrl(z, x, y) {
  return @URL@;
}
var Tiles = L.TileLayer.extend({
  getTileUrl: function (c) { return tileUrl(c.z, c.x, c.y); },
  // Cells without a tile are drawn empty without asking the server.
  createTile: function (c, done) {
    if (holds(c.z, c.x, c.y))
      return L.TileLayer.prototype.createTile.call(this, c, done);
    var empty = document.createElement('div');
    L.Util.requestAnimFrame(function () { done(null, empty); });
    return empty;
  }
});
var map = L.map('picture', {crs: L.CRS.Simple, minZoom: 0, maxZoom: deepest});
new Tiles('', {tileSize: 256, minZoom: 0, maxZoom: deepest, noWrap: true}).addTo(map);
// The cells of the deepest level that has tiles, or level 0's one cell.
function pictureBounds() {
  for (var z = deepest; z >= 0; --z) {
    var bands = occupied[z];
    if (!bands.length)
      continue;
    var left = Infinity, right = -1;
    bands.forEach(function (band) {
      left = Math.min(left, band[2]);
      right = Math.max(right, band[band.length - 1]);
    });
    var top = bands[0][0], bottom = bands[bands.length - 1][1];
    return L.latLngBounds(map.unproject([left * 256, top * 256], z), map.unproject([(right + 1) * 256, (bottom + 1) * 256], z));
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
    // The root is put between quotes unescaped and directly before the level number: it must hold
    // no single quote or backslash, and end in a slash unless it is empty.
    const QString root = QLatin1Char('\'') + page.LevelsRoot + QLatin1Char('\'');
    switch (page.Layout) {
    case TileLayouts::TLayout::Xyz:
        return root + QStringLiteral(" + z + '/' + x + '/' + y + '.jpg'");
    case TileLayouts::TLayout::Tms:
        // TMS counts rows from the bottom, and level z has 2^z of them: at z = 3 the page's top
        // row 0 is the file of row 7.
        return root + QStringLiteral(" + z + '/' + x + '/' + (Math.pow(2, z) - 1 - y) + '.jpg'");
    case TileLayouts::TLayout::Google:
        return root + QStringLiteral(" + z + '/' + y + '/' + x + '.jpg'");
    case TileLayouts::TLayout::Dzi:
        // The parentheses make JavaScript add before it joins strings: with a first level number
        // of 8, z = 2 gives level 10, where without them it would give "28".
        return root + QStringLiteral(" + (z + %1) + '/' + x + '_' + y + '.jpg'").arg(page.FirstLevelNumber);
    }
    return {};
}

// The runs of columns of one row: first and last column of each, by column.
using TRuns = std::vector<int>;

// The bands of the page's occupied: rows with the same runs one after another make one band.
QString OccupiedBands(std::vector<QPoint> cells)
{
    // Both the grouping below and the bisection in the page rely on this order, by row and then by
    // column. The cells are a copy, so the caller's list keeps its own order.
    std::sort(cells.begin(), cells.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    struct TBand {
        int First, Last;
        TRuns Runs;
    };
    std::vector<TBand> bands;
    // Each round takes one whole row; the inner loop is what advances i.
    for (size_t i = 0; i < cells.size();) {
        const int row = cells[i].y();
        TRuns runs;
        for (; i < cells.size() && cells[i].y() == row; ++i) {
            // A column that touches the last run, or repeats its end, extends that run instead of
            // opening another: columns 3, 4, 4, 7 give 3,4,7,7.
            if (!runs.empty() && cells[i].x() <= runs.back() + 1)
                runs.back() = std::max(runs.back(), cells[i].x());
            else
                runs.insert(runs.end(), {cells[i].x(), cells[i].x()});
        }
        // Only a row directly below joins the band, since a band claims every row from First to
        // Last. With the same runs in rows 0, 1 and 3, rows 0 and 1 share a band and row 3 starts
        // its own; otherwise the page would request tiles of the empty row 2.
        if (!bands.empty() && bands.back().Last + 1 == row && bands.back().Runs == runs)
            bands.back().Last = row;
        else
            bands.push_back({row, row, std::move(runs)});
    }
    QStringList texts;
    // The runs follow the two row numbers, so they start at index 2, where the script's holds
    // looks for them. Cells (2, 5) and (3, 5) alone make the band [5,5,2,3].
    for (const TBand &band : bands) {
        QStringList numbers{QString::number(band.First), QString::number(band.Last)};
        for (int column : band.Runs)
            numbers.append(QString::number(column));
        texts.append(QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    // A level without cells comes out as [], which the script's pictureBounds skips.
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The position in the outer array is the level number, so an empty level must keep its entry or
// the deeper ones would shift.
QString OccupiedArray(const TPublishedPage &page)
{
    QStringList levels;
    for (const std::vector<QPoint> &cells : page.Occupied)
        levels.append(OccupiedBands(cells));
    return QLatin1Char('[') + levels.join(QStringLiteral(",\n")) + QLatin1Char(']');
}

// Where Debian's libjs-leaflet installs the viewer.
const QString LeafletFolder = QStringLiteral("/usr/share/javascript/leaflet");

void CopyViewer(const TPublishedFolder &out)
{
    const QString &from = LeafletFolder;
    // Only leaflet.js is probed here; a missing style sheet makes Place fail with its own message.
    if (!QFileInfo::exists(FileSystem::Join(from, QStringLiteral("leaflet.js"))))
        throw TMorveltError(QStringLiteral("the Leaflet viewer is not installed in %1 (Debian package libjs-leaflet)")
                                .arg(QDir::toNativeSeparators(from)));
    out.MakeFolder(QStringLiteral("leaflet/images"));
    for (const QString &name : {QStringLiteral("leaflet.js"), QStringLiteral("leaflet.css")})
        out.Place(FileSystem::Join(from, name), QStringLiteral("leaflet/") + name, false);
    // The pictures the style sheet refers to.
    const QString images = FileSystem::Join(from, QStringLiteral("images"));
    FileSystem::ForEachFileIn(images, [&](const QString &name) {
        out.Place(FileSystem::Join(images, name), QStringLiteral("leaflet/images/") + name, false);
        return true;
    });
}

} // namespace

bool IsPublishedPage(const QByteArray &head)
{
    // The caller passes only the first few kilobytes of the page, so the generator line has to
    // stay near the top of the template. If its text changed, folders with an older page and no
    // mark would be refused as foreign.
    return head.contains(PageGenerator);
}

void WritePublishedPage(const TPublishedFolder &out, const TPublishedPage &page)
{
    CopyViewer(out);
    QString html = QString::fromUtf8(PageTemplate);
    // Each replacement searches the whole text, including what earlier ones inserted, so no
    // inserted value may contain a later placeholder.
    html.replace(QStringLiteral("@GENERATOR@"), QString::fromLatin1(PageGenerator));
    html.replace(QStringLiteral("@ID@"), QString::number(page.ImageId));
    // Occupied has one entry per level, empty ones included: five entries make 4 the deepest zoom.
    html.replace(QStringLiteral("@DEEPEST@"), QString::number(qsizetype(page.Occupied.size()) - 1));
    html.replace(QStringLiteral("@OCCUPIED@"), OccupiedArray(page));
    html.replace(QStringLiteral("@URL@"), UrlExpression(page));
    // Written last, when the viewer files it refers to are in place.
    out.Write(QStringLiteral("index.html"), html.toUtf8());
}
