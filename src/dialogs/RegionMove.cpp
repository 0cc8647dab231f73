/*
 * Builds a small fixed-size dialog with two boxes and an OK button, and runs it modally to ask for
 * a cell. The outcome travels through the Accepted flag, not through the result of exec: Execute
 * clears it, bbOkClick sets it before closing, and Execute reads the boxes only when it is set.
 */
#include "dialogs/RegionMove.h"

#include "platform/IntegerText.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

QFont SansSerif(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel *Caption(const QString &text, int x, int y, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(SansSerif(13));
    label->move(x, y);
    // The size follows from the text and the font, so this comes after both are set.
    label->adjustSize();
    return label;
}

QLineEdit *Box(int y, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setFont(SansSerif(13, true));
    box->setGeometry(32, y, 81, 24);
    return box;
}

} // namespace

TfmRegionMove::TfmRegionMove(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmRegionMove"));
    setWindowTitle(QStringLiteral("Move to"));
    setFont(SansSerif(11));
    setFixedSize(130, 115);

    Label1 = Caption(QStringLiteral("X"), 16, 16, this);
    Label2 = Caption(QStringLiteral("Y"), 16, 48, this);
    edX = Box(13, this);
    edY = Box(45, this);
    bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setGeometry(16, 80, 97, 25);
    // Not a default button: Enter in a box does not press it.
    bbOk->setAutoDefault(false);
    bbOk->setDefault(false);
    connect(bbOk, &QPushButton::clicked, this, &TfmRegionMove::bbOkClick);

    setTabOrder(edX, edY);
    setTabOrder(edY, bbOk);
    edX->setFocus();
}

bool TfmRegionMove::Execute(int &x, int &y)
{
    Accepted = false;
    // The fixed size from the constructor makes width and height right before the dialog is shown.
    // On a 1920 × 1080 screen at the origin it goes to (959 - 65, 539 - 57) = (894, 482).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    exec();
    if (!Accepted)
        return false;
    // X is converted first: when the Y box fails, x already has its new value.
    x = TextToInt(edX->text());
    y = TextToInt(edY->text());
    return true;
}

void TfmRegionMove::bbOkClick()
{
    Accepted = true;
    close();
}
