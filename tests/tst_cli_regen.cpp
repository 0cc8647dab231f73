// morvelt-cli regen and degen through the real executable, on a real tile store and the test catalogue.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "change/ChangeRecord.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ImageId = 970301;
constexpr int Tolerance = 6;

} // namespace

class TestCliRegen : public QObject {
    Q_OBJECT

private slots:
    void regenRebuildsTheLevelsAbove();
    void regenChangedRebuildsTheRecordedAncestors();
    void regenChangedCountsTheFilesItChanged_data();
    void regenChangedCountsTheFilesItChanged();
    void regenWithoutHistoryKeepsNoReplacedFile();
    void killedRegenWithoutHistoryLeavesNothingForLong();
    void degenFillsTheLevelBelow();
    void fullLevelFolderIsNamed_data();
    void fullLevelFolderIsNamed();
    void oversizedSegmentIsRefused_data();
    void oversizedSegmentIsRefused();
    void usageErrorsWriteNothing_data();
    void usageErrorsWriteNothing();
    void helpNamesBothCommands();

private:
    TCliRun Cli(const QStringList &args) const { return Work.Run(args); }
    // A working folder whose operator keeps no history.
    TCliWorkFolder WithoutHistory() const
    {
        TCliWorkFolder work;
        FileSystem::WriteFileAtomically(work.FilePath(QStringLiteral("Morvelt.ini")), "HistorySteps=0\n");
        return work;
    }

    TCliWorkFolder Work;
};

namespace {

// The links a change without history keeps of the files it replaced, until it frees them.
QStringList ReplacedLinks(const TPyramidFixture &fixture)
{
    return QDir(QDir(fixture.Folder).filePath(QStringLiteral(".morvelt/replaced"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

nlink_t LinkCount(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_nlink : 0;
}

} // namespace

void TestCliRegen::regenWithoutHistoryKeepsNoReplacedFile()
{
    // Regen without history replaces the parents of the first run: the same bytes as with history, and
    // each replaced file leaves the store and keeps no link in the image's folder of replaced files.
    const TPyramidFixture fixture(ImageId, 4);
    ::WriteBlock(fixture, 1, 2, 4);
    const QStringList regen{QStringLiteral("regen"), fixture.Folder, QStringLiteral("3"), QStringLiteral("all")};
    QCOMPARE(Cli(regen).Status, 0);
    const auto withHistory = FolderSnapshot(fixture.Folder);
    QTemporaryDir outside(QDir(fixture.Folder).filePath(QStringLiteral("../outside-XXXXXX")));
    // The first run's step keeps a link of the file it wrote, besides the store's.
    const QString parent = FileSystem::ExistingSpelling(fixture.SegmentPath(2, 1, 1)), held = outside.filePath(QStringLiteral("held.jpg"));
    QCOMPARE(::link(QFile::encodeName(parent).constData(), QFile::encodeName(held).constData()), 0);
    const nlink_t links = LinkCount(held);

    const TCliWorkFolder work = WithoutHistory();
    const TCliRun run = work.Run(regen);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    QCOMPARE(FolderSnapshot(fixture.Folder), withHistory);
    QCOMPARE(LinkCount(held), links - 1);
    QVERIFY(ReplacedLinks(fixture).isEmpty());
}

void TestCliRegen::killedRegenWithoutHistoryLeavesNothingForLong()
{
    // Kills spread over regens without history: every segment stays a whole picture, old or new, and
    // whatever the kill left of the links to replaced files and of temporary files, the next change
    // removes; verify then finds nothing that is no segment.
    const TPyramidFixture fixture(ImageId, 6);
    ::WriteBlock(fixture, 2, 4, 6);
    const TCliWorkFolder work = WithoutHistory();
    const QStringList regen{QStringLiteral("regen"), fixture.Folder, QStringLiteral("5"), QStringLiteral("all")};
    QCOMPARE(work.Run(regen).Status, 0);
    const TStore first = ReadStore(fixture);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(work.Run(regen).Status, 0);
    const qint64 runTime = timer.elapsed();
    QCOMPARE(ReadStore(fixture), first);
    // A link as a killed change leaves it, of a segment in place: the next change removes the link only.
    const QString kept = QDir(fixture.Folder).filePath(QStringLiteral(".morvelt/replaced/1.1"));
    QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
    QCOMPARE(::link(QFile::encodeName(fixture.SegmentPath(5, 0, 0)).constData(), QFile::encodeName(kept).constData()), 0);
    QCOMPARE(work.Run({QStringLiteral("regen"), fixture.Folder, QStringLiteral("5"), QStringLiteral("0,0,0,0")}).Status, 0);
    QVERIFY(ReplacedLinks(fixture).isEmpty());
    QCOMPARE(ReadStore(fixture), first);

    constexpr int Kills = 10;
    int leftLinks = 0;
    int made = 0;
    for (; MoreKills(made, Kills, leftLinks > 0); ++made) {
        const qint64 delay = KillDelay(runTime, made, Kills);
        QProcess process;
        process.setWorkingDirectory(work.Path());
        process.start(CliProgram(), regen);
        QVERIFY(process.waitForStarted());
        QThread::msleep(std::max<qint64>(delay, 1));
        process.kill();
        QVERIFY(process.waitForFinished());
        const TStore after = ReadStore(fixture);
        QCOMPARE(after.size(), first.size());
        for (const auto &[cell, bytes] : after)
            QVERIFY2(!QImage::fromData(bytes, "JPG").isNull(), qPrintable(QStringLiteral("a segment is damaged after %1 ms").arg(delay)));
        leftLinks += !ReplacedLinks(fixture).isEmpty();
        // The next change frees what the kill left.
        const TCliRun next = work.Run({QStringLiteral("regen"), fixture.Folder, QStringLiteral("5"), QStringLiteral("0,0,0,0")});
        QVERIFY2(next.Status == 0, qPrintable(next.Err));
        QVERIFY(ReplacedLinks(fixture).isEmpty());
        const TCliRun verify = work.Run({QStringLiteral("verify"), fixture.Folder});
        QVERIFY2(verify.Status == 0, qPrintable(verify.Out + verify.Err));
    }
    qInfo("a whole run took %lld ms; %d of %d kills left links of replaced files", runTime, leftLinks, made);
}

void TestCliRegen::regenRebuildsTheLevelsAbove()
{
    const TPyramidFixture fixture(ImageId, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            fixture.WriteSegment(2, x, y);
    const TCliRun run = Cli({QStringLiteral("regen"), fixture.Folder, QStringLiteral("2"), QStringLiteral("0,1,3,1")});
    QCOMPARE(run.Status, 0);
    // Level-1 cells (0, 0) and (1, 0), each from two children in the region and two above it, then
    // level 0 over white.
    QCOMPARE(run.Out, QStringLiteral("regen: wrote 3 segments\n"));
    const auto quarters = QuarterColours(ReadPicture(fixture.SegmentPath(1, 1, 0, true)));
    QVERIFY(Near(quarters[2], TPyramidFixture::CellColour(2, 3, 1), Tolerance));
    QVERIFY(QFile::exists(fixture.SegmentPath(0, 0, 0, true)));

    const TCliRun all = Cli({QStringLiteral("regen"), fixture.Folder, QStringLiteral("2"), QStringLiteral("all")});
    QCOMPARE(all.Status, 0);
    QCOMPARE(all.Out, QStringLiteral("regen: wrote 3 segments\n"));
}

void TestCliRegen::regenChangedRebuildsTheRecordedAncestors()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 3, 1);
    fixture.WriteSegment(1, 1, 0);
    TChangeRecord record;
    record.Add(2, {QPoint(3, 1)}, TChangeRecord::TChange::Written);
    record.Add(2, {QPoint(0, 3)}, TChangeRecord::TChange::Removed);
    record.Save(fixture.Folder);
    // Check names what waits on a line after its own message.
    const TCliRun check = Cli({QStringLiteral("check"), fixture.Folder});
    QVERIFY2(check.Out.endsWith(QLatin1String("is missing\n3 segments wait for Regen changed\n")), qPrintable(check.Out));
    const TCliRun run = Cli({QStringLiteral("regen"), fixture.Folder, QStringLiteral("changed")});
    QCOMPARE(run.Status, 0);
    // Level-1 cells (1, 0) from its child and (0, 1), whose only recorded child went, white there;
    // then level 0.
    QCOMPARE(run.Out, QStringLiteral("regen: wrote or removed 3 segments\n"));
    QVERIFY(Near(QuarterColours(ReadPicture(fixture.SegmentPath(1, 1, 0)))[2], TPyramidFixture::CellColour(2, 3, 1), Tolerance));
    QVERIFY(Near(QuarterColours(ReadPicture(fixture.SegmentPath(1, 0, 1, true)))[3], QColor(255, 255, 255), Tolerance));
    QVERIFY(TChangeRecord::Load(fixture.Folder).IsEmpty());
    const TCliRun again = Cli({QStringLiteral("regen"), fixture.Folder, QStringLiteral("changed")});
    QCOMPARE(again.Out, QStringLiteral("regen: wrote or removed 0 segments\n"));
    QCOMPARE(Cli({QStringLiteral("check"), fixture.Folder}).Out, QStringLiteral("Check done. No Errors. Image is wellformed.\n"));
}

void TestCliRegen::regenChangedCountsTheFilesItChanged_data()
{
    QTest::addColumn<QString>("files"); // the segment files before the Empty, besides the block
    QTest::addColumn<int>("blockTop");  // the level of a block of one cell and everything below it (-1: none)
    QTest::addColumn<QStringList>("empty"); // LEVEL REGION
    QTest::addColumn<int>("changed");
    QTest::addColumn<QList<int>>("whiteQuarters"); // of level 3's cell (0, 0) afterwards
    // The levels below the emptied cell lose their files with it: the parents recorded as removed
    // there have no file left to remove, and count for nothing.
    QTest::newRow("the column below an emptied cell") << "2:0,0 1:0,0 0:0,0" << 3 << QStringList{"3", "0,0,0,0"} << 3 << QList<int>{};
    // All four children of a parent with a file go: the parent's file goes too.
    QTest::newRow("a parent whose children all went")
        << "5:0,0 5:1,0 5:1,1 5:0,1 4:0,0 3:0,0 2:0,0 1:0,0 0:0,0" << -1 << QStringList{"5", "0,0,1,1"} << 5 << QList<int>{};
    // Two parents whose children all went, the first without a file: both are white in their parent.
    QTest::newRow("parents with and without a file whose children all went")
        << "5:0,0 5:1,0 5:1,1 5:0,1 5:2,0 5:3,0 5:3,1 5:2,1 4:1,0 3:0,0 2:0,0 1:0,0 0:0,0" << -1
        << QStringList{"5", "0,0,3,1"} << 5 << QList<int>{0, 1};
}

void TestCliRegen::regenChangedCountsTheFilesItChanged()
{
    QFETCH(QString, files);
    QFETCH(int, blockTop);
    QFETCH(QStringList, empty);
    QFETCH(int, changed);
    QFETCH(QList<int>, whiteQuarters);
    const TPyramidFixture fixture(ImageId, 6);
    WriteCells(fixture, CellList(files));
    if (blockTop >= 0)
        WriteBlock(fixture, blockTop, 1, 6);
    QCOMPARE(Cli(QStringList{QStringLiteral("empty"), fixture.Folder} + empty).Status, 0);
    const auto before = FolderSnapshot(fixture.Folder);
    const TCliRun run = Cli({QStringLiteral("regen"), fixture.Folder, QStringLiteral("changed")});
    QCOMPARE(run.Status, 0);
    const auto after = FolderSnapshot(fixture.Folder);
    QStringList differing;
    for (const QString &name : before.keys() + after.keys())
        if (before.value(name) != after.value(name) && !differing.contains(name))
            differing.append(name);
    QCOMPARE(differing.size(), changed);
    QCOMPARE(run.Out, QStringLiteral("regen: wrote or removed %1 segments\n").arg(changed));
    for (int q : whiteQuarters)
        QVERIFY2(Near(QuarterColours(ReadPicture(FileSystem::ExistingSpelling(fixture.SegmentPath(3, 0, 0))))[size_t(q)], QColor(255, 255, 255), Tolerance), qPrintable(QString::number(q)));
}

void TestCliRegen::degenFillsTheLevelBelow()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(2, 2, 0);
    const TCliRun run = Cli({QStringLiteral("degen"), fixture.Folder, QStringLiteral("1"), QStringLiteral("all")});
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Out, QStringLiteral("degen: wrote 3 segments\n"));
    for (QPoint cell : {QPoint(3, 0), QPoint(3, 1), QPoint(2, 1)})
        QVERIFY(Near(QuarterColours(ReadPicture(fixture.SegmentPath(2, cell.x(), cell.y())))[0],
                     TPyramidFixture::CellColour(1, 1, 0), Tolerance));
}

void TestCliRegen::fullLevelFolderIsNamed_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<bool>("rewrite"); // the parent's file exists, and is written over
    QTest::newRow("a new file in a full folder") << false << false;
    QTest::newRow("a rewrite in a full folder") << false << true;
    QTest::newRow("a full disk") << true << false;
}

void TestCliRegen::fullLevelFolderIsNamed()
{
    // A test double of the file system (preloaded): level 1's folder refuses new entries with ENOSPC,
    // as ext4 does for a folder whose index is full while the disk has room; with diskFull, the file
    // system reports no room either.
    QFETCH(bool, diskFull);
    QFETCH(bool, rewrite);
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 0, 0);
    if (rewrite)
        fixture.WriteSegment(1, 0, 0);
    const auto before = FolderSnapshot(fixture.Folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MORVELT_FULL_FOLDER_PRELOAD));
    environment.insert(QStringLiteral("MORVELT_FULL_FOLDER"), fixture.LevelFolder(1));
    if (diskFull)
        environment.insert(QStringLiteral("MORVELT_FULL_DISK"), QStringLiteral("1"));
    const TCliRun run = Work.Run({QStringLiteral("regen"), fixture.Folder, QStringLiteral("2"), QStringLiteral("all")}, environment);
    QCOMPARE(run.Status, 2);
    const QString target = fixture.SegmentPath(1, 0, 0, !rewrite);
    const QString reason = diskFull ? QString::fromLocal8Bit(std::strerror(ENOSPC))
                                    : QStringLiteral("the folder %1 takes no more entries though its file system has room (%2): "
                                                     "every write of a segment needs a new entry there, also over an existing "
                                                     "file; on ext4 allow large folders (tune2fs -O large_dir DEVICE), or keep "
                                                     "the image on a file system with larger blocks")
                                          .arg(fixture.LevelFolder(1), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QCOMPARE(run.Err, QStringLiteral("morvelt-cli: could not write %1: %2\n").arg(target, reason));
    QCOMPARE(FolderSnapshot(fixture.Folder), before);
}

void TestCliRegen::oversizedSegmentIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("level");
    QTest::newRow("regen") << "regen" << 2;
    QTest::newRow("degen") << "degen" << 1;
}

void TestCliRegen::oversizedSegmentIsRefused()
{
    // A small file of a picture far beyond a segment's size: refused from its header, nothing written.
    QFETCH(QString, command);
    QFETCH(int, level);
    const TPyramidFixture fixture(ImageId, 3);
    if (command == QLatin1String("regen"))
        fixture.WriteSegment(1, 0, 0); // the base for the missing quarters
    const QString oversized = fixture.SegmentPath(level, 1, 0);
    QFile file(oversized);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(JpegOf(QImage(4100, 300, QImage::Format_RGB32), 50)) > 0);
    file.close();
    const auto before = FolderSnapshot(fixture.Folder);
    const TCliRun run = Cli({command, fixture.Folder, QString::number(level), QStringLiteral("all")});
    QCOMPARE(run.Err, QStringLiteral("morvelt-cli: segment %1 is 4100 × 300 pixels\n").arg(oversized));
    QCOMPARE(run.Status, 2);
    QCOMPARE(FolderSnapshot(fixture.Folder), before);
}

void TestCliRegen::usageErrorsWriteNothing_data()
{
    QTest::addColumn<QStringList>("args"); // after FOLDER, which the test puts in
    QTest::addColumn<QString>("error");
    QTest::newRow("regen without REGION") << QStringList{QStringLiteral("regen"), QStringLiteral("2")}
                                          << "regen needs FOLDER LEVEL REGION";
    QTest::newRow("degen with too much") << QStringList{QStringLiteral("degen"), QStringLiteral("1"), QStringLiteral("all"), QStringLiteral("x")}
                                         << "degen needs FOLDER LEVEL REGION";
    QTest::newRow("level not a number") << QStringList{QStringLiteral("regen"), QStringLiteral("two"), QStringLiteral("all")}
                                        << "LEVEL: 'two' is not a valid integer value";
    QTest::newRow("level the image does not have")
        << QStringList{QStringLiteral("degen"), QStringLiteral("3"), QStringLiteral("all")}
        << "the image has no level 3 (it has levels 0 to 2)";
    QTest::newRow("malformed region") << QStringList{QStringLiteral("regen"), QStringLiteral("2"), QStringLiteral("0,0,3")}
                                      << "REGION must be 4 integers separated by commas, not '0,0,3'";
    QTest::newRow("region outside the grid")
        << QStringList{QStringLiteral("regen"), QStringLiteral("2"), QStringLiteral("0,0,4,3")}
        << "REGION 0,0,4,3 is outside level 2 (cells 0 to 3 each way)";
    QTest::newRow("corners swapped") << QStringList{QStringLiteral("degen"), QStringLiteral("1"), QStringLiteral("1,0,0,0")}
                                     << "REGION 1,0,0,0 has its first corner after its second";
}

void TestCliRegen::usageErrorsWriteNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(2, 0, 0);
    const auto before = FolderSnapshot(fixture.Folder);
    args.insert(1, fixture.Folder);
    const TCliRun run = Cli(args);
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
    QVERIFY(run.Out.isEmpty());
    QCOMPARE(FolderSnapshot(fixture.Folder), before);
}

void TestCliRegen::helpNamesBothCommands()
{
    const TCliRun run = Cli({QStringLiteral("--help")});
    QCOMPARE(run.Status, 0);
    QVERIFY(run.Out.contains(QLatin1String("morvelt-cli regen FOLDER LEVEL REGION")));
    QVERIFY(run.Out.contains(QLatin1String("morvelt-cli degen FOLDER LEVEL REGION")));
}

QTEST_GUILESS_MAIN(TestCliRegen)
#include "tst_cli_regen.moc"
