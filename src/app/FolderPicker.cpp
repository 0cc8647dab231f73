#include "app/FolderPicker.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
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
    // The folders beside the start one and beside its parents are listed and sorted after the dialog
    // opens, above it or below; until the operator touches the tree, the start folder stays in view.
    const auto follow = [this] {
        if (!OperatorActed)
            QTimer::singleShot(0, this, &TFolderPicker::ScrollToChosen);
    };
    connect(Folders, &QAbstractItemModel::rowsInserted, this, follow);
    connect(Folders, &QAbstractItemModel::layoutChanged, this, follow);
    connect(Tree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { OperatorActed = true; });
    for (QWidget *widget : {static_cast<QWidget *>(Tree), Tree->viewport()})
        widget->installEventFilter(this);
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
    // Once the tree has its size and has laid out its rows.
    QTimer::singleShot(0, this, &TFolderPicker::ScrollToChosen);
}

bool TFolderPicker::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        OperatorActed = true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TFolderPicker::ScrollToChosen()
{
    if (Tree->currentIndex().isValid())
        Tree->scrollTo(Tree->currentIndex(), QAbstractItemView::PositionAtCenter);
}
