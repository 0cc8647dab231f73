/*
 * Lists the steps of one image folder's history in a tree widget, newest first, and announces a
 * double-clicked step through StepChosen without replaying anything itself. A request to show a
 * folder is remembered; a visible panel reads the history at once, a hidden one marks itself stale
 * and reads it in its next show event. Each step's row carries its number as item data, which
 * links the click back to the step.
 */
#include "app/HistoryPanel.h"

#include "change/ImageHistory.h"
#include "platform/MorveltError.h"

#include <QDateTime>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum TColumn { MarkColumn, DescriptionColumn, UserColumn, TimeColumn };
constexpr int StepRole = Qt::UserRole;

// Interrupted takes precedence: a step with both flags set reads only as interrupted.
QString DescriptionOf(const ImageHistory::TStep &step)
{
    return step.Description + (step.Interrupted ? QStringLiteral(" (interrupted)")
                               : step.Failed    ? QStringLiteral(" (failed part-way)")
                                                : QString());
}

} // namespace

THistoryPanel::THistoryPanel(QWidget *parent) : QWidget(parent), List(new QTreeWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(List);
    List->setColumnCount(4);
    List->setHeaderLabels({QString(), QStringLiteral("Step"), QStringLiteral("By"), QStringLiteral("Time")});
    List->setRootIsDecorated(false);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->header()->setSectionResizeMode(MarkColumn, QHeaderView::ResizeToContents);
    List->header()->setSectionResizeMode(DescriptionColumn, QHeaderView::Stretch);
    // Otherwise the Time column would also stretch, taking spare width meant for the description.
    List->header()->setStretchLastSection(false);
    List->setFocusPolicy(Qt::ClickFocus);
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row) {
        if (row && StepOf(*row) > 0)
            emit StepChosen(StepOf(*row));
    });
}

QSize THistoryPanel::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * 60, QWidget::sizeHint().height()};
}

int THistoryPanel::StepOf(const QTreeWidgetItem &row)
{
    // A row without a stored number yields 0, which the double-click handler ignores.
    return row.data(MarkColumn, StepRole).toInt();
}

void THistoryPanel::ShowHistoryOf(const QString &imageFolder)
{
    // An empty folder returns early only when nothing is listed; after an image closes, the call
    // goes on so that Fill clears its rows. The same folder given again is read anew, since its
    // history may have grown.
    if (imageFolder.isEmpty() && Folder.isEmpty() && List->topLevelItemCount() == 0)
        return;
    Folder = imageFolder;
    Stale = !isVisible();
    if (!Stale)
        Fill();
}

void THistoryPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (Stale) {
        Stale = false;
        Fill();
    }
}

void THistoryPanel::Fill()
{
    List->clear();
    if (Folder.isEmpty())
        return;
    try {
        // Step numbers are compared with this one: with steps 1 to 5 and 3 applied, 5 and 4 are
        // greyed, 3 is marked and bold, 2 and 1 stay plain. With 0 applied, all five are greyed.
        const int applied = ImageHistory::ReadHead(Folder).Applied;
        const std::vector<int> numbers = ImageHistory::StepNumbers(Folder);
        const QColor undone = palette().color(QPalette::Disabled, QPalette::Text);
        for (auto at = numbers.rbegin(); at != numbers.rend(); ++at) {
            const ImageHistory::TStep step = ImageHistory::ReadStep(Folder, *at, false);
            // The time to the minute; the tooltip has it whole.
            const QDateTime made = QDateTime::fromString(step.Time, Qt::ISODate);
            // A time that does not parse as an ISO date is shown as it was stored.
            auto *row = new QTreeWidgetItem(List, {*at == applied ? QStringLiteral("▶") : QString(), DescriptionOf(step), step.User,
                                                   made.isValid() ? made.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : step.Time});
            row->setToolTip(TimeColumn, step.Time);
            row->setData(MarkColumn, StepRole, step.Number);
            row->setToolTip(DescriptionColumn, QStringLiteral("Step %1: %2 segments, %3 bytes kept")
                                                   .arg(step.Number)
                                                   .arg(step.Segments)
                                                   .arg(step.Bytes));
            if (*at == applied) {
                QFont bold = row->font(DescriptionColumn);
                bold.setBold(true);
                for (int column = 0; column < List->columnCount(); ++column)
                    row->setFont(column, bold);
            } else if (*at > applied) {
                for (int column = 0; column < List->columnCount(); ++column)
                    row->setForeground(column, undone);
            }
        }
    } catch (const TMorveltError &error) {
        // A damaged history is listed as what is wrong with it; Undo and Redo say the same.
        auto *row = new QTreeWidgetItem(List, {QString(), error.message()});
        // Without the selectable flag the message cannot be picked like a step. Rows added before
        // the error stay above it.
        row->setFlags(Qt::ItemIsEnabled);
    }
    // Widths are fitted here because they depend on the rows just added; the first two columns
    // resize themselves.
    for (int column = UserColumn; column <= TimeColumn; ++column)
        List->resizeColumnToContents(column);
}
