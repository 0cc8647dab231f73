/*
 * Runs the command-line program as a child process and collects its exit status and output. Both
 * ways to run it share one helper; the memory-limited one adds a step that runs in the child
 * before the program starts. Separate arithmetic spreads kills over a run of known length.
 */
#include "CliRun.h"

#include "TestCatalogue.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <functional>

#include <sys/resource.h>

namespace {

TCliRun Run(const QStringList &args, const QString &workingDir, const QProcessEnvironment &environment,
            int timeoutMs, const std::function<void()> &inChild = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(CliProgram(), args);
    // False when the program did not start or ran out of time; the empty result has status -1, and
    // destroying the QProcess kills a child still running.
    if (!process.waitForFinished(timeoutMs))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// Cuts the run into equal slots, one per kill, and shifts by a quarter slot each round. With
// runTime 800 and kills 4, kill 0 comes at 800 * 1 / 32 = 25 ms, kill 1 at 225, and kill 4, the
// first of the second round, at 75.
qint64 KillDelay(qint64 runTime, int i, int kills)
{
    return std::max<qint64>(runTime * (8 * (i % kills) + 2 * (i / kills % 4) + 1) / (8 * kills), 1);
}

// The limit of four rounds matches the four shifts of KillDelay, after which the instants would
// repeat.
bool MoreKills(int i, int kills, bool landed)
{
    return i < kills || (!landed && i < 4 * kills);
}

QString CliProgram()
{
    return QStringLiteral(MORVELT_CLI);
}

TCliRun RunCli(const QStringList &args, const QString &workingDir, const QProcessEnvironment &environment,
               int timeoutMs)
{
    return Run(args, workingDir, environment, timeoutMs);
}

TCliRun RunCliWithin(qint64 addressSpace, const QStringList &args, const QString &workingDir,
                     const QProcessEnvironment &environment)
{
    return Run(args, workingDir, environment, 300000, [addressSpace] {
        // Set between fork and exec, so it binds the program and not the test process.
        const rlimit limit{rlim_t(addressSpace), rlim_t(addressSpace)};
        setrlimit(RLIMIT_AS, &limit);
    });
}

TCliWorkFolder::TCliWorkFolder()
{
    if (!QFile::copy(TestCatalogueParamsFile(), Dir.filePath(QStringLiteral("MySQLParams.cfg"))))
        qFatal("cannot copy the test catalogue's parameters into %s", qPrintable(Dir.path()));
}
