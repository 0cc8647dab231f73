#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// A working folder of its own for morvelt-cli, holding the test catalogue's MySQLParams.cfg, and the
// runs in it.
class TCliWorkFolder {
public:
    TCliWorkFolder();

    QString Path() const { return Dir.path(); }
    QString FilePath(const QString &name) const { return Dir.filePath(name); }
    TCliRun Run(const QStringList &args, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                int timeoutMs = 300000) const
    {
        return RunCli(args, Dir.path(), environment, timeoutMs);
    }

private:
    QTemporaryDir Dir;
};
