// The image's history through the real morvelt-cli against the real server: history, undo and redo;
// kills at many instants of empty, move --with-down, regen and import, each leaving every segment file
// whole and given back byte for byte by undo; and two processes changing one image at once.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "SegmentPictures.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "change/ImageHistory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int ImageId = 980401;
constexpr int Levels = 6;
constexpr int Top = 3;

using TState = QMap<QString, QString>;

// Levels 3 to 5 filled under the top-left 4 × 4 cells of level 3: 336 segments.
void WriteBlock(const TPyramidFixture &pyramid)
{
    ::WriteBlock(pyramid, Top, 4, Levels);
}

// Every level folder emptied and the block written again: the image as WriteBlock made it.
void RewriteBlock(const TPyramidFixture &pyramid)
{
    for (int k = 0; k < Levels; ++k) {
        QDir folder(pyramid.LevelFolder(k));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(folder.remove(name));
    }
    WriteBlock(pyramid);
}

// The arguments of a killed run: FOLDER inserted after the command, and DIR replaced by exchange, which
// gets 16 × 16 flat segments for the import rows.
QStringList KillRunArgs(QStringList args, const TPyramidFixture &pyramid, const QTemporaryDir &exchange)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            FileSystem::WriteFileAtomically(exchange.filePath(QStringLiteral("x%1y%2.jpg").arg(x).arg(y)),
                                            FlatJpeg(TPyramidFixture::CellColour(5, x, y)));
    args.replaceInStrings(QStringLiteral("DIR"), exchange.path());
    args.insert(1, pyramid.Folder);
    return args;
}

// A started morvelt-cli that is not waited for.
std::unique_ptr<QProcess> Start(const QStringList &args, const QString &workingDir)
{
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(workingDir);
    process->start(QStringLiteral(MORVELT_CLI), args);
    process->waitForStarted();
    return process;
}

// Starts morvelt-cli and kills it (SIGKILL) after delay ms.
void StartAndKill(const QStringList &args, const QString &workingDir, qint64 delay)
{
    const auto process = Start(args, workingDir);
    QThread::msleep(std::max<qint64>(delay, 1));
    process->kill();
    process->waitForFinished();
}

TCliRun Finish(QProcess &process)
{
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

const QRegularExpression LockMessage(QStringLiteral("image \\d+ is being changed by another editor: \\S+@\\S+, \\w+ since "
                                                    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));

// The paths whose state differs between a and b, for failure messages.
QString Differences(const TState &a, const TState &b)
{
    QStringList paths;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.value(it.key()) != it.value())
            paths.append(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            paths.append(it.key());
    return paths.join(u' ');
}

const QRegularExpression TemporaryName(QStringLiteral("\\.jpg\\.morvelt-\\d+-\\d+\\.tmp$"));

// Every file of a killed run is what it was before the run or what the run leaves, whole (a segment
// decodes), and none is gone unless the operation removes files; only the temporary files of a batch that
// the kill cut off before its files were in place may be there besides, and are counted.
void CheckKilledState(const QString &folder, const TState &killed, const TState &before, const TState &after,
                      bool removesFiles, qint64 delay, int &temporaryFiles)
{
    for (auto it = killed.begin(); it != killed.end(); ++it) {
        const QString where = QStringLiteral("after %1 ms: %2").arg(delay).arg(it.key());
        if (TemporaryName.match(it.key()).hasMatch()) {
            ++temporaryFiles;
            continue;
        }
        QVERIFY2(it.value() == before.value(it.key()) || it.value() == after.value(it.key()), qPrintable(where));
        if (it.key().endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            QVERIFY2(LoadError(folder + u'/' + it.key()).isEmpty(), qPrintable(where));
    }
    for (auto it = before.begin(); it != before.end() && !removesFiles; ++it)
        QVERIFY2(killed.contains(it.key()), qPrintable(QStringLiteral("after %1 ms: %2 is gone").arg(delay).arg(it.key())));
}

// Every file of a folder by name, with its bytes.
std::map<QString, QByteArray> FilesIn(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files[name] = FileSystem::ReadWholeFile(QDir(folder).filePath(name));
    return files;
}

// The names of a step's segment entries, in the order Undo goes through them: the last entered first.
QStringList NamesInUndoOrder(const QString &imageFolder, int step)
{
    QStringList names;
    for (const ImageHistory::TEntry &entry : ImageHistory::ReadStep(imageFolder, step).Entries)
        names.prepend(entry.OldName.isEmpty() ? entry.NewName : entry.OldName);
    return names;
}

bool HasTemporaryFile(const TState &state)
{
    for (auto it = state.begin(); it != state.end(); ++it)
        if (TemporaryName.match(it.key()).hasMatch())
            return true;
    return false;
}

} // namespace

class TestCliHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void historyUndoAndRedo();
    void boundsAreTheImages();
    void killedAtAnyInstantUndoGivesBackTheFolders_data();
    void killedAtAnyInstantUndoGivesBackTheFolders();
    void killedWithoutHistoryTheNextChangeRemovesTheTemporaryFiles_data();
    void killedWithoutHistoryTheNextChangeRemovesTheTemporaryFiles();
    void twoMovesIntoOneEmptyTarget();
    void twoCreatesOfOneFolder();
    void regenAndMoveOfOverlappingRegions();
    void undoRefusesAFileChangedByAFolderWithoutHistory();
    void stepOfAUserNameWithControlCharacters_data();
    void stepOfAUserNameWithControlCharacters();
    void damagedManifestIsRefused_data();
    void damagedManifestIsRefused();
    void headNamingAMissingStepIsRefused_data();
    void headNamingAMissingStepIsRefused();

private:
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.path(), QProcessEnvironment::systemEnvironment(), 60000); }
    // Runs args to its end, which must succeed; runTime is the time it took, in ms.
    void RunToTheEnd(const QStringList &args, qint64 &runTime) const;
    QTemporaryDir Work;
};

void TestCliHistory::RunToTheEnd(const QStringList &args, qint64 &runTime) const
{
    QElapsedTimer clock;
    clock.start();
    const TCliRun whole = Cli(args);
    runTime = clock.elapsed();
    QVERIFY2(whole.Status == 0, qPrintable(whole.Err));
}

void TestCliHistory::initTestCase()
{
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Work.filePath(QStringLiteral("MySQLParams.cfg"))));
}

void TestCliHistory::historyUndoAndRedo()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const TState before = StoreState(pyramid.Folder, ImageId);
    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, QStringLiteral("The history is empty.\n"));
    QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("4"), QStringLiteral("0,0,1,1")}).Status, 0);
    QCOMPARE(Cli({QStringLiteral("move"), pyramid.Folder, QStringLiteral("3"), QStringLiteral("0,0,0,0"), QStringLiteral("1,1")}).Status, 2);
    const TState emptied = StoreState(pyramid.Folder, ImageId);

    const TCliRun listed = Cli({QStringLiteral("history"), pyramid.Folder});
    QCOMPARE(listed.Status, 0);
    const QRegularExpression line(QStringLiteral("^1  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d  \\S+@\\S+  Empty 20 segments on level 4 "
                                                 "\\(0,0\\)-\\(1,1\\)  20 segments  (\\d+) bytes kept\\n$"));
    QVERIFY2(line.match(listed.Out).hasMatch(), qPrintable(listed.Out));

    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QCOMPARE(undo.Out, QStringLiteral("Undone: Empty 20 segments on level 4 (0,0)-(1,1)\n"));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
    QVERIFY(Cli({QStringLiteral("history"), pyramid.Folder}).Out.endsWith(QStringLiteral("  (undone)\n")));
    QCOMPARE(Cli({QStringLiteral("redo"), pyramid.Folder}).Status, 0);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), emptied);
    const TCliRun noRedo = Cli({QStringLiteral("redo"), pyramid.Folder});
    QCOMPARE(noRedo.Status, 2);
    QCOMPARE(noRedo.Err, QStringLiteral("morvelt-cli: nothing to redo\n"));

    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--clear")}).Status, 0);
    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, QStringLiteral("The history is empty.\n"));
    QCOMPARE(Cli({QStringLiteral("undo"), pyramid.Folder}).Err, QStringLiteral("morvelt-cli: nothing to undo\n"));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), emptied);
    QVERIFY(Cli({QStringLiteral("undo"), pyramid.Folder, QStringLiteral("extra")}).Err.startsWith(QStringLiteral("morvelt-cli: undo needs FOLDER\n\nUsage:")));
}

// The bounds set with history --steps hold for every working folder: a folder whose Morvelt.ini still
// says HistorySteps=1 trims nobody's steps, and each change keeps the image's two.
void TestCliHistory::boundsAreTheImages()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const TCliRun set = Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--steps"), QStringLiteral("2")});
    QCOMPARE(set.Out, QStringLiteral("The history keeps at most 2 steps and 4294967296 bytes.\n"));
    const TCliRun refused = Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--steps"), QStringLiteral("0")});
    QCOMPARE(refused.Status, 2);
    QVERIFY2(refused.Err.startsWith(QStringLiteral("morvelt-cli: --steps must be a whole number from 1 to 1000000, not '0'\n")),
             qPrintable(refused.Err));

    const TCliWorkFolder other;
    FileSystem::WriteFileAtomically(other.FilePath(QStringLiteral("Morvelt.ini")), "HistorySteps=1\n");
    const auto steps = [&] {
        return Cli({QStringLiteral("history"), pyramid.Folder}).Out.count(QRegularExpression(QStringLiteral("(?m)^\\d+  ")));
    };
    for (int x = 0; x < 3; ++x)
        QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("3"), QStringLiteral("%1,0,%1,0").arg(x)}).Status, 0);
    QCOMPARE(steps(), 2);
    QCOMPARE(other.Run({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("3"), QStringLiteral("3,0,3,0")}).Status, 0);
    QCOMPARE(steps(), 2);
}

void TestCliHistory::killedAtAnyInstantUndoGivesBackTheFolders_data()
{
    QTest::addColumn<QStringList>("args"); // after FOLDER
    QTest::addColumn<bool>("removesFiles");
    QTest::newRow("empty") << QStringList{QStringLiteral("empty"), QStringLiteral("3"), QStringLiteral("all")} << true;
    QTest::newRow("move --with-down") << QStringList{QStringLiteral("move"), QStringLiteral("3"), QStringLiteral("0,0,3,3"),
                                                     QStringLiteral("2,1"), QStringLiteral("--with-down")}
                                      << true;
    QTest::newRow("regen") << QStringList{QStringLiteral("regen"), QStringLiteral("5"), QStringLiteral("all")} << false;
    QTest::newRow("import") << QStringList{QStringLiteral("import"), QStringLiteral("5"), QStringLiteral("16,16"), QStringLiteral("DIR")}
                            << false;
}

// Each operation killed at 24 instants spread over the time a whole run takes. After every kill each
// file is what it was before the run or what the run leaves, whole (a segment decodes), and none is
// gone unless the operation removes files; only the temporary files of a batch that the kill cut off
// before its files were in place may be there besides. Undo (run at once: the killed process's lock is
// gone with its session) then gives back every file of every level folder, byte for byte, and the
// temporary files go with it.
void TestCliHistory::killedAtAnyInstantUndoGivesBackTheFolders()
{
    QFETCH(QStringList, args);
    QFETCH(bool, removesFiles);
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    QTemporaryDir exchange;
    args = KillRunArgs(args, pyramid, exchange);
    const TState before = StoreState(pyramid.Folder, ImageId);

    qint64 runTime = 0;
    RunToTheEnd(args, runTime);
    if (QTest::currentTestFailed())
        return;
    const TState after = StoreState(pyramid.Folder, ImageId);
    QVERIFY(after != before);
    QCOMPARE(Cli({QStringLiteral("undo"), pyramid.Folder}).Status, 0);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);

    constexpr int Kills = 24;
    int partWay = 0, interrupted = 0, temporaryFiles = 0;
    int made = 0;
    for (; MoreKills(made, Kills, partWay > 0); ++made) {
        QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--clear")}).Status, 0);
        const qint64 delay = KillDelay(runTime, made, Kills);
        StartAndKill(args, Work.path(), delay);
        const TState killed = StoreState(pyramid.Folder, ImageId);
        partWay += killed != before && killed != after;
        CheckKilledState(pyramid.Folder, killed, before, after, removesFiles, delay, temporaryFiles);
        if (QTest::currentTestFailed())
            return;

        const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
        QVERIFY2(!LockMessage.match(undo.Err).hasMatch(), qPrintable(undo.Err));
        interrupted += undo.Err.contains(QStringLiteral("was interrupted; Undo puts the image back as it was before it"));
        // A kill before the first file leaves nothing to undo.
        QVERIFY2(undo.Status == 0 || (undo.Err == QStringLiteral("morvelt-cli: nothing to undo\n") && killed == before),
                 qPrintable(QStringLiteral("after %1 ms: %2").arg(delay).arg(undo.Err)));
        const TState undone = StoreState(pyramid.Folder, ImageId);
        QVERIFY2(undone == before, qPrintable(QStringLiteral("after %1 ms: %2").arg(delay).arg(Differences(undone, before))));
    }
    qInfo("a whole run took %lld ms; %d of %d kills found it part-way, %d left an interrupted step, %d temporary files "
          "were left", runTime, partWay, made, interrupted, temporaryFiles);
    QVERIFY(partWay > 0);
}

void TestCliHistory::killedWithoutHistoryTheNextChangeRemovesTheTemporaryFiles_data()
{
    QTest::addColumn<QStringList>("args"); // after FOLDER
    QTest::newRow("regen") << QStringList{QStringLiteral("regen"), QStringLiteral("5"), QStringLiteral("all")};
    QTest::newRow("import") << QStringList{QStringLiteral("import"), QStringLiteral("5"), QStringLiteral("16,16"),
                                           QStringLiteral("DIR")};
}

// Without a history nothing names the temporary files of a killed change but the image's record of the
// folders it wrote in. Each operation is killed at 20 instants: every file is then whole and none is
// lost, and the next change of the image (an Empty of a cell without a file) removes the temporary files
// the kill left, and nothing else.
void TestCliHistory::killedWithoutHistoryTheNextChangeRemovesTheTemporaryFiles()
{
    QFETCH(QStringList, args);
    const QString settings = QDir(Work.path()).filePath(QStringLiteral("Morvelt.ini"));
    FileSystem::WriteFileAtomically(settings, "HistorySteps=0\n");
    const auto removeSettings = qScopeGuard([&settings] { QFile::remove(settings); });
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    QTemporaryDir exchange;
    args = KillRunArgs(args, pyramid, exchange);
    const QStringList nextChange{QStringLiteral("empty"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("31,0,31,0")};
    const TState before = StoreState(pyramid.Folder, ImageId);

    qint64 runTime = 0;
    RunToTheEnd(args, runTime);
    if (QTest::currentTestFailed())
        return;
    const TState after = StoreState(pyramid.Folder, ImageId);
    QVERIFY(after != before);
    // No step: only the head's serial moved on, for viewers to notice the change.
    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, QStringLiteral("The history is empty.\n"));

    constexpr int Kills = 20;
    int temporaryFiles = 0, killsLeavingThem = 0;
    int made = 0;
    for (; MoreKills(made, Kills, killsLeavingThem > 0); ++made) {
        RewriteBlock(pyramid);
        QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
        const qint64 delay = KillDelay(runTime, made, Kills);
        StartAndKill(args, Work.path(), delay);
        const TState killed = StoreState(pyramid.Folder, ImageId);
        CheckKilledState(pyramid.Folder, killed, before, after, false, delay, temporaryFiles);
        if (QTest::currentTestFailed())
            return;
        killsLeavingThem += HasTemporaryFile(killed);

        const TCliRun next = Cli(nextChange);
        QVERIFY2(next.Status == 0, qPrintable(next.Err));
        TState cleaned = killed;
        for (auto it = cleaned.begin(); it != cleaned.end();)
            it = TemporaryName.match(it.key()).hasMatch() ? cleaned.erase(it) : std::next(it);
        const TState again = StoreState(pyramid.Folder, ImageId);
        QVERIFY2(again == cleaned, qPrintable(QStringLiteral("after %1 ms: %2").arg(delay).arg(Differences(again, cleaned))));
        QVERIFY(!QFile::exists(pyramid.Folder + QStringLiteral("/.morvelt/unjournaled-writes")));
    }
    qInfo("a whole run took %lld ms; %d of %d kills left %d temporary files", runTime, killsLeavingThem, made,
          temporaryFiles);
    QVERIFY(killsLeavingThem > 0);
}

// Two moves of different blocks into the same empty target, started together, ten times: one moves,
// the other is refused (by the lock, or by the target the first filled), and no segment is lost.
void TestCliHistory::twoMovesIntoOneEmptyTarget()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    QList<TCell> cells;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            cells.append({5, x, y});
            cells.append({5, 16 + x, y});
        }
    WriteCells(pyramid, cells);
    const TStore original = ReadStore(pyramid);
    const QString level = QStringLiteral("5"), target = QStringLiteral("8,16");
    const QStringList first{QStringLiteral("move"), pyramid.Folder, level, QStringLiteral("0,0,7,7"), target};
    const QStringList second{QStringLiteral("move"), pyramid.Folder, level, QStringLiteral("16,0,23,7"), target};
    const TStore firstMoved = Moved(original, 5, QRect(0, 0, 8, 8), QPoint(8, 16), false, Levels);
    const TStore secondMoved = Moved(original, 5, QRect(16, 0, 8, 8), QPoint(-8, 16), false, Levels);
    int locked = 0;
    for (int run = 0; run < 10; ++run) {
        const auto a = Start(first, Work.path());
        const auto b = Start(second, Work.path());
        const TCliRun ra = Finish(*a), rb = Finish(*b);
        QVERIFY2((ra.Status == 0) != (rb.Status == 0), qPrintable(ra.Err + rb.Err));
        const TCliRun &refused = ra.Status == 0 ? rb : ra;
        const bool byLock = LockMessage.match(refused.Err).hasMatch();
        locked += byLock;
        QVERIFY2(byLock || refused.Err == QStringLiteral("morvelt-cli: target place has a non-empty segments\n"), qPrintable(refused.Err));
        QVERIFY(ReadStore(pyramid) == (ra.Status == 0 ? firstMoved : secondMoved));
        QCOMPARE(Cli({QStringLiteral("undo"), pyramid.Folder}).Status, 0);
        QVERIFY(ReadStore(pyramid) == original);
    }
    qInfo("%d of 10 second moves were refused by the lock", locked);
}

// Two creates of one new folder, started together, ten times: one makes the image, the other is
// refused; the catalogue has one row per level and the image opens.
void TestCliHistory::twoCreatesOfOneFolder()
{
    const int id = ImageId + 1;
    const QTemporaryDir parent;
    const QString folder = parent.filePath(QString::number(id));
    const QStringList create{QStringLiteral("create"), PhotographPath, folder, QStringLiteral("--levels"), QStringLiteral("3")};
    int locked = 0;
    for (int run = 0; run < 10; ++run) {
        TestCatalogue::DeleteImage(id);
        QDir(folder).removeRecursively();
        const auto a = Start(create, Work.path());
        const auto b = Start(create, Work.path());
        const TCliRun ra = Finish(*a), rb = Finish(*b);
        QVERIFY2((ra.Status == 0) != (rb.Status == 0), qPrintable(ra.Err + rb.Err));
        const TCliRun &refused = ra.Status == 0 ? rb : ra;
        locked += LockMessage.match(refused.Err).hasMatch();
        QVERIFY2(LockMessage.match(refused.Err).hasMatch() ||
                     refused.Err == QStringLiteral("morvelt-cli: image %1 already has levels in the catalogue\n").arg(id),
                 qPrintable(refused.Err));
        QCOMPARE(TestCatalogue::Levels(id).size(), 3);
        QCOMPARE(Cli({QStringLiteral("check"), folder}).Status, 0);
    }
    TestCatalogue::DeleteImage(id);
    qInfo("%d of 10 second creates were refused by the lock", locked);
}

// A regen and a move of overlapping regions, started together, ten times: the files afterwards are
// those of the two run one after the other (in either order), or of the one that ran when the other
// was refused by the lock.
void TestCliHistory::regenAndMoveOfOverlappingRegions()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const QStringList regen{QStringLiteral("regen"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0,31,31")};
    const QStringList move{QStringLiteral("move"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("8,8,15,15"),
                           QStringLiteral("20,20")};
    const TState original = StoreState(pyramid.Folder, ImageId);
    // The four outcomes, each made by runs one after the other and undone again.
    const auto outcome = [&](const QList<QStringList> &runs) {
        for (const QStringList &args : runs)
            if (Cli(args).Status != 0)
                return TState();
        const TState state = StoreState(pyramid.Folder, ImageId);
        for (qsizetype i = 0; i < runs.size(); ++i)
            Cli({QStringLiteral("undo"), pyramid.Folder});
        return state;
    };
    const TState regenOnly = outcome({regen}), moveOnly = outcome({move});
    const TState regenThenMove = outcome({regen, move}), moveThenRegen = outcome({move, regen});
    QVERIFY(!regenOnly.isEmpty() && !moveOnly.isEmpty() && regenThenMove != moveThenRegen);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), original);

    for (int run = 0; run < 10; ++run) {
        const auto a = Start(regen, Work.path());
        const auto b = Start(move, Work.path());
        const TCliRun ra = Finish(*a), rb = Finish(*b);
        const TState state = StoreState(pyramid.Folder, ImageId);
        if (ra.Status == 0 && rb.Status == 0) {
            QVERIFY(state == regenThenMove || state == moveThenRegen);
        } else {
            const TCliRun &refused = ra.Status == 0 ? rb : ra;
            QVERIFY2(LockMessage.match(refused.Err).hasMatch(), qPrintable(refused.Err));
            QVERIFY(state == (ra.Status == 0 ? regenOnly : moveOnly));
        }
        while (Cli({QStringLiteral("undo"), pyramid.Folder}).Status == 0)
            ;
        QCOMPARE(StoreState(pyramid.Folder, ImageId), original);
        QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder, QStringLiteral("--clear")}).Status, 0);
    }
}

// One working folder empties four cells; a second, whose Morvelt.ini keeps no history, imports four
// pictures into them. The first one's Undo would overwrite those pictures: it is refused naming the
// first of them, and neither the store nor the history changes.
void TestCliHistory::undoRefusesAFileChangedByAFolderWithoutHistory()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const TCliWorkFolder withoutHistory;
    FileSystem::WriteFileAtomically(withoutHistory.FilePath(QStringLiteral("Morvelt.ini")), "HistorySteps=0\n");
    QTemporaryDir pictures;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            FileSystem::WriteFileAtomically(pictures.filePath(QStringLiteral("x%1y%2.jpg").arg(x).arg(y)), FlatJpeg(QColor(250, 60 * x, 60 * y)));

    QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0,1,1")}).Status, 0);
    const TCliRun imported =
        withoutHistory.Run({QStringLiteral("import"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0"), pictures.path()});
    QVERIFY2(imported.Status == 0, qPrintable(imported.Err));
    const TStore store = ReadStore(pyramid);
    const auto history = ReadHistory(pyramid.Folder);

    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QCOMPARE(undo.Status, 2);
    QCOMPARE(undo.Err, QStringLiteral("morvelt-cli: %1 on level 5 changed after Empty (step 1); nothing was undone\n")
                           .arg(NamesInUndoOrder(pyramid.Folder, 1).first()));
    QVERIFY(ReadStore(pyramid) == store);
    QVERIFY(ReadHistory(pyramid.Folder) == history);
}

void TestCliHistory::stepOfAUserNameWithControlCharacters_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a newline and words of an entry") << QStringLiteral("x\nS 99 6 ../../../victim/inj.jpg 0")
                                                     << QStringLiteral("xS 99 6 ../../../victim/inj.jpg 0");
    QTest::newRow("a newline and a whole entry") << QStringLiteral("x\nS 99 5 - ../../victim/inj.jpg 0")
                                                 << QStringLiteral("xS 99 5 - ../../victim/inj.jpg 0");
    QTest::newRow("a tab") << QStringLiteral("anna\tstudio") << QStringLiteral("annastudio");
}

// A change made with control characters in USER stores the name without them, on one line of the
// manifest, as history lists it; no entry of its own making joins the step, so Undo gives back the image
// and touches nothing outside it.
void TestCliHistory::stepOfAUserNameWithControlCharacters()
{
    QFETCH(QString, user);
    QFETCH(QString, shown);
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const QString victim = QFileInfo(pyramid.Folder).dir().filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim));
    FileSystem::WriteFileAtomically(victim + QStringLiteral("/inj.jpg"), FlatJpeg(Qt::red));
    const auto victimFiles = FilesIn(victim);
    const TState before = StoreState(pyramid.Folder, ImageId);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("USER"), user);

    QCOMPARE(RunCli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0,1,1")}, Work.path(),
                    environment).Status,
             0);
    const TCliRun listed = Cli({QStringLiteral("history"), pyramid.Folder});
    const QRegularExpression line(QStringLiteral("^1  \\S+  %1@\\S+  Empty 4 segments on level 5 \\(0,0\\)-\\(1,1\\)  4 segments  \\d+ bytes kept\\n$")
                                      .arg(QRegularExpression::escape(shown)));
    QVERIFY2(line.match(listed.Out).hasMatch(), qPrintable(listed.Out));
    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QVERIFY2(undo.Status == 0, qPrintable(undo.Err));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
    QVERIFY(FilesIn(victim) == victimFiles);
}

void TestCliHistory::damagedManifestIsRefused_data()
{
    QTest::addColumn<QString>("inserted"); // after the last entry; HASH stands for a well-formed hash
    QTest::addColumn<bool>("afterUser"); // in place of the user line: "user x", then the inserted line

    QTest::newRow("a kept file put outside the image, as older versions write entries")
        << QStringLiteral("S 99 5 ../../victim/planted.jpg - 631") << false;
    QTest::newRow("a kept file put outside the image") << QStringLiteral("S 99 5 ../../victim/planted.jpg - 631 631 HASH - -") << false;
    QTest::newRow("a file outside the image taken into the history")
        << QStringLiteral("S 99 5 - ../../victim/inj.jpg 631 - - 631 HASH") << false;
    QTest::newRow("a user name with a newline, as older versions wrote it")
        << QStringLiteral("S 99 5 - ../../victim/inj.jpg 0@host") << true;
    QTest::newRow("a level the image does not have") << QStringLiteral("S 99 6 x0y0.jpg - 631 631 HASH - -") << false;
    QTest::newRow("a cell beyond its level") << QStringLiteral("S 99 5 x32y0.jpg - 631 631 HASH - -") << false;
    QTest::newRow("two cells in one entry") << QStringLiteral("S 99 5 x0y0.jpg x1y0.jpg 1262 631 HASH 631 HASH") << false;
    QTest::newRow("no file at all") << QStringLiteral("S 99 5 - - 0 - - - -") << false;
    QTest::newRow("a kept file that is not the step's own") << QStringLiteral("S ../o0 5 x0y0.jpg - 631 631 HASH - -") << false;
    QTest::newRow("an entry twice") << QStringLiteral("LAST") << false;
    QTest::newRow("a line no version writes") << QStringLiteral("rm -rf /") << false;
}

// A manifest that names anything but a cell of a level of the image, with kept files of the step's own,
// is refused before anything changes, naming the step and the line: nothing inside or outside the image
// changes, the file the line names outside the image included.
void TestCliHistory::damagedManifestIsRefused()
{
    QFETCH(QString, inserted);
    QFETCH(bool, afterUser);
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    const QString victim = QFileInfo(pyramid.Folder).dir().filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim));
    FileSystem::WriteFileAtomically(victim + QStringLiteral("/inj.jpg"), FlatJpeg(Qt::red));
    QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0,1,1")}).Status, 0);
    const QString step = ImageHistory::StepFolder(pyramid.Folder, 1);
    FileSystem::WriteFileAtomically(step + QStringLiteral("/o99"), FlatJpeg(Qt::green));
    QStringList lines = QString::fromUtf8(FileSystem::ReadWholeFile(step + QStringLiteral("/manifest"))).split(u'\n');
    const qsizetype last = lines.lastIndexOf(QRegularExpression(QStringLiteral("S .*")));
    QVERIFY(last > 0);
    inserted.replace(QStringLiteral("LAST"), lines[last]).replace(QStringLiteral("HASH"), QStringLiteral("0123456789abcdef"));
    qsizetype at = last + 1;
    if (afterUser) {
        at = lines.indexOf(QRegularExpression(QStringLiteral("user .*")));
        QVERIFY(at > 0);
        lines[at++] = QStringLiteral("user x");
    }
    lines.insert(at, inserted);
    FileSystem::WriteFileAtomically(step + QStringLiteral("/manifest"), lines.join(u'\n').toUtf8());
    const TState state = StoreState(pyramid.Folder, ImageId);
    const auto history = ReadHistory(pyramid.Folder);
    const auto victimFiles = FilesIn(victim);

    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QCOMPARE(undo.Status, 2);
    QCOMPARE(undo.Err, QStringLiteral("morvelt-cli: the history of image %1 is damaged: step 1, line %2\n").arg(ImageId).arg(at + 1));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), state);
    QVERIFY(ReadHistory(pyramid.Folder) == history);
    QVERIFY(FilesIn(victim) == victimFiles);
}

void TestCliHistory::headNamingAMissingStepIsRefused_data()
{
    QTest::addColumn<int>("applied");
    QTest::addColumn<QString>("changeError"); // of the next change; empty when it is made
    QTest::newRow("the last step number") << 99999999
                                          << QStringLiteral("the history of image %1 is damaged: no step can follow step 99999999").arg(ImageId);
    QTest::newRow("a step the history does not have") << 7 << QString();
}

// A head naming a step the history does not have is refused by Undo and Redo, naming the head, and
// changes nothing; the next change is made as a step the history lists, or refused when no number is
// left: no step folder is ever made that the history does not see.
void TestCliHistory::headNamingAMissingStepIsRefused()
{
    QFETCH(int, applied);
    QFETCH(QString, changeError);
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    QCOMPARE(Cli({QStringLiteral("empty"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("0,0,1,1")}).Status, 0);
    const QString head = ImageHistory::HistoryFolder(pyramid.Folder) + QStringLiteral("/head");
    FileSystem::WriteFileAtomically(head, QStringLiteral("applied=%1\nserial=40\n").arg(applied).toUtf8());
    const TState state = StoreState(pyramid.Folder, ImageId);
    const auto history = ReadHistory(pyramid.Folder);

    for (const QString &command : {QStringLiteral("undo"), QStringLiteral("redo")}) {
        const TCliRun replay = Cli({command, pyramid.Folder});
        QCOMPARE(replay.Status, 2);
        QCOMPARE(replay.Err, QStringLiteral("morvelt-cli: the history of image %1 is damaged: the head names step %2, which it "
                                            "does not have\n")
                                 .arg(ImageId)
                                 .arg(applied));
        QCOMPARE(StoreState(pyramid.Folder, ImageId), state);
        QVERIFY(ReadHistory(pyramid.Folder) == history);
    }

    QTemporaryDir picture;
    FileSystem::WriteFileAtomically(picture.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(Qt::blue));
    const TCliRun change = Cli({QStringLiteral("import"), pyramid.Folder, QStringLiteral("5"), QStringLiteral("20,20"), picture.path()});
    QCOMPARE(change.Status, changeError.isEmpty() ? 0 : 2);
    QCOMPARE(change.Err, changeError.isEmpty() ? QString() : QStringLiteral("morvelt-cli: ") + changeError + u'\n');
    if (!changeError.isEmpty())
        QCOMPARE(StoreState(pyramid.Folder, ImageId), state);
    QStringList listed;
    for (int number : ImageHistory::StepNumbers(pyramid.Folder))
        listed.append(QFileInfo(ImageHistory::StepFolder(pyramid.Folder, number)).fileName());
    QCOMPARE(QDir(ImageHistory::HistoryFolder(pyramid.Folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), listed);
}

QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_cli_history.moc"
