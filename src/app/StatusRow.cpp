/*
 * Lays out a row of labels by hand, without a Qt layout. Fit shares out the current width from the
 * labels' size hints, and runs at each resize and whenever a caller has changed a text or hidden a
 * field.
 */
#include "app/StatusRow.h"

#include <QLabel>

#include <algorithm>

namespace {

// Around the row, and between two fields.
constexpr int Margin = 2;
constexpr int Spacing = 2;

} // namespace

TStatusRow::TStatusRow(QWidget *parent) : QWidget(parent) {}

QLabel *TStatusRow::AddField()
{
    auto *label = new QLabel(this);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(4, 0, 4, 0);
    Fields.append(label);
    updateGeometry();
    return label;
}

void TStatusRow::Fit()
{
    QList<QLabel *> shown;
    // isHidden() is true only for a field hidden itself, so the row can be laid out before its
    // window shows.
    for (QLabel *field : std::as_const(Fields))
        if (!field->isHidden())
            shown.append(field);
    if (shown.isEmpty())
        return;
    const QRect area = rect().marginsRemoved(QMargins(Margin, Margin, Margin, Margin));
    const int available = std::max(0, area.width());
    QList<int> widths{std::min(shown.front()->sizeHint().width(), available)};
    int room = available - widths.front();
    for (const QLabel *field : shown.mid(1)) {
        // With 200 available and hints of 50, 80 and 100, room starts at 150: the second field
        // gets 80, leaving 68, and the third is cut to 66.
        const int given = std::clamp(room - Spacing, 0, field->sizeHint().width());
        widths.append(given);
        room -= given > 0 ? given + Spacing : 0;
    }
    widths.front() += room;
    int x = area.left();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        shown[i]->setGeometry(x, area.top(), widths[i], area.height());
        if (widths[i] > 0)
            x += widths[i] + Spacing;
    }
}

QSize TStatusRow::sizeHint() const
{
    // Starts one Spacing short because the loop adds one per field, though gaps lie only between
    // them. Hidden fields count too, so hiding one leaves the height unchanged.
    int width = 2 * Margin - Spacing, height = 0;
    for (const QLabel *field : Fields) {
        width += field->sizeHint().width() + Spacing;
        height = std::max(height, field->sizeHint().height());
    }
    return {width, height + 2 * Margin};
}

QSize TStatusRow::minimumSizeHint() const
{
    // Cut rather than widen the window.
    return {0, sizeHint().height()};
}

void TStatusRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Fit();
}
