// morvelt-cli create --from-tiles through the real executable on trees made to probe its edges: where
// zooms land, geometry past 32 bits, odd descriptors and tile sizes, symbolic links, the hard links of
// tiles taken as they are, and kills at any instant.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

// The program is handed only a folder, and the tests look up its catalogue rows under this number,
// which is the folder's name. Rows of an image with this id are deleted before each test, so
// nothing else in the catalogue may use it.
constexpr int AdoptedId = 1020001;

// The struct keyword is needed because the function stat hides the type of the same name. Links
// are followed, so the answer describes their target.
struct stat StatOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

void WriteTile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    FileSystem::WriteFileAtomically(path, bytes);
}

// A tile of size × size pixels in the tree at relative path.
void WriteTile(const QString &tree, const QString &path, int size)
{
    // The colour comes from the size alone: 256 gives cell (4, 1) and 300 gives (6, 0). Tiles of
    // one size in a tree are thus the same picture, and only tests that need to tell tiles apart
    // write photographs instead.
    WriteTile(tree + QLatin1Char('/') + path, FlatJpeg(TPyramidFixture::CellColour(1, size % 7, size % 5), size));
}

// Every segment file of the image with its bytes, by level and file name.
QMap<QString, QByteArray> SegmentFiles(const QString &folder, int imageId)
{
    // The folder on disk carries the row's id, which the catalogue gives out, while the key
    // carries the level's number, as in "2/x3y2.jpg". Callers can therefore name a file without
    // knowing the row ids. A level folder without a row is not seen here.
    QMap<QString, QByteArray> files;
    for (const TLevelRow &row : TestCatalogue::Levels(imageId)) {
        const QDir level(folder + QStringLiteral("/L%1").arg(row.Id));
        for (const QString &name : level.entryList(QDir::Files))
            files.insert(QStringLiteral("%1/%2").arg(row.Level).arg(name), FileSystem::ReadWholeFile(level.filePath(name)));
    }
    return files;
}

} // namespace

// The tests share one working folder, with the tile tree in "tree" and the image in "adopted", and
// one image id in the catalogue. Each data row relies on init() having emptied all three.
class TestTilesAdopt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void treesAndTheirOutcomes_data();
    void treesAndTheirOutcomes();
    void squareTilesAreLinkedOnOneFileSystem_data();
    void squareTilesAreLinkedOnOneFileSystem();
    void killedAdoptionLeavesItsIdFree_data();
    void killedAdoptionLeavesItsIdFree();

private:
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.path()); }
    QString Path(const QString &name) const { return Work.filePath(name); }
    QString AdoptedFolder() const { return Path(QStringLiteral("adopted/%1").arg(AdoptedId)); }
    QStringList AdoptArgs(const QString &tiles) const
    {
        return {QStringLiteral("create"), QStringLiteral("--from-tiles"), tiles, AdoptedFolder()};
    }
    // A tree of the kind the table names in a new folder; the folder to adopt.
    QString MakeTree(const QString &kind);

    // The default tree and the adopted image both lie in here, hence on one file system, which the
    // hard link test depends on.
    QTemporaryDir Work;
};

void TestTilesAdopt::initTestCase()
{
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Path(QStringLiteral("MySQLParams.cfg"))));
}

// Qt Test calls this before every data row. The catalogue lies outside Work, so rows left by an
// interrupted test run would otherwise still hold the id.
void TestTilesAdopt::init()
{
    TestCatalogue::DeleteImage(AdoptedId);
    QDir(Path(QStringLiteral("adopted"))).removeRecursively();
    QDir(Path(QStringLiteral("tree"))).removeRecursively();
}

void TestTilesAdopt::cleanupTestCase()
{
    TestCatalogue::DeleteImage(AdoptedId);
}

// The kinds are the strings of treesAndTheirOutcomes_data(), compared literally, so a change of
// wording there must be made here too. A kind that matches no branch gives an empty folder.
QString TestTilesAdopt::MakeTree(const QString &kind)
{
    const QString tree = Path(QStringLiteral("tree"));
    QDir().mkpath(tree);
    // A Deep Zoom tree of one tile at its deepest level.
    const auto dzi = [&](const QString &image, int deepest) {
        WriteTile(tree + QStringLiteral("/t.dzi"), image.toUtf8());
        WriteTile(tree, QStringLiteral("t_files/%1/0_0.jpg").arg(deepest), 200);
    };
    if (kind == QLatin1String("from zoom 0")) {
        WriteTile(tree, QStringLiteral("0/0/0.jpg"), 256);
        // The index runs through the 2 × 2 cells row by row: 0 to (0, 0), 1 to (1, 0), 2 to (0,
        // 1), 3 to (1, 1).
        for (int i = 0; i < 4; ++i)
            WriteTile(tree, QStringLiteral("1/%1/%2.jpg").arg(i % 2).arg(i / 2), 256);
        // A single tile at zoom 2, in column 3 and row 2, whose parent (1, 1) exists at zoom 1. It
        // leaves the deepest level sparse, hence "2:1" in the expected outcome.
        WriteTile(tree, QStringLiteral("2/3/2.jpg"), 256);
    } else if (kind == QLatin1String("from zoom 1")) {
        // gdal2tiles -z 1-2
        for (int i = 0; i < 4; ++i)
            WriteTile(tree, QStringLiteral("1/%1/%2.jpg").arg(i % 2).arg(i / 2), 256);
        WriteTile(tree, QStringLiteral("2/3/2.jpg"), 256);
    } else if (kind.startsWith(QLatin1String("column "))) {
        // 300-pixel tiles, one far right: its left edge lies past 2^31 pixels, or just before.
        WriteTile(tree, QStringLiteral("0/0/0.jpg"), 300);
        WriteTile(tree, QStringLiteral("0/%1/0.jpg").arg(kind.section(QLatin1Char(' '), 1)), 300);
    } else if (kind == QLatin1String("mixed sizes")) {
        WriteTile(tree, QStringLiteral("1/0/0.jpg"), 512);
        WriteTile(tree, QStringLiteral("1/1/0.jpg"), 512);
        // This tile is in column 0 with column 1 beside it, so its 256 pixels would leave a gap
        // within the row. The tree has no zoom 0 either, yet the expected message is the one about
        // the tile's size.
        WriteTile(tree, QStringLiteral("1/0/1.jpg"), 256);
        WriteTile(tree, QStringLiteral("1/1/1.jpg"), 512);
    } else if (kind == QLatin1String("huge dzi")) {
        // The width still fits a signed 32-bit integer. The deepest level is 31 because 2^30 is
        // less than 2000000000 and 2^31 is not.
        dzi(QStringLiteral("<Image TileSize=\"256\" Overlap=\"1\" Format=\"jpg\"><Size Width=\"2000000000\" Height=\"400\"/></Image>"), 31);
    } else if (kind == QLatin1String("overlap past tile")) {
        // The deepest level is 9 since 400 lies between 2^8 and 2^9; the overlap is the only odd
        // value in this descriptor.
        dzi(QStringLiteral("<Image TileSize=\"256\" Overlap=\"1000\" Format=\"jpg\"><Size Width=\"400\" Height=\"400\"/></Image>"), 9);
    } else if (kind == QLatin1String("big png")) {
        // Over Qt's default limit of 128 MB for a picture.
        QImage tile(5800, 5800, QImage::Format_ARGB32);
        // 5800 × 5800 pixels of 4 bytes are 134560000 bytes, just above 128 MB, which is
        // 134217728. One flat colour keeps the PNG file itself small.
        tile.fill(QColor(20, 120, 200));
        QDir().mkpath(tree + QStringLiteral("/0/0"));
        tile.save(tree + QStringLiteral("/0/0/0.png"));
    } else if (kind.startsWith(QLatin1String("link "))) {
        // Column 1 of level 1 holds only the link, or is one.
        WriteTile(tree, QStringLiteral("0/0/0.jpg"), 256);
        WriteTile(tree, QStringLiteral("1/0/0.jpg"), 256);
        WriteTile(tree, QStringLiteral("1/0/1.jpg"), 256);
        // QFile::link does not replace an existing entry, so for the linked folder the name 1/1
        // has to stay free.
        if (kind != QLatin1String("link to a folder outside"))
            QDir().mkpath(tree + QStringLiteral("/1/1"));
        if (kind == QLatin1String("link out of the tree")) {
            // The target is no picture, yet the expected message speaks of the link and not of a
            // tile that cannot be read.
            WriteTile(Path(QStringLiteral("secret")), "secret bytes of another file");
            QFile::link(Path(QStringLiteral("secret")), tree + QStringLiteral("/1/1/1.jpg"));
        } else if (kind == QLatin1String("link to a folder outside")) {
            // Here the target is a real JPEG under a valid tile name, so only the place the link
            // leads to can be the ground for refusal.
            WriteTile(Path(QStringLiteral("outside/1.jpg")), FlatJpeg(Qt::red));
            QFile::link(Path(QStringLiteral("outside")), tree + QStringLiteral("/1/1"));
        } else {
            // The folder's name is no zoom number, so the file counts as a tile only through the
            // link: level 1 then has (0, 0), (0, 1) and (1, 1), the "1:3" of the outcome.
            WriteTile(tree, QStringLiteral("spare/1.jpg"), 256);
            QFile::link(tree + QStringLiteral("/spare/1.jpg"), tree + QStringLiteral("/1/1/1.jpg"));
        }
    }
    return tree;
}

void TestTilesAdopt::treesAndTheirOutcomes_data()
{
    QTest::addColumn<QString>("kind");
    // Success: the levels and the segment files each level gets; failure: the message, %1 the tree.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");
    QTest::newRow("zoom z is level z") << "from zoom 0" << "0:1 1:4 2:1" << "";
    QTest::newRow("a tree from zoom 1") << "from zoom 1" << ""
                                       << "the tile tree %1 starts at zoom 1, not 0: its zoom z becomes level z of the "
                                          "image, so the levels above zoom 1 would have no segments";
    // The left edge is 7158279 × 300 = 2147483700, above 2^31 = 2147483648. The width in the
    // message is one tile more, 7158280 × 300 = 2147484000.
    QTest::newRow("left edge past 2^31") << "column 7158279" << ""
                                         << "the picture of %1 is too wide to build: a row of its segments "
                                            "(2147484000 × 256 pixels) does not fit in memory";
    // The left edge 7158278 × 300 = 2147483400 still fits 31 bits, but the right edge, 2147483700,
    // does not. A sum of edge and tile size in 32 bits would overflow only here.
    QTest::newRow("left edge below 2^31") << "column 7158278" << ""
                                          << "the picture of %1 is too wide to build: a row of its segments "
                                             "(2147483700 × 256 pixels) does not fit in memory";
    QTest::newRow("mixed tile sizes") << "mixed sizes" << ""
                                      << "the tile %1/1/0/1.jpg is 256 × 256 pixels, smaller than the 512-pixel tiles of its "
                                         "level, and not at its edge";
    QTest::newRow("Deep Zoom picture of 2·10^9 pixels") << "huge dzi" << ""
                                                         << "the picture of %1 is too wide to build: a row of its segments "
                                                            "(2000000000 × 256 pixels) does not fit in memory";
    QTest::newRow("overlap past the tile size") << "overlap past tile" << ""
                                                << "the descriptor %1/t.dzi gives an overlap of 1000 pixels, not less than "
                                                   "its tile size of 256";
    // 5800 pixels need 23 segments of 256 a side, and each level above halves that, rounded up:
    // 23, 12, 6, 3, 2, 1. Their squares are the counts.
    QTest::newRow("PNG tile over 128 MB") << "big png" << "0:1 1:4 2:9 3:36 4:144 5:529" << "";
    // The tree stands twice in this message; QString::arg fills in every %1 at once.
    QTest::newRow("link to a file outside") << "link out of the tree" << ""
                                            << "the tile %1/1/1/1.jpg is a symbolic link that leads out of the tile tree %1";
    QTest::newRow("link to a folder outside") << "link to a folder outside" << ""
                                              << "the folder %1/1/1 is a symbolic link that leads out of the tile tree %1";
    QTest::newRow("link within the tree") << "link within the tree" << "0:1 1:3" << "";
}

void TestTilesAdopt::treesAndTheirOutcomes()
{
    QFETCH(QString, kind);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    const QString tree = MakeTree(kind);
    const TCliRun adopt = Cli(AdoptArgs(tree));
    if (!message.isEmpty()) {
        QCOMPARE(adopt.Status, 2);
        QCOMPARE(adopt.Err, QStringLiteral("morvelt-cli: ") + message.arg(QDir::toNativeSeparators(tree)) + QLatin1Char('\n'));
        QVERIFY(!QFileInfo::exists(AdoptedFolder()));
        QVERIFY(TestCatalogue::Levels(AdoptedId).isEmpty());
        // Hidden entries are listed too, because the folder an image is built in has a name that
        // begins with a dot.
        QVERIFY(QDir(Path(QStringLiteral("adopted"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        return;
    }
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    QMap<int, int> perLevel;
    for (const QString &file : SegmentFiles(AdoptedFolder(), AdoptedId).keys())
        ++perLevel[file.section(QLatin1Char('/'), 0, 0).toInt()];
    // QMap iterates by ascending key, so the joined text has the levels in the order the outcome
    // is written in.
    QStringList counts;
    for (auto it = perLevel.begin(); it != perLevel.end(); ++it)
        counts.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    QCOMPARE(counts.join(QLatin1Char(' ')), outcome);
    // One colon stands for one level. The counts above come from files alone, so a catalogue row
    // whose folder is empty would show only here.
    QCOMPARE(TestCatalogue::Levels(AdoptedId).size(), qsizetype(outcome.count(QLatin1Char(':'))));
    const TCliRun check = Cli({QStringLiteral("check"), AdoptedFolder()});
    QCOMPARE(check.Out, QStringLiteral("Check done. No Errors. Image is wellformed.\n"));
    // Equal bytes show that the tile was taken as it is and not encoded again. A missing file
    // would give an empty value and fail as well.
    if (kind == QLatin1String("from zoom 0"))
        QCOMPARE(SegmentFiles(AdoptedFolder(), AdoptedId).value(QStringLiteral("2/x3y2.jpg")),
                 FileSystem::ReadWholeFile(tree + QStringLiteral("/2/3/2.jpg")));
}

void TestTilesAdopt::squareTilesAreLinkedOnOneFileSystem_data()
{
    QTest::addColumn<QString>("treeRoot"); // empty: the working folder
    QTest::newRow("one file system") << QString();
    QTest::newRow("another file system") << QStringLiteral("/dev/shm");
}

void TestTilesAdopt::squareTilesAreLinkedOnOneFileSystem()
{
    QFETCH(QString, treeRoot);
    std::unique_ptr<QTemporaryDir> elsewhere;
    if (!treeRoot.isEmpty()) {
        elsewhere = std::make_unique<QTemporaryDir>(treeRoot + QStringLiteral("/tst_tiles_adopt-XXXXXX"));
        // Hard links cannot cross file systems, so the row means something only if the two device
        // numbers differ.
        if (!elsewhere->isValid() || StatOf(elsewhere->path()).st_dev == StatOf(Work.path()).st_dev)
            QSKIP("no second file system beside the working folder");
    }
    const QString tree = elsewhere ? elsewhere->path() : Path(QStringLiteral("tree"));
    // Every third cell is written: 1, 2 and 6 tiles on zooms 0 to 2. At zoom 2, index 6 becomes
    // column 6 % 4 = 2 and row 6 >> 2 = 1. The argument i + z is different for each of the nine
    // tiles.
    for (int z = 0; z < 3; ++z)
        for (int i = 0; i < (1 << z) * (1 << z); i += 3)
            WriteTile(tree + QStringLiteral("/%1/%2/%3.jpg").arg(z).arg(i % (1 << z)).arg(i >> z), JpegOf(PhotographTile(i + z)));
    const TCliRun adopt = Cli(AdoptArgs(tree));
    QVERIFY2(adopt.Status == 0, qPrintable(adopt.Err));
    const QList<TLevelRow> levels = TestCatalogue::Levels(AdoptedId);
    QCOMPARE(levels.size(), 3);
    int segments = 0;
    QDirIterator it(tree, {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString tile = it.next();
        // Cutting the four characters of ".jpg" turns "2/3/0.jpg" into zoom 2, column 3, row 0.
        // The zoom then serves as index into the level rows, whose number was checked above.
        const QStringList zxy = QDir(tree).relativeFilePath(tile).chopped(4).split(QLatin1Char('/'));
        const QString segment = TileStore::SegmentFile(AdoptedFolder() + QStringLiteral("/L%1").arg(levels[zxy[0].toInt()].Id),
                                                       zxy[1].toInt(), zxy[2].toInt());
        QCOMPARE(FileSystem::ReadWholeFile(segment), FileSystem::ReadWholeFile(tile));
        // Names of one file share its inode number, so equality is expected only for a tree beside
        // the image. With the tree elsewhere the segment must be a file of its own with the same
        // bytes.
        QCOMPARE(StatOf(segment).st_ino == StatOf(tile).st_ino, !elsewhere);
        ++segments;
    }
    // Guards against a loop that found no tiles and so compared nothing.
    QCOMPARE(segments, 1 + 2 + 6);
}

void TestTilesAdopt::killedAdoptionLeavesItsIdFree_data()
{
    QTest::addColumn<bool>("cutAnew");
    QTest::newRow("tiles taken as segments") << false;
    QTest::newRow("tiles cut anew") << true;
}

void TestTilesAdopt::killedAdoptionLeavesItsIdFree()
{
    // Killed at any instant, create --from-tiles leaves the whole image with its rows, or neither rows
    // nor anything that blocks its id: the same command again succeeds and leaves only its own image.
    QFETCH(bool, cutAnew);
    const QString tree = Path(QStringLiteral("tree"));
    // Tiles of 256 pixels can serve as segments, so all five zooms are written. For 300 only zoom
    // 4 is: 16 × 300 = 4800 pixels need 19 segments a side, which takes levels 0 to 5, hence the 6
    // levels expected below.
    const int size = cutAnew ? 300 : 256;
    for (int z = 0; z < 5; ++z)
        for (int i = 0; i < (1 << z) * (1 << z); ++i)
            if (z == 4 || !cutAnew)
                WriteTile(tree + QStringLiteral("/%1/%2/%3.jpg").arg(z).arg(i % (1 << z)).arg(i >> z),
                          JpegOf(PhotographTile(i).scaled(size, size)));
    const QString buildFolder = Path(QStringLiteral("adopted/.%1.building").arg(AdoptedId));
    qint64 runTime = 0;
    // Runs the whole command on whatever the last kill left behind, checks the result, then
    // removes rows and folder so that the next round finds the id free. Only the command itself is
    // timed, without the checks.
    const auto adoptAgain = [&] {
        QElapsedTimer timer;
        timer.start();
        const TCliRun again = Cli(AdoptArgs(tree));
        runTime = timer.elapsed();
        QVERIFY2(again.Status == 0, qPrintable(again.Err));
        QCOMPARE(TestCatalogue::Levels(AdoptedId).size(), cutAnew ? 6 : 5);
        QVERIFY(!QFileInfo::exists(buildFolder));
        QCOMPARE(Cli({QStringLiteral("check"), AdoptedFolder()}).Status, 0);
        TestCatalogue::DeleteImage(AdoptedId);
        QVERIFY(QDir(AdoptedFolder()).removeRecursively());
    };
    adoptAgain();
    // Kept apart because each later call of adoptAgain overwrites runTime, while the kill delays
    // are all derived from this first undisturbed run.
    const qint64 fullRun = runTime;
    constexpr int Kills = 10;
    for (int i = 0; i < Kills; ++i) {
        QProcess process;
        process.setWorkingDirectory(Work.path());
        process.start(CliProgram(), AdoptArgs(tree));
        QVERIFY(process.waitForStarted());
        QThread::msleep(KillDelay(fullRun, i, Kills));
        // On Unix this sends SIGKILL, which a process cannot catch, so the program gets no chance
        // to tidy up. The wait after it makes sure the process has ended before the catalogue is
        // read.
        process.kill();
        process.waitForFinished();
        // Without rows nothing is removed here on purpose: the remains of the killed run must stay
        // for adoptAgain, which has to succeed in spite of them.
        if (!TestCatalogue::Levels(AdoptedId).isEmpty()) {
            // It ended before the kill: the image is whole.
            QCOMPARE(Cli({QStringLiteral("check"), AdoptedFolder()}).Status, 0);
            TestCatalogue::DeleteImage(AdoptedId);
            QVERIFY(QDir(AdoptedFolder()).removeRecursively());
        }
        adoptAgain();
    }
}

QTEST_GUILESS_MAIN(TestTilesAdopt)
#include "tst_tiles_adopt.moc"
