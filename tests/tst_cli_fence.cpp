// The lock fences every write, and Undo and Redo are changes like any other, through the real
// morvelt-cli against the real server: a writer whose lock session the server ended stops before its
// next write, so another editor's step is never hidden; a killed Redo is an interrupted change that
// Undo takes back; a command that fails before it changed anything leaves no step.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int ImageId = 980501;

using TState = QMap<QString, QString>;

// Every cell of levels from..to-1 written with its own flat colour.
void FillLevels(const TPyramidFixture &pyramid, int from, int to)
{
    WriteBlock(pyramid, from, 1 << from, to);
}

std::unique_ptr<QProcess> Start(const QStringList &args, const QString &workingDir)
{
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(workingDir);
    process->start(CliProgram(), args);
    process->waitForStarted();
    return process;
}

TCliRun Finish(QProcess &process)
{
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The server's id of the session holding the image's lock, as its holder row names it; 0 while none.
qint64 LockSession(int imageId)
{
    return TestCatalogue::Value(QStringLiteral("SELECT ConnectionId FROM DetailedPictures_Editors WHERE "
                                               "idDetailedPictureVisualization = %1 AND ConnectionId = "
                                               "IS_USED_LOCK('morvelt.image.%1')")
                                    .arg(imageId))
        .toLongLong();
}

} // namespace

class TestCliFence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lockEndedOnTheServerStopsTheWriterAndUndoGivesEverythingBack();
    void killedReplayIsFinishedOrTakenBackByUndo_data();
    void killedReplayIsFinishedOrTakenBackByUndo();
    void failedCommandLeavesNoStepThatClaimsWork_data();
    void failedCommandLeavesNoStepThatClaimsWork();

private:
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.path(), QProcessEnvironment::systemEnvironment(), 120000); }
    // Undoes every step of the image's history, each of which must succeed.
    void UndoEverything(const QString &folder) const;
    QTemporaryDir Work;
};

void TestCliFence::initTestCase()
{
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Work.filePath(QStringLiteral("MySQLParams.cfg"))));
}

void TestCliFence::UndoEverything(const QString &folder) const
{
    for (;;) {
        const TCliRun undo = Cli({QStringLiteral("undo"), folder});
        if (undo.Err.endsWith(QStringLiteral("nothing to undo\n")))
            return;
        QVERIFY2(undo.Status == 0, qPrintable(undo.Err));
    }
}

// Writer A regenerates the levels above a full level 7; the server ends A's lock session (KILL, as a
// proxy, a failover or a network cut does) while A works, and B empties a region of the bottom level
// at once. A stops with the lock-lost message before its next write, and does not hide B's step: B's
// step stays in effect, and undoing everything gives back every file of the image as it was.
void TestCliFence::lockEndedOnTheServerStopsTheWriterAndUndoGivesEverythingBack()
{
    const TPyramidFixture pyramid(ImageId, 8);
    FillLevels(pyramid, 7, 8);
    const TState before = StoreState(pyramid.Folder, ImageId);

    const auto writer = Start({QStringLiteral("regen"), pyramid.Folder, QStringLiteral("7"), QStringLiteral("all")}, Work.path());
    // A's session is ended once A is at work: its step has begun.
    const QString manifest = QStringLiteral("%1/.morvelt/history/00000001/manifest").arg(pyramid.Folder);
    while (!QFile::exists(manifest) && writer->state() == QProcess::Running)
        QThread::yieldCurrentThread();
    const qint64 session = LockSession(ImageId);
    QVERIFY2(session != 0, "the regen ended before it could be cut off");
    TestCatalogue::Exec(QStringLiteral("KILL %1").arg(session));

    const TCliRun other = Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("7"), QStringLiteral("0,0,15,15")});
    QVERIFY2(other.Status == 0, qPrintable(other.Err));
    const TCliRun stopped = Finish(*writer);
    QCOMPARE(stopped.Status, 2);
    QVERIFY2(stopped.Err.contains(QStringLiteral("on the catalogue server was lost")), qPrintable(stopped.Err));

    // B's step is the one in effect: the history does not read it as undone.
    const TCliRun history = Cli({QStringLiteral("history"), pyramid.Folder});
    QVERIFY2(history.Out.startsWith(QStringLiteral("2  ")) && history.Out.contains(QStringLiteral("Empty 256 segments")) &&
                 !history.Out.contains(QStringLiteral("(undone)")),
             qPrintable(history.Out));
    UndoEverything(pyramid.Folder);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
}

void TestCliFence::killedReplayIsFinishedOrTakenBackByUndo_data()
{
    QTest::addColumn<QStringList>("args"); // the step replayed, after FOLDER
    QTest::addColumn<QString>("killed");   // the replay that is killed: "redo" or "undo"
    const QStringList empty{QStringLiteral("empty"), QStringLiteral("5"), QStringLiteral("all")};
    // The left halves of levels 5 and 6 (2,560 files) renamed, overlapping their targets in the right
    // halves, which are emptied first.
    const QStringList move{QStringLiteral("move"), QStringLiteral("5"), QStringLiteral("0,0,15,31"), QStringLiteral("8,0"),
                           QStringLiteral("--with-down")};
    QTest::newRow("redo of empty") << empty << QStringLiteral("redo");
    QTest::newRow("redo of move") << move << QStringLiteral("redo");
    QTest::newRow("undo of move") << move << QStringLiteral("undo");
}

// A Redo killed at instants spread over its run leaves an interrupted change: the next command says
// so, and Undo takes it back to the image as it was before the step; then Redo applies it whole. An
// Undo killed so is finished by the next Undo.
void TestCliFence::killedReplayIsFinishedOrTakenBackByUndo()
{
    QFETCH(QStringList, args);
    QFETCH(QString, killed);
    const TPyramidFixture pyramid(ImageId, 7);
    FillLevels(pyramid, 5, 7);
    if (args.first() == QLatin1String("move"))
        for (int k = 5; k < 7; ++k)
            for (int y = 0; y < 1 << k; ++y)
                for (int x = 1 << (k - 1); x < 1 << k; ++x)
                    QVERIFY(QFile::remove(pyramid.SegmentPath(k, x, y)));
    const TState before = StoreState(pyramid.Folder, ImageId);
    args.insert(1, pyramid.Folder);
    const TCliRun step = Cli(args);
    QVERIFY2(step.Status == 0, qPrintable(step.Err));
    const TState after = StoreState(pyramid.Folder, ImageId);
    const QStringList undo{QStringLiteral("undo"), pyramid.Folder}, redo{QStringLiteral("redo"), pyramid.Folder};
    QCOMPARE(Cli(undo).Status, 0);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);

    const bool redoKilled = killed == QLatin1String("redo");
    // The killed replay starts from the state it replays: the step undone for Redo, in effect for Undo.
    const TState start = redoKilled ? before : after;
    const TState end = redoKilled ? after : before;
    if (!redoKilled)
        QCOMPARE(Cli(redo).Status, 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Cli(redoKilled ? redo : undo).Status, 0);
    const qint64 runTime = clock.elapsed();
    QCOMPARE(StoreState(pyramid.Folder, ImageId), end);
    QCOMPARE(Cli(redoKilled ? undo : redo).Status, 0);

    constexpr int Kills = 20;
    int partWay = 0, made = 0;
    for (; MoreKills(made, Kills, partWay > 0); ++made) {
        const qint64 delay = KillDelay(runTime, made, Kills);
        const auto process = Start(redoKilled ? redo : undo, Work.path());
        QThread::msleep(std::max<qint64>(delay, 1));
        process->kill();
        process->waitForFinished();
        const TState cut = StoreState(pyramid.Folder, ImageId);
        const bool halfway = cut != start && cut != end;
        partWay += halfway;

        const TCliRun next = Cli(undo);
        const QString where = QStringLiteral("after %1 ms: %2").arg(delay).arg(next.Err);
        if (halfway)
            QVERIFY2(next.Err.contains(redoKilled ? QStringLiteral("was interrupted; Undo puts the image back as it was before it")
                                                  : QStringLiteral("was interrupted; Undo finishes it")),
                     qPrintable(where));
        // A Redo killed before it began leaves its step undone: nothing to undo then. An Undo killed
        // after it ended leaves the step undone as well.
        QVERIFY2(next.Status == 0 || (next.Err.endsWith(QStringLiteral("nothing to undo\n")) && cut == before), qPrintable(where));
        QVERIFY2(StoreState(pyramid.Folder, ImageId) == before, qPrintable(where));
        if (!redoKilled)
            QCOMPARE(Cli(redo).Status, 0);
    }
    qInfo("a whole %s took %lld ms; %d of %d kills found it part-way", qPrintable(killed), runTime, partWay, made);
    QVERIFY(partWay > 0);
    if (redoKilled)
        QCOMPARE(Cli(redo).Status, 0);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), after);
}

void TestCliFence::failedCommandLeavesNoStepThatClaimsWork_data()
{
    QTest::addColumn<QStringList>("args"); // after FOLDER; DIR is the exchange folder
    QTest::addColumn<int>("level");        // where the refused file goes
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("placed");       // files in place before the failure; -1: as the workers raced
    const QStringList import{QStringLiteral("import"), QStringLiteral("3"), QStringLiteral("2,2"), QStringLiteral("DIR")};
    QTest::newRow("import, first cell") << import << 3 << QStringLiteral("x2y2.jpg") << 0;
    QTest::newRow("import, last cell") << import << 3 << QStringLiteral("x3y3.jpg") << 3;
    QTest::newRow("regen") << QStringList{QStringLiteral("regen"), QStringLiteral("3"), QStringLiteral("all")} << 2
                           << QStringLiteral("X0Y0.jpg") << -1;
}

// A level folder that refuses the write of one segment's temporary file (folders under the names the
// first step's entries would give it stand in for a full folder): the command fails naming the file.
// A failure before anything was in place leaves no step, so Undo has nothing to take back; a failure
// part-way leaves a step that reads as failed and lists only what was placed, which Undo takes back.
void TestCliFence::failedCommandLeavesNoStepThatClaimsWork()
{
    QFETCH(QStringList, args);
    QFETCH(int, level);
    QFETCH(QString, name);
    QFETCH(int, placed);
    const TPyramidFixture pyramid(ImageId, 4);
    FillLevels(pyramid, 3, 4);
    QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("3"), QStringLiteral("2,2,3,3")}).Status, 0);
    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--clear")}).Status, 0);
    QTemporaryDir exchange;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            FileSystem::WriteFileAtomically(exchange.filePath(QStringLiteral("x%1y%2.jpg").arg(x).arg(y)),
                                            FlatJpeg(TPyramidFixture::CellColour(3, x, y)));
    args.replaceInStrings(QStringLiteral("DIR"), exchange.path());
    args.insert(1, pyramid.Folder);
    for (int entry = 0; entry < 32; ++entry)
        QVERIFY(QDir().mkpath(pyramid.LevelFolder(level) + QStringLiteral("/%1.morvelt-1-%2.tmp").arg(name).arg(entry)));
    const TState before = StoreState(pyramid.Folder, ImageId);

    const TCliRun failed = Cli(args);
    QCOMPARE(failed.Status, 2);
    QVERIFY2(failed.Err.contains(QStringLiteral("could not write")) && failed.Err.contains(name), qPrintable(failed.Err));
    const TState after = StoreState(pyramid.Folder, ImageId);
    int changed = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        changed += before.value(it.key()) != it.value();
    if (placed >= 0)
        QCOMPARE(changed, placed);
    const TCliRun history = Cli({QStringLiteral("history"), pyramid.Folder});
    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    if (changed == 0) {
        QCOMPARE(history.Out, QStringLiteral("The history is empty.\n"));
        QCOMPARE(undo.Err, QStringLiteral("morvelt-cli: nothing to undo\n"));
    } else {
        QVERIFY2(history.Out.contains(QStringLiteral(" (failed part-way)  %1 segments  ").arg(changed)), qPrintable(history.Out));
        QVERIFY2(undo.Status == 0, qPrintable(undo.Err));
    }
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
}

QTEST_GUILESS_MAIN(TestCliFence)
#include "tst_cli_fence.moc"
