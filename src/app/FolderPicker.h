#pragma once

#include "app/PickerPlaces.h"

#include <QDialog>
#include <QList>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeView;

// The folder picker: the prompt, a path field and below it a tree of the file system's folders, with
// New folder, OK and Cancel. The tree opens at the preselected folder when it exists, else at the
// working directory, with that folder chosen. The path field follows the folder chosen in the tree; a
// path typed or pasted into it (folder names complete) chooses that folder in the tree, and Return
// there picks it; Return in the list of completions completes a name not yet whole instead, and a
// name chosen there is chosen in the tree. The field has the keyboard focus when the picker opens, its text
// selected. Left of the tree, a list of places: a click on one chooses its folder, as typing its path does.
class TFolderPicker : public QDialog {
    Q_OBJECT

public:
    TFolderPicker(QWidget *owner, const QString &prompt, const QString &preselect, const QList<TPickerPlace> &places = {});

    // The folder chosen in the tree; empty when none is.
    QString SelectedFolder() const;
    QLineEdit *Path() const { return PathField; }
    QListWidget *Places() const { return PlaceList; }

protected:
    void showEvent(QShowEvent *event) override;
    // Notes the operator's first press, key or wheel turn in the tree.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Brings the chosen folder into the middle of the tree's view.
    void ScrollToChosen();
    // The path the field names, a leading "~/" standing for the home folder.
    QString TypedPath() const;
    // The completer lists the names in a folder only once its model holds every folder above it, and
    // the model reads a folder's names only when asked, on a thread of its own: a path typed or pasted
    // faster than that would never complete. The folders along the typed path go into the model at once.
    void LetCompletionsReachTypedFolder();
    // Chooses the folder the path field names in the tree; false when it names none.
    bool ChooseTypedFolder();
    // Return in the completion list: the field takes the name highlighted there (else the first one)
    // and the tree chooses that folder. False when the operator typed that folder's whole name: the
    // Return then picks it.
    bool CompleteFromList();
    // Asks for a name and makes that folder inside the chosen one, then chooses it.
    void MakeNewFolder();

    QFileSystemModel *Folders;
    QTreeView *Tree;
    QDialogButtonBox *Buttons;
    QLineEdit *PathField;
    // The folders the path field's names complete from.
    QFileSystemModel *Completions;
    QPushButton *NewFolder;
    QListWidget *PlaceList;
    // The path field is being set from the tree: it does not choose in turn.
    bool Following = false;
    // The folder chosen in the tree as the path field last followed it, or chose it.
    QString Chosen;
    // The operator has scrolled or clicked in the tree: it no longer follows the start folder.
    bool OperatorActed = false;
};
