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

// Kills spread over a run of runTime ms: kill number i (from 0) comes after the returned delay, kills
// to a round, each round at instants shifted from the one before, so that a test can go on with more
// rounds (up to four) while none of its kills has yet landed where it must (a slow machine can stretch
// the work before the first write).
qint64 KillDelay(qint64 runTime, int i, int kills);
// Whether kill number i is still to be made: the first round always, more while landed is false.
bool MoreKills(int i, int kills, bool landed);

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
