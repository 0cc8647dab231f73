#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;

// The folder picker: the prompt, a path field and below it a tree of the file system's folders, with
// New folder, OK and Cancel. The tree opens at the preselected folder when it exists, else at the
// working directory, with that folder chosen. The path field follows the folder chosen in the tree; a
// path typed or pasted into it (folder names complete) chooses that folder in the tree, and Return
// there picks it. The field has the keyboard focus when the picker opens, its text selected.
class TFolderPicker : public QDialog {
    Q_OBJECT

public:
    TFolderPicker(QWidget *owner, const QString &prompt, const QString &preselect);

    // The folder chosen in the tree; empty when none is.
    QString SelectedFolder() const;
    QLineEdit *Path() const { return PathField; }

protected:
    void showEvent(QShowEvent *event) override;
    // Notes the operator's first press, key or wheel turn in the tree.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Brings the chosen folder into the middle of the tree's view.
    void ScrollToChosen();
    // Chooses the folder the path field names in the tree; false when it names none.
    bool ChooseTypedFolder();
    // Asks for a name and makes that folder inside the chosen one, then chooses it.
    void MakeNewFolder();

    QFileSystemModel *Folders;
    QTreeView *Tree;
    QDialogButtonBox *Buttons;
    QLineEdit *PathField;
    QPushButton *NewFolder;
    // The path field is being set from the tree: it does not choose in turn.
    bool Following = false;
    // The operator has scrolled or clicked in the tree: it no longer follows the start folder.
    bool OperatorActed = false;
};
