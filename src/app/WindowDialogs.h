#pragma once

#include "app/Dialogs.h"
#include "pyramid/OperationProgress.h"

#include <QScopeGuard>

#include <functional>

#include <memory>
#include <utility>

class QObject;

// The dialogs as the main window opens them. Every box goes through here: before it opens, the window
// ends the pointer gesture (the release would go to the box, not to the paint area); after the last
// open box has closed, the window catches up on what waited for it.
class TWindowDialogs : public IDialogs {
public:
    // opening ends the window's pointer gesture; allClosed lets the window catch up, from its own event
    // loop (context) when a progress display was the last box.
    TWindowDialogs(IDialogs &boxes, QObject &context, std::function<void()> opening, std::function<void()> allClosed)
        : Boxes(boxes), Context(context), OnOpening(std::move(opening)), OnAllClosed(std::move(allClosed))
    {
    }

    bool Confirm(QWidget *owner, const QString &question) override
    {
        return Open(&IDialogs::Confirm, owner, question);
    }
    bool ConfirmDestroy(QWidget *owner, const QString &question) override
    {
        return Open(&IDialogs::ConfirmDestroy, owner, question);
    }
    void Notice(QWidget *owner, const QString &text) override { Open(&IDialogs::Notice, owner, text); }
    void Error(QWidget *owner, const QString &text) override { Open(&IDialogs::Error, owner, text); }
    std::optional<QString> PickFolder(QWidget *owner, const QString &prompt, const QString &preselect) override
    {
        return Open(&IDialogs::PickFolder, owner, prompt, preselect);
    }
    bool MoveTo(QWidget *owner, int &x, int &y) override { return Open(&IDialogs::MoveTo, owner, x, y); }

    // True while one of the window's boxes is up.
    bool BoxIsUp() const { return OpenBoxes > 0; }

    // A progress display that counts as an open box while it lives: it is modal like one, so errors met
    // meanwhile (a paint's) wait for it instead of stacking a box over it.
    std::unique_ptr<IOperationProgress> AsBox(std::unique_ptr<IOperationProgress> progress);

private:
    template <class R, class... P, class... A>
    R Open(R (IDialogs::*box)(P...), A &&...args)
    {
        Opening();
        const auto closed = qScopeGuard([this] { Closed(); });
        return (Boxes.*box)(std::forward<A>(args)...);
    }
    void Opening();
    void Closed();

    IDialogs &Boxes;
    QObject &Context;
    std::function<void()> OnOpening;
    std::function<void()> OnAllClosed;
    int OpenBoxes = 0;
};
