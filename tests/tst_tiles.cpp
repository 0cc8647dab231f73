// morvelt-cli publish and create --from-tiles through the real executable: round trips of the demo image
// through every layout, pyramids that vips made, a gdal2tiles-style TMS tree, republishing, damaged tiles.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <sys/stat.h>

namespace {

// These numbers are also spelled out in the data rows: "1019001_files" and "1019001.dzi" in the
// round trips, "publish 1019001 other" and "adopted/1019002" in the usage mistakes. Changing a
// constant means changing those strings too.
constexpr int DemoId = 1019001;
constexpr int AdoptedId = 1019002;
constexpr int FixtureId = 1019003;

// Every segment file of an image, by (level, column, row), with its bytes; the level folders in the
// order of the catalogue's rows.
using TSegments = std::map<std::tuple<int, int, int>, QByteArray>;

TSegments SegmentsOf(const QString &folder, int imageId)
{
    // The key takes row.Level, while the folder is named by row.Id. Two images with different row
    // ids can therefore be compared with ==, cell by cell and byte by byte.
    TSegments segments;
    for (const TLevelRow &row : TestCatalogue::Levels(imageId)) {
        const QDir level(folder + QStringLiteral("/L%1").arg(row.Id));
        for (const QString &name : level.entryList(QDir::Files | QDir::Hidden)) {
            int x, y;
            // x and y have no value until the name parses, so they are read only inside this
            // branch. Other files in a level folder are left out of the result.
            if (TileStore::ParseSegmentFileName(name, x, y))
                segments[{row.Level, x, y}] = FileSystem::ReadWholeFile(level.filePath(name));
        }
    }
    return segments;
}

// The bottom level of an image as one picture, cut to the photograph's size.
QImage BottomPicture(const QString &folder, int imageId, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    // Cells without a segment stay white, so they count as white in the Psnr comparisons.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    const TSegments segments = SegmentsOf(folder, imageId);
    // The map sorts by level first, so its last key carries the deepest level. The image needs at
    // least one segment here, since an empty map has no last key.
    const int bottom = std::get<0>(segments.rbegin()->first);
    for (const auto &[cell, bytes] : segments)
        if (std::get<0>(cell) == bottom) {
            TJpegSegment segment;
            segment.LoadFromBytes(bytes);
            // Cell (23; 13) lands at pixel (5888; 3328). Whatever a segment holds beyond the
            // picture's size is clipped by the painter, which is what cuts the result to the
            // photograph.
            painter.drawImage(std::get<1>(cell) * 256, std::get<2>(cell) * 256, segment.Decode());
        }
    return picture;
}

// Every file under folder with the suffix, by path relative to folder.
QMap<QString, QByteArray> FilesUnder(const QString &folder, const QString &suffix)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, {QStringLiteral("*.") + suffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths come with forward slashes, so a caller can split a key such as
        // "5/13/23.jpg" into its numbers.
        files.insert(QDir(folder).relativeFilePath(path), FileSystem::ReadWholeFile(path));
    }
    return files;
}

// Equal non-zero numbers on one file system mean one file under two names, which is how a hard
// link is told from a copy. 0 stands for a path that stat could not read.
ino_t InodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Runs vips with the arguments; its error output when it fails.
QString RunVips(const QStringList &args)
{
    QProcess vips;
    vips.start(QStringLiteral("vips"), args);
    // The wait of up to two minutes also fails when vips cannot be started at all. Standard error
    // is empty in that case, so errorString() is added to give the reason. An empty result from
    // this function means success.
    if (!vips.waitForFinished(120000) || vips.exitStatus() != QProcess::NormalExit || vips.exitCode() != 0)
        return QStringLiteral("vips failed: ") + QString::fromLocal8Bit(vips.readAllStandardError()) + vips.errorString();
    return {};
}

} // namespace

// Drives the command line program on one demo image that is created once and then only read, and
// on an adopted image that is cleared before each test row. Most tests build a tile tree under
// Work, let Adopt turn it into an image, and compare the segments found through the catalogue with
// those the tree was made from. Trees stay in Work between rows, so a test that needs a fresh one
// removes its own folder first.
class TestTiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void roundTripsKeepEverySegment_data();
    void roundTripsKeepEverySegment();
    void republishReplacesOnlyWhatChanged_data();
    void republishReplacesOnlyWhatChanged();
    void adoptsVipsGoogleTilesByteForByte();
    void adoptsVipsPyramidsByCuttingAnew_data();
    void adoptsVipsPyramidsByCuttingAnew();
    void tmsTreeLandsInTheRightRows();
    void pngTilesAreEncodedAsSegments();
    void damagedTileIsNamedBeforeAnythingIsMade_data();
    void damagedTileIsNamedBeforeAnythingIsMade();
    void usageMistakes_data();
    void usageMistakes();

private:
    // Runs share Work as their folder, so relative arguments such as "other" in the usage mistakes
    // name the same places as Path().
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.path()); }
    QString Path(const QString &name) const { return Work.filePath(name); }
    // The last part of the path is the image's id: Adopt passes it nowhere else, and SegmentsOf
    // then finds the level rows under AdoptedId. DemoFolder is named by the same rule.
    QString AdoptedFolder() const { return Path(QStringLiteral("adopted/%1").arg(AdoptedId)); }
    // Adopts tiles into AdoptedFolder(); the run's outcome.
    TCliRun Adopt(const QString &tiles, const QStringList &more = {}) const
    {
        return Cli(QStringList{QStringLiteral("create"), QStringLiteral("--from-tiles"), tiles, AdoptedFolder()} + more);
    }

    // Holds the parameter file, the demo image, the tile trees and the adopted image.
    // QTemporaryDir deletes it all with the test object.
    QTemporaryDir Work;
    QString DemoFolder;
};

void TestTiles::initTestCase()
{
    // The catalogue parameters go into the folder the runs are started with, before the first of
    // them.
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Path(QStringLiteral("MySQLParams.cfg"))));
    // Rows of a run that ended before cleanupTestCase would still hold this id, because the
    // catalogue outlives the temporary folder.
    TestCatalogue::DeleteImage(DemoId);
    DemoFolder = Path(QString::number(DemoId));
    const TCliRun create = Cli({QStringLiteral("create"), PhotographPath, DemoFolder});
    QVERIFY2(create.Status == 0, qPrintable(create.Err));
}

// Qt Test calls this before each data row as well as each plain test, so a row starts with
// AdoptedId gone from both the catalogue and the disk. The tests that expect nothing to be made
// depend on that, as does adopting again under the same id.
void TestTiles::init()
{
    TestCatalogue::DeleteImage(AdoptedId);
    QDir(Path(QStringLiteral("adopted"))).removeRecursively();
}

void TestTiles::cleanupTestCase()
{
    // The files go with Work, but the rows in the catalogue have to be deleted by hand.
    TestCatalogue::DeleteImage(DemoId);
    TestCatalogue::DeleteImage(AdoptedId);
}

void TestTiles::roundTripsKeepEverySegment_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("detected");
    // Column 23 and row 13 differ, so a swapped order shows. TMS counts rows from the bottom: 2^5
    // - 1 - 13 = 18. Google puts the row folder before the column. Deep Zoom numbers levels from a
    // picture of one pixel, so level 5, which is 32 · 256 = 8192 = 2^13 pixels wide, becomes 13.
    QTest::addColumn<QString>("tileOfDeepCell"); // the tile of level 5, column 23, row 13
    QTest::newRow("xyz") << "xyz" << true << "5/23/13.jpg";
    QTest::newRow("tms") << "tms" << true << "5/23/18.jpg";
    QTest::newRow("google") << "google" << true << "5/13/23.jpg";
    QTest::newRow("dzi") << "dzi" << true << "1019001_files/13/23_13.jpg";
    // The same tree with its mark removed before adoption, so the layout has to be given on the
    // command line.
    QTest::newRow("tms named") << "tms" << false << "5/23/18.jpg";
}

void TestTiles::roundTripsKeepEverySegment()
{
    QFETCH(QString, layout);
    QFETCH(bool, detected);
    QFETCH(QString, tileOfDeepCell);
    const QString out = Path(QStringLiteral("published-") + layout);
    // Both TMS rows publish into the same folder. Without the removal the second would find the
    // first one's tiles there and not report them all as written.
    QDir(out).removeRecursively();
    const TCliRun publish = Cli({QStringLiteral("publish"), DemoFolder, out, QStringLiteral("--layout"), layout});
    QVERIFY2(publish.Status == 0, qPrintable(publish.Err));
    const TSegments original = SegmentsOf(DemoFolder, DemoId);
    // A full pyramid of six levels would have 1 + 4 + 16 + 64 + 256 + 1024 = 1365 cells, so many
    // cells of the demo image have no segment. The exact count keeps the comparisons below from
    // passing on an empty or partial store.
    QCOMPARE(original.size(), size_t(453));
    // Deep Zoom also needs the levels smaller than one segment, one tile each for 0 to 7, which
    // makes 461 tiles in place of 453.
    const int small = layout == QLatin1String("dzi") ? 8 : 0;
    QCOMPARE(publish.Out, QStringLiteral("Published image %1 (6 levels, layout %2) in %3: %4 tiles written, 0 unchanged, 0 removed\n")
                              .arg(DemoId).arg(layout, QDir::toNativeSeparators(out)).arg(453 + small));

    // The round trip alone would also succeed if publishing and adopting mixed up rows and columns
    // in the same way. Looking at one tile under its expected name rules that out.
    QCOMPARE(FileSystem::ReadWholeFile(out + QLatin1Char('/') + tileOfDeepCell), original.at({5, 23, 13}));
    const QString page = QString::fromUtf8(FileSystem::ReadWholeFile(out + QStringLiteral("/index.html")));
    QVERIFY(page.contains(QStringLiteral("<title>Image %1</title>").arg(DemoId)));
    // The published script has to equal the one installed on the system, so the test needs the
    // Leaflet package at this path.
    QCOMPARE(FileSystem::ReadWholeFile(out + QStringLiteral("/leaflet/leaflet.js")),
             FileSystem::ReadWholeFile(QStringLiteral("/usr/share/javascript/leaflet/leaflet.js")));
    // The description gives the whole square of the deepest level, 32 cells of 256 pixels a side,
    // and not the size of the photograph.
    if (layout == QLatin1String("dzi")) {
        QCOMPARE(FileSystem::ReadWholeFile(out + QStringLiteral("/1019001.dzi")),
                 QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"0\" TileSize=\"256\">\n"
                            "  <Size Width=\"8192\" Height=\"8192\"/>\n"
                            "</Image>\n"));
        // Levels 0 to 7 are level 0 scaled down to 1, 2, ... 128 pixels.
        for (int d = 0; d < 8; ++d)
            QCOMPARE(ReadPicture(out + QStringLiteral("/1019001_files/%1/0_0.jpg").arg(d)).size(), QSize(1 << d, 1 << d));
    }

    // A TMS tree has the same level/column/row paths as an XYZ one. With this file gone nothing in
    // the tree tells them apart, hence --layout in the adopting run.
    if (!detected)
        QVERIFY(QFile::remove(out + QStringLiteral("/tilemapresource.xml")));
    const QStringList named = detected ? QStringList() : QStringList{QStringLiteral("--layout"), layout};
    const TCliRun adopt = Adopt(out, named);
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    QCOMPARE(adopt.Out, QStringLiteral("Created a segment image of 6 levels in %1 from the %2 tiles of %3\n")
                            .arg(AdoptedFolder(), layout, out));
    // Map equality covers both keys and bytes: no segment may be lost, added, moved or encoded
    // again on the way out and back.
    QVERIFY(SegmentsOf(AdoptedFolder(), AdoptedId) == original);
}

void TestTiles::republishReplacesOnlyWhatChanged_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("copies") << false;
    QTest::newRow("hard links") << true;
}

void TestTiles::republishReplacesOnlyWhatChanged()
{
    QFETCH(bool, link);
    const TPyramidFixture fixture(FixtureId, 3);
    // Each entry is level:column,row. The cells are chosen so that later steps can change one,
    // remove the only one in its column folder and leave others untouched.
    WriteCells(fixture, CellList(QStringLiteral("0:0,0 1:0,0 1:1,0 2:0,0 2:1,0 2:2,1")));
    const QString out = Path(QStringLiteral("republished"));
    QDir(out).removeRecursively();
    QStringList publish{QStringLiteral("publish"), fixture.Folder, out};
    if (link)
        publish.append(QStringLiteral("--link"));
    // Builds the full report line, so the three counts are checked together with the id, the
    // layout and the folder.
    const auto published = [&](int written, int unchanged, int removed) {
        return QStringLiteral("Published image %1 (3 levels, layout xyz) in %2: %3 tiles written, %4 unchanged, %5 removed\n")
            .arg(FixtureId).arg(QDir::toNativeSeparators(out)).arg(written).arg(unchanged).arg(removed);
    };
    QCOMPARE(Cli(publish).Out, published(6, 0, 0));
    // Nothing has changed since the first run, so all six tiles must be recognised as they are.
    QCOMPARE(Cli(publish).Out, published(0, 6, 0));
    // With --link the published tile and the segment must be one file. Without it they must be
    // two, so that a later change to the one cannot reach the other.
    QCOMPARE(InodeOf(out + QStringLiteral("/2/2/1.jpg")) == InodeOf(fixture.SegmentPath(2, 2, 1)), link);

    // One segment rewritten with the same bytes, one with others, one with others of the same size
    // and its old time, one gone, one new.
    FileSystem::WriteFileAtomically(fixture.SegmentPath(2, 0, 0), FileSystem::ReadWholeFile(fixture.SegmentPath(2, 0, 0)));
    fixture.WriteSegment(2, 1, 0, false, Qt::red);
    const QString restored = fixture.SegmentPath(1, 1, 0);
    const QDateTime time = QFileInfo(restored).lastModified();
    QByteArray bytes = FileSystem::ReadWholeFile(restored);
    // Flipping one bit in the middle changes the content and keeps the size.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    FileSystem::WriteFileAtomically(restored, bytes);
    QFile file(restored);
    // Putting the old time back leaves neither size nor time to show the change, so only a look at
    // the content can find it. setFileTime needs an open file, and ReadWrite opens it without
    // truncating.
    QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(QFile::remove(fixture.SegmentPath(2, 2, 1)));
    fixture.WriteSegment(2, 3, 3);
    // Copies: the red one, the flipped one and the new one are written, 3; the two untouched ones
    // and the one rewritten with equal bytes are unchanged, 3. With links the rewritten segment is
    // a new file that the published name no longer shares, so it is linked again: 4 and 2. The
    // segment taken away counts as removed in both cases.
    QCOMPARE(Cli(publish).Out, published(link ? 4 : 3, link ? 2 : 3, 1));
    QCOMPARE(FileSystem::ReadWholeFile(out + QStringLiteral("/1/1/0.jpg")), bytes);
    QCOMPARE(FileSystem::ReadWholeFile(out + QStringLiteral("/2/1/0.jpg")), FileSystem::ReadWholeFile(fixture.SegmentPath(2, 1, 0)));
    QCOMPARE(FileSystem::ReadWholeFile(out + QStringLiteral("/2/3/3.jpg")), FileSystem::ReadWholeFile(fixture.SegmentPath(2, 3, 3)));
    QVERIFY(!QFile::exists(out + QStringLiteral("/2/2/1.jpg")));
    // The removed tile was the last one of column 2, so its folder has to go too.
    QVERIFY(!QDir(out + QStringLiteral("/2/2")).exists());
    // The page knows each level's tiles, by bands of rows with the same runs of columns.
    QVERIFY(FileSystem::ReadWholeFile(out + QStringLiteral("/index.html"))
                .contains("var occupied = [[[0,0,0,0]],\n[[0,0,0,1]],\n[[0,0,0,1],[3,3,3,3]]];"));
}

void TestTiles::adoptsVipsGoogleTilesByteForByte()
{
    const QString tiles = Path(QStringLiteral("vips-google"));
    QDir(tiles).removeRecursively();
    // Tiles of 256 pixels without overlap have the shape of segments, which is what allows them to
    // be taken over as they stand. Other sizes are cut anew, as the next test shows.
    const QString vips = RunVips({QStringLiteral("dzsave"), PhotographPath, tiles, QStringLiteral("--layout"),
                                  QStringLiteral("google"), QStringLiteral("--tile-size"), QStringLiteral("256"),
                                  QStringLiteral("--overlap"), QStringLiteral("0"), QStringLiteral("--suffix"),
                                  QStringLiteral(".jpg[Q=90]")});
    QVERIFY2(vips.isEmpty(), qPrintable(vips));
    const TCliRun adopt = Adopt(tiles);
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    QVERIFY(adopt.Out.contains(QLatin1String("6 levels")) && adopt.Out.contains(QLatin1String("google tiles")));

    const QMap<QString, QByteArray> vipsTiles = FilesUnder(tiles, QStringLiteral("jpg"));
    const TSegments adopted = SegmentsOf(AdoptedFolder(), AdoptedId);
    // Equal counts, together with finding each vips tile below, mean that the adopted image has no
    // cell of its own beyond those of the tree.
    QCOMPARE(adopted.size(), size_t(vipsTiles.size()));
    for (auto tile = vipsTiles.begin(); tile != vipsTiles.end(); ++tile) {
        const QStringList parts = QString(tile.key()).remove(QStringLiteral(".jpg")).split(QLatin1Char('/'));
        // Google paths run level/row/column and the key is (level, column, row), so the last two
        // parts change places: "5/13/23.jpg" becomes (5, 23, 13).
        const auto cell = std::make_tuple(parts[0].toInt(), parts[2].toInt(), parts[1].toInt());
        // The count comes first because at() throws for a missing cell, and a failure should name
        // the tile.
        QVERIFY2(adopted.count(cell) && adopted.at(cell) == tile.value(), qPrintable(tile.key()));
    }
    const TCliRun check = Cli({QStringLiteral("check"), AdoptedFolder()});
    QCOMPARE(check.Status, 0);
}

void TestTiles::adoptsVipsPyramidsByCuttingAnew_data()
{
    QTest::addColumn<QStringList>("options");
    // Chooses the measure of quality: close to what create makes, or close to what the vips tiles
    // themselves hold.
    QTest::addColumn<bool>("likeCreate");
    // vips's own defaults: Deep Zoom, 254-pixel tiles with 1 pixel of overlap at JPEG quality 75, so its
    // tiles hold less than create's segments; cutting them anew must lose little of what they hold.
    QTest::newRow("deep zoom, vips defaults") << QStringList() << false;
    // The same tiles nearly lossless: what the cutting gives is then what create makes.
    QTest::newRow("deep zoom, quality 100") << QStringList{"--suffix", ".jpeg[Q=100]"} << true;
    // There is no overlap here, but a tile of 512 pixels covers four segments, so it cannot be
    // copied as one.
    QTest::newRow("google, 512-pixel tiles") << QStringList{"--layout", "google", "--tile-size", "512", "--overlap", "0",
                                                            "--suffix", ".jpg[Q=100]"}
                                             << true;
}

void TestTiles::adoptsVipsPyramidsByCuttingAnew()
{
    QFETCH(QStringList, options);
    QFETCH(bool, likeCreate);
    const QString tiles = Path(QStringLiteral("vips-cut"));
    QDir(tiles).removeRecursively();
    // vips gets the name "photo" inside this folder, so the folder has to exist before it runs.
    QDir().mkpath(tiles);
    const bool google = options.contains(QStringLiteral("google"));
    const QString vips = RunVips(QStringList{QStringLiteral("dzsave"), PhotographPath, tiles + QStringLiteral("/photo")} + options);
    QVERIFY2(vips.isEmpty(), qPrintable(vips));
    // Deep Zoom: the folder of photo.dzi; Google: the tree's own folder.
    const QString tree = google ? tiles + QStringLiteral("/photo") : tiles;
    const TCliRun adopt = Adopt(tree);
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    QVERIFY2(adopt.Out.contains(QLatin1String("6 levels")) && adopt.Out.contains(QLatin1String("(cut anew into segments)")),
             qPrintable(adopt.Out));
    const TCliRun check = Cli({QStringLiteral("check"), AdoptedFolder()});
    QCOMPARE(check.Out, QStringLiteral("Check done. No Errors. Image is wellformed.\n"));

    // The same cells as create makes on every level.
    const TSegments created = SegmentsOf(DemoFolder, DemoId), adopted = SegmentsOf(AdoptedFolder(), AdoptedId);
    // Equal counts plus the lookup of each created cell make the two sets of cells the same. The
    // bytes are not compared, since the adopted segments were encoded from other pixels.
    QCOMPARE(adopted.size(), created.size());
    for (const auto &[cell, bytes] : created)
        QVERIFY(adopted.count(cell));

    // Both stores are measured against the source photograph, in decibels, where a higher value
    // means a closer picture.
    const QImage photograph = ReadPicture(PhotographPath);
    const double ofCreate = Psnr(photograph, BottomPicture(DemoFolder, DemoId, photograph.size()));
    const double ofAdopted = Psnr(photograph, BottomPicture(AdoptedFolder(), AdoptedId, photograph.size()));
    if (likeCreate) {
        qInfo("deepest level against the photograph: adopted %.2f dB, create %.2f dB", ofAdopted, ofCreate);
        // The limit works both ways: being more than 1 dB better than create would fail as well.
        QVERIFY(std::abs(ofAdopted - ofCreate) < 1);
        return;
    }
    // vips's deepest level as its tiles show it: tile (c, r) at 254 · (c, r), less the pixel it shares
    // with the tile before it.
    QImage vipsLevel(photograph.size(), QImage::Format_RGB32);
    {
        // The inner block ends the painter before vipsLevel is read by Psnr.
        QPainter painter(&vipsLevel);
        QDirIterator it(tiles + QStringLiteral("/photo_files/13"), QDir::Files);
        while (it.hasNext()) {
            // Takes the file name, drops the suffix and splits the rest: ".../23_13.jpg" gives
            // column 23 and row 13.
            const QStringList cell = it.next().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).split(QLatin1Char('_'));
            const int c = cell[0].toInt(), r = cell[1].toInt();
            // Tile 0 starts at 0, tile 1 at 253 and tile 2 at 507. The first tile of a row or
            // column has no neighbour before it, so nothing is taken off there.
            painter.drawImage(c * 254 - (c > 0), r * 254 - (r > 0), ReadPicture(it.filePath()));
        }
    }
    const double ofVips = Psnr(photograph, vipsLevel);
    qInfo("deepest level against the photograph: vips's tiles %.2f dB, adopted %.2f dB, create %.2f dB", ofVips, ofAdopted,
          ofCreate);
    // The source tiles have already lost detail, so create is no fair bound here. Cutting and
    // encoding again may cost at most 1 dB against them.
    QVERIFY(ofAdopted > ofVips - 1);
}

void TestTiles::tmsTreeLandsInTheRightRows()
{
    // A gdal2tiles-style tree made from our own tiles: rows counted from the bottom, no marks.
    const TPyramidFixture fixture(FixtureId, 3);
    // The cells lie only in the upper rows of level 2, so rows that were not turned over would
    // land in other cells and be missed by the lookup below.
    const QList<TCell> cells = CellList(QStringLiteral("0:0,0 1:0,0 1:1,0 2:0,0 2:1,0 2:3,1"));
    WriteCells(fixture, cells);
    const QString tiles = Path(QStringLiteral("tms-tree"));
    QDir(tiles).removeRecursively();
    for (const TCell &cell : cells) {
        // Turns the row over: on level 2, row 1 becomes 4 - 1 - 1 = 2 and row 0 becomes 3. On
        // level 0 it stays 0.
        const QString tile = tiles + QStringLiteral("/%1/%2/%3.jpg").arg(cell.Level).arg(cell.X).arg((1 << cell.Level) - 1 - cell.Y);
        QDir().mkpath(QFileInfo(tile).path());
        // QFile::copy does not overwrite, which is one reason the old tree is removed first.
        QVERIFY(QFile::copy(fixture.SegmentPath(cell.Level, cell.X, cell.Y), tile));
    }
    const TCliRun adopt = Adopt(tiles, {QStringLiteral("--layout"), QStringLiteral("tms")});
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    const TSegments adopted = SegmentsOf(AdoptedFolder(), AdoptedId);
    QCOMPARE(adopted.size(), size_t(cells.size()));
    for (const TCell &cell : cells)
        QCOMPARE(adopted.at({cell.Level, cell.X, cell.Y}), FileSystem::ReadWholeFile(fixture.SegmentPath(cell.Level, cell.X, cell.Y)));
}

void TestTiles::pngTilesAreEncodedAsSegments()
{
    // Two levels of PNG tiles; the right tile of level 1 is an edge tile of 100 × 256 pixels.
    const QString tiles = Path(QStringLiteral("png-tree"));
    QDir(tiles).removeRecursively();
    // A QVERIFY that fails in here leaves only the lambda. The failure is recorded, but the test
    // goes on to the next tile.
    const auto writeTile = [&](int z, int x, int y, QSize size) {
        QImage tile(size, QImage::Format_RGB32);
        tile.fill(TPyramidFixture::CellColour(z, x, y));
        QDir().mkpath(tiles + QStringLiteral("/%1/%2").arg(z).arg(x));
        QVERIFY(tile.save(tiles + QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y)));
    };
    writeTile(0, 0, 0, QSize(256, 256));
    writeTile(1, 0, 0, QSize(256, 256));
    writeTile(1, 1, 0, QSize(100, 256));
    // No layout is named: a plain level/column/row tree is read as XYZ, as the cells checked below
    // confirm.
    const TCliRun adopt = Adopt(tiles);
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    const TSegments adopted = SegmentsOf(AdoptedFolder(), AdoptedId);
    QCOMPARE(adopted.size(), size_t(3));
    for (const auto &[cell, bytes] : adopted) {
        TJpegSegment segment;
        segment.LoadFromBytes(bytes);
        // The edge tile has to be filled up to a full segment as well, from 100 pixels wide to
        // 256.
        QCOMPARE(QSize(segment.Width(), segment.Height()), QSize(256, 256));
        const QImage picture = segment.Decode();
        const auto [z, x, y] = cell;
        // Pixel (50; 50) lies inside the tile even for the one 100 pixels wide. The tolerance
        // leaves room for JPEG loss.
        QVERIFY(NearColour(picture.pixel(50, 50), TPyramidFixture::CellColour(z, x, y), 6));
    }
    // The edge tile's segment is white where the tile does not reach.
    TJpegSegment edge;
    edge.LoadFromBytes(adopted.at({1, 1, 0}));
    // Column 200 is well past the tile's last column, 99, and away from the blur that JPEG leaves
    // at the border.
    QVERIFY(NearColour(edge.Decode().pixel(200, 50), Qt::white, 4));
}

void TestTiles::damagedTileIsNamedBeforeAnythingIsMade_data()
{
    QTest::addColumn<QString>("layout");
    // The two rows take the two ways of adopting, since a check made in only one of them would let
    // a damaged tile through in the other.
    QTest::newRow("copied tiles") << "xyz";
    QTest::newRow("tiles cut anew") << "dzi";
}

void TestTiles::damagedTileIsNamedBeforeAnythingIsMade()
{
    QFETCH(QString, layout);
    const TPyramidFixture fixture(FixtureId, 2);
    WriteCells(fixture, CellList(QStringLiteral("0:0,0 1:0,0 1:1,1")));
    const QString tiles = Path(QStringLiteral("damaged-") + layout);
    QDir(tiles).removeRecursively();
    QString damaged;
    if (layout == QLatin1String("dzi")) {
        // A Deep Zoom tree of 200-pixel tiles: cut anew, yet every tile is checked first.
        QDir().mkpath(tiles + QStringLiteral("/t_files/9"));
        // 400 pixels in tiles of 200 give a grid of 2 × 2. Level 9 is the full size, as 2^9 = 512
        // is the first power of two that reaches 400. In the loop i = 3 gives 1_1, the tile
        // damaged below.
        FileSystem::WriteFileAtomically(tiles + QStringLiteral("/t.dzi"), "<Image TileSize=\"200\" Overlap=\"0\" Format=\"jpg\"><Size Width=\"400\" Height=\"400\"/></Image>");
        for (int i = 0; i < 4; ++i)
            FileSystem::WriteFileAtomically(tiles + QStringLiteral("/t_files/9/%1_%2.jpg").arg(i % 2).arg(i / 2), FlatJpeg(Qt::blue, 200));
        damaged = tiles + QStringLiteral("/t_files/9/1_1.jpg");
    } else {
        QVERIFY(Cli({QStringLiteral("publish"), fixture.Folder, tiles}).Status == 0);
        damaged = tiles + QStringLiteral("/1/1/1.jpg");
    }
    const QByteArray bytes = FileSystem::ReadWholeFile(damaged);
    // Keeps the first two thirds of the file, so the tile is still there under its name but its
    // data ends early.
    FileSystem::WriteFileAtomically(damaged, bytes.left(bytes.size() * 2 / 3));

    const TCliRun adopt = Adopt(tiles);
    QCOMPARE(adopt.Status, 2);
    QVERIFY2(adopt.Err.startsWith(QStringLiteral("morvelt-cli: the tile %1 is damaged: ").arg(damaged)), qPrintable(adopt.Err));
    // The failure must leave neither a folder nor level rows behind. Both were cleared by init, so
    // anything found here was made by this run.
    QVERIFY(!QFileInfo::exists(AdoptedFolder()));
    QVERIFY(TestCatalogue::Levels(AdoptedId).isEmpty());
}

void TestTiles::usageMistakes_data()
{
    QTest::addColumn<QStringList>("args");
    // %1 and %2 stand for the folders "empty" and "other". Their full paths are known only at run
    // time, so the test fills them in.
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown layout") << QStringList{"publish", "1", "out", "--layout", "zxy"}
                                    << "morvelt-cli: unknown layout 'zxy' (xyz, tms, google or dzi)";
    QTest::newRow("publish without OUT") << QStringList{"publish", "1"} << "morvelt-cli: publish needs FOLDER and OUT";
    QTest::newRow("from-tiles without FOLDER") << QStringList{"create", "--from-tiles", "tiles"}
                                               << "morvelt-cli: create --from-tiles needs DIR and FOLDER";
    QTest::newRow("publish into another folder") << QStringList{"publish", "1019001", "other"}
                                                 << "morvelt-cli: the folder %2 is not empty and holds no earlier publication";
    // The "." only holds the place of DIR, which the test replaces with the path of an empty
    // folder.
    QTest::newRow("no tile tree") << QStringList{"create", "--from-tiles", ".", "adopted/1019002"}
                                  << "morvelt-cli: no tile tree in %1: it has no numbered level folders";
}

void TestTiles::usageMistakes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QDir().mkpath(Path(QStringLiteral("empty")));
    // A folder of someone else's files, which publish leaves alone.
    QDir().mkpath(Path(QStringLiteral("other/0/0")));
    FileSystem::WriteFileAtomically(Path(QStringLiteral("other/0/0/0.jpg")), "not a tile of ours");
    // Only the row without a tile tree ends with this argument, and there args[2] is DIR.
    if (args.last() == QLatin1String("adopted/1019002"))
        args[2] = Path(QStringLiteral("empty"));
    const TCliRun run = Cli(args);
    QCOMPARE(run.Status, 2);
    // replace() does nothing when the marker is absent, so the same two lines serve the messages
    // that have no path in them.
    message.replace(QStringLiteral("%1"), QDir::toNativeSeparators(Path(QStringLiteral("empty"))));
    message.replace(QStringLiteral("%2"), QDir::toNativeSeparators(Path(QStringLiteral("other"))));
    // Only the first line of the error output is compared; whatever follows it is left open.
    QCOMPARE(run.Err.section(QLatin1Char('\n'), 0, 0), message);
    QVERIFY(!QFileInfo::exists(AdoptedFolder()));
    // Checked for each row, though only one of them tries to publish into this folder.
    QCOMPARE(FileSystem::ReadWholeFile(Path(QStringLiteral("other/0/0/0.jpg"))), QByteArray("not a tile of ours"));
}

// No GUI application is needed: the pictures are drawn on QImage only, so the test runs without a
// display.
QTEST_GUILESS_MAIN(TestTiles)
#include "tst_tiles.moc"
