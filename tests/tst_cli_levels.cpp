// morvelt-cli add-level, remove-level and edit through the real executable, on a real tile store and the
// test catalogue: what each does, what it refuses, and that the image's lock and history hold for them
// as for the window's New, Del and Edit.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "change/ImageChange.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/SegmentImage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

constexpr int ImageId = 980501;
constexpr int Tolerance = 8;
// The colour of the stand-in paint program's picture (512 × 512 pixels).
const QColor Painted(10, 200, 90);

using TState = QMap<QString, QString>;

// args with FOLDER standing for the image folder and MISSING for a folder beside it that does not exist.
QStringList WithFolder(QStringList args, const TPyramidFixture &pyramid)
{
    for (QString &arg : args)
        if (arg == QLatin1String("FOLDER"))
            arg = pyramid.Folder;
        else if (arg == QLatin1String("MISSING"))
            arg = QDir(pyramid.Folder).filePath(QStringLiteral("../%1").arg(ImageId + 1));
    return args;
}

// The paths of a state, relative to the image folder, of the cells of region on level, under both
// spellings.
QStringList RegionPaths(const TPyramidFixture &pyramid, int level, QRect region)
{
    const QDir root(pyramid.Folder);
    QStringList paths;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            for (bool capital : {false, true})
                paths.append(root.relativeFilePath(pyramid.SegmentPath(level, x, y, capital)));
    return paths;
}

TState Without(TState state, const QStringList &paths)
{
    for (const QString &path : paths)
        state.remove(path);
    return state;
}

} // namespace

class TestCliLevels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void levelCommands_data();
    void levelCommands();
    void removingTheOnlyLevelThenAddingOneAgain();
    void addingAgainstRemovingLeavesNoGap();
    void replayRefusedAfterAnotherFoldersLevelChange_data();
    void replayRefusedAfterAnotherFoldersLevelChange();
    void edit_data();
    void edit();
    void refusedWhileAnotherEditorChangesTheImage_data();
    void refusedWhileAnotherEditorChangesTheImage();
    void helpNamesTheCommands();

private:
    TCliRun Cli(const QStringList &args, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const
    {
        return Work.Run(args, environment, 60000);
    }
    QProcessEnvironment WithPaintProgram(const QString &program) const;
    QDir ExportedRegions() const { return QDir(Work.FilePath(QStringLiteral("ExportedRegions"))); }

    TCliWorkFolder Work;
    // A second working folder, whose changes keep no history.
    TCliWorkFolder WithoutHistory;
    QTemporaryDir Paint;
};

void TestCliLevels::initTestCase()
{
    QVERIFY(QDir(Work.Path()).mkdir(QStringLiteral("ExportedRegions")));
    QFile settings(WithoutHistory.FilePath(QStringLiteral("Morvelt.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    QVERIFY(settings.write("HistorySteps=0\n") > 0);
}

void TestCliLevels::init()
{
    // A picture an earlier case kept must not pass for one this case wrote.
    for (const QString &name : ExportedRegions().entryList(QDir::Files))
        QVERIFY(ExportedRegions().remove(name));
}

QProcessEnvironment TestCliLevels::WithPaintProgram(const QString &program) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORVELT_PAINT_PROGRAM"), program);
    return environment;
}

void TestCliLevels::levelCommands_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("cells"); // segment files written first, as CellList reads them
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // how standard error begins
    QTest::addColumn<int>("levelsAfter");

    const QString usage = QStringLiteral("\n\nUsage:\n");
    QTest::newRow("add-level to three levels")
        << 3 << "2:0,0" << QStringList{"add-level", "FOLDER"} << 0 << "add-level: level 3 added, 8 x 8 segments\n" << "" << 4;
    QTest::newRow("add-level to an image without levels")
        << 0 << "" << QStringList{"add-level", "FOLDER"} << 0 << "add-level: level 0 added, 1 x 1 segments\n" << "" << 1;
    QTest::newRow("remove-level of an empty bottom level")
        << 3 << "1:1,1" << QStringList{"remove-level", "FOLDER"} << 0 << "remove-level: level 2 removed\n" << "" << 2;
    QTest::newRow("remove-level of a level with a segment")
        << 3 << "2:3,3" << QStringList{"remove-level", "FOLDER"} << 2 << "" << "morvelt-cli: level is not empty\n" << 3;
    QTest::newRow("remove-level of an image without levels")
        << 0 << "" << QStringList{"remove-level", "FOLDER"} << 2 << "" << "morvelt-cli: no levels found\n" << 0;
    QTest::newRow("add-level of a folder that does not exist")
        << 2 << "" << QStringList{"add-level", "MISSING"} << 2 << "" << "morvelt-cli: no image folder " << 2;
    QTest::newRow("remove-level of a folder that does not exist")
        << 2 << "" << QStringList{"remove-level", "MISSING"} << 2 << "" << "morvelt-cli: no image folder " << 2;
    QTest::newRow("add-level without FOLDER")
        << 2 << "" << QStringList{"add-level"} << 2 << "" << "morvelt-cli: add-level needs FOLDER" + usage << 2;
    QTest::newRow("remove-level with too much")
        << 2 << "" << QStringList{"remove-level", "FOLDER", "1"} << 2 << "" << "morvelt-cli: remove-level needs FOLDER" + usage << 2;
}

// Each case from its own image. A command that did its work made one step of the history: undo gives the
// image back as it was and redo makes it again. One that was refused changed nothing and made no step.
void TestCliLevels::levelCommands()
{
    QFETCH(int, levels);
    QFETCH(QString, cells);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, levelsAfter);
    const TPyramidFixture pyramid(ImageId, levels);
    WriteCells(pyramid, CellList(cells));
    const TState before = StoreState(pyramid.Folder, ImageId);
    const QList<TLevelRow> rowsBefore = TestCatalogue::Levels(ImageId);

    const TCliRun run = Cli(WithFolder(args, pyramid));
    QCOMPARE(run.Status, status);
    QCOMPARE(run.Out, out);
    QVERIFY2(err.isEmpty() ? run.Err.isEmpty() : run.Err.startsWith(err), qPrintable(run.Err));

    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    QCOMPARE(rows.size(), levelsAfter);
    QCOMPARE(rows.mid(0, qMin(levels, levelsAfter)), rowsBefore.mid(0, qMin(levels, levelsAfter)));
    if (status != 0) {
        QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
        QVERIFY(!QFileInfo::exists(WithFolder({QStringLiteral("MISSING")}, pyramid).first()));
        QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, QStringLiteral("The history is empty.\n"));
        return;
    }
    if (levelsAfter > levels) {
        // The new bottom level: its row with 2^n segments a side and an empty folder named by the row.
        const TLevelRow added = rows.last();
        QCOMPARE(added, (TLevelRow{added.Id, levels, 1 << levels, 1 << levels, 256, 256}));
        const QDir folder(pyramid.Folder + QStringLiteral("/L%1").arg(added.Id));
        QVERIFY(folder.exists());
        QVERIFY(folder.isEmpty());
    } else {
        QVERIFY(!QFileInfo::exists(pyramid.LevelFolder(levels - 1)));
    }
    const TState after = StoreState(pyramid.Folder, ImageId);

    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QCOMPARE(undo.Status, 0);
    QCOMPARE(undo.Out, levelsAfter > levels ? QStringLiteral("Undone: New level %1\n").arg(levels)
                                            : QStringLiteral("Undone: Del level %1\n").arg(levels - 1));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
    QCOMPARE(Cli({QStringLiteral("redo"), pyramid.Folder}).Status, 0);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), after);
}

// The image keeps its folder and can grow again from the top, as in the window, where Del of the only
// level leaves the image open.
void TestCliLevels::removingTheOnlyLevelThenAddingOneAgain()
{
    const TPyramidFixture pyramid(ImageId, 1);
    const TState before = StoreState(pyramid.Folder, ImageId);
    QCOMPARE(Cli({QStringLiteral("remove-level"), pyramid.Folder}).Out, QStringLiteral("remove-level: level 0 removed\n"));
    QVERIFY(TestCatalogue::Levels(ImageId).isEmpty());
    QVERIFY(QDir(pyramid.Folder).isEmpty());

    const TCliRun again = Cli({QStringLiteral("remove-level"), pyramid.Folder});
    QCOMPARE(again.Status, 2);
    QCOMPARE(again.Err, QStringLiteral("morvelt-cli: no levels found\n"));

    QCOMPARE(Cli({QStringLiteral("add-level"), pyramid.Folder}).Out, QStringLiteral("add-level: level 0 added, 1 x 1 segments\n"));
    QCOMPARE(TestCatalogue::Levels(ImageId).size(), 1);
    QCOMPARE(Cli({QStringLiteral("undo"), pyramid.Folder}).Out, QStringLiteral("Undone: New level 0\n"));
    QCOMPARE(Cli({QStringLiteral("undo"), pyramid.Folder}).Out, QStringLiteral("Undone: Del level 0\n"));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
}

// An add-level loop against a remove-level loop, two morvelt-cli processes at a time, for ten seconds
// (and until each has done its work once, within a thousand runs): each decides on the levels it read when it opened the
// image, and the other may change them before it has the lock. A command is done or refused with a
// message saying why; afterwards the levels run from 0 without a gap, and every command still works.
void TestCliLevels::addingAgainstRemovingLeavesNoGap()
{
    const TPyramidFixture pyramid(ImageId, 2);
    WriteCells(pyramid, CellList(QStringLiteral("0:0,0 1:1,1"))); // remove-level stops at level 1
    const QRegularExpression refusal(QStringLiteral("^morvelt-cli: (image %1 is being changed by another editor: .+|the levels of image %1 "
                                                    "changed meanwhile: .+; nothing changed|level is not empty|an image cannot "
                                                    "have more than 31 levels)\n$")
                                         .arg(ImageId));
    struct TLoop {
        QString Command;
        std::atomic<int> Done{0};
        int Runs = 0;
        QString Unexpected;
    };
    TLoop adding, removing;
    adding.Command = QStringLiteral("add-level");
    removing.Command = QStringLiteral("remove-level");
    std::atomic<bool> failed = false;
    const QDeadlineTimer tenSeconds(10000);
    const auto loop = [&](TLoop &self) {
        while (!failed && (!tenSeconds.hasExpired() || adding.Done == 0 || removing.Done == 0) && self.Runs++ < 1000) {
            const TCliRun run = Cli({self.Command, pyramid.Folder});
            if (run.Status == 0 && run.Err.isEmpty()) {
                ++self.Done;
            } else if (run.Status != 2 || !refusal.match(run.Err).hasMatch()) {
                self.Unexpected = QStringLiteral("%1 (status %2): %3").arg(self.Command).arg(run.Status).arg(run.Err);
                failed = true;
            }
        }
    };
    std::thread adder(loop, std::ref(adding));
    std::thread remover(loop, std::ref(removing));
    adder.join();
    remover.join();
    QVERIFY2(adding.Unexpected.isEmpty(), qPrintable(adding.Unexpected));
    QVERIFY2(removing.Unexpected.isEmpty(), qPrintable(removing.Unexpected));
    qInfo("%d levels added in %d runs, %d removed in %d", int(adding.Done), adding.Runs, int(removing.Done), removing.Runs);
    QVERIFY(adding.Done > 0 && removing.Done > 0);

    const auto levelsRunFromZero = [&] {
        const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
        for (int k = 0; k < rows.size(); ++k)
            if (rows[k].Level != k || rows[k].DivX != 1 << k)
                return false;
        return rows.size() >= 2;
    };
    QVERIFY(levelsRunFromZero());
    for (const char *name : {"verify", "check", "undo", "a level more or less", "verify"}) {
        // The loops may have left every level an image can have.
        const QString command = QLatin1String(name) != QLatin1String("a level more or less") ? QLatin1String(name)
                                : TestCatalogue::Levels(ImageId).size() > MaxLevelNumber ? QStringLiteral("remove-level")
                                                                                         : QStringLiteral("add-level");
        const TCliRun run = Cli({command, pyramid.Folder});
        QVERIFY2(run.Status == 0 && run.Err.isEmpty(), qPrintable(command + QStringLiteral(": ") + run.Err + run.Out));
        QVERIFY(levelsRunFromZero());
    }
}

void TestCliLevels::replayRefusedAfterAnotherFoldersLevelChange_data()
{
    QTest::addColumn<QStringList>("mine");  // the steps of this working folder, then its undo or redo
    QTest::addColumn<QString>("others");    // the level command of the folder without history, in between
    QTest::addColumn<QString>("err");
    const QString notBottom = QStringLiteral("morvelt-cli: level %1 is no longer the bottom level of image %2, which has %3 now: another "
                                             "editor changed its levels; nothing changed\n");
    QTest::newRow("Undo of New after a New")
        << QStringList{"add-level", "undo"} << "add-level" << notBottom.arg(3).arg(ImageId).arg("levels 0–4");
    QTest::newRow("Undo of Del after a New")
        << QStringList{"remove-level", "undo"} << "add-level" << notBottom.arg(1).arg(ImageId).arg("levels 0–2");
    QTest::newRow("Undo of Del after a Del")
        << QStringList{"remove-level", "undo"} << "remove-level" << notBottom.arg(1).arg(ImageId).arg("level 0");
    QTest::newRow("Redo of New after a New")
        << QStringList{"add-level", "undo", "redo"} << "add-level" << notBottom.arg(2).arg(ImageId).arg("levels 0–3");
    QTest::newRow("Redo of Del after a New")
        << QStringList{"remove-level", "undo", "redo"} << "add-level" << notBottom.arg(2).arg(ImageId).arg("levels 0–3");
}

// A working folder without history changes the levels between this folder's step and its Undo or Redo
// (this folder's history does not see it): the replay is refused and changes nothing, since it would
// leave a level missing. Once the other folder has taken its change back, the replay works.
void TestCliLevels::replayRefusedAfterAnotherFoldersLevelChange()
{
    QFETCH(QStringList, mine);
    QFETCH(QString, others);
    QFETCH(QString, err);
    const TPyramidFixture pyramid(ImageId, 3);
    const QString replay = mine.takeLast();
    for (const QString &command : mine)
        QCOMPARE(Cli({command, pyramid.Folder}).Status, 0);
    const TCliRun other = WithoutHistory.Run({others, pyramid.Folder});
    QVERIFY2(other.Status == 0, qPrintable(other.Err));
    const TState before = StoreState(pyramid.Folder, ImageId);
    const QString history = Cli({QStringLiteral("history"), pyramid.Folder}).Out;

    const TCliRun refused = Cli({replay, pyramid.Folder});
    QCOMPARE(refused.Status, 2);
    QCOMPARE(refused.Err, err);
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
    QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, history);

    const QString back = others == QLatin1String("add-level") ? QStringLiteral("remove-level") : QStringLiteral("add-level");
    QCOMPARE(WithoutHistory.Run({back, pyramid.Folder}).Status, 0);
    const TCliRun replayed = Cli({replay, pyramid.Folder});
    QVERIFY2(replayed.Status == 0, qPrintable(replayed.Err));
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    for (int k = 0; k < rows.size(); ++k)
        QCOMPARE(rows[k].Level, k);
}

void TestCliLevels::edit_data()
{
    QTest::addColumn<QString>("program"); // "saving", "not saving", or the command itself
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QStringList>("args"); // after FOLDER
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("pictureKept"); // the region picture left in ExportedRegions

    QTest::newRow("saved picture as large as the region")
        << "saving" << "2:0,0 2:1,1 2:2,0 1:0,0" << QStringList{"edit", "2", "0,0,1,1"} << 0 << "edit: 4 segments written\n" << "" << false;
    QTest::newRow("saved picture smaller than the region")
        << "saving" << "2:2,2 2:3,3" << QStringList{"edit", "2", "1,1,3,3"} << 0 << "edit: 9 segments written\n" << "" << false;
    QTest::newRow("picture not saved")
        << "not saving" << "2:0,0 2:1,1" << QStringList{"edit", "2", "all"} << 0 << "edit: the picture was not saved; nothing changed\n"
        << "" << false;
    QTest::newRow("paint program that cannot be started")
        << "/nonexistent/paint-program --new" << "2:0,0" << QStringList{"edit", "2", "0,0,1,1"} << 2 << ""
        << "morvelt-cli: could not start the paint program \"/nonexistent/paint-program --new\": install it or set "
           "MORVELT_PAINT_PROGRAM\n"
        << true;
    QTest::newRow("segments on a lower level under the region")
        << "saving" << "1:0,0 2:1,1" << QStringList{"edit", "1", "0,0,0,0"} << 2 << ""
        << "morvelt-cli: can not edit: a down level segment(s) are exist\n" << false;
    QTest::newRow("segments on a lower level beside the region are no obstacle")
        << "saving" << "1:1,0 2:0,2" << QStringList{"edit", "1", "1,0,1,0"} << 0 << "edit: 1 segment written\n" << "" << false;
    QTest::newRow("edit without REGION")
        << "saving" << "2:0,0" << QStringList{"edit", "2"} << 2 << "" << "morvelt-cli: edit needs FOLDER LEVEL REGION\n\nUsage:\n" << false;
}

// On a three-level image. A saved picture replaces every segment of the region (an empty cell gets
// one too) with its part of the picture, white where the picture does not reach, and nothing else:
// the levels above are not rebuilt. Undo gives back the region as it was. Without a save, and on every
// refusal, nothing changes and no step is made.
void TestCliLevels::edit()
{
    QFETCH(QString, program);
    QFETCH(QString, cells);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, pictureKept);
    const TPyramidFixture pyramid(ImageId, 3);
    WriteCells(pyramid, CellList(cells));
    const TState before = StoreState(pyramid.Folder, ImageId);
    const QString command = program == QLatin1String("saving")       ? SavingPaintProgram(Paint)
                            : program == QLatin1String("not saving") ? QStringLiteral("true")
                                                                     : program;

    args.insert(1, pyramid.Folder);
    const TCliRun run = Cli(args, WithPaintProgram(command));
    QCOMPARE(run.Status, status);
    QCOMPARE(run.Out, out);
    QVERIFY2(err.isEmpty() ? run.Err.isEmpty() : run.Err.startsWith(err), qPrintable(run.Err));
    QCOMPARE(ExportedRegions().entryList(QDir::Files).size(), pictureKept ? 1 : 0);
    if (!run.Out.endsWith(QLatin1String(" written\n"))) {
        QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
        QCOMPARE(Cli({QStringLiteral("history"), pyramid.Folder}).Out, QStringLiteral("The history is empty.\n"));
        return;
    }

    const int level = args[2].toInt();
    const QStringList corners = args[3].split(u',');
    const QRect region(QPoint(corners[0].toInt(), corners[1].toInt()), QPoint(corners[2].toInt(), corners[3].toInt()));
    const QStringList regionPaths = RegionPaths(pyramid, level, region);
    QCOMPARE(Without(StoreState(pyramid.Folder, ImageId), regionPaths), Without(before, regionPaths));
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QImage picture = ReadPicture(pyramid.SegmentPath(level, x, y));
            QVERIFY2(!picture.isNull(), qPrintable(QStringLiteral("cell %1,%2").arg(x).arg(y)));
            // The picture covers two segments each way from the region's top-left cell.
            const bool painted = x - region.left() < 2 && y - region.top() < 2;
            QVERIFY2(Near(MeanColour(picture, picture.rect()), painted ? Painted : QColor(Qt::white), Tolerance),
                     qPrintable(QStringLiteral("cell %1,%2").arg(x).arg(y)));
        }

    const TCliRun undo = Cli({QStringLiteral("undo"), pyramid.Folder});
    QCOMPARE(undo.Status, 0);
    QVERIFY2(undo.Out.startsWith(QStringLiteral("Undone: Edit %1 segments on level %2").arg(region.width() * region.height()).arg(level)),
             qPrintable(undo.Out));
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
}

void TestCliLevels::refusedWhileAnotherEditorChangesTheImage_data()
{
    QTest::addColumn<QStringList>("args"); // after FOLDER
    QTest::newRow("add-level") << QStringList{"add-level"};
    QTest::newRow("remove-level") << QStringList{"remove-level"};
    QTest::newRow("edit") << QStringList{"edit", "1", "all"};
}

// The command asks for the image's lock like every change: while this process holds it, the command is
// refused at once with the holder's name and changes nothing; the paint program is not started.
void TestCliLevels::refusedWhileAnotherEditorChangesTheImage()
{
    QFETCH(QStringList, args);
    const TPyramidFixture pyramid(ImageId, 2);
    const TState before = StoreState(pyramid.Folder, ImageId);
    TTestEditor editor;
    const std::unique_ptr<TSegmentImage> image = pyramid.Open(editor);
    TImageChange held(*image, QStringLiteral("Move"));

    args.insert(1, pyramid.Folder);
    const TCliRun run = Cli(args, WithPaintProgram(SavingPaintProgram(Paint)));
    QCOMPARE(run.Status, 2);
    const QRegularExpression message(QStringLiteral("^morvelt-cli: image %1 is being changed by another editor: \\S+@\\S+, Move since "
                                                    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n$")
                                         .arg(ImageId));
    QVERIFY2(message.match(run.Err).hasMatch(), qPrintable(run.Err));
    QVERIFY(run.Out.isEmpty());
    QCOMPARE(StoreState(pyramid.Folder, ImageId), before);
    QVERIFY(ExportedRegions().isEmpty());
    held.End();
}

void TestCliLevels::helpNamesTheCommands()
{
    const TCliRun run = Cli({QStringLiteral("--help")});
    QCOMPARE(run.Status, 0);
    for (const char *usage : {"morvelt-cli add-level FOLDER\n", "morvelt-cli remove-level FOLDER\n", "morvelt-cli edit FOLDER LEVEL REGION\n"})
        QVERIFY2(run.Out.contains(QLatin1String(usage)), usage);
}

QTEST_GUILESS_MAIN(TestCliLevels)
#include "tst_cli_levels.moc"
