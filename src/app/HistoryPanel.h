#pragma once

#include <QString>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

// The History panel: the steps of the open image's history, newest at the top, each with what was
// done, user@host and time; the newest step in effect is marked, the undone ones are greyed. A double
// click on a step asks for the history to be taken to it.
class THistoryPanel : public QWidget {
    Q_OBJECT

public:
    explicit THistoryPanel(QWidget *parent);

    // Lists the history of imageFolder as it is now; nothing for an empty folder (no image open).
    // While the panel is hidden the list waits until it shows.
    void ShowHistoryOf(const QString &imageFolder);
    QTreeWidget *Steps() const { return List; }
    // The step number a row stands for.
    static int StepOf(const QTreeWidgetItem &row);
    // Wide enough for a step's description beside who made it and when.
    QSize sizeHint() const override;

signals:
    // The operator double-clicked step: it is to become the newest step in effect.
    void StepChosen(int step);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Fill();

    QTreeWidget *List;
    QString Folder;
    // The history was not listed since the panel was last asked to, because it was hidden.
    bool Stale = false;
};
