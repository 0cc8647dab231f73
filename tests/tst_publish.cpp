// morvelt-cli publish at the edges of its folder: targets inside the image folder, symbolic links under
// OUT, switching layouts, publications left part-way by a kill or a full disk, damaged and old marks.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "operations/PublishImage.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <map>

namespace {

// Runs morvelt-cli publish on a small sparse image and judges the result by comparing whole folder
// trees. Typically a test brings OUT into some state (an earlier layout, planted links, leftovers,
// a foreign file) and publishes again. It then expects either what a publish into a new folder
// makes, plus the operator's own files, or exit status 2 with an exact message and no entry added
// or gone. The image, the working folder and the cached fresh trees outlive a single test, while
// init() clears OUT before each test function and data row.
constexpr int ImageId = 1019201;
const QString Mark = QStringLiteral(".morvelt-publication");

// Every file under folder by path relative to it, with its bytes; a symbolic link (not followed) as
// "-> target".
using TFiles = std::map<QString, QByteArray>;

TFiles FilesUnder(const QString &folder)
{
    TFiles files;
    // Hidden is needed for the mark, whose name begins with a dot, and System for links whose
    // target is gone. Without FollowSymlinks the iterator does not descend into linked folders,
    // and a link to a folder does not count as a file, so it is absent from the result.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files[QDir(folder).relativeFilePath(path)] =
            info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget()) : FileSystem::ReadWholeFile(path);
    }
    return files;
}

// The entries of every folder under folder, hidden ones too, by relative path.
QStringList EntriesUnder(const QString &folder)
{
    QStringList entries;
    // Folders are listed as well as files, so even an empty folder made by a publish that should
    // have refused shows up in a comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, and two lists of the same entries must compare equal.
    entries.sort();
    return entries;
}

// Makes the parent folders first, so a test can plant a file such as 2/3/3.jpg in an OUT that does
// not exist yet.
void Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    FileSystem::WriteFileAtomically(path, bytes);
}

} // namespace

class TestPublish : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void targetsInsideTheImageAreRefused_data();
    void targetsInsideTheImageAreRefused();
    void linksUnderOutAreReplacedNeverFollowed();
    void anotherLayoutRemovesTheEarlierOne_data();
    void anotherLayoutRemovesTheEarlierOne();
    void partWayPublicationIsFinished_data();
    void partWayPublicationIsFinished();
    void fullDiskPublicationIsFinished();
    void killedPublishIsFinishedByTheSameCommand();
    void foreignAndDamagedFoldersAreRefused_data();
    void foreignAndDamagedFoldersAreRefused();

private:
    // The command runs in the working folder, so a relative target such as link-to-image/pub/tiles
    // is looked up there.
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.Path()); }
    TCliRun Publish(const QString &out, const QString &layout = QStringLiteral("xyz")) const
    {
        return Cli({QStringLiteral("publish"), Pyramid->Folder, out, QStringLiteral("--layout"), layout});
    }
    // The files of a fresh publication in layout, made once per layout.
    TFiles Fresh(const QString &layout);

    TCliWorkFolder Work;
    std::unique_ptr<TPyramidFixture> Pyramid;
    // Keyed by layout and kept across tests; the folders behind it lie beside OUT, so clearing OUT
    // does not touch them.
    std::map<QString, TFiles> FreshPublications;
    QString Out;
};

void TestPublish::initTestCase()
{
    // A sparse image of three levels.
    Pyramid = std::make_unique<TPyramidFixture>(ImageId, 3);
    // Cells are written level:x,y. Other tests name the resulting files: in layout xyz 2:3,2 is
    // published as 2/3/2.jpg and 1:1,1 as 1/1/1.jpg, so changing this list means changing their
    // paths too.
    WriteCells(*Pyramid, CellList(QStringLiteral("0:0,0 1:0,0 1:1,1 2:0,0 2:1,0 2:3,2 2:3,3")));
}

void TestPublish::init()
{
    Out = Work.FilePath(QStringLiteral("out"));
    // A missing OUT is no error here. Links left in it by a test are removed as links, without
    // touching what they point to.
    QDir(Out).removeRecursively();
}

TFiles TestPublish::Fresh(const QString &layout)
{
    if (!FreshPublications.count(layout)) {
        const QString folder = Work.FilePath(QStringLiteral("fresh-") + layout);
        const TCliRun run = Publish(folder, layout);
        // QVERIFY returns without a value and so cannot be used in a function that returns TFiles.
        // Ending the whole run is right here, because later comparisons would have nothing valid
        // to compare with.
        if (run.Status != 0)
            qFatal("publish failed: %s", qPrintable(run.Err));
        FreshPublications[layout] = FilesUnder(folder);
    }
    return FreshPublications[layout];
}

void TestPublish::targetsInsideTheImageAreRefused_data()
{
    QTest::addColumn<QString>("out");      // relative to the working folder; IMG is the image folder
    QTest::addColumn<QString>("resolved"); // where it lies, relative to the image folder
    QTest::newRow("a folder of the image") << "IMG/pub" << "/pub";
    QTest::newRow("the history's folder") << "IMG/.morvelt/pub" << "/.morvelt/pub";
    QTest::newRow("the image folder") << "IMG" << "";
    QTest::newRow("a level folder") << "IMG/L*" << "/L*";
    // The folder new does not exist, so the target must be worked out without every part of the
    // path being on disk: image/../1019201/new/../pub comes to image/pub.
    QTest::newRow("through ..") << "IMG/../ID/new/../pub" << "/pub";
    QTest::newRow("through a link") << "link-to-image/pub/tiles" << "/pub/tiles";
    // The link has to be resolved before the .. is applied: the parent of the level folder is the
    // image folder, which gives image/pub. Shortening the text first would give pub in the working
    // folder, outside the image, and the target would wrongly be accepted.
    QTest::newRow("through a link and ..") << "link-to-level/../pub" << "/pub";
}

void TestPublish::targetsInsideTheImageAreRefused()
{
    QFETCH(QString, out);
    QFETCH(QString, resolved);
    // The message names resolved paths, so the expected text is built from the canonical folder.
    const QString image = QFileInfo(Pyramid->Folder).canonicalFilePath();
    const QString level = QFileInfo(Pyramid->LevelFolder(1)).fileName();
    // Both links stay in the working folder from row to row. After the first row QFile::link finds
    // them there and returns false, which is why its result is not checked.
    QFile::link(image, Work.FilePath(QStringLiteral("link-to-image")));
    QFile::link(Pyramid->LevelFolder(1), Work.FilePath(QStringLiteral("link-to-level")));
    out.replace(QStringLiteral("IMG"), image).replace(QStringLiteral("L*"), level).replace(QStringLiteral("ID"), QString::number(ImageId));
    resolved.replace(QStringLiteral("L*"), level);
    const QStringList before = EntriesUnder(image);

    const TCliRun run = Publish(out);
    QCOMPARE(run.Status, 2);
    QCOMPARE(run.Err, QStringLiteral("morvelt-cli: cannot publish into %1: it lies inside the image folder %2\n")
                          .arg(image + resolved, image));
    // A refusal must come before any folder is made, since a new empty folder in the image would
    // already be a difference.
    QCOMPARE(EntriesUnder(image), before);
}

void TestPublish::linksUnderOutAreReplacedNeverFollowed()
{
    QVERIFY(Publish(Out).Status == 0);
    // Elsewhere: a folder and a file of someone else's that links under OUT point to.
    const QString elsewhere = Work.FilePath(QStringLiteral("elsewhere"));
    // This has the path of the published tile of cell 2:0,0, so a publish that wrote through the
    // link OUT/2 would overwrite it. The file 5.jpg next to it would catch a clean-up that deletes
    // through the link.
    Write(elsewhere + QStringLiteral("/2/0/0.jpg"), "not a tile");
    Write(elsewhere + QStringLiteral("/2/0/5.jpg"), "a tile's name, not one of ours");
    Write(elsewhere + QStringLiteral("/secret"), "kept");
    const TFiles foreign = FilesUnder(elsewhere);
    // A level folder, a tile, a level the image does not have, the page and the viewer's folder.
    QVERIFY(QDir(Out + QStringLiteral("/2")).removeRecursively());
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/2"), Out + QStringLiteral("/2")));
    QVERIFY(QFile::remove(Out + QStringLiteral("/1/1/1.jpg")));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/secret"), Out + QStringLiteral("/1/1/1.jpg")));
    // The image has levels 0 to 2, so 7 looks like a level folder but is no place of this
    // publication.
    QVERIFY(QFile::link(elsewhere, Out + QStringLiteral("/7")));
    QVERIFY(QFile::remove(Out + QStringLiteral("/index.html")));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/secret"), Out + QStringLiteral("/index.html")));
    QVERIFY(QDir(Out + QStringLiteral("/leaflet")).removeRecursively());
    QVERIFY(QFile::link(elsewhere, Out + QStringLiteral("/leaflet")));

    const TCliRun again = Publish(Out);
    QVERIFY2(again.Status == 0, qPrintable(again.Err));
    QCOMPARE(FilesUnder(elsewhere), foreign);
    // Each link in a place of the publication is replaced by what goes there; the one beside it stays.
    QCOMPARE(FilesUnder(Out), Fresh(QStringLiteral("xyz")));
    // FilesUnder leaves out links to folders, so the comparison above holds whether or not this
    // link is still there; it needs a check of its own.
    QVERIFY(QFileInfo(Out + QStringLiteral("/7")).isSymLink());
    for (const char *path : {"/2", "/1/1/1.jpg", "/index.html", "/leaflet"})
        QVERIFY2(!QFileInfo(Out + QLatin1String(path)).isSymLink(), path);
}

void TestPublish::anotherLayoutRemovesTheEarlierOne_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("dzi to xyz") << "dzi" << "xyz";
    QTest::newRow("xyz to dzi") << "xyz" << "dzi";
    QTest::newRow("google to tms") << "google" << "tms";
    QTest::newRow("tms to google") << "tms" << "google";
    // The two trees overlap: 0/0/0.jpg belongs to both, while cell 2:0,0 moves from 2/0/0.jpg to
    // 2/0/3.jpg because tms counts rows from the bottom. Removing the earlier tree must therefore
    // spare names the new one uses.
    QTest::newRow("xyz to tms") << "xyz" << "tms";
}

void TestPublish::anotherLayoutRemovesTheEarlierOne()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QVERIFY(Publish(Out, from).Status == 0);
    // Files of the operator's beside and among the tiles stay.
    Write(Out + QStringLiteral("/notes.txt"), "mine");
    // It lies in a folder that holds a tile in both layouts, so removing whole tile folders
    // instead of single tiles would lose it.
    Write(Out + QStringLiteral("/0/0/mine.jpg"), "mine");
    const TCliRun run = Publish(Out, to);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    // Fresh returns a copy, so the two files added below do not get into the cached tree.
    TFiles expected = Fresh(to);
    expected[QStringLiteral("notes.txt")] = "mine";
    expected[QStringLiteral("0/0/mine.jpg")] = "mine";
    QCOMPARE(FilesUnder(Out), expected);
    // Once the switch is done the mark names the new tree alone; a mark with two trees is the
    // state of an unfinished switch.
    QCOMPARE(FileSystem::ReadWholeFile(Out + QLatin1Char('/') + Mark),
             QStringLiteral("morvelt-publication 1\ntiles %1 %2\n").arg(to).arg(ImageId).toUtf8());
}

void TestPublish::partWayPublicationIsFinished_data()
{
    // What a publish into OUT leaves when it stops at some point, made by hand from an earlier publication
    // in layout before (none: OUT was new); the publish of layout xyz then finishes it.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QStringList>("removed"); // files of the earlier publication taken away
    QTest::addColumn<QStringList>("left");    // files the interrupted writes left
    // OUT is not empty and has no mark, yet must be accepted, unlike the folders with someone's
    // tiles or page that foreignAndDamagedFoldersAreRefused expects to be refused. The temporary
    // file itself must be gone at the end.
    QTest::newRow("only the mark's temporary file") << "" << QByteArray() << QStringList() << QStringList{".morvelt-publication.part-77-1"};
    QTest::newRow("the mark and no page") << "" << QByteArray("morvelt-publication 1\ntiles xyz 1019201\n")
                                          << QStringList() << QStringList{"2/3/3.jpg"};
    // The empty mark here means that the earlier publication's own mark stays in place. Temporary
    // files in the tile folders, at the top and under leaflet must all be cleared away.
    QTest::newRow("a tile's temporary file") << "xyz" << QByteArray() << QStringList{"index.html", "2/3/2.jpg"}
                                             << QStringList{"2/3/2.jpg.part-77-4", "index.html.part-77-9",
                                                            "leaflet/leaflet.js.part-77-5"};
    QTest::newRow("switching from dzi, before any removal")
        << "dzi" << QByteArray("morvelt-publication 1\ntiles dzi 1019201\ntiles xyz 1019201\n") << QStringList{"1019201.dzi"}
        << QStringList{"0/0/0.jpg", "1/0/0.jpg"};
    // google puts the row before the column, so 2/0/1.jpg is cell 2:1,0, which xyz calls
    // 2/1/0.jpg. It must go as part of the earlier tree, whereas 2/0/0.jpg is a tile in both
    // layouts and must be written anew.
    QTest::newRow("switching from google, half removed")
        << "google" << QByteArray("morvelt-publication 1\ntiles google 1019201\ntiles xyz 1019201\n")
        << QStringList{"2/0/0.jpg", "2/0/1.jpg", "index.html"} << QStringList{"2/0/0.jpg", "2/0/1.jpg"};
    // Without a mark the rest of the publication has to identify the folder. The mere presence of
    // an index.html is not enough, as the row with someone's page shows.
    QTest::newRow("an earlier version's publication") << "xyz" << QByteArray() << QStringList{".morvelt-publication", "1/1/1.jpg"}
                                                      << QStringList();
}

void TestPublish::partWayPublicationIsFinished()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, mark);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, left);
    // The earlier publication has to come first, since a publish run after the leftovers were
    // planted would clear them away.
    if (!before.isEmpty())
        QVERIFY(Publish(Out, before).Status == 0);
    QDir().mkpath(Out);
    for (const QString &file : removed)
        QVERIFY2(QFile::remove(Out + QLatin1Char('/') + file), qPrintable(file));
    // These bytes are no picture, so a publish that kept a tile because its name already exists
    // would differ from the fresh tree.
    for (const QString &file : left)
        Write(Out + QLatin1Char('/') + file, "part of a tile");
    // Written last, so that it replaces the mark the earlier publication made. An empty value
    // leaves OUT with whatever mark it has, or none.
    if (!mark.isEmpty())
        Write(Out + QLatin1Char('/') + Mark, mark);

    const TCliRun run = Publish(Out);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    QCOMPARE(FilesUnder(Out), Fresh(QStringLiteral("xyz")));
}

void TestPublish::fullDiskPublicationIsFinished()
{
    // A full disk met at the first tile: the write fails, and the next publish finishes the publication.
    TTestEditor editor;
    const std::unique_ptr<TSegmentImage> image = Pyramid->Open(editor);
    TPublishOptions options;
    options.Out = Out;
    // Half the size of a real tile as the limit on file size, so that tile cannot be written
    // whole: with a tile of 2000 bytes, writing stops at 1000. The system reports this as "File
    // too large".
    const qint64 tile = QFileInfo(Pyramid->SegmentPath(2, 3, 3)).size();
    const QString message = ErrorMessageUnderFileSizeLimit(tile / 2, [&] { PublishImage(*image, options); });
    QVERIFY2(message.startsWith(QStringLiteral("could not write %1/").arg(QFileInfo(Out).canonicalFilePath())) &&
                 message.endsWith(QLatin1String(": File too large")),
             qPrintable(message));
    // The page may appear only after the tiles, so a publish that fails at a tile must leave none.
    QVERIFY(!QFile::exists(Out + QStringLiteral("/index.html")));

    const TCliRun run = Publish(Out);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    QCOMPARE(FilesUnder(Out), Fresh(QStringLiteral("xyz")));
}

void TestPublish::killedPublishIsFinishedByTheSameCommand()
{
    // A switch from Deep Zoom to XYZ of a photograph's 453 segments, killed at instants spread over its run;
    // each time the same command finishes it as a fresh publish into a new folder makes it.
    const QString photograph = Work.FilePath(QStringLiteral("1019202"));
    // Clears what an earlier run may have left in the catalogue: a failed QVERIFY returns at once
    // and skips the deletion at the end.
    TestCatalogue::DeleteImage(1019202);
    QVERIFY(Cli({QStringLiteral("create"), QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"), photograph}).Status == 0);
    const QStringList args{QStringLiteral("publish"), photograph, Out};
    const QString freshFolder = Work.FilePath(QStringLiteral("fresh-photograph"));
    QVERIFY(Cli({QStringLiteral("publish"), photograph, freshFolder}).Status == 0);
    const TFiles fresh = FilesUnder(freshFolder);
    // Every round needs the complete dzi tree as its start, because the round before ended with
    // OUT already in the new layout.
    const auto publishDzi = [&] {
        QDir(Out).removeRecursively();
        return Cli({QStringLiteral("publish"), photograph, Out, QStringLiteral("--layout"), QStringLiteral("dzi")}).Status == 0;
    };
    // The run timed below must do the same work as the killed ones, a switch from dzi, or the
    // delays derived from it would not spread over their run.
    QVERIFY(publishDzi());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(Cli(args).Status == 0);
    const qint64 runTime = timer.elapsed();

    constexpr int Kills = 10;
    int partWay = 0, made = 0;
    for (; MoreKills(made, Kills, partWay > 0); ++made) {
        QVERIFY(publishDzi());
        const qint64 delay = KillDelay(runTime, made, Kills);
        QProcess process;
        process.setWorkingDirectory(Work.Path());
        // Started directly rather than through Cli, which returns the finished run and so leaves
        // nothing to kill.
        process.start(CliProgram(), args);
        QVERIFY(process.waitForStarted());
        QThread::msleep(std::max<qint64>(delay, 1));
        // On Unix this is SIGKILL, which the command cannot catch, so none of its own clean-up
        // runs.
        process.kill();
        // The process must be gone before the folder is read and the command started again, or two
        // publishes could write to OUT at once.
        process.waitForFinished();
        const TFiles killed = FilesUnder(Out);
        // A kill that came after the publish had finished finds the fresh tree and is not counted.
        partWay += killed != fresh && killed.count(Mark);
        const TCliRun again = Cli(args);
        const QString where = QStringLiteral("killed after %1 ms: ").arg(delay);
        QVERIFY2(again.Status == 0, qPrintable(where + again.Err));
        QVERIFY2(FilesUnder(Out) == fresh, qPrintable(where + QStringLiteral("the publication differs from a fresh one")));
    }
    qInfo("a whole publish took %lld ms; %d of %d kills found it part-way", runTime, partWay, made);
    // If every kill had come too late, the rounds above would have shown nothing about finishing
    // an interrupted publish.
    QVERIFY(partWay > 0);
    TestCatalogue::DeleteImage(1019202);
}

void TestPublish::foreignAndDamagedFoldersAreRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // %1: OUT
    const QString notEmpty = QStringLiteral("the folder %1 is not empty and holds no earlier publication");
    const QString damaged = QStringLiteral("the publication mark %1/.morvelt-publication is damaged (line %2); publish "
                                           "writes nothing into that folder");
    QTest::newRow("someone's tiles") << "0/0/0.jpg" << QByteArray("theirs") << notEmpty;
    QTest::newRow("someone's page") << "index.html" << QByteArray("<html><title>theirs</title></html>") << notEmpty;
    QTest::newRow("another mark") << ".morvelt-publication" << QByteArray("morvelt-publication 2\ntiles xyz 1\n")
                                  << damaged.arg(QStringLiteral("%1"), QStringLiteral("1"));
    QTest::newRow("no tree") << ".morvelt-publication" << QByteArray("morvelt-publication 1\n") << damaged.arg(QStringLiteral("%1"), QStringLiteral("2"));
    QTest::newRow("unknown layout") << ".morvelt-publication" << QByteArray("morvelt-publication 1\ntiles zxy 1\n")
                                    << damaged.arg(QStringLiteral("%1"), QStringLiteral("2"));
    QTest::newRow("id 0") << ".morvelt-publication" << QByteArray("morvelt-publication 1\ntiles xyz 1\ntiles dzi 0\n")
                          << damaged.arg(QStringLiteral("%1"), QStringLiteral("3"));
    QTest::newRow("a tree twice") << ".morvelt-publication" << QByteArray("morvelt-publication 1\ntiles tms 5\ntiles tms 5\n")
                                  << damaged.arg(QStringLiteral("%1"), QStringLiteral("3"));
    QTest::newRow("cut short") << ".morvelt-publication" << QByteArray("morvelt-publication 1\ntiles xy")
                               << damaged.arg(QStringLiteral("%1"), QStringLiteral("2"));
}

void TestPublish::foreignAndDamagedFoldersAreRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // This also creates OUT, which init() has removed, so the planted file is all it holds.
    Write(Out + QLatin1Char('/') + file, bytes);
    const QStringList before = EntriesUnder(Out);
    const TCliRun run = Publish(Out);
    QCOMPARE(run.Status, 2);
    QCOMPARE(run.Err, QStringLiteral("morvelt-cli: ") + message.arg(QFileInfo(Out).canonicalFilePath()) + QLatin1Char('\n'));
    QCOMPARE(EntriesUnder(Out), before);
}

// Uses QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
