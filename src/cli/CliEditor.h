#pragma once

#include "pyramid/ImageEditor.h"

// The command-line tool's side of an opened image: the catalogue connection configured from
// MySQLParams.cfg in the working directory, as the editor window does (with a warning, once, when
// other users can read that file); nothing to repaint.
class TCliEditor : public IImageEditor {
public:
    TCliEditor();
    ~TCliEditor() override;

    // The connection, opened when it is not; a failure names the host, port and file it came from.
    QSqlDatabase Connection() override;
    void RepaintNow() override {}
    // A line "warning: ..." on standard error.
    void Warn(const QString &message) override;
    // A progress line on the terminal (TProgress).
    using IImageEditor::StartProgress;
    std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total, TCancel cancel) override;

private:
    QString ConnectionName;
};
