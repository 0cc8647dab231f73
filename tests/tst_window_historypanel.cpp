// The History panel of the real window (offscreen): it lists the steps made by the window and by
// morvelt-cli, newest first, marks the current one and greys the undone ones; a double click on a step
// undoes or redoes up to it, one step after another.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/HistoryPanel.h"
#include "app/MainWindow.h"
#include "pyramid/ImageLevel.h"

#include <QDockWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr int ImageId = 963001;
constexpr int Levels = 3;

// Column 0 marks the current step; 1 is what was done, 2 user@host, 3 the time.
QStringList Column(const QTreeWidget &steps, int column)
{
    QStringList texts;
    for (int row = 0; row < steps.topLevelItemCount(); ++row)
        texts << steps.topLevelItem(row)->text(column);
    return texts;
}

void DoubleClick(QTreeWidget &steps, int row)
{
    const QRect place = steps.visualItemRect(steps.topLevelItem(row));
    // The first press of a double click chooses the row, the second one opens it.
    QTest::mouseClick(steps.viewport(), Qt::LeftButton, {}, place.center());
    QTest::mouseDClick(steps.viewport(), Qt::LeftButton, {}, place.center());
}

bool Greyed(const QTreeWidget &steps, int row)
{
    return steps.topLevelItem(row)->foreground(1).color() == steps.palette().color(QPalette::Disabled, QPalette::Text);
}

} // namespace

class TestWindowHistoryPanel : public QObject {
    Q_OBJECT

private slots:
    void listsStepsOfWindowAndCommandLine();
};

void TestWindowHistoryPanel::listsStepsOfWindowAndCommandLine()
{
    TPyramidFixture image(ImageId, Levels);
    WriteBlock(image, 0, 1, Levels);
    TWindowFixture fixture(QSize(400, 300));
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.HistoryDock->toggleViewAction()->trigger();
    QVERIFY(window.HistoryDock->isVisible());
    QTreeWidget &steps = *window.HistoryPanel->Steps();
    QCOMPARE(steps.topLevelItemCount(), 0);

    // Four steps: three Empty of the window on level 2, one of morvelt-cli between them.
    std::vector<TStore> after{ReadStore(image)};
    window.tbLevels->SetPosition(2);
    const auto emptyInWindow = [&](QRect cells) {
        Select(*window.CurLevel, cells);
        fixture.Dialogs.ConfirmAnswers.append(true);
        window.bbEmptySelectedSegments->click();
        after.push_back(ReadStore(image));
    };
    emptyInWindow(QRect(0, 0, 1, 1));
    emptyInWindow(QRect(1, 0, 1, 1));
    const TCliRun cli = RunCli({QStringLiteral("empty"), image.Folder, QStringLiteral("2"), QStringLiteral("0,1,0,1")},
                               fixture.WorkFile(QString()));
    QCOMPARE(cli.Status, 0);
    after.push_back(ReadStore(image));
    // The window follows the other editor's step at its next repaint.
    window.RepaintNow();
    QCOMPARE(steps.topLevelItemCount(), 3);
    emptyInWindow(QRect(1, 1, 1, 1));

    QCOMPARE(Column(steps, 1), QStringList({QStringLiteral("Empty 1 segments on level 2 (1,1)-(1,1)"),
                                            QStringLiteral("Empty 1 segments on level 2 (0,1)-(0,1)"),
                                            QStringLiteral("Empty 1 segments on level 2 (1,0)-(1,0)"),
                                            QStringLiteral("Empty 1 segments on level 2 (0,0)-(0,0)")}));
    QCOMPARE(Column(steps, 0), QStringList({QStringLiteral("▶"), QString(), QString(), QString()}));
    for (const QString &by : Column(steps, 2))
        QVERIFY2(by.contains(QLatin1Char('@')), qPrintable(by));
    for (const QString &time : Column(steps, 3))
        QVERIFY(!time.isEmpty());

    // Three steps down: the three newest are undone, the image is as after the first step.
    DoubleClick(steps, 3);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
    QCOMPARE(Column(steps, 0), QStringList({QString(), QString(), QString(), QStringLiteral("▶")}));
    QVERIFY(ReadStore(image) == after[1]);
    for (int row = 0; row < 3; ++row)
        QVERIFY(Greyed(steps, row));
    QVERIFY(!Greyed(steps, 3));
    QVERIFY(window.bbRedo->isEnabled());

    // Up to the second newest: two are redone.
    DoubleClick(steps, 1);
    QVERIFY(ReadStore(image) == after[3]);
    QCOMPARE(Column(steps, 0), QStringList({QString(), QStringLiteral("▶"), QString(), QString()}));
    QVERIFY(Greyed(steps, 0));

    // The other editor undoes one more: the panel follows.
    QCOMPARE(RunCli({QStringLiteral("undo"), image.Folder}, fixture.WorkFile(QString())).Status, 0);
    window.RepaintNow();
    QCOMPARE(Column(steps, 0), QStringList({QString(), QString(), QStringLiteral("▶"), QString()}));
    QVERIFY(ReadStore(image) == after[2]);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

QTEST_MAIN(TestWindowHistoryPanel)
#include "tst_window_historypanel.moc"
