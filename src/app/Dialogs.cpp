/*
 * Asks the operator questions and shows messages through modal Qt boxes and the editor's own
 * dialogs. Dialog objects are local to the call that shows them, and the operator's answer goes
 * back as the return value or through x and y. Error shows its text as given, so the full stop
 * comes only from a separate call to ErrorBoxText.
 */
#include "app/Dialogs.h"

#include "app/FolderPicker.h"
#include "app/MainWindow.h"
#include "app/PickerPlaces.h"
#include "dialogs/RegionMove.h"

#include <QDir>
#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    // The empty test must come first, as back() needs a character. The comparison is by character
    // code: "Stop!" stays as it is, while "Why?" becomes "Why?.".
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

bool TQtDialogs::Confirm(QWidget *owner, const QString &question)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, question, QMessageBox::Yes | QMessageBox::No, owner);
    return box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::ConfirmDestroy(QWidget *owner, const QString &question)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, question, QMessageBox::Yes | QMessageBox::No, owner);
    // Enter pressed at once then answers No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TQtDialogs::Notice(QWidget *owner, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, text, QMessageBox::Ok, owner);
    box.exec();
}

void TQtDialogs::Error(QWidget *owner, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, text, QMessageBox::Ok, owner);
    box.exec();
}

std::optional<QString> TQtDialogs::PickFolder(QWidget *owner, const QString &prompt, const QString &preselect)
{
    // The places name the folder of the image open in the editor's window the picker is for.
    const auto *window = owner ? qobject_cast<const TfmMorvelt *>(owner->window()) : nullptr;
    // Without an open image the places get an empty folder name.
    TFolderPicker picker(owner, prompt, preselect, PickerPlaces(window && window->Image ? window->Image->Folder : QString()));
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return QDir::cleanPath(picker.SelectedFolder());
}

bool TQtDialogs::MoveTo(QWidget *, int &x, int &y)
{
    // A fresh dialog without owner each time, so its boxes start empty.
    TfmRegionMove dialog;
    return dialog.Execute(x, y);
}
