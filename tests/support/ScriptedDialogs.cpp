#include "ScriptedDialogs.h"

#include "platform/IntegerText.h"

bool TScriptedDialogs::Confirm(QWidget *, const QString &question)
{
    Shown.append({TShown::Confirm, question, {}});
    return !ConfirmAnswers.isEmpty() && ConfirmAnswers.dequeue();
}

void TScriptedDialogs::Notice(QWidget *, const QString &text)
{
    Shown.append({TShown::Notice, text, {}});
}

void TScriptedDialogs::Error(QWidget *, const QString &text)
{
    Shown.append({TShown::Error, text, {}});
}

std::optional<QString> TScriptedDialogs::PickFolder(QWidget *, const QString &prompt, const QString &preselect)
{
    Shown.append({TShown::PickFolder, prompt, preselect});
    if (WhilePicking)
        WhilePicking();
    return FolderAnswers.isEmpty() ? std::nullopt : FolderAnswers.dequeue();
}

bool TScriptedDialogs::MoveTo(QWidget *, int &x, int &y)
{
    Shown.append({TShown::MoveTo, QStringLiteral("Move to"), {}});
    const std::optional<std::pair<QString, QString>> texts = MoveToAnswers.isEmpty() ? std::nullopt : MoveToAnswers.dequeue();
    if (!texts)
        return false;
    x = TextToInt(texts->first);
    y = TextToInt(texts->second);
    return true;
}

QStringList TScriptedDialogs::Errors() const
{
    QStringList errors;
    for (const TShown &shown : Shown)
        if (shown.What == TShown::Error)
            errors.append(shown.Text);
    return errors;
}

QStringList TScriptedDialogs::Notices() const
{
    QStringList notices;
    for (const TShown &shown : Shown)
        if (shown.What == TShown::Notice)
            notices.append(shown.Text);
    return notices;
}
