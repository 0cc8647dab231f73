#include "app/FolderPicker.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TFolderPicker::TFolderPicker(QWidget *owner, const QString &prompt, const QString &preselect)
    : QDialog(owner), Folders(new QFileSystemModel(this)), Tree(new QTreeView(this)),
      Buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(prompt);
    auto *label = new QLabel(prompt, this);
    label->setWordWrap(true);

    // Folders only, from the file system's root down.
    Folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    Folders->setReadOnly(true);
    Folders->setRootPath(QDir::rootPath());
    Tree->setModel(Folders);
    Tree->setHeaderHidden(true);
    for (int column = 1; column < Folders->columnCount(); ++column)
        Tree->hideColumn(column);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(Tree, 1);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Buttons->button(QDialogButtonBox::Ok)->setEnabled(!SelectedFolder().isEmpty()); });

    const QString start = QFileInfo(preselect).isDir() ? QFileInfo(preselect).absoluteFilePath() : QDir::currentPath();
    const QModelIndex startIndex = Folders->index(start);
    Tree->setCurrentIndex(startIndex);
    for (QModelIndex parent = startIndex.parent(); parent.isValid(); parent = parent.parent())
        Tree->expand(parent);
    // The folders beside the start one and beside its parents are listed later, above it or below;
    // keep it in view as they arrive.
    connect(Folders, &QFileSystemModel::directoryLoaded, this, [this, start](const QString &path) {
        if (start.startsWith(path))
            ScrollToChosen();
    });
    Tree->setFocus();
    resize(420, 480);
}

QString TFolderPicker::SelectedFolder() const
{
    const QModelIndexList selected = Tree->selectionModel()->selectedRows();
    return selected.isEmpty() ? QString() : Folders->filePath(selected.first());
}

void TFolderPicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    ScrollToChosen();
}

void TFolderPicker::ScrollToChosen()
{
    if (Tree->currentIndex().isValid())
        Tree->scrollTo(Tree->currentIndex(), QAbstractItemView::PositionAtCenter);
}
