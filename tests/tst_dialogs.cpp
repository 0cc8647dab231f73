// The toolkit's message boxes and the folder picker as the operator sees them: caption, icon, text and
// buttons of each box, the picker's prompt above its folder tree and the folder it starts at; real
// dialogs, offscreen, answered by clicking their buttons.

#include "app/Dialogs.h"
#include "app/FolderPicker.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace {

// Runs look on the modal dialog once it is up, from inside its own event loop.
void WhenModalIsUp(const std::function<void(QWidget &)> &look)
{
    // The dialog calls block until the dialog closes, so this has to be set up before the call.
    // The timer lives on the heap because this function returns long before it fires.
    auto *poll = new QTimer;
    poll->setInterval(10);
    // The function is captured by value, since the caller's temporary is gone by the time the
    // timer fires.
    QObject::connect(poll, &QTimer::timeout, [poll, look] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before look runs, because look may spin the event loop itself, as the picker
            // test does for half a second. A timer still running would then call look a second
            // time.
            poll->stop();
            // The timer is in the middle of emitting its own signal here, so it must not be
            // deleted directly.
            poll->deleteLater();
            look(*modal);
        }
    });
    poll->start();
}

// Where a widget lies in the coordinates of its dialog.
QRect InDialog(const QWidget &widget, const QWidget &dialog)
{
    // QWidget::mapTo needs the dialog to be a parent or ancestor of the widget. Common coordinates
    // are needed because two widgets may have different direct parents.
    return QRect(widget.mapTo(&dialog, QPoint(0, 0)), widget.size());
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxes_data();
    void messageBoxes();
    void errorBoxOverItsWindow();
    void pickerShowsPromptAboveTree_data();
    void pickerShowsPromptAboveTree();
    void pickerStartFolder_data();
    void pickerStartFolder();

private:
    // Beside the test rather than in the system's temporary folder, whose entries come and go while
    // other tests run and shift the rows of the picker's tree.
    QTemporaryDir Work{QDir::current().filePath(QStringLiteral("tst_dialogs-XXXXXX"))};
    QString PreviousDir;
};

void TestDialogs::initTestCase()
{
    // The start folder when nothing usable is preselected. The inner folder gives it a child in
    // the tree.
    QVERIFY(QDir(Work.path()).mkpath(QStringLiteral("working/inner")));
    // Only 940001 is made. The row with 940002 relies on that folder being absent.
    QVERIFY(QDir(Work.path()).mkpath(QStringLiteral("images/940001")));
}

void TestDialogs::messageBoxes_data()
{
    // The kind chooses which of the dialog functions is called.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QMessageBox::StandardButton>("click");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    // Notice and Error return nothing, so their rows expect the false that the result starts with.
    QTest::addColumn<bool>("answer");
    const auto yesNo = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No);
    QTest::newRow("question, Yes") << "confirm" << QMessageBox::Yes << QMessageBox::Question << yesNo << true;
    QTest::newRow("question, No") << "confirm" << QMessageBox::No << QMessageBox::Question << yesNo << false;
    // A question before destroying keeps Yes and No, but Return answers No. (NoButton: press Return.)
    QTest::newRow("destroying question, Yes") << "confirm destroy" << QMessageBox::Yes << QMessageBox::Question << yesNo << true;
    QTest::newRow("destroying question, Return") << "confirm destroy" << QMessageBox::NoButton << QMessageBox::Question << yesNo << false;
    // A column takes only its exact declared type. A bare Ok is a single StandardButton, so it has
    // to be wrapped into the set of buttons.
    QTest::newRow("notice") << "notice" << QMessageBox::Ok << QMessageBox::NoIcon
                            << QMessageBox::StandardButtons(QMessageBox::Ok) << false;
    QTest::newRow("error") << "error" << QMessageBox::Ok << QMessageBox::Critical
                           << QMessageBox::StandardButtons(QMessageBox::Ok) << false;
}

void TestDialogs::messageBoxes()
{
    QFETCH(QString, kind);
    QFETCH(QMessageBox::StandardButton, click);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(bool, answer);
    const QString text = QStringLiteral("Destroy the bottom level ?");
    TQtDialogs dialogs;
    // Checks in the lambda count for nothing if it never runs, so this flag is verified after the
    // dialog call.
    bool seen = false;
    // Capturing by reference works here because the dialog call below does not return before the
    // box has been answered, while these locals are still alive.
    WhenModalIsUp([&](QWidget &modal) {
        auto *box = qobject_cast<QMessageBox *>(&modal);
        QVERIFY(box);
        seen = true;
        QCOMPARE(box->windowTitle(), ApplicationTitle);
        QCOMPARE(box->text(), text);
        QCOMPARE(box->icon(), icon);
        QCOMPARE(box->standardButtons(), buttons);
        // Return presses the default button, so No has to be the default for a stray Return to
        // destroy nothing. The row that presses Return checks the outcome as well.
        if (kind == QLatin1String("confirm destroy"))
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        if (click == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->button(click)->click();
    });
    bool result = false;
    if (kind == QLatin1String("confirm"))
        result = dialogs.Confirm(nullptr, text);
    else if (kind == QLatin1String("confirm destroy"))
        result = dialogs.ConfirmDestroy(nullptr, text);
    else if (kind == QLatin1String("notice"))
        dialogs.Notice(nullptr, text);
    else
        dialogs.Error(nullptr, text);
    QVERIFY(seen);
    QCOMPARE(result, answer);
}

void TestDialogs::errorBoxOverItsWindow()
{
    QWidget window;
    window.setGeometry(100, 80, 600, 500);
    window.show();
    // Positions can be relied on only once the window system has shown the window.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPoint boxCentre;
    WhenModalIsUp([&](QWidget &box) {
        // Recorded while the box is up, since it is gone once Error returns. The frame counts on
        // both sides, so title bars do not shift the comparison.
        boxCentre = box.frameGeometry().center();
        auto *messageBox = qobject_cast<QMessageBox *>(&box);
        QVERIFY(messageBox);
        messageBox->button(QMessageBox::Ok)->click();
    });
    TQtDialogs().Error(&window, QStringLiteral("Can't connect to server."));
    const QPoint windowCentre = window.frameGeometry().center();
    // The distance is the horizontal plus the vertical offset, so 2 and 2 pass while 3 and 2 fail.
    // The slack takes up rounding when halving odd sizes.
    QVERIFY2((boxCentre - windowCentre).manhattanLength() <= 4,
             qPrintable(QStringLiteral("box centre (%1, %2), window centre (%3, %4)")
                            .arg(boxCentre.x()).arg(boxCentre.y()).arg(windowCentre.x()).arg(windowCentre.y())));
}

void TestDialogs::pickerShowsPromptAboveTree_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::newRow("open") << "Select image folder";
    QTest::newRow("export") << "Select a folder to export the segments";
}

void TestDialogs::pickerShowsPromptAboveTree()
{
    QFETCH(QString, prompt);
    bool seen = false;
    WhenModalIsUp([&](QWidget &picker) {
        seen = true;
        QVERIFY(qobject_cast<TFolderPicker *>(&picker));
        const auto *tree = picker.findChild<QTreeView *>();
        QVERIFY(tree && tree->isVisible());
        const QLabel *promptLabel = nullptr;
        // The dialog may hold other labels, so the prompt is found by its text and must be visible
        // too: a hidden label with the right text does not count.
        for (const QLabel *label : picker.findChildren<QLabel *>())
            if (label->text() == prompt && label->isVisible())
                promptLabel = label;
        QVERIFY2(promptLabel, "the prompt is not shown in the dialog");
        // Strictly less, so the two may not share even one row of pixels.
        QVERIFY(InDialog(*promptLabel, picker).bottom() < InDialog(*tree, picker).top());
        // Being above the tree is not enough, because a label pushed out past the dialog's upper
        // edge would be above it as well.
        QVERIFY(InDialog(*promptLabel, picker).intersects(picker.rect()));
        picker.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    // Cancel gives no value at all, which callers can tell from a folder that was chosen.
    QCOMPARE(TQtDialogs().PickFolder(nullptr, prompt, QString()), std::nullopt);
    QVERIFY(seen);
}

void TestDialogs::pickerStartFolder_data()
{
    QTest::addColumn<QString>("preselect"); // relative to the work folder; "" for none
    QTest::addColumn<QString>("start");
    QTest::newRow("preselected folder") << "images/940001" << "images/940001";
    // With nothing to preselect, the picker starts at the process's current folder, which the test
    // sets to "working".
    QTest::newRow("nothing preselected") << "" << "working";
    // A missing folder is treated like none at all and does not lead to its nearest existing
    // parent, "images".
    QTest::newRow("preselected folder missing") << "images/940002" << "working";
}

void TestDialogs::pickerStartFolder()
{
    QFETCH(QString, preselect);
    QFETCH(QString, start);
    const QDir work(Work.path());
    // The current folder belongs to the whole process, so it is remembered here and put back
    // below.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.filePath(QStringLiteral("working"))));
    QString chosenInTree;
    bool startShown = false;
    WhenModalIsUp([&](QWidget &picker) {
        auto *folderPicker = qobject_cast<TFolderPicker *>(&picker);
        QVERIFY(folderPicker);
        // Read before the wait: the start folder must be selected as soon as the dialog is up, not
        // only after the tree has filled.
        chosenInTree = folderPicker->SelectedFolder();
        // The tree opens down to the start folder and keeps it in view while the folders beside it and
        // beside its parents are listed and sorted.
        const auto *tree = picker.findChild<QTreeView *>();
        // The wait keeps the event loop turning, so rows that arrive late can still push the
        // selected one out of view.
        QTest::qWait(500);
        const QRect row = tree->visualRect(tree->currentIndex());
        // For a row inside a collapsed parent the rectangle is invalid. The whole row must lie in
        // the viewport, so one cut off at the edge fails.
        startShown = row.isValid() && tree->viewport()->rect().contains(row);
        // Ok is pressed without touching the tree, so the start folder itself must come back as
        // the choice.
        picker.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    const std::optional<QString> picked =
        TQtDialogs().PickFolder(nullptr, QStringLiteral("Select image folder"),
                                preselect.isEmpty() ? QString() : work.filePath(preselect));
    // Restored before the comparisons, because a failing QCOMPARE returns from the function and
    // would leave later tests in the wrong folder.
    QDir::setCurrent(previous);

    QCOMPARE(chosenInTree, work.filePath(start));
    QVERIFY(startShown);
    QCOMPARE(picked, std::optional<QString>(work.filePath(start)));
}

// Widgets need a full QApplication, which the guiless main of the other tests does not create.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
