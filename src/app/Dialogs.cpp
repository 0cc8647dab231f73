#include "app/Dialogs.h"

#include "dialogs/RegionMove.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

QString ErrorBoxText(const QString &message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

bool TQtDialogs::Confirm(QWidget *owner, const QString &question)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, question, QMessageBox::Yes | QMessageBox::No, owner);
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
    const QString start = QFileInfo(preselect).isDir()
                              ? preselect
                              : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString folder = QFileDialog::getExistingDirectory(owner, prompt, start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(folder);
}

bool TQtDialogs::MoveTo(QWidget *, int &x, int &y)
{
    // A fresh dialog without owner each time, so its boxes start empty.
    TfmRegionMove dialog;
    return dialog.Execute(x, y);
}
