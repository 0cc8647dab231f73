// The keyboard: one table of keys and the commands they run, shown in the buttons' hints, and the
// view's own keys (level, zoom, pan, Fit).

#include "app/MainWindow.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>

#include <array>

namespace {

// One constant table drives the keyboard: a row ties a key combination to a member function and,
// where there is one, to the button whose hint names the key. A press arrives through
// keyPressEvent, or through eventFilter while one of the two sliders has the focus; both hand it
// to KeyCommand, which normalises the key and runs the first matching row under Guarded. WithKeys
// and KeyOf read the same table for their texts, so changing a row changes the key and those texts
// together. BuildKeys reads the button and slider pointers, so these controls must exist before it
// runs.
struct TKeyCommand {
    QKeyCombination Key;
    void (TfmMorvelt::*Run)();
    // The button whose hint names the key; none for the view's keys.
    QPushButton *TfmMorvelt::*Button;
};

// Every key of the window. A key that a focused slider takes (the arrows) moves that slider instead.
const std::array KeyCommands{
    TKeyCommand{Qt::CTRL | Qt::Key_O, &TfmMorvelt::bbOpenImageClick, &TfmMorvelt::bbOpenImage},
    TKeyCommand{Qt::CTRL | Qt::SHIFT | Qt::Key_O, &TfmMorvelt::OpenFirstRecentImage, nullptr},
    TKeyCommand{Qt::CTRL | Qt::Key_W, &TfmMorvelt::CloseImageClick, nullptr},
    TKeyCommand{Qt::CTRL | Qt::Key_Q, &TfmMorvelt::Quit, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_F1), &TfmMorvelt::ShowKeys, nullptr},
    TKeyCommand{Qt::CTRL | Qt::Key_A, &TfmMorvelt::bbSelectAllClick, &TfmMorvelt::bbSelectAll},
    TKeyCommand{QKeyCombination(Qt::Key_Escape), &TfmMorvelt::bbClearAllClick, &TfmMorvelt::bbClearAll},
    TKeyCommand{QKeyCombination(Qt::Key_Delete), &TfmMorvelt::bbEmptySelectedSegmentsClick, &TfmMorvelt::bbEmptySelectedSegments},
    TKeyCommand{Qt::CTRL | Qt::Key_S, &TfmMorvelt::bbSaveSelectedSegmentsClick, &TfmMorvelt::bbSaveSelectedSegments},
    TKeyCommand{Qt::CTRL | Qt::Key_E, &TfmMorvelt::btnEditSelectedSegmentsClick, &TfmMorvelt::btnEditSelectedSegments},
    TKeyCommand{Qt::CTRL | Qt::Key_R, &TfmMorvelt::bbRegenerateUpLevelsForSelectedSegmentsClick,
                &TfmMorvelt::bbRegenerateUpLevelsForSelectedSegments},
    TKeyCommand{QKeyCombination(Qt::Key_Home), &TfmMorvelt::bbFitClick, &TfmMorvelt::bbFit},
    TKeyCommand{Qt::CTRL | Qt::Key_M, &TfmMorvelt::ToggleOverview, nullptr},
    TKeyCommand{Qt::CTRL | Qt::Key_Z, &TfmMorvelt::bbUndoClick, &TfmMorvelt::bbUndo},
    TKeyCommand{Qt::CTRL | Qt::SHIFT | Qt::Key_Z, &TfmMorvelt::bbRedoClick, &TfmMorvelt::bbRedo},
    TKeyCommand{Qt::CTRL | Qt::Key_Y, &TfmMorvelt::bbRedoClick, &TfmMorvelt::bbRedo},
    TKeyCommand{QKeyCombination(Qt::Key_PageUp), &TfmMorvelt::PreviousLevel, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_PageDown), &TfmMorvelt::NextLevel, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Plus), &TfmMorvelt::ZoomIn, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Equal), &TfmMorvelt::ZoomIn, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Minus), &TfmMorvelt::ZoomOut, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Left), &TfmMorvelt::PanLeft, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Right), &TfmMorvelt::PanRight, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Up), &TfmMorvelt::PanUp, nullptr},
    TKeyCommand{QKeyCombination(Qt::Key_Down), &TfmMorvelt::PanDown, nullptr},
};

// The key as the table names it: the keypad's keys are the main keys, and "+" counts with or without
// the Shift that some layouts need for it.
QKeyCombination TableKey(const QKeyEvent &event)
{
    Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const auto key = Qt::Key(event.key());
    // Rows match on exact modifiers, so Shift is dropped for "+" alone: Shift and "+" finds the
    // plain Key_Plus row, while Shift+Home stays shifted and finds none.
    if (key == Qt::Key_Plus)
        modifiers &= ~Qt::ShiftModifier;
    return QKeyCombination(modifiers, key);
}

bool IsArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

// Collects the keys of all rows that point at this button, in table order; bbRedo has two, so its
// hint ends with both, separated by a comma.
QString TfmMorvelt::WithKeys(const QString &hint, const QPushButton *button) const
{
    QStringList keys;
    for (const TKeyCommand &command : KeyCommands)
        if (command.Button && this->*command.Button == button)
            keys.append(QKeySequence(command.Key).toString(QKeySequence::NativeText));
    // Both texts go into one arg call, so a "%1" or "%2" inside a step's description stays as it
    // is.
    return keys.isEmpty() ? hint : QStringLiteral("%1 (%2)").arg(hint, keys.join(QStringLiteral(", ")));
}

void TfmMorvelt::BuildKeys()
{
    // The current tooltip is the input here, so a second pass over a button with two rows, such as
    // bbRedo, would append its keys twice.
    QList<QPushButton *> named;
    for (const TKeyCommand &command : KeyCommands) {
        QPushButton *button = command.Button ? this->*command.Button : nullptr;
        if (button && !named.contains(button)) {
            button->setToolTip(WithKeys(button->toolTip(), button));
            named.append(button);
        }
    }
    // These two hints are fixed text: they must be edited by hand when the table's level or zoom
    // keys change.
    tbLevels->setToolTip(QStringLiteral("The level shown (Page Up, Page Down)"));
    tbScale->setToolTip(QStringLiteral("Zoom (+, −; Home fits the level)"));
    // The sliders keep their arrows; the window's other keys pass through them.
    for (QWidget *slider : {static_cast<QWidget *>(tbLevels), static_cast<QWidget *>(tbScale)}) {
        slider->setFocusPolicy(Qt::StrongFocus);
        slider->installEventFilter(this);
    }
}

// Gives only the first row's key, so bbRedoClick yields the Ctrl+Shift+Z row and not Ctrl+Y; a
// handler without a row gives an empty string.
QString TfmMorvelt::KeyOf(void (TfmMorvelt::*handler)())
{
    for (const TKeyCommand &command : KeyCommands)
        if (command.Run == handler)
            return QKeySequence(command.Key).toString(QKeySequence::NativeText);
    return {};
}

// True means a row matched, even if its command then found nothing to do, as PreviousLevel does
// without an image.
bool TfmMorvelt::KeyCommand(const QKeyEvent &event)
{
    const QKeyCombination key = TableKey(event);
    for (const TKeyCommand &command : KeyCommands)
        if (command.Key == key) {
            Guarded([this, &command] { (this->*command.Run)(); });
            return true;
        }
    return false;
}

void TfmMorvelt::keyPressEvent(QKeyEvent *event)
{
    if (!KeyCommand(*event))
        QMainWindow::keyPressEvent(event);
}

bool TfmMorvelt::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == tbLevels || watched == tbScale)) {
        const auto &key = static_cast<const QKeyEvent &>(*event);
        // The arrow test has to come first, because KeyCommand runs the command at once and would
        // pan the view. Returning true keeps the slider from also acting on keys such as Page Up.
        if (!IsArrow(key.key()) && KeyCommand(key))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmMorvelt::PreviousLevel()
{
    // The slider is moved instead of CurLevel; its valueChanged signal leads to tbLevelsChange.
    if (Image)
        tbLevels->SetPosition(tbLevels->Position() - 1);
}

void TfmMorvelt::NextLevel()
{
    if (Image)
        tbLevels->SetPosition(tbLevels->Position() + 1);
}

void TfmMorvelt::ZoomIn()
{
    // The zoom is given the centre of the paint area as its point; dividing by 2.0 keeps the half
    // pixel of an odd size, so 701 gives 350.5.
    ZoomByNotches(1, QPointF(PaintBox->width() / 2.0, PaintBox->height() / 2.0));
}

void TfmMorvelt::ZoomOut()
{
    ZoomByNotches(-1, QPointF(PaintBox->width() / 2.0, PaintBox->height() / 2.0));
}

// The arrows move the view by a quarter of the paint area.
void TfmMorvelt::PanLeft() { PanBy(-0.25, 0); }
void TfmMorvelt::PanRight() { PanBy(0.25, 0); }
void TfmMorvelt::PanUp() { PanBy(0, -0.25); }
void TfmMorvelt::PanDown() { PanBy(0, 0.25); }

// Takes fractions of the paint area, positive to the right and down: 0.25 of an 800 pixel width
// adds 200 to OffsetX. The offsets are not limited here.
void TfmMorvelt::PanBy(double widths, double heights)
{
    if (!CurLevel)
        return;
    OffsetX += PaintBox->width() * widths;
    OffsetY += PaintBox->height() * heights;
    RepaintNow();
}
