#pragma once

#include <QString>

#include <optional>

class QWidget;

// The editor's questions and messages to the operator. The program shows real message boxes and the
// folder picker; tests answer from a script.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // A Yes/No question; true on Yes.
    virtual bool Confirm(QWidget *owner, const QString &question) = 0;
    // A Yes/No question before something is destroyed: No is the default button.
    virtual bool ConfirmDestroy(QWidget *owner, const QString &question) { return Confirm(owner, question); }
    // A plain notice without icon, with an OK button.
    virtual void Notice(QWidget *owner, const QString &text) = 0;
    // The error box: caption "Image editor", error icon, OK; text as ErrorBoxText makes it.
    virtual void Error(QWidget *owner, const QString &text) = 0;
    // The folder picker for file-system folders, with the prompt shown above the tree and preselect
    // chosen when that folder exists, else the working directory; nothing when the operator cancels.
    virtual std::optional<QString> PickFolder(QWidget *owner, const QString &prompt, const QString &preselect) = 0;
    // The Move-to dialog: the cell (x, y) where the selection's top-left corner is to go; false when it
    // was closed without OK. Fails with the conversion error of a box's text (X first) once it closed.
    virtual bool MoveTo(QWidget *owner, int &x, int &y) = 0;
};

// The message boxes and folder picker of the toolkit.
class TQtDialogs : public IDialogs {
public:
    bool Confirm(QWidget *owner, const QString &question) override;
    bool ConfirmDestroy(QWidget *owner, const QString &question) override;
    void Notice(QWidget *owner, const QString &text) override;
    void Error(QWidget *owner, const QString &text) override;
    std::optional<QString> PickFolder(QWidget *owner, const QString &prompt, const QString &preselect) override;
    bool MoveTo(QWidget *owner, int &x, int &y) override;
};

// An error message as the error box shows it: a full stop is added unless the message is empty or
// already ends with a full stop or with a character that sorts before it (a space, a comma, ...).
QString ErrorBoxText(const QString &message);

inline const QString ApplicationTitle = QStringLiteral("Image editor");
