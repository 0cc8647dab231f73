#include "CliRun.h"

#include "TestCatalogue.h"

#include <QFile>
#include <QProcess>

TCliRun RunCli(const QStringList &args, const QString &workingDir, const QProcessEnvironment &environment,
               int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(MORVELT_CLI), args);
    if (!process.waitForFinished(timeoutMs))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TCliWorkFolder::TCliWorkFolder()
{
    if (!QFile::copy(TestCatalogueParamsFile(), Dir.filePath(QStringLiteral("MySQLParams.cfg"))))
        qFatal("cannot copy the test catalogue's parameters into %s", qPrintable(Dir.path()));
}
