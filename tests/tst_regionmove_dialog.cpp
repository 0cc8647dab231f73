// The Move-to dialog, offscreen: its controls, keys typed into its boxes, OK, Enter and the close box.

#include "dialogs/RegionMove.h"
#include "platform/MorveltError.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs what the operator does once the dialog is up; Execute returns when that closes it.
struct TExecuted {
    bool Result = false;
    // No test types -77, so finding it after the run shows that the dialog left the caller's
    // numbers alone.
    int X = -77;
    int Y = -77;
    // Set only when Execute threw; an empty optional therefore differs from an error with an empty
    // message.
    std::optional<QString> Error;
};

TExecuted Execute(TfmRegionMove &dialog, const std::function<void()> &operatorActs)
{
    // The call below blocks until the dialog closes, so the timer is armed first and its lambda
    // runs inside the dialog's own event loop. Capturing locals by reference works because this
    // function is still waiting there.
    QTimer::singleShot(0, &dialog, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        operatorActs();
        // Whatever the operator did, the dialog goes: a test never hangs in exec.
        if (dialog.isVisible())
            QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    });
    TExecuted executed;
    try {
        executed.Result = dialog.Execute(executed.X, executed.Y);
    } catch (const TMorveltError &error) {
        // Result keeps its initial false here, since the throw skips the assignment.
        executed.Error = error.message();
    }
    return executed;
}

// Types text into the widget that has the keyboard focus.
void Type(const QString &text)
{
    // The target is looked up at each call, so after a Tab the same helper types into the next
    // box. Some widget must have the focus.
    QTest::keyClicks(QApplication::focusWidget(), text);
}

} // namespace

class TestRegionMoveDialog : public QObject {
    Q_OBJECT

private slots:
    void controls();
    void typedAndAccepted_data();
    void typedAndAccepted();
    void enterInABoxDoesNotAccept();
    void closedWithoutOk_data();
    void closedWithoutOk();
};

void TestRegionMoveDialog::controls()
{
    TfmRegionMove dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Move to"));
    QCOMPARE(dialog.size(), QSize(130, 115));
    // Equal limits mean that the operator cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.Label1->text(), QStringLiteral("X"));
    QCOMPARE(dialog.Label1->pos(), QPoint(16, 16));
    QCOMPARE(dialog.Label2->text(), QStringLiteral("Y"));
    QCOMPARE(dialog.Label2->pos(), QPoint(16, 48));
    QCOMPARE(dialog.edX->geometry(), QRect(32, 13, 81, 24));
    QCOMPARE(dialog.edY->geometry(), QRect(32, 45, 81, 24));
    QCOMPARE(dialog.bbOk->geometry(), QRect(16, 80, 97, 25));
    QCOMPARE(dialog.bbOk->text(), QStringLiteral("OK"));
    QVERIFY(dialog.edX->font().bold());
    QVERIFY(dialog.edY->font().bold());
    QCOMPARE(dialog.edX->font().pixelSize(), 13);
    // With neither flag set, Enter in a line edit has no button to click; enterInABoxDoesNotAccept
    // checks the effect.
    QVERIFY(!dialog.bbOk->isDefault());
    QVERIFY(!dialog.bbOk->autoDefault());
    // typedAndAccepted relies on this order when it goes from X to Y with a single Tab.
    QCOMPARE(dialog.edX->nextInFocusChain(), dialog.edY);
    QCOMPARE(dialog.edY->nextInFocusChain(), dialog.bbOk);

    // Shown: the focus in X, the dialog in the middle of the screen.
    QWidget *focused = nullptr;
    // Both values are taken while the dialog is up, because the focus is gone once it has closed.
    QRect frame;
    Execute(dialog, [&] {
        focused = QApplication::focusWidget();
        frame = dialog.frameGeometry();
    });
    QCOMPARE(focused, dialog.edX);
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // Rounding of odd sizes is tolerated: 2 pixels off in both directions adds up to 4 and still
    // passes.
    QVERIFY2((frame.center() - centre).manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2 %3,%4").arg(frame.center().x()).arg(frame.center().y()).arg(centre.x()).arg(centre.y())));
}

void TestRegionMoveDialog::typedAndAccepted_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    // In rows with an error the expected column and row are fillers that are not compared.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("error");
    QTest::newRow("decimal") << "12" << "34" << 12 << 34 << QString();
    QTest::newRow("a leading blank and hexadecimal") << " 12" << "$C" << 12 << 12 << QString();
    QTest::newRow("signs and 0x") << "-3" << "+0x10" << -3 << 16 << QString();
    // The smallest int is written as a subtraction because 2147483648 without its sign does not
    // fit an int.
    QTest::newRow("outside any grid is still a cell") << "-2147483648" << "2147483647" << -2147483647 - 1 << 2147483647
                                                      << QString();
    // Blanks are accepted before the number but not after it.
    QTest::newRow("a trailing blank") << "12 " << "0" << 0 << 0 << "'12 ' is not a valid integer value";
    QTest::newRow("both empty") << "" << "" << 0 << 0 << "'' is not a valid integer value";
    QTest::newRow("X is read first") << "a" << "b" << 0 << 0 << "'a' is not a valid integer value";
    QTest::newRow("Y empty") << "5" << "" << 0 << 0 << "'' is not a valid integer value";
}

void TestRegionMoveDialog::typedAndAccepted()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, error);

    TfmRegionMove dialog;
    const TExecuted executed = Execute(dialog, [&] {
        Type(x);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Type(y);
        QTest::mouseClick(dialog.bbOk, Qt::LeftButton);
    });
    QCOMPARE(dialog.edX->text(), x);
    QCOMPARE(dialog.edY->text(), y);
    // This holds in the error rows too: OK is taken whatever was typed, and the bad text then
    // surfaces as an exception from Execute.
    QVERIFY(dialog.Accepted);
    if (error.isEmpty()) {
        QVERIFY(!executed.Error);
        QVERIFY(executed.Result);
        QCOMPARE(executed.X, column);
        QCOMPARE(executed.Y, row);
    } else {
        // If no error came, the comparison is made with an empty string and fails with a readable
        // message.
        QCOMPARE(executed.Error.value_or(QString()), error);
    }
}

void TestRegionMoveDialog::enterInABoxDoesNotAccept()
{
    TfmRegionMove dialog;
    bool stillShown = false;
    const TExecuted executed = Execute(dialog, [&] {
        Type(QStringLiteral("5"));
        // Key_Return is the main key and Key_Enter the one on the keypad; each is tried in a
        // different box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Type(QStringLiteral("6"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        // This must be read inside the lambda, as the helper closes the dialog right after it.
        stillShown = dialog.isVisible();
    });
    QVERIFY(stillShown);
    QVERIFY(!dialog.Accepted);
    QVERIFY(!executed.Result);
    QCOMPARE(QPoint(executed.X, executed.Y), QPoint(-77, -77));
}

void TestRegionMoveDialog::closedWithoutOk_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("the close box") << false;
    QTest::newRow("Escape") << true;
}

void TestRegionMoveDialog::closedWithoutOk()
{
    QFETCH(bool, escape);
    TfmRegionMove dialog;
    // Numbers are typed first, so the untouched -77 afterwards proves that valid input is
    // discarded without OK.
    const TExecuted executed = Execute(dialog, [&] {
        Type(QStringLiteral("3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Type(QStringLiteral("4"));
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            dialog.close();
    });
    QVERIFY(!executed.Result);
    QVERIFY(!executed.Error);
    QCOMPARE(QPoint(executed.X, executed.Y), QPoint(-77, -77));
}

QTEST_MAIN(TestRegionMoveDialog)
#include "tst_regionmove_dialog.moc"
