/*
 * Runs a child process to its end and calls back regularly from the waiting loop.
 */
#include "platform/RunAndWait.h"

#include <QProcess>

int RunAndWait(const QStringList &command, const std::function<void()> &whileWaiting)
{
    if (command.isEmpty())
        return ProgramNotStarted;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted())
        return ProgramNotStarted;
    for (;;) {
        // waitForFinished also returns false for a process that has already ended, so the state is
        // what ends the loop then.
        const bool ended = process.waitForFinished(100) || process.state() == QProcess::NotRunning;
        whileWaiting();
        if (ended)
            break;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
