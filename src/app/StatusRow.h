#pragma once

#include <QList>
#include <QWidget>

class QLabel;

// The status bar's row of sunken fields, one line high. The first field (the message) gets the room its
// text needs first; the fields after it share what is left from the left, each cut where the room runs
// out (a field without room gets none), and the message takes what they leave over. No text widens the
// window.
class TStatusRow : public QWidget {
public:
    explicit TStatusRow(QWidget *parent);

    // Adds a field at the right end; the first one added is the message.
    QLabel *AddField();
    // Lays the fields out anew; called after a text changed and at every resize.
    void Fit();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QLabel *> Fields;
};
