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
    };

    QQueue<bool> ConfirmAnswers;                    // an empty queue answers No
    QQueue<std::optional<QString>> FolderAnswers;   // an empty queue cancels
    // Runs while the folder picker is shown, before it answers: what changes as the operator picks.
    std::function<void()> WhilePicking;
    // Texts typed into the Move-to dialog's X and Y boxes before OK; nothing closes it. An empty queue closes it.
    QQueue<std::optional<std::pair<QString, QString>>> MoveToAnswers;
    QList<TShown> Shown;

    bool Confirm(QWidget *owner, const QString &question) override;
    void Notice(QWidget *owner, const QString &text) override;
    void Error(QWidget *owner, const QString &text) override;
    std::optional<QString> PickFolder(QWidget *owner, const QString &prompt, const QString &preselect) override;
    // Reads the answer's texts as the dialog reads its boxes.
    bool MoveTo(QWidget *owner, int &x, int &y) override;

    QStringList Errors() const;
    QStringList Notices() const;
};
