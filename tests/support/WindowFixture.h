#pragma once

#include "ScriptedDialogs.h"
#include "app/MainWindow.h"

#include <QTemporaryDir>

#include <memory>

// The real main window in a private working folder: MySQLParams.cfg of the test catalogue (or the
// text given, or none at all when paramsFile is false), an empty Morvelt.ini, scripted dialogs, and a
// paint area of the requested size.
class TWindowFixture {
public:
    explicit TWindowFixture(QSize paintArea = QSize(800, 600), const QByteArray *paramsText = nullptr,
                            bool paramsFile = true);
    ~TWindowFixture();

    // Opens folder through the Open command, answering the folder picker with it.
    void Open(const QString &folder);
    QString WorkFile(const QString &name) const;
    // The paint area as it is painted now.
    QImage Grab() const;

    TScriptedDialogs Dialogs;
    std::unique_ptr<TfmMorvelt> Window;

private:
    QTemporaryDir Work;
    QString PreviousDir;
};
