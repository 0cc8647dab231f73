#pragma once

#include "pyramid/OperationProgress.h"

#include <QSqlDatabase>

#include <memory>

// What an opened image needs of the program that opened it: the catalogue connection, a repaint
// carried out at once (for the waits of long operations), and the display of a long operation's
// progress. The editor window is one; the command-line tool and the tests are others.
class IImageEditor {
public:
    virtual ~IImageEditor() = default;
    virtual QSqlDatabase Connection() = 0;
    virtual void RepaintNow() = 0;
    // Tells the operator of something that went wrong beside a command that did its work (a history
    // that could not be trimmed, say).
    virtual void Warn(const QString &message) { qWarning("%s", qPrintable(message)); }
    // The same for the whole window, its controls too: during a wait that takes no input (Edit's) nothing
    // else would paint them.
    virtual void RepaintWindowNow() { RepaintNow(); }
    // The progress display of an operation doing total units of work, labelled for the operator; it
    // closes when the returned object goes.
    std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total)
    {
        return StartProgress(label, total, TCancel::BetweenCells);
    }
    virtual std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total, TCancel cancel)
    {
        Q_UNUSED(label);
        Q_UNUSED(total);
        Q_UNUSED(cancel);
        return std::make_unique<TSilentProgress>();
    }
};
