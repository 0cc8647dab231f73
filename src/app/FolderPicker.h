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
    // Notes the operator's first press, key or wheel turn in the tree.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Brings the chosen folder into the middle of the tree's view.
    void ScrollToChosen();

    QFileSystemModel *Folders;
    QTreeView *Tree;
    QDialogButtonBox *Buttons;
    // The operator has scrolled or clicked in the tree: it no longer follows the start folder.
    bool OperatorActed = false;
};
