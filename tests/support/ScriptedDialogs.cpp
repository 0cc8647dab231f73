/*
 * Stands in for the real dialogs: each request is recorded, the test's callbacks run as if the box
 * were on screen, and then an answer is taken from a queue. Because the queue is read only after
 * the callbacks, they can still add answers, and a box opened inside a callback takes its answer
 * before the outer one.
 */
#include "ScriptedDialogs.h"

#include "platform/IntegerText.h"

#include <QScopeGuard>
#include <QWidget>

void TScriptedDialogs::Show(QWidget *owner, TShown::Kind what, const QString &text, const QString &preselect)
{
    // Up is stored before it is raised: a first box records 0, a notice opened from its callback
    // records 1.
    Shown.append({what, text, preselect, Up, owner && owner->isVisible()});
    // A copy, because a callback that opens another box appends to Shown and could invalidate a
    // reference.
    const TShown shown = Shown.last();
    ++Up;
    // Lowers the count even when a callback throws.
    const auto closed = qScopeGuard([this] { --Up; });
    if (what == TShown::PickFolder && WhilePicking)
        WhilePicking();
    // Runs for nested boxes too, so a callback that opens a box must stop itself from doing so
    // without end.
    if (WhileShown)
        WhileShown(shown);
}

bool TScriptedDialogs::Confirm(QWidget *owner, const QString &question)
{
    Show(owner, TShown::Confirm, question);
    return !ConfirmAnswers.isEmpty() && ConfirmAnswers.dequeue();
}

bool TScriptedDialogs::ConfirmDestroy(QWidget *owner, const QString &question)
{
    const bool answer = Confirm(owner, question);
    Shown.last().Destroying = true;
    return answer;
}

void TScriptedDialogs::Notice(QWidget *owner, const QString &text)
{
    Show(owner, TShown::Notice, text);
}

void TScriptedDialogs::Error(QWidget *owner, const QString &text)
{
    Show(owner, TShown::Error, text);
}

std::optional<QString> TScriptedDialogs::PickFolder(QWidget *owner, const QString &prompt, const QString &preselect)
{
    Show(owner, TShown::PickFolder, prompt, preselect);
    // A queued nullopt cancels just as an empty queue does.
    return FolderAnswers.isEmpty() ? std::nullopt : FolderAnswers.dequeue();
}

bool TScriptedDialogs::MoveTo(QWidget *owner, int &x, int &y)
{
    Show(owner, TShown::MoveTo, QStringLiteral("Move to"));
    const std::optional<std::pair<QString, QString>> texts = MoveToAnswers.isEmpty() ? std::nullopt : MoveToAnswers.dequeue();
    // On cancel x and y keep the caller's values.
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
