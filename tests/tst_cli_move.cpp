// morvelt-cli move through the real executable: moves with and without the levels below, its refusals,
// and kills at many instants of a move that must never cost a segment.

#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "CliRun.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <set>

namespace {

constexpr int ImageId = 980201;
// Levels 0 to 4: the bottom level has 16 x 16 cells.
constexpr int Levels = 5;

QString Text(const TCell &cell)
{
    return QStringLiteral("%1:%2,%3").arg(cell.Level).arg(cell.X).arg(cell.Y);
}

// Every file of the level folders, segment files and anything else, removed.
void EmptyLevelFolders(const TPyramidFixture &pyramid)
{
    for (int k = 0; k < pyramid.LevelIds.size(); ++k) {
        QDir folder(pyramid.LevelFolder(k));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(folder.remove(name));
    }
}

// Puts the files back as they were; plain writes, as nothing runs meanwhile.
void Restore(const TPyramidFixture &pyramid, const TStore &store)
{
    EmptyLevelFolders(pyramid);
    for (const auto &[cell, bytes] : store) {
        QFile file(pyramid.SegmentPath(cell.Level, cell.X, cell.Y));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
}

// Whether a level folder holds a temporary file of a segment write.
bool HasTemporaryFiles(const TPyramidFixture &pyramid)
{
    for (int k = 0; k < pyramid.LevelIds.size(); ++k)
        if (!QDir(pyramid.LevelFolder(k)).entryList({QStringLiteral("*.morvelt-*.tmp")}, QDir::Files).isEmpty())
            return true;
    return false;
}

} // namespace

class TestCliMove : public QObject {
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void refusals_data();
    void refusals();
    void killedAtAnyInstantLosesNoSegment_data();
    void killedAtAnyInstantLosesNoSegment();

private:
    TCliRun Cli(const QStringList &args) const { return Work.Run(args, QProcessEnvironment::systemEnvironment(), 60000); }
    QStringList MoveArgs(const TPyramidFixture &pyramid, const QStringList &rest) const;

    TCliWorkFolder Work;
};

QStringList TestCliMove::MoveArgs(const TPyramidFixture &pyramid, const QStringList &rest) const
{
    return QStringList{QStringLiteral("move"), pyramid.Folder} + rest;
}

void TestCliMove::moves_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<bool>("withDown");
    QTest::addColumn<QString>("output");

    QTest::newRow("bottom level, overlapping")
        << QStringLiteral("4:0,0 4:1,0 4:0,1 4:1,1 4:9,9")
        << QStringList{QStringLiteral("4"), QStringLiteral("0,0,1,1"), QStringLiteral("1,0")} << 4 << QRect(0, 0, 2, 2)
        << QPoint(1, 0) << false << QStringLiteral("Moved 4 segments.");
    QTest::newRow("with the levels below")
        << QStringLiteral("2:1,1 3:2,2 3:3,3 4:4,4 4:7,7 4:0,0")
        << QStringList{QStringLiteral("2"), QStringLiteral("1,1,1,1"), QStringLiteral("2,0"), QStringLiteral("--with-down")}
        << 2 << QRect(1, 1, 1, 1) << QPoint(1, -1) << true << QStringLiteral("Moved 5 segments.");
    QTest::newRow("the option first")
        << QStringLiteral("3:0,0 4:1,1")
        << QStringList{QStringLiteral("--with-down"), QStringLiteral("3"), QStringLiteral("0,0,0,0"), QStringLiteral("$1,0")}
        << 3 << QRect(0, 0, 1, 1) << QPoint(1, 0) << true << QStringLiteral("Moved 2 segments.");
    QTest::newRow("onto its own place") << QStringLiteral("3:0,0")
                                        << QStringList{QStringLiteral("3"), QStringLiteral("0,0,1,1"), QStringLiteral("0,0")}
                                        << 3 << QRect(0, 0, 2, 2) << QPoint(0, 0) << false
                                        << QStringLiteral("Moved 0 segments.");
}

void TestCliMove::moves()
{
    QFETCH(QString, files);
    QFETCH(QStringList, args);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(QPoint, shift);
    QFETCH(bool, withDown);
    QFETCH(QString, output);

    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(files));
    const TStore before = ReadStore(pyramid);
    const TCliRun run = Cli(QStringList{QStringLiteral("move"), pyramid.Folder} + args);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    QCOMPARE(run.Out.trimmed(), output);
    const TStore expected = Moved(before, level, region, shift, withDown, Levels);
    QCOMPARE(Describe(ReadStore(pyramid), before), Describe(expected, before));
    QVERIFY(ReadStore(pyramid) == expected);
}

void TestCliMove::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("usage");

    const auto args = [](const char *level, const char *region, const char *to) {
        return QStringList{QLatin1String(level), QLatin1String(region), QLatin1String(to)};
    };
    QTest::newRow("target past the right edge") << args("4", "0,0,1,1", "15,0") << "target place is out of bound" << false;
    QTest::newRow("target before the top edge") << args("4", "0,0,1,1", "0,-1") << "target place is out of bound" << false;
    QTest::newRow("segments below the source") << args("3", "0,0,0,0", "1,0") << "source place has a down level segments"
                                               << false;
    QTest::newRow("a segment in the target") << args("4", "0,0,1,1", "1,1") << "target place has a non-empty segments"
                                             << false;
    QTest::newRow("a lower level's target holds a segment")
        << args("3", "0,0,0,0", "0,1") + QStringList{QStringLiteral("--with-down")}
        << "target place has a non-empty segments" << false;
    QTest::newRow("region outside the grid") << args("4", "15,15,16,16", "0,0") << "REGION 15,15,16,16 is outside"
                                             << true;
    QTest::newRow("region malformed") << args("4", "0,0,1", "0,0") << "REGION must be 4 integers" << true;
    QTest::newRow("target malformed") << args("4", "0,0,1,1", "1;0") << "X,Y must be 2 integers" << true;
    QTest::newRow("target not a number") << args("4", "0,0,1,1", "1,y") << "X,Y: 'y' is not a valid integer value" << true;
    QTest::newRow("level missing") << args("9", "0,0,1,1", "1,0") << "the image has no level 9" << true;
    QTest::newRow("too few operands") << QStringList{QStringLiteral("4"), QStringLiteral("0,0,1,1")}
                                      << "move needs FOLDER LEVEL X1,Y1,X2,Y2 X,Y" << true;
    QTest::newRow("unknown option") << args("4", "0,0,1,1", "1,0") + QStringList{QStringLiteral("--down")}
                                    << "move does not take --down (did you mean --with-down?)" << true;
}

void TestCliMove::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(bool, usage);

    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(QStringLiteral("3:0,0 4:0,0 4:1,0 4:0,1 4:1,1 4:2,2 4:1,3")));
    const TStore before = ReadStore(pyramid);
    const TCliRun run = Cli(MoveArgs(pyramid, args));
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
    QCOMPARE(run.Err.contains(QLatin1String("Usage:")), usage);
    QVERIFY(run.Out.isEmpty());
    QVERIFY(ReadStore(pyramid) == before);
}

void TestCliMove::killedAtAnyInstantLosesNoSegment_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::newRow("with the history") << QByteArray();
    // Nothing to Undo with: the store itself must hold every segment at every instant.
    QTest::newRow("without history") << QByteArray("HistorySteps=0\n");
}

// A move of 5,456 segments on five levels, overlapping its target diagonally, killed at instants spread
// over the time a whole run takes here. After each kill, every segment is in a complete file of the
// same bytes at its source or its target cell, and every segment file holds a whole segment.
void TestCliMove::killedAtAnyInstantLosesNoSegment()
{
    QFETCH(QByteArray, settings);
    const QString ini = Work.FilePath(QStringLiteral("Morvelt.ini"));
    FileSystem::WriteFileAtomically(ini, settings);
    const auto removeSettings = qScopeGuard([&ini] { QFile::remove(ini); });
    // Enough files that the renames, the last and shortest part of a run, take a share of it that
    // kills land in.
    constexpr int KillLevels = 8;
    constexpr int Top = 3;
    const TPyramidFixture pyramid(ImageId, KillLevels);
    QList<TCell> cells;
    for (int k = Top; k < KillLevels; ++k) {
        const int side = 4 << (k - Top);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                cells.append({k, x, y});
    }
    WriteCells(pyramid, cells);
    const TStore original = ReadStore(pyramid);
    QCOMPARE(original.size(), size_t(5456));
    const QRect region(0, 0, 4, 4);
    const QPoint shift(2, 1);
    const TStore moved = Moved(original, Top, region, shift, true, KillLevels);
    const QStringList args = MoveArgs(pyramid, {QStringLiteral("3"), QStringLiteral("0,0,3,3"), QStringLiteral("2,1"),
                                                QStringLiteral("--with-down")});

    // A run to its end gives the time to spread the kills over.
    QElapsedTimer clock;
    clock.start();
    const TCliRun whole = Cli(args);
    const qint64 runTime = clock.elapsed();
    QVERIFY2(whole.Status == 0, qPrintable(whole.Err));
    QVERIFY(ReadStore(pyramid) == moved);

    // Files holding these bytes are whole and decodable.
    std::set<QByteArray> segments;
    for (const auto &[cell, bytes] : original) {
        segments.insert(bytes);
        QVERIFY(!QImage::fromData(bytes, "JPG").isNull());
    }
    constexpr int Kills = 20;
    int betweenStates = 0;
    int made = 0;
    for (; MoreKills(made, Kills, betweenStates > 0); ++made) {
        Restore(pyramid, original);
        const qint64 delay = KillDelay(runTime, made, Kills);
        QProcess process;
        process.setWorkingDirectory(Work.Path());
        process.start(QStringLiteral(MORVELT_CLI), args);
        QVERIFY(process.waitForStarted());
        QThread::msleep(std::max<qint64>(delay, 1));
        process.kill();
        QVERIFY(process.waitForFinished());

        const TStore after = ReadStore(pyramid);
        for (const auto &[cell, bytes] : after)
            QVERIFY2(segments.count(bytes), qPrintable(QStringLiteral("%1 damaged after %2 ms").arg(Text(cell)).arg(delay)));
        for (const auto &[cell, bytes] : original) {
            const TCell target{cell.Level, cell.X + (shift.x() << (cell.Level - Top)),
                               cell.Y + (shift.y() << (cell.Level - Top))};
            const auto atSource = after.find(cell);
            const auto atTarget = after.find(target);
            const bool kept = (atSource != after.end() && atSource->second == bytes) ||
                              (atTarget != after.end() && atTarget->second == bytes);
            QVERIFY2(kept, qPrintable(QStringLiteral("%1 lost after %2 ms").arg(Text(cell)).arg(delay)));
        }
        // Part-way: some files moved, or the batch's temporary files written and not yet in place.
        betweenStates += (after != original && after != moved) || HasTemporaryFiles(pyramid);
    }
    qInfo("a whole run took %lld ms; %d of %d kills found the move part-way", runTime, betweenStates, made);
    // The kills are spread over the run, so some land while the files are being moved.
    QVERIFY(betweenStates > 0);
}

QTEST_GUILESS_MAIN(TestCliMove)
#include "tst_cli_move.moc"
