#include "app/FolderPicker.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace {

bool IsReturn(const QKeyEvent &key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

} // namespace

TFolderPicker::TFolderPicker(QWidget *owner, const QString &prompt, const QString &preselect, const QList<TPickerPlace> &places)
    : QDialog(owner), Folders(new QFileSystemModel(this)), Tree(new QTreeView(this)),
      Buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      PathField(new QLineEdit(this)), Completions(new QFileSystemModel(this)), NewFolder(Buttons->addButton(QStringLiteral("New folder"), QDialogButtonBox::ActionRole)),
      PlaceList(new QListWidget(this))
{
    setWindowTitle(prompt);
    auto *label = new QLabel(prompt, this);
    label->setWordWrap(true);

    // Folders only, from the file system's root down.
    Folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Writable only for New folder; the tree itself renames nothing.
    Folders->setReadOnly(false);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Folders->setRootPath(QDir::rootPath());
    Tree->setModel(Folders);
    Tree->setHeaderHidden(true);
    for (int column = 1; column < Folders->columnCount(); ++column)
        Tree->hideColumn(column);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(PathField);
    auto *browsing = new QHBoxLayout;
    browsing->addWidget(PlaceList);
    browsing->addWidget(Tree, 1);
    layout->addLayout(browsing, 1);
    layout->addWidget(Buttons);
    for (const TPickerPlace &place : places) {
        auto *item = new QListWidgetItem(place.Name, PlaceList);
        item->setData(Qt::UserRole, place.Folder);
        item->setToolTip(QDir::toNativeSeparators(place.Folder));
    }
    PlaceList->setFixedWidth(130);
    PlaceList->setVisible(!places.isEmpty());
    connect(PlaceList, &QListWidget::itemClicked, this, [this](const QListWidgetItem *item) {
        PathField->setText(QDir::toNativeSeparators(item->data(Qt::UserRole).toString()));
        ChooseTypedFolder();
    });
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QString selected = SelectedFolder();
        Buttons->button(QDialogButtonBox::Ok)->setEnabled(!selected.isEmpty());
        // The tree announces the chosen folder again when its model lists and sorts the folders around
        // it, at any time later: that leaves the field as the operator typed on meanwhile.
        if (selected == Chosen)
            return;
        Chosen = selected;
        // A folder chosen from the field leaves the field as the operator typed it.
        if (!Following)
            PathField->setText(QDir::toNativeSeparators(selected));
    });
    connect(NewFolder, &QPushButton::clicked, this, &TFolderPicker::MakeNewFolder);

    // Folder names complete from a model of their own, so completing lists nothing into the tree.
    Completions->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    Completions->setRootPath(QDir::rootPath());
    auto *completer = new QCompleter(Completions, this);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    PathField->setCompleter(completer);
    // Return in the open list completes the name, as the file dialogs do; the field then picks it on
    // the next Return. Ahead of the completer's own handling, which would let the field pick the
    // half-typed path.
    completer->popup()->installEventFilter(this);
    // Before the completer looks at the new text.
    connect(PathField, &QLineEdit::textEdited, this, [this] {
        LetCompletionsReachTypedFolder();
        ChooseTypedFolder();
    });
    // A name chosen from the list (the field already shows it) chooses that folder in the tree too.
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, [this] { ChooseTypedFolder(); });
    connect(PathField, &QLineEdit::returnPressed, this, [this] {
        if (ChooseTypedFolder())
            accept();
    });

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
    PathField->setText(QDir::toNativeSeparators(start));
    PathField->selectAll();
    PathField->setFocus();
    // Return in the path field is the field's own; it picks the typed folder, not the tree's.
    Buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    resize(places.isEmpty() ? 420 : 560, 480);
}

QString TFolderPicker::SelectedFolder() const
{
    // The path comes with forward slashes, as the model gives it; only text shown to the operator
    // is converted to native separators.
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
    if (watched == PathField->completer()->popup()) {
        if (event->type() == QEvent::KeyPress && IsReturn(static_cast<const QKeyEvent &>(*event)))
            return CompleteFromList();
        return QDialog::eventFilter(watched, event);
    }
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

QString TFolderPicker::TypedPath() const
{
    const QString typed = QDir::fromNativeSeparators(PathField->text().trimmed());
    return typed.startsWith(QLatin1String("~/")) ? QDir::home().filePath(typed.mid(2)) : typed;
}

void TFolderPicker::LetCompletionsReachTypedFolder()
{
    const QString typed = TypedPath();
    if (!typed.isEmpty())
        Completions->index(QFileInfo(typed).absolutePath());
}

bool TFolderPicker::ChooseTypedFolder()
{
    const QString typed = TypedPath();
    const QFileInfo folder(typed);
    if (typed.isEmpty() || !folder.isDir())
        return false;
    const QModelIndex index = Folders->index(folder.absoluteFilePath());
    if (!index.isValid())
        return false;
    const QScopedValueRollback following(Following, true);
    Tree->setCurrentIndex(index);
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        Tree->expand(parent);
    Tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    OperatorActed = true;
    return true;
}

bool TFolderPicker::CompleteFromList()
{
    QCompleter *completer = PathField->completer();
    // The name highlighted in the list, else the first one.
    const QModelIndex highlighted = completer->popup()->currentIndex();
    const QModelIndex row = highlighted.isValid() ? highlighted : completer->completionModel()->index(0, 0);
    if (!row.isValid())
        return false;
    const auto *rows = static_cast<const QAbstractProxyModel *>(completer->completionModel());
    const QString completed = completer->pathFromIndex(rows->mapToSource(row));
    // What the operator typed, not the highlighted name the field may show meanwhile.
    if (QDir::cleanPath(QDir::fromNativeSeparators(completer->completionPrefix().trimmed())) == QDir::cleanPath(completed))
        return false;
    completer->popup()->hide();
    PathField->setText(QDir::toNativeSeparators(completed));
    ChooseTypedFolder();
    return true;
}

void TFolderPicker::MakeNewFolder()
{
    const QModelIndex parent = Tree->currentIndex();
    if (!parent.isValid())
        return;
    // Cancelling gives an empty string, so it ends in the same way as a blank name.
    const QString name = QInputDialog::getText(this, QStringLiteral("New folder"), QStringLiteral("Name of the new folder"));
    if (name.trimmed().isEmpty())
        return;
    // The model creates the folder on disk and returns an invalid index when that fails, in which
    // case the current choice stays.
    const QModelIndex made = Folders->mkdir(parent, name.trimmed());
    if (!made.isValid()) {
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("could not make the folder %1 in %2")
                                  .arg(name.trimmed(), QDir::toNativeSeparators(Folders->filePath(parent))));
        return;
    }
    Tree->expand(parent);
    // Following is false here, so the selection handler also writes the new folder's path into the
    // field.
    Tree->setCurrentIndex(made);
    OperatorActed = true;
}
