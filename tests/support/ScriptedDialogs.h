#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <functional>

// Dialog answers from a script, and a record of everything the window asked or showed.
class TScriptedDialogs : public IDialogs {
public:
    struct TShown {
        enum Kind { Confirm, Notice, Error, PickFolder, MoveTo } What;
        QString Text;       // question, notice or error text; prompt for the folder picker
        QString Preselect;  // folder picker only
        int AlreadyUp = 0;  // scripted boxes that were up when this one opened: stacked when not 0
        bool OwnerShown = false; // the owner window was visible when the box opened
        bool Destroying = false; // a question before destroying something, No its default
    };

    QQueue<bool> ConfirmAnswers;                    // an empty queue answers No
    QQueue<std::optional<QString>> FolderAnswers;   // an empty queue cancels
    // Runs while the folder picker is shown, before it answers: what changes as the operator picks.
    std::function<void()> WhilePicking;
    // Texts typed into the Move-to dialog's X and Y boxes before OK; nothing closes it. An empty queue closes it.
    QQueue<std::optional<std::pair<QString, QString>>> MoveToAnswers;
    // Runs while any box is up, before it answers, with the record of that box.
    std::function<void(const TShown &)> WhileShown;
    QList<TShown> Shown;

    bool Confirm(QWidget *owner, const QString &question) override;
    bool ConfirmDestroy(QWidget *owner, const QString &question) override;
    void Notice(QWidget *owner, const QString &text) override;
    void Error(QWidget *owner, const QString &text) override;
    std::optional<QString> PickFolder(QWidget *owner, const QString &prompt, const QString &preselect) override;
    // Reads the answer's texts as the dialog reads its boxes.
    bool MoveTo(QWidget *owner, int &x, int &y) override;

    QStringList Errors() const;
    QStringList Notices() const;

private:
    // Records the box and runs what happens while it is up.
    void Show(QWidget *owner, TShown::Kind what, const QString &text, const QString &preselect = {});

    int Up = 0;
};
