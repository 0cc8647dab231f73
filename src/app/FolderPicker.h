#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QTreeView;

// The folder picker: the prompt above a tree of the file system's folders, with OK and Cancel. The
// tree opens at the preselected folder when it exists, else at the working directory, with that
// folder chosen.
class TFolderPicker : public QDialog {
    Q_OBJECT

public:
    TFolderPicker(QWidget *owner, const QString &prompt, const QString &preselect);

    // The folder chosen in the tree; empty when none is.
    QString SelectedFolder() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Brings the chosen folder into the middle of the tree's view.
    void ScrollToChosen();

    QFileSystemModel *Folders;
    QTreeView *Tree;
    QDialogButtonBox *Buttons;
};
