#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of the real morvelt-cli: its exit status (-1 when it crashed or did not end in time) and what
// it printed.
struct TCliRun {
    int Status = -1;
    QString Out;
    QString Err;
};

TCliRun RunCli(const QStringList &args, const QString &workingDir,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 300000);
// The same with the tool's address space limited to addressSpace bytes (as ulimit -v does).
TCliRun RunCliWithin(qint64 addressSpace, const QStringList &args, const QString &workingDir,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The path of the morvelt-cli program the tests run.
QString CliProgram();
